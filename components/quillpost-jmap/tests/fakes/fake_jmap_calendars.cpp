/*
 * Answers five calendar methods of a fake JMAP server from memory, while tests can alter the same
 * events behind the client's back. The constructor adds the capability to the session document and
 * registers a handler per method; each handler goes through dispatch, which runs the test's hook,
 * takes mutex_ and picks the account. Every event change, whether from a test helper or from
 * CalendarEvent/set, ends in record, so log and state counter move together and
 * CalendarEvent/changes can replay them. The private methods take no lock themselves, apart from
 * dispatch, and expect the caller to hold mutex_.
 */
#include "fakes/fake_jmap_calendars.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::jmap::testing {

using contracts::JsonValue;

namespace fake_calendar_detail {

constexpr std::string_view kCalendarsUri = "urn:ietf:params:jmap:calendars";
// Both ids must equal the account keys in the server's session document, because the constructor's
// session edit reaches into those entries and takes them to be objects.
constexpr std::string_view kCalendarOwnAccount = "A13824";
constexpr std::string_view kCalendarSharedAccount = "A97813";

JsonValue method_error(std::string_view type) { return JsonValue(JsonValue::Object{{"type", JsonValue(type)}}); }

// Gives nullptr both for a missing member and for one that is not a string, so callers treat the
// two alike. The pointer leads into the value and must not outlive it or be used after a move.
const std::string* event_string(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    return member != nullptr ? member->if_string() : nullptr;
}

// Accepts a number only when it is stored as an unsigned 64-bit integer. Anything else reads as
// absent, so the caller's value_or default applies instead of an error.
std::optional<std::uint64_t> unsigned_member(const JsonValue& value, std::string_view name) {
    const JsonValue* member = value.find(name);
    if (member == nullptr || member->if_number() == nullptr) return std::nullopt;
    const auto* number = std::get_if<std::uint64_t>(&member->if_number()->storage());
    return number != nullptr ? std::optional(*number) : std::nullopt;
}

// A LocalDateTime (RFC 8984 section 1.4.4) read as UTC wall time.
std::optional<std::int64_t> wall_seconds(std::string_view local) {
    // A LocalDateTime carries no offset, so "Z" is appended to make it a full RFC 3339 time that
    // the parser can take.
    auto parsed = contracts::parse_rfc3339(std::string(local) + "Z");
    if (!parsed) return std::nullopt;
    return parsed->unix_seconds();
}

// An RFC 8984 Duration ("P1DT2H", "PT30M", "P2W").
std::int64_t duration_seconds(std::string_view text) {
    // Digits gather in number until a unit letter turns them into seconds: "P1DT2H" gives 1 *
    // 86400 + 2 * 3600 = 93600.
    std::int64_t total = 0;
    bool in_time = false;
    std::int64_t number = 0;
    for (char c : text.substr(text.starts_with('P') ? 1 : 0)) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            continue;
        }
        switch (c) {
            case 'T': in_time = true; break;
            case 'W': total += number * 7 * 86400; break;
            case 'D': total += number * 86400; break;
            case 'H': total += number * 3600; break;
            // M is the one letter with two meanings: after T it is minutes ("PT30M" gives 1800),
            // before T it is months, counted as 30 days each.
            case 'M': total += in_time ? number * 60 : number * 30 * 86400; break;
            case 'S': total += number; break;
            default: break;
        }
        // Each letter, T included, ends a number, so the next unit starts from zero.
        number = 0;
    }
    return total;
}

