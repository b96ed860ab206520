/*
 * Builds the iCalendar text for one event and hands it back after a successful read of that same
 * text. Size and character checks run first. Then the header, an optional time zone definition and
 * the event's properties are appended in order to a single string, and the first failure ends the
 * call with an error in place of partial text. Small helpers check values, encode parameters and
 * map enums to iCalendar words. At the end the finished string goes through normalize_event_ical,
 * so a text the reader refuses is never returned.
 */
#include "quillpost/ical/write.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "error.hpp"
#include "event_writer.hpp"
#include "line_writer.hpp"
#include "quillpost/ical/duration.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/zone.hpp"
#include "text_checks.hpp"
#include "texts.hpp"
#include "zone_definition.hpp"

namespace quillpost::ical {
namespace {

using contracts::AttendeeKind;
using contracts::AttendeeRole;
using contracts::EventStatus;
using contracts::MeetProvider;
using contracts::PartStat;
using contracts::Transparency;

// Bytes, not characters, shared by the uid, title, description, location, address emails and
// names, and reminder descriptions. The recurrence rule and the meeting link have limits of their
// own.
constexpr std::size_t kTextBudget = 2097152;
constexpr std::size_t kMaxAttendees = 512;
constexpr std::size_t kMaxReminders = 32;
// Applies to RDATE and EXDATE together, counted before duplicates are dropped: 4000 of one and 97
// of the other are refused.
constexpr std::size_t kMaxRecurrenceDates = 4096;
// Ends in CRLF, so the next component can be appended directly.
constexpr std::string_view kHeader = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Calendar//EN\r\n";

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(protocol_failure(text));
}

// For single-line values. Empty is an error here, unlike in check_calendar_text, and the maximum
// is inclusive and counted in bytes.
[[nodiscard]] std::expected<void, ProviderError> check_property_value(std::string_view value, std::size_t maximum) {
    if (value.empty() || value.size() > maximum || has_control_code_point(value))
        return fail(texts::kInvalidCalendarPropertyValue);
    return {};
}

// For free text, where empty is fine and tab and newline are kept, but any other control character
// refuses the whole text.
[[nodiscard]] std::expected<void, ProviderError> check_calendar_text(std::string_view text) {
    if (text.size() > kTextBudget) return fail(texts::kInvalidCalendarText);
    for (std::size_t pos = 0; pos < text.size();) {
        // next_code_point moves pos forward itself, which is why the loop header has no increment.
        char32_t cp = next_code_point(text, pos);
        if (cp != '\t' && cp != '\n' && is_control(cp)) return fail(texts::kInvalidCalendarText);
    }
    return {};
}

// Replaces whatever error the serializer gives with one fixed text, so callers see the same
// failure for any property that cannot be written.
[[nodiscard]] std::expected<std::string, ProviderError> finish_property_line(std::string_view name,
                                                                             const std::vector<Parameter>& parameters,
                                                                             std::string_view value) {
    auto line = serialize_property_line(name, parameters, value);
    if (!line) return fail(texts::kCannotSerializeCalendarProperty);
    return std::move(*line);
}

[[nodiscard]] std::expected<std::string, ProviderError> text_property_line(std::string_view name,
                                                                           std::string_view value) {
    return finish_property_line(name, {}, value);
}

// RFC 6868 caret encoding, quoted.
std::string encode_parameter_text(std::string_view text) {
    // The quotes are part of the result, which lets a name hold commas, colons or semicolons.
    // Inside them a quote or newline would break the parameter, so both are written with a caret,
    // and the caret itself is doubled to stay unambiguous: Al "Bo"^ becomes "Al ^'Bo^'^^".
    std::string out = "\"";
    for (char c : text) {
        if (c == '^') {
            out += "^^";
        } else if (c == '\n') {
            out += "^n";
        } else if (c == '"') {
            out += "^'";
        } else {
            out.push_back(c);
        }
    }
    out += '"';
    return out;
}

// A checked property that is not yet a line. Parameters stay open so that the attendee loop can
// add its own before serializing; the organizer is written as it comes.
struct PendingProperty {
    std::string name;
    std::vector<Parameter> parameters;
    std::string value;
};

// Checks the address and turns it into a mailto value, with the display name, if there is one, as
// an encoded CN parameter.
[[nodiscard]] std::expected<PendingProperty, ProviderError> calendar_address_property(
    std::string_view name, const contracts::Address& address) {
    if (auto checked = check_property_value(address.email, 1024); !checked) return std::unexpected(checked.error());
    // These characters have a meaning of their own in a URI or in a property line. The address is
    // put after "mailto:" without any escaping, so one that holds them is refused, not rewritten.
    constexpr std::string_view kForbidden = "\"#%,:;<>?\\";
    bool plain =
        address.email.find('@') != std::string::npos && address.email.find_first_of(kForbidden) == std::string::npos;
    // Goes by code point, so white space outside ASCII is found too. The loop stops at the first
    // hit, or does not start if the address has already failed.
    for (std::size_t pos = 0; plain && pos < address.email.size();) {
        if (is_white_space(next_code_point(address.email, pos))) plain = false;
    }
    if (!plain) return fail(texts::kUsePlainCalendarEmailAddress);
    PendingProperty property{std::string(name), {}, "mailto:" + address.email};
    if (address.name) {
        if (auto checked = check_calendar_text(*address.name); !checked) return std::unexpected(checked.error());
        property.parameters.push_back({"CN", encode_parameter_text(*address.name)});
    }
    return property;
}

std::string_view status_text(EventStatus status) {
    switch (status) {
        case EventStatus::Tentative:
            return "TENTATIVE";
        case EventStatus::Cancelled:
            return "CANCELLED";
        // Any status other than the two above is written as CONFIRMED, so a new enum value needs
        // its own case to be told apart.
        default:
            return "CONFIRMED";
    }
}

std::string_view role_text(AttendeeRole role) {
    switch (role) {
        case AttendeeRole::Chair:
            return "CHAIR";
        case AttendeeRole::Optional:
            return "OPT-PARTICIPANT";
        case AttendeeRole::NonParticipant:
            return "NON-PARTICIPANT";
        default:
            return "REQ-PARTICIPANT";
    }
}

std::string_view partstat_text(PartStat partstat) {
    switch (partstat) {
        case PartStat::Accepted:
            return "ACCEPTED";
        case PartStat::Declined:
            return "DECLINED";
        case PartStat::Tentative:
            return "TENTATIVE";
        case PartStat::Delegated:
            return "DELEGATED";
        default:
            return "NEEDS-ACTION";
    }
}

// Bounds the amount of work before the texts are scanned character by character. Exactly 512
// attendees, 32 reminders or 2097152 bytes still pass.
[[nodiscard]] std::expected<void, ProviderError> check_counts_and_budget(const EventContent& content) {
    if (content.attendees.size() > kMaxAttendees || content.reminders.size() > kMaxReminders) {
        return fail(texts::kTooManyCalendarParticipantsReminders);
    }
    std::size_t total = 0;
    // Adds to the running total and reports whether it still fits. The overflow test comes first,
    // since a wrapped sum could look small enough to pass.
    auto add = [&](std::size_t bytes) { return !__builtin_add_overflow(total, bytes, &total) && total <= kTextBudget; };
    if (!add(content.uid.size()) || !add(content.title.size()) || !add(content.description.size()) ||
        !add(content.location.size())) {
        return fail(texts::kCalendarContentTooLarge);
    }
    if (content.tz) {
        if (auto checked = check_property_value(*content.tz, 128); !checked) return checked;
    }
    auto add_address = [&](const contracts::Address& address) {
        return add(address.email.size()) && (!address.name || add(address.name->size()));
    };
    if (content.organizer && !add_address(*content.organizer)) return fail(texts::kCalendarContentTooLarge);
    for (const contracts::Attendee& attendee : content.attendees) {
        if (!add_address(attendee.address)) return fail(texts::kCalendarContentTooLarge);
    }
    for (const contracts::Reminder& reminder : content.reminders) {
        if (reminder.description && !add(reminder.description->size())) return fail(texts::kCalendarContentTooLarge);
    }
    return {};
}

// The zone the times are written in: none (UTC form, "...Z") for a zone that is UTC under any of its names. A TZID
// naming UTC is valid, yet servers read it as UTC and store the value as "TZID=UTC:...Z", which is not iCalendar.
std::optional<std::string_view> written_zone(const EventContent& content) {
    if (!content.tz) return std::nullopt;
    // A name that Zone::find does not know is still returned as written. For a timed event the
    // definition lookup in write_event_text then refuses it. The returned view points into
    // content.tz, so content must outlive it.
    if (auto zone = Zone::find(*content.tz); zone && zone->is_utc()) return std::nullopt;
    return *content.tz;
}

}  // namespace

