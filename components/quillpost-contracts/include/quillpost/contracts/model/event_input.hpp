#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/recurrence.hpp"

namespace quillpost::contracts {

// An event edit handed in by the page: client-editable content only. Ownership and the stored form are resolved
// by the calendar domain; nothing here is checked beyond the JSON form. Read only, never written.
struct EventDraft {
    // The stored event the edit replaces; absent when creating.
    std::optional<LocalId> id;
    LocalId calendar_id;
    // The revision the edit was made from, as returned with the event.
    std::optional<Fingerprint> expected_revision;
    // Chosen by the client for one creation and repeated when it retries that creation.
    std::optional<std::string> creation_token;
    std::optional<std::string> uid;
    std::string title;
    std::string description;
    std::string location;
    RelaxedDateTime start;
    RelaxedDateTime end;
    bool all_day = false;
    // Not checked against the zone database here.
    std::optional<std::string> tz;
    std::optional<Recurrence> recurrence;
    // Opaque text, not a date.
    std::optional<std::string> recurrence_id;
    std::optional<Address> organizer;
    std::vector<Attendee> attendees;
    std::vector<Reminder> reminders;
    EventStatus status{};
    Transparency transparency{};
    std::optional<MeetLink> meet;
    std::vector<AttachmentMeta> attachments;
    friend bool operator==(const EventDraft&, const EventDraft&) = default;
};
QUILLPOST_RECORD(EventDraft, (id, calendar_id, expected_revision, creation_token, uid, title, description, location,
                              start, end, all_day, tz, recurrence, recurrence_id, organizer, attendees, reminders,
                              status, transparency, meet, attachments))
QUILLPOST_DOC(EventDraft, " Client-editable content only. Core resolves ownership and canonical storage.")

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct RecordTraits<EventDraft> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

}  // namespace quillpost::contracts::json