// Whether the event (or a recurrence of it) overlaps the window: it ends after `after` and starts before `before`.
bool overlaps(const JsonValue& event, std::optional<std::int64_t> after, std::optional<std::int64_t> before) {
    // An event without a readable start has no place in time and matches no window.
    const std::string* start_text = event_string(event, "start");
    if (start_text == nullptr) return false;
    auto start = wall_seconds(*start_text);
    if (!start) return false;
    std::int64_t end = *start;
    if (const std::string* duration = event_string(event, "duration")) end += duration_seconds(*duration);
    if (const JsonValue* rules = event.find("recurrenceRules"); rules != nullptr && rules->if_array() != nullptr &&
                                                                 !rules->if_array()->empty()) {
        // A recurring event is treated as one long span from its first start, not expanded into
        // single occurrences. Without an "until" the span never ends.
        end = std::numeric_limits<std::int64_t>::max();
        for (const auto& rule : *rules->if_array()) {
            if (const std::string* until = event_string(rule, "until")) {
                // The added day leaves room for the last occurrence to run on after its start: an
                // "until" of 10 January 09:00 keeps the event in windows that open before 11
                // January 09:00.
                if (auto last = wall_seconds(*until)) end = *last + 86400;
            }
        }
    }
    // The window is half open: an event starting exactly at before is outside it.
    if (before && !(*start < *before)) return false;
    // An event ending exactly at after is outside, too. The second half matters for an event of
    // zero length that starts exactly at after: its end is not later than after, yet it counts as
    // inside.
    if (after && !(end > *after || (end == *start && *start >= *after))) return false;
    return true;
}

// RFC 6901 pointer inside an object; the last step set to `value` (null removes).
bool apply_pointer(JsonValue& target, std::string_view pointer, const JsonValue& value) {
    JsonValue* at = &target;
    while (true) {
        const auto slash = pointer.find('/');
        // The pointer is cut at the slash before the escapes are decoded, so an escaped slash
        // stays part of the member name.
        std::string step(pointer.substr(0, slash));
        // "~1" becomes "/" and "~0" becomes "~". The ++i steps over the character just written, so
        // "~01" ends as "~1" and is not decoded a second time into "/".
        for (std::size_t i = 0; (i = step.find('~', i)) != std::string::npos; ++i) {
            // A tilde with nothing after it is a broken escape and fails the whole pointer.
            if (i + 1 >= step.size()) return false;
            step.replace(i, 2, step[i + 1] == '1' ? "/" : "~");
        }
        auto* object = at->if_object();
        if (object == nullptr) return false;
        if (slash == std::string_view::npos) {
            // Removing a member that does not exist still succeeds, as erase by key does nothing
            // then.
            if (value.is_null()) {
                object->erase(step);
            } else {
                (*object)[step] = value;
            }
            return true;
        }
        auto next = object->find(step);
        // Missing parents are not created. With the pointer "calendarIds/cal2", "cal2" may be new
        // but "calendarIds" must already be there.
        if (next == object->end()) return false;
        at = &next->second;
        pointer.remove_prefix(slash + 1);
    }
}

}  // namespace fake_calendar_detail

using namespace fake_calendar_detail;

FakeJmapCalendars::FakeJmapCalendars(FakeJmapServer& server, bool shared_account_calendars) {
    // The server keeps this edit and runs it each time it builds the session document, long after
    // the constructor has returned, so the flag is captured by value.
    server.edit_session([shared_account_calendars](JsonValue& document) {
        auto& object = *document.if_object();
        (*object["capabilities"].if_object())[std::string(kCalendarsUri)] = JsonValue(JsonValue::Object{});
        auto& accounts = *object["accounts"].if_object();
        (*(*accounts[std::string(kCalendarOwnAccount)].if_object())["accountCapabilities"].if_object())[std::string(
            kCalendarsUri)] = JsonValue(JsonValue::Object{});
        if (shared_account_calendars) {
            (*(*accounts[std::string(kCalendarSharedAccount)].if_object())["accountCapabilities"].if_object())[std::string(
                kCalendarsUri)] = JsonValue(JsonValue::Object{});
        }
    });
    for (const char* method : {"Calendar/get", "CalendarEvent/get", "CalendarEvent/changes", "CalendarEvent/query",
                               "CalendarEvent/set"}) {
        const std::string name = method;
        // The handler holds this, so the calendars object must live for as long as the server may
        // still answer these methods. The name is copied because the loop's string is gone by
        // then.
        server.on_method(name, [this, name](const JsonValue& arguments) { return dispatch(name, arguments); });
    }
    // Both accounts exist from the start, with state 0 and no events. The shared one is set up
    // even when the session does not offer calendars for it.
    accounts_[std::string(kCalendarOwnAccount)];
    accounts_[std::string(kCalendarSharedAccount)];
    add_calendar(std::string(kCalendarOwnAccount), *contracts::json::parse_json_value(R"({"id":"cal1","name":"Personal",
        "color":"#3a429c","isDefault":true,"isVisible":true,"isSubscribed":true,
        "myRights":{"mayReadFreeBusy":true,"mayReadItems":true,"mayWriteAll":true,"mayWriteOwn":true,
                    "mayUpdatePrivate":true,"mayRSVP":true,"mayAdmin":true,"mayDelete":true}})"));
}

