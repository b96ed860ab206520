/*
 * Checks whether a copied calendar resource still holds the event details of its source, and adds
 * missing conference lines to a resource from a reference copy. The check normalises both texts
 * and describes each in two ways: a JSON record per event with its normalised fields, and text
 * lines for the properties left over, including those of nested components. Records must match
 * exactly, while leftover lines of the source need only occur in the copy. Both lists are sorted,
 * which makes the order of events irrelevant and allows a binary search for lines.
 */
#include "quillpost/ical/transfer.hpp"

#include <algorithm>
#include <array>

#include "error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/metadata.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

using contracts::JsonValue;

// Left out of the leftover lines at each nesting level, since these stamps and counters can change
// when a calendar is stored again with the same contents.
constexpr std::array<std::string_view, 4> kVolatile = {"DTSTAMP", "CREATED", "LAST-MODIFIED", "SEQUENCE"};
// Left out at the top level of an event only, where detail_record compares their normalised
// values. Inside a nested component they still count: the DESCRIPTION of a VALARM becomes a line.
constexpr std::array<std::string_view, 16> kCarried = {
    "UID",           "SUMMARY", "DTSTART", "DTEND",  "DURATION", "RRULE",    "RDATE",     "EXDATE",
    "RECURRENCE-ID", "STATUS",  "TRANSP",  "ATTACH", "LOCATION", "ATTENDEE", "ORGANIZER", "DESCRIPTION",
};

bool listed(auto const& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

std::string instant_text(const Instant& instant) {
    return contracts::format_rfc3339(instant);
}

// Keeps equal properties of a series and of its override apart in the line list. A master or
// single event u1 gives u1:None; an override gives u1:Some(...) around the RFC 3339 instant of its
// occurrence.
std::string event_path(const NormalizedEvent& event) {
    return event.uid + ":" +
           (event.recurrence_instant ? "Some(" + instant_text(*event.recurrence_instant) + ")" : std::string("None"));
}

// Walks depth first and writes each property as path/NAME;parameters:value. Under u1:None,
// COLOR:red becomes u1:None/COLOR;:red, and the ACTION of an alarm becomes
// u1:None/VALARM/ACTION;:DISPLAY. Sibling components of one name share a path.
void collect_property_lines(const Component& component, const std::string& path, bool nested,
                            std::vector<std::string>& out) {
    for (const Property& property : component.properties) {
        if (listed(kVolatile, property.name) || (!nested && listed(kCarried, property.name))) continue;
        std::vector<std::string> parameters;
        for (const Parameter& parameter : property.parameters) {
            parameters.push_back(parameter.name + "=" + parameter.value.value_or(""));
        }
        // The order of parameters has no meaning in iCalendar, so different orders must give one
        // and the same line.
        std::ranges::sort(parameters);
        std::string line = path + "/" + property.name + ";";
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (i) line += ';';
            line += parameters[i];
        }
        line += ":" + property.value;
        out.push_back(std::move(line));
    }
    for (const Component& child : component.components) {
        collect_property_lines(child, path + "/" + child.name, true, out);
    }
}

