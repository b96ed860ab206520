// Creating, replacing, importing and deleting CalendarEvent objects.
#include "calendar_writes.hpp"

#include "calendar_events.hpp"
#include "calendar_wire.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "method_errors.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

namespace {

// Carries out writes as a read, a comparison and one CalendarEvent/set call, followed by a fresh
// read for the new revision. Updates and deletions send the state obtained by the read as
// "ifInState", so a change in between makes the server refuse. jmap_create_calendar_object is the
// shared writer: import reaches it after finding no event of the UID, store after confirming the
// current event. Where a revision no longer fits or the UID already exists, the server's event is
// compared with the wanted one, so that repeating a write that already arrived succeeds instead of
// conflicting.
const std::vector<std::string_view> kCalendarCapability{capability::kCalendars};

// Stands for more than a changed revision: a missing revision, a wrong calendar, a different UID
// and an ambiguous look-up are answered with it as well.
[[nodiscard]] ProviderError conflict() { return ProviderError(ProviderError::Conflict{}); }

// Owned copies of the account and object id that a reference resolves to.
struct Named {
    std::string account;
    std::string object;
};

[[nodiscard]] ProviderResult<Named> resolve(contracts::LocalId local_account, const JmapConnection& connection,
                                            const RemoteRef& ref) {
    auto name = resolve_remote_item(local_account, connection.session, ref);
    if (!name) return std::unexpected(name.error());
    return Named{std::string(name->account_id), std::string(name->object_id)};
}

// Membership needs the value true under the calendar's id; a missing entry, false or a value of
// another type counts as not in the calendar.
bool in_calendar(const JsonValue& event, std::string_view calendar_id) {
    const JsonValue* calendars = event.find("calendarIds");
    const JsonValue* member = calendars != nullptr ? calendars->find(calendar_id) : nullptr;
    return member != nullptr && member->if_bool() != nullptr && *member->if_bool();
}

// The event as a client may set it, without what the server keeps for itself.
bool same_client_content(const JsonValue& server_object, const JsonValue& wanted) {
    // Only the server's side is stripped, so `wanted` must not hold "calendarIds" or the like yet.
    // The comparison is exact: one further property on the server's side makes the two differ.
    return strip_jmap_event_properties(server_object) == wanted;
}

// Fetches the event after a write, because the revision is a hash of the complete object as the
// server now holds it and cannot be worked out from what was sent.
[[nodiscard]] ProviderResult<RemoteRef> read_back(contracts::LocalId local_account, const JmapConnection& connection,
                                                  const std::string& jmap_account, const std::string& event_id,
                                                  const contracts::CancelToken& cancel) {
    auto events = jmap_calendar_events_by_ids(connection, jmap_account, {event_id}, cancel);
    if (!events) return std::unexpected(events.error());
    auto wire = jmap_calendar_wire(local_account, connection, jmap_account, std::move(events->front()));
    if (!wire) return std::unexpected(wire.error());
    return std::move(wire->remote);
}

// The same result as read_back for an event already at hand, without another request.
[[nodiscard]] ProviderResult<RemoteRef> wire_remote(contracts::LocalId local_account, const JmapConnection& connection,
                                                    const std::string& jmap_account, JsonValue event) {
    auto wire = jmap_calendar_wire(local_account, connection, jmap_account, std::move(event));
    if (!wire) return std::unexpected(wire.error());
    return std::move(wire->remote);
}

// The update replaces every property a client may set: what the new text lacks is cleared.
JsonValue update_patch(JsonValue wanted, const JsonValue& server_object) {
    // Names present on the server but absent from `wanted` are set to null, which removes them in
    // a JMAP patch. Server {title: "A", description: "x"} and wanted {title: "B"} give {title:
    // "B", description: null}. Stripping first keeps "calendarIds" and "id" out of the patch, so
    // the event stays in its calendars.
    const JsonValue stripped = strip_jmap_event_properties(server_object);
    auto& patch = *wanted.if_object();
    for (const auto& [name, value] : *stripped.if_object()) {
        if (!patch.contains(name)) patch.emplace(name, JsonValue(nullptr));
    }
    return wanted;
}

[[nodiscard]] ProviderResult<JsonValue> set_call(const JmapConnection& connection, const std::string& jmap_account,
                                                 JsonValue::Object arguments, bool send_scheduling_messages,
                                                 const contracts::CancelToken& cancel) {
    // Set here for all writes, so the choice about messages to participants is always sent
    // explicitly and never left to the server's default.
    arguments.emplace("sendSchedulingMessages", JsonValue(send_scheduling_messages));
    return jmap_api_call(connection, jmap_account, "CalendarEvent/set", JsonValue(std::move(arguments)),
                         kCalendarCapability, cancel);
}

// The set error the answer gives for `key` under `member`, if any.
std::optional<ProviderError> refused(const JsonValue& answer, std::string_view member, std::string_view key) {
    // No entry means only that no refusal was given, not that the write happened; callers also
    // look for the id in "updated", "created" or "destroyed".
    const JsonValue* refusals = answer.find(member);
    if (refusals == nullptr || refusals->if_object() == nullptr) return std::nullopt;
    const JsonValue* error = refusals->find(key);
    if (error == nullptr) return std::nullopt;
    return jmap_method_error(*error);
}

}  // namespace