// The calendar must have a string "id", and one with the same id is replaced. The id is copied
// first because event_string points into the value that the next line moves away. The event state
// does not change.
void FakeJmapCalendars::add_calendar(const std::string& account, JsonValue calendar) {
    std::lock_guard lock(mutex_);
    const std::string id = *event_string(calendar, "id");
    accounts_[account].calendars[id] = std::move(calendar);
}

// Keeps state equal to the length of the log, which event_changes needs to use a state as an
// index: after three changes the state is 3 and log[0] to log[2] lead there. Call it once per
// changed event, with mutex_ held, and change state nowhere else.
void FakeJmapCalendars::record(Account& account, const std::string& id, Account::Change change) {
    account.log.push_back({id, change});
    ++account.state;
}

// Sets the "id" member, over any the event brought along, so the event must be a JSON object. Ids
// come from a counter that only grows, so a destroyed event's id is not given out again.
std::string FakeJmapCalendars::store_new(Account& account, JsonValue event) {
    char buffer[16];
    // The first id is "E000001". The zero padding makes the map's text order equal to the order of
    // creation up to "E999999", which is the order event_get and event_query list events in.
    std::snprintf(buffer, sizeof buffer, "E%06llu", static_cast<unsigned long long>(account.next_id++));
    const std::string id = buffer;
    (*event.if_object())["id"] = JsonValue(id);
    account.events[id] = std::move(event);
    record(account, id, Account::Change::Created);
    return id;
}

std::string FakeJmapCalendars::put_event(const std::string& account, JsonValue event) {
    std::lock_guard lock(mutex_);
    return store_new(accounts_[account], std::move(event));
}

// The lock is held for the whole batch, so no client call sees half of it. Each event is still a
// step of its own: 300 events move the state by 300.
void FakeJmapCalendars::put_events(const std::string& account, std::vector<JsonValue> events) {
    std::lock_guard lock(mutex_);
    for (auto& event : events) store_new(accounts_[account], std::move(event));
}

void FakeJmapCalendars::remove_event(const std::string& account, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto& stored = accounts_[account];
    // Removing an unknown id leaves state and log alone, so clients see no change.
    if (stored.events.erase(id) != 0) record(stored, id, Account::Change::Destroyed);
}

// Works on the stored event directly, without the copy that event_set makes, and logs one Updated
// step however many paths the patch has. The patch must be a JSON object; an unknown event id does
// nothing.
void FakeJmapCalendars::patch_event(const std::string& account, const std::string& id, const JsonValue& patch) {
    std::lock_guard lock(mutex_);
    auto& stored = accounts_[account];
    auto found = stored.events.find(id);
    if (found == stored.events.end()) return;
    for (const auto& [path, value] : *patch.if_object()) apply_pointer(found->second, path, value);
    record(stored, id, Account::Change::Updated);
}

