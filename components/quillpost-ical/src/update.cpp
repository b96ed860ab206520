/*
 * Edits an event in a stored calendar resource by replacing the affected property lines and
 * keeping the rest of the text. The old and the new content go through the same writer and the two
 * results are compared by property, so differences between the writer's style and the stored text
 * do not count as changes. The changes are then fitted to the stored zone names and time forms,
 * merged with stored parameters and spliced into the source. For a generated occurrence, a
 * detached copy of the series master is appended first and then edited like a stored event.
 */
#include "quillpost/ical/update.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "date_text.hpp"
#include "error.hpp"
#include "event_writer.hpp"
#include "line_writer.hpp"
#include "occurrence_identity.hpp"
#include "texts.hpp"
#include "zone_definition.hpp"

namespace quillpost::ical {
namespace {

// Reports an edit that is understood but not supported, whereas fail below reports text or an
// identity that cannot be read or written.
std::unexpected<ProviderError> refuse(contracts::Text text) {
    return std::unexpected(unsupported_failure(text));
}

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(protocol_failure(text));
}

[[nodiscard]] std::expected<PropertyMap, ProviderError> property_map_of(std::string_view text, std::size_t index) {
    auto located = locate_event_lines(text, index);
    if (!located) return std::unexpected(located.error());
    return group_lines_by_property(text, located->lines);
}

// Wraps bare property lines in a VEVENT so that the component parser can read them. The lines must
// end with a line break, or END:VEVENT would run into the last property. Empty text is accepted
// and gives an event without properties, which is how a property not yet stored appears to
// merge_changed_property.
[[nodiscard]] std::expected<Component, ProviderError> parse_wrapped(std::string_view lines, contracts::Text invalid,
                                                                    contracts::Text missing) {
    std::string wrapped = "BEGIN:VEVENT\r\n" + std::string(lines) + "END:VEVENT\r\n";
    auto parsed = parse_components(wrapped, ParseLimits{});
    if (!parsed) return fail(invalid);
    if (parsed->empty()) return fail(missing);
    return std::move(parsed->front());
}

// Names the parameters for which the new line alone decides, so one that is absent there
// disappears. Other stored parameters are carried over by merge_changed_property: TZID of DTSTART
// is managed, LANGUAGE of SUMMARY is not.
bool is_managed(std::string_view name, std::string_view parameter) {
    if (name == "ATTENDEE") {
        constexpr std::array<std::string_view, 5> kManaged = {"CN", "CUTYPE", "ROLE", "PARTSTAT", "RSVP"};
        return std::ranges::find(kManaged, parameter) != kManaged.end();
    }
    if (name == "DTSTART" || name == "DTEND") return parameter == "VALUE" || parameter == "TZID";
    if (name == "ORGANIZER") return parameter == "CN";
    return false;
}

// Builds the lines that replace the stored ones of a property from the new values and the stored
// parameters that are not managed. Stored SUMMARY;LANGUAGE=de:Alt and new SUMMARY:Neu give
// SUMMARY;LANGUAGE=de:Neu. An empty replacement gives an empty result, which means removal, but
// the checks on the stored lines still apply. The edit is refused where a stored detail could not
// be carried over.
[[nodiscard]] std::expected<std::string, ProviderError> merge_changed_property(std::string_view name,
                                                                               std::string_view source_text,
                                                                               std::string_view replacement_text) {
    auto source = parse_wrapped(source_text, texts::kInvalidSourceProperty, texts::kMissingSourceComponent);
    if (!source) return std::unexpected(source.error());
    auto replacement =
        parse_wrapped(replacement_text, texts::kInvalidReplacementProperty, texts::kMissingReplacementComponent);
    if (!replacement) return std::unexpected(replacement.error());

    // Alarms are replaced as a block, without merging. A stored alarm with more than plain ACTION,
    // TRIGGER and DESCRIPTION, for example TRIGGER;RELATED=END, would lose that detail, so it
    // stops the edit.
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
    // Date lines are rewritten without being matched to stored ones, so no parameter can be
    // carried over. Anything beyond VALUE and TZID would be lost and is refused.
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
        // With two stored lines it would be open whose parameters the new line inherits.
        return refuse(texts::kEditingDuplicateCalendarProperties);
    }

