/*
 * Brings what a server reports about an account's calendars and events into the local store.
 * apply_remote_calendars checks the account and the whole batch before anything is written, then
 * passes the batch and the row details read from it to apply_remote_calendar_delta. There one
 * transaction writes the catalogue, then each change's removals, events and checkpoint, and
 * finally drops unlisted calendars, while the body files are written alongside. Bodies,
 * fingerprints and row details are lists matched by position, in the order of the changes and of
 * the events within them, so each walk over them must keep that order. Subscribers are told after
 * the transaction has succeeded.
 */
#include "quillpost/store/calendar/remote_calendars.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>

#include "connections.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "lookups/jobs.hpp"
#include "lookups/stored_items.hpp"
#include "lookups/unlinked_items.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::calendar {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::RemoteCalendar;
using contracts::RemoteRef;

namespace {

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

StoreError invalid_catalog() {
    return StoreError::invalid(texts::kInvalidCalendarCatalog);
}
StoreError invalid_resource() {
    return StoreError::invalid(texts::kInvalidRemoteCalendarResource);
}

// Checks the batch without touching the store and returns one row content for each event, in the
// order the events are walked. write_remote_event later receives them by that position, so
// skipping or reordering an event here would pair details with the wrong row.
[[nodiscard]] std::expected<std::vector<EventRowContent>, StoreError> check_batch(
    LocalId account_id, const std::optional<std::vector<RemoteCalendar>>& catalog,
    const std::vector<RemoteCalendarChange>& changes, const CalendarLimits& limits,
    const std::vector<std::string>& own_addresses) {
    std::set<std::string> catalog_ids;
    // A missing catalogue means the calendar list was not part of this round; an empty one is a
    // real list of no calendars, and drop_unlisted_calendars will then remove the account's
    // calendars that have a remote id.
    if (catalog) {
        if (catalog->size() > limits.catalog) {
            return std::unexpected(StoreError::invalid(texts::kCalendarCatalogLimits));
        }
        for (const auto& entry : *catalog) {
            // The failed insert is what detects a duplicate: a remote id listed twice refuses the
            // batch.
            if (entry.remote.account_id != account_id || entry.remote.remote_id.empty() ||
                !catalog_ids.insert(entry.remote.remote_id).second) {
                return std::unexpected(invalid_catalog());
            }
        }
    }
    std::set<std::string> change_ids;
    std::uint64_t bytes = 0;
    std::size_t resources = 0;
    std::vector<EventRowContent> contents;
    for (const auto& change : changes) {
        const RemoteRef& calendar = change.calendar.remote;
        // A calendar may have one change per batch, as its checkpoint is compared and moved once.
        // When a catalogue is given, the calendar must be in it, or its events would be written
        // and then dropped with the unlisted calendars.
        if (calendar.account_id != account_id || calendar.remote_id.empty() ||
            !change_ids.insert(calendar.remote_id).second ||
            (catalog && !catalog_ids.contains(calendar.remote_id))) {
            return std::unexpected(invalid_catalog());
        }
        // This set starts anew for each change, so event ids must be unique within a calendar but
        // may recur in another one.
        std::set<std::string> resource_ids;
        for (const auto& resource : change.events) {
            const std::uint64_t size = resource.body.size();
            // The sum stops at the largest value instead of wrapping round. If bytes is 5 below
            // the maximum and size is 10, then 10 > 5 and the total becomes the maximum; wrapped,
            // it would be 4 and slip under the limit.
            bytes = size > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                             : bytes + size;
            // A revision is required because a row without one can look like a local event the
            // server has not acknowledged yet. An event that ends when it starts is accepted.
            if (resource.remote.account_id != account_id || resource.remote.remote_id.empty() ||
                !resource.remote.remote_rev || resource.uid != resource.snapshot.uid || resource.body.empty() ||
                !resource_ids.insert(resource.remote.remote_id).second || size > kMaxEventBodyBytes ||
                resource.snapshot.end < resource.snapshot.start) {
                return std::unexpected(invalid_resource());
            }
            // The details are read now so that a body the calendar reader refuses rejects the batch before any
            // write.
            auto content = resource.read_events
                               ? read_event_row_content(resource.snapshot, *resource.read_events, own_addresses)
                               : read_event_row_content(resource.snapshot, resource.body, own_addresses);
            // The reader's own error is replaced by the general one for a bad resource, and a
            // single such event refuses the whole batch.
            if (!content) return std::unexpected(invalid_resource());
            contents.push_back(std::move(*content));
            ++resources;
        }
    }
    // The limits are inclusive, so a batch exactly at each of them passes. Resources and bytes are
    // totals over the whole batch, not per calendar.
    if (changes.size() > limits.changes || resources > limits.resources || bytes > limits.total_bytes) {
        return std::unexpected(StoreError::invalid(texts::kCalendarSyncLimits));
    }
    return contents;
}

StoreChange events_change(LocalId account, std::vector<LocalId> ids, ChangeAction action) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = std::move(ids),
                       .account_id = account,
                       .action = action,
                       .kind = ChangeKind::Events};
}

