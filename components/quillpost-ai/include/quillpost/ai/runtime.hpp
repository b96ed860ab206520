#pragma once
// The local inference server: the runtime context shared by every AI feature, the slot that holds the one running
// server process, its start (free loopback port, per-run key and key file, command line, environment) and
// `ensure_local_llm` with its readiness wait, its check that the process on the port is really ours, and its
// fall-back from the GPU build to the CPU build.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/local_http.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"

namespace quillpost::ai {

// A started server process; releasing it stops the process (and its process group), waits for it and deletes
// the key file. Move-only.
class LocalServer {
  public:
    LocalServer(pid_t pid, std::string api_key, std::filesystem::path key_file, std::filesystem::path model_path,
                std::uint16_t port);
    LocalServer(LocalServer&& other) noexcept;
    LocalServer& operator=(LocalServer&& other) noexcept;
    ~LocalServer();

    pid_t pid() const noexcept { return pid_; }
    const std::string& api_key() const noexcept { return api_key_; }
    const std::filesystem::path& key_file() const noexcept { return key_file_; }
    const std::filesystem::path& model_path() const noexcept { return model_path_; }
    std::uint16_t port() const noexcept { return port_; }

    // Whether the process still runs, asked without waiting; none when the question itself failed. A process
    // found ended is reaped here.
    [[nodiscard]] std::optional<bool> running();

  private:
    void release() noexcept;

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string api_key_;
    std::filesystem::path key_file_;
    std::filesystem::path model_path_;
    std::uint16_t port_ = 0;
};

struct ServerSlot {
    std::optional<LocalServer> server;
    // Counted failures; never reset while the application runs; stays at 255 once there.
    std::uint8_t failures = 0;
};

// What a model exchange needs of a running server.
struct ServerEndpoint {
    std::uint16_t port = 0;
    std::string api_key;
};

inline constexpr std::chrono::seconds kReadinessLimit{90};
inline constexpr std::chrono::milliseconds kHealthTimeout{2'000};
inline constexpr std::chrono::milliseconds kHealthPause{500};
inline constexpr std::uint8_t kMaxServerFailures = 3;

struct AiRuntimeOptions {
    // Holds the two builds of the inference server.
    std::filesystem::path runtime_dir;
    // The profile folder: "models" below it, the key files directly in it.
    std::filesystem::path data_dir;
    std::shared_ptr<LocalHttp> http;
    contracts::runtime::Timers* timers = nullptr;  // required; outlives the runtime
    contracts::RandomSource* random = nullptr;     // required; outlives the runtime
};

// Shared by the bridge commands, the worker and the shell. Thread-safe.
class AiRuntime {
  public:
    explicit AiRuntime(AiRuntimeOptions options);
    AiRuntime(const AiRuntime&) = delete;
    AiRuntime& operator=(const AiRuntime&) = delete;
    ~AiRuntime();

    const std::filesystem::path& runtime_dir() const noexcept { return options_.runtime_dir; }
    const std::filesystem::path& data_dir() const noexcept { return options_.data_dir; }
    LocalHttp& http() const noexcept { return *options_.http; }
    contracts::runtime::Timers& timers() const noexcept { return *options_.timers; }
    contracts::RandomSource& random() const noexcept { return *options_.random; }

    // The AI request queue: one permit, held by a model exchange from before it ensures the server until its
    // answer has been read.
    const std::shared_ptr<contracts::runtime::FairSemaphore>& request_queue() const noexcept { return queue_; }
    // Closes the queue: waiting and later exchanges fail with "Local AI queue stopped".
    void close_queue() noexcept { queue_closed_ = true; }
    bool queue_closed() const noexcept { return queue_closed_; }

    // The slot's asynchronous mutex (a one-permit semaphore) and the slot it guards; touch the slot only while
    // holding a permit of the mutex.
    const std::shared_ptr<contracts::runtime::FairSemaphore>& slot_mutex() const noexcept { return slot_mutex_; }
    ServerSlot& slot_unguarded() noexcept { return slot_; }

    // The assistant's proposed plans, looked up by the plan edits and the execution of approved actions.
    AssistantPlanTable& assistant_plans() noexcept { return assistant_plans_; }

  private:
    AiRuntimeOptions options_;
    std::shared_ptr<contracts::runtime::FairSemaphore> queue_;
    std::atomic<bool> queue_closed_{false};
    std::shared_ptr<contracts::runtime::FairSemaphore> slot_mutex_;
    ServerSlot slot_;
    AssistantPlanTable assistant_plans_;
};

// The GPU build, then the CPU build.
[[nodiscard]] std::array<std::filesystem::path, 2> llama_server_path(const std::filesystem::path& runtime_dir);
[[nodiscard]] bool is_local_runtime_available(const std::filesystem::path& runtime_dir);

// "16384" for tier "A", "8192" for "B", "4096" for anything else.
[[nodiscard]] std::string_view context_size_for_tier(std::string_view tier) noexcept;

// Starts one candidate build on a fresh loopback port with a fresh key file in the key folder.
[[nodiscard]] std::expected<LocalServer, contracts::CoreError> start_local_llm(const std::filesystem::path& program,
                                                                               const std::filesystem::path& model_path,
                                                                               std::string_view tier,
                                                                               const std::filesystem::path& key_folder,
                                                                               contracts::RandomSource& random);

// The port and key of a ready server running the model, starting one when needed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ServerEndpoint, contracts::CoreError>> ensure_local_llm(
    std::shared_ptr<AiRuntime> runtime, std::filesystem::path model_path, std::string tier);

// Both leave the slot without a server; the server that was there is stopped while the slot's mutex is held.
contracts::runtime::Awaitable<void> stop_local_llm(std::shared_ptr<AiRuntime> runtime);
contracts::runtime::Awaitable<void> shutdown_local_llm(std::shared_ptr<AiRuntime> runtime);

// The failure count, read under the slot's mutex.
contracts::runtime::Awaitable<std::uint8_t> local_llm_failures(std::shared_ptr<AiRuntime> runtime);

}  // namespace quillpost::ai
