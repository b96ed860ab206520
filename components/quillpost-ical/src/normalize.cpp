/*
 * Turns calendar text into a NormalizedCalendar whose events carry resolved instants, a duration,
 * an identity form and a recurrence text that RuleSet has accepted. normalize_event_ical runs the
 * steps in a fixed order: size, envelope and nesting, parsing, embedded zones, then each VEVENT
 * through read_event, build_recurrence_text and build_recurrence_form. Later steps lean on earlier
 * ones, as on the DTSTART that read_event has proved present. The first failure refuses the whole
 * calendar, except that the outcome of reading an event's metadata is stored without being
 * checked.
 */
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/event.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "date_text.hpp"
#include "error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/embedded_zones.hpp"
#include "rule_set.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

// These serve as tags too: format_in_form compares form.pattern with the date and UTC patterns to
// choose a formatter, and anything else gets the local date-time form. A new pattern therefore
// needs a branch there.
constexpr std::string_view kDatePattern = "%Y%m%d";
constexpr std::string_view kUtcPattern = "%Y%m%dT%H%M%SZ";
constexpr std::string_view kLocalPattern = "%Y%m%dT%H%M%S";

// Plain comparisons do not depend on the locale and accept a negative char from non-ASCII text,
// which std::isspace does not.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

ProviderError fail(contracts::Text text) {
    return protocol_failure(text);
}

// Runs on unfolded lines before the parser, so that a cut-off or unbalanced calendar gets an error
// text of its own. It counts openings and closings without comparing their names: VCALENDAR,
// VEVENT and VALARM reach depth 3, and three END lines bring it back to 0. Blank lines around the
// envelope are allowed.
[[nodiscard]] std::expected<void, ProviderError> check_envelope_and_nesting(const std::vector<ContentLine>& lines) {
    auto first = std::ranges::find_if(lines, [](const ContentLine& l) { return !trim_left(l.text).empty(); });
    auto last = std::ranges::find_if(lines.rbegin(), lines.rend(),
                                     [](const ContentLine& l) { return !trim_right(l.text).empty(); });
    // Empty or blank text leaves first at the end and fails on this test, before last is
    // dereferenced.
    if (first == lines.end() || !trim_left(first->text).starts_with("BEGIN:VCALENDAR") ||
        !trim_right(last->text).ends_with("END:VCALENDAR")) {
        return std::unexpected(fail(texts::kExpectedOneCompleteVcalendar));
    }
    std::size_t depth = 0;
    std::size_t count = 0;
    for (const ContentLine& line : lines) {
        std::string_view text = trim_left(line.text);
        // Names are case-insensitive: "begin:" opens a component as surely as "BEGIN:" does.
        if (starts_with_keyword(text, "BEGIN:")) {
            // Depth falls again at an END line and count does not: one bounds the nesting, the
            // other the total.
            if (++depth > kMaxCalendarDepth || ++count > kMaxCalendarComponents) {
                return std::unexpected(fail(texts::kCalendarComponentLimitExceeded));
            }
        } else if (starts_with_keyword(text, "END:")) {
            // depth is unsigned, so a stray END must be caught before the decrement, which would
            // wrap to a huge value.
            if (depth == 0) return std::unexpected(fail(texts::kInvalidCalendarNesting));
            --depth;
        }
    }
    if (depth != 0) return std::unexpected(fail(texts::kIncompleteCalendarNesting));
    return {};
}

// Writes whole seconds and leaves the nanoseconds out; Unix second 0 gives 19700101T000000Z. The
// count goes into local_seconds because the formatter takes that type, without any zone shift.
std::string utc_text(const Instant& instant) {
    return format_basic_date_time(date::local_seconds{std::chrono::seconds{instant.unix_seconds()}}, true);
}

// The calendar day depends on the zone of the form: 23:00 UTC on 5 March 2024 is already midnight
// in Europe/Berlin, so a DATE form there gives 20240306.
std::string format_in_form(const RecurrenceIdentityForm& form, const Instant& instant) {
    if (form.pattern == kUtcPattern) return form.prefix + utc_text(instant);
    date::local_seconds local = to_local(instant, form.zone);
    if (form.pattern == kDatePattern) return form.prefix + format_basic_date(date::floor<date::days>(local));
    return form.prefix + format_basic_date_time(local, false);
}

bool ends_in_z(const Property& property) {
    return property.raw_value.ends_with('Z');
}

