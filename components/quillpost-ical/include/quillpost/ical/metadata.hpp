#pragma once
// Organizer, attendees, alarms, status, transparency, meeting link, attachments and recurrence lists of one
// VEVENT, read strictly: what the shared model cannot hold is refused, not approximated.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/recurrence.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

struct EventMetadata {
    std::optional<contracts::Address> organizer;
    std::vector<contracts::Attendee> attendees;
    std::vector<contracts::Reminder> reminders;
    contracts::EventStatus status = contracts::EventStatus::Confirmed;
    contracts::Transparency transparency = contracts::Transparency::Busy;
    std::optional<contracts::MeetLink> meet;
    std::vector<contracts::AttachmentMeta> attachments;
    std::optional<contracts::Recurrence> recurrence;
};

// The property that carries the maker's meeting-room id beside a meeting link.
inline constexpr std::string_view kMeetRoomProperty = "X-RUZUVIR-MEET-ROOM";

[[nodiscard]] std::expected<EventMetadata, contracts::ProviderError> extract_event_metadata(const Component& event,
                                                                                            const Zone& default_zone);

[[nodiscard]] std::expected<std::vector<contracts::Attendee>, contracts::ProviderError> read_event_attendees(
    const Component& event);
[[nodiscard]] std::expected<std::vector<contracts::Reminder>, contracts::ProviderError> read_event_reminders(
    const Component& event);
std::vector<contracts::AttachmentMeta> read_event_attachments(const Component& event);

// An ORGANIZER or ATTENDEE value: a mailto address, with the CN parameter as its name.
[[nodiscard]] std::expected<contracts::Address, contracts::ProviderError> parse_calendar_address(
    const Property& property);

// The first parameter named `name` (exact), quotes removed and the caret escapes of parameter values decoded;
// none when it is missing or has no value.
std::optional<std::string> ical_parameter_value(const std::vector<Parameter>& parameters, std::string_view name);

// Whether a text may stand as an event's meeting link: what the event writer accepts, so that an event read with
// it can be written back.
bool is_writable_meeting_url(std::string_view url);

}  // namespace quillpost::ical
