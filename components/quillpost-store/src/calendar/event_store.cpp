/*
 * Reads, saves and deletes calendar events and reserves the creation record for an event about to
 * be imported. A save stores the body as a blob first, outside the database transaction, and then
 * lets one write transaction check the calendar, write the row, swap the blob references and queue
 * the change for a server account. If the row did not take the body, the reference is given back
 * afterwards. Creation is made repeatable by a record keyed by calendar and uid, which
 * import_event_with_uid reserves and save_event later reads under the same key. Helpers taking a
 * sqlite3 handle run inside the caller's transaction, so an error they return undoes the whole
 * change.
 */
#include "quillpost/store/calendar/event_store.hpp"

#include "collaboration_writes.hpp"
#include "event_creation.hpp"

#include <utility>
#include <vector>

#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "lookups/events.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/local_ops.hpp"

namespace quillpost::store::calendar {

using contracts::DateTime;
using contracts::Event;
using contracts::Fingerprint;
using contracts::LocalId;

namespace {

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

// Queues the server's copy of a change of `event` (in a calendar of a server account).
[[nodiscard]] std::expected<void, StoreError> queue_event_change(sqlite3& db, const Event& event,
                                                                 const Fingerprint& body, bool is_delete,
                                                                 bool send_scheduling_messages) {
    auto calendar = query_first_row(
        db, "SELECT remote_id,remote_rev FROM calendars WHERE id=?1", {event.calendar_id},
        [](const Row& row) -> std::expected<std::pair<std::optional<std::string>, std::optional<std::string>>,
                                            SqlError> {
            auto id = row.get<std::optional<std::string>>(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto rev = row.get<std::optional<std::string>>(1);
            if (!rev) return std::unexpected(std::move(rev.error()));
            return std::pair{std::move(*id), std::move(*rev)};
        });
    if (!calendar) return std::unexpected(sql_failure(std::move(calendar.error())));
    // An event the server has never acknowledged carries no revision; its remote identity is still its own id.
    std::optional<std::string> item_remote_id;
    if (event.remote.remote_rev) item_remote_id = event.remote.remote_id;
    // A calendar without a remote id is named by its local id written as text, so calendar 7
    // becomes "7", while its revision stays empty. For a deletion the blob is the body the event
    // had when it was deleted.
    records::CollaborationChange change{
        .item = event.id,
        .tasks = false,
        .events = true,
        .send_scheduling_messages = send_scheduling_messages,
        .is_delete = is_delete,
        .collection = contracts::RemoteRef{event.remote.account_id,
                                           calendar->first.value_or(std::to_string(event.calendar_id.value())),
                                           calendar->second},
        .item_remote_id = item_remote_id,
        .item_remote_rev = event.remote.remote_rev,
        .blob = body};
    // The entry is written through the caller's handle, so the queued change and the event's row
    // commit together or not at all. A row saved without its queue entry would leave the server
    // unaware of the change.
    auto queued = records::build_collaboration_replay(db, calendar::collaboration_insert_steps(), change);
    if (!queued) return std::unexpected(std::move(queued.error()));
    return {};
}

// A caller that asks for no messages passes without the account being looked up. The refusal text
// comes from the caller, so that saves and deletions can explain themselves differently.
[[nodiscard]] std::expected<void, StoreError> check_scheduling(sqlite3& db, LocalId account, bool requested,
                                                               StaticText refusal) {
    if (!requested) return {};
    auto supported = account_supports_scheduling(db, account);
    if (!supported) return std::unexpected(sql_failure(std::move(supported.error())));
    if (!*supported) return std::unexpected(StoreError::unsupported(refusal));
    return {};
}

// The bounds are inclusive: a body of exactly kMaxEventBodyBytes passes, and so does an event that
// ends when it starts. With a start of 100, an end of 100 is accepted and 99 is refused.
bool snapshot_is_valid(const EventSnapshot& snapshot, std::string_view body) {
    return !snapshot.uid.empty() && !body.empty() && body.size() <= kMaxEventBodyBytes &&
           !(snapshot.end < snapshot.start);
}

// The limit counts bytes, not characters: 512 two-byte characters fill it exactly and 513 are too
// many. Malformed UTF-8 is refused along with control characters.
bool is_valid_event_uid(std::string_view uid) {
    if (uid.empty() || uid.size() > 1024) return false;
    std::size_t pos = 0;
    while (pos < uid.size()) {
        // The loop depends on decode_utf8 moving pos past what it has read; a failed decode leaves
        // at once, so a bad sequence cannot hold it here.
        auto point = contracts::text::decode_utf8(uid, pos);
        if (!point || contracts::text::is_control(*point)) return false;
    }
    return true;
}

// What the transaction hands back to save_event. A false row_took_body means a stored event
// already had this body, so the reference taken by store_blob has no row to hold it and must be
// released.
struct SaveOutcome {
    Event event;
    bool row_took_body = false;
};

}  // namespace

// Opens its own read. Code already inside a transaction calls get_event_record_on with its handle
// instead, so that it sees the rows that transaction has just written.
std::expected<Event, StoreError> get_event_record(Store& store, LocalId id) {
    return read_with(store, [&](sqlite3& db) { return get_event_record_on(db, id); });
}

// With a base this updates that event, provided it is still as the caller last read it; without
// one it creates an event, and repeating the same creation returns the event already stored. Both
// paths meet again at update_event_row and return the event as read back from the database.
std::expected<Event, StoreError> save_event(Store& store, LocalId calendar_id, const std::optional<EventBase>& base,
                                            const EventSnapshot& snapshot, std::string_view body,
                                            bool allow_server_calendars, bool send_scheduling_messages) {
    if (!snapshot_is_valid(snapshot, body)) return std::unexpected(StoreError::invalid(texts::kInvalidEventSnapshot));
    // A single occurrence of a series can be updated here but not created, because a creation has
    // no stored event to start from.
    if (snapshot.recurrence_id && !base) {
        return std::unexpected(StoreError::invalid(texts::kOccurrenceWithoutSeries));
    }
    // This takes one reference on the body before the transaction begins, so a rollback does not
    // return it; the end of this method does. Equal bodies give equal addresses, which the
    // comparisons below use to recognise an unchanged event.
    auto stored = store_blob(store, body);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const Fingerprint address = *stored;

    auto outcome = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<SaveOutcome, StoreError> {
            auto account = check_calendar_writable(db, calendar_id, allow_server_calendars);
            if (!account) return std::unexpected(std::move(account.error()));
            if (auto ok =
                    check_scheduling(db, *account, send_scheduling_messages, texts::kCalendarInvitationsUnsupported);
                !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            auto own = load_own_addresses(db, *account);
            if (!own) return std::unexpected(std::move(own.error()));
            // The row's details are read from the body before any row is written, so a body that
            // cannot be read fails the save early.
            auto content = read_event_row_content(snapshot, body, *own);
            if (!content) return std::unexpected(std::move(content.error()));

            // These carry the result of either branch to the shared steps below. An update sets
            // previous, the body being replaced; a creation sets the key and, where one is found,
            // the record.
            LocalId id;
            std::optional<Fingerprint> previous;
            std::string creation_key;
            std::optional<records::Creation> creation;
            if (base) {
                auto current = get_event_record_on(db, base->id);
                if (!current) return std::unexpected(std::move(current.error()));
                // The base's revision is the fingerprint of the body the caller started from. If
                // the caller read body A and another save has since stored B, A no longer matches
                // and the save ends in a conflict instead of overwriting B.
                if (current->calendar_id != calendar_id || current->uid != snapshot.uid ||
                    current->recurrence_id != snapshot.recurrence_id || current->ical_blob_ref != base->revision) {
                    return std::unexpected(StoreError::conflict(texts::kEventChangedBeforeSave));
                }
                if (auto whole = ensure_series_not_split(db, *current); !whole) {
                    return std::unexpected(std::move(whole.error()));
                }
                if (auto free = ensure_event_not_in_transfer(db, current->id); !free) {
                    return std::unexpected(std::move(free.error()));
                }
                // An unchanged body needs no row update, queue entry or change notice. This comes
                // after the checks above, so even a save that changes nothing is refused when one
                // of them fails.
                if (current->ical_blob_ref == address) return SaveOutcome{std::move(*current), false};
                id = current->id;
                previous = current->ical_blob_ref;
            } else {
                creation_key = event_creation_key(calendar_id, snapshot.uid);
                auto record = read_creation_token(db, creation_key);
                if (!record) return std::unexpected(std::move(record.error()));
                creation = std::move(*record);
                if (creation) {
                    if (auto exists = ensure_created_event_exists(db, creation->id, calendar_id, snapshot.uid);
                        !exists) {
                        return std::unexpected(std::move(exists.error()));
                    }
                }
                // Two rows are enough to tell the three cases apart: uid free, held by one event,
                // or held by several.
                auto existing = query_rows(db, "SELECT id FROM events WHERE calendar_id=?1 AND uid=?2 ORDER BY id LIMIT 2",
                                           {calendar_id, snapshot.uid},
                                           [](const Row& row) { return row.get<std::int64_t>(0); });
                if (!existing) return std::unexpected(sql_failure(std::move(existing.error())));
                if (!existing->empty()) {
                    auto first = get_event_record_on(db, LocalId(existing->front()));
                    if (!first) return std::unexpected(std::move(first.error()));
                    // A lone event that is no single occurrence and has the very same body counts
                    // as this creation repeated, and is returned as its result. The same uid with
                    // a different body is a conflict.
                    if (existing->size() > 1 || first->recurrence_id || first->ical_blob_ref != address) {
                        return std::unexpected(StoreError::conflict(texts::kEventUidTaken));
                    }
                    if (auto bound = bind_creation_record(db, creation_key, creation, first->id); !bound) {
                        return std::unexpected(std::move(bound.error()));
                    }
                    return SaveOutcome{std::move(*first), false};
                }
                auto allocated = next_local_id(db, LocalIdKind::Event);
                if (!allocated) return std::unexpected(std::move(allocated.error()));
                id = *allocated;
                // The insert gives the row its identity and times; update_event_row then fills in
                // the body and details for new and existing rows alike.
                auto inserted = run_statement(
                    db, "INSERT INTO events(id,calendar_id,uid,start_utc,end_utc) VALUES(?1,?2,?3,?4,?5)",
                    {id, calendar_id, snapshot.uid, snapshot.start.unix_seconds(), snapshot.end.unix_seconds()});
                if (!inserted) return std::unexpected(sql_failure(std::move(inserted.error())));
            }
            if (auto updated = update_event_row(db, id, address, *content); !updated) {
                return std::unexpected(std::move(updated.error()));
            }
            // The old body is let go once the row points at the new one. It cannot be the same
            // blob, since an equal address returned earlier.
            if (previous) {
                if (auto released = release_event_blob(db, *previous); !released) {
                    return std::unexpected(std::move(released.error()));
                }
            }
            // Read back so that both the queue entry and the caller get the event as stored, not
            // as it was before the update.
            auto saved = get_event_record_on(db, id);
            if (!saved) return std::unexpected(std::move(saved.error()));
            if (!base) {
                if (auto bound = bind_creation_record(db, creation_key, creation, id); !bound) {
                    return std::unexpected(std::move(bound.error()));
                }
            }
            auto remote = account_is_remote(db, *account);
            if (!remote) return std::unexpected(sql_failure(std::move(remote.error())));
            if (*remote) {
                if (auto queued = queue_event_change(db, *saved, address, false, send_scheduling_messages); !queued) {
                    return std::unexpected(std::move(queued.error()));
                }
            }
            changes.push_back(calendar::item_change(ChangeKind::Events, *account, id, ChangeAction::Saved));
            return SaveOutcome{std::move(*saved), true};
        });
    // This covers a failed transaction and an event that already had the body. It has to wait
    // until the transaction is over, because that is when it is known whether a row holds the
    // reference.
    if (!outcome || !outcome->row_took_body) {
        // The row did not take the body: its reference goes back, and a failure to give it back wins.
        if (auto released = release_blob(store, address); !released) return std::unexpected(std::move(released.error()));
    }
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->event);
}

// Given an expected revision, the event goes only if its body is still that one. For a server
// account the deletion is handed to the queue with the event's current body; otherwise the row is
// deleted here.
std::expected<void, StoreError> delete_event(Store& store, LocalId id,
                                             const std::optional<Fingerprint>& expected_revision,
                                             bool allow_server_calendars, bool send_cancellations) {
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto event = get_event_record_on(db, id);
            if (!event) return std::unexpected(std::move(event.error()));
            auto account = check_calendar_writable(db, event->calendar_id, allow_server_calendars);
            if (!account) return std::unexpected(std::move(account.error()));
            if (auto free = ensure_event_not_in_transfer(db, id); !free) return std::unexpected(std::move(free.error()));
            if (expected_revision) {
                if (*expected_revision != event->ical_blob_ref) {
                    return std::unexpected(StoreError::conflict(texts::kEventChangedBeforeDelete));
                }
                if (auto whole = ensure_series_not_split(db, *event); !whole) {
                    return std::unexpected(std::move(whole.error()));
                }
            } else {
                // Without a revision to compare, an event that other rows name as their master is
                // refused, so a series with separately stored occurrences is not deleted blindly.
                auto detached = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE master_id=?1)", {id});
                if (!detached) return std::unexpected(sql_failure(std::move(detached.error())));
                if (*detached) {
                    return std::unexpected(StoreError::unsupported(texts::kDeleteSplitSeries));
                }
            }
            // A count of zero is passed and the returned value is not used, but a failure stops
            // the deletion while the row still exists.
            auto raised = allocate_local_ids(db, LocalIdKind::Event, 0);
            if (!raised) return std::unexpected(std::move(raised.error()));
            // Cancellations asked of an account that sends none are refused, the local account's included.
            if (auto ok = check_scheduling(db, *account, send_cancellations, texts::kCalendarCancellationsUnsupported);
                !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            auto remote = account_is_remote(db, *account);
            if (!remote) return std::unexpected(sql_failure(std::move(remote.error())));
            if (*remote) {
                if (auto queued = queue_event_change(db, *event, event->ical_blob_ref, true, send_cancellations);
                    !queued) {
                    return std::unexpected(std::move(queued.error()));
                }
            } else {
                // The row goes before its blob reference, so no row is left pointing at a body
                // whose reference has been given back.
                auto deleted = run_statement(db, "DELETE FROM events WHERE id=?1", {id});
                if (!deleted) return std::unexpected(sql_failure(std::move(deleted.error())));
                if (auto released = release_event_blob(db, event->ical_blob_ref); !released) {
                    return std::unexpected(std::move(released.error()));
                }
            }
            changes.push_back(calendar::item_change(ChangeKind::Events, *account, id, ChangeAction::Removed));
            return {};
        });
}

