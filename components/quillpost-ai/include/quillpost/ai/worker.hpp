#pragma once
// The AI worker: one background task that downloads and checks the model files, measures the language model's
// speed, switches to the slow-fallback model when the standard one is too slow, and records the outcome in the
// status and in "state.json". It is steered only through the state's flags.

#include <expected>
#include <memory>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/download.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::ai {

inline constexpr int kDownloadAttempts = 3;

struct WorkerOptions {
    // The task runtime the worker runs on, and the blocking pool its downloads and digests run on.
    contracts::runtime::Executor executor;
    contracts::runtime::Executor blocking_pool;
    // The download client is built from these at the start of every preparation run (tests add their CA here).
    contracts::http::HttpClientOptions client_options;
    DownloadLimits limits;
};

// One preparation run; success also covers a run that stopped on request.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> prepare_ai_models(
    std::shared_ptr<AiState> ai, WorkerOptions options);

// The task body: a run, then the removals it owes, the error phase, and a restart when one was asked for.
contracts::runtime::Awaitable<void> run_ai_worker(std::shared_ptr<AiState> ai, WorkerOptions options);

// What `ensure_ai_worker` calls: starts `run_ai_worker` as a detached task on the options' executor.
[[nodiscard]] AiState::WorkerLauncher make_worker_launcher(WorkerOptions options);

}  // namespace quillpost::ai
