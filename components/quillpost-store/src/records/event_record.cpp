/*
 * Rebuilds events from their stored rows, and keeps whole events, calendars and attachment lists
 * as JSON text. The row reader takes its columns by name, mostly through the decoders above it,
 * and stops at the first one that fails, so a caller gets a complete event or an error. The
 * decoders keep NULL apart from a present value, and the row reader then decides what NULL means
 * for each field. Whole-record texts fail with StoreError, columns and attachment lists with
 * SqlError.
 */
#include "records/event_record.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "json_columns.hpp"
#include "records/enum_columns.hpp"
#include "records/json_column_readers.hpp"

namespace quillpost::store::records {

using contracts::DateTime;

std::string serialize_event_record(const Event& event) {
    return encode_json_column(event);
}

// Decodes the text alone: the substitutions made by read_stored_event_row, such as copying
// remote_rev into etag, are not applied here.
std::expected<Event, StoreError> deserialize_event_record(std::string_view text) {
    return decode_json_column<Event>(text);
}

// The outer result reports a failed read or decode, the inner optional a NULL column. An empty
// list is therefore still distinct from NULL at this point.
std::expected<std::optional<std::vector<DateTime>>, SqlError> decode_datetime_list_column(const Row& row,
                                                                                          std::string_view column) {
    return read_optional_json_column<std::vector<DateTime>>(row, column);
}
std::expected<std::optional<contracts::Address>, SqlError> decode_organizer_column(const Row& row) {
    return read_optional_json_column<contracts::Address>(row, "organizer_json");
}
std::expected<std::optional<std::vector<contracts::Attendee>>, SqlError> decode_attendees_column(const Row& row) {
    return read_optional_json_column<std::vector<contracts::Attendee>>(row, "attendees_json");
}
std::expected<std::optional<contracts::PartStat>, SqlError> decode_partstat_column(const Row& row) {
    return read_optional_json_column<contracts::PartStat>(row, "my_partstat");
}
std::expected<std::optional<std::vector<contracts::Reminder>>, SqlError> decode_reminders_column(const Row& row) {
    return read_optional_json_column<std::vector<contracts::Reminder>>(row, "reminders_json");
}
// The column holds a JSON string with its quotation marks, so it goes through the JSON reader. The
// bare reader used for os_index_state would not match it.
std::expected<std::optional<contracts::EventStatus>, SqlError> decode_event_status_column(const Row& row) {
    return read_optional_json_column<contracts::EventStatus>(row, "status");
}
std::expected<std::optional<contracts::Transparency>, SqlError> decode_transparency_column(const Row& row) {
    return read_optional_json_column<contracts::Transparency>(row, "transparency");
}
std::expected<std::optional<contracts::MeetLink>, SqlError> decode_meet_column(const Row& row) {
    return read_optional_json_column<contracts::MeetLink>(row, "meet_json");
}
// Goes through parse_attachment_list so that the column and a text handled on its own decode by
// the same rules. Only NULL skips the parser.
std::expected<std::optional<std::vector<AttachmentMeta>>, SqlError> decode_attachments_column(const Row& row) {
    auto text = read_column<std::optional<std::string>>(row, "attachments_json");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<std::vector<AttachmentMeta>>();
    auto list = parse_attachment_list(**text);
    if (!list) return std::unexpected(std::move(list.error()));
    return std::optional<std::vector<AttachmentMeta>>(std::move(*list));
}

namespace {

// T is deduced from the fallback, which must be a temporary: a named string would make T a
// reference, which std::expected cannot hold.
template <class T>
[[nodiscard]] std::expected<T, SqlError> text_or_empty(const Row& row, std::string_view column, T&& fallback) {
    auto text = read_column<std::optional<std::string>>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return text->value_or(std::forward<T>(fallback));
}

}  // namespace

// Columns are found by name, so the SELECT may order them freely but has to supply every name read
// here.
std::expected<Event, SqlError> read_stored_event_row(const Row& row) {
    Event event;
// Evaluates expr once, then either returns its error from the enclosing function or moves the
// value into target. The block keeps taken local, so the macro can be used repeatedly, and
// do/while makes each use a single statement.
#define QUILLPOST_TAKE(target, expr)                                  \
    do {                                                              \
        auto taken = (expr);                                          \
        if (!taken) return std::unexpected(std::move(taken.error())); \
        target = std::move(*taken);                                   \
    } while (false)

    QUILLPOST_TAKE(event.id, read_local_id(row, "id"));
    QUILLPOST_TAKE(event.calendar_id, read_local_id(row, "calendar_id"));
    QUILLPOST_TAKE(event.remote.account_id, read_local_id(row, "account_id"));
    std::optional<std::string> remote_id;
    QUILLPOST_TAKE(remote_id, read_column<std::optional<std::string>>(row, "remote_id"));
    // An event with no server identifier gets its local id as text, so id must already have been
    // read. After this, remote_id alone no longer tells whether the column was NULL. An empty text
    // is not NULL and is kept as it is.
    event.remote.remote_id = remote_id ? std::move(*remote_id) : event.id.to_string();
    QUILLPOST_TAKE(event.remote.remote_rev, read_column<std::optional<std::string>>(row, "remote_rev"));
    QUILLPOST_TAKE(event.uid, read_column<std::string>(row, "uid"));
    QUILLPOST_TAKE(event.ical_blob_ref, read_fingerprint(row, "ical_blob_hash"));
    QUILLPOST_TAKE(event.title, text_or_empty(row, "title", std::string()));
    QUILLPOST_TAKE(event.description, text_or_empty(row, "description", std::string()));
    QUILLPOST_TAKE(event.location, text_or_empty(row, "location", std::string()));
    QUILLPOST_TAKE(event.start, read_instant(row, "start_utc"));
    QUILLPOST_TAKE(event.end, read_instant(row, "end_utc"));
    QUILLPOST_TAKE(event.all_day, read_column<bool>(row, "all_day"));
    QUILLPOST_TAKE(event.tz, read_column<std::optional<std::string>>(row, "tz"));

    std::optional<std::string> rrule;
    QUILLPOST_TAKE(rrule, read_column<std::optional<std::string>>(row, "rrule"));
    std::optional<std::vector<DateTime>> rdates;
    QUILLPOST_TAKE(rdates, decode_datetime_list_column(row, "rdates_json"));
    std::optional<std::vector<DateTime>> exdates;
    QUILLPOST_TAKE(exdates, decode_datetime_list_column(row, "exdates_json"));
    // A NULL rrule with both lists NULL or empty means a single event, and recurrence stays unset.
    // One exdate without a rule is enough to create a recurrence, with no rrule and that one date.
    // A rule that is present counts even if its text is empty.
    const bool has_dates = (rdates && !rdates->empty()) || (exdates && !exdates->empty());
    if (rrule || has_dates) {
        event.recurrence = contracts::Recurrence{std::move(rrule), rdates.value_or(std::vector<DateTime>{}),
                                                 exdates.value_or(std::vector<DateTime>{})};
    }

    QUILLPOST_TAKE(event.recurrence_id, read_column<std::optional<std::string>>(row, "recurrence_id"));
    QUILLPOST_TAKE(event.master_id, read_optional_local_id(row, "master_id"));
    QUILLPOST_TAKE(event.organizer, decode_organizer_column(row));
    std::optional<std::vector<contracts::Attendee>> attendees;
    QUILLPOST_TAKE(attendees, decode_attendees_column(row));
    // From here on NULL and an empty list look the same to callers; reminders and attachments are
    // treated alike.
    event.attendees = attendees.value_or(std::vector<contracts::Attendee>{});
    QUILLPOST_TAKE(event.my_partstat, decode_partstat_column(row));
    std::optional<std::vector<contracts::Reminder>> reminders;
    QUILLPOST_TAKE(reminders, decode_reminders_column(row));
    event.reminders = reminders.value_or(std::vector<contracts::Reminder>{});
    std::optional<contracts::EventStatus> status;
    QUILLPOST_TAKE(status, decode_event_status_column(row));
    // A NULL status reads as Confirmed, and a NULL transparency below as Busy. A text that is
    // present but does not decode fails the row instead of falling back.
    event.status = status.value_or(contracts::EventStatus::Confirmed);
    std::optional<contracts::Transparency> transparency;
    QUILLPOST_TAKE(transparency, decode_transparency_column(row));
    event.transparency = transparency.value_or(contracts::Transparency::Busy);
    QUILLPOST_TAKE(event.meet, decode_meet_column(row));
    std::optional<std::vector<AttachmentMeta>> attachments;
    QUILLPOST_TAKE(attachments, decode_attachments_column(row));
    event.attachments = attachments.value_or(std::vector<AttachmentMeta>{});
    // The etag has no column of its own here; it repeats remote_rev, which must be read first.
    event.etag = event.remote.remote_rev;
    QUILLPOST_TAKE(event.os_index_state,
                   read_optional_bare_enum_column<contracts::OsIndexState>(row, "os_index_state"));
    QUILLPOST_TAKE(event.os_index_at, read_optional_instant(row, "os_index_at"));
#undef QUILLPOST_TAKE
    return event;
}

std::string attachment_list_to_json(const std::vector<AttachmentMeta>& attachments) {
    return encode_json_column(attachments);
}

// A JSON error is turned into a conversion failure, so decode_attachments_column can pass it on as
// its own error type. NULL has no meaning here and must be handled by the caller.
std::expected<std::vector<AttachmentMeta>, SqlError> parse_attachment_list(std::string_view text) {
    auto list = contracts::json::read_json_text<std::vector<AttachmentMeta>>(text);
    if (!list) return std::unexpected(store::detail::conversion_failure(list.error().message()));
    return std::move(*list);
}

std::string serialize_calendar_record(const Calendar& calendar) {
    return encode_json_column(calendar);
}

std::expected<Calendar, StoreError> deserialize_calendar_record(std::string_view text) {
    return decode_json_column<Calendar>(text);
}

// The caller names the column and also decides what NULL stands for, since no default list is put
// in its place.
std::expected<std::optional<std::vector<contracts::Labelled>>, SqlError> decode_labelled_list_column(
    const Row& row, std::string_view column) {
    return read_optional_json_column<std::vector<contracts::Labelled>>(row, column);
}

}  // namespace quillpost::store::records
