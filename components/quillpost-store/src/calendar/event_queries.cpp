/*
 * Reads appointments for display and lookup: pages of one calendar, the rows shown across several
 * calendars, slim identity rows, the target of a running move and the events an invitation's UID
 * may refer to. The displayed reads share one path: displayed_events_sql builds the statement,
 * read_displayed_events binds it and enforces the count and byte limits row by row, and a make
 * function turns each accepted row into its result. Moves under way shape that path through
 * kPendingMoves, which lists an event under the calendar it is going to. Each public function
 * opens its own read on the store.
 */
#include "quillpost/store/calendar/event_queries.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "records/event_record.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::calendar {

namespace {

using contracts::Event;
using contracts::LocalId;

// Every event column plus the owning account, which comes from the calendar row. The rows made
// from this join go to records::read_stored_event_row.
constexpr std::string_view kEventJoin =
    "SELECT events.*,calendars.account_id FROM events JOIN calendars ON calendars.id=events.calendar_id ";

// Hides the events of an account while a removal marker for it stands in settings; for account 7
// the key is 'internal.account_removal.7'. Only the marker's presence counts, not its value. The
// statement around it must have joined the calendars table under that name.
constexpr std::string_view kNotBeingRemoved =
    "NOT EXISTS(SELECT 1 FROM settings WHERE key='internal.account_removal.'||calendars.account_id)";

// Moves of appointments between calendars that are still under way: the event, where it goes, and the server
// identity of the copy already made there.
constexpr std::string_view kPendingMoves =
    "WITH pending_moves AS (SELECT job_items.local_id AS source_id,"
    "CAST(json_extract(jobs.options_json,'$.target.id') AS INTEGER) AS calendar_id,"
    "job_items.target_remote_id AS target_remote_id FROM job_items JOIN jobs ON jobs.id=job_items.job_id "
    "WHERE job_items.kind='event' AND job_items.fingerprint IS NOT NULL AND job_items.last_error IS NULL AND "
    "job_items.state NOT IN ('done','skipped') AND jobs.kind='\"MoveEvents\"' AND "
    "jobs.state IN ('queued','running','paused') AND EXISTS(SELECT 1 FROM calendars target WHERE "
    "target.id=CAST(json_extract(jobs.options_json,'$.target.id') AS INTEGER))) ";

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

// What a displayed row holds: the whole event, or only what its stored content does not say. The identity form
// lists its columns in a fixed order, read by position.
enum class DisplayedColumns { Whole, Identity };

// The trailing comma is needed: displayed_events_sql appends blob_size and display_calendar_id
// straight after this list.
constexpr std::string_view kIdentityColumns =
    "events.id,calendars.account_id,events.remote_id,events.remote_rev,events.uid,events.ical_blob_hash,"
    "events.master_id,events.os_index_state,events.os_index_at,";
// Positions of the nine columns above, then the two appended ones: blob_size is 9 and
// display_calendar_id is 10. A column added, dropped or moved in the list must change here too, or
// later values are read from the wrong place.
enum IdentityColumn : int {
    kIdentityId,
    kIdentityAccount,
    kIdentityRemoteId,
    kIdentityRemoteRev,
    kIdentityUid,
    kIdentityBlob,
    kIdentityMaster,
    kIdentityIndexState,
    kIdentityIndexedAt,
    kIdentityBlobSize,
    kIdentityShownCalendar,
};

// Stops at the first column that cannot be read and passes its error on. The calendar and the body
// size are left unset here, because make_event_identity fills them from the values
// read_displayed_events has already checked.
[[nodiscard]] std::expected<EventIdentity, SqlError> read_identity_row(const Row& row) {
    EventIdentity event;
    auto id = read_local_id(row, kIdentityId);
    if (!id) return std::unexpected(std::move(id.error()));
    event.id = *id;
    auto account = read_local_id(row, kIdentityAccount);
    if (!account) return std::unexpected(std::move(account.error()));
    event.remote.account_id = *account;
    auto remote_id = row.get<std::optional<std::string>>(kIdentityRemoteId);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    // An event with no server identity uses its own local id as text, the same value
    // update_event_row writes into an empty remote_id.
    event.remote.remote_id = *remote_id ? std::move(**remote_id) : event.id.to_string();
    auto remote_rev = row.get<std::optional<std::string>>(kIdentityRemoteRev);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    event.remote.remote_rev = std::move(*remote_rev);
    auto uid = row.get<std::string>(kIdentityUid);
    if (!uid) return std::unexpected(std::move(uid.error()));
    event.uid = std::move(*uid);
    auto blob = read_fingerprint(row, kIdentityBlob);
    if (!blob) return std::unexpected(std::move(blob.error()));
    event.ical_blob_ref = *blob;
    auto master = read_optional_local_id(row, kIdentityMaster);
    if (!master) return std::unexpected(std::move(master.error()));
    event.master_id = *master;
    auto index_state = records::read_optional_bare_enum_column<contracts::OsIndexState>(row, kIdentityIndexState);
    if (!index_state) return std::unexpected(std::move(index_state.error()));
    event.os_index_state = *index_state;
    auto indexed_at = read_optional_instant(row, kIdentityIndexedAt);
    if (!indexed_at) return std::unexpected(std::move(indexed_at.error()));
    event.os_index_at = *indexed_at;
    return event;
}

// Builds the statement for either column form. Besides events of accounts being removed, it leaves
// out those with a deletion still pending or in flight, and the copy a running move has already
// made in its target calendar. That copy would otherwise appear beside the source event, which is
// already listed under the target.
std::string displayed_events_sql(std::size_t calendars, std::size_t max_events, bool in_window,
                                 DisplayedColumns columns) {
    std::string sql(kPendingMoves);
    sql += "SELECT ";
    sql += columns == DisplayedColumns::Whole ? "events.*,calendars.account_id," : kIdentityColumns;
    // The left join on blobs keeps an event whose body is not stored, with a NULL blob_size, so
    // the reader can refuse or count it instead of losing it silently. The calendar filter further
    // down uses the same COALESCE: an event moving from calendar 2 to 5 is found when 5 is asked
    // for and not when 2 is.
    sql +=
        "blobs.size AS blob_size,"
        "COALESCE(pending_moves.calendar_id,events.calendar_id) AS display_calendar_id FROM events "
        "JOIN calendars ON calendars.id=events.calendar_id LEFT JOIN blobs ON blobs.hash=events.ical_blob_hash "
        "LEFT JOIN pending_moves ON pending_moves.source_id=events.id WHERE ";
    sql += kNotBeingRemoved;
    // A deletion the server refused shows the event again: the user still has it and may act on it.
    sql += " AND NOT EXISTS(SELECT 1 FROM local_ops WHERE kind='\"DeleteEvent\"' AND state IN ('pending','inflight') "
           "AND json_extract(payload_json,'$.item')=CAST(events.id AS TEXT)) AND NOT EXISTS(SELECT 1 FROM "
           "pending_moves moved WHERE moved.calendar_id=events.calendar_id AND "
           "moved.target_remote_id=events.remote_id) AND COALESCE(pending_moves.calendar_id,events.calendar_id) IN (";
    // Plain question marks take the numbers 1 to n in order, which is what lets the window bounds
    // be addressed by number after them.
    for (std::size_t i = 0; i < calendars; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    // The two bounds follow the calendar ids.
    if (in_window) {
        // With three calendars the start of the window is ?4 and its end is ?5. Rows with a rule,
        // extra dates or a recurrence id skip the time test: their own start says nothing about
        // later occurrences, and a changed occurrence moved out of the window still replaces one
        // inside it.
        const std::string first = std::to_string(calendars + 1);
        const std::string second = std::to_string(calendars + 2);
        sql +=
            " AND (events.rrule IS NOT NULL OR events.rdates_json IS NOT NULL OR events.recurrence_id IS NOT NULL "
            "OR (events.start_utc<?" +
            second + " AND events.end_utc>=?" + first + "))";
    }
    // One row more than allowed is requested, so that the reader can tell a full result from one
    // that exceeds the limit.
    sql += " ORDER BY events.id LIMIT " + std::to_string(max_events + 1);
    return sql;
}

// One page of events that overlap the window. An event that ends exactly at the start is included,
// one that begins exactly at the end is not. Events with a rule are returned whatever their own
// time, so the caller has to expand them. The id breaks ties between equal starts, which gives
// offsets a stable order to count in.
[[nodiscard]] std::expected<std::vector<Event>, StoreError> window_page(sqlite3& db, LocalId calendar_id, contracts::DateTime start,
                                                          contracts::DateTime end, std::uint32_t offset,
                                                          std::uint32_t limit) {
    const std::string sql = std::string(kEventJoin) + "WHERE events.calendar_id=?1 AND " +
                            std::string(kNotBeingRemoved) +
                            " AND (events.rrule IS NOT NULL OR (events.start_utc<?3 AND events.end_utc>=?2)) "
                            "ORDER BY events.start_utc,events.id LIMIT ?4 OFFSET ?5";
    // A larger limit is cut to kMaxCalendarPage without an error, so a caller may receive fewer
    // rows than it asked for while more remain.
    auto rows = query_rows(
        db, sql, {calendar_id, start.unix_seconds(), end.unix_seconds(), std::min(limit, kMaxCalendarPage), offset},
        records::read_stored_event_row);
    if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
    return std::move(*rows);
}

}  // namespace

std::expected<std::vector<Event>, StoreError> page_calendar_events(Store& store, LocalId calendar_id,
                                                                   contracts::DateTime start, contracts::DateTime end,
                                                                   std::uint32_t offset, std::uint32_t limit) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Event>, StoreError> {
        return window_page(db, calendar_id, start, end, offset, limit);
    });
}