JsonValue optional_text(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue sorted_instants(std::vector<Instant> instants) {
    std::ranges::sort(instants);
    JsonValue::Array out;
    for (const Instant& instant : instants) out.emplace_back(instant_text(instant));
    return out;
}

// Each field has a fixed position in the array, and a missing value is written as null so that the
// later positions stay aligned. Attendees, recurrence dates and rule parts are sorted first;
// reminders and attachments keep their order, so a different order there makes records differ.
std::string detail_record(const NormalizedEvent& event, const EventMetadata& metadata) {
    JsonValue::Array record;
    // Trailing line breaks do not count: a description ending in CRLF equals the same text without
    // it. Breaks inside the text do count.
    std::string description = event.description;
    while (!description.empty() && (description.back() == '\r' || description.back() == '\n')) description.pop_back();
    record.emplace_back(event.uid);
    record.emplace_back(event.title);
    record.emplace_back(std::move(description));
    record.emplace_back(event.location);
    record.emplace_back(instant_text(event.start));
    record.emplace_back(instant_text(event.end));
    record.emplace_back(event.all_day);
    record.emplace_back(event.recurrence_instant ? JsonValue(instant_text(*event.recurrence_instant))
                                                 : JsonValue(nullptr));
    record.emplace_back(event.cancelled);
    if (metadata.organizer) {
        record.emplace_back(
            JsonValue::Object{{"email", metadata.organizer->email}, {"name", optional_text(metadata.organizer->name)}});
    } else {
        record.emplace_back(nullptr);
    }
    std::vector<std::string> attendees;
    for (const contracts::Attendee& attendee : metadata.attendees) {
        attendees.push_back(contracts::json::write_json(attendee));
    }
    std::ranges::sort(attendees);
    record.emplace_back(JsonValue::Array(attendees.begin(), attendees.end()));
    JsonValue::Array reminders;
    for (const contracts::Reminder& reminder : metadata.reminders) {
        reminders.emplace_back(JsonValue::Object{{"description", optional_text(reminder.description)},
                                                 {"minutes_before", reminder.minutes_before}});
    }
    record.emplace_back(std::move(reminders));
    record.emplace_back(contracts::json::enum_json_name(metadata.status));
    record.emplace_back(contracts::json::enum_json_name(metadata.transparency));
    if (metadata.meet) {
        record.emplace_back(JsonValue::Object{{"provider", contracts::json::enum_json_name(metadata.meet->provider)},
                                              {"room_id", optional_text(metadata.meet->room_id)},
                                              {"url", metadata.meet->url}});
    } else {
        record.emplace_back(nullptr);
    }
    JsonValue::Array attachments;
    for (const contracts::AttachmentMeta& attachment : metadata.attachments) {
        JsonValue blob = nullptr;
        if (attachment.blob_ref) {
            JsonValue::Array bytes;
            for (std::uint8_t byte : attachment.blob_ref->bytes) bytes.emplace_back(static_cast<std::uint32_t>(byte));
            blob = std::move(bytes);
        }
        attachments.emplace_back(JsonValue::Object{{"blob_ref", std::move(blob)},
                                                   {"content_id", optional_text(attachment.content_id)},
                                                   {"filename", optional_text(attachment.filename)},
                                                   {"mime_type", attachment.mime_type},
                                                   {"part_id", attachment.part_id},
                                                   {"size", attachment.size}});
    }
    record.emplace_back(std::move(attachments));
    if (metadata.recurrence) {
        const contracts::Recurrence& recurrence = *metadata.recurrence;
        JsonValue rrule = nullptr;
        if (recurrence.rrule) {
            // RRULE parts may come in any order, so they are split, sorted and joined:
            // FREQ=WEEKLY;BYDAY=MO becomes BYDAY=MO;FREQ=WEEKLY. A list inside one part, such as
            // BYDAY=MO,WE, keeps its order.
            std::vector<std::string> parts;
            std::string_view rest = *recurrence.rrule;
            for (;;) {
                std::size_t semicolon = rest.find(';');
                parts.emplace_back(rest.substr(0, semicolon));
                if (semicolon == std::string_view::npos) break;
                rest.remove_prefix(semicolon + 1);
            }
            std::ranges::sort(parts);
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ";" : "") + parts[i];
            rrule = std::move(joined);
        }
        record.emplace_back(JsonValue::Object{{"exdates", sorted_instants(recurrence.exdates)},
                                              {"rdates", sorted_instants(recurrence.rdates)},
                                              {"rrule", std::move(rrule)}});
    } else {
        record.emplace_back(nullptr);
    }
    // The zone counts for a single appointment too: the same instants in another zone show at other local times
    // once the zone's rules change.
    record.emplace_back(optional_text(event.tz));
    return contracts::json::write_json(JsonValue(std::move(record)));
}

[[nodiscard]] std::expected<std::vector<EditableLine>, ProviderError> entries_of(const NormalizedCalendar& calendar,
                                                                                 std::size_t index) {
    auto located = locate_event_lines(calendar.source, index);
    if (!located) return std::unexpected(located.error());
    return std::move(located->lines);
}

bool has_entry(const std::vector<EditableLine>& lines, std::string_view name) {
    return std::ranges::any_of(lines, [&](const EditableLine& l) { return editable_line_name(l.text) == name; });
}

}  // namespace

// Refuses a calendar in which an event has a legacy rule, and otherwise returns the leftover lines
// sorted. The source text is parsed again to reach the raw properties.
std::expected<std::vector<std::string>, ProviderError> check_transferable_recurrence(
    const NormalizedCalendar& calendar) {
    if (std::ranges::any_of(calendar.events, &NormalizedEvent::legacy_recurrence)) {
        return std::unexpected(unsupported_failure(texts::kTransferringThisRecurrenceRule));
    }
    auto parsed = parse_components(calendar.source, ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!parsed) return std::unexpected(protocol_failure(texts::kInvalidCalendar));
    std::vector<std::string> lines;
    // Counts VEVENTs across all VCALENDAR components in document order and pairs each with the
    // normalised event at the same index, which supplies its path. More VEVENTs than events would
    // leave one without a partner, hence the error.
    std::size_t k = 0;
    for (const Component& top : *parsed) {
        if (top.name != "VCALENDAR") continue;
        for (const Component& component : top.components) {
            if (component.name != "VEVENT") continue;
            if (k >= calendar.events.size())
                return std::unexpected(protocol_failure(texts::kCalendarEventIdentityMismatch));
            collect_property_lines(component, event_path(calendar.events[k]), false, lines);
            ++k;
        }
    }
    std::ranges::sort(lines);
    return lines;
}

