// The local AI operations the bridge calls: state changes with the inference server stopped after a successful
// change (or before a deactivation), and rewriting a selection.

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/rewrite.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/core/local_ai.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AiStatus;
using contracts::CoreError;

// The snapshot describes the AI state alone; runtime_available is worked out on each call from the
// runtime's folder and written over the snapshot's field.
std::expected<AiStatus, CoreError> local_ai_status(const Core& core) {
    // Success means that both the AI state and the runtime exist, so the pointers below can be
    // dereferenced. Each operation here passes this check, directly or through change_then_stop,
    // before it uses either.
    if (auto ready = core.local_ai_ready(); !ready) return std::unexpected(ready.error());
    auto status = ai::ai_status_snapshot(*core.ai_state());
    status.runtime_available = ai::is_local_runtime_available(core.ai_runtime()->runtime_dir());
    return status;
}

// Runs without awaiting and does not stop the inference server, unlike the changes made through
// change_then_stop.
std::expected<AiStatus, CoreError> activate_local_ai(const Core& core, bool accept_embedding_terms) {
    if (auto ready = core.local_ai_ready(); !ready) return std::unexpected(ready.error());
    return ai::activate_ai(*core.ai_state(), accept_embedding_terms);
}

std::expected<bool, CoreError> claim_local_ai_reminder(const Core& core) {
    if (auto ready = core.local_ai_ready(); !ready) return std::unexpected(ready.error());
    return ai::claim_ai_reminder(*core.ai_state());
}

std::expected<AiStatus, CoreError> resume_local_ai_download(const Core& core) {
    if (auto ready = core.local_ai_ready(); !ready) return std::unexpected(ready.error());
    return ai::resume_ai_download(*core.ai_state());
}

namespace {

// The change runs to its end (releasing every lock of the AI state) before the stop is awaited.
template <class Change>
rt::Awaitable<std::expected<AiStatus, CoreError>> change_then_stop(Core core, Change change) {
    if (auto ready = core.local_ai_ready(); !ready) co_return std::unexpected(ready.error());
    std::expected<AiStatus, CoreError> changed = change(*core.ai_state());
    // A refused change returns its own error and leaves the server as it was.
    if (!changed) co_return changed;
    auto stop = ai::stop_local_llm(core.ai_runtime());
    co_await std::move(stop);
    // The status returned is the one the change produced, taken before the server was stopped.
    co_return changed;
}

}  // namespace

rt::Awaitable<std::expected<AiStatus, CoreError>> set_local_ai_choice(Core core, contracts::AiChoice choice) {
    // The choice is captured by value because the closure is moved into another coroutine and must
    // not refer back to this one's parameters.
    auto change = [choice](ai::AiState& state) { return ai::set_ai_choice(state, choice); };
    auto task = change_then_stop(std::move(core), std::move(change));
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<AiStatus, CoreError>> pause_local_ai_download(Core core) {
    auto change = [](ai::AiState& state) { return ai::pause_ai_download(state); };
    auto task = change_then_stop(std::move(core), std::move(change));
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<AiStatus, CoreError>> cancel_local_ai_download(Core core) {
    // The explicit conversion gives the closure the expected type that change_then_stop stores.
    auto change = [](ai::AiState& state) { return std::expected<AiStatus, CoreError>(ai::cancel_ai_download(state)); };
    auto task = change_then_stop(std::move(core), std::move(change));
    co_return co_await std::move(task);
}

// Stops first and changes second, the reverse of change_then_stop, so the stop has been awaited
// before deactivate_ai is told whether to remove the models. If the deactivation then fails, the
// server stays stopped.
rt::Awaitable<std::expected<AiStatus, CoreError>> deactivate_local_ai(Core core, bool remove_models) {
    if (auto ready = core.local_ai_ready(); !ready) co_return std::unexpected(ready.error());
    auto stop = ai::stop_local_llm(core.ai_runtime());
    co_await std::move(stop);
    co_return ai::deactivate_ai(*core.ai_state(), remove_models);
}

rt::Awaitable<std::expected<RewriteSelectionResult, CoreError>> rewrite_selection(Core core,
                                                                                  RewriteSelectionInput input) {
    if (auto ready = core.local_ai_ready(); !ready) co_return std::unexpected(ready.error());
    // The fields are filled by position, so their order here must follow the order of the members
    // in ai::RewriteInput.
    ai::RewriteInput request{std::move(input.selection), std::move(input.surrounding), std::move(input.language),
                             std::move(input.preset)};
    auto task = ai::rewrite_with_ai(std::move(request), core.ai_state(), core.ai_runtime());
    auto result = co_await std::move(task);
    if (!result) co_return std::unexpected(std::move(result.error()));
    // The changed flag is handed on beside the text, so the caller need not compare the two texts
    // itself.
    co_return RewriteSelectionResult{std::move(result->text), result->changed};
}

}  // namespace quillpost::core