    std::string out;
    for (const Property& wanted : replacement->properties) {
        const Property* matched = nullptr;
        if (name == "ATTENDEE") {
            // Participants are matched by their value as written. One whose value changed counts
            // as new and inherits no parameters.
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
            // Some unmanaged parameters cannot accompany a changed text: ALTREP refers to another
            // representation of the old wording, and a VALUE other than TEXT contradicts the new
            // value.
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
    // An instant already at UTC midnight passes unchanged, so content converted once can be
    // converted again. In a zone two hours ahead of UTC, 2024-05-09T22:00Z is the local midnight
    // of 10 May and becomes 2024-05-10T00:00Z.
    if (instant.nanosecond() == 0 && date::floor<date::days>(as_utc) == as_utc) return instant;
    auto day = date::floor<date::days>(to_local(instant, zone));
    return Instant::from_unix(date::sys_seconds{day.time_since_epoch()}.time_since_epoch().count());
}

// Gives stored and new all-day content the same form, so that they differ only where the days do.
// The zone is cleared here; edit_event_at puts a stored TZID back on the rewritten lines. Content
// with times is left alone.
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

// Rewrites the changed lines of `names` property by property with `rewrite` and serialises them again; removals
// (empty changes) stay removals. Adjusts what the writer wrote to the forms of the stored resource.
template <class Rewrite>
[[nodiscard]] std::expected<void, ProviderError> rewrite_changed_lines(PropertyMap& changes,
                                                                       std::initializer_list<std::string_view> names,
                                                                       Rewrite rewrite) {
    for (std::string_view name : names) {
        auto change = changes.find(std::string(name));
        if (change == changes.end() || change->second.empty()) continue;
        auto parsed =
            parse_wrapped(change->second, texts::kInvalidReplacementProperty, texts::kMissingReplacementComponent);
        if (!parsed) return std::unexpected(parsed.error());
        std::string out;
        for (Property& property : parsed->properties) {
            rewrite(property);
            auto line = serialize_property_line(property.name, property.parameters, property.value);
            if (!line) return fail(texts::kCannotSerializeChangedCalendarProperty);
            out += *line;
        }
        change->second = std::move(out);
    }
    return {};
}

// The writer names zones by their IANA names. Where the edited event's DTSTART names the same zone otherwise (a
// Windows name, a vendor name), changed times keep that name so that they still refer to the resource's
// VTIMEZONE.
void name_zone_as_stored(Property& property, std::string_view iana, std::string_view written) {
    for (Parameter& parameter : property.parameters) {
        if (parameter.name == "TZID" && parameter.value == iana) parameter.value = std::string(written);
    }
}

// The writer gives an event without zone UTC times. An override of a series written in floating time keeps that
// form, so that the moved occurrence stays in step with the series wherever a reader shows it: the UTC times are
// shown as wall-clock times of the zone floating times were read in.
void make_floating(Property& property, const Zone& zone) {
    std::string_view value = property.value;
    // Accepts only the form 20240510T080000Z, which has 16 characters; dates and values with
    // parameters stay as written. In a zone two hours ahead of UTC the example becomes
    // 20240510T100000.
    if (value.size() != 16 || value.back() != 'Z' || !property.parameters.empty()) return;
    if (auto utc = parse_local_date_time(value.substr(0, 15))) {
        Instant instant = Instant::from_unix(utc->time_since_epoch().count());
        property.value = format_basic_date_time(to_local(instant, zone), false);
    }
}

// "PT…H…M…S": the exact length of a period, in hours so that it does not depend on the zone's days.
std::string period_length_text(std::int64_t seconds) {
    std::string text = "PT";
    // 5400 gives PT1H30M, 3605 gives PT1H5S, and 90000 gives PT25H rather than a day. Zero gives
    // PT0S, since PT alone is not a valid duration.
    if (seconds >= 3600) text += std::to_string(seconds / 3600) + "H";
    if (seconds % 3600 >= 60) text += std::to_string(seconds % 3600 / 60) + "M";
    if (seconds % 60 != 0 || seconds == 0) text += std::to_string(seconds % 60) + "S";
    return text;
}

// An occurrence date the event gave a length of its own (RDATE;VALUE=PERIOD) keeps that length when the date is
// written again: the writer knows dates only, and every occurrence would otherwise take the event's length.
void keep_period(Property& property, const std::vector<PeriodDate>& periods, const Zone& zone) {
    if (const Parameter* value = find_parameter(property.parameters, "VALUE"); value && value->value) return;
    auto instant = parse_ical_date_time(property, zone);
    if (!instant) return;
    // The period is looked up by instant and not by text, so a date now written in UTC still finds
    // a period stored with a TZID. For a period of 90 minutes, RDATE:20240510T080000Z becomes
    // RDATE;VALUE=PERIOD:20240510T080000Z/PT1H30M. A date without a stored period stays a plain
    // date.
    const auto period = std::ranges::find(periods, *instant, &PeriodDate::start);
    if (period == periods.end()) return;
    property.parameters.insert(property.parameters.begin(), Parameter{"VALUE", std::string("PERIOD")});
    property.value += "/" + period_length_text(period->end.unix_seconds() - period->start.unix_seconds());
}

// The edited resource with a VTIMEZONE for `tzid` when the edit made an event name a zone the resource does not
// define: RFC 5545 asks for one beside every TZID, and other clients need it. It covers every event of the
// resource, a series to no end.
[[nodiscard]] std::expected<std::string, ProviderError> with_zone_definition(std::string text,
                                                                             const NormalizedCalendar& edited,
                                                                             const std::string& tzid) {
    auto zone = Zone::find(tzid);
    if (!zone) return text;
    std::string_view body = without_byte_order_mark(text);
    // The parser sees the text without its byte order mark, so its offsets are too small by the
    // length of the mark. shift corrects this at the insertion.
    const std::size_t shift = text.size() - body.size();
    auto parsed = parse_calendar_resource(body, ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!parsed) return fail(texts::kCalendarComponentNotFoundEdit);
    const Component* first_event = nullptr;
    // The loop does not stop at the first event, because a matching VTIMEZONE may stand after it.
    // A new definition goes in front of the first VEVENT.
    for (const Component& component : parsed->components) {
        if (component.name == "VTIMEZONE" && strip_quotes(ical_property_text(component.properties, "TZID")) == tzid) {
            return text;
        }
        if (component.name == "VEVENT" && !first_event) first_event = &component;
    }
    if (!first_event) return fail(texts::kCalendarComponentNotFoundEdit);
    Instant from = edited.events.front().start;
    // Grows to the latest end while from shrinks to the earliest start. A recurring event clears
    // it for good, because the comparison below needs a value; an empty until means that the
    // definition has no end.
    std::optional<Instant> until = edited.events.front().end;
    for (const NormalizedEvent& event : edited.events) {
        if (event.start < from) from = event.start;
        if (event.recurring) until.reset();
        if (until && *until < event.end) until = event.end;
    }
    text.insert(first_event->start + shift, write_zone_definition(*zone, tzid, from, until));
    return text;
}

}  // namespace

// Fails when the metadata could not be read, since an edit starting from incomplete content could
// not tell a missing part from a removed one. All-day dates come out as UTC midnights without a
// zone.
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
        // Lines of one name are joined in file order as raw text, folds and line breaks included:
        // three ATTENDEE lines become one entry.
        map[editable_line_name(line.text)].append(text.substr(line.start, line.end - line.start));
    }
    return map;
}

