/*
 * Turns one Graph event, held as parsed JSON, into the text of a VCALENDAR and wraps it with its
 * reference and UID as a ResourceChange. graph_event_to_ical drives the work: it reads members
 * through the null-tolerant helpers, gathers unfolded content lines in a vector, then folds, joins
 * and checks them as a whole. Times go through graph_parse_utc_date_time, the description through
 * graph_event_body_text, and text values and quoted names through the two escape functions. No
 * state is kept between calls. The first defect found ends the conversion with an error, so a
 * caller never receives partial text.
 */
#include "events.hpp"

#include <charconv>
#include <cstdio>

#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/zone.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderResult;

// Lookups are made on objects only; a value of another kind gives null, just like a missing key.
// Callers can therefore test one pointer for both cases.
const JsonValue* member(const JsonValue& value, std::string_view key) {
    return value.if_object() != nullptr ? value.find(key) : nullptr;
}

// The match is exact and case-sensitive, and null or a non-string counts as no match. Callers can
// pass the result of member straight in, and an absent field falls to their default branch.
bool is_text(const JsonValue* value, std::string_view expected) {
    return value != nullptr && value->if_string() != nullptr && *value->if_string() == expected;
}

// Only A to Z are folded, without the C locale, so the result is the same on every machine. Bytes
// of multi-byte UTF-8 characters must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// C0 controls, DELETE and the C1 controls (as UTF-8).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20U || c == 0x7FU) return true;
        // In UTF-8 the C1 controls are the byte C2 followed by 80 to 9F. U+0085 is C2 85 and is
        // caught, while the no-break space, C2 A0, passes.
        if (c == 0xC2U && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80U && next <= 0x9FU) return true;
        }
    }
    return false;
}

// Scans the extended properties for the one whose id is exactly kCalendarUidPropertyId. The first
// match decides: if its value is missing or not a string the result is empty, and the caller falls
// back to iCalUId.
std::optional<std::string> app_uid(const JsonValue& event) {
    const auto* properties = member(event, "singleValueExtendedProperties");
    if (properties == nullptr || properties->if_array() == nullptr) return std::nullopt;
    for (const auto& property : *properties->if_array()) {
        if (property.if_object() == nullptr || !is_text(property.find("id"), kCalendarUidPropertyId)) continue;
        const auto* value = property.find("value");
        if (value == nullptr || value->if_string() == nullptr) return std::nullopt;
        return *value->if_string();
    }
    return std::nullopt;
}

// Gives either a UTC stamp or, for an all-day event, a bare date such as
// "DTSTART;VALUE=DATE:20240501". The date is taken from the UTC civil time, so it is right only
// while midnight of the event's day arrives as 00:00 UTC.
std::string date_line(std::string_view name, const contracts::DateTime& at, bool all_day) {
    if (!all_day) return std::string(name) + ":" + ical::format_utc_stamp(at);
    const auto civil = at.civil();
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(civil.year), civil.month, civil.day);
    return std::string(name) + ";VALUE=DATE:" + buffer;
}

// Maps Graph's response words to iCalendar PARTSTAT values. Any other word, such as
// "notResponded", and a missing status both become NEEDS-ACTION, so an attendee line always has a
// PARTSTAT.
std::string partstat(const JsonValue& attendee) {
    const auto* response = member(attendee, "status");
    const auto* text = response != nullptr ? member(*response, "response") : nullptr;
    if (is_text(text, "accepted")) return "ACCEPTED";
    if (is_text(text, "declined")) return "DECLINED";
    if (is_text(text, "tentativelyAccepted")) return "TENTATIVE";
    return "NEEDS-ACTION";
}

// The reminder's minutes: an integer in 0..40320.
std::optional<std::int64_t> reminder_minutes(const JsonValue* value) {
    if (value == nullptr || value->if_number() == nullptr) return std::nullopt;
    // The number is written back as JSON text and parsed as an integer, which avoids rounding:
    // "15" is consumed whole and gives 15, while "7.5" stops at the point and is refused by the
    // end check.
    auto text = contracts::json::write_json(*value);
    std::int64_t minutes = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (minutes < 0 || minutes > kMaxReminderMinutes) return std::nullopt;
    return minutes;
}

}  // namespace