// Returns a copy, so the caller can inspect the event after the lock is released while other
// threads go on changing the store.
std::optional<JsonValue> FakeJmapCalendars::event(const std::string& account, const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(account);
    if (found == accounts_.end()) return std::nullopt;
    auto event = found->second.events.find(id);
    if (event == found->second.events.end()) return std::nullopt;
    return event->second;
}

std::size_t FakeJmapCalendars::event_count(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(account);
    return found == accounts_.end() ? 0 : found->second.events.size();
}

// The state in the text form that clients get and send back as "sinceState" or "ifInState". An
// account that does not exist reads as "0", like one without changes.
std::string FakeJmapCalendars::state(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(account);
    return std::to_string(found == accounts_.end() ? 0 : found->second.state);
}

// There is one hook at a time; a new one replaces the last, and an empty function turns it off
// because dispatch tests it before the call.
void FakeJmapCalendars::before_call(std::function<void(const std::string&, const JsonValue&)> hook) {
    std::lock_guard lock(mutex_);
    before_call_ = std::move(hook);
}

JsonValue FakeJmapCalendars::dispatch(const std::string& method, const JsonValue& arguments) {
    // The hook is copied under the lock and called without it. It may itself call put_event,
    // patch_event or before_call, and these lock the same non-recursive mutex, so holding it here
    // would deadlock.
    std::function<void(const std::string&, const JsonValue&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = before_call_;
    }
    if (hook) hook(method, arguments);
    // Taken again after the hook and held to the end, so the answer includes the hook's changes,
    // and its lists and state belong to the same moment.
    std::lock_guard lock(mutex_);
    // The dereference relies on FakeJmapServer::call, which refuses a call without a string
    // "accountId" before it gets to a handler.
    const std::string account_id = *event_string(arguments, "accountId");
    auto& account = accounts_[account_id];
    if (method == "Calendar/get") return calendar_get(account, arguments);
    if (method == "CalendarEvent/get") return event_get(account, arguments);
    if (method == "CalendarEvent/changes") return event_changes(account, arguments);
    if (method == "CalendarEvent/query") return event_query(account, arguments);
    // CalendarEvent/set is what remains of the five registered names. A method added to the
    // constructor's list needs its own line above, or it would be handled as a set.
    return event_set(account, account_id, arguments);
}

// Lists all calendars of the account whatever the arguments say. The state is a constant because
// calendars have no change log here; only events do.
JsonValue FakeJmapCalendars::calendar_get(Account& account, const JsonValue&) {
    JsonValue::Array list;
    for (const auto& [id, calendar] : account.calendars) list.push_back(calendar);
    return JsonValue(JsonValue::Object{{"state", JsonValue("c1")},
                                       {"list", JsonValue(std::move(list))},
                                       {"notFound", JsonValue(JsonValue::Array{})}});
}

JsonValue FakeJmapCalendars::event_get(Account& account, const JsonValue& arguments) {
    const JsonValue* ids = arguments.find("ids");
    const JsonValue* properties = arguments.find("properties");
    // A null "ids" asks for all events, while a missing one is an error, so the two must be kept
    // apart.
    if (ids == nullptr || (!ids->is_null() && ids->if_array() == nullptr)) return method_error("invalidArguments");
    if (properties != nullptr && !properties->is_null() && properties->if_array() == nullptr) {
        return method_error("invalidArguments");
    }
    // Ids are answered in the order asked for, and an id given twice is answered twice.
    std::vector<std::string> wanted;
    if (ids->is_null()) {
        for (const auto& [id, event] : account.events) wanted.push_back(id);
    } else {
        for (const auto& id : *ids->if_array()) {
            // An id of the wrong type fails the whole call; a string id that is merely unknown
            // goes to "notFound" and the others are still answered.
            if (id.if_string() == nullptr) return method_error("invalidArguments");
            wanted.push_back(*id.if_string());
        }
    }
    JsonValue::Array list;
    JsonValue::Array not_found;
    for (const auto& id : wanted) {
        auto found = account.events.find(id);
        if (found == account.events.end()) {
            not_found.emplace_back(id);
            continue;
        }
        JsonValue::Object out;
        for (const auto& [name, value] : *found->second.if_object()) {
            bool send = name != "iCalendar";
            if (properties != nullptr && properties->if_array() != nullptr) {
                // A property list replaces the default choice, but "id" is sent regardless:
                // ["title"] yields "id" and "title", and an empty list yields "id" alone.
                send = name == "id" || std::ranges::find(*properties->if_array(), JsonValue(name)) !=
                                           properties->if_array()->end();
            }
            if (send) out.emplace(name, value);
        }
        list.emplace_back(std::move(out));
    }
    return JsonValue(JsonValue::Object{{"state", JsonValue(std::to_string(account.state))},
                                       {"list", JsonValue(std::move(list))},
                                       {"notFound", JsonValue(std::move(not_found))}});
}