// Reserves the creation record for a uid before the event itself is saved and returns its time
// stamp. A repeated call finds the record and returns the stamp stored with it, not the current
// time, so a retried import keeps its first stamp.
std::expected<DateTime, StoreError> import_event_with_uid(Store& store, LocalId calendar_id, std::string_view uid,
                                                         const contracts::Clock& clock) {
    if (!is_valid_event_uid(uid)) return std::unexpected(StoreError::invalid(texts::kInvalidEventUid));
    const DateTime now = DateTime::from_sys(clock.now());
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<DateTime, StoreError> {
        auto account = check_calendar_writable(db, calendar_id, true);
        if (!account) return std::unexpected(std::move(account.error()));
        const std::string key = event_creation_key(calendar_id, uid);
        auto record = read_creation_token(db, key);
        if (!record) return std::unexpected(std::move(record.error()));
        if (*record) {
            if (auto exists = ensure_created_event_exists(db, (*record)->id, calendar_id, uid); !exists) {
                return std::unexpected(std::move(exists.error()));
            }
            return (*record)->stamp;
        }
        // With no record of such an import, a uid already present in the calendar belongs to some
        // other event, so this is a conflict and not a repeat.
        auto taken = event_uid_exists(db, calendar_id, uid);
        if (!taken) return std::unexpected(sql_failure(std::move(taken.error())));
        if (*taken) return std::unexpected(StoreError::conflict(texts::kImportedEventUidTaken));
        if (auto reserved = records::reserve_creation_token(db, key, now); !reserved) {
            return std::unexpected(std::move(reserved.error()));
        }
        // The time is rebuilt from its Unix seconds, so the caller gets whole seconds whatever
        // finer part the clock supplied.
        return DateTime::from_unix(now.unix_seconds());
    });
}

}  // namespace quillpost::store::calendar
