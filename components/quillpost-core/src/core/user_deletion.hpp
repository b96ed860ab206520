#pragma once
// The user's deletion of one stored item: the item's account is read first (the deletion may take the row), then
// the item is deleted, and a server account is asked to synchronise so the deletion goes out. A refused request
// does not undo the deletion.

#include <expected>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// `account_of(Store&)` answers the item's account as std::expected<LocalId, StoreError>.
template <class AccountOf>
contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_then_sync(
    const Core& core, AccountOf account_of,
    contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> deletion) {
    auto lookup = core.run_storage(
        [account_of = std::move(account_of)](store::Store& store) { return to_core(account_of(store)); });
    auto account = co_await std::move(lookup);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto deleted = co_await std::move(deletion);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    if (*account != core.local_account_id()) {
        auto wake = request_account_sync(core, *account);
        (void)co_await std::move(wake);
    }
    co_return std::expected<void, contracts::CoreError>{};
}

}  // namespace quillpost::core
