/*
 * Turns one Google Calendar event, held as JSON, into the iCalendar lines that describe it, from
 * UID to attachments, without an enclosing BEGIN and END for the event itself.
 * google_event_to_ical walks the event once and hands each start, end and original start to
 * google_time_property, which picks the DATE, zoned or UTC form. Text reaches a line in one of two
 * ways: escaped for its position, or copied as it stands after a check for line breaks. The first
 * error ends the conversion, so a caller gets the complete list of lines or none. Nothing is kept
 * between calls.
 */
#include <charconv>
#include <cstdio>
#include <sstream>

#include <date/date.h>

#include "google_events.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/content_line.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;

// Looks the value's type up before searching it, so lookups can be chained on JSON of unexpected
// shape: a string or array where an object belongs reads as a missing member.
const JsonValue* event_member(const JsonValue& value, std::string_view key) {
    return value.if_object() != nullptr ? value.find(key) : nullptr;
}

// Null stands for a missing member and for one that is not a string alike; callers that must tell
// an empty string apart test for it themselves.
const std::string* event_string(const JsonValue& value, std::string_view key) {
    const auto* found = event_member(value, key);
    return found != nullptr ? found->if_string() : nullptr;
}

bool event_string_is(const JsonValue& value, std::string_view key, std::string_view expected) {
    const auto* text = event_string(value, key);
    return text != nullptr && *text == expected;
}

// Only a JSON true counts. A missing member, false, or the string "true" all read as false.
bool event_flag_is_true(const JsonValue& value, std::string_view key) {
    const auto* found = event_member(value, key);
    return found != nullptr && found->if_bool() != nullptr && *found->if_bool();
}

// Guards text that is copied unescaped, where a break would start a content line of its own.
// Recurrence lines with a break fail the event, while links and attachments with one are left out.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Writes the fields as given; `utc` only appends the "Z" and converts nothing, so the caller must
// pass a time that already is UTC. Rounding down to the day keeps the time of day positive before
// 1970: one second before the epoch gives 19691231T235959.
std::string event_local_text(date::local_seconds local, bool utc) {
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02lld%02lld%02lld%s", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()), utc ? "Z" : "");
    return buffer;
}

// The Unix seconds are relabelled as a local time without any zone shift, which makes the printed
// fields the UTC ones. A fraction of a second is dropped.
std::string event_utc_text(const contracts::DateTime& instant) {
    return event_local_text(date::local_seconds{std::chrono::seconds{instant.unix_seconds()}}, true);
}

// The first eight characters of "20240309T235959" are the date, which holds for years of four
// digits.
std::string event_date_text(date::local_seconds local) {
    return event_local_text(local, false).substr(0, 8);
}

// "YYYY-MM-DD" exactly, a real day.
std::optional<std::string> event_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Checked before parsing because from_chars would accept a minus sign for the year:
    // "-123-01-01" has the right length and dashes. It also lets the results of from_chars below
    // go unchecked.
    for (std::size_t i : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::from_chars(text.data(), text.data() + 4, year);
    std::from_chars(text.data() + 5, text.data() + 7, month);
    std::from_chars(text.data() + 8, text.data() + 10, day);
    // Refuses days that have the right shape but do not exist, such as 2023-02-29.
    if (!date::year_month_day{date::year{year}, date::month{month}, date::day{day}}.ok()) return std::nullopt;
    std::string compact;
    compact.append(text.substr(0, 4)).append(text.substr(5, 2)).append(text.substr(8, 2));
    return compact;
}

// The reminder's minutes: a JSON integer from 0 to four weeks.
std::optional<std::uint64_t> event_reminder_minutes(const JsonValue& reminder) {
    const auto* minutes = event_member(reminder, "minutes");
    if (minutes == nullptr || minutes->if_number() == nullptr) return std::nullopt;
    // Only a number held as an unsigned integer passes; one stored in another form gives no value
    // instead of being rounded. The limit is 4 * 7 * 24 * 60 = 40320 minutes.
    const auto* whole = std::get_if<std::uint64_t>(&minutes->if_number()->storage());
    if (whole == nullptr || *whole > 40320U) return std::nullopt;
    return *whole;
}