JsonValue FakeJmapCalendars::event_changes(Account& account, const JsonValue& arguments) {
    const std::string* since_text = event_string(arguments, "sinceState");
    if (since_text == nullptr) return method_error("invalidArguments");
    std::uint64_t since = 0;
    auto [end, ec] = std::from_chars(since_text->data(), since_text->data() + since_text->size(), since);
    // The whole text must be a number that this account has reached. "12x" parses as 12 but leaves
    // a character over, and a state above the current one was never handed out; both are refused.
    if (ec != std::errc{} || end != since_text->data() + since_text->size() || since > account.state) {
        return method_error("cannotCalculateChanges");
    }
    const std::uint64_t max_changes = unsigned_member(arguments, "maxChanges").value_or(500);
    // With a limit of zero the loop below would never take a step, and a client paging until
    // "hasMoreChanges" is false would not finish.
    if (max_changes == 0) return method_error("invalidArguments");
    std::set<std::string> created, updated, destroyed;
    std::uint64_t at = since;
    // The limit counts distinct ids, not log steps. A step adds at most one id, so the page cannot
    // exceed the limit, and many updates of one event fill just one place.
    while (at < account.state && created.size() + updated.size() + destroyed.size() < max_changes) {
        const auto& step = account.log[at++];
        switch (step.change) {
            case Account::Change::Created: created.insert(step.id); break;
            case Account::Change::Updated:
                // An event created within this page stays in "created" alone, as the client will
                // fetch its newest content anyway.
                if (!created.contains(step.id)) updated.insert(step.id);
                break;
            case Account::Change::Destroyed:
                updated.erase(step.id);
                // Created and destroyed within one page cancels out: for the steps Created,
                // Updated, Destroyed of one id, all three lists stay empty. An event the client
                // already knew moves from "updated" to "destroyed".
                if (created.erase(step.id) == 0) destroyed.insert(step.id);
                break;
        }
    }
    auto array = [](const std::set<std::string>& ids) {
        return JsonValue(JsonValue::Array(ids.begin(), ids.end()));
    };
    // "newState" is where this page stopped, not the account's latest state. With five creations
    // logged, "sinceState" 0 and "maxChanges" 2, it is "2" with more to come, and the client goes
    // on from there.
    return JsonValue(JsonValue::Object{{"oldState", JsonValue(*since_text)},
                                       {"newState", JsonValue(std::to_string(at))},
                                       {"hasMoreChanges", JsonValue(at < account.state)},
                                       {"created", array(created)},
                                       {"updated", array(updated)},
                                       {"destroyed", array(destroyed)}});
}

