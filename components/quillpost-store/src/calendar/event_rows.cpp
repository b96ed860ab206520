/*
 * Turns a calendar body into the columns of an event row, writes them, and holds the checks that
 * run before an event is changed. The path starts at a snapshot, which names one event by UID and
 * recurrence id; read_event_row_content finds that event in the parsed body and encodes its
 * details, and update_event_row stores the result. The database functions work on the connection
 * they are given and open no transaction, so several of them can be combined in one.
 */
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/calendar/event_rows.hpp"

#include <utility>

#include "json_columns.hpp"
#include "lookups/events.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "records/event_record.hpp"
#include "records/local_ops.hpp"

namespace quillpost::store::calendar {

using contracts::Event;
using contracts::Fingerprint;
using contracts::LocalId;

namespace {

// An empty list becomes NULL, not "[]", so a column that holds a value has at least one entry.
template <class T>
std::optional<std::string> list_column(const std::vector<T>& values) {
    if (values.empty()) return std::nullopt;
    return encode_json_column(values);
}

// Both parts must agree, because a series and its changed occurrences share one UID. The pointer
// leads into the given vector and lives no longer than it.
const ical::NormalizedEvent* matching_vevent(const std::vector<ical::NormalizedEvent>& events,
                                             const EventSnapshot& snapshot) {
    for (const auto& event : events) {
        if (event.uid == snapshot.uid && event.recurrence_id == snapshot.recurrence_id) return &event;
    }
    return nullptr;
}

}  // namespace

EventSnapshot snapshot_of_event(const ical::NormalizedEvent& event) {
    EventSnapshot snapshot{.uid = event.uid,
                           .title = event.title,
                           .description = event.description,
                           .location = event.location,
                           .start = event.start,
                           .end = event.end,
                           .all_day = event.all_day,
                           .tz = event.tz,
                           .rrule = std::nullopt,
                           .recurrence_id = event.recurrence_id};
    // The expander's rule set gives a single event a one-occurrence rule of its own: that is no recurrence.
    if (!event.recurring) return snapshot;
    // Takes the first RRULE line of the recurrence text without its prefix: "RRULE:FREQ=DAILY"
    // gives "FREQ=DAILY". A series that repeats only through listed dates has no such line and
    // keeps an empty rrule.
    constexpr std::string_view kRule = "RRULE:";
    std::string_view rest = event.recurrence_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with(kRule)) {
            snapshot.rrule = std::string(line.substr(kRule.size()));
            break;
        }
        // The last line has no line break after it; without this exit end + 1 would wrap to 0 and
        // the loop would never advance.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return snapshot;
}

// Parses the body and hands over to the overload below, which suits callers that already hold the
// parsed events. A body that cannot be parsed and one without the snapshot's event give the same
// error.
std::expected<EventRowContent, StoreError> read_event_row_content(const EventSnapshot& snapshot, std::string_view body,
                                                                  const std::vector<std::string>& own_addresses) {
    auto parsed = ical::normalize_event_ical(body, ical::Zone::utc());
    if (!parsed) return std::unexpected(StoreError::invalid(texts::kInvalidEventSnapshot));
    return read_event_row_content(snapshot, parsed->events, own_addresses);
}

std::expected<EventRowContent, StoreError> read_event_row_content(const EventSnapshot& snapshot,
                                                                  const std::vector<ical::NormalizedEvent>& events,
                                                                  const std::vector<std::string>& own_addresses) {
    const ical::NormalizedEvent* event = matching_vevent(events, snapshot);
    if (event == nullptr) return std::unexpected(StoreError::invalid(texts::kInvalidEventSnapshot));

    EventRowContent content{.snapshot = snapshot};
    // Details the shared model cannot hold leave their columns empty: the appointment stays visible with what
    // could be read, and its body still carries everything.
    if (!event->metadata) return content;
    const ical::EventMetadata& details = *event->metadata;
    if (details.recurrence) {
        content.rdates_json = list_column(details.recurrence->rdates);
        content.exdates_json = list_column(details.recurrence->exdates);
    }
    if (details.organizer) content.organizer_json = encode_json_column(*details.organizer);
    content.attendees_json = list_column(details.attendees);
    // The first attendee in body order who matches one of the account's addresses decides
    // my_partstat; upper and lower case in ASCII make no difference. Empty own addresses are
    // skipped, as they would match an attendee without an email address.
    for (const auto& attendee : details.attendees) {
        for (const auto& own : own_addresses) {
            if (!own.empty() && contracts::text::iequals_ascii(attendee.address.email, own)) {
                content.my_partstat = encode_json_column(attendee.partstat);
                break;
            }
        }
        // The inner break leaves only the address loop; this one keeps a later matching attendee
        // from overwriting the answer.
        if (content.my_partstat) break;
    }
    content.status = encode_json_column(details.status);
    content.transparency = encode_json_column(details.transparency);
    content.reminders_json = list_column(details.reminders);
    if (details.meet) content.meet_json = encode_json_column(*details.meet);
    if (!details.attachments.empty()) content.attachments_json = records::attachment_list_to_json(details.attachments);
    return content;
}

// UNION drops repeats, so an address that is both the account's and an identity's is returned
// once. An unknown account gives an empty list, not an error.
std::expected<std::vector<std::string>, StoreError> load_own_addresses(sqlite3& db, LocalId account_id) {
    auto rows = query_rows(db,
                           "SELECT email FROM accounts WHERE id=?1 UNION SELECT email FROM identities WHERE "
                           "account_id=?1",
                           {account_id}, [](const Row& row) { return row.get<std::string>(0); });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    return std::move(*rows);
}

