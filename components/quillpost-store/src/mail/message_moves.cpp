/*
 * Moves messages between folders of local accounts, queues deletions for accounts with a server,
 * and picks out the messages such actions may touch. A move rewrites the folder of each row at
 * once, whereas a deletion inserts Delete operations and marks the rows with the operation's id in
 * pending_purge. That mark and in_flight_job_id are the shared state: while either is set,
 * ensure_message_not_in_transfer refuses the message and the two selection functions leave it out.
 * Both writers do their checks and changes inside one write transaction, and a deletion announces
 * its changes after that transaction has succeeded.
 */
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/mail/message_moves.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "accounts/removal_guards.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/local_ops.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::RemoteRef;

// The ids can come from several source folders, so the change names the account and the messages
// but no folder.
StoreChange messages_change(LocalId account_id, std::vector<LocalId> ids) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = std::move(ids),
                       .account_id = account_id,
                       .action = ChangeAction::Changed,
                       .kind = ChangeKind::Messages};
}

// The check handed to insert_local_op, so that a deletion for an account being removed is refused.
// It uses the connection it is given and captures nothing, so it can outlive this call.
records::LocalOpInsertSteps refuse_departing_accounts() {
    return records::LocalOpInsertSteps{[](sqlite3& db, LocalId account) { return ensure_account_not_removing(db, account); }};
}

struct MoveTarget {
    std::int64_t account_id = 0;
    std::string kind;
    bool is_virtual = false;
    // Null for a folder without a role; a null compares unequal to "outbox", so such a folder
    // passes the role test of a move.
    std::optional<std::string> role;
};