JsonValue FakeJmapCalendars::event_query(Account& account, const JsonValue& arguments) {
    const JsonValue* filter = arguments.find("filter");
    std::optional<std::string> in_calendar, uid;
    std::optional<std::int64_t> after, before;
    if (filter != nullptr && !filter->is_null()) {
        if (filter->if_object() == nullptr) return method_error("invalidArguments");
        for (const auto& [name, value] : *filter->if_object()) {
            // The supported conditions all take strings. A filter operator with nested conditions
            // ends here or in the last branch, with the same error either way.
            if (value.if_string() == nullptr) return method_error("unsupportedFilter");
            if (name == "inCalendar") {
                in_calendar = *value.if_string();
            } else if (name == "uid") {
                uid = *value.if_string();
            } else if (name == "after" || name == "before") {
                auto seconds = wall_seconds(*value.if_string());
                if (!seconds) return method_error("invalidArguments");
                (name == "after" ? after : before) = seconds;
            } else {
                return method_error("unsupportedFilter");
            }
        }
    }
    // Times are compared as UTC wall time, so another zone could not be honoured and is refused. A
    // missing "timeZone" counts as UTC.
    if (const std::string* zone = event_string(arguments, "timeZone"); zone != nullptr && *zone != "Etc/UTC") {
        return method_error("invalidArguments");
    }
    std::vector<std::string> ids;
    for (const auto& [id, event] : account.events) {
        // The conditions are joined by "and": an event is skipped at the first one it fails.
        // Calendar membership needs the value true, not just the key.
        if (in_calendar) {
            const JsonValue* calendars = event.find("calendarIds");
            const JsonValue* member = calendars != nullptr ? calendars->find(*in_calendar) : nullptr;
            if (member == nullptr || member->if_bool() == nullptr || !*member->if_bool()) continue;
        }
        if (uid) {
            const std::string* own = event_string(event, "uid");
            if (own == nullptr || *own != *uid) continue;
        }
        // Without a window, overlaps is not asked, so an event lacking a start can be found by
        // calendar or uid but not by time.
        if ((after || before) && !overlaps(event, after, before)) continue;
        ids.push_back(id);
    }
    const std::uint64_t position = unsigned_member(arguments, "position").value_or(0);
    // A larger limit is cut to 256 without an error, and the client must page on: of 300 matches,
    // position 0 gives 256 ids and position 256 the other 44. A position past the end gives an
    // empty page.
    const std::uint64_t limit = std::min<std::uint64_t>(unsigned_member(arguments, "limit").value_or(256), 256);
    JsonValue::Array page;
    for (std::uint64_t i = position; i < ids.size() && page.size() < limit; ++i) page.emplace_back(ids[i]);
    JsonValue::Object answer{{"queryState", JsonValue(std::to_string(account.state))},
                             {"canCalculateChanges", JsonValue(false)},
                             {"position", JsonValue(position)},
                             {"ids", JsonValue(std::move(page))}};
    const JsonValue* total = arguments.find("calculateTotal");
    // Counts all matches, not those on the page, and is sent only on request.
    if (total != nullptr && total->if_bool() != nullptr && *total->if_bool()) answer.emplace("total", JsonValue(ids.size()));
    return JsonValue(std::move(answer));
}