// A single event without readable metadata fails the whole call, as an incomplete list could not
// be compared.
std::expected<std::vector<std::string>, ProviderError> event_detail_records(
    const std::vector<NormalizedEvent>& events) {
    std::vector<std::string> records;
    for (const NormalizedEvent& event : events) {
        if (!event.metadata) return std::unexpected(event.metadata.error());
        records.push_back(detail_record(event, *event.metadata));
    }
    std::ranges::sort(records);
    return records;
}

// The order of checks decides between false and an error. A copy with a legacy rule is an error
// even if its records differ, while the source is tested for this only after the records match.
// Both texts are read with UTC as default zone, so floating times mean the same on both sides.
std::expected<bool, ProviderError> event_details_preserved(std::string_view source, std::string_view copy) {
    auto source_calendar = normalize_event_ical(source, Zone::utc());
    if (!source_calendar) return std::unexpected(source_calendar.error());
    auto copy_calendar = normalize_event_ical(copy, Zone::utc());
    if (!copy_calendar) return std::unexpected(copy_calendar.error());
    auto copy_lines = check_transferable_recurrence(*copy_calendar);
    if (!copy_lines) return std::unexpected(copy_lines.error());
    auto source_records = event_detail_records(source_calendar->events);
    if (!source_records) return std::unexpected(source_records.error());
    auto copy_records = event_detail_records(copy_calendar->events);
    if (!copy_records) return std::unexpected(copy_records.error());
    if (*source_records != *copy_records) return false;
    auto source_lines = check_transferable_recurrence(*source_calendar);
    if (!source_lines) return std::unexpected(source_lines.error());
    // The test runs one way: lines the copy has gained are accepted, a source line that is lost or
    // altered is not. binary_search depends on check_transferable_recurrence returning sorted
    // lines.
    return std::ranges::all_of(*source_lines,
                               [&](const std::string& line) { return std::ranges::binary_search(*copy_lines, line); });
}

// An event of the target stays as it is when it has a CONFERENCE line, when reference has no event
// of the same UID and occurrence, or when that event has no CONFERENCE either. Insertions are
// collected first and applied at the end, so all located offsets refer to the unmodified
// target.source.
std::expected<std::string, ProviderError> merge_conference_lines(const NormalizedCalendar& target,
                                                                 const NormalizedCalendar& reference) {
    std::string_view line_break = target.source.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::pair<std::size_t, std::string>> insertions;
    for (std::size_t k = 0; k < target.events.size(); ++k) {
        auto located = locate_event_lines(target.source, k);
        if (!located) return std::unexpected(located.error());
        if (has_entry(located->lines, "CONFERENCE")) continue;
        const NormalizedEvent& event = target.events[k];
        auto twin = std::ranges::find_if(reference.events, [&](const NormalizedEvent& other) {
            return other.uid == event.uid && other.recurrence_instant == event.recurrence_instant;
        });
        if (twin == reference.events.end()) continue;
        auto reference_lines = entries_of(reference, static_cast<std::size_t>(twin - reference.events.begin()));
        if (!reference_lines) return std::unexpected(reference_lines.error());
        if (!has_entry(*reference_lines, "CONFERENCE")) continue;
        std::string text;
        for (const EditableLine& line : *reference_lines) {
            std::string name = editable_line_name(line.text);
            // The target event lacks CONFERENCE at this point, so the has_entry test matters for
            // the room property, which must not be added a second time.
            if ((name != "CONFERENCE" && name != kMeetRoomProperty) || has_entry(located->lines, name)) continue;
            std::string_view raw = std::string_view(reference.source).substr(line.start, line.end - line.start);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // Drops the CR of a CRLF pair and lets the LF after it write the target's own line
                // break. A lone CR is copied.
                if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
                if (raw[i] == '\n') {
                    text += line_break;
                } else {
                    text.push_back(raw[i]);
                }
            }
        }
        insertions.emplace_back(located->end_line_start, std::move(text));
    }
    std::string out = target.source;
    // Working from the last insertion back keeps earlier offsets valid: 40 characters inserted at
    // 900 do not move an insertion point at 300.
    for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) out.insert(it->first, it->second);
    return out;
}

}  // namespace quillpost::ical
