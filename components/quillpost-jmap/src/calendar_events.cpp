// The calendar catalogue and the reads of CalendarEvent objects.
#include "calendar_events.hpp"

#include <algorithm>
#include <set>

#include "calendar_wire.hpp"
#include "colours.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// Reads the calendar catalogue and CalendarEvent objects over blocking JMAP calls and passes the
// first failure back as an error, never a partial list. The reads build on each other: the guarded
// single read and the chunked read both go through jmap_calendar_event_get, which asks twice and
// insists that both answers describe the same server state. Identifiers, counts and sizes in the
// answers are checked before anything is returned. Answers of the wrong shape become protocol
// errors, while data that moved between requests becomes Conflict.
const std::vector<std::string_view> kCalendarCapability{capability::kCalendars};

// Kept apart from protocol(): a Conflict says that the data no longer matches what was read or
// referred to before, not that the answer was malformed.
[[nodiscard]] ProviderError conflict() { return ProviderError(ProviderError::Conflict{}); }

// Gives null both when the member is absent and when it is not a string, so callers need one test.
// The pointer leads into `object` and must not be used after that object is moved or destroyed.
const std::string* string_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    return member != nullptr ? member->if_string() : nullptr;
}

// Absent, not a boolean and false all count as false, so a right the server does not state is
// treated as not granted.
bool true_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    return member != nullptr && member->if_bool() != nullptr && *member->if_bool();
}

JsonValue id_array(const std::vector<std::string>& ids) {
    JsonValue::Array array;
    array.reserve(ids.size());
    for (const auto& id : ids) array.emplace_back(id);
    return JsonValue(std::move(array));
}

