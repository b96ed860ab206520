#pragma once
// The appointment record as the store keeps it: whole, as JSON text inside a calendar transfer plan, and spread
// over an `events` row whose JSON and enumeration columns are read by the decoders below.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/store/error.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {

using contracts::AttachmentMeta;
using contracts::Calendar;
using contracts::Event;

// The whole record, all 26 keys, absent values as null.
std::string serialize_event_record(const Event& event);
[[nodiscard]] std::expected<Event, StoreError> deserialize_event_record(std::string_view text);

// The ten JSON and enumeration columns of an `events` row, by column name. Absent is SQL NULL only.
[[nodiscard]] std::expected<std::optional<std::vector<contracts::DateTime>>, SqlError> decode_datetime_list_column(
    const Row& row, std::string_view column);
[[nodiscard]] std::expected<std::optional<contracts::Address>, SqlError> decode_organizer_column(const Row& row);
[[nodiscard]] std::expected<std::optional<std::vector<contracts::Attendee>>, SqlError> decode_attendees_column(
    const Row& row);
[[nodiscard]] std::expected<std::optional<contracts::PartStat>, SqlError> decode_partstat_column(const Row& row);
[[nodiscard]] std::expected<std::optional<std::vector<contracts::Reminder>>, SqlError> decode_reminders_column(
    const Row& row);
[[nodiscard]] std::expected<std::optional<contracts::EventStatus>, SqlError> decode_event_status_column(const Row& row);
[[nodiscard]] std::expected<std::optional<contracts::Transparency>, SqlError> decode_transparency_column(
    const Row& row);
[[nodiscard]] std::expected<std::optional<contracts::MeetLink>, SqlError> decode_meet_column(const Row& row);
[[nodiscard]] std::expected<std::optional<std::vector<AttachmentMeta>>, SqlError> decode_attachments_column(
    const Row& row);

// An `events` row (every column of the table by name, and the calendar's `account_id`) as an Event. Rows written
// by the store's event writers leave the ten detail columns NULL, and read with no organizer, attendees, reminders,
// meeting link or attachments, no own answer, Confirmed and Busy.
[[nodiscard]] std::expected<Event, SqlError> read_stored_event_row(const Row& row);

// The attachment list of a message or event column.
std::string attachment_list_to_json(const std::vector<AttachmentMeta>& attachments);
[[nodiscard]] std::expected<std::vector<AttachmentMeta>, SqlError> parse_attachment_list(std::string_view text);

// The destination calendar of a calendar transfer, kept whole in the plan.
std::string serialize_calendar_record(const Calendar& calendar);
[[nodiscard]] std::expected<Calendar, StoreError> deserialize_calendar_record(std::string_view text);

// A contact's `emails_json`, `phones_json` or `addresses_json` column; NULL is absent (an empty list to the
// contact reader).
[[nodiscard]] std::expected<std::optional<std::vector<contracts::Labelled>>, SqlError> decode_labelled_list_column(
    const Row& row, std::string_view column);

}  // namespace quillpost::store::records