JsonValue FakeJmapCalendars::event_set(Account& account, const std::string& account_id, const JsonValue& arguments) {
    // The refusals down to the scheduling check concern the whole call and come before any change,
    // so an error answer means that nothing was stored.
    if (account_id == kCalendarSharedAccount) return method_error("accountReadOnly");
    const std::string old_state = std::to_string(account.state);
    if (const std::string* if_in_state = event_string(arguments, "ifInState")) {
        if (*if_in_state != old_state) return method_error("stateMismatch");
    }
    // The flag's type is checked, but its value has no effect on what is stored or answered.
    const JsonValue* scheduling = arguments.find("sendSchedulingMessages");
    if (scheduling != nullptr && scheduling->if_bool() == nullptr) return method_error("invalidArguments");
    JsonValue::Object created, not_created, updated, not_updated, not_destroyed;
    JsonValue::Array destroyed;
    auto set_error = [](std::string_view type, std::vector<std::string> properties = {}) {
        JsonValue::Object object{{"type", JsonValue(type)}};
        if (!properties.empty()) {
            object.emplace("properties", JsonValue(JsonValue::Array(properties.begin(), properties.end())));
        }
        return JsonValue(std::move(object));
    };
    // Create, update and destroy run in this order, and each object succeeds or fails by itself. A
    // rejected one is noted under its id with the reason and the rest still go through.
    if (const JsonValue* create = arguments.find("create"); create != nullptr && create->if_object() != nullptr) {
        for (const auto& [creation_id, event] : *create->if_object()) {
            const JsonValue* calendars = event.find("calendarIds");
            bool known_calendar = calendars != nullptr && calendars->if_object() != nullptr;
            if (known_calendar) {
                for (const auto& [calendar, on] : *calendars->if_object()) {
                    // One unknown calendar, or one whose value is not true, rejects the event.
                    known_calendar = known_calendar && account.calendars.contains(calendar) && on == JsonValue(true);
                }
            }
            const std::string* type = event_string(event, "@type");
            if (event.if_object() == nullptr || event.find("id") != nullptr || !known_calendar ||
                (type != nullptr && *type != "Event")) {
                not_created.emplace(creation_id, set_error("invalidProperties", {"calendarIds"}));
                continue;
            }
            // The client's creation id is tied to the new server id in "created", for example "k1"
            // to {"id":"E000001"}.
            const std::string id = store_new(account, event);
            created.emplace(creation_id, JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
        }
    }
    if (const JsonValue* update = arguments.find("update"); update != nullptr && update->if_object() != nullptr) {
        for (const auto& [id, patch] : *update->if_object()) {
            auto found = account.events.find(id);
            if (found == account.events.end()) {
                not_updated.emplace(id, set_error("notFound"));
                continue;
            }
            if (patch.if_object() == nullptr || patch.find("id") != nullptr) {
                not_updated.emplace(id, set_error("invalidPatch"));
                continue;
            }
            // The patch is tried on a copy, so one path that cannot be applied leaves the stored
            // event as it was and logs nothing.
            JsonValue changed = found->second;
            bool applied = true;
            for (const auto& [path, value] : *patch.if_object()) applied = applied && apply_pointer(changed, path, value);
            if (!applied) {
                not_updated.emplace(id, set_error("invalidPatch"));
                continue;
            }
            found->second = std::move(changed);
            record(account, id, Account::Change::Updated);
            // Null tells the client that the server changed nothing beyond the patch.
            updated.emplace(id, JsonValue(nullptr));
        }
    }
    if (const JsonValue* destroy = arguments.find("destroy"); destroy != nullptr && destroy->if_array() != nullptr) {
        for (const auto& id : *destroy->if_array()) {
            // An id listed twice is destroyed the first time and "notFound" the second. An entry
            // that is not a string has no usable key and is reported under an empty one.
            if (id.if_string() == nullptr || account.events.erase(*id.if_string()) == 0) {
                not_destroyed.emplace(id.if_string() != nullptr ? *id.if_string() : "", set_error("notFound"));
                continue;
            }
            record(account, *id.if_string(), Account::Change::Destroyed);
            destroyed.push_back(id);
        }
    }
    // Result groups without entries are sent as null instead of an empty object.
    auto or_null = [](JsonValue::Object object) {
        return object.empty() ? JsonValue(nullptr) : JsonValue(std::move(object));
    };
    // Both states let the client see whether its own changes were the only ones. Starting at 4,
    // two creations and one destroy give "4" and "7".
    return JsonValue(JsonValue::Object{{"oldState", JsonValue(old_state)},
                                       {"newState", JsonValue(std::to_string(account.state))},
                                       {"created", or_null(std::move(created))},
                                       {"updated", or_null(std::move(updated))},
                                       {"destroyed", destroyed.empty() ? JsonValue(nullptr) : JsonValue(destroyed)},
                                       {"notCreated", or_null(std::move(not_created))},
                                       {"notUpdated", or_null(std::move(not_updated))},
                                       {"notDestroyed", or_null(std::move(not_destroyed))}});
}

}  // namespace quillpost::jmap::testing
