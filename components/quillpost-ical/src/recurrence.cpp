/*
 * Expands the events of a calendar into the occurrences that touch a time range, and removes a
 * single occurrence by editing the calendar's source text. Removal first looks for an override
 * with the given identity and, if there is none, has the identity parsed and looked up through an
 * expansion one second wide. Identities are compared as text, so the same formatting in the
 * master's form is used when they are handed out and when they are matched. Events and VEVENT
 * blocks are tied together by position, and edited text is normalized again before it is returned.
 */
#include "quillpost/ical/recurrence.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "date_text.hpp"
#include "error.hpp"
#include "occurrence_identity.hpp"
#include "quillpost/ical/edits.hpp"
#include "rule_set.hpp"
#include "text_checks.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

// Upper bound for the dates requested from the rule engine in one call, whatever the caller's
// limit and the number of overrides.
constexpr std::size_t kMaxEngineDates = 65535;

using InstantKey = std::pair<std::int64_t, std::uint32_t>;

// An ordered pair, so that instants can serve as keys in the override set and in the final sort.
InstantKey key_of(const Instant& instant) {
    return {instant.unix_seconds(), instant.nanosecond()};
}

struct Span {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// An upper estimate of how long an event lasts, used to look back before a range, so it may be too
// long but must not be too short. Days are counted as 86400 seconds, although a local day can be
// longer when clocks change; two extra days cover that. One nominal day gives 86400 + 172800 =
// 259200 seconds.
[[nodiscard]] std::expected<Span, ProviderError> longest_duration(const EventDuration& duration) {
    if (const auto* exact = std::get_if<ExactDuration>(&duration)) return Span{exact->seconds, exact->nanoseconds};
    const auto& nominal = std::get<NominalDuration>(duration);
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(nominal.days, std::int64_t{86400}, &seconds) ||
        __builtin_add_overflow(seconds, nominal.seconds, &seconds) ||
        (nominal.days > 0 && __builtin_add_overflow(seconds, std::int64_t{172800}, &seconds))) {
        return std::unexpected(protocol_failure(texts::kEventDurationOverflow));
    }
    return Span{seconds, 0};
}

// Borrows whole seconds while the nanoseconds are negative: 10 s minus one nanosecond becomes 9 s
// and 999999999 ns. Null means that the result overflows or cannot be represented.
std::optional<Instant> subtract(const Instant& instant, const Span& span) {
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(instant.unix_seconds(), span.seconds, &seconds)) return std::nullopt;
    std::int64_t nanos = static_cast<std::int64_t>(instant.nanosecond()) - span.nanoseconds;
    while (nanos < 0) {
        if (__builtin_sub_overflow(seconds, 1, &seconds)) return std::nullopt;
        nanos += 1'000'000'000;
    }
    Instant result = Instant::from_unix(seconds, static_cast<std::uint32_t>(nanos));
    if (!is_representable(result)) return std::nullopt;
    return result;
}

}  // namespace

bool is_accepted_rule_set(std::string_view recurrence_text) {
    auto rules = RuleSet::parse(recurrence_text);
    return rules && rules->has_only_utc_untils();
}

// Recognizes the refusals that come from the requested range or limit by their text ids. Others,
// such as a rule that is too costly or a duration overflow, give false, so a new range refusal has
// to be added here to be recognized.
bool is_range_refusal(const ProviderError& error) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    if (protocol == nullptr) return false;
    const std::string_view id = protocol->detail.id();
    return id == texts::kInvalidOccurrenceRangeLimit.id() || id == texts::kOccurrenceLimitReached.id() ||
           id == texts::kRecurrenceLimitReached.id() || id == texts::kOccurrenceRangeOverflow.id();
}