ProviderResult<std::vector<std::string>> jmap_calendar_event_query(contracts::LocalId local_account,
                                                                   const JmapConnection& connection,
                                                                   const RemoteRef& calendar, std::string_view uid,
                                                                   const contracts::CancelToken& cancel) {
    auto named = resolve(local_account, connection, calendar);
    if (!named) return std::unexpected(named.error());
    JsonValue::Object filter{{"inCalendar", JsonValue(named->object)}, {"uid", JsonValue(uid)}};
    // Without expansion a recurring series answers with one id instead of one for each occurrence.
    // Two ids are enough to tell a unique event from an ambiguous UID, so more are not asked for.
    auto answer = jmap_api_call(connection, named->account, "CalendarEvent/query",
                                JsonValue(JsonValue::Object{{"filter", JsonValue(std::move(filter))},
                                                            {"expandRecurrences", JsonValue(false)},
                                                            {"limit", JsonValue(2)}}),
                                kCalendarCapability, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto ids = json_object_field(*answer, "ids");
    if (!ids) return std::unexpected(ids.error());
    // With two events of one UID there is no telling which is meant, so neither is picked.
    if (ids->size() >= 2) return std::unexpected(conflict());
    return std::move(*ids);
}

ProviderResult<RemoteRef> jmap_create_calendar_object(contracts::LocalId local_account,
                                                      const JmapConnection& connection, std::string_view ical,
                                                      const std::optional<RemoteRef>& existing,
                                                      const RemoteRef& calendar, bool send_scheduling_messages,
                                                      const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, calendar); !checked) return std::unexpected(checked.error());
    auto target = resolve(local_account, connection, calendar);
    if (!target) return std::unexpected(target.error());
    std::optional<Named> event_name;
    if (existing) {
        auto named = resolve(local_account, connection, *existing);
        if (!named) return std::unexpected(named.error());
        // One set call works within one account, so an event cannot be replaced by way of a
        // calendar in another.
        if (named->account != target->account) return std::unexpected(conflict());
        event_name = std::move(*named);
    }
    // Text that is not one event or series ends here, before an event is read or written.
    auto wanted = jmap_calendar_import_check(ical);
    if (!wanted) return std::unexpected(wanted.error());
    // Points into `*wanted`, so the uses of it below have to come before `*wanted` is moved into
    // the arguments.
    const JsonValue* uid = wanted->find("uid");
    if (uid == nullptr || uid->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));

    JsonValue::Object arguments;
    std::string key;
    if (existing) {
        // An update without a known revision could overwrite changes the caller has never seen.
        if (!existing->remote_rev) return std::unexpected(conflict());
        auto current = jmap_read_calendar_events(local_account, connection, *existing, false, cancel);
        if (!current && current.error().kind() == contracts::ProviderErrorKind::Conflict) {
            // The event moved on since the caller's revision: perhaps by this very write, whose answer was lost.
            RemoteRef unguarded = *existing;
            unguarded.remote_rev.reset();
            // Read without a revision, the event comes back whatever its present state. If it is
            // in the calendar and equals the wanted content, the earlier write arrived and its
            // current reference is the answer; anything else is a real conflict.
            auto again = jmap_read_calendar_events(local_account, connection, unguarded, false, cancel);
            if (!again) return std::unexpected(again.error());
            if (!in_calendar(again->event, target->object) || !same_client_content(again->event, *wanted)) {
                return std::unexpected(conflict());
            }
            return wire_remote(local_account, connection, target->account, std::move(again->event));
        }
        if (!current) return std::unexpected(current.error());
        const JsonValue* server_uid = current->event.find("uid");
        // The UID must stay the same, so that an update cannot turn the event into a different
        // appointment.
        if (!in_calendar(current->event, target->object) || server_uid == nullptr || *server_uid != *uid) {
            return std::unexpected(conflict());
        }
        // In an update the event's own id is the key, both in the request and in the server's
        // answer.
        key = event_name->object;
        arguments.emplace("update",
                          JsonValue(JsonValue::Object{{key, update_patch(std::move(*wanted), current->event)}}));
        // Guards the gap between the read and the set. The state covers the account's
        // CalendarEvent objects, so a change to another event can also make the server refuse.
        arguments.emplace("ifInState", JsonValue(current->state));
    } else {
        // A repeated create must not leave a second event. If the UID is already in the calendar
        // with the same content, its reference is returned as if just created; with other content
        // it is a conflict.
        auto found = jmap_calendar_event_query(local_account, connection, calendar, *uid->if_string(), cancel);
        if (!found) return std::unexpected(found.error());
        if (!found->empty()) {
            auto events = jmap_calendar_events_by_ids(connection, target->account, *found, cancel);
            if (!events) return std::unexpected(events.error());
            if (!same_client_content(events->front(), *wanted)) return std::unexpected(conflict());
            return wire_remote(local_account, connection, target->account, std::move(events->front()));
        }
        // The creation id is local to this request and is used again below to find the new event's
        // real id under "created".
        key = std::string(kEventCreationId);
        (*wanted->if_object())["calendarIds"] = JsonValue(JsonValue::Object{{target->object, JsonValue(true)}});
        // "calendarIds" was added only now because the comparison above works on content without
        // it. Here `*wanted` is given up, and `uid` with it.
        arguments.emplace("create", JsonValue(JsonValue::Object{{key, std::move(*wanted)}}));
    }

    auto answer = set_call(connection, target->account, std::move(arguments), send_scheduling_messages, cancel);
    if (!answer) return std::unexpected(answer.error());
    std::string event_id;
    if (existing) {
        if (auto error = refused(*answer, "notUpdated", key)) return std::unexpected(std::move(*error));
        const JsonValue* updated = answer->find("updated");
        // Tests that the id is present, not what it holds: JMAP may answer null for an updated
        // object when there is nothing further to report.
        if (updated == nullptr || updated->find(key) == nullptr) {
            return std::unexpected(protocol(texts::kCalendarUpdateNotAcknowledged));
        }
        event_id = key;
    } else {
        if (auto error = refused(*answer, "notCreated", key)) return std::unexpected(std::move(*error));
        const JsonValue* created = answer->find("created");
        const JsonValue* entry = created != nullptr ? created->find(key) : nullptr;
        const JsonValue* id = entry != nullptr ? entry->find("id") : nullptr;
        // Without the id the server assigned, the new event could not be read back, so an entry
        // lacking it is an error even though "created" names our key.
        if (id == nullptr || id->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
        event_id = *id->if_string();
    }
    return read_back(local_account, connection, target->account, event_id, cancel);
}

