// Calendar v3: the calendar list, and events with recurrence, exceptions (recurringEventId, originalStartTime,
// instance ids "<series>_<start>"), reminders, etags with If-Match, sync tokens and deleted events kept as
// "cancelled".

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fakes/fake_google_state.hpp"

namespace quillpost::gmail::fakes {

using namespace detail;
using testing::TestReply;
using testing::TestRequest;
using Calendar = FakeGoogleData::Calendar;
using Item = FakeGoogleData::Item;

namespace {

// A list of exactly this many overrides passes; one more is refused.
constexpr std::size_t kFakeCalendarMaxOverrides = 5;
// The limit is inclusive: 40320 minutes is accepted and 40321 refused, as is a negative value.
constexpr std::int64_t kFakeCalendarMaxReminderMinutes = 40320;

// Gives null both when the key is absent and when its value is not an object, so callers need one
// test for the two. The pointer reaches into the object passed in and must not outlive it.
const Object* gcal_object(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.if_object();
}

// A missing member and an empty one look alike to callers. insert_event relies on that: an event
// sent with an empty id gets a generated one, just like an event sent without an id.
std::string gcal_text(const Object& object, std::string_view key) {
    const auto* value = fake_string_member(object, key);
    return value ? *value : std::string();
}

// An event time's instant: a date is its midnight UTC; a dateTime without an offset is read in UTC when a time
// zone names its zone (the fake keeps no zone database).
std::optional<std::chrono::system_clock::time_point> gcal_instant(const Object& time) {
    // A date takes precedence here, but gcal_check_time has already refused a time that carries
    // both forms.
    if (const auto* date = fake_string_member(time, "date")) {
        // The length test keeps a full timestamp from passing as a date: "2026-12-18" has 10
        // characters, anything longer or shorter yields no instant.
        if (date->size() != 10) return std::nullopt;
        return fake_parse_rfc3339(*date);
    }
    const auto* date_time = fake_string_member(time, "dateTime");
    if (!date_time) return std::nullopt;
    // An offset in the text wins over the zone name. "2026-12-18T09:00:00+01:00" is 08:00 UTC
    // whatever timeZone says, while "2026-12-18T09:00:00" with a timeZone becomes 09:00 UTC
    // through the appended "Z". Start and end are read the same way, so their order and distance
    // hold when both name the same zone and no clock change lies between them.
    if (auto at = fake_parse_rfc3339(*date_time)) return at;
    if (fake_string_member(time, "timeZone")) return fake_parse_rfc3339(*date_time + "Z");
    return std::nullopt;
}

// The zone and link names of the IANA database, as Google takes them in "timeZone" (read from the system's copy of
// the database, whose "Z" lines name the zones and "L" lines the links).
bool gcal_known_zone(const std::string& name) {
    // Read once, on the first call, and shared by later ones; the language makes this
    // initialisation safe across threads. If the file cannot be opened the set stays empty, and
    // then every event that names a timeZone is refused.
    static const std::set<std::string> names = [] {
        std::set<std::string> found;
        std::ifstream zones("/usr/share/zoneinfo/tzdata.zi");
        std::string line;
        while (std::getline(zones, line)) {
            std::istringstream words(line);
            std::string kind, first, second;
            words >> kind >> first >> second;
            // A zone line has its own name as the second word, while a link line gives the target
            // first and the link's name after it, hence first for one and second for the other.
            // Names are compared exactly, case included.
            if (kind == "Z") found.insert(first);
            if (kind == "L") found.insert(second);
        }
        return found;
    }();
    return names.contains(name);
}

// The refusal for a start or end the API would not take, if any.
std::optional<TestReply> gcal_check_time(const Object& event, std::string_view which, bool recurring) {
    // Checks run from coarse to fine, and the first failure decides the message: object present,
    // zone known, exactly one of date and dateTime, offset or zone given, and at last a value that
    // parses. When this returns nothing, the object exists and gcal_instant has a value for it,
    // which gcal_check_event and the event listing dereference without testing.
    const Object* time = gcal_object(event, which);
    if (!time) return fake_bad_request(which == "start" ? "Missing start time." : "Missing end time.", "required");
    if (const auto* zone = fake_string_member(*time, "timeZone"); zone && !gcal_known_zone(*zone)) {
        return fake_bad_request(which == "start" ? "Invalid time zone definition for start time."
                                                 : "Invalid time zone definition for end time.",
                                "invalid");
    }
    const bool has_date = fake_string_member(*time, "date") != nullptr;
    const bool has_date_time = fake_string_member(*time, "dateTime") != nullptr;
    // Equal flags mean both forms or neither, and both cases are refused.
    if (has_date == has_date_time) {
        return fake_bad_request(which == "start" ? "Invalid start time." : "Invalid end time.");
    }
    if (has_date_time && !fake_string_member(*time, "timeZone")) {
        const auto& text = *fake_string_member(*time, "dateTime");
        // A recurring event needs a named zone even if its dateTime has an offset: an offset fixes
        // one instant, but does not say how later occurrences follow daylight saving changes.
        if (recurring) {
            return fake_bad_request(which == "start" ? "Missing time zone definition for start time."
                                                     : "Missing time zone definition for end time.");
        }
        if (!fake_parse_rfc3339(text)) {
            return fake_bad_request(which == "start" ? "Invalid start time." : "Invalid end time.");
        }
    }
    // Catches what is left: a date of the wrong length, or text that cannot be parsed even with
    // the zone's help.
    if (!gcal_instant(*time)) return fake_bad_request(which == "start" ? "Invalid start time." : "Invalid end time.");
    return std::nullopt;
}

// Judges a whole event, never a patch, so callers merge first and check the result. Each path that
// stores an event's content goes through it: insert_event, the update branch of calendar() and
// change_event. It changes nothing, so a refused event leaves the account as it was.
std::optional<TestReply> gcal_check_event(const Object& event) {
    const auto recurrence = event.find("recurrence");
    // An empty recurrence array counts as not recurring, so such an event may give its times by
    // offset alone.
    const bool recurring =
        recurrence != event.end() && recurrence->second.if_array() && !recurrence->second.if_array()->empty();
    // A null recurrence is taken as absent; any other value that is not an array is refused.
    if (recurrence != event.end() && !recurrence->second.is_null()) {
        if (!recurrence->second.if_array()) return fake_bad_request("Invalid recurrence rule.");
        for (const auto& line : *recurrence->second.if_array()) {
            const auto* text = line.if_string();
            // Only the start of each line is looked at, not the rule itself. RDATE and EXDATE are
            // matched without a colon because parameters may follow the name, as in
            // "EXDATE;TZID=Europe/Paris:20261218T090000".
            if (!text || !(text->starts_with("RRULE:") || text->starts_with("EXRULE:") || text->starts_with("RDATE") ||
                           text->starts_with("EXDATE"))) {
                return fake_bad_request("Invalid recurrence rule.");
            }
        }
    }
    if (auto bad = gcal_check_time(event, "start", recurring)) return bad;
    if (auto bad = gcal_check_time(event, "end", recurring)) return bad;
    // Both dereferences hold only because the two time checks above passed, so they must stay
    // below them.
    const Object& start = *gcal_object(event, "start");
    const Object& end = *gcal_object(event, "end");
    if ((fake_string_member(start, "date") != nullptr) != (fake_string_member(end, "date") != nullptr)) {
        return fake_bad_request("Start and end times must either both be date or both be dateTime.");
    }
    // Only an end before the start is refused; an event whose end equals its start passes.
    if (*gcal_instant(end) < *gcal_instant(start)) {
        return fake_google_error(400, "INVALID_ARGUMENT", "timeRangeEmpty", "The specified time range is empty.");
    }
    if (const Object* reminders = gcal_object(event, "reminders")) {
        const auto use_default = fake_bool_member(*reminders, "useDefault");
        const auto overrides = reminders->find("overrides");
        const JsonValue::Array* list = overrides != reminders->end() ? overrides->second.if_array() : nullptr;
        // A missing useDefault reads as false, so overrides alone are fine. useDefault true with
        // an empty overrides list is fine too.
        if (use_default.value_or(false) && list && !list->empty()) {
            return fake_bad_request("Cannot specify both default reminders and overrides at the same time.",
                                    "cannotUseDefaultRemindersAndSpecifyOverride");
        }
        if (list && list->size() > kFakeCalendarMaxOverrides) return fake_bad_request("Too many reminders.");
        // The conditional yields a temporary array, a copy when there is a list, which the
        // range-for keeps alive for the whole loop. With no overrides the loop runs zero times.
        for (const auto& entry : list ? *list : JsonValue::Array{}) {
            const auto* object = entry.if_object();
            const auto* method = object ? fake_string_member(*object, "method") : nullptr;
            const auto minutes = object ? object->find("minutes") : Object::const_iterator{};
            // This test must come before the one on minutes: a non-object entry has no method and
            // returns here, so below this point object is not null and the minutes iterator
            // belongs to it.
            if (!method || (*method != "email" && *method != "popup")) {
                return fake_bad_request("Invalid reminder method.");
            }
            if (minutes == object->end() || !minutes->second.if_number() ||
                minutes->second.if_number()->as_double() < 0 ||
                minutes->second.if_number()->as_double() > kFakeCalendarMaxReminderMinutes) {
                return fake_bad_request("Invalid reminder minutes.");
            }
        }
    }
    // Status may be absent here, because insert_event checks the event before it fills in
    // "confirmed".
    if (const auto* status = fake_string_member(event, "status")) {
        if (*status != "confirmed" && *status != "tentative" && *status != "cancelled") {
            return fake_bad_request("Invalid event status.");
        }
    }
    return std::nullopt;
}

// Declared ahead of its definition because gcal_valid_id needs it to recognise instance ids.
std::optional<std::chrono::system_clock::time_point> gcal_parse_stamp(std::string_view stamp, bool& all_day);

// Base32hex as Google's ids are, or an instance's id "<series id>_<start stamp>".
bool gcal_valid_id(std::string_view id) {
    // The length bounds apply to the text before the underscore when the id is an instance's, so
    // "abcde_20261218" is valid and "abcd_20261218" is not. The last underscore splits the id,
    // since neither a stamp nor a base32hex id contains one.
    const auto base32hex = [](std::string_view text) {
        return text.size() >= 5 && text.size() <= 1024 &&
               std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
    };
    if (base32hex(id)) return true;
    const auto underscore = id.rfind('_');
    bool all_day = false;
    return underscore != std::string_view::npos && base32hex(id.substr(0, underscore)) &&
           gcal_parse_stamp(id.substr(underscore + 1), all_day).has_value();
}

// Objects merge member by member; anything else (arrays included) is replaced, as Google's patch semantics say.
void gcal_merge(Object& into, const Object& patch) {
    // A null removes the member at whatever depth the objects meet, and does nothing if the member
    // is not there. To turn a timed start into an all-day one, a patch must send
    // {"start":{"date":"2026-12-18","dateTime":null}}; without the null the merge keeps the old
    // dateTime beside the date, and gcal_check_time refuses the pair.
    for (const auto& [key, value] : patch) {
        auto found = into.find(key);
        if (found != into.end() && found->second.if_object() && value.if_object()) {
            gcal_merge(*found->second.if_object(), *value.if_object());
        } else if (value.is_null()) {
            if (found != into.end()) into.erase(found);
        } else {
            into[key] = value;
        }
    }
}

// Builds the suffix of an instance id by dropping the punctuation: 2026-12-18T09:00:00.000Z gives
// "20261218T090000Z", cut at 19 characters to lose the fraction, or "20261218" for an all-day
// series, cut at 10.
std::string gcal_stamp(std::chrono::system_clock::time_point at, bool all_day) {
    std::string text = fake_rfc3339(at);  // 2026-12-18T09:00:00.000Z
    std::string out;
    for (char c : text.substr(0, all_day ? 10 : 19)) {
        if (c != '-' && c != ':') out += c;
    }
    return all_day ? out : out + "Z";
}

// The inverse of gcal_stamp. The length alone decides the kind: 8 characters are a date, 16 with
// "T" and "Z" in place are an instant, and anything else is no stamp. all_day is written even when
// the result is empty, so it means something only together with a value. "20261218T090000Z" is
// rebuilt as "2026-12-18T09:00:00Z" before parsing.
std::optional<std::chrono::system_clock::time_point> gcal_parse_stamp(std::string_view stamp, bool& all_day) {
    all_day = stamp.size() == 8;
    if (!all_day && (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z')) return std::nullopt;
    std::string text =
        std::string(stamp.substr(0, 4)) + "-" + std::string(stamp.substr(4, 2)) + "-" + std::string(stamp.substr(6, 2));
    if (!all_day) {
        text += "T" + std::string(stamp.substr(9, 2)) + ":" + std::string(stamp.substr(11, 2)) + ":" +
                std::string(stamp.substr(13, 2)) + "Z";
    }
    return fake_parse_rfc3339(text);
}

// The quotes are part of the value, as in an HTTP entity tag, and If-Match is compared with them
// included. Different serials give different etags: serial 1 gives "3181161784714000" and serial 2
// gives "3181161784716000".
std::string gcal_etag(std::uint64_t serial) {
    return "\"" + std::to_string(3181161784712000ULL + serial * 2000ULL) + "\"";
}

// Builds a start, end or originalStartTime from an instant. The dateTime is written in UTC with
// its "Z", and the zone travels beside it as a name without shifting the clock time; an all-day
// value carries neither time nor zone.
JsonValue gcal_time(std::chrono::system_clock::time_point at, bool all_day, const std::string& time_zone) {
    if (all_day) return JsonValue(Object{{"date", fake_rfc3339(at).substr(0, 10)}});
    Object out{{"dateTime", fake_rfc3339(at).substr(0, 19) + "Z"}};
    if (!time_zone.empty()) out["timeZone"] = time_zone;
    return JsonValue(std::move(out));
}

}  // namespace

// Returns the stored calendar itself, not a copy, so what callers change through it lands in the
// account. Should two calendars share an id, the one added first answers.
Calendar* FakeGoogleData::calendar_by_id(std::string_view id) {
    for (auto& calendar : calendars) {
        if (calendar.id == id || (id == "primary" && calendar.primary)) return &calendar;
    }
    return nullptr;
}

// The one place that adds an event to a calendar: plain inserts, imports, test events and changed
// instances of a series all end here. It answers the stored id, or the refusal to send back; after
// a refusal neither the event map nor the order list has changed.
std::variant<std::string, TestReply> FakeGoogleData::insert_event(Calendar& calendar, Object event, bool imported) {
    if (auto bad = gcal_check_event(event)) return *bad;
    std::string id = gcal_text(event, "id");
    if (id.empty()) {
        // Sixteen lower-case hex digits, which fall within the base32hex letters gcal_valid_id
        // accepts. A serial of 1 gives "5d3c7a10e80002b1". An event without an id therefore takes
        // two serials, one here and one for its etag.
        id = fake_printf("%016llx", 0x5d3c7a10e8000000ULL + next_serial() * 0x2b1ULL);
    } else if (!gcal_valid_id(id)) {
        return fake_bad_request("Invalid resource id value.");
    }
    // Deleted events stay in the map as cancelled, so their ids remain taken and answer 409 as
    // well.
    if (calendar.events.contains(id)) {
        return fake_google_error(409, "ALREADY_EXISTS", "duplicate", "The requested identifier already exists.");
    }
    const std::string now_text = fake_rfc3339(now());
    const std::uint64_t serial = next_serial();
    event["kind"] = "calendar#event";
    event["id"] = id;
    event["etag"] = gcal_etag(serial);
    // Defaults fill only what the event lacks, while kind, etag, created, updated, htmlLink and
    // creator are overwritten whatever was sent. An instance copied from its series already has an
    // iCalUID, so the stored exception keeps the series' one and the two stay tied together.
    if (!event.contains("status")) event["status"] = "confirmed";
    if (!event.contains("iCalUID")) event["iCalUID"] = id + "@google.com";
    if (!event.contains("sequence")) event["sequence"] = 0;
    if (!event.contains("reminders")) event["reminders"] = JsonValue(Object{{"useDefault", true}});
    if (!event.contains("eventType")) event["eventType"] = "default";
    event["created"] = now_text;
    event["updated"] = now_text;
    event["htmlLink"] = "https://www.google.com/calendar/event?eid=" + id;
    event["creator"] = JsonValue(Object{{"email", email}, {"self", true}});
    // Only an import keeps the organizer it is given; every other event is organised by its calendar.
    const Object* organizer = imported ? gcal_object(event, "organizer") : nullptr;
    // An import whose organizer has no email is treated like one without an organizer: the
    // calendar takes the role.
    if (organizer == nullptr || fake_string_member(*organizer, "email") == nullptr) {
        event["organizer"] = JsonValue(Object{{"email", calendar.id}, {"self", true}});
    } else {
        Object kept = *organizer;
        // The server works out self and ignores what the import claimed: it is true only when the
        // organizer's address is this calendar's id.
        kept["self"] = *fake_string_member(*organizer, "email") == calendar.id;
        event["organizer"] = JsonValue(std::move(kept));
    }
    // The id list and the map must grow together: the listing walks the list and looks each id up
    // with at(), which throws for an id the map does not hold.
    calendar.order.push_back(id);
    calendar.events[id] = Item{JsonValue(std::move(event)), serial};
    return id;
}

// Routes one request by its path segments. The fixed paths come first: calendar list, import,
// insert, event listing. What remains is a request for one event, found in the map or derived from
// its series, then checked against If-Match and read, deleted or updated. The order matters, since
// each branch relies on the earlier ones having returned.
TestReply FakeGoogleData::calendar(const TestRequest& request, const std::vector<std::string>& segments) {
    const FakeQuery query(request.target);
    const std::string& method = request.method;

    // ---- the calendar list ----
    if (segments.size() >= 3 && segments[0] == "users" && segments[1] == "me" && segments[2] == "calendarList") {
        if (method != "GET") return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        const auto entry = [&](const Calendar& calendar) {
            Object out{{"kind", "calendar#calendarListEntry"},
                       {"etag", gcal_etag(std::hash<std::string>{}(calendar.id) % 100000)},
                       {"id", calendar.id},
                       {"summary", calendar.summary},
                       {"timeZone", calendar.time_zone},
                       {"accessRole", "owner"},
                       {"selected", true},
                       {"backgroundColor", "#9fe1e7"},
                       {"defaultReminders", JsonValue(Array{JsonValue(Object{{"method", "popup"}, {"minutes", 10}})})}};
            if (calendar.primary) out["primary"] = true;
            return JsonValue(std::move(out));
        };
        if (segments.size() == 4) {
            Calendar* calendar = calendar_by_id(segments[3]);
            if (!calendar) return fake_not_found();
            return fake_json_reply(200, entry(*calendar));
        }
        if (segments.size() != 3) return fake_not_found();
        std::size_t offset = 0;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            const auto decoded = fake_page_offset("calendarList", *token);
            if (!decoded) return fake_bad_request("Invalid page token value.");
            offset = *decoded;
        }
        std::size_t asked = 0;
        // Text that is not a number reads as 0, the same as sending no maxResults.
        if (const auto text = query.first("maxResults")) asked = std::strtoul(text->c_str(), nullptr, 10);
        const std::size_t size = page_size(asked, 100, 250);
        Array items;
        for (std::size_t i = offset; i < calendars.size() && items.size() < size; ++i) {
            items.push_back(entry(calendars[i]));
        }
        Object out{
            {"kind", "calendar#calendarList"}, {"etag", gcal_etag(serial)}, {"items", JsonValue(std::move(items))}};
        // The token carries the index of the next entry. With 5 calendars and pages of 2 the
        // offsets are 0, 2 and 4, and the third page gets no token because 4 + 2 is not below 5.
        if (offset + size < calendars.size()) out["nextPageToken"] = fake_page_token("calendarList", offset + size);
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    // ---- events ----
    if (segments.size() < 3 || segments[0] != "calendars" || segments[2] != "events") return fake_not_found();
    Calendar* calendar = calendar_by_id(segments[1]);
    if (!calendar) return fake_not_found();

    // events.import: a private copy of an event kept elsewhere, under its own iCalUID and organizer.
    if (segments.size() == 4 && segments[3] == "import") {
        // This branch has to stand ahead of the single-event code, which would otherwise look for
        // an event with the id "import".
        if (method != "POST") return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
        auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.", "parseError");
        const std::string uid = gcal_text(*body, "iCalUID");
        if (uid.empty()) return fake_bad_request("Missing iCalUID.", "required");
        if (const auto* type = fake_string_member(*body, "eventType"); type && *type != "default") {
            return fake_bad_request("Only events with eventType default can be imported.", "eventTypeRestriction");
        }
        for (const auto& [id, item] : calendar->events) {
            const Object& event = *item.json.if_object();
            // Only a live event that is not an exception blocks the import. Exceptions share their
            // series' iCalUID and are passed over, and a cancelled event does not stop the same
            // iCalUID from being imported again.
            if (gcal_text(event, "iCalUID") == uid && !event.contains("recurringEventId") &&
                gcal_text(event, "status") != "cancelled") {
                return fake_google_error(409, "ALREADY_EXISTS", "duplicate",
                                         "The requested identifier already exists.");
            }
        }
        body->erase("recurringEventId");
        body->erase("originalStartTime");
        auto inserted = insert_event(*calendar, std::move(*body), true);
        // insert_event answers either a refusal or the new id. The reply is read back from the map
        // so that it shows the fields the server filled in.
        if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
        return fake_json_reply(200, calendar->events.at(std::get<std::string>(inserted)).json);
    }

    if (segments.size() == 3 && method == "POST") {
        auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.", "parseError");
        body->erase("recurringEventId");  // an exception comes from changing an instance, never from an insert
        body->erase("originalStartTime");
        auto inserted = insert_event(*calendar, std::move(*body));
        if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
        return fake_json_reply(200, calendar->events.at(std::get<std::string>(inserted)).json);
    }

    if (segments.size() == 3 && method == "GET") {
        if (query.flag("singleEvents")) {
            return fake_bad_request("This server lists recurring events as series only (singleEvents=false).");
        }
        const bool show_deleted = query.flag("showDeleted");
        const auto ical_uid = query.first("iCalUID");
        const auto sync_token = query.first("syncToken");
        std::optional<std::chrono::system_clock::time_point> time_min, time_max;
        if (const auto text = query.first("timeMin")) {
            time_min = fake_parse_rfc3339(*text);
            if (!time_min) return fake_bad_request("Bad Request", "badRequest");
        }
        if (const auto text = query.first("timeMax")) {
            time_max = fake_parse_rfc3339(*text);
            if (!time_max) return fake_bad_request("Bad Request", "badRequest");
        }
        std::uint64_t since = 0;
        if (sync_token) {
            // A sync token stands for an unfiltered listing, so a time range or an iCalUID beside
            // it is refused.
            if (time_min || time_max || ical_uid) {
                return fake_bad_request("Sync token cannot be used with other filters.");
            }
            const auto decoded = fake_page_offset("eventsync:" + calendar->id, *sync_token);
            // A token is the serial reached when it was handed out. Raising sync_tokens_valid_from
            // above that number makes it answer 410, the same as a token that cannot be decoded.
            if (!decoded || *decoded < sync_tokens_valid_from) {
                return fake_google_error(410, "GONE", "fullSyncRequired",
                                         "Sync token is no longer valid, a full sync is required.");
            }
            since = *decoded;
        }
        std::vector<const JsonValue*> matching;
        // Walks the insertion order rather than the map, so that a page offset points at the same
        // event on the next request as long as the set of matches does not change.
        for (const auto& id : calendar->order) {
            const Item& item = calendar->events.at(id);
            const Object& event = *item.json.if_object();
            if (sync_token) {
                // A sync answers every change since the token, deletions included.
                if (item.serial < since) continue;
                matching.push_back(&item.json);
                continue;
            }
            const bool cancelled = gcal_text(event, "status") == "cancelled";
            // Cancelled instances of a series stay listed, so a client learns which occurrences are gone.
            if (cancelled && !show_deleted && !event.contains("recurringEventId")) continue;
            if (ical_uid && gcal_text(event, "iCalUID") != *ical_uid) continue;
            const Object* start = gcal_object(event, "start");
            const Object* end = gcal_object(event, "end");
            // The time window is half open: an event starting exactly at timeMax or ending exactly
            // at timeMin is left out. A series is exempt from the timeMin test, because its end is
            // only that of its first occurrence and later ones may still fall inside the window.
            const bool series = event.contains("recurrence");
            if (time_max && start && *gcal_instant(*start) >= *time_max) continue;
            if (time_min && end && !series && *gcal_instant(*end) <= *time_min) continue;
            matching.push_back(&item.json);
        }
        std::size_t offset = 0;
        // The calendar's id is part of the token's kind, both here and for sync tokens, so tokens
        // are made and read per calendar.
        const std::string page_kind = "events:" + calendar->id;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            const auto decoded = fake_page_offset(page_kind, *token);
            if (!decoded) return fake_bad_request("Invalid page token value.");
            offset = *decoded;
        }
        std::size_t asked = 0;
        if (const auto text = query.first("maxResults")) asked = std::strtoul(text->c_str(), nullptr, 10);
        const std::size_t size = page_size(asked, 250, 2500);
        Array items;
        for (std::size_t i = offset; i < matching.size() && items.size() < size; ++i) items.push_back(*matching[i]);
        Object out{{"kind", "calendar#events"},
                   {"etag", gcal_etag(serial)},
                   {"summary", calendar->summary},
                   {"updated", fake_rfc3339(now())},
                   {"timeZone", calendar->time_zone},
                   {"accessRole", "owner"},
                   {"defaultReminders", JsonValue(Array{JsonValue(Object{{"method", "popup"}, {"minutes", 10}})})},
                   {"items", JsonValue(std::move(items))}};
        // A page carries one token or the other. A client must follow nextPageToken to the last
        // page before it gets a sync token, which holds the current serial so that later changes
        // are listed from there.
        if (offset + size < matching.size()) {
            out["nextPageToken"] = fake_page_token(page_kind, offset + size);
        } else {
            out["nextSyncToken"] = fake_page_token("eventsync:" + calendar->id, serial);
        }
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    if (segments.size() != 4) return fake_not_found();
    const std::string& event_id = segments[3];
    auto stored = calendar->events.find(event_id);

    // An instance of a series by its id "<series>_<start>": read as the series at that start, and stored as an
    // exception once changed.
    std::optional<Object> instance;
    // An exception already stored under the instance's id is used as it is; the series is
    // consulted only when the map has no such event. For "abcde_20261218T090000Z" the series is
    // "abcde" and the stamp gives the occurrence's start.
    if (stored == calendar->events.end()) {
        const auto underscore = event_id.rfind('_');
        const auto master = underscore == std::string::npos ? calendar->events.end()
                                                            : calendar->events.find(event_id.substr(0, underscore));
        bool all_day = false;
        const auto original = underscore == std::string::npos
                                  ? std::nullopt
                                  : gcal_parse_stamp(std::string_view(event_id).substr(underscore + 1), all_day);
        if (master != calendar->events.end() && original && master->second.json.find("recurrence")) {
            const Object& series = *master->second.json.if_object();
            const Object& series_start = *gcal_object(series, "start");
            const bool series_all_day = fake_string_member(series_start, "date") != nullptr;
            // The stamp must be of the series' own kind, date or instant, and must come out
            // unchanged when written again, so an occurrence has a single spelling of its id. The
            // recurrence rule is not evaluated here; the start comes from the stamp alone.
            if (series_all_day == all_day && gcal_stamp(*original, all_day) == event_id.substr(underscore + 1)) {
                const std::string zone = gcal_text(series_start, "timeZone");
                // Each instance lasts as long as the series' first occurrence: a series from 09:00
                // to 09:30 gives an instance stamped 14:00 an end of 14:30.
                const auto length = *gcal_instant(*gcal_object(series, "end")) - *gcal_instant(series_start);
                // Works on a copy, so reading an instance stores nothing. The copy keeps the
                // series' etag until it is saved as an exception.
                Object copy = series;
                copy.erase("recurrence");
                copy["id"] = event_id;
                copy["recurringEventId"] = master->first;
                copy["originalStartTime"] = gcal_time(*original, all_day, zone);
                copy["start"] = gcal_time(*original, all_day, zone);
                copy["end"] = gcal_time(*original + length, all_day, zone);
                instance = std::move(copy);
            }
        }
        if (!instance) return fake_not_found();
    }

    const auto if_match = request.header("if-match");
    // For an instance not stored yet this is the series' etag, so If-Match guards it with the
    // value its GET returned. Once changed it has an etag of its own, and later changes to the
    // series no longer affect it.
    const std::string current_etag =
        instance ? gcal_text(*instance, "etag") : gcal_text(*stored->second.json.if_object(), "etag");
    // Tested ahead of the delete and update branches, so a stale etag is refused before the body
    // is parsed or anything is changed. A request without If-Match goes through.
    if (method != "GET" && if_match && *if_match != "*" && *if_match != current_etag) return fake_precondition_failed();

    if (method == "GET") {
        if (const auto none_match = request.header("if-none-match"); none_match && *none_match == current_etag) {
            return fake_empty_reply(304);
        }
        return fake_json_reply(200, instance ? JsonValue(*instance) : stored->second.json);
    }

    if (method == "DELETE") {
        // An instance has no entry to mark, so deleting it stores a cancelled exception under its
        // id. The series is untouched, and the listing shows that this occurrence is gone.
        if (instance) {
            (*instance)["status"] = "cancelled";
            auto inserted = insert_event(*calendar, std::move(*instance));
            if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
            return fake_empty_reply(204);
        }
        Object& event = *stored->second.json.if_object();
        if (gcal_text(event, "status") == "cancelled") {
            return fake_google_error(410, "GONE", "deleted", "Resource has been deleted");
        }
        // The event stays in the map and in the order list. With its new serial it turns up in the
        // next sync, and a second delete answers 410.
        event["status"] = "cancelled";
        stored->second.serial = next_serial();
        event["etag"] = gcal_etag(stored->second.serial);
        event["updated"] = fake_rfc3339(now());
        return fake_empty_reply(204);
    }

    if (method != "PUT" && method != "PATCH") {
        return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
    }
    auto body = fake_json_object(request.body);
    if (!body) return fake_bad_request("Invalid JSON payload received.", "parseError");
    // A full copy of the old state, needed further down to restore the server's own fields and to
    // see whether the time or the rule moved.
    const Object before = instance ? *instance : *stored->second.json.if_object();
    Object next;
    if (method == "PATCH") {
        next = before;
        gcal_merge(next, *body);
    } else {
        // A PUT replaces the event: what the body leaves out is gone, apart from the fields
        // restored below and the defaults for status and reminders.
        next = std::move(*body);
    }
    // What the server owns stays as it is.
    for (const char* key : {"id", "iCalUID", "created", "htmlLink", "creator", "organizer", "recurringEventId",
                            "originalStartTime", "kind", "eventType"}) {
        // Works both ways: a field the event had gets its old value back, and one it did not have
        // is removed, so a client cannot turn a plain event into an exception by sending
        // recurringEventId.
        if (const auto kept = before.find(key); kept != before.end())
            next[key] = kept->second;
        else
            next.erase(key);
    }
    if (!next.contains("status")) next["status"] = "confirmed";
    if (!next.contains("reminders")) next["reminders"] = JsonValue(Object{{"useDefault", true}});
    if (auto bad = gcal_check_event(next)) return *bad;
    // The first change to an instance adds it as an event of its own. insert_event keeps the id it
    // is given, so the lookup by event_id finds it, now with its own etag.
    if (instance) {
        auto inserted = insert_event(*calendar, std::move(next));
        if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
        return fake_json_reply(200, calendar->events.at(event_id).json);
    }
    // A change of time or of the rule is one attendees must hear of: the sequence moves.
    const auto differs = [&](const char* key) {
        const auto old_value = before.find(key);
        const auto new_value = next.find(key);
        // Present on one side only is a change; absent on both is not.
        if ((old_value == before.end()) != (new_value == next.end())) return true;
        return old_value != before.end() && old_value->second != new_value->second;
    };
    const bool moved = differs("start") || differs("end") || differs("recurrence");
    const auto old_sequence = before.find("sequence");
    std::uint64_t sequence = 0;
    if (old_sequence != before.end() && old_sequence->second.if_number()) {
        sequence = static_cast<std::uint64_t>(old_sequence->second.if_number()->as_double());
    }
    // Counted from the stored value, so a sequence in the body has no effect. An event at 2 goes
    // to 3 when its start moves and stays at 2 when only its summary changes.
    next["sequence"] = moved ? sequence + 1 : sequence;
    // The serial is renewed on every update, moved or not, since both the etag and the sync
    // listing depend on it.
    stored->second.serial = next_serial();
    next["etag"] = gcal_etag(stored->second.serial);
    next["updated"] = fake_rfc3339(now());
    stored->second.json = JsonValue(std::move(next));
    return fake_json_reply(200, stored->second.json);
}

// ---- the test's side ----

void FakeGoogleApi::add_calendar(const std::string& id, const std::string& summary, bool primary,
                                 const std::string& time_zone) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    // Only the first calendar added as primary gets the flag. Later ones are stored as ordinary
    // calendars, so "primary" names at most one.
    const bool first_primary =
        primary && std::ranges::none_of(data.calendars, [](const Calendar& c) { return c.primary; });
    data.calendars.push_back(Calendar{id, summary, first_primary, time_zone, {}, {}});
}

std::string FakeGoogleApi::add_event(const std::string& calendar_id, contracts::JsonValue event) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    Calendar* calendar = data.calendar_by_id(calendar_id);
    // A mistake in the test's own setup throws, so it shows up at once instead of as a puzzling
    // answer to the client later.
    if (!calendar || !event.if_object()) throw std::invalid_argument("add_event: no such calendar, or no object");
    // Unlike a POST, this path keeps recurringEventId and originalStartTime, so a test can put an
    // exception straight into the calendar.
    auto inserted = data.insert_event(*calendar, std::move(*event.if_object()));
    if (auto* reply = std::get_if<TestReply>(&inserted)) throw std::invalid_argument("add_event: " + reply->body);
    return std::get<std::string>(inserted);
}

std::optional<contracts::JsonValue> FakeGoogleApi::event(const std::string& calendar_id,
                                                         const std::string& event_id) const {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    Calendar* calendar = data.calendar_by_id(calendar_id);
    if (!calendar) return std::nullopt;
    // Looks only at stored events. An instance no one has changed is not found here, although a
    // GET for its id would derive it from the series.
    const auto found = calendar->events.find(event_id);
    if (found == calendar->events.end()) return std::nullopt;
    return found->second.json;
}

std::vector<std::string> FakeGoogleApi::event_ids(const std::string& calendar_id) const {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    Calendar* calendar = data.calendar_by_id(calendar_id);
    // In the order the events were stored, exceptions among them; an unknown calendar gives an
    // empty list rather than an error.
    return calendar ? calendar->order : std::vector<std::string>{};
}

void FakeGoogleApi::change_event(const std::string& calendar_id, const std::string& event_id,
                                 contracts::JsonValue patch) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    Calendar* calendar = data.calendar_by_id(calendar_id);
    // Without a calendar the iterator is a default one, which must not be compared; the test of
    // calendar in the next condition comes first for that reason.
    const auto found = calendar ? calendar->events.find(event_id) : decltype(calendar->events.end()){};
    if (!calendar || found == calendar->events.end() || !patch.if_object()) {
        throw std::invalid_argument("change_event: no such event, or no object");
    }
    // The change is made on a copy and stored only after it passes the check, so a patch that
    // throws leaves the event, its serial and its etag as they were.
    Object next = *found->second.json.if_object();
    fake_apply_change(next, *patch.if_object());
    if (auto bad = gcal_check_event(next)) throw std::invalid_argument("change_event: " + bad->body);
    // The new serial makes the change visible to a client's next sync and makes the etag it holds
    // stale. The sequence does not move by itself here; a patch that needs that must carry it.
    found->second.serial = data.next_serial();
    next["etag"] = gcal_etag(found->second.serial);
    next["updated"] = fake_rfc3339(data.now());
    found->second.json = JsonValue(std::move(next));
}

}  // namespace quillpost::gmail::fakes
