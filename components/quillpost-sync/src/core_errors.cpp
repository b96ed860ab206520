/*
 * Maps a store error to the code, text and flag of a core error by visiting the error's variant,
 * with the branch for each alternative chosen at compile time. Kinds that a provider can report
 * too are turned into a provider error first and take that mapping, so both sources give the same
 * result. The rest are built here, and whatever has no branch of its own becomes the general
 * storage failure.
 */
#include "quillpost/sync/core_errors.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace se = store::store_error;
using contracts::CoreError;
using contracts::ProviderError;

CoreError storage_error_to_core(const store::StoreError& error) {
    const CoreError database_busy{"Busy", std::string(texts::kCoreDatabaseBusy), true};
    const CoreError failed{"Protocol", std::string(texts::kCoreStorageFailed), false};
    return std::visit(
        [&](const auto& v) -> CoreError {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, se::Sql>) {
                // An SQL error whose is_busy() holds gives "Busy" with true; any other gives
                // "Protocol" with false and the fixed storage text, so the SQL error's own message
                // does not reach the caller.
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
                // The text comes from the whole store error, not from the visited alternative, and
                // is copied into the new error.
                return contracts::core_error_from_provider(
                    ProviderError(ProviderError::Unsupported{std::string(error.text())}));
            } else if constexpr (std::is_same_v<T, se::Busy>) {
                // Same code and flag as a busy database; only the text tells a held account from a
                // busy database.
                return CoreError{"Busy", std::string(texts::kCoreAccountBusy), true};
            } else if constexpr (std::is_same_v<T, se::Conflict>) {
                return CoreError{"Conflict", std::string(error.text()), false};
            } else if constexpr (std::is_same_v<T, se::CacheLimit>) {
                return CoreError{"CacheLimit", std::string(texts::kCoreCacheLimit), false};
            } else if constexpr (std::is_same_v<T, se::Invalid>) {
                // Shares the code "Protocol" with the general failure but keeps the error's own
                // text.
                return CoreError{"Protocol", std::string(error.text()), false};
            } else {
                // An alternative added to the store error lands here without a compile error, so
                // one that needs its own code also needs its own branch above.
                return failed;  // Io, Pool, Json
            }
        },
        error.value());
}

}  // namespace quillpost::sync
