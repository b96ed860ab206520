#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/contracts/model/recurrence.hpp"

namespace quillpost::contracts {

// Calendar user type of a participant.
enum class AttendeeKind { Individual, Room, Resource };
QUILLPOST_ENUM(AttendeeKind, Individual, Room, Resource)
QUILLPOST_MODULE(AttendeeKind, "quillpost_contracts::model")

enum class AttendeeRole { Chair, Required, Optional, NonParticipant };
QUILLPOST_ENUM(AttendeeRole, Chair, Required, Optional, NonParticipant)
QUILLPOST_MODULE(AttendeeRole, "quillpost_contracts::model")

// A participant's answer to an invitation; also the account holder's own answer.
enum class PartStat { NeedsAction, Accepted, Declined, Tentative, Delegated };
QUILLPOST_ENUM(PartStat, NeedsAction, Accepted, Declined, Tentative, Delegated)
QUILLPOST_MODULE(PartStat, "quillpost_contracts::model")

enum class EventStatus { Tentative, Confirmed, Cancelled };
QUILLPOST_ENUM(EventStatus, Tentative, Confirmed, Cancelled)
QUILLPOST_MODULE(EventStatus, "quillpost_contracts::model")

// Whether an event's time counts as busy.
enum class Transparency { Free, Busy };
QUILLPOST_ENUM(Transparency, Free, Busy)
QUILLPOST_MODULE(Transparency, "quillpost_contracts::model")

// One participant. Its compact JSON text is also its canonical form: transfers sort these texts to check that an
// appointment's participants survived a copy, so the key order and spelling must not change.
struct Attendee {
    Address address;
    AttendeeKind kind = AttendeeKind::Individual;
    AttendeeRole role{};
    PartStat partstat{};
    bool rsvp = false;
    friend bool operator==(const Attendee&, const Attendee&) = default;
};
QUILLPOST_RECORD(Attendee, (address, kind, role, partstat, rsvp))
QUILLPOST_MODULE(Attendee, "quillpost_contracts::model")

// One alarm.
struct Reminder {
    // Negative values fire after the start and are kept as given.
    std::int32_t minutes_before = 0;
    std::optional<std::string> description;
    friend bool operator==(const Reminder&, const Reminder&) = default;
};
QUILLPOST_RECORD(Reminder, (minutes_before, description))
QUILLPOST_MODULE(Reminder, "quillpost_contracts::model")

// One appointment: a single event, the master of a series (with `recurrence`), or a record replacing one
// occurrence of a series (with `recurrence_id` and the master's `uid`).
struct Event {
    LocalId id;
    LocalId calendar_id;
    // An event no server knows carries its own `id`, as decimal text, as `remote_id`.
    RemoteRef remote;
    std::string uid;
    Fingerprint ical_blob_ref;
    std::string title;
    std::string description;
    std::string location;
    // All-day events run from a UTC midnight to a UTC midnight, with no `tz`.
    DateTime start;
    DateTime end;
    bool all_day = false;
    // IANA zone name in which the wall-clock times and the recurrence are kept.
    std::optional<std::string> tz;
    std::optional<Recurrence> recurrence;
    // Identity of the replaced occurrence as the calendar formats write it; opaque, compared byte for byte.
    std::optional<std::string> recurrence_id;
    std::optional<LocalId> master_id;
    std::optional<Address> organizer;
    std::vector<Attendee> attendees;
    std::optional<PartStat> my_partstat;
    std::vector<Reminder> reminders;
    EventStatus status{};
    Transparency transparency{};
    std::optional<MeetLink> meet;
    std::vector<AttachmentMeta> attachments;
    // For an event loaded from the store, the same value as `remote.remote_rev`.
    std::optional<std::string> etag;
    std::optional<OsIndexState> os_index_state;
    std::optional<DateTime> os_index_at;
    friend bool operator==(const Event&, const Event&) = default;
};
QUILLPOST_RECORD(Event, (id, calendar_id, remote, uid, ical_blob_ref, title, description, location, start, end, all_day,
                         tz, recurrence, recurrence_id, master_id, organizer, attendees, my_partstat, reminders, status,
                         transparency, meet, attachments, etag, os_index_state, os_index_at))
QUILLPOST_MODULE(Event, "quillpost_contracts::model")

// One appointment as the page receives it, with the revision that a later save or delete hands back.
struct EventDetail {
    Event event;
    Fingerprint revision;
    friend bool operator==(const EventDetail&, const EventDetail&) = default;
};
QUILLPOST_RECORD(EventDetail, (event, revision))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct RecordTraits<Attendee> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"kind"};
};

template <>
struct RecordTraits<Event> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    // Optional already; listed so that the array form may end after `etag` or after `os_index_state`.
    static constexpr std::array<std::string_view, 2> defaulted_fields{"os_index_state", "os_index_at"};
};

}  // namespace quillpost::contracts::json