// The name is compared in upper case and only up to the equals sign, so byhour=9 counts as well.
bool is_time_of_day_part(std::string_view part) {
    std::string name = contracts::text::to_ascii_upper(part.substr(0, part.find('=')));
    return name == "BYHOUR" || name == "BYMINUTE" || name == "BYSECOND";
}

// The wall-clock time the series repeats: the one written, not the instant it resolves to. A start the clocks skip
// (02:30 on a spring-forward night) is read as 03:30 for that day only; the next days are at 02:30 again
// (RFC 5545 section 3.3.5).
date::local_seconds written_local_start(const Property& dtstart, const Instant& start, const Zone& zone) {
    if (!ends_in_z(dtstart)) {
        // Eight characters are a DATE, which stands for midnight. A UTC start, or a text that does
        // not parse, falls through to the resolved instant as seen in the zone.
        if (dtstart.raw_value.size() == 8) {
            if (auto day = parse_local_date(dtstart.raw_value)) return date::local_seconds{*day};
        } else if (auto local = parse_local_date_time(dtstart.raw_value)) {
            return *local;
        }
    }
    return to_local(start, zone);
}

// Rewrites the recurrence properties of an event into the text RuleSet::parse takes, one value per
// EXDATE or RDATE line, in the order the event has them. The start is written in the zone of the
// series, so that repeats keep their wall-clock time across clock changes. EXRULE is not copied;
// read_event marks such events with legacy_recurrence.
[[nodiscard]] std::expected<std::string, ProviderError> build_recurrence_text(const Component& event,
                                                                              const Property& dtstart,
                                                                              const Instant& start, const Zone& zone,
                                                                              const Zone& default_zone) {
    bool date_start = dtstart.raw_value.size() == 8;
    bool floating_start = !date_start && !ends_in_z(dtstart) && !mapped_tzid(dtstart);
    std::string text;
    bool has_rrule = false;
    bool wrote_start = false;
    for (const Property& property : event.properties) {
        if (property.name == "RRULE") {
            has_rrule = true;
            text += "RRULE:";
            std::string_view rest = property.raw_value;
            bool first = true;
            for (;;) {
                std::size_t semicolon = rest.find(';');
                std::string_view part = rest.substr(0, semicolon);
                // A DATE start has no time of day to vary: the time parts of its rule mean nothing (RFC 5545
                // section 3.3.10), and reading them would give one day several occurrences.
                if (date_start && is_time_of_day_part(part)) {
                    if (semicolon == std::string_view::npos) break;
                    rest.remove_prefix(semicolon + 1);
                    continue;
                }
                // The separator goes before each kept part but the first, so dropped parts leave
                // no stray semicolon: on a DATE start, BYHOUR=9;FREQ=DAILY;BYMINUTE=0 becomes
                // FREQ=DAILY.
                if (!first) text += ';';
                first = false;
                // A DATE or floating UNTIL has no zone of its own, while the start is written with
                // one, so it is resolved to UTC: with Europe/Berlin as default, 20240310T090000
                // becomes 20240310T080000Z. The length test holds UNTIL to the form of the start,
                // 8 characters for a date and 15 for a floating time. Beside other starts UNTIL is
                // copied unchanged.
                if (part.starts_with("UNTIL=") && (date_start || floating_start)) {
                    std::string_view until = part.substr(6);
                    if (until.size() != (date_start ? 8u : 15u)) {
                        return std::unexpected(fail(texts::kUntilMustUseDtstartValueType));
                    }
                    auto instant = parse_ical_date_time_value(until, std::nullopt, default_zone);
                    if (!instant) return std::unexpected(instant.error());
                    text += "UNTIL=" + utc_text(*instant);
                } else {
                    text += part;
                }
                if (semicolon == std::string_view::npos) break;
                rest.remove_prefix(semicolon + 1);
            }
            text += '\n';
        } else if (property.name == "EXDATE") {
            // An excluded day drops the occurrences a timed series has on it in the series' zone, and a floating
            // excluded time is a wall-clock time of that zone, as the start's own times are.
            const auto tzid = mapped_tzid(property);
            std::string_view values = property.raw_value;
            for (;;) {
                const std::size_t comma = values.find(',');
                const std::string_view piece = values.substr(0, comma);
                auto instant = parse_ical_date_time_value(piece, tzid, zone);
                if (!instant) return std::unexpected(instant.error());
                // A date beside a timed start stays a date, so that it can exclude the whole day;
                // as an instant it would match only an occurrence at exactly that time.
                text += piece.size() == 8 && !date_start ? "EXDATE;VALUE=DATE:" + std::string(piece) + "\n"
                                                         : "EXDATE:" + utc_text(*instant) + "\n";
                if (comma == std::string_view::npos) break;
                values.remove_prefix(comma + 1);
            }
        } else if (property.name == "RDATE") {
            auto instants = parse_ical_date_time_list(property, default_zone);
            if (!instants) return std::unexpected(instants.error());
            for (const Instant& instant : *instants) text += property.name + ":" + utc_text(instant) + "\n";
        } else if (property.name == "DTSTART" && !wrote_start) {
            // Only one DTSTART line is written even if the event repeats the property, and its
            // value comes from the dtstart argument, not from the property of this turn.
            wrote_start = true;
            text += "DTSTART;TZID=" + std::string(zone.name()) + ":" +
                    format_basic_date_time(written_local_start(dtstart, start, zone), false) + "\n";
        }
    }
    // Without a rule, this one yields just the start itself, so a single event and one with only
    // RDATE lines go through the same expansion as a series.
    if (!has_rrule) text += "RRULE:FREQ=DAILY;COUNT=1\n";
    return text;
}

