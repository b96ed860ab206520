/*
 * Accounts, folders and jobs are listed here by single store calls, and an account's removal,
 * refresh and sync requests are carried out. Those three take the account sync gate first, then
 * consult or change the store, and only then touch the scheduler. Wakes for syncing pass through
 * Core::while_sync_enabled, which does nothing and reports success while syncing is off.
 */
#include "quillpost/store/texts.hpp"
#include "quillpost/core/account_lists.hpp"

#include <algorithm>

#include "core/store_results.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> removed_elsewhere(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::list_accounts_removed_elsewhere(store)); });
}

// Made as a store conflict and then converted, so callers see it in the same form as a conflict
// raised by the store.
CoreError removed_elsewhere_error() {
    return storage_error_to_core(store::StoreError::conflict(texts::kRemovedOnAnotherDevice));
}

bool contains(const std::vector<LocalId>& ids, LocalId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

rt::Awaitable<std::expected<std::vector<contracts::Account>, CoreError>> list_accounts(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::list_account_records(store)); });
}

rt::Awaitable<std::expected<std::vector<contracts::Folder>, CoreError>> list_folders(const Core& core,
                                                                                     std::optional<LocalId> account) {
    auto work = [account](store::Store& store) { return to_core(store::list_folder_records(store, account)); };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<std::vector<contracts::Job>, CoreError>> list_jobs(const Core& core) {
    // A single page of kJobListSize is asked for, starting at 0; no further page is fetched.
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::page_jobs(store, 0, kJobListSize)); });
}

rt::Awaitable<std::expected<contracts::Job, CoreError>> get_job(const Core& core, LocalId job_id) {
    auto work = [job_id](store::Store& store) { return to_core(store::get_job_record(store, job_id)); };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<std::vector<contracts::Job>, CoreError>> list_job_summaries(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::page_job_summaries(store, 0, kJobListSize)); });
}

rt::Awaitable<std::expected<contracts::Job, CoreError>> get_job_summary(const Core& core, LocalId job_id) {
    auto work = [job_id](store::Store& store) { return to_core(store::get_job_summary(store, job_id)); };
    co_return co_await core.run_storage(std::move(work));
}

// Records the removal, takes the account off the sync schedule and wakes whoever waits on
// account_removal_wake; it does not wait for that work. The local account is refused before the
// gate is taken.
rt::Awaitable<std::expected<void, CoreError>> begin_account_removal(const Core& core, LocalId account) {
    if (account == core.local_account_id())
        co_return std::unexpected(contracts::protocol_core_error(store::texts::kLocalAccountNotRemovable));
    // Held until the coroutine ends, the waits between attempts included.
    // refresh_account_lifecycle and request_account_sync acquire the same gate before they wake an
    // account.
    auto gate = co_await core.account_sync_gate().acquire();
    for (std::size_t attempt = 0;; ++attempt) {
        // The closure is built anew for each attempt because run_storage is given the previous one
        // by move.
        auto work = [account](store::Store& store) -> std::expected<void, CoreError> {
            return to_core(store::mark_account_for_removal(store, account, std::nullopt));
        };
        auto marked = co_await core.run_storage(std::move(work));
        if (marked) break;
        // Only "Busy" is tried again. With three waits there are up to four attempts: 0, 1 and 2
        // sleep afterwards, and a "Busy" at attempt 3 is returned. The same comparison keeps the
        // index below within the array.
        if (marked.error().code != "Busy" || attempt == kRemovalBusyWaits.size())
            co_return std::unexpected(std::move(marked.error()));
        co_await core.timers().sleep_for(kRemovalBusyWaits[attempt]);
    }
    // Comes after the mark is stored, so a removal that could not be recorded leaves the account's
    // schedule as it was.
    if (auto removed = core.account_sync().unschedule_account(account); !removed)
        co_return std::unexpected(std::move(removed.error()));
    core.account_removal_wake().notify_one();
    // The removal record reaches the other devices with the next exchange.
    wake_configuration_workers(core);
    co_return std::expected<void, CoreError>{};
}

// Takes no gate itself, which lets refresh_account_lifecycle call it while holding one.
rt::Awaitable<std::expected<void, CoreError>> check_account_not_removed(const Core& core, LocalId account) {
    auto removed = co_await removed_elsewhere(core);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (contains(*removed, account)) co_return std::unexpected(removed_elsewhere_error());
    co_return std::expected<void, CoreError>{};
}

rt::Awaitable<std::expected<void, CoreError>> refresh_account_lifecycle(const Core& core, LocalId account) {
    auto gate = co_await core.account_sync_gate().acquire();
    auto accounts = co_await list_accounts(core);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    auto found = std::find_if(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == account; });
    // An id that is not listed answers "not found" before the question of removal on another
    // device is asked.
    if (found == accounts->end()) co_return std::unexpected(not_found_core_error());
    if (auto kept = co_await check_account_not_removed(core, account); !kept)
        co_return std::unexpected(std::move(kept.error()));
    // The local account has nothing to sync, so its refresh succeeds without waking anything.
    if (found->kind == contracts::AccountKind::Local) co_return std::expected<void, CoreError>{};
    // A refreshed account may have a sign-in to hand to the other devices, or may just have received one.
    wake_configuration_workers(core);
    // The second argument is true here and false in request_account_sync, the one difference
    // between the two wakes.
    co_return core.while_sync_enabled([&] { return core.account_sync().wake_account_sync(account, true); });
}

// Without an account, the listed ones that can sync are woken and those removed elsewhere are
// passed over. With an account, being unlisted or removed elsewhere is an error, so the caller
// learns why nothing will happen.
rt::Awaitable<std::expected<void, CoreError>> request_account_sync(const Core& core, std::optional<LocalId> account) {
    auto gate = co_await core.account_sync_gate().acquire();
    auto accounts = co_await list_accounts(core);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    auto removed = co_await removed_elsewhere(core);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (account) {
        bool listed = std::any_of(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == *account; });
        if (!listed) co_return std::unexpected(not_found_core_error());
        if (contains(*removed, *account)) co_return std::unexpected(removed_elsewhere_error());
    }
    // The closure runs before this call returns and does not suspend, so its references to the
    // coroutine's locals stay valid. It runs with the lifecycle mutex held.
    co_return core.while_sync_enabled([&]() -> std::expected<void, CoreError> {
        for (const auto& listed : *accounts) {
            // A request that names the local account passes the checks above, is skipped here and
            // ends as a success.
            if (listed.kind == contracts::AccountKind::Local || listed.id == core.local_account_id()) continue;
            if (contains(*removed, listed.id)) continue;
            if (account && listed.id != *account) continue;
            // The first failure ends the loop; accounts earlier in the list have been woken by
            // then and stay so.
            if (auto woken = core.account_sync().wake_account_sync(listed.id, false); !woken) return woken;
        }
        return {};
    });
}

}  // namespace quillpost::core
