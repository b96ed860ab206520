/*
 * Applies one sync round of address books or task lists from a server to the stored rows. The
 * delta is checked first, then every resource body is stored as a blob, and only then does one
 * write transaction compare sync tokens, delete, insert and update rows, and save the new tokens.
 * The blob addresses travel beside the delta in the same order and are matched by a running index.
 * Each staged reference must end up with a row or be given back, and any error refuses the whole
 * round, not just one item.
 */
#include "quillpost/store/collaboration/collaboration_delta.hpp"

#include <limits>
#include <set>
#include <string>
#include <utility>

#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "lookups/collaboration.hpp"
#include "lookups/stored_items.hpp"
#include "lookups/unlinked_items.hpp"
#include "quillpost/ical/task.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "records/task_record.hpp"

namespace quillpost::store::collaboration {

namespace {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::RemoteRef;

// Limit for one body: 4 * 1024 * 1024 bytes. A body of exactly this size passes.
constexpr std::size_t kMaxResourceBytes = 4194304;

// The tables and identifier counters of one kind. Every name is a fixed text of this file, never outside input.
struct KindTables {
    std::string collections;
    std::string items;
    // Column of the items table that holds the id of the collection an item belongs to.
    std::string parent;
    std::string body;
    LocalIdKind collection_ids;
    LocalIdKind item_ids;
    std::string blocking_kinds;  // the two kinds as stored, for an IN list
    ChangeKind change;
};

KindTables tables_of(CollaborationKind kind) {
    if (kind == CollaborationKind::Contacts) {
        // The double quotes inside the SQL literals belong to the value: local_ops.kind is
        // compared with the text including its quotes, so a bare UpsertContact would match no row.
        return {"addressbooks",         "contacts",          "addressbook_id", "vcard_blob_hash",
                LocalIdKind::Addressbook, LocalIdKind::Contact, "'\"UpsertContact\"','\"DeleteContact\"'",
                ChangeKind::Contacts};
    }
    return {"task_lists",          "tasks",          "list_id", "vtodo_blob_hash", LocalIdKind::Tasklist,
            LocalIdKind::Task,     "'\"UpsertTask\"','\"DeleteTask\"'", ChangeKind::Tasks};
}

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

// Refuses a bad delta before any blob or row is written. Collection ids must be unique in the
// delta, but resource ids only within their collection. A revision is required because a stored
// row without one, holding its own id as remote_id, is read below as an item the server does not
// know yet.
[[nodiscard]] std::expected<void, StoreError> check_delta(LocalId account_id,
                                                          const std::vector<CollaborationCollection>& delta,
                                                          CollaborationKind kind, const CollaborationLimits& limits) {
    std::set<std::string> collections;
    std::size_t resources = 0;
    std::uint64_t bytes = 0;
    for (const auto& collection : delta) {
        if (collection.kind != kind || collection.remote.account_id != account_id ||
            collection.remote.remote_id.empty() || !collections.insert(collection.remote.remote_id).second) {
            return std::unexpected(StoreError::invalid(texts::kInvalidCollaborationCollection));
        }
        std::set<std::string> items;
        for (const auto& resource : collection.resources) {
            if (resource.remote.account_id != account_id || !resource.remote.remote_rev ||
                resource.body.size() > kMaxResourceBytes || !items.insert(resource.remote.remote_id).second) {
                return std::unexpected(StoreError::invalid(texts::kInvalidCollaborationResource));
            }
            ++resources;
            const std::uint64_t size = resource.body.size();
            // Adds with a stop at the largest value, so the sum cannot wrap round to a small
            // number and pass the limit. With 10 left below the maximum, a size of 20 sets the sum
            // to the maximum.
            bytes = size > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                             : bytes + size;
        }
    }
    // The limits themselves are allowed; only going over one of them refuses the delta.
    if (delta.size() > limits.collections || resources > limits.resources || bytes > limits.total_bytes) {
        return std::unexpected(StoreError::invalid(texts::kCollaborationSyncLimits));
    }
    return {};
}

// Writes one parsed resource into the row `id` (inserted when new; an existing row keeps its UID, server identity
// and collection).
[[nodiscard]] std::expected<void, StoreError> write_contact(sqlite3& db, LocalId id, LocalId book,
                                                            const RemoteRef& remote, const Fingerprint& address,
                                                            const vcard::ParsedVCard& card) {
    auto written = run_statement(
        db,
        "INSERT INTO contacts(id,addressbook_id,uid,remote_id,remote_rev,vcard_blob_hash,display_name,given,family,"
        "org,title,emails_json,phones_json,addresses_json,notes) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
        "?14,?15) ON CONFLICT(id) DO UPDATE SET remote_rev=excluded.remote_rev,vcard_blob_hash=excluded.vcard_blob_hash,"
        "display_name=excluded.display_name,given=excluded.given,family=excluded.family,org=excluded.org,"
        "title=excluded.title,emails_json=excluded.emails_json,phones_json=excluded.phones_json,"
        "addresses_json=excluded.addresses_json,notes=excluded.notes",
        {id, book, card.uid, remote.remote_id, remote.remote_rev, address, card.display_name, card.given, card.family,
         card.org, card.title, encode_json_column(card.emails), encode_json_column(card.phones),
         encode_json_column(card.addresses), card.notes});
    if (!written) return std::unexpected(sql_failure(std::move(written.error())));
    return {};
}

// Title, status and due date go into columns of their own and also into the serialized task in
// data_json. Both come from the same parsed task here, and any other writer has to keep them in
// step as well.
[[nodiscard]] std::expected<void, StoreError> write_task(sqlite3& db, LocalId id, LocalId list, const RemoteRef& remote,
                                                         const Fingerprint& address, const ical::ParsedTask& parsed) {
    contracts::Task task{.id = id,
                         .list_id = list,
                         .uid = parsed.uid,
                         .remote = remote,
                         .vtodo_blob_ref = address,
                         .title = parsed.title,
                         .description = parsed.description,
                         .start = parsed.start,
                         .due = parsed.due,
                         .tz = parsed.tz,
                         .status = parsed.status,
                         .percent_complete = parsed.percent_complete,
                         .priority = parsed.priority,
                         .completed_at = parsed.completed_at};
    auto written = run_statement(
        db,
        "INSERT INTO tasks(id,list_id,uid,remote_id,remote_rev,vtodo_blob_hash,title,status,due_sort,data_json) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) ON CONFLICT(id) DO UPDATE SET remote_rev=excluded.remote_rev,"
        "vtodo_blob_hash=excluded.vtodo_blob_hash,title=excluded.title,status=excluded.status,"
        "due_sort=excluded.due_sort,data_json=excluded.data_json",
        {id, list, parsed.uid, remote.remote_id, remote.remote_rev, address, parsed.title,
         records::task_status_column_text(parsed.status), records::task_due_sort_text(parsed.due),
         records::serialize_task(task)});
    if (!written) return std::unexpected(sql_failure(std::move(written.error())));
    return {};
}

// Local ids touched by the round, which the caller turns into change records: written covers
// inserted and updated items alike.
struct Applied {
    std::vector<LocalId> written;
    std::vector<LocalId> deleted;
};

// Expects `staged` to hold one address per resource, in delta order. Every refusal returns an
// error from the middle of the work, so it must run inside a transaction that drops the partial
// writes.
[[nodiscard]] std::expected<Applied, StoreError> apply_in_transaction(sqlite3& db, LocalId account_id,
                                                                      const std::vector<CollaborationCollection>& delta,
                                                                      CollaborationKind kind,
                                                                      const std::vector<Fingerprint>& staged) {
    const KindTables t = tables_of(kind);
    auto account_kind = load_account_kind(db, account_id);
    if (!account_kind) return std::unexpected(sql_failure(std::move(account_kind.error())));
    // Local accounts are turned away before any of their operations or collections are looked at.
    if (*account_kind == "local") return std::unexpected(StoreError(store_error::Forbidden{}));
    // Only changes still on their way hold the round back; one the server refused must not stop sync for good.
    auto waiting = query_value<bool>(db,
                                     "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind IN (" +
                                         t.blocking_kinds + ") AND state IN ('pending','inflight'))",
                                     {account_id});
    if (!waiting) return std::unexpected(sql_failure(std::move(waiting.error())));
    if (*waiting) return std::unexpected(StoreError::conflict(texts::kPendingCollaborationChanges));
    // Collects the items whose local change ended as failed. Their rows are left alone for the
    // whole round: not deleted, not overwritten and not linked to a server item.
    auto held_rows = query_rows(db,
                                "SELECT DISTINCT CAST(json_extract(payload_json,'$.item') AS INTEGER) FROM local_ops "
                                "WHERE account_id=?1 AND kind IN (" +
                                    t.blocking_kinds + ") AND state='failed'",
                                {account_id}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!held_rows) return std::unexpected(sql_failure(std::move(held_rows.error())));
    const std::set<std::int64_t> held(held_rows->begin(), held_rows->end());

    Applied applied;
    // Runs on across collections and is not reset for each. If the first collection has 2
    // resources, the first resource of the second one uses staged[2].
    std::size_t next = 0;
    for (const auto& collection : delta) {
        auto found = query_optional_row(find_collaboration_container(db, kind, account_id, collection.remote.remote_id));
        if (!found) return std::unexpected(sql_failure(std::move(found.error())));
        std::int64_t container = 0;
        if (*found) {
            // The delta is only valid on top of the state it was computed from. If the row holds
            // token s5 and the delta started from s4, another round came first, and applying this
            // one could bring back older content.
            if ((*found)->sync_token != collection.previous_sync_token) {
                return std::unexpected(StoreError::conflict(texts::kCollaborationCheckpointChanged));
            }
            container = (*found)->id;
        } else {
            // A previous token for a collection that has no row means the delta lists only changes
            // since a state that is not stored here, so the rest of the items would be lacking.
            if (collection.previous_sync_token) {
                return std::unexpected(StoreError::conflict(texts::kCollaborationCheckpointChanged));
            }
            auto allocated = next_local_id(db, t.collection_ids);
            if (!allocated) return std::unexpected(std::move(allocated.error()));
            container = allocated->value();
            // The sync token is left out here and written at the end of the loop body, once the
            // items are in place.
            auto inserted = run_statement(db,
                                          "INSERT INTO " + t.collections +
                                              "(id,account_id,remote_id,name,can_write) VALUES(?1,?2,?3,?4,?5)",
                                          {container, account_id, collection.remote.remote_id, collection.name,
                                           collection.can_write});
            if (!inserted) return std::unexpected(sql_failure(std::move(inserted.error())));
        }
        auto container_id = positive_local_id(container);
        if (!container_id) return std::unexpected(std::move(container_id.error()));

        // Everything the server still has, whether unchanged (kept) or sent with a body. It
        // decides deletions only when the collection is complete.
        std::set<std::string> listed(collection.kept.begin(), collection.kept.end());
        for (const auto& resource : collection.resources) listed.insert(resource.remote.remote_id);
        const std::set<std::string> removed(collection.removed.begin(), collection.removed.end());
        // An item made here that never received its server identity (it holds its own id as a stand-in, without a
        // revision) is not the server's to remove.
        auto stored = query_rows(db,
                                 "SELECT id,CASE WHEN remote_rev IS NULL AND remote_id=CAST(id AS TEXT) THEN NULL "
                                 "ELSE remote_id END," +
                                     t.body + " FROM " + t.items + " WHERE " + t.parent + "=?1",
                                 {container}, read_stored_item);
        if (!stored) return std::unexpected(sql_failure(std::move(stored.error())));
        for (const auto& item : *stored) {
            // Row 12 with remote_id '12' and no revision comes back without a remote id and is
            // skipped here. With a revision, '12' counts as a real server id and the row can be
            // deleted.
            if (!item.remote_id || held.contains(item.id)) continue;
            // Two ways to be deleted: named in removed, or absent from a complete listing. With a,
            // b and c stored, a kept and b sent, c goes if the listing is complete; in a partial
            // one c stays unless removed names it.
            if (!removed.contains(*item.remote_id) && !(collection.complete && !listed.contains(*item.remote_id))) {
                continue;
            }
            auto id = positive_local_id(item.id);
            if (!id) return std::unexpected(std::move(id.error()));
            auto deleted = run_statement(db, "DELETE FROM " + t.items + " WHERE id=?1", {*id});
            if (!deleted) return std::unexpected(sql_failure(std::move(deleted.error())));
            // A task row gives its reference back through the schema's deletion trigger.
            if (kind == CollaborationKind::Contacts) {
                if (auto released = give_back_stored_body(db, item.body); !released) return std::unexpected(std::move(released.error()));
            }
            applied.deleted.push_back(*id);
        }

        for (const auto& resource : collection.resources) {
            // An address list shorter than the delta ends in an error instead of a read past its
            // end.
            if (next >= staged.size()) {
                return std::unexpected(StoreError::invalid(texts::kMissingStagedCollaborationBody));
            }
            // The index moves on before any `continue` below, since a skipped resource has used up
            // its address too.
            const Fingerprint& address = staged[next++];
            auto existing =
                query_optional_row(find_collaboration_item(db, kind, *container_id, resource.remote.remote_id));
            if (!existing) return std::unexpected(sql_failure(std::move(existing.error())));
            if (*existing && held.contains((*existing)->id)) {
                // The server's copy of an item whose local change it refused is passed over.
                auto released = release_blob_reference(db, address);
                if (!released) return std::unexpected(sql_failure(std::move(released.error())));
                continue;
            }
            // Exactly one of the two is filled, depending on kind, and the choice of writer
            // further down relies on it.
            std::optional<vcard::ParsedVCard> card;
            std::optional<ical::ParsedTask> task;
            std::string uid;
            if (kind == CollaborationKind::Contacts) {
                auto parsed = vcard::parse_vcard(resource.body);
                // One body that cannot be parsed refuses the whole round, so the sync token does
                // not move past an item that was not stored.
                if (!parsed) return std::unexpected(StoreError::invalid(texts::kRemoteContactUnreadable));
                uid = parsed->uid;
                card = std::move(*parsed);
            } else {
                auto parsed = ical::parse_task_ical(resource.body);
                if (!parsed) return std::unexpected(StoreError::invalid(texts::kRemoteTaskUnreadable));
                uid = parsed->uid;
                task = std::move(*parsed);
            }
            bool adopted = false;
            if (!*existing) {
                // The local copy of an item whose upload reached the server without its answer reaching us.
                auto unlinked = find_unlinked_item(
                    db, kind == CollaborationKind::Contacts ? SyncedItemKind::Contact : SyncedItemKind::Task,
                    *container_id, uid);
                if (!unlinked) return std::unexpected(sql_failure(std::move(unlinked.error())));
                if (*unlinked && held.contains((*unlinked)->id)) {
                    // No row will point to the staged body, so its reference goes back here, as
                    // for the held item above.
                    auto released = release_blob_reference(db, address);
                    if (!released) return std::unexpected(sql_failure(std::move(released.error())));
                    continue;
                }
                if (*unlinked) {
                    *existing = FoundCollaborationItem{(*unlinked)->id, std::move((*unlinked)->body), uid};
                    adopted = true;
                }
            }
            LocalId id;
            if (*existing) {
                // An existing row keeps its UID, so a server item that now carries another one is
                // a conflict rather than an update. An adopted row was found by this very UID and
                // passes.
                if ((*existing)->uid != uid) return std::unexpected(StoreError::conflict(texts::kRemoteUidChanged));
                // Gives back the reference to the old body, which the row is about to drop. The
                // new body's reference was taken at staging, so it still counts when old and new
                // have the same address.
                if (auto released = give_back_stored_body(db, (*existing)->content_hash); !released) {
                    return std::unexpected(std::move(released.error()));
                }
                auto positive = positive_local_id((*existing)->id);
                if (!positive) return std::unexpected(std::move(positive.error()));
                id = *positive;
            } else {
                auto allocated = next_local_id(db, t.item_ids);
                if (!allocated) return std::unexpected(std::move(allocated.error()));
                id = *allocated;
            }
            // The upsert serves both cases: a fresh id inserts a row, a known id updates one.
            auto written = card ? write_contact(db, id, *container_id, resource.remote, address, *card)
                                : write_task(db, id, *container_id, resource.remote, address, *task);
            if (!written) return std::unexpected(std::move(written.error()));
            // The upsert does not touch remote_id on an existing row, so an adopted item needs
            // this extra update. Without it the next round would not find the row under its server
            // id.
            if (adopted) {
                auto linked = run_statement(db, "UPDATE " + t.items + " SET remote_id=?1 WHERE id=?2",
                                            {resource.remote.remote_id, id});
                if (!linked) return std::unexpected(sql_failure(std::move(linked.error())));
            }
            applied.written.push_back(id);
        }

        // Saves the new checkpoint in the same transaction as the items, so the token cannot get
        // ahead of the rows it stands for. For an existing collection this also takes over a new
        // name or write permission.
        auto updated = run_statement(db, "UPDATE " + t.collections + " SET name=?1,can_write=?2,sync_token=?3 WHERE id=?4",
                                     {collection.name, collection.can_write, collection.sync_token, container});
        if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
    }

    // Collections of the account that the delta does not name become read-only but keep their rows
    // and items. The delta therefore has to name unchanged collections too; an empty one makes
    // every collection of this kind in the account read-only, as NOT IN an empty list is true. The
    // ids are bound as one JSON array, whatever their number.
    std::vector<std::string> listed;
    for (const auto& collection : delta) listed.push_back(collection.remote.remote_id);
    auto unlisted = run_statement(db,
                                  "UPDATE " + t.collections +
                                      " SET can_write=0 WHERE account_id=?1 AND remote_id NOT IN (SELECT value FROM "
                                      "json_each(?2))",
                                  {account_id, encode_json_column(listed)});
    if (!unlisted) return std::unexpected(sql_failure(std::move(unlisted.error())));
    return applied;
}

}  // namespace

std::expected<void, StoreError> apply_collaboration_delta(Store& store, LocalId account_id,
                                                          std::vector<CollaborationCollection> delta,
                                                          CollaborationKind kind, const CollaborationLimits& limits) {
    if (auto checked = check_delta(account_id, delta, kind, limits); !checked) return checked;

    std::vector<Fingerprint> staged;
    // Results are ignored on purpose: the caller should get the error that stopped the round, not
    // one from cleaning up after it.
    const auto give_back_staged = [&] {
        for (const auto& address : staged) (void)release_blob(store, address);
    };
    // Must walk the delta in the same nested order as apply_in_transaction, which pairs bodies and
    // addresses by position alone. If the third body cannot be stored, the references of the first
    // two are given back.
    for (const auto& collection : delta) {
        for (const auto& resource : collection.resources) {
            auto address = store_blob(store, resource.body);
            if (!address) {
                give_back_staged();
                return std::unexpected(std::move(address.error()));
            }
            staged.push_back(*address);
        }
    }
    const ChangeKind change = tables_of(kind).change;
    auto applied = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto done = apply_in_transaction(db, account_id, delta, kind, staged);
            if (!done) return std::unexpected(std::move(done.error()));
            // Pushed even when no item was written, since the round may have changed only a
            // collection's name or write permission. The removal record below is sent only when
            // there are ids to name.
            changes.push_back(StoreChange{.folder_id = std::nullopt,
                                          .ids = std::move(done->written),
                                          .account_id = account_id,
                                          .action = ChangeAction::Saved,
                                          .kind = change});
            if (!done->deleted.empty()) {
                changes.push_back(StoreChange{.folder_id = std::nullopt,
                                              .ids = std::move(done->deleted),
                                              .account_id = account_id,
                                              .action = ChangeAction::Removed,
                                              .kind = change});
            }
            return {};
        });
    // Gives back every staged reference, including those already released for held items inside
    // the transaction. The count comes out right because a failed transaction undoes those
    // releases; after a success the rows own the references and nothing is given back here.
    if (!applied) give_back_staged();
    return applied;
}

}  // namespace quillpost::store::collaboration
