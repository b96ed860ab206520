#pragma once
// Removing an account and everything the store holds for it, in steps that survive a restart: marking (the account
// disappears from every listing at once), message batches of 128, one purge of all the rest ending with the account
// row, and the finish after the caller has cleared the account's saved credentials and sign-in identity. Every step
// may be repeated after a crash; the removal marker stays from marking until the finish.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::int64_t kAccountRemovalBatch = 128;

struct AccountRemovalStep {
    // The purge has run: the account row is gone.
    bool finished = false;
    // Contents the removed rows named although the store held no reference for them any more (an earlier fault).
    // They do not hold the removal up; the caller reports them.
    std::vector<contracts::Fingerprint> missing_references;
};

// Hides the account and announces it gone (accounts, messages, events, contacts, tasks, notes). A removal started
// here records the account's shared deletion record; one that another device started (`shared_generation`, the
// configuration generation it was seen under) must pass the shared removal guard. Marking a marked account does
// nothing. NotFound for a missing account; Conflict for the local account and while transfers involve it.
[[nodiscard]] std::expected<void, StoreError> mark_account_for_removal(Store& store, contracts::LocalId account_id,
                                                                       std::optional<std::int64_t> shared_generation);

// Every account whose removal has not finished. Invalid "Invalid account removal receipt" when a marker-like key does
// not end in an account id.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_pending_account_removals(Store& store);

// Deletes the next batch of the marked account's messages (not finished), or, when none is left, runs the purge
// (finished). Busy while the account's outbound lock is held; Conflict "Account removal was not queued" without the
// marker.
[[nodiscard]] std::expected<AccountRemovalStep, StoreError> delete_account_data_batch(Store& store,
                                                                                      contracts::LocalId account_id);

// Everything but the messages and the marker, in one transaction ending with the account row; what the rows held
// in the blob store and every setting of the account go with it. A purged account answers success again.
[[nodiscard]] std::expected<AccountRemovalStep, StoreError> purge_removed_account(
    Store& store, contracts::LocalId account_id, std::optional<std::int64_t> shared_generation);

// After the caller's vault clean-up: collects the contents nothing holds any more, deletes the account's outbound
// lock file and then the marker. A failure leaves the marker, so the removal stays pending.
[[nodiscard]] std::expected<void, StoreError> finish_account_removal(Store& store, contracts::LocalId account_id);

}  // namespace quillpost::store