// An all-day series keeps Google's UNTIL instant as the local date it ends on, so that the stored rule has the
// DATE form its DTSTART requires.
[[nodiscard]] std::expected<std::string, ProviderError> event_all_day_rule(
    std::string_view line, const JsonValue& start, std::optional<std::string_view> calendar_zone) {
    // Drops the six characters of "RRULE:", so the caller must have checked that prefix. The parts
    // are then copied in their order, with UNTIL the only one that can change.
    std::string_view rule = line.substr(6);
    std::string out = "RRULE:";
    bool first = true;
    while (true) {
        const auto end = rule.find(';');
        std::string_view part = rule.substr(0, end);
        if (!first) out += ';';
        first = false;
        // Fourteen characters are "UNTIL=" plus eight, the length of a plain date, and such a part
        // is copied as it is. Any other length has to be a UTC instant.
        if (part.starts_with("UNTIL=") && part.size() != 14) {
            const auto value = part.substr(6);
            date::sys_seconds until;
            std::istringstream in{std::string(value)};
            in >> date::parse("%Y%m%dT%H%M%SZ", until);
            // Formatting the parsed instant again and comparing it with the input refuses
            // spellings the stream parser tolerates, such as a field with too few digits. The peek
            // refuses trailing characters.
            if (in.fail() || in.peek() != std::char_traits<char>::eof() ||
                date::format("%Y%m%dT%H%M%SZ", until) != value) {
                return std::unexpected(contracts::protocol_error(texts::kInvalidAllDayRecurrenceEnd));
            }
            std::optional<std::string_view> zone_name;
            // The zone named by the event's start wins over the calendar's. If that name cannot be
            // resolved the rule fails; the calendar's zone is not tried in its place.
            if (const auto* zone = event_string(start, "timeZone")) {
                zone_name = *zone;
            } else {
                zone_name = calendar_zone;
            }
            const auto zone = zone_name ? resolve_google_timezone(*zone_name) : std::nullopt;
            if (!zone) return std::unexpected(contracts::protocol_error(texts::kUnknownAllDayRecurrenceZone));
            // The date can differ from the one in the UTC text: 20240310T045959Z in
            // America/New_York is 23:59:59 on the day before, so the part becomes UNTIL=20240309.
            // Cutting the time off the UTC text would let the series run a day too long.
            const auto local = ical::to_local(contracts::DateTime::from_unix(until.time_since_epoch().count()), *zone);
            out += "UNTIL=";
            out += event_date_text(local);
        } else {
            out += part;
        }
        if (end == std::string_view::npos) break;
        rule.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

// Carriage returns go first, so that a CRLF in Google's text reaches the escaping as a single line
// feed.
std::string escape_ical_text(std::string_view text) {
    std::string without_returns;
    without_returns.reserve(text.size());
    for (char c : text) {
        if (c != '\r') without_returns.push_back(c);
    }
    return ical::escape_text_value(without_returns);
}

// Encodes a parameter value with the carets of RFC 6868, for use between double quotes: a quote
// becomes ^' and so cannot end the value early, and a line feed becomes ^n. The caret itself is
// doubled to keep the encoding reversible. Carriage returns are dropped, so CRLF gives one ^n.
std::string escape_ical_param(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '^': out += "^^"; break;
            case '"': out += "^'"; break;
            case '\r': break;
            case '\n': out += "^n"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::expected<std::string, ProviderError> check_google_attendee_email(std::string_view text) {
    // The length 3 is needed because the set begins with a NUL, at which a view built from the
    // bare literal would end, leaving it empty. The address is written unescaped after "mailto:",
    // so a line break in it must fail.
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleAttendee));
    }
    return std::string(text);
}

