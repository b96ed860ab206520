/*
 * Turns failures of the storage and sync layers into the CoreError that callers of the core
 * receive. A store error is sorted by the alternative it holds. A sync error is unwrapped to the
 * provider or store failure inside it, and a store failure then goes through the same storage
 * conversion. The small makers at the end build common errors where no lower failure exists. No
 * state is kept between calls.
 */
#include "quillpost/core/errors.hpp"
#include "quillpost/contracts/texts.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::core {

namespace se = store::store_error;
using contracts::CoreError;
using contracts::ProviderError;

// The last CoreError argument is the retryable flag: the two Busy errors set it, while Conflict,
// CacheLimit and Protocol built here do not.
CoreError storage_error_to_core(const store::StoreError& error) {
    const CoreError database_busy("Busy", texts::kCoreDatabaseBusy, true);
    const CoreError failed("Protocol", contracts::kLocalStorageFailed, false);
    return std::visit(
        [&](const auto& v) -> CoreError {
            using T = std::decay_t<decltype(v)>;
            // An SQL failure is split by cause: a busy database gives the retryable Busy, any
            // other SQL error the general storage failure.
            if constexpr (std::is_same_v<T, se::Sql>) {
                return v.error.is_busy() ? database_busy : failed;
            } else if constexpr (std::is_same_v<T, se::PoolTimeout>) {
                return database_busy;
            } else if constexpr (std::is_same_v<T, se::NotFound>) {
                // These three read exactly as a provider failure of the same kind does.
                return contracts::core_error_from_provider(ProviderError(ProviderError::NotFound{}));
            } else if constexpr (std::is_same_v<T, se::Forbidden>) {
                return contracts::core_error_from_provider(
                    ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
            } else if constexpr (std::is_same_v<T, se::Unsupported>) {
                // The store's own text is passed on as the name of the unsupported capability.
                return contracts::core_error_from_provider(ProviderError(ProviderError::Unsupported{error.text()}));
            } else if constexpr (std::is_same_v<T, se::Busy>) {
                return CoreError("Busy", texts::kCoreAccountBusy, true);
            } else if constexpr (std::is_same_v<T, se::Conflict>) {
                return CoreError("Conflict", error.text(), false);
            } else if constexpr (std::is_same_v<T, se::CacheLimit>) {
                return CoreError("CacheLimit", texts::kCoreCacheLimit, false);
            } else if constexpr (std::is_same_v<T, se::Invalid>) {
                return CoreError("Protocol", error.text(), false);
            } else {
                // Being the plain else, this branch also takes an alternative added to StoreError
                // later, without a compile error.
                return failed;  // Io, Pool, Json
            }
        },
        error.value());
}

// The caller supplies the text for an error that holds none of the four alternatives tested here.
CoreError sync_error_to_core(const sync::SyncError& error, const contracts::UserText& stopped) {
    if (const auto* provider = error.get<sync::SyncError::Provider>())
        return contracts::core_error_from_provider(provider->error);
    if (const auto* labeled = error.get<sync::SyncError::Labeled>())
        return contracts::core_error_from_provider(labeled->error);
    // The wrapped error keeps its own code and flag: a PoolTimeout inside a sync error still comes
    // out as a retryable Busy.
    if (const auto* stored = error.get<sync::SyncError::Store>()) return storage_error_to_core(stored->error);
    if (const auto* notice = error.get<sync::SyncError::Notice>()) return contracts::protocol_core_error(notice->text);
    return contracts::protocol_core_error(stopped);
}

// The code is copied into a string, so the view need only last for the call.
contracts::CoreError new_core_error(std::string_view code, const contracts::UserText& message, bool retryable) {
    return contracts::CoreError(std::string(code), message, retryable);
}

contracts::CoreError not_found_core_error() {
    return contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::NotFound{}));
}

contracts::CoreError permission_denied_core_error() {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

contracts::CoreError unsupported_core_error(contracts::UserText capability) {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{std::move(capability)}));
}

}  // namespace quillpost::core