// Records how a RECURRENCE-ID of this series is spelled, so that the identity of an occurrence can
// be written in the same form. A source of DTSTART;TZID=Europe/Berlin:20240305T090000 makes the
// instant 08:00 UTC on 12 March read RECURRENCE-ID;TZID=Europe/Berlin:20240312T090000.
[[nodiscard]] std::expected<RecurrenceIdentityForm, ProviderError> build_recurrence_form(const Property& source,
                                                                                         const Zone& default_zone) {
    RecurrenceIdentityForm form;
    form.zone = default_zone;
    auto tzid = mapped_tzid(source);
    if (tzid) {
        auto zone = Zone::find(*tzid);
        if (!zone) return std::unexpected(fail(texts::kUnsupportedRecurrenceTimezone));
        form.zone = *zone;
    }
    if (source.raw_value.size() == 8) {
        form.prefix = "RECURRENCE-ID;VALUE=DATE:";
        form.pattern = kDatePattern;
    } else if (ends_in_z(source)) {
        form.prefix = "RECURRENCE-ID:";
        form.pattern = kUtcPattern;
        // Replaces the zone set above: a value ending in Z is in UTC even when a TZID stands
        // beside it.
        form.zone = Zone::utc();
    } else if (tzid) {
        form.prefix = "RECURRENCE-ID;TZID=" + *tzid + ":";
        form.pattern = kLocalPattern;
    } else {
        form.prefix = "RECURRENCE-ID:";
        form.pattern = kLocalPattern;
    }
    return form;
}

// Gives an all-day event a nominal length in days and a timed event with DTEND an exact length in
// seconds. With neither DTEND nor DURATION, a DATE start lasts one day and a timed start no time
// at all, as in RFC 5545.
[[nodiscard]] std::expected<EventDuration, ProviderError> read_duration(const Component& event, const Property& dtstart,
                                                                        const Instant& start, bool all_day,
                                                                        const Zone& zone, const Zone& default_zone) {
    const Property* dtend = find_property(event.properties, "DTEND");
    const Property* duration = find_property(event.properties, "DURATION");
    if (dtend && duration) return std::unexpected(fail(texts::kUseEitherDtendOrDuration));
    if (dtend) {
        if ((dtstart.raw_value.size() == 8) != (dtend->raw_value.size() == 8)) {
            return std::unexpected(fail(texts::kDtstartDtendSameValueType));
        }
        auto end = parse_ical_date_time(*dtend, default_zone);
        if (!end) return std::unexpected(end.error());
        if (*end < start) return std::unexpected(fail(texts::kDtendMustFollowDtstart));
        // Many writers put DTEND equal to DTSTART for a moment in time or a one-day event; both are kept as
        // such rather than losing the event.
        if (*end == start) return all_day ? EventDuration{NominalDuration{1, 0, zone}} : ExactDuration{0, 0};
        if (all_day) {
            // Days are counted on the calendar, not by dividing seconds: in Europe/Berlin 20240330
            // to 20240401 is 2 days, although the clock change leaves only 47 hours between them.
            auto first = date::floor<date::days>(to_local(start, zone));
            auto last = date::floor<date::days>(to_local(*end, zone));
            return NominalDuration{(last - first).count(), 0, zone};
        }
        std::int64_t seconds = end->unix_seconds() - start.unix_seconds();
        // The cast makes the subtraction signed. A negative rest borrows one second: from 10.7 s
        // to 12.2 s gives 2 s and -500,000,000 ns, which becomes 1 s and 500,000,000 ns.
        std::int64_t nanos = static_cast<std::int64_t>(end->nanosecond()) - start.nanosecond();
        if (nanos < 0) {
            nanos += 1'000'000'000;
            --seconds;
        }
        return ExactDuration{seconds, static_cast<std::uint32_t>(nanos)};
    }
    if (duration) return parse_event_duration(duration->raw_value, zone, all_day);
    if (all_day) return NominalDuration{1, 0, zone};
    return ExactDuration{0, 0};
}