// The range is half open, and an occurrence counts when it overlaps it, even if it started
// earlier. More occurrences than `limit` are an error rather than a shortened list, so a caller
// can take a result as complete.
std::expected<std::vector<EventOccurrence>, ProviderError> expand_recurrence(const NormalizedCalendar& calendar,
                                                                             const Instant& range_start,
                                                                             const Instant& range_end,
                                                                             std::uint16_t limit) {
    if (limit == 0 || !(range_start < range_end)) {
        return std::unexpected(protocol_failure(texts::kInvalidOccurrenceRangeLimit));
    }
    if (std::ranges::any_of(calendar.events, &NormalizedEvent::legacy_recurrence)) {
        return std::unexpected(unsupported_failure(texts::kRangeOverridesLegacyExruleRecurrence));
    }
    // Cancelled overrides are collected too: they yield no occurrence themselves, but must still
    // hide the date that the series generates for them.
    std::set<std::pair<std::string, InstantKey>> overrides;
    for (const NormalizedEvent& event : calendar.events) {
        if (event.recurrence_instant) overrides.emplace(event.uid, key_of(*event.recurrence_instant));
    }
    // Dates replaced by overrides are generated first and dropped later, so they get room on top
    // of the caller's limit. With 3 overrides and a limit of 100 the engine may return 3 + 164 =
    // 167 dates.
    std::size_t engine_limit =
        std::min(overrides.size() + std::min<std::size_t>(std::size_t{limit} + 64, kMaxEngineDates), kMaxEngineDates);

    std::vector<EventOccurrence> occurrences;
    for (std::size_t index = 0; index < calendar.events.size(); ++index) {
        const NormalizedEvent& event = calendar.events[index];
        if (event.cancelled) continue;
        std::vector<Instant> candidates;
        // An override is one date at its own start, which may lie far from the instant it
        // replaces.
        if (event.recurrence_instant) {
            candidates.push_back(event.start);
        } else {
            auto longest = longest_duration(event.duration);
            if (!longest) return std::unexpected(longest.error());
            // An RDATE period may outlast the event itself. With an event of one hour and a period
            // of three, the look back must cover 10800 seconds, or a period still running at the
            // range start would be missed.
            for (const PeriodDate& period : event.rdate_periods) {
                std::int64_t length = period.end.unix_seconds() - period.start.unix_seconds();
                if (length > longest->seconds) *longest = Span{length, 0};
            }
            // Starts are searched from before the range, since an earlier one may reach into it.
            // The upper bound is one nanosecond before the end, because a start at `range_end` is
            // already outside.
            auto from = subtract(range_start, *longest);
            auto to = subtract(range_end, Span{0, 1});
            if (!from || !to) return std::unexpected(protocol_failure(texts::kOccurrenceRangeOverflow));
            auto rules = RuleSet::parse(event.recurrence_text);
            if (!rules) return std::unexpected(protocol_failure(texts::kUnsupportedRecurrenceRuleDate));
            auto dates = rules->dates_between(*from, *to, engine_limit);
            if (!dates) return std::unexpected(protocol_failure(texts::kRecurrenceRuleTooCostly));
            // A list cut off by the engine may lack dates inside the range, so it is not used.
            if (dates->limit_reached) return std::unexpected(protocol_failure(texts::kRecurrenceLimitReached));
            candidates = std::move(dates->dates);
        }
        // Identities follow the master's form even for overrides; an override without its series
        // falls back on its own.
        const NormalizedEvent* master = master_of(calendar, event.uid);
        const NormalizedEvent& form = master ? *master : event;
        for (const Instant& start : candidates) {
            // The override of this date is listed by its own event; without this check the
            // occurrence would appear twice, or reappear after being cancelled.
            if (!event.recurrence_instant && overrides.contains({event.uid, key_of(start)})) continue;
            // An RDATE period lasts its own length (RFC 5545 section 3.8.5.3).
            auto period = std::ranges::find(event.rdate_periods, start, &PeriodDate::start);
            auto end = period != event.rdate_periods.end() && !event.recurrence_instant
                           ? std::expected<Instant, ProviderError>(period->end)
                           : add_event_duration(start, event.duration);
            if (!end) return std::unexpected(end.error());
            // An event without length never ends after its start, so the overlap test alone would
            // drop it at the range start. One at 10:00 belongs to the range from 10:00 to 11:00,
            // but not to the one from 09:00 to 10:00.
            bool zero_at_start = *end == start && start == range_start;
            if (!(start < range_end) || !(range_start < *end || zero_at_start)) continue;
            EventOccurrence occurrence;
            occurrence.uid = event.uid;
            occurrence.title = event.title;
            occurrence.event_index = index;
            // For an override this is the instant it replaces, for a generated date the start
            // itself; find_generated_occurrence compares the two.
            occurrence.recurrence_instant = event.recurrence_instant.value_or(start);
            occurrence.start = start;
            occurrence.end = *end;
            if (event.recurrence_instant) {
                occurrence.recurrence_id = format_recurrence_identity(form, *event.recurrence_instant);
            } else if (event.recurring) {
                occurrence.recurrence_id = format_recurrence_identity(form, start);
            }
            occurrences.push_back(std::move(occurrence));
            // Checked after adding, so exactly `limit` occurrences are still accepted.
            if (occurrences.size() > limit) {
                return std::unexpected(protocol_failure(texts::kOccurrenceLimitReached));
            }
        }
    }
    // Stable, so occurrences with the same start keep the order of their events in the calendar.
    std::ranges::stable_sort(occurrences, {}, [](const EventOccurrence& o) { return key_of(o.start); });
    return occurrences;
}

