/*
 * Moves messages to Trash, deletes them for good, or takes them out of junk. Both entry points
 * first bound the size of the selection, then do their store work in closures given to
 * run_storage, and ask for synchronisation only after the store has accepted the change. A
 * deletion is routed by account first and by the permanent flag second: the local account has its
 * own path, and server accounts either queue a move to Trash or purge. Permissions are checked for
 * the whole selection, so one refused message stops the action for all of them.
 */
#include <algorithm>

#include "core/selection_reads.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::Folder;
using contracts::FolderRole;
using contracts::LocalId;

namespace {

// A mailbox is the pair (shared, owner): the user's own folders, or one owner's shared folders.
bool same_mailbox(const Folder& a, const Folder& b) {
    // Two folders of the user's own match without comparing owners; the owner counts only between
    // shared folders, and a shared folder never matches an unshared one.
    if (!a.is_shared && !b.is_shared) return true;
    return a.is_shared && b.is_shared && a.owner == b.owner;
}

// The result points into the given list, so that list must outlive it. Null means that the mailbox
// has no Trash.
const Folder* trash_of_mailbox(const std::vector<Folder>& folders, const Folder& mailbox) {
    auto found = std::find_if(folders.begin(), folders.end(), [&](const Folder& folder) {
        // The user's own Trash is known by role, a shared one by shared_role together with its
        // owner, so one owner's mail is not sent to another's Trash.
        if (!mailbox.is_shared) return folder.role == FolderRole::Trash;
        return folder.is_shared && folder.owner == mailbox.owner && folder.shared_role == FolderRole::Trash;
    });
    return found == folders.end() ? nullptr : &*found;
}

// The folder of the first message stands for the mailbox of the whole selection. It is held by
// value, so it stays valid after the storage closure that read it has returned.
struct Selection {
    LocalId account;
    Folder first_folder;
};

// One account, one mailbox, every source folder letting messages go.
[[nodiscard]] std::expected<Selection, CoreError> check_deletion(store::Store& store, const std::vector<LocalId>& ids) {
    auto places = to_core(read_selection_places(store, ids));
    if (!places) return std::unexpected(std::move(places.error()));
    const auto& [account, first_folder] = places->messages.front();
    const Folder& mailbox = places->folders.at(first_folder);
    // Starts with the first message again, so that its folder's right to remove items is checked
    // too.
    for (const auto& [each_account, folder_id] : places->messages) {
        if (each_account != account) return std::unexpected(contracts::protocol_core_error(texts::kSelectOneAccount));
        const Folder& folder = places->folders.at(folder_id);
        if (!same_mailbox(folder, mailbox))
            return std::unexpected(contracts::protocol_core_error(texts::kSelectOneMailbox));
        if (!folder.can_remove_items) return std::unexpected(permission_denied_core_error());
    }
    return Selection{account, mailbox};
}

// Keeps the order of the ids. The first record that cannot be read fails the whole call, so no
// partial list is returned.
[[nodiscard]] std::expected<std::vector<contracts::Message>, CoreError> read_records(store::Store& store,
                                                                                     const std::vector<LocalId>& ids) {
    std::vector<contracts::Message> records;
    records.reserve(ids.size());
    for (LocalId id : ids) {
        auto record = to_core(store::get_message_record(store, id));
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

rt::Awaitable<std::expected<void, CoreError>> move_to_trash(const Core& core, std::vector<LocalId> ids, LocalId account,
                                                            Folder mailbox, MoveOrigin origin) {
    auto folders = co_await list_folders(core, account);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    // Points into the folder list held by this coroutine, which keeps it valid until trash->id is
    // read below.
    const Folder* trash = trash_of_mailbox(*folders, mailbox);
    // Without a Trash nothing is queued and the messages stay where they are.
    if (!trash) co_return std::unexpected(not_found_core_error());
    auto move = queue_message_moves(core, std::move(ids), trash->id, std::move(origin));
    auto moved = co_await std::move(move);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    co_return std::expected<void, CoreError>{};
}

// Both ways read the records first: a permanent deletion needs their remote references, and a move
// to Trash takes its ids from them. An id that cannot be read therefore stops either one before
// anything changes.
rt::Awaitable<std::expected<void, CoreError>> delete_local(const Core& core, std::vector<LocalId> ids, bool permanent,
                                                           Folder mailbox) {
    auto read_work = [ids](store::Store& store) { return read_records(store, ids); };
    auto read_task = core.run_storage(std::move(read_work));
    auto records = co_await std::move(read_task);
    if (!records) co_return std::unexpected(std::move(records.error()));
    if (permanent) {
        std::vector<contracts::RemoteRef> references;
        for (const auto& record : *records) references.push_back(record.remote);
        const LocalId local = core.local_account_id();
        // The references are moved in, so the closure owns them while it runs. The folders object
        // is only referred to and must outlive the storage call.
        auto delete_work = [&folders = core.local_folders(), local, references = std::move(references)](
                               store::Store& store) { return folders.delete_messages(store, local, references); };
        auto delete_task = core.run_storage(std::move(delete_work));
        co_return co_await std::move(delete_task);
    }
    std::vector<LocalId> read_ids;
    for (const auto& record : *records) read_ids.push_back(record.id);
    mailbox.is_shared = false;  // Local Folders has only its own Trash
    auto trash = move_to_trash(core, std::move(read_ids), core.local_account_id(), std::move(mailbox), {});
    co_return co_await std::move(trash);
}

// The account's settings, the Gmail access check and the deletion share one storage call, so a
// refusal returns before delete_messages is reached. The ids returned on success are the accounts
// the caller wakes.
[[nodiscard]] std::expected<std::vector<LocalId>, CoreError> purge_server_messages(store::Store& store,
                                                                                   GoogleDeletionAccess& google,
                                                                                   LocalId account,
                                                                                   const std::vector<LocalId>& ids) {
    auto settings = to_core(store::get_account_settings(store, account));
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->kind == AccountKind::Gmail) {
        if (auto allowed = google.google_deletion_access(store, account); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
    }
    return to_core(store::delete_messages(store, ids));
}

// The moves part of taking messages out of junk. The list may be shorter than the selection, or
// empty, since some messages only need their flag changed.
struct NotJunkPlan {
    LocalId inbox;
    std::vector<LocalId> to_move;
};

// Only reads. The first message decides the account, and the loop below holds the others to it.
[[nodiscard]] std::expected<NotJunkPlan, CoreError> plan_not_junk(store::Store& store,
                                                                  const std::vector<LocalId>& ids) {
    auto first = to_core(store::get_message_row(store, ids.front()));
    if (!first) return std::unexpected(std::move(first.error()));
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto account = std::find_if(accounts->begin(), accounts->end(),
                                [&](const contracts::Account& a) { return a.id == first->account_id; });
    if (account == accounts->end()) return std::unexpected(not_found_core_error());
    // Both the account kind and the mail_import capability are required; either one missing
    // refuses the whole selection.
    if (account->kind != AccountKind::Ruzuvir || !account->capabilities.mail_import)
        return std::unexpected(unsupported_core_error(texts::kNotSpamNeedsJmap));
    auto folders = to_core(store::list_folder_records(store, account->id));
    if (!folders) return std::unexpected(std::move(folders.error()));
    auto inbox = std::find_if(folders->begin(), folders->end(), [](const Folder& folder) {
        // A virtual folder is passed over even if it has the Inbox role, so it never becomes the
        // target of the moves.
        return folder.role == FolderRole::Inbox && !folder.is_virtual;
    });
    if (inbox == folders->end()) return std::unexpected(contracts::protocol_core_error(texts::kSynchronizeInboxFirst));
    NotJunkPlan plan{inbox->id, {}};
    auto places = to_core(read_selection_places(store, ids));
    if (!places) return std::unexpected(std::move(places.error()));
    // A message the server files in Junk besides its own folder (the Inbox among them) leaves Junk.
    auto in_junk = to_core(store::read_role_filings(store, ids, FolderRole::Junk));
    if (!in_junk) return std::unexpected(std::move(in_junk.error()));
    // The places are read by the same index as the ids, so the two lists must keep the same order.
    for (std::size_t at = 0; at < ids.size(); ++at) {
        const auto& [each_account, folder_id] = places->messages[at];
        if (each_account != account->id)
            return std::unexpected(contracts::protocol_core_error(texts::kSelectOneAccount));
        // The junk state is a keyword; a message leaving its folder needs the right to remove it there.
        const Folder& folder = places->folders.at(folder_id);
        // Asked for every message, including one that stays where it is, because the junk flag is
        // cleared on the whole selection.
        if (!folder.can_mark_keywords) return std::unexpected(permission_denied_core_error());
        // Say message 10 is in the Inbox only, 11 in the Inbox and also filed in Junk, and 12 in
        // Junk only. Message 10 is skipped here, while 11 and 12 go on to the removal check and
        // into to_move.
        if (folder_id == plan.inbox && !in_junk->contains(ids[at])) continue;
        if (!folder.can_remove_items) return std::unexpected(permission_denied_core_error());
        plan.to_move.push_back(ids[at]);
    }
    // The Inbox's right to take messages matters only if something moves; a change of flags alone
    // passes without it.
    if (!plan.to_move.empty() && !inbox->can_add_items) return std::unexpected(permission_denied_core_error());
    return plan;
}

// The flag change and the moves into the Inbox in one transaction, after the plan is read.
[[nodiscard]] std::expected<store::FlaggedMoves, CoreError> store_not_junk(store::Store& store,
                                                                         const std::vector<LocalId>& ids) {
    auto plan = plan_not_junk(store, ids);
    if (!plan) return std::unexpected(std::move(plan.error()));
    contracts::FlagsPatch patch;
    patch.junk = false;
    // The patch applies to all the ids, the move only to those in the plan.
    return to_core(store::set_flags_and_move_messages(store, ids, patch, plan->to_move, plan->inbox,
                                                      store::TransferOrigin{std::nullopt, FolderRole::Junk}));
}

}  // namespace

// The checks run in a storage call of their own, and the account and folder they return choose the
// path. Every path hands its errors back to the caller, except for the wake-ups after a purge.
rt::Awaitable<std::expected<void, CoreError>> trash_or_delete_messages(const Core& core,
                                                                       std::vector<LocalId> message_ids, bool permanent,
                                                                       MoveOrigin origin) {
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    // What an earlier action already takes away (the window's selection may be older than it) is left to it.
    auto departing = co_await leave_out_departing(core, std::move(message_ids));
    if (!departing) co_return std::unexpected(std::move(departing.error()));
    message_ids = std::move(*departing);
    // The ids are copied here because message_ids is still needed by whichever path follows.
    auto check_work = [ids = message_ids](store::Store& store) { return check_deletion(store, ids); };
    auto check_task = core.run_storage(std::move(check_work));
    auto selection = co_await std::move(check_task);
    if (!selection) co_return std::unexpected(std::move(selection.error()));

    // Tested before the permanent flag, since delete_local handles both values of it for the local
    // account.
    if (selection->account == core.local_account_id()) {
        auto local = delete_local(core, std::move(message_ids), permanent, std::move(selection->first_folder));
        co_return co_await std::move(local);
    }
    if (!permanent) {
        auto trash = move_to_trash(core, std::move(message_ids), selection->account, std::move(selection->first_folder),
                                   std::move(origin));
        co_return co_await std::move(trash);
    }
    // From here on the deletion is permanent and the account is not the local one.
    const LocalId account = selection->account;
    auto purge_work = [&google = core.google_deletion(), account, ids = std::move(message_ids)](store::Store& store) {
        return purge_server_messages(store, google, account, ids);
    };
    auto purge_task = core.run_storage(std::move(purge_work));
    auto accounts = co_await std::move(purge_task);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    // The deletion is queued: a failed wake-up only delays it to the account's next round.
    for (LocalId woken : *accounts) {
        auto result = co_await request_account_sync(core, woken);
        (void)result;
    }
    co_return std::expected<void, CoreError>{};
}

// Once the changes are stored there are two endings: with moves queued, their jobs drive the
// synchronisation; with flags alone, the changed accounts are woken directly.
rt::Awaitable<std::expected<void, CoreError>> mark_messages_not_junk(const Core& core,
                                                                     std::vector<LocalId> message_ids) {
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    // One command, one transaction: a quit or a crash after the click leaves the flags changed and the moves queued,
    // or neither, never the messages out of junk but left in Junk.
    auto work = [ids = std::move(message_ids)](store::Store& store) { return store_not_junk(store, ids); };
    auto task = core.run_storage(std::move(work));
    auto stored = co_await std::move(task);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    // The plan allows a single account, so the first job is enough to name the one to wake, while
    // each job still gets its own worker.
    if (!stored->jobs.empty()) {
        // The moves' workers run whether or not the wake-up succeeds, and it wakes the account for the flags too.
        co_await request_sync_for_job_accounts(core, stored->jobs.front());
        for (const auto& job : stored->jobs) core.ensure_job_worker(job.id);
        co_return std::expected<void, CoreError>{};
    }
    for (LocalId account : stored->flagged_accounts) {
        // With no job to carry the change, a failed wake-up is returned to the caller. The flags
        // are already stored by then and stay so.
        if (auto woken = co_await request_account_sync(core, account); !woken)
            co_return std::unexpected(std::move(woken.error()));
    }
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
