#include "quillpost/ical/update.hpp"

#include <algorithm>
#include <array>

#include "error.hpp"
#include "line_writer.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

std::unexpected<ProviderError> refuse(std::string_view text) {
    return std::unexpected(unsupported_failure(text));
}

std::unexpected<ProviderError> fail(std::string_view text) {
    return std::unexpected(protocol_failure(text));
}

[[nodiscard]] std::expected<PropertyMap, ProviderError> property_map_of(std::string_view text, std::size_t index) {
    auto located = locate_event_lines(text, index);
    if (!located) return std::unexpected(located.error());
    return group_lines_by_property(text, located->lines);
}

[[nodiscard]] std::expected<Component, ProviderError> parse_wrapped(std::string_view lines, std::string_view invalid,
                                                                    std::string_view missing) {
    std::string wrapped = "BEGIN:VEVENT\r\n" + std::string(lines) + "END:VEVENT\r\n";
    auto parsed = parse_components(wrapped, ParseLimits{});
    if (!parsed) return fail(invalid);
    if (parsed->empty()) return fail(missing);
    return std::move(parsed->front());
}

bool is_managed(std::string_view name, std::string_view parameter) {
    if (name == "ATTENDEE") {
        constexpr std::array<std::string_view, 5> kManaged = {"CN", "CUTYPE", "ROLE", "PARTSTAT", "RSVP"};
        return std::ranges::find(kManaged, parameter) != kManaged.end();
    }
    if (name == "DTSTART" || name == "DTEND") return parameter == "VALUE" || parameter == "TZID";
    if (name == "ORGANIZER") return parameter == "CN";
    return false;
}

[[nodiscard]] std::expected<std::string, ProviderError> merge_changed_property(std::string_view name,
                                                                               std::string_view source_text,
                                                                               std::string_view replacement_text) {
    auto source = parse_wrapped(source_text, texts::kInvalidSourceProperty, texts::kMissingSourceComponent);
    if (!source) return std::unexpected(source.error());
    auto replacement =
        parse_wrapped(replacement_text, texts::kInvalidReplacementProperty, texts::kMissingReplacementComponent);
    if (!replacement) return std::unexpected(replacement.error());

    if (name == "VALARM") {
        for (const Component& alarm : source->components) {
            bool plain = alarm.components.empty() && std::ranges::all_of(alarm.properties, [](const Property& p) {
                             return (p.name == "ACTION" || p.name == "TRIGGER" || p.name == "DESCRIPTION") &&
                                    p.parameters.empty();
                         });
            if (!plain) return refuse(texts::kEditingRemindersWithUnrepresentedAlarms);
        }
        return std::string(replacement_text);
    }

    const std::vector<Property>& stored = source->properties;
    bool match_none = name == "RDATE" || name == "EXDATE";
    if (match_none) {
        for (const Property& property : stored) {
            for (const Parameter& parameter : property.parameters) {
                if (parameter.name != "VALUE" && parameter.name != "TZID") {
                    return refuse(texts::kEditingRecurrenceDatesExtraParameters);
                }
            }
        }
    } else if (name != "ATTENDEE" && stored.size() > 1) {
        return refuse(texts::kEditingDuplicateCalendarProperties);
    }

    std::string out;
    for (const Property& wanted : replacement->properties) {
        const Property* matched = nullptr;
        if (name == "ATTENDEE") {
            auto same = [&](const Property& p) { return p.raw_value == wanted.raw_value; };
            auto first = std::ranges::find_if(stored, same);
            if (first != stored.end()) {
                if (std::find_if(std::next(first), stored.end(), same) != stored.end()) {
                    return refuse(texts::kEditingDuplicateCalendarParticipants);
                }
                matched = &*first;
            }
        } else if (!match_none && !stored.empty()) {
            matched = &stored.front();
        }
        std::vector<Parameter> parameters = wanted.parameters;
        if (matched) {
            for (const Parameter& parameter : matched->parameters) {
                if (is_managed(name, parameter.name)) continue;
                if (parameter.name == "ALTREP") return refuse(texts::kEditingTextAlternateRepresentation);
                bool text_name = name == "DESCRIPTION" || name == "LOCATION" || name == "SUMMARY";
                if (parameter.name == "VALUE" && text_name && parameter.value != "TEXT") {
                    return refuse(texts::kEditingTextNonTextValue);
                }
                if (!parameter.value) return refuse(texts::kEditingValuelessCalendarParameters);
                parameters.push_back(parameter);
            }
        }
        auto line = serialize_property_line(wanted.name, parameters, wanted.value);
        if (!line) return fail(texts::kCannotSerializeChangedCalendarProperty);
        out += *line;
    }
    return out;
}