std::optional<ical::Zone> resolve_google_timezone(std::string_view name) {
    // The name is tried as it stands first; only one the zone database does not find is read as an
    // offset.
    if (auto zone = ical::Zone::find(name)) return zone;
    // "GMT+05:00": the fixed offsets Google names this way are the Etc zones, whose signs run the other way.
    if (name.size() != 9 || !name.starts_with("GMT") || (name[3] != '+' && name[3] != '-') ||
        name.substr(6) != ":00" || name[4] < '0' || name[4] > '9' || name[5] < '0' || name[5] > '9') {
        return std::nullopt;
    }
    // "GMT+05:00" gives 5 and then "Etc/GMT-5". Going through a number drops the leading zero,
    // which the Etc names do not have. Offsets with minutes, such as "GMT+05:30", were turned away
    // above, since the Etc zones are whole hours.
    const int hours = (name[4] - '0') * 10 + (name[5] - '0');
    std::string etc = "Etc/GMT";
    etc += name[3] == '+' ? '-' : '+';
    etc += std::to_string(hours);
    return ical::Zone::find(etc);
}

// Builds a whole property line from a Google time object. A "date" takes precedence and gives a
// DATE value; otherwise "dateTime" is written as local time with a TZID where that names the same
// instant, and in UTC where it does not. `recurring` forbids that UTC fallback when a zone was
// named but cannot be used, because a series repeated in UTC would drift from its local hour when
// the clocks change.
std::expected<std::string, ProviderError> google_time_property(std::string_view name, const JsonValue& time,
                                                               bool recurring) {
    if (time.if_object() == nullptr) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    std::string line(name);
    if (const auto* day = event_string(time, "date")) {
        const auto compact = event_calendar_date(*day);
        if (!compact) return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleCalendarDate));
        return line + ";VALUE=DATE:" + *compact;
    }
    const auto* text = event_string(time, "dateTime");
    if (text == nullptr || text->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    const auto instant = contracts::parse_rfc3339(*text);
    if (!instant || !ical::is_representable(*instant)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleCalendarTime));
    }
    if (const auto* zone_name = event_string(time, "timeZone")) {
        const auto zone = resolve_google_timezone(*zone_name);
        if (!zone) {
            if (recurring) return std::unexpected(contracts::unsupported(texts::kRecurrenceUnknownZone));
        } else {
            const auto local = ical::to_local(*instant, *zone);
            const auto back = ical::from_local(local, *zone);
            // A local time in the hour repeated at the end of summer time names two instants, and
            // from_local answers one of them. If it is not the one Google sent, the TZID form
            // would move the event by an hour. In New York, 2024-11-03 at 05:30Z and at 06:30Z
            // both read 01:30.
            if (back.instant.unix_seconds() == instant->unix_seconds()) {
                return line + ";TZID=" + std::string(zone->name()) + ":" + event_local_text(local, false);
            }
            if (recurring) return std::unexpected(contracts::unsupported(texts::kRecurrenceInRepeatedHour));
        }
    }
    return line + ":" + event_utc_text(*instant);
}

