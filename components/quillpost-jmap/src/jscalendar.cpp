// JSCalendar (RFC 8984) <-> iCalendar (RFC 5545) for events. Local date-times travel as "YYYY-MM-DDTHH:MM:SS"
// (JSCalendar) and "YYYYMMDDTHHMMSS" (iCalendar); an event's zone is its "timeZone" or the TZID of its DTSTART, UTC
// is "Etc/UTC" with a "Z" time, a floating event has neither, and an all-day event has "showWithoutTime" and DATE
// values. Participant, location and alert ids ride along in an X-JMAP-ID parameter or property, so that an Event
// written to iCalendar reads back with the same ids.
#include "jscalendar.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <utility>
#include <vector>

#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using ical::Component;
using ical::Parameter;
using ical::Property;

namespace {

// Stands for a "Z" time in both directions: read_start sets it and write_time turns it back into
// the "Z".
constexpr std::string_view kUtcZone = "Etc/UTC";
// Used as a parameter on ORGANIZER, ATTENDEE and LOCATION, and as a property of its own inside
// VALARM.
constexpr std::string_view kIdParameter = "X-JMAP-ID";

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, so the byte goes through unsigned
    // char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

const std::string* string_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    return member != nullptr ? member->if_string() : nullptr;
}
// Reads integers only: a number stored in neither integer form, like a missing member, gives none.
std::optional<std::int64_t> integer_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    const contracts::JsonNumber* number = member != nullptr ? member->if_number() : nullptr;
    if (number == nullptr) return std::nullopt;
    if (const auto* u = std::get_if<std::uint64_t>(&number->storage())) return static_cast<std::int64_t>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&number->storage())) return *i;
    return std::nullopt;
}
bool true_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    return member != nullptr && member->if_bool() != nullptr && *member->if_bool();
}
// The whole text must be the number: "-1" gives -1, while "12a" and the empty text give none.
std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// ---- date-times ----

struct IcalTime {
    // A DATE value gets "T00:00:00" here, so that later steps deal with one shape.
    std::string local;  // "YYYY-MM-DDTHH:MM:SS"
    bool date_only = false;
    // The "Z" survives only as this flag; it is not part of `local`.
    bool utc = false;
};

// "20200115T130000", "20200115T130000Z" or "20200115".
std::optional<IcalTime> read_ical_time(std::string_view value) {
    IcalTime time;
    // The length decides the form: 8 is a date, 15 a local time, 16 with a final "Z" a UTC time.
    // Anything else is refused.
    if (value.size() == 8) {
        time.date_only = true;
        value = value.substr(0, 8);
    } else if (value.size() == 16 && value[15] == 'Z') {
        time.utc = true;
    } else if (value.size() != 15) {
        return std::nullopt;
    }
    // Checks the shape, digits with a "T" at index 8, and not the calendar; local_seconds_of does
    // that for dates. Index 15 is skipped because it can only be the "Z" tested above.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i == 8 && !time.date_only) {
            if (value[i] != 'T') return std::nullopt;
        } else if (i == 15) {
            continue;
        } else if (!std::isdigit(static_cast<unsigned char>(value[i]))) {
            return std::nullopt;
        }
    }
    time.local = std::string(value.substr(0, 4)) + "-" + std::string(value.substr(4, 2)) + "-" +
                 std::string(value.substr(6, 2)) + "T";
    time.local += time.date_only ? std::string("00:00:00")
                                 : std::string(value.substr(9, 2)) + ":" + std::string(value.substr(11, 2)) + ":" +
                                       std::string(value.substr(13, 2));
    return time;
}

// "2020-01-15T13:00:00" -> "20200115T130000" (or "20200115" when `date_only`).
std::optional<std::string> write_ical_time(std::string_view local, bool date_only) {
    // Only the length and the separators are tested. A UTC text such as "2020-01-15T13:00:00Z" has
    // 20 characters and is refused, so callers cut it to 19 and add the "Z" again themselves.
    if (local.size() != 19 || local[4] != '-' || local[7] != '-' || local[10] != 'T' || local[13] != ':' ||
        local[16] != ':') {
        return std::nullopt;
    }
    std::string out = std::string(local.substr(0, 4)) + std::string(local.substr(5, 2)) + std::string(local.substr(8, 2));
    if (date_only) return out;
    return out + "T" + std::string(local.substr(11, 2)) + std::string(local.substr(14, 2)) +
           std::string(local.substr(17, 2));
}