// Returns the ids whose folder really changed, in ascending order, and sets `account` only when it
// succeeds. One message that is missing, foreign, a draft, being sent or in a job fails the whole
// call, even if earlier ones were already updated in the loop, so it must run in a transaction
// that the error undoes.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> move_in_transaction(sqlite3& db,
                                                                                  std::span<const LocalId> message_ids,
                                                                                  LocalId target_id, LocalId& account) {
    auto target = query_optional_row(query_first_row(
        db, "SELECT f.account_id,a.kind,f.is_virtual,f.role FROM folders f JOIN accounts a ON a.id=f.account_id WHERE f.id=?1",
        {target_id}, [](const Row& r) -> std::expected<MoveTarget, SqlError> {
            auto account_id = r.get<std::int64_t>(0);
            auto kind = r.get<std::string>(1);
            auto is_virtual = r.get<bool>(2);
            auto role = r.get<std::optional<std::string>>(3);
            if (!account_id) return std::unexpected(std::move(account_id.error()));
            if (!kind) return std::unexpected(std::move(kind.error()));
            // This asks whether the column could be read, not whether the folder is virtual; the
            // flag itself is *is_virtual.
            if (!is_virtual) return std::unexpected(std::move(is_virtual.error()));
            if (!role) return std::unexpected(std::move(role.error()));
            return MoveTarget{*account_id, std::move(*kind), *is_virtual, std::move(*role)};
        }));
    // Two layers: the outer one is a failed query, the inner one a query that worked but found no
    // such folder.
    if (!target) return sql_failure(std::move(target.error()));
    if (!*target) return std::unexpected(StoreError(store_error::NotFound{}));
    // The move is written to the database alone and queues nothing for a server, so it is limited
    // to accounts of kind "local".
    if ((*target)->kind != "local") return std::unexpected(StoreError::unsupported(texts::kRemoteMovesNotDurable));
    if ((*target)->is_virtual || (*target)->role == "outbox") {
        return std::unexpected(StoreError::invalid(texts::kOrdinaryFolderRequired));
    }
    std::vector<LocalId> ids(message_ids.begin(), message_ids.end());
    // std::unique removes only neighbouring duplicates, hence the sort first: 9, 4, 9 becomes 4,
    // 9, 9 and then 4, 9.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<LocalId> moved;
    for (LocalId id : ids) {
        // json_type yields SQL NULL only where the path is absent, so a draft or submission key
        // counts as present even if its value is a JSON null. The last two columns are truth
        // values that SQLite returns as 0 or 1, which lets one integer array hold the whole row.
        auto row = query_first_row(
            db,
            "SELECT account_id,folder_id,json_type(sidecar_json,'$.draft') IS NOT NULL OR "
            "json_type(sidecar_json,'$.submission') IS NOT NULL,in_flight_job_id IS NOT NULL FROM messages WHERE id=?1",
            {id}, [](const Row& r) -> std::expected<std::array<std::int64_t, 4>, SqlError> {
                std::array<std::int64_t, 4> values{};
                for (int i = 0; i < 4; ++i) {
                    auto v = r.get<std::int64_t>(i);
                    if (!v) return std::unexpected(std::move(v.error()));
                    values[static_cast<std::size_t>(i)] = *v;
                }
                return values;
            });
        if (!row) {
            // query_first_row reports an absent row as an error, so NoRow is told apart here from
            // a real SQL failure.
            if (std::holds_alternative<sql::NoRow>(row.error().value)) return std::unexpected(StoreError(store_error::NotFound{}));
            return sql_failure(std::move(row.error()));
        }
        const auto [message_account, folder, draft_or_send, in_transfer] = *row;
        if (message_account != (*target)->account_id) return std::unexpected(StoreError(store_error::Forbidden{}));
        if (draft_or_send != 0 || in_transfer != 0) {
            return std::unexpected(StoreError::conflict(texts::kActiveDraftOrTransfer));
        }
        // Skipped after the checks, so a draft already in the target folder is still refused. A
        // skipped message is not in the result, and no change is announced for it.
        if (folder == target_id.value()) continue;
        // Only a message with a cached body has its index state set to 'stale'; the others keep
        // the state they had.
        auto updated = run_statement(db,
                                     "UPDATE messages SET folder_id=?1,os_index_state=CASE WHEN body_cached=1 THEN "
                                     "'stale' ELSE os_index_state END WHERE id=?2",
                                     {target_id, id});
        if (!updated) return sql_failure(std::move(updated.error()));
        moved.push_back(id);
    }
    if ((*target)->account_id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    account = LocalId((*target)->account_id);
    // One recount after the loop covers source and target folders alike, since all the messages
    // were checked to belong to this account.
    if (!moved.empty()) {
        if (auto counted = recount_folder_counts(db, account); !counted) return sql_failure(std::move(counted.error()));
    }
    return moved;
}

struct DeletionSource {
    std::int64_t account_id = 0;
    std::optional<std::string> remote_id;
    std::string kind;
};

// Checks that one message may be deleted on its server and returns the reference the queued
// operation needs. It writes nothing, so delete_messages can pass every message through it before
// the first one is marked.
[[nodiscard]] std::expected<RemoteRef, StoreError> deletion_entry(sqlite3& db, LocalId message_id) {
    if (auto free = ensure_draft_editable(db, message_id); !free) return std::unexpected(free.error());
    if (auto free = ensure_message_not_in_transfer(db, message_id); !free) return std::unexpected(free.error());
    auto sidecar = read_message_sidecar(db, message_id);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    if (sidecar->draft) return std::unexpected(StoreError::unsupported(texts::kDeleteDraftsInComposer));
    auto source = query_first_row(
        db, "SELECT m.account_id,m.remote_id,a.kind FROM messages m JOIN accounts a ON a.id=m.account_id WHERE m.id=?1",
        {message_id}, [](const Row& r) -> std::expected<DeletionSource, SqlError> {
            auto account_id = r.get<std::int64_t>(0);
            auto remote_id = r.get<std::optional<std::string>>(1);
            auto kind = r.get<std::string>(2);
            if (!account_id) return std::unexpected(std::move(account_id.error()));
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            if (!kind) return std::unexpected(std::move(kind.error()));
            return DeletionSource{*account_id, std::move(*remote_id), std::move(*kind)};
        });
    // A missing message does not get this far, as ensure_message_not_in_transfer has already
    // answered NotFound.
    if (!source) return sql_failure(std::move(source.error()));
    // Gmail messages can be deleted only from the trash. A message counts as there if a
    // non-virtual trash folder of its account is its own folder or one it is a member of through
    // message_folders; otherwise the answer is Forbidden.
    if (source->kind == "gmail") {
        auto in_trash = query_value<bool>(
            db,
            "SELECT EXISTS(SELECT 1 FROM messages m JOIN folders f ON f.account_id=m.account_id WHERE m.id=?1 AND "
            "f.role='trash' AND f.is_virtual=0 AND (f.id=m.folder_id OR EXISTS(SELECT 1 FROM message_folders mf WHERE "
            "mf.message_id=m.id AND mf.folder_id=f.id)))",
            {message_id});
        if (!in_trash) return sql_failure(std::move(in_trash.error()));
        if (!*in_trash) return std::unexpected(StoreError(store_error::Forbidden{}));
    } else if (source->kind != "ews" && source->kind != "imap" && source->kind != "ruzuvir") {
        return std::unexpected(StoreError::unsupported(texts::kRemoteDeletionProvider));
    }
    if (source->account_id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    // Without a remote id there is nothing to name in a server deletion, nor a key by which
    // delete_messages could find the row to mark.
    if (!source->remote_id) return std::unexpected(StoreError::invalid(texts::kMessageNotOnServer));
    return RemoteRef{LocalId(source->account_id), std::move(*source->remote_id), std::nullopt};
}

}  // namespace

// Fails with NotFound for an unknown id and with a conflict while a job holds the message or its
// deletion is queued. The answer holds only as long as the caller's transaction does, so check and
// write belong in the same one.
std::expected<void, StoreError> ensure_message_not_in_transfer(sqlite3& db, LocalId message_id) {
    auto held = query_optional_row(query_value<bool>(
        db, "SELECT in_flight_job_id IS NOT NULL OR pending_purge IS NOT NULL FROM messages WHERE id=?1", {message_id}));
    if (!held) return sql_failure(std::move(held.error()));
    if (!*held) return std::unexpected(StoreError(store_error::NotFound{}));
    if (**held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
    return {};
}

// Keeps the asked messages that still exist and are not held, in the order asked and with
// duplicates intact. Partial loss is silent; an error comes only when nothing is left. An empty
// request gives an empty list, because zero free equals zero asked.
std::expected<std::vector<LocalId>, StoreError> leave_out_departing_messages(Store& store,
                                                                            std::span<const LocalId> message_ids) {
    std::vector<std::int64_t> asked;
    asked.reserve(message_ids.size());
    for (LocalId id : message_ids) asked.push_back(id.value());
    const std::string ids = contracts::json::write_json(asked);
    struct Place {
        std::int64_t id = 0;
        bool held = false;
    };
    // Each asked message by its key, where it is still here.
    auto read = read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Place>, StoreError> {
        // The ids travel as one JSON array in a single parameter, so the statement is the same for
        // any number of them. In SQLite, CROSS JOIN fixes the order of the join: each asked id is
        // looked up in messages by its key. A repeated id gives a row each time, and an unknown
        // one gives none.
        auto rows = query_rows(db,
                               "SELECT m.id,m.in_flight_job_id IS NOT NULL OR m.pending_purge IS NOT NULL FROM "
                               "json_each(?1) j CROSS JOIN messages m ON m.id=j.value",
                               {ids}, [](const Row& r) -> std::expected<Place, SqlError> {
                                   auto id = r.get<std::int64_t>(0);
                                   auto held = r.get<bool>(1);
                                   if (!id) return std::unexpected(std::move(id.error()));
                                   if (!held) return std::unexpected(std::move(held.error()));
                                   return Place{*id, *held};
                               });
        if (!rows) return sql_failure(std::move(rows.error()));
        return std::move(*rows);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<std::int64_t> free;
    bool any_held = false;
    for (const Place& place : *read) {
        if (place.held) any_held = true;
        else free.push_back(place.id);
    }
    // Equal sizes mean every asked entry was found free. For 7, 9, 7 with 9 held, free is 7, 7, so
    // two of three remain and the filter below returns 7, 7.
    if (free.size() == message_ids.size()) return std::vector<LocalId>(message_ids.begin(), message_ids.end());
    // binary_search needs sorted values, while the rows come in no promised order. The loop walks
    // message_ids instead, which is what keeps the caller's order.
    std::ranges::sort(free);
    std::vector<LocalId> kept;
    kept.reserve(free.size());
    for (LocalId id : message_ids)
        if (std::ranges::binary_search(free, id.value())) kept.push_back(id);
    if (kept.empty()) {
        // One held message among missing ones is enough for the conflict answer; NotFound means
        // that none of them exists.
        if (any_held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
        return std::unexpected(StoreError(store_error::NotFound{}));
    }
    return kept;
}

std::expected<void, StoreError> move_local_messages(Store& store, std::span<const LocalId> message_ids,
                                                    LocalId target_folder_id) {
    // The limit applies to the list as given, before duplicates are removed.
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages) {
        return std::unexpected(StoreError::invalid(contracts::kWholeSelectionSize));
    }
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        LocalId account;
        auto moved = move_in_transaction(db, message_ids, target_folder_id, account);
        if (!moved) return std::unexpected(std::move(moved.error()));
        // A move that changed nothing, with all messages already in the target, succeeds without
        // announcing a change.
        if (!moved->empty()) changes.push_back(messages_change(account, std::move(*moved)));
        return {};
    });
}

// Lists the messages an action on a whole folder applies to: those whose own folder it is and
// those that are members of it, less the held ones. Virtual folders and the outbox are refused
// before any message is read.
std::expected<std::vector<LocalId>, StoreError> list_folder_action_messages(Store& store, LocalId folder_id,
                                                                           bool unread_only) {
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual || folder->role == contracts::FolderRole::Outbox) {
        return std::unexpected(StoreError(store_error::Forbidden{}));
    }
    auto ids = read_with(store, [&](sqlite3& db) -> std::expected<std::vector<LocalId>, StoreError> {
        auto rows = query_rows(db,
                               "SELECT id FROM messages WHERE (folder_id=?1 OR id IN (SELECT message_id FROM "
                               "message_folders WHERE folder_id=?1)) AND (?2=0 OR seen=0) AND in_flight_job_id IS "
                               "NULL AND pending_purge IS NULL ORDER BY id LIMIT ?3",
                               {folder_id, unread_only, static_cast<std::int64_t>(kMaxFolderActionMessages + 1)}, [](const Row& r) -> std::expected<LocalId, SqlError> {
                                   auto id = r.get<std::int64_t>(0);
                                   if (!id) return std::unexpected(std::move(id.error()));
                                   return LocalId(*id);
                               });
        if (!rows) return sql_failure(std::move(rows.error()));
        return std::move(*rows);
    });
    if (!ids) return ids;
    if (ids->size() > kMaxFolderActionMessages)
        return std::unexpected(StoreError::invalid(texts::kFolderActionTooLarge));
    return ids;
}

