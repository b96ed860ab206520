#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "core/flag_rights.hpp"
#include "core/selection_reads.hpp"
#include "core/store_results.hpp"
#include "mail_actions/folder_readying.hpp"
#include "transfers/queue.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::LocalId;

bool account_kind_keeps_flags(AccountKind kind) {
    switch (kind) {
        case AccountKind::Ruzuvir:
        case AccountKind::ExchangeEws:
        case AccountKind::Imap:
        case AccountKind::Gmail:
        case AccountKind::Local:
        case AccountKind::MicrosoftGraph:
        case AccountKind::Pop3:  // in the store alone: POP3 servers keep no flags
            return true;
        case AccountKind::CalDav:
            return false;
    }
    return false;
}

namespace {

bool sets_keywords(const contracts::FlagsPatch& patch) {
    return patch.flagged || patch.answered || patch.forwarded || patch.draft || patch.deleted || patch.junk;
}

// Microsoft 365 mail keeps the read and flagged states alone; the others have no place in Graph's messages.
bool graph_expresses(const contracts::FlagsPatch& patch) {
    return !patch.answered && !patch.forwarded && !patch.draft && !patch.deleted && !patch.junk;
}

// A kind that keeps no flags takes no change at all, not even an empty one.
bool offers_flag_changes(AccountKind kind, const contracts::FlagsPatch& patch) {
    if (!account_kind_keeps_flags(kind)) return false;
    return kind != AccountKind::MicrosoftGraph || graph_expresses(patch);
}

// Whether the folders of the selection take the change and every account of it keeps such flags.
[[nodiscard]] std::expected<void, CoreError> check_flag_change(const SelectionPlaces& targets,
                                                               const std::vector<contracts::Account>& accounts,
                                                               const contracts::FlagsPatch& patch) {
    for (const auto& [account_id, folder_id] : targets.messages) {
        const contracts::Folder& folder = targets.folders.at(folder_id);
        if (patch.seen && !folder.can_mark_seen) return std::unexpected(permission_denied_core_error());
        if (sets_keywords(patch) && !folder.can_mark_keywords) return std::unexpected(permission_denied_core_error());
        auto account = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const contracts::Account& a) { return a.id == account_id; });
        if (account == accounts.end() || !offers_flag_changes(account->kind, patch))
            return std::unexpected(contracts::protocol_core_error(texts::kFlagChangesUnsupported));
    }
    return {};
}

// The folders of the selection, by account.
[[nodiscard]] std::map<LocalId, std::vector<contracts::RemoteRef>> folders_by_account(const SelectionPlaces& targets) {
    std::map<LocalId, std::vector<contracts::RemoteRef>> folders;
    for (const auto& [id, folder] : targets.folders) folders[folder.account_id].push_back(folder.remote);
    return folders;
}

// Whether a move of the selection stays inside Local Folders (done at once in the store), after the rights of the
// target and of every source folder are checked.
[[nodiscard]] std::expected<bool, CoreError> check_move_stays_local(LocalId local_account,
                                                                    const TransferReading& reading) {
    const contracts::Folder& target = reading.target;
    if (!target.can_add_items || target.is_virtual) return std::unexpected(permission_denied_core_error());
    for (const auto& [id, folder] : reading.places.folders)
        if (!folder.can_remove_items) return std::unexpected(permission_denied_core_error());
    if (target.account_id != local_account) return false;
    return std::ranges::all_of(reading.places.messages,
                               [&](const auto& place) { return place.first == local_account; });
}

}  // namespace