// Cuts at fixed offsets and expects the 19 characters read_ical_time builds; on a much shorter
// text substr would throw.
std::optional<date::local_seconds> local_seconds_of(std::string_view local) {
    auto y = parse_int(local.substr(0, 4)), mo = parse_int(local.substr(5, 2)), d = parse_int(local.substr(8, 2));
    auto h = parse_int(local.substr(11, 2)), mi = parse_int(local.substr(14, 2)), s = parse_int(local.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    const date::year_month_day ymd{date::year(static_cast<int>(*y)), date::month(static_cast<unsigned>(*mo)),
                                   date::day(static_cast<unsigned>(*d))};
    // Refuses dates that do not exist, such as 30 February. The time parts are simply added, so
    // "24:00:00" comes out as the next midnight.
    if (!ymd.ok()) return std::nullopt;
    return date::local_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
}

// A non-negative span as a JSCalendar/iCalendar duration: "P1D", "PT1H30M", "P2DT3H", "PT0S".
std::string write_duration(std::chrono::seconds span, bool negative = false) {
    std::int64_t total = span.count();
    std::string out = negative ? "-P" : "P";
    const std::int64_t days = total / 86400;
    total %= 86400;
    // iCalendar does not mix weeks with other units, so "W" is used only for whole weeks: 14 days
    // gives "P2W", 8 days "P8D", and 14 days and an hour "P14DT1H".
    if (days > 0 && days % 7 == 0 && total == 0) return out + std::to_string(days / 7) + "W";
    if (days > 0) out += std::to_string(days) + "D";
    // The time part is left out after whole days but kept for an empty span, because "P" alone is
    // no duration. 90,000 seconds gives "P1DT1H", and 0 gives "PT0S" through the last line of this
    // block.
    if (total > 0 || days == 0) {
        out += "T";
        if (total / 3600 > 0) out += std::to_string(total / 3600) + "H";
        if (total % 3600 / 60 > 0) out += std::to_string(total % 3600 / 60) + "M";
        if (total % 60 > 0 || total == 0) out += std::to_string(total % 60) + "S";
    }
    return out;
}

// ---- iCalendar -> JSCalendar ----

std::string text_of(const Property& property) {
    // Unescapes only a value that is not counted as a text property; the other kind is taken as it
    // stands.
    return ical::is_text_property(property.name, property.parameters) ? property.value
                                                                      : ical::unescape_text_value(property.value);
}
std::optional<std::string> parameter(const Property& property, std::string_view name) {
    // None covers both a missing parameter and one without a value. Surrounding quotes are
    // removed, so write_participant has to add them again.
    const Parameter* found = ical::find_parameter(property.parameters, name);
    if (found == nullptr || !found->value) return std::nullopt;
    return std::string(ical::strip_quotes(*found->value));
}

// The start of a component: local time, zone (none when floating), all-day.
struct Start {
    std::string local;
    std::optional<std::string> zone;
    bool all_day = false;
};
std::optional<Start> read_start(const Property& property) {
    auto time = read_ical_time(property.value);
    if (!time) return std::nullopt;
    Start start{time->local, std::nullopt, time->date_only};
    // A "Z" wins over a TZID. A DATE value ignores its TZID, since a whole day has no zone, and a
    // time with neither stays floating.
    if (time->utc) start.zone = std::string(kUtcZone);
    else if (auto tzid = parameter(property, "TZID"); tzid && !time->date_only) start.zone = *tzid;
    return start;
}

// Parts without "=" and unknown keys are passed over, so one odd part does not lose the rule.
// "FREQ=MONTHLY;BYDAY=-1FR;COUNT=3" becomes frequency "monthly", byDay with day "fr" and
// nthOfPeriod -1, and count 3.
JsonValue read_rrule(std::string_view value) {
    JsonValue::Object rule{{"@type", JsonValue("RecurrenceRule")}};
    // The keys whose values are plain integer lists. A key added here needs its counterpart in the
    // table of write_rrule, or it is lost on the way back.
    static const std::map<std::string, std::string, std::less<>> kLists{
        {"BYMONTHDAY", "byMonthDay"}, {"BYYEARDAY", "byYearDay"}, {"BYWEEKNO", "byWeekNo"}, {"BYHOUR", "byHour"},
        {"BYMINUTE", "byMinute"},     {"BYSECOND", "bySecond"},   {"BYSETPOS", "bySetPosition"}};
    std::size_t at = 0;
    // The last part has no separator: find gives npos, `end` becomes the size and `at` the size
    // plus one, which ends the loop. The comma loop below works the same way.
    while (at <= value.size()) {
        const std::size_t end = std::min(value.find(';', at), value.size());
        const std::string_view part = value.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = upper(part.substr(0, eq));
        const std::string_view text = part.substr(eq + 1);
        std::vector<std::string_view> items;
        for (std::size_t p = 0; p <= text.size();) {
            const std::size_t comma = std::min(text.find(',', p), text.size());
            items.push_back(text.substr(p, comma - p));
            p = comma + 1;
        }
        if (key == "FREQ") {
            rule["frequency"] = JsonValue(lower(text));
        } else if (key == "INTERVAL" || key == "COUNT") {
            // A value that is no number drops this member and keeps the rest of the rule.
            if (auto n = parse_int(text)) rule[key == "COUNT" ? "count" : "interval"] = JsonValue(*n);
        } else if (key == "UNTIL") {
            if (auto until = read_ical_time(text)) rule["until"] = JsonValue(until->local);
        } else if (key == "WKST") {
            rule["firstDayOfWeek"] = JsonValue(lower(text));
        } else if (key == "BYDAY") {
            JsonValue::Array days;
            for (auto item : items) {
                // The last two characters are the weekday and whatever precedes them the ordinal:
                // "2TU" gives day "tu" with nthOfPeriod 2, and "MO" has an empty prefix and so no
                // nthOfPeriod.
                if (item.size() < 2) continue;
                JsonValue::Object day{{"@type", JsonValue("NDay")},
                                      {"day", JsonValue(lower(item.substr(item.size() - 2)))}};
                if (auto nth = parse_int(item.substr(0, item.size() - 2))) day["nthOfPeriod"] = JsonValue(*nth);
                days.emplace_back(std::move(day));
            }
            rule["byDay"] = JsonValue(std::move(days));
        } else if (key == "BYMONTH") {
            // Months stay text because JSCalendar's byMonth holds strings, where "5L" names a leap
            // month.
            JsonValue::Array months;
            for (auto item : items) months.emplace_back(std::string(item));
            rule["byMonth"] = JsonValue(std::move(months));
        } else if (auto list = kLists.find(key); list != kLists.end()) {
            JsonValue::Array numbers;
            for (auto item : items)
                if (auto n = parse_int(item)) numbers.emplace_back(*n);
            rule[list->second] = JsonValue(std::move(numbers));
        }
    }
    return JsonValue(std::move(rule));
}

// A duration text as written, or nothing when it is not one ("P", "-P", with D/W/H/M/S parts).
bool is_duration(std::string_view text) {
    // One sign may lead, then "P" and at least one more character must follow. The letters are
    // tested, but not their order.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    if (text.size() < 2 || text[0] != 'P') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == 'T' || c == 'W' || c == 'D' || c == 'H' ||
               c == 'M' || c == 'S';
    });
}