// Missing, non-string and empty members all look the same to the caller. Use member directly where
// an absent value has to be an error.
std::string graph_text_field(const JsonValue& value, std::string_view key) {
    const auto* found = member(value, key);
    return found != nullptr && found->if_string() != nullptr ? *found->if_string() : std::string();
}

// Carriage returns go before the escaping, so a CRLF from Graph reaches escape_text_value as a
// single line feed.
std::string graph_ical_escape_text(std::string_view text) {
    std::string without_cr;
    without_cr.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') without_cr += c;
    }
    return ical::escape_text_value(without_cr);
}

// Quotes, line feeds and carets can't stand as themselves inside the quoted value, so each gets a
// caret pair: Ann "A" becomes "Ann ^'A^'" with the outer quotes included. The caret itself is
// doubled so that a name already containing ^n is not read back as a line break.
std::string graph_ical_escape_param(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '^':
                out += "^^";
                break;
            case '"':
                out += "^'";
                break;
            case '\r':
                break;
            case '\n':
                out += "^n";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

ProviderResult<contracts::DateTime> graph_parse_utc_date_time(const JsonValue& value) {
    const auto* zone = member(value, "timeZone");
    const auto* text = member(value, "dateTime");
    // No zone conversion happens here, so a time in any other zone is refused rather than read as
    // if it were UTC.
    if (!(is_text(zone, "UTC") || is_text(zone, "Etc/UTC")) || text == nullptr || text->if_string() == nullptr) {
        return std::unexpected(invalid_graph_response());
    }
    const std::string_view s = *text->if_string();
    // "YYYY-MM-DDTHH:MM:SS" then an optional "." and digits, nothing else.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<unsigned> {
        unsigned v = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return v;
    };
    // The length test comes first because the fixed positions after it are indexed without further
    // checks.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
        return std::unexpected(invalid_graph_response());
    }
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::unexpected(invalid_graph_response());
    std::uint32_t nanos = 0;
    if (s.size() > 19) {
        // A length of exactly 20 means a point with no digits behind it, which is refused.
        if (s[19] != '.' || s.size() == 20) return std::unexpected(invalid_graph_response());
        // The first fraction digit counts 100000000 nanoseconds and each later one a tenth of
        // that, so ".25" gives 200000000 + 50000000 = 250000000. After nine digits the scale is 0:
        // further digits are still checked but add nothing, and the sum stays at or below
        // 999999999.
        std::uint32_t scale = 100000000;
        for (std::size_t i = 20; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::unexpected(invalid_graph_response());
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
        }
    }
    // Up to here only the shape is known to be right: "2024-13-01T00:00:00" passes the digit
    // checks. Whether the fields form a real date is for from_civil to decide. The narrowing casts
    // lose nothing, since two digits are at most 99.
    auto at = contracts::DateTime::from_civil(
        contracts::CivilDateTime{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month),
                                 static_cast<std::uint8_t>(*day), static_cast<std::uint8_t>(*hour),
                                 static_cast<std::uint8_t>(*minute), static_cast<std::uint8_t>(*second), nanos});
    if (!at) return std::unexpected(invalid_graph_response());
    return *at;
}

// Content that isn't marked as HTML is returned unchanged, and a missing body gives empty text.
// HTML is wrapped in a minimal MIME message, so the mail parser does the conversion to text and
// its error is passed on.
ProviderResult<std::string> graph_event_body_text(const JsonValue& event) {
    const auto* body = member(event, "body");
    const std::string content = body != nullptr ? graph_text_field(*body, "content") : std::string();
    const auto* type = body != nullptr ? member(*body, "contentType") : nullptr;
    if (type == nullptr || type->if_string() == nullptr || !equal_ignoring_ascii_case(*type->if_string(), "html")) {
        return content;
    }
    // The empty line ends the headers; without it the content would be parsed as header lines. The
    // charset is UTF-8 because that is how the JSON strings are held. The empty reference and
    // state only fill the parser's parameters.
    const std::string message = "Content-Type: text/html; charset=utf-8\r\nMIME-Version: 1.0\r\n\r\n" + content;
    auto parsed = mime::parse_mime_message(mime::as_raw(message), contracts::RemoteRef{}, contracts::MessageState{});
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(parsed->text);
}

