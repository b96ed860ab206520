#pragma once
// Helpers of the calendar, reminder and task tests: an independent iCalendar reader to check written text with,
// appointments stored the way sync stores a server's resource, and drafts as the page sends them.

#include <libical/ical.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "support.hpp"

namespace quillpost::core::testing {

using contracts::DateTime;

// The errors libical reports for the text, each X-LIC-ERROR text on a line of its own. libical flags a text
// property with an empty value ("DESCRIPTION:"), which RFC 5545 allows; that notice is not counted.
inline std::string libical_errors(icalcomponent* component) {
    std::string out;
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        const std::string text = icalproperty_get_xlicerror(p);
        if (!text.starts_with("No value for ")) out += text + "\n";
    }
    for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child != nullptr;
         child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        out += libical_errors(child);
    }
    return out;
}

// The number of components of `kind` libical reads from the text, or -1 when it reports an error.
inline int libical_components(std::string_view text, icalcomponent_kind kind) {
    const std::string copy(text);
    icalcomponent* root = icalparser_parse_string(copy.c_str());
    if (root == nullptr) return -1;
    int count = -1;
    const std::string errors = libical_errors(root);
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT && errors.empty()) {
        count = icalcomponent_count_components(root, kind);
    } else {
        ADD_FAILURE() << "libical: " << errors;
    }
    icalcomponent_free(root);
    return count;
}

// The starts (Unix seconds) libical gives the resource in [from, to): the master's rule set expanded by libical,
// every occurrence a live override replaces taken out, the overrides' own starts added; sorted.
inline std::vector<std::int64_t> libical_starts(std::string_view text, std::int64_t from, std::int64_t to) {
    const std::string copy(text);
    icalcomponent* root = icalparser_parse_string(copy.c_str());
    std::vector<std::int64_t> starts;
    if (root == nullptr) {
        ADD_FAILURE() << "libical cannot read " << text;
        return starts;
    }
    auto instant = [](icaltimetype time) {
        return static_cast<std::int64_t>(icaltime_as_timet_with_zone(time, time.zone));
    };
    std::vector<std::int64_t> replaced;
    std::vector<std::int64_t> moved;
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event != nullptr;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) == nullptr) continue;
        // libical leaves the RECURRENCE-ID's zone unresolved: look its TZID up as libical does for DTSTART.
        icalproperty* recurrence = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        icaltimetype original = icalproperty_get_recurrenceid(recurrence);
        if (icalparameter* tzid = icalproperty_get_first_parameter(recurrence, ICAL_TZID_PARAMETER)) {
            icaltimezone* zone = icalcomponent_get_timezone(root, icalparameter_get_tzid(tzid));
            if (zone == nullptr) zone = icaltimezone_get_builtin_timezone(icalparameter_get_tzid(tzid));
            EXPECT_NE(zone, nullptr) << icalparameter_get_tzid(tzid);
            original = icaltime_set_timezone(&original, zone);
        }
        replaced.push_back(instant(original));
        const std::int64_t start = instant(icalcomponent_get_dtstart(event));
        if (icalcomponent_get_status(event) != ICAL_STATUS_CANCELLED && start >= from && start < to) {
            moved.push_back(start);
        }
    }
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event != nullptr;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr) continue;
        struct Found {
            std::vector<std::int64_t>* starts;
            const std::vector<std::int64_t>* replaced;
            std::int64_t from;
            std::int64_t to;
        } found{&starts, &replaced, from, to};
        icalcomponent_foreach_recurrence(
            event, icaltime_from_timet_with_zone(static_cast<time_t>(from), 0, icaltimezone_get_utc_timezone()),
            icaltime_from_timet_with_zone(static_cast<time_t>(to), 0, icaltimezone_get_utc_timezone()),
            [](icalcomponent*, struct icaltime_span* span, void* data) {
                auto* range = static_cast<Found*>(data);
                const std::int64_t start = span->start;
                if (start < range->from || start >= range->to) return;
                if (std::find(range->replaced->begin(), range->replaced->end(), start) != range->replaced->end()) {
                    return;
                }
                range->starts->push_back(start);
            },
            &found);
    }
    icalcomponent_free(root);
    starts.insert(starts.end(), moved.begin(), moved.end());
    std::sort(starts.begin(), starts.end());
    return starts;
}