// The pointer leads into `calendar.events` and holds only while that vector is unchanged;
// without_override also derives the master's position from it.
const NormalizedEvent* master_of(const NormalizedCalendar& calendar, std::string_view uid) {
    for (const NormalizedEvent& event : calendar.events) {
        if (event.uid == uid && !event.recurrence_instant) return &event;
    }
    return nullptr;
}

bool is_plausible_identity(std::string_view identity) {
    return identity.size() <= 512 && !has_control_code_point(identity);
}

// Parses the source again and counts only VEVENT blocks, so `event_index` must be the event's
// position among them. Null covers a failed parse, a missing block and a DTSTART without TZID
// alike.
std::optional<std::string> written_start_tzid(const NormalizedCalendar& calendar, std::size_t event_index) {
    auto parsed = parse_calendar_resource(without_byte_order_mark(calendar.source),
                                          ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!parsed) return std::nullopt;
    std::size_t index = 0;
    for (const Component& component : parsed->components) {
        if (component.name != "VEVENT") continue;
        if (index++ != event_index) continue;
        const Property* dtstart = find_property(component.properties, "DTSTART");
        const Parameter* tzid = dtstart ? find_parameter(dtstart->parameters, "TZID") : nullptr;
        if (!tzid || !tzid->value) return std::nullopt;
        return *tzid->value;
    }
    return std::nullopt;
}