// Without a sync token the stored one stays, because ?9 is false and the CASE picks the existing
// column. Writing the catalogue relies on this: clearing the token there would make the checkpoint
// comparison in calendar_of_change fail for a calendar that already had one.
[[nodiscard]] std::expected<void, StoreError> update_calendar_fields(sqlite3& db, std::int64_t id,
                                                                     const RemoteCalendar& calendar,
                                                                     const std::optional<std::string>& sync_token) {
    auto done = run_statement(
        db,
        "UPDATE calendars SET name=?1,colour=?2,is_default=?3,can_write=?4,is_shared=?5,owner=?6,remote_rev=?7,"
        "sync_token=CASE WHEN ?9 THEN ?8 ELSE sync_token END WHERE id=?10",
        {calendar.name, calendar.colour, calendar.is_default, calendar.can_write, calendar.is_shared, calendar.owner,
         calendar.remote.remote_rev, sync_token, sync_token.has_value(), id});
    if (!done) return std::unexpected(sql_failure(std::move(done.error())));
    return {};
}

// The events whose local change failed, which the server's copies pass over. Only changes still on their way to the
// server hold the round back; a failed one has been answered by the server already and must not stop calendar sync
// for good. Local Folders' calendars have no server.
[[nodiscard]] std::expected<std::set<std::int64_t>, StoreError> events_held_back(sqlite3& db, LocalId account_id) {
    auto kind = load_account_kind(db, account_id);
    if (!kind) return std::unexpected(sql_failure(std::move(kind.error())));
    if (*kind == "local") return std::unexpected(StoreError(store_error::Forbidden{}));
    auto waiting = account_has_pending_calendar_ops(db, account_id);
    if (!waiting) return std::unexpected(sql_failure(std::move(waiting.error())));
    // The conflict undoes the whole transaction, including the blob references added before this
    // call, so the round can be tried again once the local changes have been sent.
    if (*waiting) {
        return std::unexpected(StoreError::conflict(texts::kPendingCalendarChanges));
    }
    // The kind column holds JSON, so extracting '$' turns the quoted "DeleteEvent" into the bare
    // word that the list compares with. The payload's item is the local event id, which lets
    // callers test a row directly against this set.
    auto held_rows = query_rows(
        db,
        "SELECT DISTINCT CAST(json_extract(payload_json,'$.item') AS INTEGER) FROM local_ops WHERE account_id=?1 "
        "AND json_extract(kind,'$') IN ('UpsertEvent','DeleteEvent') AND state='failed'",
        {account_id}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!held_rows) return std::unexpected(sql_failure(std::move(held_rows.error())));
    return std::set<std::int64_t>(held_rows->begin(), held_rows->end());
}

