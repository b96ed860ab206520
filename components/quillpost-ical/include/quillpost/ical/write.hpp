#pragma once
// Writing a new event resource: one VCALENDAR with one VEVENT, fully determined by its arguments.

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

// The content of one appointment as the writer and the updater take it.
struct EventContent {
    std::string uid;
    std::string title;
    std::string description;
    std::string location;
    Instant start;
    Instant end;
    // `start` and `end` are then UTC midnights and `tz` is absent.
    bool all_day = false;
    // IANA zone in which start, end and recurrence dates are written.
    std::optional<std::string> tz;
    std::optional<contracts::Recurrence> recurrence;
    std::optional<contracts::Address> organizer;
    std::vector<contracts::Attendee> attendees;
    std::vector<contracts::Reminder> reminders;
    contracts::EventStatus status = contracts::EventStatus::Confirmed;
    contracts::Transparency transparency = contracts::Transparency::Busy;
    std::optional<contracts::MeetLink> meet;
    // Must be empty for a new event.
    std::vector<contracts::AttachmentMeta> attachments;
    friend bool operator==(const EventContent&, const EventContent&) = default;
};

// The same content and `created` always give the same bytes. `created` is written as DTSTAMP and CREATED.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> write_event_ical(const EventContent& content,
                                                                                    const Instant& created);

}  // namespace quillpost::ical