// Fills the fields that need only the event and the default zone. The recurrence text, identity
// form, recurrence id, metadata and serialized length are added afterwards by
// normalize_event_ical.
[[nodiscard]] std::expected<NormalizedEvent, ProviderError> read_event(const Component& event,
                                                                       const Zone& default_zone) {
    const auto& props = event.properties;
    NormalizedEvent out;
    out.uid = std::string(ical_property_text(props, "UID"));
    if (out.uid.empty()) return std::unexpected(fail(texts::kEventUidRequired));
    const Property* dtstart = find_property(props, "DTSTART");
    if (!dtstart) return std::unexpected(fail(texts::kEventDtstartRequired));
    auto start = parse_ical_date_time(*dtstart, default_zone);
    if (!start) return std::unexpected(start.error());
    out.start = *start;
    // A DATE is the eight characters of YYYYMMDD and a date-time is longer, so the length of the
    // raw value tells them apart throughout.
    out.all_day = dtstart->raw_value.size() == 8;
    out.tz = mapped_tzid(*dtstart);
    // Tested before the TZID, so that a UTC value keeps UTC as its zone whatever the parameter
    // says.
    if (ends_in_z(*dtstart)) {
        out.zone = Zone::utc();
    } else if (out.tz) {
        auto zone = Zone::find(*out.tz);
        if (!zone) return std::unexpected(fail(texts::kUnsupportedIcalendarTimezone));
        out.zone = *zone;
    } else {
        out.zone = default_zone;
    }
    auto duration = read_duration(event, *dtstart, out.start, out.all_day, out.zone, default_zone);
    if (!duration) return std::unexpected(duration.error());
    out.duration = *duration;
    // The end is computed from the duration even when DTEND was given, so that start, duration and
    // end agree, as for a DTEND equal to a DATE start, which ends a day later.
    auto end = add_event_duration(out.start, out.duration);
    if (!end) return std::unexpected(end.error());
    out.end = *end;
    const Property* recurrence_id = find_property(props, "RECURRENCE-ID");
    if (recurrence_id) {
        auto instant = parse_ical_date_time(*recurrence_id, default_zone);
        if (!instant) return std::unexpected(instant.error());
        out.recurrence_instant = *instant;
    }
    // EXRULE and RANGE change a series in ways the recurrence text does not express, so the flag
    // lets a caller tell such events apart.
    out.legacy_recurrence =
        find_property(props, "EXRULE") || (recurrence_id && find_parameter(recurrence_id->parameters, "RANGE"));
    out.recurring = find_property(props, "RRULE") || find_property(props, "RDATE");
    out.title = std::string(ical_property_text(props, "SUMMARY"));
    out.description = std::string(ical_property_text(props, "DESCRIPTION"));
    out.location = std::string(ical_property_text(props, "LOCATION"));
    out.cancelled = ical_property_text(props, "STATUS") == "CANCELLED";
    return out;
}

}  // namespace

// Accepts exactly one root component, which must be a VCALENDAR; two calendars in one text count
// as a syntax error.
std::expected<Component, ParseError> parse_calendar_resource(std::string_view text, ParseLimits limits) {
    auto parsed = parse_components(text, limits);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->size() != 1 || parsed->front().name != "VCALENDAR") {
        return std::unexpected(ParseError{ParseErrorKind::Syntax, 0});
    }
    return std::move(parsed->front());
}

// The mark is not white space to trim_left, so left in place it would fail the envelope check. The
// result is a view into the argument and must not outlive it.
std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// Needs recurrence_form to be filled in, which normalize_event_ical does before it calls this.
std::string format_recurrence_identity(const NormalizedEvent& event, const Instant& instant) {
    return format_in_form(event.recurrence_form, instant);
}