// Makes a Participant from an ORGANIZER or ATTENDEE line. The organizer gets the role "owner"
// alone; ROLE, PARTSTAT and RSVP are read for attendees only.
JsonValue read_participant(const Property& property, bool organizer) {
    JsonValue::Object participant{{"@type", JsonValue("Participant")}};
    std::string address = property.value;
    // An EMAIL parameter wins over the address. Otherwise the part behind "mailto:", in any letter
    // case, is the email; a bare "mailto:" or another scheme gives none.
    if (auto email = parameter(property, "EMAIL")) {
        participant["email"] = JsonValue(*email);
    } else if (address.size() > 7 && lower(address.substr(0, 7)) == "mailto:") {
        participant["email"] = JsonValue(address.substr(7));
    }
    // Holds the address exactly as written, whatever its scheme, so that write_participant can put
    // the same value back.
    participant["sendTo"] = JsonValue(JsonValue::Object{{"imip", JsonValue(address)}});
    if (auto name = parameter(property, "CN")) participant["name"] = JsonValue(*name);
    if (auto kind = parameter(property, "CUTYPE")) participant["kind"] = JsonValue(lower(*kind));
    JsonValue::Object roles;
    if (organizer) roles["owner"] = JsonValue(true);
    if (!organizer) {
        // A missing ROLE counts as REQ-PARTICIPANT, which is "attendee" with no further role.
        // Optional and chair come on top of "attendee", while a non-participant has
        // "informational" in its place.
        const std::string role = upper(parameter(property, "ROLE").value_or("REQ-PARTICIPANT"));
        roles["attendee"] = JsonValue(true);
        if (role == "OPT-PARTICIPANT") roles["optional"] = JsonValue(true);
        if (role == "CHAIR") roles["chair"] = JsonValue(true);
        if (role == "NON-PARTICIPANT") {
            roles.erase("attendee");
            roles["informational"] = JsonValue(true);
        }
        if (auto status = parameter(property, "PARTSTAT")) participant["participationStatus"] = JsonValue(lower(*status));
        if (upper(parameter(property, "RSVP").value_or("")) == "TRUE") participant["expectReply"] = JsonValue(true);
    }
    participant["roles"] = JsonValue(std::move(roles));
    return JsonValue(std::move(participant));
}

JsonValue read_alarm(const Component& alarm) {
    JsonValue::Object alert{{"@type", JsonValue("Alert")}};
    const std::string action = upper(ical::ical_property_text(alarm.properties, "ACTION"));
    if (action == "EMAIL") alert["action"] = JsonValue("email");  // "display" is the default
    if (const Property* trigger = ical::find_property(alarm.properties, "TRIGGER")) {
        // Tried before the duration test. A date-time without "Z" is no absolute trigger, and as
        // it does not begin with "P" it is no offset either; the alert then has no trigger.
        if (auto when = read_ical_time(trigger->value); when && when->utc) {
            alert["trigger"] = JsonValue(JsonValue::Object{{"@type", JsonValue("AbsoluteTrigger")},
                                                           {"when", JsonValue(when->local + "Z")}});
        } else if (is_duration(trigger->value)) {
            std::string offset = trigger->value;
            // Drops an explicit plus and keeps a minus: "+PT5M" becomes "PT5M" and "-PT15M" stays
            // as it is.
            if (!offset.empty() && offset[0] == '+') offset.erase(0, 1);
            JsonValue::Object relative{{"@type", JsonValue("OffsetTrigger")}, {"offset", JsonValue(offset)}};
            // Start is the default, so only "end" is written out.
            if (upper(parameter(*trigger, "RELATED").value_or("START")) == "END") relative["relativeTo"] = JsonValue("end");
            alert["trigger"] = JsonValue(std::move(relative));
        }
    }
    return JsonValue(std::move(alert));
}

// `position` counts from 1, so a second location without an id of its own is named "2".
std::string id_of(const Property& property, std::size_t position) {
    return parameter(property, kIdParameter).value_or(std::to_string(position));
}

