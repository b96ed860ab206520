// Local AI's place in the Core's life: built at start-up, its worker resumed by the stored choice, and at the end
// (after every account's synchronisation has stopped) the worker stopped, the request queue closed and the
// inference server ended.

#include <memory>

#include "core/core_state.hpp"
#include "local_ai/local_ai_start.hpp"
#include "quillpost/ai/http_local.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/worker.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;

void start_local_ai(const Core& core, detail::CoreState& state, const std::filesystem::path& profile_folder) {
    auto setup = state.services.local_ai ? state.services.local_ai : std::make_shared<LocalAiSetup>();
    if (!setup->probe) setup->probe = std::make_shared<ai::LinuxHardwareProbe>();
    ai::CatalogOptions catalog = setup->catalog;
    if (catalog.probe == nullptr) catalog.probe = setup->probe.get();
    if (catalog.clock == nullptr) catalog.clock = &core.timers().clock();
    state.local_ai_setup = setup;

    auto loaded = ai::load_model_catalog(profile_folder, catalog);
    if (!loaded) {
        state.ai_error = std::move(loaded.error());
        return;
    }
    auto ai_state = std::move(*loaded);

    ai::AiRuntimeOptions options;
    options.runtime_dir = setup->runtime_dir.empty() ? profile_folder / "ai-runtime" : setup->runtime_dir;
    options.data_dir = profile_folder;
    options.http = ai::make_local_http(ai::make_local_server_client(), state.runtime.pool);
    options.timers = &core.timers();
    options.random = &core.random();
    auto runtime = std::make_shared<ai::AiRuntime>(std::move(options));
    ai::set_ai_runtime(*ai_state, runtime);

    ai::WorkerOptions worker;
    worker.executor = state.runtime.executor;
    worker.blocking_pool = state.runtime.pool;
    worker.client_options = setup->download_client;
    worker.limits = setup->download_limits;
    ai_state->set_worker_launcher(ai::make_worker_launcher(std::move(worker)));

    state.ai = ai_state;
    state.ai_runtime = runtime;
    ai::resume_ai_on_start(*ai_state);
}

std::shared_ptr<ai::AiState> Core::ai_state() const {
    return state_->ai;
}
std::shared_ptr<ai::AiRuntime> Core::ai_runtime() const {
    return state_->ai_runtime;
}
std::expected<void, contracts::CoreError> Core::local_ai_ready() const {
    if (state_->ai && state_->ai_runtime) return {};
    if (state_->ai_error) return std::unexpected(*state_->ai_error);
    return std::unexpected(ai::model_files_error());
}

rt::Awaitable<void> stop_core(Core core) {
    // The accounts first: no wake-up starts another task, and every account task and its actor have ended before
    // the runtime they run on goes.
    core.set_sync_enabled(false);
    co_await core.account_sync().stop_all_account_sync();
    auto ai_state = core.ai_state();
    auto runtime = core.ai_runtime();
    if (ai_state) {
        // Only the running worker sees this; the stored choice is kept, so the next start resumes as before.
        ai_state->stop_request.store(ai::StopRequest::Pause);
        ai_state->set_worker_launcher([](std::shared_ptr<ai::AiState>) {});
    }
    if (runtime) {
        runtime->close_queue();
        auto shutdown = ai::shutdown_local_llm(runtime);
        co_await std::move(shutdown);
    }
}

}  // namespace quillpost::core