std::expected<NormalizedCalendar, ProviderError> normalize_event_ical(std::string_view text, const Zone& default_zone) {
    // Comes first, so that oversized text is refused before any work or memory goes into unfolding
    // it.
    if (text.size() > kMaxCalendarResourceBytes) return std::unexpected(too_large_failure(kMaxCalendarResourceBytes));
    std::string_view body = without_byte_order_mark(text);
    if (auto checked = check_envelope_and_nesting(unfold_lines(body, true)); !checked) {
        return std::unexpected(checked.error());
    }
    auto calendar = parse_calendar_resource(body, ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!calendar) {
        // An error of any kind but Syntax is reported as a limit, in the same words the nesting
        // check uses.
        return std::unexpected(fail(calendar.error().kind == ParseErrorKind::Syntax
                                        ? texts::kInvalidIcalendarSyntax
                                        : texts::kCalendarComponentLimitExceeded));
    }
    // Must precede the loop below, where reading dates and looking up zones by TZID begins.
    if (auto resolved = resolve_embedded_time_zones(calendar->components); !resolved) {
        return std::unexpected(resolved.error());
    }
    NormalizedCalendar result;
    result.default_zone = default_zone;
    // The key is the UID with the instant the RECURRENCE-ID resolves to, or with nothing for the
    // series itself. Comparing instants finds an override given twice in different spellings:
    // 20240312T080000Z and 09:00 that day in Europe/Berlin are the same occurrence.
    std::set<std::pair<std::string, std::optional<std::pair<std::int64_t, std::uint32_t>>>> seen;
    for (const Component& component : calendar->components) {
        if (component.name != "VEVENT") continue;
        auto event = read_event(component, default_zone);
        if (!event) return std::unexpected(event.error());
        std::optional<std::pair<std::int64_t, std::uint32_t>> key;
        if (event->recurrence_instant) {
            key = std::pair(event->recurrence_instant->unix_seconds(), event->recurrence_instant->nanosecond());
        }
        if (!seen.emplace(event->uid, key).second) {
            return std::unexpected(fail(texts::kDuplicateEventUidRecurrenceId));
        }
        // The dereference relies on read_event, which has already failed any event without a
        // DTSTART.
        const Property& dtstart = *find_property(component.properties, "DTSTART");
        auto rules = build_recurrence_text(component, dtstart, event->start, event->zone, default_zone);
        if (!rules) return std::unexpected(rules.error());
        // A rule or zone the expander cannot take is refused with the rest of what cannot be read, so that the
        // item is named where it comes in rather than met by each reader of it.
        if (!RuleSet::parse(*rules)) return std::unexpected(fail(texts::kUnsupportedRecurrenceRuleDate));
        event->recurrence_text = std::move(*rules);
        // The recurrence text holds RDATE values as bare instants, so periods are collected apart
        // from it.
        for (const Property& property : component.properties) {
            if (property.name != "RDATE") continue;
            auto periods = parse_ical_period_list(property, default_zone);
            if (!periods) return std::unexpected(periods.error());
            event->rdate_periods.insert(event->rdate_periods.end(), periods->begin(), periods->end());
        }
        const Property* recurrence_id = find_property(component.properties, "RECURRENCE-ID");
        // An override takes its form from its own RECURRENCE-ID; the series, having none, takes it
        // from DTSTART.
        auto form = build_recurrence_form(recurrence_id ? *recurrence_id : dtstart, default_zone);
        if (!form) return std::unexpected(form.error());
        event->recurrence_form = std::move(*form);
        if (event->recurrence_instant) {
            event->recurrence_id = format_recurrence_identity(*event, *event->recurrence_instant);
        }
        // The outcome is not tested, so an event whose attendees or alarms cannot be read still
        // gets its times and recurrence.
        event->metadata = extract_event_metadata(component, default_zone);
        // Measures the event by itself in a bare VCALENDAR, without its sibling events or zone
        // definitions; only the length is kept.
        Component alone;
        alone.name = "VCALENDAR";
        alone.components.push_back(component);
        event->serialized_len = serialize_component(alone).size();
        result.events.push_back(std::move(*event));
    }
    if (result.events.empty()) return std::unexpected(fail(contracts::kCalendarContainsNoEvents));
    // Keeps the text as received, including a byte order mark that was skipped for parsing.
    result.source = std::string(text);
    return result;
}

}  // namespace quillpost::ical