// The members of one VEVENT (master or override), without "recurrenceOverrides".
std::optional<JsonValue::Object> read_vevent(const Component& event) {
    // Fails only without a readable DTSTART; other unreadable values just leave their member out.
    // EXDATE and RECURRENCE-ID are left to icalendar_to_jscalendar, which knows the whole series.
    JsonValue::Object out{{"@type", JsonValue("Event")}};
    std::optional<Start> start;
    // Gathered apart from `out`, so that a kind of entry the event does not have leaves no empty
    // member behind.
    JsonValue::Object participants, locations, alerts, keywords;
    JsonValue::Array rules;
    std::optional<std::string> organizer_address;
    for (const auto& property : event.properties) {
        const std::string& name = property.name;
        // A repeated property of the single-valued kind, such as SUMMARY, overwrites the earlier
        // one. CATEGORIES, LOCATION, RRULE and ATTENDEE add to what is there.
        if (name == "UID") out["uid"] = JsonValue(property.value);
        else if (name == "SUMMARY") out["title"] = JsonValue(text_of(property));
        else if (name == "DESCRIPTION") out["description"] = JsonValue(text_of(property));
        else if (name == "DTSTART") start = read_start(property);
        else if (name == "STATUS") out["status"] = JsonValue(lower(property.value));
        else if (name == "TRANSP") out["freeBusyStatus"] = JsonValue(upper(property.value) == "TRANSPARENT" ? "free" : "busy");
        else if (name == "CLASS") {
            const std::string c = upper(property.value);
            out["privacy"] = JsonValue(c == "PRIVATE" ? "private" : c == "CONFIDENTIAL" ? "secret" : "public");
        } else if (name == "SEQUENCE") {
            if (auto n = parse_int(property.value)) out["sequence"] = JsonValue(*n);
        } else if (name == "PRIORITY") {
            if (auto n = parse_int(property.value)) out["priority"] = JsonValue(*n);
        } else if (name == "DTSTAMP" || name == "CREATED") {
            // "updated" and "created" are UTC times in JSCalendar, so a stamp without "Z" is
            // ignored.
            if (auto t = read_ical_time(property.value); t && t->utc)
                out[name == "DTSTAMP" ? "updated" : "created"] = JsonValue(t->local + "Z");
        } else if (name == "CATEGORIES") {
            // Split where a comma is not escaped, then unescape each keyword.
            const std::string& raw = property.raw_value;
            std::size_t from = 0;
            // Runs one step past the text so that the last keyword is stored too. The raw value is
            // needed because an escaped comma must still be told from a separator: "a\,b,c" gives
            // the keywords "a,b" and "c".
            for (std::size_t i = 0; i <= raw.size(); ++i) {
                if (i < raw.size() && raw[i] == '\\') {
                    ++i;
                    continue;
                }
                if (i < raw.size() && raw[i] != ',') continue;
                const std::string keyword = ical::unescape_text_value(std::string_view(raw).substr(from, i - from));
                if (!keyword.empty()) keywords[keyword] = JsonValue(true);
                from = i + 1;
            }
        } else if (name == "LOCATION") {
            locations[id_of(property, locations.size() + 1)] = JsonValue(
                JsonValue::Object{{"@type", JsonValue("Location")}, {"name", JsonValue(text_of(property))}});
        } else if (name == "RRULE") {
            rules.push_back(read_rrule(property.value));
        } else if (name == "ORGANIZER") {
            organizer_address = property.value;
            // Kept on the event as well as on the participant, because write_vevent takes the
            // ORGANIZER address from "replyTo" first.
            out["replyTo"] = JsonValue(JsonValue::Object{{"imip", JsonValue(property.value)}});
            participants[id_of(property, participants.size() + 1)] = read_participant(property, true);
        } else if (name == "ATTENDEE") {
            // The organizer who attends too is one participant with both roles: the same X-JMAP-ID, or the same
            // address when there is none.
            const auto id = parameter(property, kIdParameter);
            JsonValue attendee = read_participant(property, false);
            JsonValue* same = nullptr;
            for (auto& [known_id, known] : participants) {
                const JsonValue* send_to = known.find("sendTo");
                const std::string* imip = send_to != nullptr ? string_member(*send_to, "imip") : nullptr;
                const JsonValue* roles = known.find("roles");
                // Only an owner who is not yet an attendee can take the line in, so one ATTENDEE
                // at most is merged into the organizer. Any further one becomes a participant of
                // its own.
                if (roles == nullptr || !true_member(*roles, "owner") || true_member(*roles, "attendee")) continue;
                // The condition chooses between two tests: an attendee with an id is compared by
                // id alone, and its address is not looked at even when the ids differ.
                if (id ? *id == known_id : imip != nullptr && lower(*imip) == lower(property.value)) same = &known;
            }
            if (same == nullptr) {
                participants[id.value_or(std::to_string(participants.size() + 1))] = std::move(attendee);
                continue;
            }
            auto* target = same->if_object();
            // Adds the attendee's roles to those already there, so "owner" stays.
            for (const auto& [role, flag] : *attendee.find("roles")->if_object()) (*(*target)["roles"].if_object())[role] = flag;
            // These members come from the ATTENDEE line when it has them. The name and email found
            // on the ORGANIZER line are kept.
            for (auto member : {"participationStatus", "expectReply", "sendTo", "kind"})
                if (const JsonValue* v = attendee.find(member)) (*target)[member] = *v;
        }
    }
    if (!start) return std::nullopt;
    out["start"] = JsonValue(start->local);
    if (start->zone) out["timeZone"] = JsonValue(*start->zone);
    if (start->all_day) out["showWithoutTime"] = JsonValue(true);
    // DURATION is preferred and copied as written. DTEND is turned into a duration, since
    // JSCalendar has no end member.
    if (const Property* duration = ical::find_property(event.properties, "DURATION"); duration && is_duration(duration->value)) {
        out["duration"] = JsonValue(duration->value);
    } else if (const Property* end = ical::find_property(event.properties, "DTEND")) {
        auto finish = read_start(*end);
        auto from = local_seconds_of(start->local);
        auto to = finish ? local_seconds_of(finish->local) : std::nullopt;
        // 13:00:00 to 14:30:00 on one day gives "PT1H30M". An all-day event with DTSTART 20200115
        // and DTEND 20200116 gives "P1D", as the end day is not part of the event. An end before
        // the start leaves the duration out.
        if (from && to && *to >= *from) out["duration"] = JsonValue(write_duration(*to - *from));
    }
    std::size_t alarm_number = 0;
    for (const auto& child : event.components) {
        if (child.name != "VALARM") continue;
        // Counts alarms with an id of their own too, so the fallback id is the position among all
        // VALARMs.
        ++alarm_number;
        const std::string id(ical::ical_property_text(child.properties, kIdParameter));
        alerts[id.empty() ? std::to_string(alarm_number) : id] = read_alarm(child);
    }
    if (!participants.empty()) out["participants"] = JsonValue(std::move(participants));
    if (!locations.empty()) out["locations"] = JsonValue(std::move(locations));
    if (!alerts.empty()) out["alerts"] = JsonValue(std::move(alerts));
    if (!keywords.empty()) out["keywords"] = JsonValue(std::move(keywords));
    if (!rules.empty()) out["recurrenceRules"] = JsonValue(std::move(rules));
    return out;
}

// Escapes a key for use in a JSON pointer: "a/b~c" becomes "a~1b~0c". Working character by
// character keeps the new "~" from being escaped again.
std::string pointer_step(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// The patch that turns `from` into `to`: objects with the same keys are patched member by member (JSON pointer
// keys, as RFC 8984 writes them), anything else is replaced whole.
void diff_into(JsonValue::Object& patch, const std::string& prefix, const JsonValue& from, const JsonValue& to) {
    const auto* a = from.if_object();
    const auto* b = to.if_object();
    // The sizes are compared first because std::equal, given only the start of the second range,
    // would otherwise run past its end.
    const bool same_keys = a != nullptr && b != nullptr && a->size() == b->size() &&
                           std::equal(a->begin(), a->end(), b->begin(),
                                      [](const auto& x, const auto& y) { return x.first == y.first; });
    // The empty prefix is the event itself, which has no path to replace it by and is always
    // compared member by member. Below it, an object that gained or lost a key is replaced whole.
    if (!prefix.empty() && !same_keys) {
        if (!(from == to)) patch[prefix] = to;
        return;
    }
    if (a == nullptr || b == nullptr) return;
    for (const auto& [name, value] : *b) {
        const std::string path = prefix.empty() ? pointer_step(name) : prefix + "/" + pointer_step(name);
        // A changed title gives the key "title". A changed answer of participant "1" gives
        // "participants/1/participationStatus", since all the objects on the way have the same
        // keys.
        auto old = a->find(name);
        if (old == a->end()) patch[path] = value;
        else if (!(old->second == value)) diff_into(patch, path, old->second, value);
    }
    // A null tells apply_patch to remove the member. This finds something at the top level only,
    // because deeper objects get here with equal keys.
    for (const auto& [name, value] : *a) {
        if (!b->contains(name)) patch[prefix.empty() ? pointer_step(name) : prefix + "/" + pointer_step(name)] = JsonValue(nullptr);
    }
}

// The recurrence id of an override or an excluded date, as the master's local time.
std::optional<std::string> recurrence_key(const Property& property) {
    // A DATE value gives midnight, the same form the all-day start and the EXDATE keys have.
    auto time = read_ical_time(property.value);
    if (!time) return std::nullopt;
    return time->local;
}

}  // namespace