// Returns the owning account so that callers can compare it with the one they expect. The order
// decides which error is seen: a missing calendar first, then a read-only one, then an account
// kind that is not accepted. Local accounts are always accepted, the three server kinds only with
// allow_server_calendars.
std::expected<LocalId, StoreError> check_calendar_writable(sqlite3& db, LocalId calendar_id,
                                                           bool allow_server_calendars) {
    struct Found {
        std::int64_t account = 0;
        bool durable = false;
        bool can_write = false;
    };
    auto found = query_optional_row(query_first_row(
        db,
        "SELECT calendars.account_id,(accounts.kind='local' OR (?2 AND accounts.kind IN ('ruzuvir','ews','gmail'))),"
        "calendars.can_write FROM calendars JOIN accounts ON accounts.id=calendars.account_id WHERE calendars.id=?1",
        {calendar_id, allow_server_calendars}, [](const Row& row) -> std::expected<Found, SqlError> {
            auto account = row.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto durable = row.get<bool>(1);
            if (!durable) return std::unexpected(std::move(durable.error()));
            auto can_write = row.get<bool>(2);
            if (!can_write) return std::unexpected(std::move(can_write.error()));
            return Found{*account, *durable, *can_write};
        }));
    if (!found) return std::unexpected(StoreError(std::move(found.error())));
    if (!*found) return std::unexpected(StoreError(store_error::NotFound{}));
    if (!(*found)->can_write) return std::unexpected(StoreError(store_error::Forbidden{}));
    if (!(*found)->durable) {
        return std::unexpected(StoreError::unsupported(texts::kRemoteCalendarWritesNotDurable));
    }
    // Checked before a LocalId is made from the raw number, as ids start at 1.
    if ((*found)->account < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    return LocalId((*found)->account);
}

// Overwrites all content columns, so a detail missing from the new body is cleared to NULL. An
// existing remote_id is kept and an empty one becomes the local id as text. A row marked 'indexed'
// turns 'stale', because its content no longer matches what was indexed. Reference counts of the
// old and new body are not touched here.
std::expected<void, StoreError> update_event_row(sqlite3& db, LocalId id, const Fingerprint& body,
                                                 const EventRowContent& content) {
    const EventSnapshot& s = content.snapshot;
    const std::string id_text = std::to_string(id.value());
    auto done = run_statement(
        db,
        "UPDATE events SET os_index_state=CASE WHEN os_index_state='indexed' THEN 'stale' ELSE os_index_state END,"
        "remote_id=COALESCE(remote_id,?1),ical_blob_hash=?2,title=?3,description=?4,location=?5,start_utc=?6,"
        "end_utc=?7,all_day=?8,tz=?9,rrule=?10,rdates_json=?12,exdates_json=?13,organizer_json=?14,"
        "attendees_json=?15,my_partstat=?16,status=?17,transparency=?18,reminders_json=?19,meet_json=?20,"
        "attachments_json=?21 WHERE id=?11",
        {id_text, body, s.title, s.description, s.location, s.start.unix_seconds(), s.end.unix_seconds(), s.all_day,
         s.tz, s.rrule, id, content.rdates_json, content.exdates_json, content.organizer_json, content.attendees_json,
         content.my_partstat, content.status, content.transparency, content.reminders_json, content.meet_json,
         content.attachments_json});
    if (!done) return std::unexpected(StoreError(std::move(done.error())));
    return {};
}

// Gives back one reference, for example from 2 to 1; the blob row itself stays. A missing blob or
// a count already at 0 changes no row and is reported as a conflict, so the count cannot fall
// below zero.
std::expected<void, StoreError> release_event_blob(sqlite3& db, const Fingerprint& body) {
    auto changed = run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {body});
    if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
    if (*changed != 1) return std::unexpected(StoreError::conflict(texts::kEventBlobNotRetained));
    return {};
}

std::expected<Event, StoreError> get_event_record_on(sqlite3& db, LocalId id) {
    auto event = load_event_row(db, id);
    if (!event) {
        // A missing row becomes NotFound, which callers can tell apart from a failing database.
        if (event.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return std::unexpected(StoreError(std::move(event.error())));
    }
    return std::move(*event);
}

}  // namespace quillpost::store::calendar

namespace quillpost::store::calendar {

// Refuses an event whose series is spread over several rows. For a single event or series, that
// means another row with its calendar and UID is an occurrence, or some row names it as master.
// For an occurrence, ?4 is true and any other row with the same calendar and UID is enough.
std::expected<void, StoreError> ensure_series_not_split(sqlite3& db, const Event& event) {
    const bool occurrence = event.recurrence_id.has_value() || event.master_id.has_value();
    auto split = query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM events WHERE (calendar_id=?1 AND uid=?2 AND id<>?3 AND (?4 OR recurrence_id IS "
        "NOT NULL OR master_id IS NOT NULL)) OR master_id=?3)",
        {event.calendar_id, event.uid, event.id, occurrence});
    if (!split) return std::unexpected(StoreError(std::move(split.error())));
    if (*split) return std::unexpected(StoreError::unsupported(texts::kEditSplitSeries));
    return {};
}

// A transfer item with a fingerprint holds the event whatever state the item is in. Only when
// there is none are the pending local changes of the event checked.
std::expected<void, StoreError> ensure_event_not_in_transfer(sqlite3& db, LocalId event_id) {
    auto held = query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM job_items WHERE kind='event' AND local_id=?1 AND fingerprint IS NOT NULL)",
        {event_id});
    if (!held) return std::unexpected(StoreError(std::move(held.error())));
    if (*held) return std::unexpected(StoreError::conflict(texts::kEventInTransfer));
    return records::ensure_no_pending_item_change(db, event_id, false, true);
}

}  // namespace quillpost::store::calendar