// All-day dates travel as UTC midnights. An all-day event read in a default zone other than UTC holds local
// midnights of its zone instead, which are never UTC midnights unless the zone's offset is zero.
Instant as_utc_midnight(const Instant& instant, const Zone& zone) {
    date::sys_seconds as_utc{std::chrono::seconds{instant.unix_seconds()}};
    if (instant.nanosecond() == 0 && date::floor<date::days>(as_utc) == as_utc) return instant;
    auto day = date::floor<date::days>(to_local(instant, zone));
    return Instant::from_unix(date::sys_seconds{day.time_since_epoch()}.time_since_epoch().count());
}

void all_day_dates_in_utc(EventContent& content, const Zone& zone) {
    if (!content.all_day) return;
    content.start = as_utc_midnight(content.start, zone);
    content.end = as_utc_midnight(content.end, zone);
    content.tz.reset();
    if (content.recurrence) {
        for (auto* list : {&content.recurrence->rdates, &content.recurrence->exdates}) {
            for (Instant& date : *list) date = as_utc_midnight(date, zone);
        }
    }
}

}  // namespace

std::expected<EventContent, ProviderError> event_content_of(const NormalizedEvent& event) {
    if (!event.metadata) return std::unexpected(event.metadata.error());
    const EventMetadata& metadata = *event.metadata;
    EventContent content;
    content.uid = event.uid;
    content.title = event.title;
    content.description = event.description;
    content.location = event.location;
    content.start = event.start;
    content.end = event.end;
    content.all_day = event.all_day;
    content.tz = event.tz;
    content.recurrence = metadata.recurrence;
    content.organizer = metadata.organizer;
    content.attendees = metadata.attendees;
    content.reminders = metadata.reminders;
    content.status = metadata.status;
    content.transparency = metadata.transparency;
    content.meet = metadata.meet;
    content.attachments = metadata.attachments;
    all_day_dates_in_utc(content, event.zone);
    return content;
}

PropertyMap group_lines_by_property(std::string_view text, const std::vector<EditableLine>& lines) {
    PropertyMap map;
    for (const EditableLine& line : lines) {
        map[editable_line_name(line.text)].append(text.substr(line.start, line.end - line.start));
    }
    return map;
}

std::expected<std::string, ProviderError> apply_property_changes(std::string_view text, std::size_t master_index,
                                                                 PropertyMap changes, const Instant& now) {
    auto located = locate_event_lines(text, master_index);
    if (!located) return std::unexpected(located.error());
    PropertyMap stored = group_lines_by_property(text, located->lines);
    if (std::ranges::count_if(located->lines,
                              [](const EditableLine& l) { return editable_line_name(l.text) == "SEQUENCE"; }) > 1) {
        return fail(texts::kDuplicateEventSequence);
    }
    auto sequence = next_event_sequence(text, located->lines);
    if (!sequence) return std::unexpected(sequence.error());
    std::string stamp = format_utc_stamp(now);
    changes["SEQUENCE"] = "SEQUENCE:" + std::to_string(*sequence) + "\r\n";
    changes["DTSTAMP"] = "DTSTAMP:" + stamp + "\r\n";
    changes["LAST-MODIFIED"] = "LAST-MODIFIED:" + stamp + "\r\n";

    PropertyMap finals;
    for (const auto& [name, replacement] : changes) {
        auto source = stored.find(name);
        auto merged =
            merge_changed_property(name, source == stored.end() ? std::string_view() : source->second, replacement);
        if (!merged) return std::unexpected(merged.error());
        finals.emplace(name, std::move(*merged));
    }

    std::string out;
    out.reserve(text.size() + 256);
    std::size_t copied = 0;
    std::map<std::string, bool, std::less<>> written;
    for (const EditableLine& line : located->lines) {
        out.append(text.substr(copied, line.start - copied));
        copied = line.end;
        std::string name = editable_line_name(line.text);
        auto final_text = finals.find(name);
        if (final_text == finals.end()) {
            out.append(text.substr(line.start, line.end - line.start));
        } else if (written.emplace(name, true).second) {
            out.append(final_text->second);
        }
    }
    out.append(text.substr(copied, located->end_line_start - copied));
    for (const auto& [name, final_text] : finals) {
        if (!written.contains(name)) out.append(final_text);
    }
    out.append(text.substr(located->end_line_start));
    return out;
}