std::expected<std::vector<std::string>, ProviderError> google_event_to_ical(
    const JsonValue& event, std::string_view uid, const std::vector<JsonValue>& default_reminders,
    std::optional<std::string_view> calendar_time_zone) {
    std::vector<std::string> lines;
    lines.push_back("UID:" + escape_ical_text(uid));

    const auto* recurrence = event_member(event, "recurrence");
    const bool recurring = recurrence != nullptr && recurrence->if_array() != nullptr && !recurrence->if_array()->empty();
    const auto* original_start = event_member(event, "originalStartTime");
    const auto* start = event_member(event, "start");
    // An event without a usable start, such as a cancelled instance of a series, takes its
    // original start. From here on `start` is what DTSTART, the zero-length test and the all-day
    // test all read.
    if (start == nullptr || start->if_object() == nullptr) start = original_start;
    if (start == nullptr) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    auto start_line = google_time_property("DTSTART", *start, recurring);
    if (!start_line) return std::unexpected(std::move(start_line.error()));
    lines.push_back(std::move(*start_line));

    // The three lines are written even when the member is missing, then with an empty value.
    for (const auto& [property, key] : {std::pair{"SUMMARY:", "summary"}, std::pair{"DESCRIPTION:", "description"},
                                        std::pair{"LOCATION:", "location"}}) {
        const auto* text = event_string(event, key);
        lines.push_back(std::string(property) + (text != nullptr ? escape_ical_text(*text) : std::string()));
    }
    if (event_string_is(event, "status", "cancelled")) {
        lines.emplace_back("STATUS:CANCELLED");
    } else if (event_string_is(event, "status", "tentative")) {
        lines.emplace_back("STATUS:TENTATIVE");
    } else {
        // Any other status, or none, counts as confirmed.
        lines.emplace_back("STATUS:CONFIRMED");
    }
    lines.emplace_back(event_string_is(event, "transparency", "transparent") ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");

    const auto* end = event_member(event, "end");
    if (end != nullptr && end->if_object() != nullptr && !event_flag_is_true(event, "endTimeUnspecified")) {
        const auto* start_time = event_string(*start, "dateTime");
        const auto* end_time = event_string(*end, "dateTime");
        // iCalendar requires DTEND to be later than DTSTART, so an event that ends the moment it
        // starts gets no DTEND. If the end time does not parse, the flag stays false and
        // google_time_property reports the error.
        bool zero_length = false;
        if (start_time != nullptr && end_time != nullptr) {
            const auto a = contracts::parse_rfc3339(*start_time);
            const auto b = contracts::parse_rfc3339(*end_time);
            zero_length = a && b && *a == *b;
        }
        if (!zero_length) {
            // An end is a single instant that does not itself repeat, so `recurring` is false even
            // for a series and UTC is an acceptable form. The same holds for RECURRENCE-ID below.
            auto end_line = google_time_property("DTEND", *end, false);
            if (!end_line) return std::unexpected(std::move(end_line.error()));
            lines.push_back(std::move(*end_line));
        }
    }
    if (original_start != nullptr && original_start->if_object() != nullptr) {
        auto recurrence_id = google_time_property("RECURRENCE-ID", *original_start, false);
        if (!recurrence_id) return std::unexpected(std::move(recurrence_id.error()));
        lines.push_back(std::move(*recurrence_id));
    }

    if (const auto* organizer = event_member(event, "organizer")) {
        if (const auto* email = event_string(*organizer, "email")) {
            // An organizer without an email member is simply left out, but an empty address fails
            // the event. An attendee fails it in both cases.
            if (email->empty()) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
            auto checked = check_google_attendee_email(*email);
            if (!checked) return std::unexpected(std::move(checked.error()));
            const auto* name = event_string(*organizer, "displayName");
            lines.push_back("ORGANIZER;CN=\"" + (name != nullptr ? escape_ical_param(*name) : std::string()) +
                            "\":mailto:" + *checked);
        }
    }
    if (const auto* attendees = event_member(event, "attendees"); attendees != nullptr && attendees->if_array()) {
        for (const auto& attendee : *attendees->if_array()) {
            const auto* email = event_string(attendee, "email");
            if (email == nullptr || email->empty()) {
                return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
            }
            auto checked = check_google_attendee_email(*email);
            if (!checked) return std::unexpected(std::move(checked.error()));
            const auto* name = event_string(attendee, "displayName");
            // Stays in place for an answer that is missing or not one of the three below.
            std::string_view status = "NEEDS-ACTION";
            if (event_string_is(attendee, "responseStatus", "accepted")) status = "ACCEPTED";
            if (event_string_is(attendee, "responseStatus", "declined")) status = "DECLINED";
            if (event_string_is(attendee, "responseStatus", "tentative")) status = "TENTATIVE";
            lines.push_back("ATTENDEE;CN=\"" + (name != nullptr ? escape_ical_param(*name) : std::string()) +
                            "\";ROLE=" +
                            (event_flag_is_true(attendee, "optional") ? "OPT-PARTICIPANT" : "REQ-PARTICIPANT") +
                            ";PARTSTAT=" + std::string(status) + ";RSVP=TRUE:mailto:" + *checked);
        }
    }

    if (recurring) {
        const bool all_day = event_string(*start, "date") != nullptr;
        for (const auto& element : *recurrence->if_array()) {
            const auto* text = element.if_string();
            if (text == nullptr || has_line_break(*text)) {
                return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleRecurrence));
            }
            const std::string_view line = *text;
            // These lines go out unescaped, so only the recurrence properties listed here may
            // pass; anything else fails the whole event. RDATE and EXDATE may carry parameters,
            // hence the forms with a semicolon.
            if (!line.starts_with("RRULE:") && !line.starts_with("RDATE:") && !line.starts_with("RDATE;") &&
                !line.starts_with("EXDATE:") && !line.starts_with("EXDATE;") && !line.starts_with("EXRULE:")) {
                return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleRecurrence));
            }
            if (all_day && line.starts_with("RRULE:")) {
                auto rule = event_all_day_rule(line, *start, calendar_time_zone);
                if (!rule) return std::unexpected(std::move(rule.error()));
                lines.push_back(std::move(*rule));
            } else {
                lines.emplace_back(line);
            }
        }
    }

    // Points at the caller's defaults, at the event's own overrides or at `none`, which is
    // declared out here so that it outlives the branch that takes its address. An event with no
    // reminders member, or with useDefault not true, does not get the defaults.
    const std::vector<JsonValue>* reminders = &default_reminders;
    std::vector<JsonValue> none;
    const auto* reminder_settings = event_member(event, "reminders");
    if (reminder_settings == nullptr || !event_flag_is_true(*reminder_settings, "useDefault")) {
        const auto* overrides = reminder_settings != nullptr ? event_member(*reminder_settings, "overrides") : nullptr;
        reminders = overrides != nullptr && overrides->if_array() != nullptr ? overrides->if_array() : &none;
    }
    for (const auto& reminder : *reminders) {
        // Skipped before the minutes are read, so an email reminder with unusable minutes does not
        // fail the event, whereas a popup with them does.
        if (!event_string_is(reminder, "method", "popup")) continue;
        const auto minutes = event_reminder_minutes(reminder);
        if (!minutes) return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleReminder));
        lines.emplace_back("BEGIN:VALARM");
        lines.emplace_back("ACTION:DISPLAY");
        lines.emplace_back("DESCRIPTION:Reminder");
        lines.push_back("TRIGGER:-PT" + std::to_string(*minutes) + "M");
        lines.emplace_back("END:VALARM");
    }

    if (const auto* link = event_string(event, "hangoutLink"); link != nullptr && !has_line_break(*link)) {
        lines.push_back("URL:" + *link);
    }
    if (const auto* attachments = event_member(event, "attachments");
        attachments != nullptr && attachments->if_array() != nullptr) {
        for (const auto& attachment : *attachments->if_array()) {
            const auto* url = event_string(attachment, "fileUrl");
            if (url == nullptr || has_line_break(*url)) continue;
            std::string media_type;
            if (const auto* type = event_string(attachment, "mimeType")) {
                for (char c : *type) {
                    // A colon would end the parameter and start the value, and a semicolon would
                    // begin another parameter, so both are removed along with line breaks.
                    if (c != ':' && c != ';' && c != '\r' && c != '\n') media_type.push_back(c);
                }
            }
            lines.push_back("ATTACH;FMTTYPE=" + media_type + ":" + *url);
        }
    }
    return lines;
}

}  // namespace quillpost::gmail