inline std::string read_fixture(std::string_view name) {
    std::ifstream in(std::string(QUILLPOST_CORE_FIXTURES) + "/" + std::string(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stored as a new appointment of the calendar, as synchronisation stores a server's resource.
inline contracts::Event store_resource(store::Store& store, LocalId calendar, std::string_view text) {
    auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
    EXPECT_TRUE(parsed);
    if (!parsed) return {};
    std::size_t master = 0;
    for (std::size_t i = 0; i < parsed->events.size(); ++i) {
        if (!parsed->events[i].recurrence_id) {
            master = i;
            break;
        }
    }
    auto snapshot = store::calendar::snapshot_of_event(parsed->events[master]);
    auto saved = store::calendar::save_event(store, calendar, std::nullopt, snapshot, text, true, false);
    EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
    return saved ? *saved : contracts::Event{};
}

// A row written as it stands, with its content as the body and dates that overlap any range: what a server
// delta may leave in the store.
inline LocalId insert_raw_event(store::Store& store, LocalId calendar, std::string_view uid,
                                std::optional<std::string> recurrence, std::string_view text) {
    auto body = store::store_blob(store, text);
    EXPECT_TRUE(body);
    if (!body) return LocalId();
    execute(store,
            "INSERT INTO events(calendar_id,uid,recurrence_id,ical_blob_hash,title,start_utc,end_utc) "
            "VALUES(?1,?2,?3,?4,'',0,4102444800)",
            {calendar, uid, recurrence, *body});
    return LocalId(read_number(store, "SELECT max(id) FROM events"));
}

inline std::string stored_text(store::Store& store, const contracts::Fingerprint& address) {
    auto bytes = store::read_blob(store, address);
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

inline DateTime at(std::string_view rfc3339) {
    auto parsed = contracts::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed) << rfc3339;
    return parsed.value_or(DateTime());
}

inline contracts::EventDraft new_draft(LocalId calendar, std::string_view title, DateTime start, DateTime end,
                                       std::string token = "creation-token-0001") {
    contracts::EventDraft draft;
    draft.calendar_id = calendar;
    draft.creation_token = std::move(token);
    draft.title = std::string(title);
    draft.start = start;
    draft.end = end;
    draft.status = contracts::EventStatus::Confirmed;
    draft.transparency = contracts::Transparency::Busy;
    return draft;
}

// The draft that edits the stored event as it was read.
inline contracts::EventDraft edit_draft(const contracts::EventDetail& detail) {
    const contracts::Event& event = detail.event;
    contracts::EventDraft draft;
    draft.id = event.id;
    draft.calendar_id = event.calendar_id;
    draft.expected_revision = detail.revision;
    draft.title = event.title;
    draft.description = event.description;
    draft.location = event.location;
    draft.start = event.start;
    draft.end = event.end;
    draft.all_day = event.all_day;
    draft.tz = event.tz;
    draft.recurrence = event.recurrence;
    draft.organizer = event.organizer;
    draft.attendees = event.attendees;
    draft.reminders = event.reminders;
    draft.status = event.status;
    draft.transparency = event.transparency;
    draft.meet = event.meet;
    draft.attachments = event.attachments;
    return draft;
}

// The Local Folders calendar made at start-up.
inline LocalId local_calendar(store::Store& store) {
    return LocalId(read_number(store,
                               "SELECT id FROM calendars WHERE account_id=(SELECT id FROM accounts WHERE "
                               "kind='local') ORDER BY id LIMIT 1"));
}

inline LocalId add_calendar(store::Store& store, LocalId account, std::string_view name, bool visible = true) {
    execute(store, "INSERT INTO calendars(account_id,name,colour,remote_id,is_visible) VALUES(?1,?2,'#000000',?2,?3)",
            {account, name, visible ? 1 : 0});
    return LocalId(read_number(store, "SELECT max(id) FROM calendars"));
}

}  // namespace quillpost::core::testing