// Reads the identity's text back into an instant by the master's form, then expands the calendar
// around that instant to see whether the series really has a date there.
std::expected<EventOccurrence, ProviderError> find_generated_occurrence(const NormalizedCalendar& calendar,
                                                                        const NormalizedEvent& master,
                                                                        std::string_view identity) {
    if (!master.recurring) return std::unexpected(not_found_failure());
    const RecurrenceIdentityForm& form = master.recurrence_form;
    if (!identity.starts_with(form.prefix)) {
        return std::unexpected(protocol_failure(texts::kRecurrenceIdentityWrongType));
    }
    std::string_view rest = identity.substr(form.prefix.size());
    std::optional<date::local_seconds> local;
    if (master.all_day || form.pattern == "%Y%m%d") {
        if (auto day = parse_local_date(rest)) local = date::local_seconds{*day};
    } else if (form.pattern == "%Y%m%dT%H%M%SZ") {
        // Eight digits, T, six digits and Z make 16 characters, as in 20240310T090000Z; the Z is
        // cut off before parsing.
        if (rest.size() == 16 && rest.back() == 'Z') local = parse_local_date_time(rest.substr(0, 15));
    } else {
        local = parse_local_date_time(rest);
    }
    if (!local) return std::unexpected(protocol_failure(texts::kInvalidRecurrenceDate));
    LocalTimeResolution resolved = from_local(*local, form.zone);
    // A local time skipped when clocks go forward names no instant, so it is refused instead of
    // being moved to a neighbouring time.
    if (resolved.kind == LocalTimeKind::Gap) {
        return std::unexpected(protocol_failure(texts::kRecurrenceDateInDaylightSavingGap));
    }
    // Text that parses but is not written exactly as the series writes it is refused, which keeps
    // comparing identities as strings reliable.
    if (format_recurrence_identity(master, resolved.instant) != identity) {
        return std::unexpected(protocol_failure(texts::kInvalidRecurrenceIdentity));
    }
    // The expansion refuses an empty range, so it ends one second after the instant.
    Instant after = Instant::from_unix(resolved.instant.unix_seconds() + 1, resolved.instant.nanosecond());
    if (!is_representable(after)) return std::unexpected(protocol_failure(texts::kRecurrenceDateOverflow));
    auto occurrences = expand_recurrence(calendar, resolved.instant, after, 65535);
    if (!occurrences) return std::unexpected(occurrences.error());
    // The narrow range also returns occurrences that began earlier and are still running, hence
    // the search by identity. An override moved to another time fails the second test, since its
    // start differs from the instant it replaces.
    auto found = std::ranges::find_if(*occurrences, [&](const EventOccurrence& occurrence) {
        return occurrence.recurrence_id == identity && occurrence.recurrence_instant == occurrence.start;
    });
    if (found == occurrences->end()) return std::unexpected(not_found_failure());
    return std::move(*found);
}

// A zoned series gives EXDATE;TZID=Europe/Berlin:20240310T090000, a UTC one
// EXDATE:20240310T090000Z. Without a written zone name the master's mapped one is used.
std::string line_in_identity_form(std::string_view name, const NormalizedEvent& master,
                                  const std::optional<std::string>& written_tzid, std::string_view value) {
    const RecurrenceIdentityForm& form = master.recurrence_form;
    std::string tzid = written_tzid.value_or(master.tz.value_or(""));
    std::string line(name);
    if (form.pattern == "%Y%m%d") {
        // A date carries no zone, but the dates of a series whose DATE start names one are midnights of that
        // zone: without it the line would be read in the default zone.
        line += master.tz ? ";TZID=" + tzid + ";VALUE=DATE:" : std::string(";VALUE=DATE:");
    } else if (form.pattern == "%Y%m%dT%H%M%S" && master.tz) {
        line += ";TZID=" + tzid + ":";
    } else {
        line += ":";
    }
    return line + std::string(value);
}