std::expected<UpdatedEvent, ProviderError> update_event_ical(const NormalizedCalendar& stored,
                                                             const EventContent& content,
                                                             std::optional<std::string_view> recurrence_id,
                                                             const Instant& now) {
    if (recurrence_id) return refuse(texts::kEditingIndividualCalendarOccurrence);
    if (std::ranges::any_of(stored.events, [&](const NormalizedEvent& event) {
            return event.legacy_recurrence || event.uid != content.uid;
        })) {
        return refuse(texts::kEditingMixedUidCalendarResources);
    }
    auto master = std::ranges::find_if(stored.events, [](const NormalizedEvent& e) { return !e.recurrence_instant; });
    if (master == stored.events.end()) return refuse(texts::kSelectOccurrenceToEditDetached);
    std::size_t master_index = static_cast<std::size_t>(master - stored.events.begin());
    auto stored_content = event_content_of(*master);
    if (!stored_content) return std::unexpected(stored_content.error());
    EventContent old_content = std::move(*stored_content);
    if (content.attachments != old_content.attachments) {
        return refuse(texts::kChangingCalendarAttachmentsRequiresSource);
    }
    EventContent new_content = content;
    all_day_dates_in_utc(new_content, master->zone);
    old_content.attachments.clear();
    new_content.attachments.clear();
    auto old_text = write_event_ical(old_content, now);
    if (!old_text) return std::unexpected(old_text.error());
    auto new_text = write_event_ical(new_content, now);
    if (!new_text) return std::unexpected(new_text.error());
    auto old_map = property_map_of(*old_text, 0);
    if (!old_map) return std::unexpected(old_map.error());
    auto new_map = property_map_of(*new_text, 0);
    if (!new_map) return std::unexpected(new_map.error());

    PropertyMap changes;
    auto consider = [&](const std::string& name) {
        if (name == "UID" || name == "DTSTAMP" || name == "CREATED" || name == "SEQUENCE") return;
        auto before = old_map->find(name);
        auto after = new_map->find(name);
        bool same = before != old_map->end() && after != new_map->end() && before->second == after->second;
        if (!same) changes[name] = after == new_map->end() ? std::string() : after->second;
    };
    for (const auto& entry : *old_map) consider(entry.first);
    for (const auto& entry : *new_map) consider(entry.first);
    if (changes.empty()) return UpdatedEvent{stored.source, master_index};

    if (stored.events.size() > 1) {
        for (std::string_view name : {"DTSTART", "DTEND", "RRULE", "RDATE", "EXDATE"}) {
            if (changes.contains(std::string(name))) {
                return refuse(texts::kChangingRecurrenceWithDetachedOverrides);
            }
        }
    }
    if (changes.contains("DTSTART") || changes.contains("DTEND")) changes["DURATION"] = "";
    auto stored_map = property_map_of(stored.source, master_index);
    if (!stored_map) return std::unexpected(stored_map.error());
    if (changes.contains("CONFERENCE") && stored_map->contains(std::string(kMeetRoomProperty)) &&
        !stored_map->contains("CONFERENCE")) {
        changes["URL"] = "";
    }
    auto edited = apply_property_changes(stored.source, master_index, std::move(changes), now);
    if (!edited) return std::unexpected(edited.error());
    auto read_back = normalize_event_ical(*edited, stored.default_zone);
    if (!read_back) return std::unexpected(read_back.error());
    if (master_index >= read_back->events.size()) return fail(texts::kCalendarComponentNotFoundEdit);
    if (!read_back->events[master_index].metadata) {
        return std::unexpected(read_back->events[master_index].metadata.error());
    }
    return UpdatedEvent{std::move(*edited), master_index};
}

}  // namespace quillpost::ical