namespace {

// A flag change of a selection, stored and queued: the server accounts to wake (ascending), how many messages it
// took, and the numbers of the operations it queued.
struct StoredFlagChange {
    std::vector<LocalId> to_wake;
    std::uint32_t count = 0;
    LocalId after;
    LocalId last;
};

// The accounts, the selection without what an earlier action already takes away, and the places of the rest.
struct FlagChangeReading {
    std::vector<contracts::Account> accounts;
    std::vector<LocalId> ids;
    SelectionPlaces targets;
};

// Everything the change is checked by, read in one visit to the store ahead of its one write: each visit waits its
// turn behind the store's other work, which a change of a whole selection paid once for every read.
rt::Awaitable<std::expected<StoredFlagChange, CoreError>> store_flag_change(const Core& core,
                                                                            std::vector<LocalId> message_ids,
                                                                            contracts::FlagsPatch patch) {
    if (message_ids.empty() || message_ids.size() > kMaxFlagChangeMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    auto read = core.run_storage([ids = std::move(message_ids)](store::Store& store) {
        return to_core(store::read_with(
            store, [&](sqlite3& db) -> std::expected<FlagChangeReading, store::StoreError> {
                FlagChangeReading reading;
                // What an earlier action already takes away is left to it.
                auto kept = store::read_kept_message_places_on(db, ids);
                if (!kept) return std::unexpected(std::move(kept.error()));
                reading.ids = std::move(kept->ids);
                auto accounts = store::list_account_records_on(db);
                if (!accounts) return std::unexpected(std::move(accounts.error()));
                reading.accounts = std::move(*accounts);
                auto targets = selection_places_on(db, std::move(kept->places));
                if (!targets) return std::unexpected(std::move(targets.error()));
                reading.targets = std::move(*targets);
                return reading;
            }));
    });
    auto reading = co_await std::move(read);
    if (!reading) co_return std::unexpected(std::move(reading.error()));
    if (auto checked = check_flag_change(reading->targets, reading->accounts, patch); !checked)
        co_return std::unexpected(std::move(checked.error()));
    // A POP3 account's flags live in the store alone: its change wakes no round, which would only reach the server.
    std::set<LocalId> kept_here;
    // Only an IMAP account's change goes out ahead of its write: its provider can disown what a failed write did
    // not keep, so that the folder's next read brings the server's flags back. Another's goes once it is stored.
    std::set<LocalId> imap;
    for (const auto& account : reading->accounts) {
        if (account.kind == AccountKind::Pop3) kept_here.insert(account.id);
        if (account.kind == AccountKind::Imap) imap.insert(account.id);
    }
    // The servers open the folders while the store writes the change. A connected account's change is claimed by
    // the write itself and handed to its sync, so that no claim of its own (a transaction and a flush of the disk)
    // stands between the write and the server's call. An IMAP account's is handed on as soon as the write has read
    // the rows and found nothing to refuse it by, so that the server's call runs beside the rest of the write (the
    // rows' update, the operations, the commit and its flush of the disk) instead of after it; the sync settles it
    // once the write has ended. Its sync hears of the change first: a round that holds the account's lock, reading
    // the server, lets go of it for the write's claim.
    std::vector<LocalId> to_claim;
    std::vector<LocalId> ahead_of_write;
    std::vector<std::shared_ptr<void>> announced;
    for (auto& [account, folders] : folders_by_account(reading->targets)) {
        if (kept_here.contains(account)) continue;
        ready_folders_for_change(core, account, std::move(folders));
        if (account == core.local_account_id()) continue;
        auto live = core.account_sync().scheduled_provider(account);
        if (!live || !*live) continue;
        to_claim.push_back(account);
        if (!imap.contains(account)) continue;
        ahead_of_write.push_back(account);
        if (auto heard = core.account_sync().announce_flag_change(account)) announced.push_back(std::move(heard));
    }
    StoredFlagChange stored;
    stored.count = static_cast<std::uint32_t>(reading->ids.size());
    auto work = [ids = std::move(reading->ids), patch, handle = core.store(), to_claim = std::move(to_claim),
                 ahead_of_write = std::move(ahead_of_write), sync = &core.account_sync()](store::Store& store) {
        // An account whose lock another holds (its round, a transfer) claims its change as it comes to it; one whose
        // change goes ahead of the write tries the lock again once the rows are checked first.
        std::vector<store::OutboundGuard> guards;
        store::FlagChangeAhead ahead;
        ahead.handle = handle;
        for (LocalId account : to_claim) {
            const bool early = std::ranges::find(ahead_of_write, account) != ahead_of_write.end();
            if (auto guard = store::lock_account_outbound(handle, account)) {
                guards.push_back(std::move(*guard));
                if (early) ahead.accounts.push_back(account);
            } else if (early) {
                ahead.lock_late.push_back(account);
            }
        }
        ahead.send = [sync](store::ClaimedFlagChange change) {
            const LocalId account = change.guard.account_id();
            return sync->hand_claimed_flag_change(account, std::move(change));
        };
        return to_core(store::queue_message_flags(store, ids, patch, std::move(guards), ahead));
    };
    auto task = core.run_storage(std::move(work));
    auto changed = co_await std::move(task);
    announced.clear();
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    // A change the account's sync does not take is dropped here: its operations stay in flight for its next claim.
    for (auto& claimed : changed->claimed) {
        const LocalId account = claimed.guard.account_id();
        (void)core.account_sync().hand_claimed_flag_change(account, std::move(claimed));
    }
    changed->claimed.clear();
    std::erase_if(changed->accounts,
                  [&](LocalId account) { return account == core.local_account_id() || kept_here.contains(account); });
    stored.to_wake = std::move(changed->accounts);
    stored.after = changed->after;
    stored.last = changed->last;
    co_return stored;
}

}  // namespace

rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> queue_flag_changes_unwoken(
    const Core& core, std::vector<LocalId> message_ids, contracts::FlagsPatch patch) {
    auto stored = co_await store_flag_change(core, std::move(message_ids), patch);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return std::move(stored->to_wake);
}

rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> leave_out_departing(const Core& core,
                                                                                 std::vector<LocalId> message_ids) {
    auto read = core.run_storage([ids = std::move(message_ids)](store::Store& store) {
        return to_core(store::leave_out_departing_messages(store, ids));
    });
    co_return co_await std::move(read);
}

rt::Awaitable<std::expected<void, CoreError>> queue_flag_changes(const Core& core, std::vector<LocalId> message_ids,
                                                                 contracts::FlagsPatch patch) {
    auto to_wake = co_await queue_flag_changes_unwoken(core, std::move(message_ids), patch);
    if (!to_wake) co_return std::unexpected(std::move(to_wake.error()));
    for (LocalId account : *to_wake) {
        if (auto woken = co_await request_account_sync(core, account); !woken)
            co_return std::unexpected(std::move(woken.error()));
    }
    co_return std::expected<void, CoreError>{};
}

// How often a change that waits for its server looks whether it was sent, and how often the wait for one answered
// as still unsent does (which the window repeats until the server has it, however long the account is offline).
constexpr std::chrono::milliseconds kFlagChangeLook{200};
constexpr std::chrono::milliseconds kUnsentChangeLook{1000};

namespace {

using UnsentCheck = std::expected<bool, store::StoreError> (*)(store::Store&, LocalId, LocalId);

rt::Awaitable<void> wait_until_sent(const Core& core, std::vector<LocalId> accounts, LocalId after,
                                    UnsentCheck unsent_of) {
    auto& timers = core.timers();
    const auto deadline = timers.clock().steady_now() + core.options().server_change_wait;
    // The accounts connected at some look of this wait: one that is between two tries of a round (a backoff after
    // a failed round) is still being served, and its change is waited for as a connected one's.
    std::set<LocalId> connected;
    for (;;) {
        bool unsent = false;
        for (LocalId account : accounts) {
            auto live = core.account_sync().scheduled_provider(account);
            if (live && *live) connected.insert(account);
            auto read = core.run_storage([account, after, unsent_of](store::Store& store) {
                return to_core(unsent_of(store, account, after));
            });
            auto waiting = co_await std::move(read);
            if (!waiting) co_return;
            // Without a live connection the change waits for the account's next round, not for this answer.
            if (connected.contains(account)) unsent = unsent || *waiting;
        }
        if (!unsent) co_return;
        if (timers.clock().steady_now() >= deadline) co_return;
        co_await timers.sleep_for(kFlagChangeLook);
    }
}

// Where the accounts' changes numbered `first` to `last` stand: unsent at one of them, else the first refusal.
rt::Awaitable<std::expected<store::ServerChangesState, CoreError>> changes_state(const Core& core,
                                                                                 const std::vector<LocalId>& accounts,
                                                                                 LocalId first, LocalId last) {
    store::ServerChangesState all;
    for (LocalId account : accounts) {
        auto read = core.run_storage([account, first, last](store::Store& store) {
            return to_core(store::server_changes_state(store, account, first, last));
        });
        auto state = co_await std::move(read);
        if (!state) co_return std::unexpected(std::move(state.error()));
        all.unsent = all.unsent || state->unsent;
        if (!all.refusal) all.refusal = std::move(state->refusal);
    }
    co_return all;
}

CoreError refusal_error(const contracts::UserText& reason) {
    return contracts::protocol_core_error(reason);
}

}  // namespace

rt::Awaitable<std::expected<LocalId, CoreError>> latest_local_op(const Core& core) {
    auto read = core.run_storage([](store::Store& store) { return to_core(store::latest_local_op_id(store)); });
    co_return co_await std::move(read);
}

rt::Awaitable<void> wait_until_flag_changes_sent(const Core& core, std::vector<LocalId> accounts, LocalId after) {
    co_await wait_until_sent(core, std::move(accounts), after, &store::has_unsent_flag_changes);
}

rt::Awaitable<void> wait_until_trash_emptied(const Core& core, LocalId account, LocalId after) {
    std::vector<LocalId> accounts{account};
    co_await wait_until_sent(core, std::move(accounts), after, &store::has_unsent_trash_emptying);
}

rt::Awaitable<void> wait_until_messages_deleted(const Core& core, LocalId account, LocalId after) {
    std::vector<LocalId> accounts{account};
    co_await wait_until_sent(core, std::move(accounts), after, &store::has_unsent_deletions);
}

rt::Awaitable<std::expected<ServerChangeAnswer, CoreError>> server_change_answer(const Core& core,
                                                                                 std::vector<LocalId> accounts,
                                                                                 LocalId after, LocalId last,
                                                                                 std::uint32_t count) {
    ServerChangeAnswer answer;
    answer.count = count;
    if (accounts.empty() || last <= after) co_return answer;
    const LocalId first(after.value() + 1);
    auto state = co_await changes_state(core, accounts, first, last);
    if (!state) co_return std::unexpected(std::move(state.error()));
    // A change still to come is not refused yet: the answer says what is still unsent, and the wait for it tells
    // the refusal once it is all settled.
    if (state->unsent) {
        answer.pending = PendingServerChanges{std::move(accounts), first, last};
        co_return answer;
    }
    if (state->refusal) co_return std::unexpected(refusal_error(*state->refusal));
    co_return answer;
}

rt::Awaitable<std::expected<bool, CoreError>> server_changes_sent(const Core& core, PendingServerChanges changes) {
    if (changes.accounts.empty() || changes.last < changes.first) co_return true;
    auto& timers = core.timers();
    const auto deadline = timers.clock().steady_now() + core.options().server_change_wait;
    for (;;) {
        auto state = co_await changes_state(core, changes.accounts, changes.first, changes.last);
        if (!state) co_return std::unexpected(std::move(state.error()));
        if (!state->unsent) {
            if (state->refusal) co_return std::unexpected(refusal_error(*state->refusal));
            co_return true;
        }
        if (timers.clock().steady_now() >= deadline) co_return false;
        co_await timers.sleep_for(kUnsentChangeLook);
    }
}

rt::Awaitable<std::expected<ServerChangeAnswer, CoreError>> queue_flag_changes_until_sent(
    const Core& core, std::vector<LocalId> message_ids, contracts::FlagsPatch patch) {
    // Counted without what an earlier action already takes away, which is left to it.
    auto stored = co_await store_flag_change(core, std::move(message_ids), patch);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    for (LocalId account : stored->to_wake) {
        if (auto woken = co_await request_account_sync(core, account); !woken)
            co_return std::unexpected(std::move(woken.error()));
    }
    // A paced account sends the change behind its earlier requests: the answer waits for it there.
    co_await wait_until_flag_changes_sent(core, stored->to_wake, stored->after);
    co_return co_await server_change_answer(core, std::move(stored->to_wake), stored->after, stored->last,
                                            stored->count);
}

rt::Awaitable<std::expected<std::vector<contracts::Job>, CoreError>> queue_message_moves(
    const Core& core, std::vector<LocalId> message_ids, LocalId target_folder, MoveOrigin origin) {
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    const LocalId local = core.local_account_id();
    // A move inside Local Folders is done at once, in the same visit to the store that otherwise stores the jobs.
    auto here = [local, target_folder](store::Store& store, const TransferReading& reading) -> std::expected<bool, CoreError> {
        auto stays_local = check_move_stays_local(local, reading);
        if (!stays_local || !*stays_local) return stays_local;
        auto moved = to_core(store::move_local_messages(store, reading.ids, target_folder));
        if (!moved) return std::unexpected(std::move(moved.error()));
        return true;
    };
    auto transfer = queue_mail_transfers_unless(core, std::move(message_ids), target_folder, true, std::move(origin),
                                                std::move(here));
    co_return co_await std::move(transfer);
}

rt::Awaitable<std::expected<std::optional<contracts::Job>, CoreError>> queue_message_move(
    const Core& core, std::vector<LocalId> message_ids, LocalId target_folder) {
    if (message_ids.empty() || message_ids.size() > kMaxActionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kMessageBatchSize));
    auto moves = co_await queue_message_moves(core, std::move(message_ids), target_folder);
    if (!moves) co_return std::unexpected(std::move(moves.error()));
    if (moves->empty()) co_return std::optional<contracts::Job>();
    co_return std::optional<contracts::Job>(std::move(moves->front()));
}

}  // namespace quillpost::core