namespace {

// The resource without the override at `override_index` and with its occurrence excluded from the series: a
// cancelled override would pin the series' times (they cannot change while overrides hang on them), an EXDATE
// does not.
[[nodiscard]] std::expected<std::string, ProviderError> without_override(const NormalizedCalendar& calendar,
                                                                         std::size_t override_index,
                                                                         const NormalizedEvent& master,
                                                                         std::string_view identity,
                                                                         const Instant& now) {
    std::string_view body = without_byte_order_mark(calendar.source);
    // The block offsets count from after the byte order mark, while the edited text still contains
    // it. The shift is the length of the mark, or zero without one.
    const std::size_t shift = calendar.source.size() - body.size();
    auto parsed = parse_calendar_resource(body, ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!parsed) return std::unexpected(protocol_failure(texts::kCalendarComponentNotFoundEdit));
    std::size_t index = 0;
    const Component* block = nullptr;
    for (const Component& component : parsed->components) {
        if (component.name != "VEVENT") continue;
        if (index++ == override_index) block = &component;
    }
    if (!block) return std::unexpected(protocol_failure(texts::kCalendarComponentNotFoundEdit));
    // Needs `master` to be an element of `calendar.events`, not a copy.
    std::size_t master_index = static_cast<std::size_t>(&master - calendar.events.data());
    auto written_tzid = master.tz ? written_start_tzid(calendar, master_index) : std::nullopt;
    std::string line =
        line_in_identity_form("EXDATE", master, written_tzid, identity.substr(master.recurrence_form.prefix.size()));
    std::string text = calendar.source;
    text.erase(block->start + shift, block->end - block->start);
    // Erasing an earlier block moves the master up by one: with the override at 0 and the master
    // at 1, the master is at 0 afterwards. The zone name above is read from the unedited source
    // and so needs the old position.
    if (override_index < master_index) --master_index;
    return stamp_event_edit(text, master_index, line, now);
}

}  // namespace

// Returns the whole edited resource. An override is removed together with its date, or cancelled
// if it stands without a series; a generated date gets an EXDATE in its master.
std::expected<std::string, ProviderError> delete_occurrence_ical(const NormalizedCalendar& calendar,
                                                                 std::string_view identity, const Instant& now) {
    if (!is_plausible_identity(identity)) {
        return std::unexpected(protocol_failure(texts::kInvalidRecurrenceIdentity));
    }
    if (std::ranges::any_of(calendar.events, &NormalizedEvent::legacy_recurrence)) {
        return std::unexpected(unsupported_failure(texts::kRangeOverridesLegacyExruleRecurrence));
    }
    // The first event's uid stands for the whole resource, so the calendar must hold at least one
    // event.
    const std::string& uid = calendar.events.front().uid;
    if (std::ranges::any_of(calendar.events, [&](const NormalizedEvent& e) { return e.uid != uid; })) {
        return std::unexpected(unsupported_failure(texts::kEditingMultipleEventUids));
    }
    const NormalizedEvent* master = master_of(calendar, uid);
    // The normalized result serves only as a check that the edited text can still be read; the
    // text itself is returned.
    auto renormalized =
        [&](std::expected<std::string, ProviderError> edited) -> std::expected<std::string, ProviderError> {
        if (!edited) return edited;
        auto checked = normalize_event_ical(*edited, calendar.default_zone);
        if (!checked) return std::unexpected(checked.error());
        return edited;
    };

    std::size_t vevent = 0;
    // Overrides are matched before generated dates, because the expansion leaves out the dates
    // they replace.
    for (const NormalizedEvent& event : calendar.events) {
        if (event.recurrence_instant &&
            format_recurrence_identity(master ? *master : event, *event.recurrence_instant) == identity) {
            // Deleting an occurrence that is already cancelled succeeds and leaves the source as
            // it is.
            if (event.cancelled) return calendar.source;
            // Without its series the override is all there is of the event: it is cancelled.
            if (!master) return renormalized(stamp_event_edit(calendar.source, vevent, std::nullopt, now));
            return renormalized(without_override(calendar, vevent, *master, identity, now));
        }
        ++vevent;
    }
    if (!master) return std::unexpected(not_found_failure());
    auto found = find_generated_occurrence(calendar, *master, identity);
    if (!found) return std::unexpected(found.error());
    // Every TZID in a resource needs its VTIMEZONE: the new line names the zone as DTSTART does, not by the IANA
    // name a Windows or invented name was read as.
    auto written_tzid = master->tz ? written_start_tzid(calendar, found->event_index) : std::nullopt;
    std::string line =
        line_in_identity_form("EXDATE", *master, written_tzid, identity.substr(master->recurrence_form.prefix.size()));
    return renormalized(stamp_event_edit(calendar.source, found->event_index, line, now));
}

}  // namespace quillpost::ical
