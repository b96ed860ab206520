/*
 * Hands a settings patch to the store as a job and reports a failed write as a CoreError.
 */
#include "quillpost/core/preferences.hpp"

#include <utility>

#include "quillpost/core/errors.hpp"
#include "quillpost/store/preferences.hpp"

namespace quillpost::core {

contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> save_preferences(const Core& core,
                                                                                         contracts::JsonValue patch) {
    // The patch is moved into the job, which therefore owns it for as long as the write may take.
    auto saving = core.run_storage(
        [patch = std::move(patch)](store::Store& store) -> std::expected<void, contracts::CoreError> {
            auto saved = store::save_setting(store, patch);
            if (!saved) return std::unexpected(storage_error_to_core(saved.error()));
            return {};
        });
    co_return co_await std::move(saving);
}

}  // namespace quillpost::core
