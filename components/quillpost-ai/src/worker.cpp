/*
 * Brings the selected models to ready: it fetches what is unverified, times the language model
 * and, when the standard model is too slow, switches to the fallback and goes round again. The
 * coroutines share one AiState, which they read through snapshots, change through update_status,
 * and ask for a stop between long steps. An outer coroutine wraps one such run, turns its result
 * into the visible status and may ask for another run.
 */
#include "quillpost/ai/worker.hpp"

#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "speed_test.hpp"

namespace quillpost::ai {

using contracts::AiPhase;
using contracts::CoreError;
using contracts::protocol_core_error;
namespace rt = contracts::runtime;

namespace {

enum class Step { Continue, Stopped };

// Works from one snapshot taken at the start, so a download entry added later is seen only by the
// next call. Files go one after the other, and the first that fails every attempt ends the step
// with its last error.
rt::Awaitable<std::expected<Step, CoreError>> fetch_downloads(std::shared_ptr<AiState> ai,
                                                              std::shared_ptr<contracts::http::HttpClient> client,
                                                              const WorkerOptions& options) {
    const auto snapshot = ai->snapshot();
    for (const auto& entry : snapshot.downloads) {
        if (ai->stop_requested()) co_return Step::Stopped;
        if (entry.verified) continue;
        const Model* model = ai->manifest().find(entry.id);
        if (model == nullptr) co_return std::unexpected(protocol_core_error(texts::kSelectedModelMissing));
        std::optional<CoreError> last;
        for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
            // The job holds copies of the model and limits and shares ownership of the state and
            // client, so nothing it uses depends on this coroutine's frame while it runs on the
            // pool.
            auto work = [ai, client, model = *model, limits = options.limits] {
                return download_model_file(*ai, *client, model, limits);
            };
            auto pending = rt::run_blocking(options.blocking_pool, std::move(work));
            auto done = co_await std::move(pending);
            // A job that gave no outcome becomes an ordinary error here, so it uses up one attempt
            // and is retried like a failed download.
            std::expected<void, CoreError> result =
                done
                    ? *done
                    : std::expected<void, CoreError>(std::unexpected(protocol_core_error(texts::kVerificationStopped)));
            if (result) {
                last.reset();
                break;
            }
            // Asked before the error is kept, so a stop during a download ends as Stopped and not
            // as a failure.
            if (ai->stop_requested()) co_return Step::Stopped;
            last = result.error();
        }
        if (last) co_return std::unexpected(*last);
    }
    co_return Step::Continue;
}

// The discard comes first: if it reports an error, the models are not marked ready.
[[nodiscard]] std::expected<void, CoreError> finish_ready(AiState& ai) {
    if (auto e = discard_too_slow_standard_model(ai, ai.snapshot())) return std::unexpected(*e);
    mark_models_ready(ai);
    return {};
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> prepare_ai_models(std::shared_ptr<AiState> ai, WorkerOptions options) {
    // A state enabled by an earlier build that had the model addresses: this one asks no placeholder address.
    if (!manifest_models_configured(ai->manifest())) {
        co_return std::unexpected(protocol_core_error(texts::kModelsNotConfigured));
    }
    // One client serves the downloads of every round. Its construction may throw, which is turned
    // into a CoreError here.
    std::shared_ptr<contracts::http::HttpClient> client;
    try {
        client = std::make_shared<contracts::http::HttpClient>(options.client_options);
    } catch (...) {
        co_return std::unexpected(protocol_core_error(texts::kDownloadClientFailed));
    }
    const auto& selection = ai->manifest().selection;
    // A second round happens only after the switch to the fallback. The fallback cannot be judged
    // too slow as long as its id differs from the standard one, so the switch does not repeat.
    for (;;) {
        auto fetched = co_await fetch_downloads(ai, client, options);
        if (!fetched) co_return std::unexpected(fetched.error());
        if (*fetched == Step::Stopped || ai->stop_requested()) co_return std::expected<void, CoreError>{};

        const auto snapshot = ai->snapshot();
        if (ai_models_ready(snapshot, ai->manifest())) co_return finish_ready(*ai);

        auto runtime = ai->runtime();
        if (!runtime) co_return std::unexpected(protocol_core_error(texts::kRuntimeNotAvailable));
        const Model* model = ai->manifest().find(snapshot.language_model_id);
        if (model == nullptr) co_return std::unexpected(protocol_core_error(texts::kSelectedModelMissing));
        ai->update_status([](contracts::AiStatus& s) { s.phase = AiPhase::Benchmarking; });

        auto measured = co_await request_speed_test(runtime, ai->models_folder() / model->filename,
                                                    snapshot.hardware.tier, ai->clock());
        if (!measured) co_return std::unexpected(measured.error());
        if (ai->stop_requested()) co_return std::expected<void, CoreError>{};

        auto benchmark = std::move(*measured);
        benchmark.model_id = model->id;
        benchmark.model_sha256 = model->sha256;
        // Only the standard model can be too slow. A missing speed does not count as slow, and a
        // speed equal to kMinimumStandardSpeed passes.
        const bool too_slow = benchmark.model_id == selection.standard_language_model_id &&
                              benchmark.tokens_per_second && *benchmark.tokens_per_second < kMinimumStandardSpeed;
        ai->update_status([&](contracts::AiStatus& s) {
            // Erasing before adding keeps one benchmark per model id, the newest.
            std::erase_if(s.benchmarks, [&](const auto& b) { return b.model_id == benchmark.model_id; });
            s.benchmarks.push_back(benchmark);
        });
        if (!too_slow) {
            if (auto saved = save_ai_state(*ai); !saved) co_return std::unexpected(saved.error());
            co_return finish_ready(*ai);
        }

        // The server was brought up with the slow model, so it is stopped before the status names
        // another one. The slow benchmark is not saved yet; it goes into the same save as the
        // switch below.
        co_await stop_local_llm(runtime);
        if (ai->stop_requested()) co_return std::expected<void, CoreError>{};
        const Model* fallback = ai->manifest().find(selection.slow_fallback_language_model_id);
        if (fallback == nullptr) co_return std::unexpected(protocol_core_error(texts::kFallbackModelMissing));
        ai->update_status([&](contracts::AiStatus& s) {
            s.language_model_id = fallback->id;
            // The standard model's entry goes and the fallback gets a new one with no progress,
            // which fetch_downloads picks up on the next round.
            std::erase_if(s.downloads, [&](const auto& d) { return d.id == selection.standard_language_model_id; });
            s.downloads.push_back({fallback->id, fallback->filename, 0, fallback->size_bytes, 0, false});
            s.phase = AiPhase::Downloading;
        });
        if (auto saved = save_ai_state(*ai); !saved) co_return std::unexpected(saved.error());
    }
}

rt::Awaitable<void> run_ai_worker(std::shared_ptr<AiState> ai, WorkerOptions options) {
    std::expected<void, CoreError> run = std::expected<void, CoreError>{};
    try {
        run = co_await prepare_ai_models(ai, options);
    } catch (...) {
        // An abandoned run (the runtime stopping) ends like a stopped one.
        run = std::expected<void, CoreError>{};
    }
    // Cleared before ensure_ai_worker is reached, so the flag no longer stands for this run when a
    // new one is asked for.
    ai->worker_running.exchange(false);
    apply_pending_model_removals(*ai);
    const bool restart = ai->restart_requested.exchange(false);
    if (!run && !ai->stop_requested()) {
        // With a restart pending, an error during Downloading is dropped: writing it would set the
        // phase to Error, and the check below would then refuse the restart.
        const bool drop = restart && ai->snapshot().phase == AiPhase::Downloading;
        if (!drop) {
            ai->update_status([&](contracts::AiStatus& s) {
                s.phase = AiPhase::Error;
                s.error = run.error().message;
                s.error_text = run.error().text;
                s.error_args = run.error().args;
            });
        }
    }
    if (restart && !ai->stop_requested()) {
        // A fresh snapshot is needed because the phase may just have become Error. A run that
        // failed while Benchmarking therefore shows its error and is not restarted.
        const auto status = ai->snapshot();
        if (status.choice == contracts::AiChoice::Enabled && status.phase == AiPhase::Downloading) {
            ensure_ai_worker(*ai);
        }
    }
}

AiState::WorkerLauncher make_worker_launcher(WorkerOptions options) {
    return [options = std::move(options)](std::shared_ptr<AiState> ai) {
        // run_ai_worker takes both arguments by value, so the detached task owns what it uses
        // after the launcher has returned.
        rt::spawn_task(options.executor, [ai, options]() { return run_ai_worker(ai, options); }).detach();
    };
}

}  // namespace quillpost::ai
