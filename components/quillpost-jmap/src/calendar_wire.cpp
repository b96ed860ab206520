// CalendarEvent objects to stored iCalendar resources and back, around the JSCalendar converter.
#include "calendar_wire.hpp"

#include <array>

#include "errors.hpp"
#include "identifiers.hpp"
#include "jscalendar.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/protocol.hpp"
#include "quillpost/ical/zone.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

namespace {

// Translates in both directions through a JSCalendar Event held as JSON. Towards the store,
// jmap_calendar_wire takes the revision from the untouched event, strips the server's own
// properties, drops redundant TZID parameters, wraps the event in a Group and hands it to the
// converter. Towards the server, jmap_calendar_import_check normalises the text, walks its
// components with check_components and converts it, ending with the same TZID clean-up. No state
// is kept between calls, and a failing step ends the call with an error.
constexpr std::array<std::string_view, 7> kJmapOnlyProperties{"id",      "baseEventId", "calendarIds", "isOrigin",
                                                              "utcStart", "utcEnd",     "isDraft"};
// Left is the property whose preserved parameters are searched, right the event member that names
// its zone. JSCalendar expresses an iCalendar end as a duration, so the end zone goes with
// "duration".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kZonePairs{
    {{"start", "timeZone"}, {"duration", "endTimeZone"}, {"recurrenceId", "recurrenceIdTimeZone"}}};

// A missing member and one that is not a string both give null. The pointer aims into `object`, so
// it must not be used after that value is moved or changed.
const std::string* string_member(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    return member != nullptr ? member->if_string() : nullptr;
}

[[nodiscard]] contracts::ProviderError unsupported(contracts::Text text) {
    return contracts::ProviderError::Unsupported{text};
}

// Visits the components in document order: VEVENT UIDs and masters counted, other kinds refused.
struct SeriesCheck {
    // Unset until the first VEVENT is met; later ones must carry the same UID.
    std::optional<std::string> uid;
    std::size_t masters = 0;
};
// `check` is passed down the recursion, so events nested at different depths are still held to one
// UID and one count of masters.
[[nodiscard]] ProviderResult<void> check_components(const std::vector<ical::Component>& components,
                                                    SeriesCheck& check) {
    for (const auto& component : components) {
        const std::string& name = component.name;
        if (name == "VTODO" || name == "VJOURNAL" || name == "VFREEBUSY" || name == "VAVAILABILITY") {
            return std::unexpected(unsupported(texts::kOnlyEventsImported));
        }
        if (name == "VEVENT") {
            const ical::Property* uid = nullptr;
            std::size_t uids = 0;
            for (const auto& property : component.properties) {
                if (property.name != "UID") continue;
                ++uids;
                uid = &property;
            }
            // The count is tested first: with no UID at all, `uid` is still null and must not be
            // dereferenced.
            if (uids != 1 || !ical::is_text_property(uid->name, uid->parameters)) {
                return std::unexpected(protocol(texts::kEventNeedsOneUid));
            }
            if (uid->value.empty() || (check.uid && *check.uid != uid->value)) {
                return std::unexpected(unsupported(texts::kOneSeriesPerResource));
            }
            if (!check.uid) check.uid = uid->value;
            // A VEVENT with RECURRENCE-ID overrides one occurrence and is no master. A series with
            // two changed occurrences has three VEVENTs and counts 1; the two overrides alone
            // count 0, which the caller refuses.
            if (ical::find_property(component.properties, "RECURRENCE-ID") == nullptr) ++check.masters;
        }
        if (auto nested = check_components(component.components, check); !nested) return nested;
    }
    return {};
}

}  // namespace

std::string jmap_event_revision(const JsonValue& event) {
    // The hash covers the whole object, server properties included, so a change of "calendarIds"
    // alone also gives a new revision. Hashing a stripped event would give a value that no longer
    // matches.
    return "ical-v2:" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(contracts::json::write_json(event)));
}

JsonValue strip_jmap_event_properties(JsonValue value) {
    if (auto* object = value.if_object()) {
        for (auto name : kJmapOnlyProperties) {
            if (auto found = object->find(name); found != object->end()) object->erase(found);
        }
    }
    return value;
}

void drop_resolved_tzid_parameters(JsonValue& event, const std::optional<std::string>& inherited_zone) {
    auto* object = event.if_object();
    if (object == nullptr) return;
    std::optional<std::string> default_zone = inherited_zone;
    // An event's own zone wins over the inherited one, and an override without one falls back to
    // its parent's.
    if (const auto* zone = string_member(event, "timeZone")) default_zone = *zone;
    for (const auto& [date_property, zone_property] : kZonePairs) {
        // With "timeZone" Europe/Berlin and no "endTimeZone", "duration" is judged by
        // Europe/Berlin too. If "endTimeZone" names a zone the converter does not know, its TZID
        // stays, while the one of "start" can still go.
        std::optional<std::string> zone = default_zone;
        if (const auto* own = string_member(event, zone_property)) zone = *own;
        if (!zone || !jscalendar_zone_known(*zone)) continue;
        // Walks down iCalendar / convertedProperties / the date property / parameters. A level
        // that is missing or not an object ends the walk, and this pair is left as it is.
        JsonValue* at = &event;
        for (std::string_view step : {std::string_view("iCalendar"), std::string_view("convertedProperties"),
                                      date_property, std::string_view("parameters")}) {
            auto* level = at->if_object();
            auto next = level != nullptr ? level->find(step) : JsonValue::Object::iterator{};
            at = level != nullptr && next != level->end() ? &next->second : nullptr;
            if (at == nullptr || at->if_object() == nullptr) break;
        }
        auto* parameters = at != nullptr ? at->if_object() : nullptr;
        if (parameters == nullptr) continue;
        std::erase_if(*parameters, [](const auto& member) {
            return member.first.size() == 4 && contracts::text::iequals_ascii(member.first, "TZID");
        });
    }
    if (auto overrides = object->find("recurrenceOverrides");
        overrides != object->end() && overrides->second.if_object() != nullptr) {
        // Passes on this event's effective zone, not the one it was given, so overrides see
        // "timeZone" as set here.
        for (auto& [key, value] : *overrides->second.if_object()) {
            if (value.if_object() != nullptr) drop_resolved_tzid_parameters(value, default_zone);
        }
    }
}