bool jscalendar_zone_known(std::string_view name) {
    return name == kUtcZone || ical::Zone::find(name).has_value();
}

// All or nothing: the text must hold exactly one VCALENDAR, and one event that cannot be read
// fails the document. A single series comes back as an Event, several as a Group.
std::optional<JsonValue> icalendar_to_jscalendar(std::string_view text) {
    auto parsed = ical::parse_components(text, ical::ParseLimits{});
    if (!parsed || parsed->size() != 1 || (*parsed)[0].name != "VCALENDAR") return std::nullopt;
    const Component& calendar = (*parsed)[0];
    // Series by UID in order of first appearance.
    std::vector<std::string> order;
    std::map<std::string, std::pair<const Component*, std::vector<const Component*>>> series;
    for (const auto& component : calendar.components) {
        if (component.name != "VEVENT") continue;
        const std::string uid(ical::ical_property_text(component.properties, "UID"));
        // Must be asked before series[uid] below, which creates the entry. The separate vector is
        // needed because the map sorts by UID.
        if (!series.contains(uid)) order.push_back(uid);
        auto& entry = series[uid];
        // Overrides are set aside until all components are seen, so one may stand ahead of its
        // master. The pointers lead into `parsed`, which stays alive for the whole function.
        if (ical::find_property(component.properties, "RECURRENCE-ID") != nullptr) entry.second.push_back(&component);
        else entry.first = &component;
    }
    JsonValue::Array events;
    for (const auto& uid : order) {
        const auto& [master, overrides] = series[uid];
        // Overrides without a master have nothing to be patched against, so the document is
        // refused.
        if (master == nullptr) return std::nullopt;
        auto event = read_vevent(*master);
        if (!event) return std::nullopt;
        JsonValue::Object changes;
        for (const auto& property : master->properties) {
            if (property.name != "EXDATE") continue;
            // One EXDATE may list several dates: "20200115T130000,20200122T130000" gives two
            // excluded entries. A date that cannot be read is skipped.
            for (std::size_t p = 0; p <= property.value.size();) {
                const std::size_t comma = std::min(property.value.find(',', p), property.value.size());
                if (auto time = read_ical_time(property.value.substr(p, comma - p)))
                    changes[time->local] = JsonValue(JsonValue::Object{{"excluded", JsonValue(true)}});
                p = comma + 1;
            }
        }
        for (const Component* change : overrides) {
            // The dereference holds because only components with a RECURRENCE-ID were put into
            // `overrides`.
            auto key = recurrence_key(*ical::find_property(change->properties, "RECURRENCE-ID"));
            auto members = read_vevent(*change);
            if (!key || !members) return std::nullopt;
            // A patch of what differs from the master.
            JsonValue::Object patch;
            // The copy is taken before "recurrenceOverrides" is set on the event, so the patch
            // cannot contain it. The rules are removed on both sides; otherwise every override
            // would record the master's rule as removed.
            JsonValue::Object base = *event;
            base.erase("recurrenceRules");
            members->erase("recurrenceRules");
            // The master's start is its first occurrence, so nearly every override differs in
            // "start". With the key 2020-01-22T13:00:00, an equal start is taken out of the patch
            // again, while 2020-01-22T15:00:00 stays as a real move.
            diff_into(patch, "", JsonValue(std::move(base)), JsonValue(std::move(*members)));
            // An occurrence starts at its recurrence id unless it moved.
            if (auto moved = patch.find("start"); moved != patch.end() && moved->second == JsonValue(*key)) patch.erase(moved);
            // Comes after the EXDATE pass, so an override for an excluded date replaces the
            // exclusion.
            changes[*key] = JsonValue(std::move(patch));
        }
        if (!changes.empty()) (*event)["recurrenceOverrides"] = JsonValue(std::move(changes));
        events.emplace_back(std::move(*event));
    }
    if (events.empty()) return std::nullopt;
    // A lone event is returned bare and its calendar's PRODID is not kept; only a Group carries
    // one.
    if (events.size() == 1) return std::move(events[0]);
    JsonValue::Object group{{"@type", JsonValue("Group")}, {"entries", JsonValue(std::move(events))}};
    if (auto prodid = ical::ical_property_text(calendar.properties, "PRODID"); !prodid.empty())
        group["prodId"] = JsonValue(std::string(prodid));
    return JsonValue(std::move(group));
}

// ---- JSCalendar -> iCalendar ----

