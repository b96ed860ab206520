#pragma once
// Building the Core's errors. The lower layers keep their own error types; here, at the Core's edge, each becomes
// the CoreError the page receives: provider failures through contracts::core_error_from_provider, store and sync
// failures through the two mappings below. A Core operation builds every other error here too.

#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::store {
class StoreError;
}
namespace quillpost::sync {
class SyncError;
}

namespace quillpost::core {

// A store failure as the page receives it. The technical detail of SQL, I/O, pool and JSON failures stays behind;
// the store's own sentences (Conflict, Invalid) pass through unchanged.
[[nodiscard]] contracts::CoreError storage_error_to_core(const store::StoreError& error);
// A sync failure as the page receives it: provider failures (named or not) as the provider's, store failures as
// above, a round's fixed sentence as a Protocol error; `stopped` is the text for a step that ended without a result.
[[nodiscard]] contracts::CoreError sync_error_to_core(const sync::SyncError& error, const contracts::UserText& stopped);

// The caller chooses whether a repeat may succeed.
[[nodiscard]] contracts::CoreError new_core_error(std::string_view code, const contracts::UserText& message,
                                                  bool retryable);

// "Item not found", as a provider's NotFound reaches the page.
[[nodiscard]] contracts::CoreError not_found_core_error();
// "Auth" / "Permission denied", as a refused folder right reaches the page.
[[nodiscard]] contracts::CoreError permission_denied_core_error();
// "Unsupported" / "Not supported: " + the capability text.
[[nodiscard]] contracts::CoreError unsupported_core_error(contracts::UserText capability);

}  // namespace quillpost::core