ProviderResult<void> jmap_delete_calendar_object(contracts::LocalId local_account, const JmapConnection& connection,
                                                 const RemoteRef& event, bool send_scheduling_messages,
                                                 const contracts::CancelToken& cancel) {
    auto named = resolve(local_account, connection, event);
    if (!named) return std::unexpected(named.error());
    auto current = jmap_read_calendar_events(local_account, connection, event, false, cancel);
    // Makes repeating a deletion harmless. This comes before the revision check, so an event
    // already gone counts as removed even when the reference has no revision.
    if (!current && current.error().kind() == contracts::ProviderErrorKind::NotFound) return {};
    if (!current) return std::unexpected(current.error());
    // An event that still exists is deleted only for a caller who names the revision it last saw.
    if (!event.remote_rev) return std::unexpected(conflict());
    JsonValue::Object arguments{{"destroy", JsonValue(JsonValue::Array{JsonValue(named->object)})},
                                {"ifInState", JsonValue(current->state)}};
    auto answer = set_call(connection, named->account, std::move(arguments), send_scheduling_messages, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (auto error = refused(*answer, "notDestroyed", named->object)) return std::unexpected(std::move(*error));
    auto destroyed = json_object_field(*answer, "destroyed");
    if (!destroyed) return std::unexpected(destroyed.error());
    // A missing refusal is not enough; the id has to be listed as destroyed for the deletion to
    // count.
    if (std::find(destroyed->begin(), destroyed->end(), named->object) == destroyed->end()) {
        return std::unexpected(protocol(texts::kCalendarDeletionNotAcknowledged));
    }
    return {};
}

ProviderResult<contracts::ImportOutcome> jmap_import_calendar_object(contracts::LocalId local_account,
                                                                     const JmapConnection& connection,
                                                                     const RemoteRef& calendar, std::string_view ical,
                                                                     std::string_view uid,
                                                                     const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, calendar); !checked) return std::unexpected(checked.error());
    auto wanted = jmap_calendar_import_check(ical);
    if (!wanted) return std::unexpected(wanted.error());
    const JsonValue* own_uid = wanted->find("uid");
    // The look-up below uses the argument and the stored event the text, so the two must name the
    // same UID or the duplicate check would look for the wrong event.
    if (own_uid == nullptr || own_uid->if_string() == nullptr || *own_uid->if_string() != uid) {
        return std::unexpected(protocol(texts::kCalendarImportUidMismatch));
    }
    auto found = jmap_calendar_event_query(local_account, connection, calendar, uid, cancel);
    if (!found) return std::unexpected(found.error());
    auto target = resolve(local_account, connection, calendar);
    if (!target) return std::unexpected(target.error());
    // Unlike a create, the import does not compare content: an event of this UID is reported as
    // existing even if its title or time differs from the text.
    if (!found->empty()) {
        auto events = jmap_calendar_events_by_ids(connection, target->account, *found, cancel);
        if (!events) return std::unexpected(events.error());
        const JsonValue* event_uid = events->front().find("uid");
        // Confirms that the query's hit really has this UID and lies in this calendar before it is
        // reported as the existing event.
        if (event_uid == nullptr || event_uid->if_string() == nullptr || *event_uid->if_string() != uid ||
            !in_calendar(events->front(), target->object)) {
            return std::unexpected(protocol(texts::kCalendarUidQueryUnrelated));
        }
        auto remote = wire_remote(local_account, connection, target->account, std::move(events->front()));
        if (!remote) return std::unexpected(remote.error());
        return contracts::ImportOutcome(contracts::ImportExisting{std::move(*remote)});
    }
    // The writer looks the UID up once more, so an event that appeared since the query above is
    // still noticed: equal content is taken as stored, different content is a conflict. The false
    // keeps an import from sending scheduling messages.
    auto created = jmap_create_calendar_object(local_account, connection, ical, std::nullopt, calendar, false, cancel);
    if (!created) return std::unexpected(created.error());
    return contracts::ImportOutcome(contracts::ImportStored{std::move(*created)});
}