// Turns one Calendar object into a catalogue entry. A missing "id" or "name" is an error, whereas
// a missing "color", "isDefault" or "myRights" falls back to empty or false.
[[nodiscard]] ProviderResult<contracts::RemoteCalendar> catalogue_entry(contracts::LocalId local_account,
                                                                        const JmapSession& session,
                                                                        const JmapSessionAccount& account,
                                                                        const JsonValue& calendar) {
    const std::string* id = string_member(calendar, "id");
    if (id == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    // Calendars of the session's main account keep their bare id; those of any other account carry
    // the account in the id, which is how resolve_remote_item can later tell where a call must go.
    const std::string remote_id = account.id == session.account_id ? *id : qualified_jmap_id(account.id, *id);
    contracts::RemoteRef remote{local_account, remote_id, std::nullopt};
    if (auto checked = check_remote_item_id(local_account, remote); !checked) return std::unexpected(checked.error());
    const std::string* name = string_member(calendar, "name");
    if (name == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    contracts::RemoteCalendar entry;
    entry.remote = std::move(remote);
    // The account name tells shared calendars apart: "Holidays" in the account "Team" is listed as
    // "Team · Holidays", while a personal one stays "Holidays".
    entry.name = account.personal ? *name : account.name + " \u00b7 " + *name;
    const std::string* colour = string_member(calendar, "color");
    // As the server gives it; a calendar with none takes a default where it is drawn.
    entry.colour = colour != nullptr ? *colour : std::string();
    // A default flag set in somebody else's account says nothing about this user's default, so it
    // is dropped for shared calendars.
    entry.is_default = account.personal && true_member(calendar, "isDefault");
    const JsonValue* rights = calendar.find("myRights");
    // Writing needs all of it: neither the session nor the account may be read-only, and the
    // server must state "mayWriteAll" as true. A calendar without "myRights" is listed as not
    // writable.
    entry.can_write = !session.read_only && !account.read_only && rights != nullptr && true_member(*rights, "mayWriteAll");
    entry.is_shared = !account.personal;
    if (entry.is_shared) entry.owner = account.name;
    return entry;
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteCalendar>> jmap_list_calendars(contracts::LocalId local_account,
                                                                           const JmapConnection& connection,
                                                                           const contracts::CancelToken& cancel) {
    const JmapSession& session = connection.session;
    std::vector<contracts::RemoteCalendar> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& account : session.accounts) {
        if (!account.calendars) continue;
        // With no "ids" argument, a JMAP get returns all objects of the type, so one call per
        // account is enough.
        auto answer = jmap_api_call(connection, account.id, "Calendar/get", JsonValue(JsonValue::Object{}),
                                    kCalendarCapability, cancel);
        if (!answer) return std::unexpected(answer.error());
        const JsonValue* list = answer->find("list");
        if (list == nullptr || list->if_array() == nullptr) {
            return std::unexpected(protocol(texts::kCalendarCatalogMissing));
        }
        for (const auto& calendar : *list->if_array()) {
            if (calendar.if_object() == nullptr) continue;
            // The right to read is tested before the entry is built, so an unreadable calendar is
            // left out quietly, even if it lacks a name, and does not count towards kMaxCalendars.
            const JsonValue* rights = calendar.find("myRights");
            if (rights == nullptr || !true_member(*rights, "mayReadItems")) continue;
            auto entry = catalogue_entry(local_account, session, account, calendar);
            if (!entry) return std::unexpected(entry.error());
            // Compared in the qualified form, since bare ids are only unique within one JMAP
            // account.
            if (!seen.insert(entry->remote.remote_id).second) {
                return std::unexpected(protocol(texts::kDuplicateCalendarId));
            }
            // Tested before the push, so exactly 1000 calendars pass and the next readable one
            // fails the whole call instead of cutting the list short.
            if (out.size() >= kMaxCalendars) return std::unexpected(protocol(texts::kCalendarCatalogTooLarge));
            out.push_back(std::move(*entry));
        }
    }
    return out;
}

// The first get learns which properties the server sends by default, and the second asks for those
// plus "iCalendar". Naming properties replaces the default set, so asking for "iCalendar" alone
// would lose the rest. Ids that were not asked for, or that come twice, are refused; unknown ids
// are left for the caller to notice.
ProviderResult<CalendarGetAnswer> jmap_calendar_event_get(const JmapConnection& connection,
                                                          std::string_view jmap_account,
                                                          const std::vector<std::string>& ids,
                                                          const contracts::CancelToken& cancel) {
    auto first = jmap_api_call(connection, jmap_account, "CalendarEvent/get",
                               JsonValue(JsonValue::Object{{"ids", id_array(ids)}}), kCalendarCapability, cancel);
    if (!first) return std::unexpected(first.error());
    const JsonValue* list = first->find("list");
    if (list == nullptr || list->if_array() == nullptr) return std::unexpected(protocol(texts::kCalendarEventsMissing));

    const std::set<std::string_view> asked(ids.begin(), ids.end());
    // One property list serves the whole request, so it is the union over all events. If one event
    // has "id" and "title" and another "id" and "start", the second get asks for "iCalendar",
    // "id", "start" and "title".
    std::set<std::string> properties{"iCalendar"};
    CalendarGetAnswer result;
    for (const auto& event : *list->if_array()) {
        const std::string* id = string_member(event, "id");
        if (event.if_object() == nullptr || id == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
        if (!asked.contains(*id) || result.digests.contains(*id)) {
            return std::unexpected(protocol(texts::kUnexpectedEventInResponse));
        }
        for (const auto& [name, value] : *event.if_object()) properties.insert(name);
        // The digest is taken from the first answer's object, before "iCalendar" is requested
        // explicitly. jmap_read_calendar_events compares it with a revision that is such a plain
        // digest.
        result.digests.emplace(
            *id, contracts::fingerprint_to_hex(contracts::Fingerprint::of(contracts::json::write_json(event))));
    }
    // No event was found, so there is nothing to ask again; the first answer, with its empty list,
    // is handed on.
    if (result.digests.empty()) {
        result.answer = std::move(*first);
        return result;
    }

    JsonValue::Array property_list(properties.begin(), properties.end());
    auto second = jmap_api_call(
        connection, jmap_account, "CalendarEvent/get",
        JsonValue(JsonValue::Object{{"ids", id_array(ids)}, {"properties", JsonValue(std::move(property_list))}}),
        kCalendarCapability, cancel);
    if (!second) return std::unexpected(second.error());
    // Equal states show that no event changed between the two gets. Otherwise the digests could
    // belong to an older version than the objects in the answer.
    const std::string* first_state = string_member(*first, "state");
    if (first_state == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    const std::string* second_state = string_member(*second, "state");
    if (second_state == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    if (*first_state != *second_state) return std::unexpected(conflict());
    const JsonValue* second_list = second->find("list");
    if (second_list == nullptr || second_list->if_array() == nullptr) {
        return std::unexpected(protocol(texts::kCalendarEventsMissing));
    }
    // The second list must hold exactly the ids of the first. An extra or repeated id fails inside
    // the loop, and a missing one shows in the size comparison after it. The views point into
    // `second`, so it may be moved only once this set is no longer used.
    std::set<std::string_view> again;
    for (const auto& event : *second_list->if_array()) {
        const std::string* id = string_member(event, "id");
        if (event.if_object() == nullptr || id == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
        if (!result.digests.contains(*id) || !again.insert(*id).second) return std::unexpected(conflict());
    }
    if (again.size() != result.digests.size()) return std::unexpected(conflict());
    result.answer = std::move(*second);
    return result;
}

// Reads chunk after chunk and fails as a whole if one event is missing. The ids must be distinct:
// a repeated id in one chunk leaves `seen` smaller than the chunk and ends in Conflict. An empty
// list returns at once without a call.
ProviderResult<std::vector<JsonValue>> jmap_calendar_events_by_ids(const JmapConnection& connection,
                                                                   std::string_view jmap_account,
                                                                   const std::vector<std::string>& ids,
                                                                   const contracts::CancelToken& cancel) {
    std::vector<JsonValue> out;
    if (ids.empty()) return out;
    // The smaller of the server's limit and 50, but at least 1 so that the loop advances: a limit
    // of 500 gives 50, 20 gives 20 and 0 gives 1. With 50, 120 ids are read as 50, 50 and 20.
    const std::size_t chunk_size =
        std::max<std::size_t>(1, std::min<std::uint64_t>(connection.session.max_objects_in_get, kMaxEventsPerGet));
    std::size_t total_bytes = 0;
    for (std::size_t start = 0; start < ids.size(); start += chunk_size) {
        const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                             ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + chunk_size)));
        auto got = jmap_calendar_event_get(connection, jmap_account, chunk, cancel);
        if (!got) return std::unexpected(got.error());
        // Taken as a mutable pointer so that the events can be moved out of the answer below
        // instead of copied.
        JsonValue* list = got->answer.if_object() != nullptr ? &(*got->answer.if_object())["list"] : nullptr;
        if (list == nullptr || list->if_array() == nullptr) {
            return std::unexpected(protocol(texts::kCalendarEventsMissing));
        }
        const std::set<std::string_view> asked(chunk.begin(), chunk.end());
        // Holds copies of the ids, not views, because each event is moved into `out` while the set
        // is still in use.
        std::set<std::string> seen;
        for (auto& event : *list->if_array()) {
            const std::string* id = string_member(event, "id");
            if (event.if_object() == nullptr || event.if_object()->empty() || id == nullptr) {
                return std::unexpected(protocol(texts::kResultFieldMissing));
            }
            if (!asked.contains(*id) || !seen.insert(*id).second) {
                return std::unexpected(protocol(texts::kUnexpectedEventInResponse));
            }
            // Counts the serialised size over all chunks, not per chunk, and tests it before the
            // event is kept. A total of exactly 64 MiB still passes.
            total_bytes += contracts::json::write_json(event).size();
            if (total_bytes > kMaxEventBatchBytes) return std::unexpected(protocol(texts::kCalendarBatchTooLarge));
            out.push_back(std::move(event));
        }
        if (seen.size() < chunk.size()) return std::unexpected(conflict());
    }
    return out;
}

// Works in a fixed order: check and resolve the reference, fetch the object, build its wire form
// to learn the current revision, then compare. A reference without a revision skips the comparison
// and accepts whatever is stored.
ProviderResult<CalendarEventRead> jmap_read_calendar_events(contracts::LocalId local_account,
                                                            const JmapConnection& connection,
                                                            const contracts::RemoteRef& event,
                                                            bool accept_digest_revision,
                                                            const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, event); !checked) return std::unexpected(checked.error());
    auto name = resolve_remote_item(local_account, connection.session, event);
    if (!name) return std::unexpected(name.error());
    const std::string jmap_account(name->account_id);
    const std::string event_id(name->object_id);
    auto got = jmap_calendar_event_get(connection, jmap_account, {event_id}, cancel);
    if (!got) return std::unexpected(got.error());
    const JsonValue* list = got->answer.find("list");
    // The get leaves out unknown ids, so an empty list here means that the event is gone.
    if (list == nullptr || list->if_array() == nullptr || list->if_array()->size() != 1) {
        return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    const JsonValue& object = list->if_array()->front();
    const std::string* id = string_member(object, "id");
    if (object.if_object() == nullptr || id == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    if (*id != event_id) return std::unexpected(protocol(texts::kUnexpectedCalendarEvent));
    auto wire = jmap_calendar_wire(local_account, connection, jmap_account, object);
    if (!wire) return std::unexpected(wire.error());
    if (event.remote_rev && *event.remote_rev != wire->remote.remote_rev) {
        // Second chance for a reference that holds the plain digest instead of the wire form's
        // revision. It counts only if the caller allowed it and the digest equals that of the
        // object just read.
        auto digest = got->digests.find(event_id);
        const bool digest_passes =
            accept_digest_revision && digest != got->digests.end() && digest->second == *event.remote_rev;
        if (!digest_passes) return std::unexpected(conflict());
    }
    // This state belongs to the same answer as the object, so a later write conditional on it
    // fails if events have changed since this read.
    const std::string* state = string_member(got->answer, "state");
    if (state == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    return CalendarEventRead{object, *state};
}

}  // namespace quillpost::jmap