namespace {

// Collects the output as folded content lines. `text` escapes its value and is for free text.
// `line` writes the value as given and is for values whose commas and semicolons carry meaning,
// such as an RRULE.
class Writer {
  public:
    void line(std::string_view name, std::vector<Parameter> parameters, std::string_view value) {
        out_ += ical::fold_content_line(ical::format_content_line(name, parameters, value));
    }
    void text(std::string_view name, std::string_view value, std::vector<Parameter> parameters = {}) {
        line(name, std::move(parameters), ical::escape_text_value(value));
    }
    // Moves the text out, so it has to be the last call on the writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// DTSTART-like line of a local time in the event's zone.
bool write_time(Writer& w, std::string_view name, std::string_view local, const std::optional<std::string>& zone,
                bool all_day) {
    // Converted before anything is written, so a malformed time adds no line.
    auto value = write_ical_time(local, all_day);
    if (!value) return false;
    // All-day is tested first, as a DATE takes no zone. For 2020-01-15T13:00:00, "Etc/UTC" gives
    // "20200115T130000Z", another zone gives a TZID parameter with "20200115T130000", and no zone
    // gives the bare value.
    if (all_day) w.line(name, {{"VALUE", std::string("DATE")}}, *value);
    else if (zone && *zone == kUtcZone) w.line(name, {}, *value + "Z");
    else if (zone) w.line(name, {{"TZID", *zone}}, *value);
    else w.line(name, {}, *value);
    return true;
}

// The reverse of read_rrule. Frequency "weekly", interval 2 and byDay "mo" and "we" give
// "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE". Members that are missing or of the wrong type are left
// out.
std::string write_rrule(const JsonValue& rule) {
    std::string out;
    auto add = [&out](std::string_view key, const std::string& value) {
        if (!out.empty()) out += ';';
        out += key;
        out += '=';
        out += value;
    };
    if (const auto* f = string_member(rule, "frequency")) add("FREQ", upper(*f));
    if (auto n = integer_member(rule, "interval")) add("INTERVAL", std::to_string(*n));
    if (auto n = integer_member(rule, "count")) add("COUNT", std::to_string(*n));
    if (const auto* until = string_member(rule, "until")) {
        if (auto value = write_ical_time(*until, false)) add("UNTIL", *value);
    }
    if (const JsonValue* days = rule.find("byDay"); days && days->if_array()) {
        std::string list;
        for (const auto& day : *days->if_array()) {
            if (!list.empty()) list += ',';
            // The ordinal goes directly in front of the weekday: -1 and "fr" give "-1FR".
            if (auto nth = integer_member(day, "nthOfPeriod")) list += std::to_string(*nth);
            if (const auto* d = string_member(day, "day")) list += upper(*d);
        }
        add("BYDAY", list);
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLists{
        {{"byMonth", "BYMONTH"},
         {"byMonthDay", "BYMONTHDAY"},
         {"byYearDay", "BYYEARDAY"},
         {"byWeekNo", "BYWEEKNO"},
         {"byHour", "BYHOUR"},
         {"byMinute", "BYMINUTE"},
         {"bySecond", "BYSECOND"},
         {"bySetPosition", "BYSETPOS"}}};
    for (const auto& [member, key] : kLists) {
        const JsonValue* list = rule.find(member);
        if (list == nullptr || list->if_array() == nullptr) continue;
        std::string text;
        for (const auto& item : *list->if_array()) {
            if (!text.empty()) text += ',';
            // Strings occur in byMonth. An integer is wrapped in a one-member object because
            // integer_member reads only members of objects.
            if (item.if_string()) text += upper(*item.if_string());
            else if (auto n = integer_member(JsonValue(JsonValue::Object{{"n", item}}), "n")) text += std::to_string(*n);
        }
        add(key, text);
    }
    if (const auto* first = string_member(rule, "firstDayOfWeek")) add("WKST", upper(*first));
    return out;
}

// `reply_to`: the event's scheduling address, which the ORGANIZER line carries.
void write_participant(Writer& w, const std::string& id, const JsonValue& participant,
                       const std::string* reply_to) {
    // The address is the participant's own "imip" entry, else its email with "mailto:" in front; a
    // given `reply_to` replaces either. A non-null `reply_to` also selects the ORGANIZER line.
    std::string address;
    if (const JsonValue* send_to = participant.find("sendTo"); send_to && string_member(*send_to, "imip"))
        address = *string_member(*send_to, "imip");
    else if (const auto* email = string_member(participant, "email"))
        address = "mailto:" + *email;
    if (reply_to != nullptr) address = *reply_to;
    // Both properties need an address as their value, so a participant without one is not written.
    if (address.empty()) return;
    std::vector<Parameter> parameters{{std::string(kIdParameter), id}};
    // The quotes let a name contain commas, colons and semicolons, which would otherwise end the
    // parameter.
    if (const auto* name = string_member(participant, "name")) parameters.push_back({"CN", "\"" + *name + "\""});
    // Written only when the address does not already say the same; read_participant gets the email
    // back from a "mailto:" address by itself.
    if (const auto* email = string_member(participant, "email"); email && lower(address) != "mailto:" + lower(*email))
        parameters.push_back({"EMAIL", "\"" + *email + "\""});
    // Role, status and reply request belong to ATTENDEE. An organizer who attends gets a second
    // line that carries them.
    if (reply_to != nullptr) {
        w.line("ORGANIZER", std::move(parameters), address);
        return;
    }
    if (const auto* kind = string_member(participant, "kind")) parameters.push_back({"CUTYPE", upper(*kind)});
    const JsonValue* roles = participant.find("roles");
    // One ROLE has to stand for a set of roles, so the order matters: chair, then optional, then
    // informational, the last only for someone who is no attendee. This mirrors the choices in
    // read_participant.
    std::string role = "REQ-PARTICIPANT";
    if (roles != nullptr) {
        if (true_member(*roles, "chair")) role = "CHAIR";
        else if (true_member(*roles, "optional")) role = "OPT-PARTICIPANT";
        else if (true_member(*roles, "informational") && !true_member(*roles, "attendee")) role = "NON-PARTICIPANT";
    }
    parameters.push_back({"ROLE", role});
    if (const auto* status = string_member(participant, "participationStatus"))
        parameters.push_back({"PARTSTAT", upper(*status)});
    if (true_member(participant, "expectReply")) parameters.push_back({"RSVP", std::string("TRUE")});
    w.line("ATTENDEE", std::move(parameters), address);
}

void write_alert(Writer& w, const std::string& id, const JsonValue& alert, const std::optional<std::string>& title) {
    w.line("BEGIN", {}, "VALARM");
    // Written as a property, which is where read_vevent looks for an alarm's id.
    w.line(kIdParameter, {}, id);
    const std::string* action = string_member(alert, "action");
    const bool email = action != nullptr && *action == "email";
    w.line("ACTION", {}, email ? "EMAIL" : "DISPLAY");
    if (const JsonValue* trigger = alert.find("trigger")) {
        const std::string* type = string_member(*trigger, "@type");
        if (type && *type == "AbsoluteTrigger") {
            // 20 characters are the 19 of a local time and its "Z". The "Z" is cut off for
            // write_ical_time and added again behind the result; a time of another length gives no
            // TRIGGER.
            if (const auto* when = string_member(*trigger, "when"); when && when->size() == 20) {
                if (auto value = write_ical_time(std::string_view(*when).substr(0, 19), false))
                    w.line("TRIGGER", {{"VALUE", std::string("DATE-TIME")}}, *value + "Z");
            }
        } else if (const auto* offset = string_member(*trigger, "offset")) {
            const std::string* relative = string_member(*trigger, "relativeTo");
            std::vector<Parameter> parameters;
            // RELATED is written for "end" only, because iCalendar measures from the start by
            // default.
            if (relative && *relative == "end") parameters.push_back({"RELATED", std::string("END")});
            w.line("TRIGGER", std::move(parameters), *offset);
        }
    }
    // iCalendar requires a DESCRIPTION in display and email alarms, and a SUMMARY in email ones,
    // so an event without a title falls back to "Reminder".
    w.text("DESCRIPTION", title.value_or("Reminder"));
    if (email) w.text("SUMMARY", title.value_or("Reminder"));
    w.line("END", {}, "VALARM");
}

// One VEVENT from an Event (or an override merged onto it).
bool write_vevent(Writer& w, const JsonValue& event, const std::optional<std::string>& recurrence_id,
                  const JsonValue* master) {
    // `recurrence_id` and `master` are given together for an override and left empty for the
    // series itself. A false return may come after lines were written, so the caller must discard
    // the writer's text.
    const auto* uid = string_member(event, "uid");
    const auto* start = string_member(event, "start");
    if (uid == nullptr || uid->empty() || start == nullptr) return false;
    const bool all_day = true_member(event, "showWithoutTime");
    std::optional<std::string> zone;
    if (const auto* z = string_member(event, "timeZone")) zone = *z;
    w.line("BEGIN", {}, "VEVENT");
    w.text("UID", *uid);
    if (const auto* updated = string_member(event, "updated"); updated && updated->size() == 20) {
        if (auto value = write_ical_time(std::string_view(*updated).substr(0, 19), false)) w.line("DTSTAMP", {}, *value + "Z");
    }
    if (const auto* created = string_member(event, "created"); created && created->size() == 20) {
        if (auto value = write_ical_time(std::string_view(*created).substr(0, 19), false)) w.line("CREATED", {}, *value + "Z");
    }
    // The recurrence id is a time of the series, so it takes the master's zone and all-day form.
    // The override's own may differ when the occurrence was moved to another zone.
    if (recurrence_id && master != nullptr) {
        std::optional<std::string> master_zone;
        if (const auto* z = string_member(*master, "timeZone")) master_zone = *z;
        if (!write_time(w, "RECURRENCE-ID", *recurrence_id, master_zone, true_member(*master, "showWithoutTime")))
            return false;
    }
    if (!write_time(w, "DTSTART", *start, zone, all_day)) return false;
    // The length is written as DURATION, never as DTEND, so no end time has to be computed.
    if (const auto* duration = string_member(event, "duration")) w.line("DURATION", {}, *duration);
    if (const auto* title = string_member(event, "title")) w.text("SUMMARY", *title);
    if (const auto* description = string_member(event, "description")) w.text("DESCRIPTION", *description);
    if (const auto* status = string_member(event, "status")) w.line("STATUS", {}, upper(*status));
    if (const auto* busy = string_member(event, "freeBusyStatus"))
        w.line("TRANSP", {}, *busy == "free" ? "TRANSPARENT" : "OPAQUE");
    if (const auto* privacy = string_member(event, "privacy"))
        w.line("CLASS", {}, *privacy == "private" ? "PRIVATE" : *privacy == "secret" ? "CONFIDENTIAL" : "PUBLIC");
    if (auto n = integer_member(event, "sequence")) w.line("SEQUENCE", {}, std::to_string(*n));
    if (auto n = integer_member(event, "priority")) w.line("PRIORITY", {}, std::to_string(*n));
    // Each keyword is escaped by itself and the joining commas stay bare. That is why the list
    // goes through `line`; `text` would escape the separators too and make it one keyword.
    if (const JsonValue* keywords = event.find("keywords"); keywords && keywords->if_object() && !keywords->if_object()->empty()) {
        std::string list;
        for (const auto& [keyword, on] : *keywords->if_object()) {
            if (!list.empty()) list += ',';
            list += ical::escape_text_value(keyword);
        }
        w.line("CATEGORIES", {}, list);
    }
    if (const JsonValue* locations = event.find("locations"); locations && locations->if_object()) {
        for (const auto& [id, location] : *locations->if_object())
            if (const auto* name = string_member(location, "name"))
                w.text("LOCATION", *name, {{std::string(kIdParameter), id}});
    }
    // Rules and exclusions belong to the series, so an override does not get them.
    if (const JsonValue* rules = event.find("recurrenceRules"); rules && rules->if_array() && !recurrence_id) {
        for (const auto& rule : *rules->if_array()) w.line("RRULE", {}, write_rrule(rule));
    }
    // Only exclusions are written here, in the same form as DTSTART so that they match its
    // occurrences. The other entries become VEVENTs of their own in jscalendar_to_icalendar.
    if (const JsonValue* changes = event.find("recurrenceOverrides"); changes && changes->if_object() && !recurrence_id) {
        for (const auto& [key, patch] : *changes->if_object()) {
            if (!true_member(patch, "excluded")) continue;
            std::vector<Parameter> parameters;
            auto value = write_ical_time(key, all_day);
            if (!value) return false;
            if (all_day) parameters.push_back({"VALUE", std::string("DATE")});
            else if (zone && *zone == kUtcZone) *value += "Z";
            else if (zone) parameters.push_back({"TZID", *zone});
            w.line("EXDATE", std::move(parameters), *value);
        }
    }
    // Participants go out in two passes, the ORGANIZER first. read_vevent merges an attending
    // organizer into an owner it already knows, so this order brings the two lines back as one
    // participant.
    if (const JsonValue* participants = event.find("participants"); participants && participants->if_object()) {
        const JsonValue* reply_to = event.find("replyTo");
        const std::string* scheduling = reply_to != nullptr ? string_member(*reply_to, "imip") : nullptr;
        for (const auto& [id, participant] : *participants->if_object()) {
            const JsonValue* roles = participant.find("roles");
            if (roles == nullptr || !true_member(*roles, "owner")) continue;
            std::string own;
            // Without a "replyTo" the owner's own address is used. &own is passed even when it is
            // empty: the pointer asks for an ORGANIZER line, and write_participant then writes
            // nothing.
            if (scheduling == nullptr) {
                if (const JsonValue* send_to = participant.find("sendTo"); send_to && string_member(*send_to, "imip"))
                    own = *string_member(*send_to, "imip");
            }
            write_participant(w, id, participant, scheduling != nullptr ? scheduling : &own);
            // An event has one ORGANIZER, so the first owner gets it.
            break;
        }
        for (const auto& [id, participant] : *participants->if_object()) {
            const JsonValue* roles = participant.find("roles");
            // Skips an owner who does not attend. One who does is written again under the same id,
            // this time as ATTENDEE.
            if (roles == nullptr || !true_member(*roles, "owner") || true_member(*roles, "attendee"))
                write_participant(w, id, participant, nullptr);
        }
    }
    std::optional<std::string> title;
    if (const auto* t = string_member(event, "title")) title = *t;
    if (const JsonValue* alerts = event.find("alerts"); alerts && alerts->if_object()) {
        for (const auto& [id, alert] : *alerts->if_object()) write_alert(w, id, alert, title);
    }
    w.line("END", {}, "VEVENT");
    return true;
}

// The override as a whole event: the master with the patch's members set (null removes).
JsonValue apply_patch(const JsonValue& master, const JsonValue& patch) {
    // Works on a copy, so the master stays as it was for the next override. Without its rules and
    // overrides the copy describes a single occurrence.
    JsonValue merged = master;
    merged.if_object()->erase("recurrenceOverrides");
    merged.if_object()->erase("recurrenceRules");
    for (const auto& [path, value] : *patch.if_object()) {
        // A key is a JSON pointer without its leading "/" (RFC 8984 PatchObject).
        std::vector<std::string> steps;
        // The path is split before its steps are unescaped, so that "a~1b" stays one step and
        // becomes the key "a/b".
        for (std::size_t p = 0; p <= path.size();) {
            const std::size_t slash = std::min(path.find('/', p), path.size());
            std::string step = path.substr(p, slash - p);
            // "~1" has to be replaced before "~0": "~01" stands for the key "~1", and the other
            // order would turn it into "/".
            for (std::size_t at; (at = step.find("~1")) != std::string::npos;) step.replace(at, 2, "/");
            for (std::size_t at; (at = step.find("~0")) != std::string::npos;) step.replace(at, 2, "~");
            steps.push_back(std::move(step));
            p = slash + 1;
        }
        JsonValue* at = &merged;
        // Walks to the object that holds the last step. Missing or null steps become objects, so
        // "locations/1/name" works on an event that has no locations yet.
        for (std::size_t i = 0; i + 1 < steps.size() && at != nullptr; ++i) {
            auto* object = at->if_object();
            at = object != nullptr ? &(*object)[steps[i]] : nullptr;
            if (at != nullptr && at->is_null()) *at = JsonValue(JsonValue::Object{});
        }
        auto* object = at != nullptr ? at->if_object() : nullptr;
        // The path leads through something that is no object, such as a string; this entry is
        // skipped and the others still apply.
        if (object == nullptr) continue;
        if (value.is_null()) object->erase(steps.back());
        else (*object)[steps.back()] = value;
    }
    return merged;
}

}  // namespace

// All or nothing: the text is returned only when every event and every override could be written.
// Each event is followed directly by its overrides, as VEVENTs with the same UID.
std::optional<std::string> jscalendar_to_icalendar(const JsonValue& document) {
    const auto* type = string_member(document, "@type");
    if (type == nullptr) return std::nullopt;
    std::vector<const JsonValue*> events;
    // Used for a single Event and for a Group without a "prodId" of its own.
    std::string prodid = "-//Quillpost//JMAP//EN";
    if (*type == "Group") {
        if (const auto* p = string_member(document, "prodId")) prodid = *p;
        const JsonValue* entries = document.find("entries");
        if (entries == nullptr || entries->if_array() == nullptr) return std::nullopt;
        for (const auto& entry : *entries->if_array()) {
            const auto* entry_type = string_member(entry, "@type");
            // A Group with an entry of another type is refused as a whole, so that nothing is
            // dropped silently.
            if (entry_type == nullptr || *entry_type != "Event") return std::nullopt;
            events.push_back(&entry);
        }
    } else if (*type == "Event") {
        events.push_back(&document);
    } else {
        return std::nullopt;
    }
    if (events.empty()) return std::nullopt;
    Writer w;
    w.line("BEGIN", {}, "VCALENDAR");
    w.line("VERSION", {}, "2.0");
    w.text("PRODID", prodid);
    for (const JsonValue* event : events) {
        if (!write_vevent(w, *event, std::nullopt, nullptr)) return std::nullopt;
        const JsonValue* changes = event->find("recurrenceOverrides");
        if (changes == nullptr || changes->if_object() == nullptr) continue;
        for (const auto& [key, patch] : *changes->if_object()) {
            // Must precede apply_patch, which dereferences the patch as an object.
            if (patch.if_object() == nullptr) return std::nullopt;
            if (true_member(patch, "excluded")) continue;
            JsonValue occurrence = apply_patch(*event, patch);
            // The merged event still has the master's start, which is the first occurrence. Unless
            // the patch moves it, the start is the key: the entry 2020-01-22T13:00:00 of a series
            // begun on 2020-01-15 starts on the 22nd. A null "start" was removed by the patch and
            // ends up here too.
            if (occurrence.find("start") == nullptr || patch.find("start") == nullptr)
                (*occurrence.if_object())["start"] = JsonValue(key);
            if (!write_vevent(w, occurrence, key, event)) return std::nullopt;
        }
    }
    w.line("END", {}, "VCALENDAR");
    return w.take();
}

}  // namespace quillpost::jmap