// Collects all pages of the window inside one snapshot. Offsets count rows, so a write seen
// between two pages could make an event appear twice or be skipped.
std::expected<std::vector<Event>, StoreError> list_calendar_window_events(Store& store, LocalId calendar_id,
                                                                          contracts::DateTime start,
                                                                          contracts::DateTime end) {
    return read_snapshot_with(store, [&](sqlite3& db) -> std::expected<std::vector<Event>, StoreError> {
        std::vector<Event> all;
        for (;;) {
            auto page =
                window_page(db, calendar_id, start, end, static_cast<std::uint32_t>(all.size()), kMaxCalendarPage);
            if (!page) return page;
            const std::size_t read = page->size();
            all.insert(all.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
            // A page shorter than the maximum is the last one. When the total is an exact multiple
            // of the page size, one more, empty page is read before the loop ends.
            if (read < kMaxCalendarPage) return all;
        }
    });
}

namespace {

// The displayed rows, each made by `make(row, shown calendar, content bytes)`.
template <class Out, class Make>
[[nodiscard]] std::expected<std::vector<Out>, StoreError> read_displayed_events(
    Store& store, const std::vector<LocalId>& calendar_ids,
    const std::optional<std::pair<contracts::DateTime, contracts::DateTime>>& window, std::size_t max_events,
    std::uint64_t max_body_bytes, DisplayedColumns columns, Make make, std::size_t* uncached = nullptr) {
    // No calendars means nothing to show, and the store is not opened at all.
    if (calendar_ids.empty()) return std::vector<Out>();
    if (calendar_ids.size() > kMaxDisplayedCalendars || max_events > kMaxDisplayedEvents) {
        return std::unexpected(StoreError::invalid(texts::kCalendarQueryLimits));
    }
    const std::string sql = displayed_events_sql(calendar_ids.size(), max_events, window.has_value(), columns);
    const bool whole = columns == DisplayedColumns::Whole;
    // The whole form starts with events.*, whose width follows the table, so the appended columns
    // are found by name; the identity form has fixed positions.
    const ColumnRef blob_size = whole ? ColumnRef("blob_size") : ColumnRef(kIdentityBlobSize);
    const ColumnRef shown_calendar = whole ? ColumnRef("display_calendar_id") : ColumnRef(kIdentityShownCalendar);
    std::vector<SqlParam> params;
    params.reserve(calendar_ids.size() + 2);
    // Binding order must follow the statement: calendar ids first, then start, then end.
    for (const LocalId id : calendar_ids) params.emplace_back(id.value());
    if (window) {
        params.emplace_back(window->first.unix_seconds());
        params.emplace_back(window->second.unix_seconds());
    }

    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Out>, StoreError> {
        std::optional<StoreError> refusal;
        std::size_t accepted = 0;
        std::uint64_t bytes = 0;
        auto refuse = [&](StaticText text) {
            refusal = StoreError::invalid(text);
            return std::unexpected(SqlError{sql::NoRow{}});  // stands for `refusal` until the read ends
        };
        auto rows = query_rows(db, sql, SqlParams(params),
                               [&](const Row& row) -> std::expected<std::optional<Out>, SqlError> {
            auto size = read_column<std::optional<std::int64_t>>(row, blob_size);
            if (!size) return std::unexpected(std::move(size.error()));
            // A NULL size means the body is not stored. Without a counter the whole read is
            // refused; with one the row is counted and skipped, and it uses up neither the
            // accepted count nor the byte total. The counter is added to, not reset.
            if (!*size && uncached == nullptr) return refuse(texts::kCalendarBodyNotCached);
            if (!*size) {
                ++*uncached;
                return std::optional<Out>();
            }
            if (**size < 0) return refuse(texts::kInvalidCalendarBodySize);
            const auto body = static_cast<std::uint64_t>(**size);
            // Compares with the room left instead of adding first, since an unsigned sum would
            // wrap to a small number and pass the byte limit below.
            if (body > std::numeric_limits<std::uint64_t>::max() - bytes) {
                return refuse(texts::kCalendarQueryTooLarge);
            }
            bytes += body;
            // With max_events 2 the statement yields up to three rows: the third stored one finds
            // accepted at 2 and refuses the read, while exactly two pass. The byte total already
            // includes this row, and reaching max_body_bytes exactly is allowed.
            if (accepted == max_events || bytes > max_body_bytes) return refuse(texts::kCalendarQueryLimits);
            auto shown = read_local_id(row, shown_calendar);
            if (!shown) return std::unexpected(std::move(shown.error()));
            ++accepted;
            auto made = make(row, *shown, body);
            if (!made) return std::unexpected(std::move(made.error()));
            return std::optional<Out>(std::move(*made));
        });
        if (refusal) return std::unexpected(std::move(*refusal));
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        std::vector<Out> out;
        out.reserve(rows->size());
        // Empty entries are the skipped rows without a stored body.
        for (auto& row : *rows)
            if (row) out.push_back(std::move(*row));
        return out;
    });
}

// Replaces the stored calendar with the one the event is shown in; the two differ only while a
// move is under way.
[[nodiscard]] std::expected<DisplayedEvent, SqlError> make_displayed_event(const Row& row, LocalId shown,
                                                                           std::uint64_t bytes) {
    auto event = records::read_stored_event_row(row);
    if (!event) return std::unexpected(std::move(event.error()));
    event->calendar_id = shown;
    return DisplayedEvent{std::move(*event), bytes};
}

// Completes the identity with the shown calendar and the body size, which read_identity_row does
// not read.
[[nodiscard]] std::expected<EventIdentity, SqlError> make_event_identity(const Row& row, LocalId shown,
                                                                         std::uint64_t bytes) {
    auto event = read_identity_row(row);
    if (!event) return std::unexpected(std::move(event.error()));
    event->calendar_id = shown;
    event->ical_bytes = bytes;
    return event;
}

}  // namespace