// Returns the accounts that now have a deletion queued, each once and in ascending order from the
// map. The rows themselves stay in place, marked through pending_purge.
std::expected<std::vector<LocalId>, StoreError> delete_messages(Store& store, std::span<const LocalId> message_ids) {
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages) {
        return std::unexpected(StoreError::invalid(contracts::kWholeSelectionSize));
    }
    auto accounts = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::vector<LocalId>, StoreError> {
            std::map<LocalId, std::vector<RemoteRef>> by_account;
            // All messages are checked and grouped before anything is written, since one operation
            // belongs to a single account.
            for (LocalId id : message_ids) {
                auto entry = deletion_entry(db, id);
                if (!entry) return std::unexpected(std::move(entry.error()));
                by_account[entry->account_id].push_back(std::move(*entry));
            }
            std::vector<LocalId> queued;
            for (const auto& [account, refs] : by_account) {
                // Operations of the size one server call takes, all in this transaction: the round sends them one
                // after another, and a stop leaves the whole deletion queued or none of it.
                for (std::size_t from = 0; from < refs.size(); from += kMaxMessageBatch) {
                    // The last part may be shorter: if kMaxMessageBatch were 100, 250 messages
                    // would give parts of 100, 100 and 50.
                    const auto part = std::span(refs).subspan(from, std::min(kMaxMessageBatch, refs.size() - from));
                    auto op = records::insert_local_op(
                        db, refuse_departing_accounts(), account, contracts::LocalOpKind::Delete,
                        records::message_deletion_list_value(std::vector<RemoteRef>(part.begin(), part.end())));
                    if (!op) return std::unexpected(std::move(op.error()));
                    // Each row gets the id of the operation that carries it, not one id for the
                    // whole deletion. Rows are found by account and remote id, as the reference no
                    // longer holds the local id.
                    for (const auto& ref : part) {
                        auto marked = run_statement(
                            db, "UPDATE messages SET pending_purge=?1 WHERE account_id=?2 AND remote_id=?3",
                            {*op, account, ref.remote_id});
                        if (!marked) return sql_failure(std::move(marked.error()));
                    }
                }
                // Recounted once per account, after all its parts are marked.
                if (auto counted = recount_folder_counts(db, account); !counted) {
                    return sql_failure(std::move(counted.error()));
                }
                queued.push_back(account);
            }
            return queued;
        });
    if (!accounts) return accounts;
    // Reached only after the transaction has succeeded, so listeners that read the store in
    // response find the marks in place.
    for (LocalId account : *accounts) publish_account_mail_change(store, account);
    return accounts;
}

// Announces folders first and messages second, with no ids, so both changes concern the account as
// a whole rather than named messages.
void publish_account_mail_change(Store& store, LocalId account_id) {
    for (ChangeKind kind : {ChangeKind::Folders, ChangeKind::Messages}) {
        publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                                .ids = {},
                                                .account_id = account_id,
                                                .action = ChangeAction::Changed,
                                                .kind = kind});
    }
}

void publish_send_result_change(Store& store, LocalId account_id, LocalId operation_id) {
    publish_store_change(store, send_result_change(account_id, operation_id));
}

}  // namespace quillpost::store
