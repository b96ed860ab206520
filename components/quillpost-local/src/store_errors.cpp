/*
 * Turns a store failure into the provider error that callers of the local provider see, by
 * visiting the variant inside the store error and choosing a branch by exact type. Contention
 * shares one helper, so its different causes give the same Throttled error with the same delay.
 * Kinds without a branch of their own end in one fixed storage text, which keeps engine details
 * out of the answer.
 */
#include "store_errors.hpp"

#include <chrono>
#include <string>
#include <variant>

#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::local {

namespace {

// Lock contention clears within the store's own busy waits; a caller that waits this long finds it gone.
constexpr std::chrono::milliseconds kBusyRetryAfter{250};

contracts::ProviderError busy() {
    contracts::ProviderError::Throttled throttled;
    throttled.retry_after = kBusyRetryAfter;
    return throttled;
}

}  // namespace

contracts::ProviderError provider_error_from_store(const store::StoreError& error) {
    using contracts::ProviderError;
    namespace se = store::store_error;
    return std::visit(
        [](const auto& v) -> ProviderError {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, se::NotFound>) {
                return ProviderError::NotFound{};
            } else if constexpr (std::is_same_v<V, se::Forbidden>) {
                return contracts::foreign_reference_error();
            } else if constexpr (std::is_same_v<V, se::Unsupported>) {
                return ProviderError::Unsupported{v.text.view()};
            } else if constexpr (std::is_same_v<V, se::Conflict>) {
                return ProviderError::Conflict{};
            } else if constexpr (std::is_same_v<V, se::Invalid>) {
                return contracts::protocol_error(v.text.view());
            } else if constexpr (std::is_same_v<V, se::Busy> || std::is_same_v<V, se::PoolTimeout>) {
                return busy();
            } else if constexpr (std::is_same_v<V, se::Sql>) {
                // An engine error is worth a retry only when it reports itself busy; a corrupt
                // database would fail again, so it becomes the storage failure.
                return v.error.is_busy() ? busy() : contracts::protocol_error(contracts::kLocalStorageFailed);
            } else {
                // An alternative added to the store's variant still compiles and lands here, so a
                // new retryable kind needs its own branch above.
                return contracts::protocol_error(contracts::kLocalStorageFailed);
            }
        },
        error.value());
}

}  // namespace quillpost::local