// Without a window every displayed event of the calendars counts towards the limits, however old,
// and one event without a stored body refuses the whole read.
std::expected<std::vector<DisplayedEvent>, StoreError> read_events_with_ical(Store& store,
                                                                             const std::vector<LocalId>& calendar_ids,
                                                                             std::size_t max_events,
                                                                             std::uint64_t max_body_bytes) {
    return read_displayed_events<DisplayedEvent>(store, calendar_ids, std::nullopt, max_events, max_body_bytes,
                                                 DisplayedColumns::Whole, make_displayed_event);
}

std::expected<std::vector<DisplayedEvent>, StoreError> read_range_events_with_ical(
    Store& store, const std::vector<LocalId>& calendar_ids, contracts::DateTime start, contracts::DateTime end,
    std::size_t max_events, std::uint64_t max_body_bytes) {
    return read_displayed_events<DisplayedEvent>(store, calendar_ids, std::pair(start, end), max_events, max_body_bytes,
                                                 DisplayedColumns::Whole, make_displayed_event);
}

// Passing a counter lets the read succeed without the events whose bodies are not stored; with
// null it is refused at the first of them, as in the two reads above.
std::expected<std::vector<EventIdentity>, StoreError> read_range_event_identities(
    Store& store, const std::vector<LocalId>& calendar_ids, contracts::DateTime start, contracts::DateTime end,
    std::size_t max_events, std::uint64_t max_body_bytes, std::size_t* uncached) {
    return read_displayed_events<EventIdentity>(store, calendar_ids, std::pair(start, end), max_events, max_body_bytes,
                                                DisplayedColumns::Identity, make_event_identity, uncached);
}