ProviderResult<JmapCalendarObject> jmap_calendar_wire(contracts::LocalId local_account,
                                                      const JmapConnection& connection,
                                                      std::string_view jmap_account, JsonValue event) {
    const std::string* id = string_member(event, "id");
    if (event.if_object() == nullptr || id == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    // Events of the session's main account keep their bare id; those of another account get the
    // account worked into it, so that the reference leads back to the right account.
    const std::string remote_id =
        jmap_account == connection.session.account_id ? *id : qualified_jmap_id(jmap_account, *id);
    contracts::RemoteRef remote{local_account, remote_id, std::nullopt};
    if (auto checked = check_remote_item_id(local_account, remote); !checked) return std::unexpected(checked.error());
    const std::string* uid = string_member(event, "uid");
    if (uid == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    JmapCalendarObject stored;
    stored.uid = *uid;
    // Must come before the strip below, because the revision stands for the event as received.
    remote.remote_rev = jmap_event_revision(event);
    stored.remote = std::move(remote);

    JsonValue prepared = strip_jmap_event_properties(std::move(event));
    // Read again from `prepared`: the earlier `id` and `uid` pointers belong to `event`, which has
    // been moved from.
    const std::string* type = string_member(prepared, "@type");
    const std::string* kept_uid = string_member(prepared, "uid");
    if (type == nullptr || *type != "Event" || kept_uid == nullptr || kept_uid->empty()) {
        return std::unexpected(protocol(texts::kInvalidJsCalendarEvent));
    }
    // The limit of 4 << 20 = 4194304 bytes applies to the JSON here and again to the iCalendar
    // text, since conversion can change the size. A resource of exactly that size passes.
    if (contracts::json::write_json(prepared).size() > kMaxCalendarResourceBytes) {
        return std::unexpected(protocol(texts::kCalendarResourceTooLarge));
    }
    drop_resolved_tzid_parameters(prepared, std::nullopt);
    const JsonValue group(JsonValue::Object{{"@type", JsonValue("Group")},
                                            {"entries", JsonValue(JsonValue::Array{std::move(prepared)})},
                                            {"prodId", JsonValue(kCalendarProductId)}});
    // The converter works on the group as read back from its own JSON text; a group that does not
    // parse again is reported as an invalid event.
    auto document = contracts::json::parse_json_value(contracts::json::write_json(group));
    if (!document) return std::unexpected(protocol(texts::kInvalidJsCalendarEvent));
    auto ical = jscalendar_to_icalendar(*document);
    if (!ical) return std::unexpected(protocol(texts::kCannotConvertJsCalendarEvent));
    if (ical->size() > kMaxCalendarResourceBytes) return std::unexpected(protocol(texts::kCalendarResourceTooLarge));
    stored.ical = std::move(*ical);
    return stored;
}

ProviderResult<JsonValue> jmap_calendar_import_check(std::string_view resource) {
    if (resource.size() > kMaxCalendarResourceBytes) return std::unexpected(protocol(texts::kCalendarResourceTooLarge));
    auto normalized = ical::normalize_event_ical(resource, ical::Zone::utc());
    if (!normalized) return std::unexpected(normalized.error());
    // `text` is both parsed for the check and converted below, so the components that were checked
    // are the ones that get converted.
    auto text = ical::rewrite_zone_references(*normalized);
    if (!text) return std::unexpected(text.error());
    auto parsed = ical::parse_components(*text, ical::ParseLimits{});
    if (!parsed) return std::unexpected(protocol(texts::kInvalidICalendarResource));
    SeriesCheck check;
    if (auto checked = check_components(*parsed, check); !checked) return std::unexpected(checked.error());
    // Zero masters means no event at all or overrides without their series; two or more mean
    // several events under one UID.
    if (check.masters != 1) return std::unexpected(unsupported(texts::kOneMasterPerResource));
    auto converted = icalendar_to_jscalendar(*text);
    if (!converted) return std::unexpected(protocol(texts::kCannotConvertResource));
    const std::string* type = string_member(*converted, "@type");
    const std::string* uid = string_member(*converted, "uid");
    if (type == nullptr || *type != "Event" || uid == nullptr || uid->empty()) {
        return std::unexpected(unsupported(texts::kSingleEventRequired));
    }
    // Gives the result the same form as events prepared for the store, which matters where
    // jmap_store_calendar_object compares two results of this function.
    drop_resolved_tzid_parameters(*converted, std::nullopt);
    return std::move(*converted);
}

}  // namespace quillpost::jmap
