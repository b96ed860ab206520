// The registry of the accounts' credential locks: one lock per account while anyone holds it, none kept alive.

#include <gtest/gtest.h>

#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::sync {
namespace credential_locks_test {

using contracts::LocalId;

TEST(CredentialLockRegistry, OneLockPerAccountWhileHeldAndNoneKeptAlive) {
    CredentialLockRegistry registry;
    auto first = registry.account_credential_lock(LocalId(7)).value();
    auto again = registry.account_credential_lock(LocalId(7)).value();
    auto other = registry.account_credential_lock(LocalId(8)).value();
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->available(), 1u);

    // Once every handle of account 7 is gone, its entry is dropped by the next lookup of any account and a later
    // lookup of 7 makes a fresh lock.
    first.reset();
    again.reset();
    (void)registry.account_credential_lock(LocalId(8)).value();
    EXPECT_EQ(registry.size(), 1u);
    auto fresh = registry.account_credential_lock(LocalId(7)).value();
    EXPECT_EQ(fresh->available(), 1u);
    EXPECT_EQ(registry.size(), 2u);
}

TEST(CredentialLockRegistry, AccountsThatComeAndGoLeaveNothingBehind) {
    CredentialLockRegistry registry;
    auto kept = registry.account_credential_lock(LocalId(1)).value();
    for (std::int64_t id = 2; id < 10'000; ++id) (void)registry.account_credential_lock(LocalId(id)).value();
    (void)registry.account_credential_lock(LocalId(1)).value();
    EXPECT_EQ(registry.size(), 1u);
}

}  // namespace credential_locks_test
}  // namespace quillpost::sync