// None when the event has no move under way, including when its move item failed or its target
// calendar is gone. If several moves name the event, the lowest calendar id is returned, so
// repeated calls agree.
std::expected<std::optional<LocalId>, StoreError> find_moved_event_target(Store& store, LocalId event_id) {
    // The statement is the moves' common table and this query on it.
    std::string sql(kPendingMoves);
    sql += "SELECT calendar_id FROM pending_moves WHERE ";
    sql += "source_id=?1 ORDER BY calendar_id LIMIT 1";
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<LocalId>, StoreError> {
        auto target = query_optional_row(query_value<std::int64_t>(db, sql, {event_id}));
        if (!target) return std::unexpected(sql_failure(std::move(target.error())));
        if (!*target) return std::optional<LocalId>();
        return std::optional<LocalId>(LocalId{**target});
    });
}

// Looks through all calendars of the account, since an invitation carries a UID but no calendar.
// Changed occurrences are left out by the recurrence_id test, the default calendar's event comes
// first, and at most 32 rows are returned. An empty or overlong UID is refused before the store is
// read.
std::expected<std::vector<Event>, StoreError> find_invitation_event(Store& store, LocalId account_id,
                                                                    std::string_view uid) {
    if (uid.empty() || uid.size() > kMaxInvitationUidBytes) {
        return std::unexpected(StoreError::invalid(texts::kInvalidInvitationUid));
    }
    const std::string sql = std::string(kEventJoin) +
                            "WHERE calendars.account_id=?1 AND events.uid=?2 AND events.recurrence_id IS NULL "
                            "ORDER BY calendars.is_default DESC,events.id LIMIT 32";
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Event>, StoreError> {
        auto rows = query_rows(db, sql, {account_id, uid}, records::read_stored_event_row);
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::move(*rows);
    });
}

}  // namespace quillpost::store::calendar