// Every calendar of the catalogue, added where new, its fields as the server lists them.
[[nodiscard]] std::expected<void, StoreError> write_catalog(sqlite3& db, LocalId account_id,
                                                            const std::vector<RemoteCalendar>& catalog) {
    // Calendars are matched by account and remote id, so one renamed on the server keeps its local
    // id and its events.
    for (const auto& entry : catalog) {
        auto existing = query_optional_row(query_value<std::int64_t>(
            db, "SELECT id FROM calendars WHERE account_id=?1 AND remote_id=?2", {account_id, entry.remote.remote_id}));
        if (!existing) return std::unexpected(sql_failure(std::move(existing.error())));
        std::int64_t id = 0;
        if (*existing) {
            id = **existing;
        } else {
            auto allocated = next_local_id(db, LocalIdKind::Calendar);
            if (!allocated) return std::unexpected(std::move(allocated.error()));
            id = allocated->value();
            // The insert sets just the identity, name and colour; the update below, shared with
            // calendars already stored, fills in the remaining fields.
            auto inserted =
                run_statement(db, "INSERT INTO calendars(id,account_id,remote_id,name,colour) VALUES(?1,?2,?3,?4,?5)",
                              {id, account_id, entry.remote.remote_id, entry.name, entry.colour});
            if (!inserted) return std::unexpected(sql_failure(std::move(inserted.error())));
        }
        // No token is passed, so refreshing a calendar's fields does not claim that its events
        // have been fetched.
        if (auto updated = update_calendar_fields(db, id, entry, std::nullopt); !updated) {
            return std::unexpected(std::move(updated.error()));
        }
    }
    return {};
}