// Identity, times and the all-day flag are required, and their absence is an error. Subject,
// location, status and similar fields fall back to empty text or a default. The vector's order is
// the order of the output, so a new event property must be pushed before END:VEVENT.
ProviderResult<contracts::ResourceChange> graph_event_to_ical(contracts::LocalId account, const JsonValue& event) {
    const auto* id = member(event, "id");
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(invalid_graph_response());
    }
    auto application_uid = app_uid(event);
    const auto* ical_uid = member(event, "iCalUId");
    // iCalUId must be present and non-empty even when the application's own UID is the one used.
    if (ical_uid == nullptr || ical_uid->if_string() == nullptr || ical_uid->if_string()->empty()) {
        return std::unexpected(invalid_graph_response());
    }
    const std::string uid = application_uid ? *application_uid : *ical_uid->if_string();
    const auto* start_value = member(event, "start");
    const auto* end_value = member(event, "end");
    if (start_value == nullptr || end_value == nullptr) return std::unexpected(invalid_graph_response());
    auto start = graph_parse_utc_date_time(*start_value);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = graph_parse_utc_date_time(*end_value);
    if (!end) return std::unexpected(std::move(end.error()));
    const auto* all_day = member(event, "isAllDay");
    if (all_day == nullptr || all_day->if_bool() == nullptr) return std::unexpected(invalid_graph_response());

    std::vector<std::string> lines = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:" + std::string(kGraphProdId),
                                      "BEGIN:VEVENT", "UID:" + graph_ical_escape_text(uid)};
    // Graph's end and DTEND are both exclusive, so no day is added or removed: an all-day event on
    // 1 May ends at 00:00 on 2 May and gives DTEND;VALUE=DATE:20240502.
    lines.push_back(date_line("DTSTART", *start, *all_day->if_bool()));
    lines.push_back(date_line("DTEND", *end, *all_day->if_bool()));
    lines.push_back("SUMMARY:" + graph_ical_escape_text(graph_text_field(event, "subject")));
    auto description = graph_event_body_text(event);
    if (!description) return std::unexpected(std::move(description.error()));
    lines.push_back("DESCRIPTION:" + graph_ical_escape_text(*description));
    const auto* location = member(event, "location");
    lines.push_back("LOCATION:" +
                    graph_ical_escape_text(location != nullptr ? graph_text_field(*location, "displayName") : ""));
    const auto* cancelled = member(event, "isCancelled");
    const auto* show_as = member(event, "showAs");
    const bool is_cancelled = cancelled != nullptr && cancelled->if_bool() != nullptr && *cancelled->if_bool();
    // Cancellation is tested first, so a cancelled event that also shows as tentative is written
    // as CANCELLED. With neither field present the event counts as confirmed.
    lines.push_back(is_cancelled                    ? "STATUS:CANCELLED"
                    : is_text(show_as, "tentative") ? "STATUS:TENTATIVE"
                                                    : "STATUS:CONFIRMED");
    lines.push_back(is_text(show_as, "free") ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
    // DESCRIPTION holds only the converted text, so the original markup is kept beside it for
    // readers that can show HTML.
    if (const auto* body = member(event, "body"); body != nullptr) {
        const auto* type = member(*body, "contentType");
        if (type != nullptr && type->if_string() != nullptr && equal_ignoring_ascii_case(*type->if_string(), "html")) {
            lines.push_back("X-ALT-DESC;FMTTYPE=text/html:" +
                            graph_ical_escape_text(graph_text_field(*body, "content")));
        }
    }
    // Other values, "normal" and "personal" among them, write no CLASS line, which iCalendar reads
    // as PUBLIC.
    const auto* sensitivity = member(event, "sensitivity");
    if (is_text(sensitivity, "confidential")) lines.emplace_back("CLASS:CONFIDENTIAL");
    if (is_text(sensitivity, "private")) lines.emplace_back("CLASS:PRIVATE");
    // An organizer without an address string is left out, while an attendee without one fails the
    // whole event.
    if (const auto* organizer = member(event, "organizer"); organizer != nullptr) {
        const auto* email = member(*organizer, "emailAddress");
        const auto* address = email != nullptr ? member(*email, "address") : nullptr;
        if (address != nullptr && address->if_string() != nullptr) {
            // The address is written after mailto: without escaping, so a line break in it would
            // end the line and start another property. The name needs no such test because
            // graph_ical_escape_param handles its line breaks.
            if (has_control(*address->if_string())) return std::unexpected(invalid_graph_response());
            lines.push_back("ORGANIZER;CN=" + graph_ical_escape_param(graph_text_field(*email, "name")) +
                            ":mailto:" + *address->if_string());
        }
    }
    if (const auto* attendees = member(event, "attendees"); attendees != nullptr && attendees->if_array() != nullptr) {
        for (const auto& attendee : *attendees->if_array()) {
            const auto* email = member(attendee, "emailAddress");
            const auto* address = email != nullptr ? member(*email, "address") : nullptr;
            if (address == nullptr || address->if_string() == nullptr || address->if_string()->empty() ||
                has_control(*address->if_string())) {
                return std::unexpected(invalid_graph_response());
            }
            // Every type other than "optional" is written as a required participant, including
            // "resource" and a missing type.
            const std::string role =
                is_text(member(attendee, "type"), "optional") ? "OPT-PARTICIPANT" : "REQ-PARTICIPANT";
            lines.push_back("ATTENDEE;CN=" + graph_ical_escape_param(graph_text_field(*email, "name")) +
                            ";ROLE=" + role + ";PARTSTAT=" + partstat(attendee) + ":mailto:" + *address->if_string());
        }
    }
    if (const auto* reminder = member(event, "isReminderOn");
        reminder != nullptr && reminder->if_bool() != nullptr && *reminder->if_bool()) {
        // Once the reminder is switched on its minutes are required: 15 gives TRIGGER:-PT15M,
        // where the minus sign means before the start. A reminder that is off may carry any value,
        // as it is not read.
        auto minutes = reminder_minutes(member(event, "reminderMinutesBeforeStart"));
        if (!minutes) return std::unexpected(invalid_graph_response());
        lines.insert(lines.end(), {"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                                   "TRIGGER:-PT" + std::to_string(*minutes) + "M", "END:VALARM"});
    }
    // The joinUrl inside onlineMeeting takes precedence; the event's onlineMeetingUrl is read only
    // when that gave no string.
    std::optional<std::string> link;
    if (const auto* meeting = member(event, "onlineMeeting"); meeting != nullptr) {
        if (const auto* join = member(*meeting, "joinUrl"); join != nullptr && join->if_string() != nullptr) {
            link = *join->if_string();
        }
    }
    if (!link) {
        if (const auto* url = member(event, "onlineMeetingUrl"); url != nullptr && url->if_string() != nullptr) {
            link = *url->if_string();
        }
    }
    if (link) {
        if (link->find_first_of("\r\n") != std::string::npos) return std::unexpected(invalid_graph_response());
        lines.push_back("CONFERENCE;VALUE=URI:" + *link);
    }
    // Lets later readers of the stored text tell a single occurrence from a whole event or series,
    // which the UID alone doesn't show.
    const auto* type = member(event, "type");
    if (is_text(type, "exception") || is_text(type, "occurrence")) lines.emplace_back(kOccurrenceMarker);
    lines.emplace_back("END:VEVENT");
    lines.emplace_back("END:VCALENDAR");

    // Folded as every iCalendar writer of the system folds, so that long descriptions stay within 75 octets a line.
    std::string text;
    for (const auto& line : lines) text += ical::fold_content_line(line);
    // The normalised result is used only as a test that the text can be read as an event. What is
    // returned is the folded text built above, not the normalised form.
    if (auto checked = ical::normalize_event_ical(text, ical::Zone::utc()); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // The changeKey is optional: without it the reference simply has no revision, and the event is
    // still delivered.
    const auto* change_key = member(event, "changeKey");
    std::optional<std::string> revision;
    if (change_key != nullptr && change_key->if_string() != nullptr) revision = *change_key->if_string();
    return contracts::ResourceChange{contracts::RemoteRef{account, *id->if_string(), std::move(revision)}, uid,
                                     std::move(text)};
}

}  // namespace quillpost::graph