// The checked form: a recurrence that is_accepted_rule_set turns down is refused even if the text
// reads back well.
std::expected<std::string, ProviderError> write_event_ical(const EventContent& content, const Instant& created) {
    return write_event_text(content, created, RuleForm::Checked);
}

std::expected<std::string, ProviderError> write_event_text(const EventContent& content, const Instant& created,
                                                           RuleForm rule_form) {
    if (auto checked = check_counts_and_budget(content); !checked) return std::unexpected(checked.error());
    // iCalendar dates have exactly four year digits, so a year outside 1 to 9999 has no valid
    // DTSTAMP.
    if (int year = created.civil().year; year < 1 || year > 9999) return fail(texts::kInvalidCalendarCreationDate);
    if (auto checked = check_property_value(content.uid, 1024); !checked) return std::unexpected(checked.error());
    for (const std::string* text : {&content.title, &content.description, &content.location}) {
        if (auto checked = check_calendar_text(*text); !checked) return std::unexpected(checked.error());
    }
    // The end is exclusive. A timed event may have no length, but an all-day event covers at least
    // one day: 3 May alone runs from 3 May to 4 May.
    if (content.end < content.start || (content.end == content.start && content.all_day)) {
        return fail(texts::kAppointmentEndMustFollowStart);
    }
    if (!content.attachments.empty()) {
        return std::unexpected(unsupported_failure(texts::kAddingCalendarAttachmentsRequiresSource));
    }

    std::string out(kHeader);
    // Every TZID the event names comes with its definition.
    const std::optional<std::string_view> tz = written_zone(content);
    // All-day events are written as dates without a clock time, so they need no definition. For
    // timed ones it goes before BEGIN:VEVENT, as a sibling of the event inside the calendar.
    if (tz && !content.all_day) {
        auto definition = zone_definition_of(content);
        if (!definition) return fail(texts::kUnknownCalendarTimezone);
        out += *definition;
    }
    out += "BEGIN:VEVENT\r\n";
    auto append = [&](std::expected<std::string, ProviderError> line) -> std::expected<void, ProviderError> {
        if (!line) return std::unexpected(line.error());
        out += *line;
        return {};
    };
// Returns from write_event_text itself when a line fails, which a lambda could not do. It is
// undefined again once the last property is written.
#define QP_APPEND(expr)                                      \
    if (auto appended = append(expr); !appended) {           \
        return std::unexpected(std::move(appended).error()); \
    }
    std::string stamp = format_utc_stamp(created);
    QP_APPEND(text_property_line("UID", content.uid));
    QP_APPEND(finish_property_line("DTSTAMP", {}, stamp));
    QP_APPEND(finish_property_line("CREATED", {}, stamp));
    out += "SEQUENCE:0\r\n";
    QP_APPEND(format_ical_date_time_property("DTSTART", content.start, content.all_day, tz));
    // Formatted even when it will be left out, so an end that cannot be written is still an error.
    // With equal start and end the line is dropped, because iCalendar wants DTEND later than
    // DTSTART; the event then has a start and no length.
    auto dtend = format_ical_date_time_property("DTEND", content.end, content.all_day, tz);
    if (!dtend) return std::unexpected(dtend.error());
    if (content.end != content.start) out += *dtend;
    QP_APPEND(text_property_line("SUMMARY", content.title));
    QP_APPEND(text_property_line("DESCRIPTION", content.description));
    QP_APPEND(text_property_line("LOCATION", content.location));
    QP_APPEND(text_property_line("STATUS", status_text(content.status)));
    QP_APPEND(text_property_line("TRANSP", content.transparency == Transparency::Free ? "TRANSPARENT" : "OPAQUE"));

    if (content.recurrence) {
        const contracts::Recurrence& recurrence = *content.recurrence;
        if (recurrence.rdates.size() + recurrence.exdates.size() > kMaxRecurrenceDates) {
            return fail(texts::kTooManyCalendarRecurrenceDates);
        }
        if (recurrence.rrule) {
            if (auto checked = check_property_value(*recurrence.rrule, 4096); !checked) {
                return std::unexpected(checked.error());
            }
            QP_APPEND(finish_property_line("RRULE", {}, *recurrence.rrule));
        }
        // Works on a sorted copy, as content is const and unique only removes neighbours that are
        // equal. The dates 5 May, 1 May, 5 May give two lines, 1 May first, and input order does
        // not affect the text.
        for (auto [name, list] : {std::pair{"RDATE", &recurrence.rdates}, std::pair{"EXDATE", &recurrence.exdates}}) {
            std::vector<Instant> dates = *list;
            std::ranges::sort(dates);
            auto [first, last] = std::ranges::unique(dates);
            dates.erase(first, last);
            for (const Instant& date : dates) {
                QP_APPEND(format_ical_date_time_property(name, date, content.all_day, tz));
            }
        }
    }

    if (content.organizer) {
        auto organizer = calendar_address_property("ORGANIZER", *content.organizer);
        if (!organizer) return std::unexpected(organizer.error());
        QP_APPEND(finish_property_line(organizer->name, organizer->parameters, organizer->value));
    }
    for (const contracts::Attendee& attendee : content.attendees) {
        auto property = calendar_address_property("ATTENDEE", attendee.address);
        if (!property) return std::unexpected(property.error());
        // No CUTYPE is written for other kinds; iCalendar then takes the attendee to be an
        // individual.
        if (attendee.kind == AttendeeKind::Room) property->parameters.push_back({"CUTYPE", "ROOM"});
        if (attendee.kind == AttendeeKind::Resource) property->parameters.push_back({"CUTYPE", "RESOURCE"});
        property->parameters.push_back({"ROLE", std::string(role_text(attendee.role))});
        property->parameters.push_back({"PARTSTAT", std::string(partstat_text(attendee.partstat))});
        property->parameters.push_back({"RSVP", attendee.rsvp ? "TRUE" : "FALSE"});
        QP_APPEND(finish_property_line(property->name, property->parameters, property->value));
    }

    if (content.meet) {
        const contracts::MeetLink& meet = *content.meet;
        if (auto checked = check_property_value(meet.url, 8192); !checked) return std::unexpected(checked.error());
        // The reader's test, so that a link read from an event is one the writer takes back.
        if (!is_writable_meeting_url(meet.url)) return fail(texts::kMeetingLinksMustUseHttps);
        // A room id must be present for this provider and absent for any other. Either mismatch
        // refuses the event, so an id is never silently dropped.
        if (meet.provider == MeetProvider::Ruzuvir) {
            if (!meet.room_id) return fail(texts::kMeetingRoomMismatch);
            if (auto checked = check_property_value(*meet.room_id, 1024); !checked) {
                return std::unexpected(checked.error());
            }
            QP_APPEND(text_property_line(kMeetRoomProperty, *meet.room_id));
        } else if (meet.room_id) {
            return fail(texts::kMeetingRoomMismatch);
        }
        QP_APPEND(finish_property_line("CONFERENCE", {}, meet.url));
    }

    for (const contracts::Reminder& reminder : content.reminders) {
        // The default stands in for a missing description; one that is present but empty stays
        // empty.
        std::string_view description = reminder.description ? std::string_view(*reminder.description) : "Reminder";
        if (auto checked = check_calendar_text(description); !checked) return std::unexpected(checked.error());
        out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
        std::int64_t minutes = reminder.minutes_before;
        std::string trigger =
            minutes > 0 ? "-PT" + std::to_string(minutes) + "M" : "PT" + std::to_string(std::llabs(minutes)) + "M";
        QP_APPEND(finish_property_line("TRIGGER", {}, trigger));
        QP_APPEND(text_property_line("DESCRIPTION", description));
        out += "END:VALARM\r\n";
    }
#undef QP_APPEND
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";

    // Runs for both rule forms. Its result is used for checks alone; the caller gets the text as
    // built above.
    auto read_back = normalize_event_ical(out, Zone::utc());
    if (!read_back) {
        // The editor's rule is named as the writer's own refusal, whoever reads it back first.
        const auto* refused = read_back.error().get_if<ProviderError::Protocol>();
        if (refused && refused->detail.id() == texts::kUnsupportedRecurrenceRuleDate.id()) {
            return fail(contracts::kInvalidRecurrenceRule);
        }
        return std::unexpected(read_back.error());
    }
    const NormalizedEvent& event = read_back->events.front();
    // Reading the calendar can succeed while this event's metadata holds an error of its own, so
    // it is tested separately.
    if (!event.metadata) return std::unexpected(event.metadata.error());
    // Uses the recurrence text as the reader normalized it, not the caller's rrule. Other rule
    // forms skip this test, though not the read-back before it.
    if (rule_form == RuleForm::Checked && !is_accepted_rule_set(event.recurrence_text)) {
        return fail(contracts::kInvalidRecurrenceRule);
    }
    return out;
}

}  // namespace quillpost::ical
