#pragma once
// The deletion of an appointment, contact or task through its command: a Local Folders item goes at once; a server
// item's deletion is stored and its account asked to synchronise, whose refusal changes nothing about the stored
// deletion.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

// `AccountOf` (store, id) answers the item's account, read before `deletion` runs so that the account is known once
// the item is gone. `deletion` does not start before it is awaited here.
template <auto AccountOf>
contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_and_wake(
    core::Core core, contracts::LocalId id,
    contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> deletion) {
    auto lookup = core.run_storage([id](store::Store& store) { return AccountOf(store, id); });
    auto account = co_await std::move(lookup);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto deleted = co_await std::move(deletion);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    if (*account != core.local_account_id()) {
        auto wake = core::request_account_sync(core, *account);
        (void)co_await std::move(wake);
    }
    co_return std::expected<void, contracts::CoreError>{};
}

// The deletion as one storage step: `Delete` (store, id, revision) deletes the item, checking the revision. Both
// answer CoreErrors.
template <auto AccountOf, auto Delete>
contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> remove_and_wake(
    core::Core core, contracts::LocalId id, contracts::Fingerprint revision) {
    auto deletion = core.run_storage([id, revision](store::Store& store) { return Delete(store, id, revision); });
    auto removal = delete_and_wake<AccountOf>(core, id, std::move(deletion));
    co_return co_await std::move(removal);
}

}  // namespace quillpost::ipc::commands
