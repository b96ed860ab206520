// The lower layers' failures as the page receives them, mapped once at the Core's edge.

#include <gtest/gtest.h>

#include <system_error>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::core {
namespace errors_test {

using contracts::CoreError;
using contracts::ProviderError;
namespace se = store::store_error;

// Each row pairs one store failure with the exact core error expected. Messages written for the
// user pass through, as "Invalid folder" does, while engine, JSON and system failures collapse
// into one generic text, so the detail "bad" never reaches the page. The two kinds of busy keep
// different wording: a pool timeout speaks of the database, se::Busy of the account.
TEST(CoreErrors, StoreFailuresBecomeThePagesErrors) {
    struct Case {
        store::StoreError error;
        CoreError core;
    } cases[] = {
        {se::PoolTimeout{}, {"Busy", "The local database is busy. Quillpost will try again shortly.", true}},
        {store::engine_error(5, 5), {"Busy", "The local database is busy. Quillpost will try again shortly.", true}},
        {store::engine_error(11, 11), {"Protocol", "Local storage operation failed", false}},
        {se::Busy{}, {"Busy", "This account is still processing another operation. Try again shortly.", true}},
        {se::NotFound{}, {"NotFound", "Item not found", false}},
        {se::Forbidden{}, {"Auth", "Permission denied", false}},
        {store::StoreError::unsupported("Recent Inbox preview"),
         {"Unsupported", "Not supported: Recent Inbox preview", false}},
        {store::StoreError::conflict(""), {"Conflict", "", false}},
        {store::StoreError::invalid("Invalid folder"), {"Protocol", "Invalid folder", false}},
        {se::CacheLimit{100}, {"CacheLimit", texts::kCoreCacheLimit, false}},
        {store::StoreError::json("bad"), {"Protocol", "Local storage operation failed", false}},
        {std::make_error_code(std::errc::permission_denied), {"Protocol", "Local storage operation failed", false}},
    };
    // Several rows expect the same core error, so the store error's own text is printed to tell
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(storage_error_to_core(c.error), c.core) << store::to_string(c.error);
}

// A sync failure may wrap a provider or store error, and must then map as the wrapped error would.
// The network row takes its expectation from core_error_from_provider, so it checks that both
// paths agree, not the wording.
TEST(CoreErrors, SyncFailuresBecomeThePagesErrors) {
    // Used bare and under the label "Work"; both rows expect the same result, so the label must
    // not leak into the message.
    const ProviderError refused(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    struct Case {
        sync::SyncError error;
        CoreError core;
    } cases[] = {
        {refused, {"Auth", "Sign in required", false}},
        {sync::SyncError::Labeled{"Work", refused}, {"Auth", "Sign in required", false}},
        {ProviderError(ProviderError::Network{"reset"}), contracts::core_error_from_provider(ProviderError(ProviderError::Network{"reset"}))},
        {store::StoreError(se::NotFound{}), {"NotFound", "Item not found", false}},
        {sync::SyncError::Notice{"Could not read credentials from the OS keychain"},
         {"Protocol", "Could not read credentials from the OS keychain", false}},
        {sync::SyncError::WorkerStopped{}, {"Protocol", "Stopped", false}},
    };
    // "Stopped" is passed for every row but may surface only for WorkerStopped, which carries no
    // text of its own.
    for (const auto& c : cases) EXPECT_EQ(sync_error_to_core(c.error, "Stopped"), c.core) << c.core.message;
}

}  // namespace errors_test
}  // namespace quillpost::core