// The stored calendar a change is for, whose checkpoint must still be the one the change was read from.
[[nodiscard]] std::expected<std::int64_t, StoreError> calendar_of_change(sqlite3& db, LocalId account_id,
                                                                         const RemoteCalendarChange& change) {
    struct Found {
        std::int64_t id = 0;
        std::optional<std::string> sync_token;
    };
    // The catalogue has been written by now, so a calendar new in this round is found here too.
    // One that is in neither the store nor the catalogue is a conflict.
    auto calendar = query_optional_row(query_first_row(
        db, "SELECT id,sync_token FROM calendars WHERE account_id=?1 AND remote_id=?2",
        {account_id, change.calendar.remote.remote_id}, [](const Row& row) -> std::expected<Found, SqlError> {
            auto id = row.get<std::int64_t>(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto token = row.get<std::optional<std::string>>(1);
            if (!token) return std::unexpected(std::move(token.error()));
            return Found{*id, std::move(*token)};
        }));
    if (!calendar) return std::unexpected(sql_failure(std::move(calendar.error())));
    if (!*calendar) return std::unexpected(StoreError::conflict(texts::kCalendarNotInCatalog));
    // If the store holds "t5" and the change was read from "t4", another round has come between
    // and applying this one could undo newer events. Two missing tokens are equal, which lets the
    // first round of a new calendar through.
    if ((*calendar)->sync_token != change.previous_sync_token) {
        return std::unexpected(StoreError::conflict(texts::kCalendarCheckpointChanged));
    }
    return (*calendar)->id;
}

// The calendar's events the change removes, or, for a complete listing, leaves out; not those held back.
[[nodiscard]] std::expected<void, StoreError> remove_gone_events(sqlite3& db, std::int64_t calendar_id,
                                                                 const RemoteCalendarChange& change,
                                                                 const std::set<std::int64_t>& held,
                                                                 AppliedCalendarDelta& applied) {
    // An event counts as listed if the server kept it or sent it in this change; leaving out the
    // sent ones would delete changed events during a complete listing.
    std::set<std::string> listed(change.kept.begin(), change.kept.end());
    for (const auto& resource : change.events) listed.insert(resource.remote.remote_id);
    const std::set<std::string> removed(change.removed.begin(), change.removed.end());
    // An event made here that never received its server identity (it holds its own id as a stand-in, without a
    // revision) is not the server's to remove.
    auto stored = query_rows(db,
                             "SELECT id,CASE WHEN remote_rev IS NULL AND remote_id=CAST(id AS TEXT) THEN NULL "
                             "ELSE remote_id END,ical_blob_hash FROM events WHERE calendar_id=?1",
                             {calendar_id}, read_stored_item);
    if (!stored) return std::unexpected(sql_failure(std::move(stored.error())));
    for (const auto& event : *stored) {
        if (!event.remote_id) continue;
        // With a, b and c stored, a kept and b sent, a complete listing removes c, while a partial
        // one removes just the ids it names. An id that is both removed and sent loses its old row
        // here, and its event is written afterwards.
        const bool gone = removed.contains(*event.remote_id) || (change.complete && !listed.contains(*event.remote_id));
        // A held event stays even if the server has removed it, because its failed local change
        // still refers to the row.
        if (!gone || held.contains(event.id)) continue;
        auto id = positive_local_id(event.id);
        if (!id) return std::unexpected(std::move(id.error()));
        // The loop works on rows already read into memory, so deleting here does not disturb it.
        // The body's reference follows the row, and the id is noted for the notice sent after the
        // commit.
        auto deleted = run_statement(db, "DELETE FROM events WHERE id=?1", {*id});
        if (!deleted) return std::unexpected(sql_failure(std::move(deleted.error())));
        if (auto released = give_back_stored_body(db, event.body); !released) {
            return std::unexpected(std::move(released.error()));
        }
        applied.deleted.push_back(*id);
    }
    return {};
}

// The calendar's rows that carry a server identity, by that identity (the first row of each, by id): read once for
// a change, so that finding each of its events costs no walk of the calendar, which the lookup of a row by its
// identity alone would be.
using RowsByRemoteId = std::unordered_map<std::string, StoredItem>;

// The map is a snapshot and is not updated while the change's events are written. That suffices
// because check_batch allows each remote id once per change, so no event needs to find a row
// written moments earlier.
[[nodiscard]] std::expected<RowsByRemoteId, StoreError> rows_by_remote_id(sqlite3& db, std::int64_t calendar_id) {
    auto stored = query_rows(db,
                             "SELECT id,remote_id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id IS NOT "
                             "NULL ORDER BY id",
                             {calendar_id}, read_stored_item);
    if (!stored) return std::unexpected(sql_failure(std::move(stored.error())));
    RowsByRemoteId rows;
    rows.reserve(stored->size());
    for (auto& row : *stored) {
        std::string remote_id = *row.remote_id;
        // An id already in the map is left alone, and with the query ordered by id the lowest
        // local id wins when two rows share a remote id. The key is a copy because the row keeps
        // its own remote id.
        rows.try_emplace(std::move(remote_id), std::move(row));
    }
    return rows;
}

// One event as the server sent it, over the stored row of its identity (or the local copy whose upload reached the
// server unanswered), with its body stored at `address`. An event held back keeps its row, and its body's reference
// is given back.
[[nodiscard]] std::expected<void, StoreError> write_remote_event(
    sqlite3& db, std::int64_t calendar_id, const RemoteEventResource& resource, const Fingerprint& address,
    const EventRowContent& content, const std::set<std::int64_t>& held, const RowsByRemoteId& rows,
    AppliedCalendarDelta& applied) {
    std::optional<StoredItem> found;
    if (const auto row = rows.find(resource.remote.remote_id); row != rows.end()) found = row->second;
    if (!found) {
        // The local copy of an event whose upload reached the server without its answer reaching us.
        auto unlinked = find_unlinked_item(db, SyncedItemKind::Event, LocalId(calendar_id), resource.snapshot.uid,
                                           resource.snapshot.recurrence_id);
        if (!unlinked) return std::unexpected(sql_failure(std::move(unlinked.error())));
        if (*unlinked) found = StoredItem{(*unlinked)->id, std::nullopt, std::move((*unlinked)->body)};
    }
    LocalId id;
    if (found) {
        auto existing = positive_local_id(found->id);
        if (!existing) return std::unexpected(std::move(existing.error()));
        id = *existing;
        // The batch added a reference for this body before reaching the event. Returning without
        // releasing it would leave a reference that no row holds, and the id is not reported as
        // written because the row is unchanged.
        if (held.contains(id.value())) {
            // The server's copy of an event whose local change failed is passed over.
            return release_event_blob(db, address);
        }
        // This gives back the row's old reference; the new body's was added at the start of the
        // transaction. If the server sends the same body again, one reference became two and now
        // returns to one, so the blob does not drop to zero in between.
        if (auto released = give_back_stored_body(db, found->body); !released) {
            return std::unexpected(std::move(released.error()));
        }
    } else {
        auto allocated = next_local_id(db, LocalIdKind::Event);
        if (!allocated) return std::unexpected(std::move(allocated.error()));
        id = *allocated;
        // As with a local creation, the insert covers the identity and times, and the two updates
        // below supply the rest for new and existing rows.
        auto inserted =
            run_statement(db, "INSERT INTO events(id,calendar_id,uid,start_utc,end_utc) VALUES(?1,?2,?3,?4,?5)",
                          {id, calendar_id, resource.snapshot.uid, resource.snapshot.start.unix_seconds(),
                           resource.snapshot.end.unix_seconds()});
        if (!inserted) return std::unexpected(sql_failure(std::move(inserted.error())));
    }
    if (auto updated = update_event_row(db, id, address, content); !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    // This links a local copy found by its uid to the server's event. Once the revision is set,
    // remove_gone_events no longer takes the row for an unacknowledged one, and later rounds find
    // it by its remote id.
    auto identified =
        run_statement(db, "UPDATE events SET remote_id=?1,remote_rev=?2,uid=?3,recurrence_id=?4 WHERE id=?5",
                      {resource.remote.remote_id, resource.remote.remote_rev, resource.snapshot.uid,
                       resource.snapshot.recurrence_id, id});
    if (!identified) return std::unexpected(sql_failure(std::move(identified.error())));
    applied.written.push_back(id);
    return {};
}

// The calendars the catalogue no longer lists go, with their events.
[[nodiscard]] std::expected<void, StoreError> drop_unlisted_calendars(sqlite3& db, LocalId account_id,
                                                                      const std::vector<RemoteCalendar>& catalog,
                                                                      AppliedCalendarDelta& applied) {
    std::set<std::string> listed;
    for (const auto& entry : catalog) listed.insert(entry.remote.remote_id);
    struct Calendar {
        std::int64_t id = 0;
        std::string remote_id;
    };
    // Calendars without a remote id are left out of the query, so they stay whatever the catalogue
    // says.
    auto calendars = query_rows(db, "SELECT id,remote_id FROM calendars WHERE account_id=?1 AND remote_id IS NOT NULL",
                                {account_id}, [](const Row& row) -> std::expected<Calendar, SqlError> {
                                    auto id = row.get<std::int64_t>(0);
                                    if (!id) return std::unexpected(std::move(id.error()));
                                    auto remote = row.get<std::string>(1);
                                    if (!remote) return std::unexpected(std::move(remote.error()));
                                    return Calendar{*id, std::move(*remote)};
                                });
    if (!calendars) return std::unexpected(sql_failure(std::move(calendars.error())));
    for (const auto& calendar : *calendars) {
        // Events held back are not spared here, unlike in remove_gone_events: when their calendar
        // is gone from the server, they go with it.
        if (listed.contains(calendar.remote_id)) continue;
        auto events = query_rows(db, "SELECT id,remote_id,ical_blob_hash FROM events WHERE calendar_id=?1",
                                 {calendar.id}, read_stored_item);
        if (!events) return std::unexpected(sql_failure(std::move(events.error())));
        // The bodies must be given back while the event rows can still be read, because those rows
        // are where the hashes come from. Once the calendar's row is deleted, there would be
        // nothing left to tell which references to release.
        for (const auto& event : *events) {
            auto id = positive_local_id(event.id);
            if (!id) return std::unexpected(std::move(id.error()));
            if (auto released = give_back_stored_body(db, event.body); !released) {
                return std::unexpected(std::move(released.error()));
            }
            applied.deleted.push_back(*id);
        }
        auto dropped = run_statement(db, "DELETE FROM calendars WHERE id=?1", {calendar.id});
        if (!dropped) return std::unexpected(sql_failure(std::move(dropped.error())));
    }
    return {};
}

}  // namespace

// Writes a batch that check_batch has accepted; contents must hold one entry per event in the same
// order. It publishes nothing itself but returns the written and deleted ids, so the caller can
// announce them once this has succeeded.
std::expected<AppliedCalendarDelta, StoreError> apply_remote_calendar_delta(
    Store& store, LocalId account_id, const std::optional<std::vector<RemoteCalendar>>& catalog,
    const std::vector<RemoteCalendarChange>& changes, const std::vector<EventRowContent>& contents) {
    std::vector<std::span<const std::uint8_t>> bodies;
    std::vector<Fingerprint> staged;
    for (const auto& change : changes) {
        for (const auto& resource : change.events) {
            // This is a view of the caller's memory, not a copy, so the changes must stay alive
            // and unmodified until the files have been written.
            const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(resource.body.data()),
                                                     resource.body.size());
            bodies.push_back(body);
            // Computing the address here lets the rows be written without waiting for the files,
            // as a row needs the fingerprint and not the file.
            staged.push_back(Fingerprint::of(std::as_bytes(body)));
        }
    }
    // Held until the rows are committed and the files no row took are gone, so that nothing else sees a file before
    // a row holds it, nor takes one this batch is about to remove.
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    // The bodies' files are written on worker threads and made durable together (one flush for the batch, not one
    // per file) while the rows are written here; the transaction commits only once every file is in place.
    BlobBatchWrite writing(store, bodies);
    // Kept outside the transaction's function so that the list of created files outlives a
    // rollback and can be used for the clean-up. It stays empty if the rows or the files failed
    // before the end of that function.
    std::optional<WrittenBlobs> files;
    auto write_rows = [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<AppliedCalendarDelta, StoreError> {
        // Each body stored holds one reference from here on, given back below where its event passes it over.
        for (std::size_t i = 0; i < staged.size(); ++i) {
            // The loop runs over events, not distinct bodies, so two events with the same body add
            // two references, one for each row that will hold it.
            auto added = add_blob_reference(db, staged[i], bodies[i].size());
            if (!added) return std::unexpected(sql_failure(std::move(added.error())));
        }
        // Asked inside the write transaction, so no local change can be queued between this check
        // and the rows written below.
        auto held = events_held_back(db, account_id);
        if (!held) return std::unexpected(std::move(held.error()));

        AppliedCalendarDelta applied;
        // The catalogue comes before the changes because calendar_of_change refuses a calendar
        // that is not stored yet.
        if (catalog) {
            if (auto written = write_catalog(db, account_id, *catalog); !written) {
                return std::unexpected(std::move(written.error()));
            }
        }
        // The position runs on across changes and is not reset: with two events in the first
        // change and three in the second, they use entries 0 to 1 and 2 to 4.
        std::size_t next = 0;
        for (const auto& change : changes) {
            auto calendar_id = calendar_of_change(db, account_id, change);
            if (!calendar_id) return std::unexpected(std::move(calendar_id.error()));
            if (auto removed = remove_gone_events(db, *calendar_id, change, *held, applied); !removed) {
                return std::unexpected(std::move(removed.error()));
            }
            // After the removals, which the change's events must not find again.
            auto rows = rows_by_remote_id(db, *calendar_id);
            if (!rows) return std::unexpected(std::move(rows.error()));
            for (const auto& resource : change.events) {
                // The staged list is built from these same changes, but the contents come from the
                // caller; a list that is too short is refused here before it would be read past
                // its end.
                if (next >= staged.size() || next >= contents.size()) {
                    return std::unexpected(StoreError::invalid(texts::kMissingStagedCalendarBody));
                }
                auto written =
                    write_remote_event(db, *calendar_id, resource, staged[next], contents[next], *held, *rows, applied);
                if (!written) return std::unexpected(std::move(written.error()));
                // The step is taken for a held event as well, since its body and details occupy a
                // place in the lists even though its row was left alone.
                ++next;
            }
            // The checkpoint moves in the same transaction as the events it stands for. If
            // anything later fails, the old token remains and the next round can fetch the same
            // changes again.
            if (auto updated = update_calendar_fields(db, *calendar_id, change.calendar, change.sync_token); !updated) {
                return std::unexpected(std::move(updated.error()));
            }
        }
        // Dropping comes last and is skipped when no catalogue was given, as a missing list says
        // nothing about which calendars still exist.
        if (catalog) {
            if (auto dropped = drop_unlisted_calendars(db, account_id, *catalog, applied); !dropped) {
                return std::unexpected(std::move(dropped.error()));
            }
        }
        // A body that could not be written turns into an error here, which rolls back the rows
        // that would have pointed at a missing file.
        auto finished = writing.finish();
        if (!finished) return std::unexpected(std::move(finished.error()));
        files = std::move(*finished);
        return applied;
    };
    auto outcome = write_transaction(store, write_rows);
    // Files this batch created that no row holds (the batch refused) go; a file whose row exists (a commit reported
    // as failed that went through) stays.
    if (files) discard_unheld_blob_files(store, files->created);
    return outcome;
}

// The entry point for a sync round: it reads the account's own addresses, checks the batch,
// applies it and then announces the result. A batch that fails its checks has changed nothing in
// the store.
std::expected<void, StoreError> apply_remote_calendars(Store& store, LocalId account_id,
                                                       const std::optional<std::vector<RemoteCalendar>>& catalog,
                                                       const std::vector<RemoteCalendarChange>& changes,
                                                       const CalendarLimits& limits) {
    // A missing account is told apart from other database errors and becomes NotFound. The test
    // for a local account is made again by events_held_back, since this read has ended before the
    // write transaction starts.
    auto own = read_with(store, [&](sqlite3& db) -> std::expected<std::vector<std::string>, StoreError> {
        auto kind = load_account_kind(db, account_id);
        if (!kind) {
            if (kind.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
            return std::unexpected(sql_failure(std::move(kind.error())));
        }
        if (*kind == "local") return std::unexpected(StoreError(store_error::Forbidden{}));
        return load_own_addresses(db, account_id);
    });
    if (!own) return std::unexpected(std::move(own.error()));
    auto contents = check_batch(account_id, catalog, changes, limits, *own);
    if (!contents) return std::unexpected(std::move(contents.error()));

    auto applied = apply_remote_calendar_delta(store, account_id, catalog, changes, *contents);
    if (!applied) return std::unexpected(std::move(applied.error()));
    // The notice of saved events goes out even with an empty list, as when a round changed only
    // calendar fields or checkpoints; the one for removals is sent only when there are ids. Both
    // follow the commit, so whoever reacts to them reads the new rows.
    publish_store_change(store, events_change(account_id, std::move(applied->written), ChangeAction::Saved));
    if (!applied->deleted.empty()) {
        publish_store_change(store, events_change(account_id, std::move(applied->deleted), ChangeAction::Removed));
    }
    return {};
}

}  // namespace quillpost::store::calendar