// In changes, a missing name means untouched, an empty text means removal, and other text replaces
// all stored lines of that name. SEQUENCE, DTSTAMP and LAST-MODIFIED are set here over anything
// the caller passed, so even a call with empty changes alters the event.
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
    // Copies the text from front to back; copied marks how far the source has been dealt with, and
    // text between editable lines passes through as it is. The first line of a changed name gives
    // way to the whole final text and later lines of that name are dropped, so new ATTENDEE lines
    // stand together where the first old one was.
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
    // Properties the event did not have yet go directly before its end line. A removal with no
    // stored line adds nothing, as its final text is empty.
    for (const auto& [name, final_text] : finals) {
        if (!written.contains(name)) out.append(final_text);
    }
    out.append(text.substr(located->end_line_start));
    return out;
}

namespace {

// Edits the event at `index` (a series master, a single event or a detached override) to `content`.
[[nodiscard]] std::expected<UpdatedEvent, ProviderError> edit_event_at(const NormalizedCalendar& stored,
                                                                       std::size_t index, const EventContent& content,
                                                                       const Instant& now) {
    const NormalizedEvent& target = stored.events[index];
    const bool is_override = target.recurrence_instant.has_value();
    auto stored_content = event_content_of(target);
    if (!stored_content) return std::unexpected(stored_content.error());
    EventContent old_content = std::move(*stored_content);
    // Changed attachments are refused. Equal ones are cleared on both sides below, so they cause
    // no difference between the written texts and the stored ATTACH lines stay untouched.
    if (content.attachments != old_content.attachments) {
        return refuse(texts::kChangingCalendarAttachmentsRequiresSource);
    }
    EventContent new_content = content;
    // One occurrence never carries the series' rule.
    if (is_override) new_content.recurrence = old_content.recurrence;
    // Has to happen before the recurrences are compared: old_content already holds UTC midnights,
    // and the same excluded day in another form would look like a changed recurrence.
    all_day_dates_in_utc(new_content, target.zone);
    old_content.attachments.clear();
    new_content.attachments.clear();
    // Both texts are written with the same now, so that their stamps do not differ.
    auto old_text = write_event_text(old_content, now, RuleForm::AsStored);
    if (!old_text) return std::unexpected(old_text.error());
    const RuleForm rule_form =
        new_content.recurrence == old_content.recurrence ? RuleForm::AsStored : RuleForm::Checked;
    auto new_text = write_event_text(new_content, now, rule_form);
    if (!new_text) return std::unexpected(new_text.error());
    auto old_map = property_map_of(*old_text, 0);
    if (!old_map) return std::unexpected(old_map.error());
    auto new_map = property_map_of(*new_text, 0);
    if (!new_map) return std::unexpected(new_map.error());

    PropertyMap changes;
    // Records a property whose text differs. One that exists in the old text alone gets an empty
    // change, which removes it. Names in both maps are visited twice with the same outcome. The
    // excluded names are the event's identity and bookkeeping, not part of the caller's edit.
    auto consider = [&](const std::string& name) {
        if (name == "UID" || name == "DTSTAMP" || name == "CREATED" || name == "SEQUENCE") return;
        auto before = old_map->find(name);
        auto after = new_map->find(name);
        bool same = before != old_map->end() && after != new_map->end() && before->second == after->second;
        if (!same) changes[name] = after == new_map->end() ? std::string() : after->second;
    };
    for (const auto& entry : *old_map) consider(entry.first);
    for (const auto& entry : *new_map) consider(entry.first);
    // An edit without effect must not write a new SEQUENCE or new stamps. update_occurrence also
    // relies on getting the text back unchanged in this case.
    if (changes.empty()) return UpdatedEvent{stored.source, index};

    // Overrides refer to the instants that the master generates. Moving the series or changing its
    // rule could leave them pointing at occurrences that no longer exist, so this is refused as
    // soon as the resource holds another event.
    if (!is_override && stored.events.size() > 1) {
        for (std::string_view name : {"DTSTART", "DTEND", "RRULE", "RDATE", "EXDATE"}) {
            if (changes.contains(std::string(name))) {
                return refuse(texts::kChangingRecurrenceWithDetachedOverrides);
            }
        }
    }
    if (changes.contains("DTSTART") || changes.contains("DTEND")) changes["DURATION"] = "";
    // Applies while the zone stays the same; a newly chosen zone keeps its own name and gets a
    // definition further down. All-day content does not pass here when the event has a zone,
    // because all_day_dates_in_utc has cleared new_content.tz.
    if (target.tz && new_content.tz == target.tz) {
        auto written = written_start_tzid(stored, index);
        if (written && *written != *target.tz) {
            auto renamed = rewrite_changed_lines(changes, {"DTSTART", "DTEND", "RDATE", "EXDATE"},
                                                 [&](Property& p) { name_zone_as_stored(p, *target.tz, *written); });
            if (!renamed) return std::unexpected(renamed.error());
        }
    }
    // The dates of an all-day event whose DTSTART names a zone are midnights of that zone: rewritten dates keep
    // naming it, or they would be read in another zone and its EXDATEs would no longer match.
    if (target.all_day && target.tz && new_content.all_day) {
        // The stored spelling of the zone comes first, with the normalised name as fallback. A
        // line that already has a TZID keeps it.
        std::string written = written_start_tzid(stored, index).value_or(*target.tz);
        auto zoned = rewrite_changed_lines(changes, {"DTSTART", "DTEND", "RDATE", "EXDATE"}, [&](Property& p) {
            if (!find_parameter(p.parameters, "TZID")) p.parameters.push_back({"TZID", written});
        });
        if (!zoned) return std::unexpected(zoned.error());
    }
    if (!target.rdate_periods.empty() && !new_content.all_day) {
        auto kept = rewrite_changed_lines(changes, {"RDATE"},
                                          [&](Property& p) { keep_period(p, target.rdate_periods, stored.default_zone); });
        if (!kept) return std::unexpected(kept.error());
    }
    // A pattern without a trailing Z on an event without zone means floating time. The form is
    // restored only while the new content has neither a zone nor all-day dates.
    const RecurrenceIdentityForm& form = target.recurrence_form;
    if (is_override && !target.tz && form.pattern == "%Y%m%dT%H%M%S" && !new_content.tz && !new_content.all_day) {
        auto floating = rewrite_changed_lines(changes, {"DTSTART", "DTEND"},
                                              [&](Property& p) { make_floating(p, stored.default_zone); });
        if (!floating) return std::unexpected(floating.error());
    }
    auto stored_map = property_map_of(stored.source, index);
    if (!stored_map) return std::unexpected(stored_map.error());
    if (changes.contains("CONFERENCE") && stored_map->contains(std::string(kMeetRoomProperty)) &&
        !stored_map->contains("CONFERENCE")) {
        changes["URL"] = "";
    }
    auto edited = apply_property_changes(stored.source, index, std::move(changes), now);
    if (!edited) return std::unexpected(edited.error());
    // The result is read again before it is returned, so an edit that makes the resource
    // unreadable ends as an error. The events read here also give the time span for a new zone
    // definition.
    auto read_back = normalize_event_ical(*edited, stored.default_zone);
    if (!read_back) return std::unexpected(read_back.error());
    if (new_content.tz && !new_content.all_day && new_content.tz != target.tz) {
        auto defined = with_zone_definition(std::move(*edited), *read_back, *new_content.tz);
        if (!defined) return std::unexpected(defined.error());
        edited = std::move(*defined);
    }
    if (index >= read_back->events.size()) return fail(texts::kCalendarComponentNotFoundEdit);
    if (!read_back->events[index].metadata) return std::unexpected(read_back->events[index].metadata.error());
    return UpdatedEvent{std::move(*edited), index};
}

// The resource with a detached copy of the master for `occurrence` appended after its last VEVENT: the master's
// lines without its rule set, at the occurrence's own times, under a RECURRENCE-ID of the series' form. It reads
// as the occurrence the rule generated, so that the edit that follows changes only what the caller changed.
[[nodiscard]] std::expected<std::string, ProviderError> with_detached_copy(const NormalizedCalendar& stored,
                                                                           const NormalizedEvent& master,
                                                                           const EventOccurrence& occurrence,
                                                                           std::string_view identity) {
    const std::string& source = stored.source;
    auto master_lines = locate_event_lines(source, occurrence.event_index);
    if (!master_lines) return std::unexpected(master_lines.error());
    auto last = locate_event_lines(source, stored.events.size() - 1);
    if (!last) return std::unexpected(last.error());
    // The copy goes after the line break that ends the last END:VEVENT. As the last event it gets
    // the index stored.events.size(), on which update_occurrence depends.
    std::size_t insert_at = source.find('\n', last->end_line_start);
    if (insert_at == std::string::npos) return fail(texts::kCalendarComponentNotFoundEdit);
    ++insert_at;

    const std::optional<std::string> written =
        master.tz ? written_start_tzid(stored, occurrence.event_index) : std::nullopt;
    const std::size_t prefix = master.recurrence_form.prefix.size();
    // The formatted identity starts with the form's prefix, which is cut off because the property
    // line takes the bare value.
    auto time_line = [&](std::string_view name, const Instant& instant) {
        std::string value = format_recurrence_identity(master, instant).substr(prefix);
        return fold_content_line(line_in_identity_form(name, master, written, value));
    };
    std::string block = "BEGIN:VEVENT\r\n";
    block += fold_content_line(line_in_identity_form("RECURRENCE-ID", master, written, identity.substr(prefix)));
    block += time_line("DTSTART", occurrence.start);
    // A master with DURATION keeps that line through the copy below, and RFC 5545 does not allow
    // DTEND beside it.
    bool has_end = std::ranges::any_of(
        master_lines->lines, [](const EditableLine& line) { return editable_line_name(line.text) == "DTEND"; });
    if (has_end) block += time_line("DTEND", occurrence.end);
    // The times are already written above, and with its own RRULE the override would be a series
    // itself. The remaining lines, UID among them, are taken over as raw text.
    for (const EditableLine& line : master_lines->lines) {
        std::string name = editable_line_name(line.text);
        if (name == "DTSTART" || name == "DTEND" || name == "RRULE" || name == "RDATE" || name == "EXDATE" ||
            name == "EXRULE" || name == "RECURRENCE-ID") {
            continue;
        }
        std::string_view span = std::string_view(source).substr(line.start, line.end - line.start);
        block += span;
        if (!span.ends_with('\n')) block += "\r\n";
    }
    block += "END:VEVENT\r\n";
    std::string out = source.substr(0, insert_at);
    out += block;
    out += source.substr(insert_at);
    return out;
}

// Edits one occurrence: its detached override when it has one, else a new override of the generated occurrence.
[[nodiscard]] std::expected<UpdatedEvent, ProviderError> update_occurrence(const NormalizedCalendar& stored,
                                                                           const EventContent& content,
                                                                           std::string_view identity,
                                                                           const Instant& now) {
    if (!is_plausible_identity(identity)) return fail(texts::kInvalidRecurrenceIdentity);
    const NormalizedEvent* master = master_of(stored, content.uid);
    for (std::size_t index = 0; index < stored.events.size(); ++index) {
        const NormalizedEvent& event = stored.events[index];
        // Instants are formatted in the master's form, so that overrides and generated occurrences
        // share one kind of identity. Without a master the override's own form has to serve.
        if (!event.recurrence_instant ||
            format_recurrence_identity(master ? *master : event, *event.recurrence_instant) != identity) {
            continue;
        }
        // A removed occurrence is not brought back by an edit.
        if (event.cancelled) return std::unexpected(not_found_failure());
        return edit_event_at(stored, index, content, now);
    }
    if (!master) return std::unexpected(not_found_failure());
    auto occurrence = find_generated_occurrence(stored, *master, identity);
    if (!occurrence) return std::unexpected(occurrence.error());
    auto detached = with_detached_copy(stored, *master, *occurrence, identity);
    if (!detached) return std::unexpected(detached.error());
    // Reading the extended text turns the copy into an event that edit_event_at can treat like a
    // stored one. The check below makes sure, before anything is edited, that exactly one event
    // was added, at the end and with the requested identity.
    auto seeded = normalize_event_ical(*detached, stored.default_zone);
    if (!seeded) return std::unexpected(seeded.error());
    const std::size_t index = stored.events.size();
    if (seeded->events.size() != index + 1 || !seeded->events[index].recurrence_instant ||
        format_recurrence_identity(*master, *seeded->events[index].recurrence_instant) != identity) {
        return fail(texts::kCalendarComponentNotFoundEdit);
    }
    auto edited = edit_event_at(*seeded, index, content, now);
    if (!edited) return std::unexpected(edited.error());
    // Nothing changed: no override is needed.
    if (edited->text == *detached) return UpdatedEvent{stored.source, occurrence->event_index};
    return edited;
}

}  // namespace

// Selects the event to edit: the occurrence named by recurrence_id, or the master or single event
// without it. A legacy rule or a foreign UID in any event refuses the whole resource, because the
// steps below treat its events as one series.
std::expected<UpdatedEvent, ProviderError> update_event_ical(const NormalizedCalendar& stored,
                                                             const EventContent& content,
                                                             std::optional<std::string_view> recurrence_id,
                                                             const Instant& now) {
    if (std::ranges::any_of(stored.events, [&](const NormalizedEvent& event) {
            return event.legacy_recurrence || event.uid != content.uid;
        })) {
        return refuse(texts::kEditingMixedUidCalendarResources);
    }
    if (recurrence_id) return update_occurrence(stored, content, *recurrence_id, now);
    // A resource made up of detached overrides has no event without a recurrence instant, so the
    // caller has to name an occurrence.
    auto master = std::ranges::find_if(stored.events, [](const NormalizedEvent& e) { return !e.recurrence_instant; });
    if (master == stored.events.end()) return refuse(texts::kSelectOccurrenceToEditDetached);
    return edit_event_at(stored, static_cast<std::size_t>(master - stored.events.begin()), content, now);
}

}  // namespace quillpost::ical
