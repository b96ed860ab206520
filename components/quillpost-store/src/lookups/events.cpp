/*
 * Finds events and calendars either by local id or by a remote id within its parent, the calendar
 * for an event and the account for a calendar. Small results are filled by first_row through the
 * as_tuple overloads, whole events by the shared record reader, and single values by query_value.
 * The remote id is always paired with its parent's id, so equal remote ids under different parents
 * do not get mixed up.
 */
#include "lookups/events.hpp"

#include <tuple>

#include "lookups/first_row.hpp"
#include "records/event_record.hpp"

namespace quillpost::store {

using contracts::LocalId;

// Found by first_row through argument-dependent lookup, hence in the store namespace itself.
static auto as_tuple(EventBlobAndRemoteId& v) {
    // The hash comes first here because the statement selects it first. The tied fields must stay
    // in the order of the selected columns.
    return std::tie(v.ical_blob_hash, v.remote_id);
}
static auto as_tuple(FoundEvent& v) {
    return std::tie(v.id, v.ical_blob_hash);
}
static auto as_tuple(FoundEventWithContent& v) {
    return std::tie(v.id, v.ical_blob_hash);
}
// Requires the event to lie in the given calendar; an existing event in another calendar is NoRow.
std::expected<EventBlobAndRemoteId, SqlError> load_event_blob_and_remote_id(sqlite3& db, LocalId event_id,
                                                                            LocalId calendar_id) {
    return lookups::first_row<EventBlobAndRemoteId>(
        db, "SELECT ical_blob_hash,remote_id FROM events WHERE id=?1 AND calendar_id=?2", {event_id, calendar_id});
}

// The hash is optional in this result, so an event stored without content can still be found.
std::expected<FoundEvent, SqlError> find_event_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                            std::string_view remote_id) {
    return lookups::first_row<FoundEvent>(db, "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id=?2",
                                 {calendar_id, remote_id});
}

// Runs the same statement as find_event_by_remote_id, but its result holds a plain hash with no
// way to express a NULL. It suits callers that need the content to be there.
std::expected<FoundEventWithContent, SqlError> find_event_with_content_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                                                    std::string_view remote_id) {
    return lookups::first_row<FoundEventWithContent>(
        db, "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id=?2", {calendar_id, remote_id});
}

std::expected<FoundCollection, SqlError> find_calendar_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id) {
    return lookups::first_row<FoundCollection>(db, "SELECT id,sync_token FROM calendars WHERE account_id=?1 AND remote_id=?2",
                                      {account_id, remote_id});
}

// An event row holds calendar_id, and the join adds the account of that calendar. Being an inner
// join, it also gives NoRow when the event exists but its calendar row does not.
std::expected<contracts::Event, SqlError> load_event_row(sqlite3& db, LocalId event_id) {
    return query_first_row(db,
                           "SELECT events.*,calendars.account_id FROM events JOIN calendars ON "
                           "calendars.id=events.calendar_id WHERE events.id=?1",
                           {event_id}, [](const Row& row) { return records::read_stored_event_row(row); });
}

// True when at least one other row names this event as its master_id. An unknown event id answers
// false.
std::expected<bool, SqlError> event_series_is_split(sqlite3& db, LocalId event_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE master_id=?1)", {event_id});
}

// Checks one calendar only, so a uid present in a different calendar answers false.
std::expected<bool, SqlError> event_uid_exists(sqlite3& db, LocalId calendar_id, std::string_view uid) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE calendar_id=?1 AND uid=?2)",
                             {calendar_id, uid});
}

// The id-only form of find_calendar_by_remote_id, for callers that do not need the sync token.
std::expected<std::int64_t, SqlError> find_calendar_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM calendars WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

}  // namespace quillpost::store