ProviderResult<RemoteRef> jmap_store_calendar_object(contracts::LocalId local_account,
                                                     const JmapConnection& connection, const RemoteRef& calendar,
                                                     const RemoteRef& event, std::string_view ical,
                                                     const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, calendar); !checked) return std::unexpected(checked.error());
    if (auto checked = check_remote_item_id(local_account, event); !checked) return std::unexpected(checked.error());
    // A revision of another form cannot be compared with the hash of an event, so it is refused
    // before anything is read.
    if (!event.remote_rev || event.remote_rev->size() < 8 || !event.remote_rev->starts_with("ical-v2:")) {
        return std::unexpected(conflict());
    }
    auto wanted = jmap_calendar_import_check(ical);
    if (!wanted) return std::unexpected(wanted.error());
    auto current = jmap_read_calendar_events(local_account, connection, event, false, cancel);
    // The caller's revision still fits. The writer reads the event again itself and sends the
    // state of that later read, so the state of this one is not passed on.
    if (current) {
        auto target = resolve(local_account, connection, calendar);
        if (!target) return std::unexpected(target.error());
        if (!in_calendar(current->event, target->object) || current->event.find("uid") == nullptr ||
            *current->event.find("uid") != *wanted->find("uid")) {
            return std::unexpected(conflict());
        }
        return jmap_create_calendar_object(local_account, connection, ical, event, calendar, false, cancel);
    }
    // Only a revision that no longer fits leads on to the comparison below; other errors, a
    // missing event among them, go back to the caller.
    if (current.error().kind() != contracts::ProviderErrorKind::Conflict) return std::unexpected(current.error());
    RemoteRef unguarded = event;
    unguarded.remote_rev.reset();
    auto again = jmap_read_calendar_events(local_account, connection, unguarded, false, cancel);
    if (!again) return std::unexpected(again.error());
    auto target = resolve(local_account, connection, calendar);
    if (!target) return std::unexpected(target.error());
    // Another calendar or UID settles the matter before the costlier conversion.
    if (!in_calendar(again->event, target->object) || again->event.find("uid") == nullptr ||
        *again->event.find("uid") != *wanted->find("uid")) {
        return std::unexpected(conflict());
    }
    // The store already happened when the server's event reads as the same appointment as the caller's text.
    auto wire = jmap_calendar_wire(local_account, connection, target->account, again->event);
    // An event that cannot be converted gives no proof that the store happened, so it is answered
    // as a conflict rather than with the conversion's own error.
    if (!wire) return std::unexpected(conflict());
    auto server_side = jmap_calendar_import_check(wire->ical);
    if (!server_side || *server_side != *wanted) return std::unexpected(conflict());
    // Carries the revision of the event as just read, which the caller needs for its next write.
    return std::move(wire->remote);
}

}  // namespace quillpost::jmap
