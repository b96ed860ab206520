/*
 * Stores one appointment resource in a calendar together with its body, either as a new row or
 * over the row that already has its UID and recurrence id. local::import_with_body supplies the
 * connection, the body's address and the list of changes; the callback checks the calendar, reads
 * the body's columns, chooses the target row and writes it. The checks and the parsing come first,
 * so a refused import has touched no event row.
 */
#include "collaboration_writes.hpp"
#include "resource_import.hpp"
#include "local_ids.hpp"

namespace quillpost::store {

std::expected<ResourceImport, StoreError> import_event_resource(Store& store, contracts::LocalId calendar_id,
                                                                contracts::LocalId account_id,
                                                                const calendar::EventSnapshot& snapshot,
                                                                std::string_view body, const ResourceImportMode& mode) {
    return local::import_with_body(store, body, [&](sqlite3& db, std::vector<StoreChange>& changes,
                                                    const contracts::Fingerprint& address)
                                                    -> std::expected<ResourceImport, StoreError> {
        // False admits only calendars of local accounts; those of server accounts are refused as
        // unsupported.
        auto account = calendar::check_calendar_writable(db, calendar_id, false);
        if (!account) return std::unexpected(std::move(account.error()));
        if (*account != account_id) return std::unexpected(StoreError(store_error::Forbidden{}));
        auto own = calendar::load_own_addresses(db, account_id);
        if (!own) return std::unexpected(std::move(own.error()));
        auto content = calendar::read_event_row_content(snapshot, body, *own);
        if (!content) return std::unexpected(std::move(content.error()));

        // IS matches NULL with NULL, so a series or single event without a recurrence id finds its
        // own row; with = it would find none.
        auto found = query_optional_row(query_first_row(
            db,
            "SELECT id,remote_id,ical_blob_hash FROM events WHERE calendar_id=?1 AND uid=?2 AND recurrence_id IS ?3",
            {calendar_id, snapshot.uid, snapshot.recurrence_id}, read_stored_item));
        if (!found) return std::unexpected(StoreError(std::move(found.error())));
        auto target = local::choose_import_target(std::move(*found), mode, texts::kEventResourceMismatch);
        if (!target) return std::unexpected(std::move(target.error()));
        if (target->keep) return local::kept_resource(account_id, *target->existing);

        auto row = local::take_import_row(db, *target, LocalIdKind::Event);
        if (!row) return std::unexpected(std::move(row.error()));
        const contracts::LocalId id = row->id;
        // A new row gets only its identity and times here. update_event_row then fills the
        // remaining columns the same way for new and existing rows.
        if (row->created) {
            auto inserted = run_statement(
                db,
                "INSERT INTO events(id,calendar_id,uid,recurrence_id,start_utc,end_utc) VALUES(?1,?2,?3,?4,?5,?6)",
                {id, calendar_id, snapshot.uid, snapshot.recurrence_id, snapshot.start.unix_seconds(),
                 snapshot.end.unix_seconds()});
            if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        }
        if (auto updated = calendar::update_event_row(db, id, address, *content); !updated) {
            return std::unexpected(std::move(updated.error()));
        }
        changes.push_back(calendar::item_change(ChangeKind::Events, account_id, id, ChangeAction::Saved));
        return ResourceImport{contracts::RemoteRef{account_id, id.to_string(), std::nullopt}, false};
    });
}

}  // namespace quillpost::store
