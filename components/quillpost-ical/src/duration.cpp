/*
 * Turns iCalendar date, period and duration text into instants, moves an instant by a duration,
 * and writes an instant back as a folded property line. A property's TZID goes through the Windows
 * name table once and then applies to each of its values; the caller's default zone serves only
 * when there is no TZID. Durations are parsed into days and seconds that stay apart until they are
 * added to a start, because days follow the wall clock and seconds follow elapsed time.
 */
#include "quillpost/ical/duration.hpp"

#include <algorithm>
#include <limits>

#include "date_text.hpp"
#include "error.hpp"
#include "quillpost/ical/embedded_zones.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

// The cast matters where plain char is signed: byte 0xC3 would be negative there and pass the
// comparison with 0x80.
bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Adds whole seconds first, then carries the nanoseconds: 0.7 s plus 0.6 s leaves one more second
// and 300,000,000 nanoseconds. Overflow of the 64-bit count is reported as a duration error, a
// result outside the representable range as a date error.
[[nodiscard]] std::expected<Instant, ProviderError> add_seconds(const Instant& start, std::int64_t seconds,
                                                                std::uint32_t nanoseconds) {
    std::int64_t total = 0;
    if (__builtin_add_overflow(start.unix_seconds(), seconds, &total)) {
        return std::unexpected(protocol_failure(texts::kEventDurationOverflow));
    }
    std::uint64_t nanos = static_cast<std::uint64_t>(start.nanosecond()) + nanoseconds;
    // A leap second's extra second folds into the count like any other carry.
    while (nanos >= 1'000'000'000U) {
        if (__builtin_add_overflow(total, 1, &total))
            return std::unexpected(protocol_failure(texts::kEventDurationOverflow));
        nanos -= 1'000'000'000U;
    }
    Instant result = Instant::from_unix(total, static_cast<std::uint32_t>(nanos));
    if (!is_representable(result)) return std::unexpected(protocol_failure(texts::kEventDateOverflow));
    return result;
}

}  // namespace

// Quotes come off first, then a Windows name is exchanged for its IANA name, so "Eastern Standard
// Time" is looked up as America/New_York. Other names reach the lookup unchanged.
std::optional<Zone> zone_of_tzid(std::string_view tzid_value) {
    return Zone::find(windows_zone_to_iana(strip_quotes(tzid_value)));
}

// Gives a name, not a checked zone: an unknown TZID is returned as written and fails only when a
// value needs it. None means the parameter is absent or has no value.
std::optional<std::string> mapped_tzid(const Property& property) {
    const Parameter* tzid = find_parameter(property.parameters, "TZID");
    if (!tzid || !tzid->value) return std::nullopt;
    return std::string(windows_zone_to_iana(strip_quotes(*tzid->value)));
}

// The length picks the form: 8 characters are a date, read as midnight in the zone; 15 are a local
// date and time; 16 must be the same with a final Z for UTC. Any other length is an error, the
// empty value included.
std::expected<Instant, ProviderError> parse_ical_date_time_value(std::string_view value,
                                                                 const std::optional<std::string>& tzid,
                                                                 const Zone& default_zone) {
    if (!is_ascii(value)) return std::unexpected(protocol_failure(texts::kInvalidIcalendarDateTimestamp));
    date::local_seconds local;
    if (value.size() == 8) {
        auto day = parse_local_date(value);
        if (!day) return std::unexpected(protocol_failure(texts::kInvalidIcalendarDate));
        local = date::local_seconds{*day};
    } else if (value.size() == 15 || value.size() == 16) {
        if (value.size() == 16 && value.back() != 'Z')
            return std::unexpected(protocol_failure(texts::kInvalidIcalendarDateTimestamp));
        bool utc = value.back() == 'Z';
        std::string_view digits = value;
        while (!digits.empty() && digits.back() == 'Z') digits.remove_suffix(1);
        auto parsed = parse_local_date_time(digits);
        if (!parsed) return std::unexpected(protocol_failure(texts::kInvalidIcalendarTimestamp));
        // Returned before the zone is looked up, so a UTC value ignores its TZID, even an unknown
        // one.
        if (utc) return Instant::from_unix(parsed->time_since_epoch().count());
        local = *parsed;
    } else {
        return std::unexpected(protocol_failure(texts::kInvalidIcalendarDateTimestamp));
    }
    Zone zone = default_zone;
    // An unknown TZID is an error and does not fall back to the default zone, which would shift
    // the time silently.
    if (tzid) {
        auto found = Zone::find(*tzid);
        if (!found) return std::unexpected(protocol_failure(texts::kUnsupportedIcalendarTimezone));
        zone = *found;
    }
    // A time the clocks skip is read with the offset before the skip, so 02:30 on a spring-forward night at 02:00
    // is 03:30 of the new offset: the resource stays readable and the time is the one its writer most likely meant.
    return from_local(local, zone).instant;
}

std::expected<Instant, ProviderError> parse_ical_date_time(const Property& property, const Zone& default_zone) {
    return parse_ical_date_time_value(property.raw_value, mapped_tzid(property), default_zone);
}

// One instant per comma-separated value, in written order and with duplicates kept. The first
// unreadable value fails the whole list, and so does an empty piece, as after a trailing comma.
std::expected<std::vector<Instant>, ProviderError> parse_ical_date_time_list(const Property& property,
                                                                             const Zone& default_zone) {
    const auto tzid = mapped_tzid(property);
    std::vector<Instant> instants;
    std::string_view values = property.raw_value;
    for (;;) {
        std::size_t comma = values.find(',');
        std::string_view piece = values.substr(0, comma);
        // A period ("start/end" or "start/duration") recurs at its start; its end must still be readable.
        std::size_t slash = piece.find('/');
        if (slash != std::string_view::npos) {
            std::string_view end = piece.substr(slash + 1);
            piece = piece.substr(0, slash);
            // The end is parsed only to see that it is readable and is then dropped, so the zone
            // handed to the duration does not affect the result.
            bool readable = end.starts_with('P') || end.starts_with("+P")
                                ? parse_event_duration(end, default_zone, false).has_value()
                                : parse_ical_date_time_value(end, tzid, default_zone).has_value();
            if (!readable || piece.size() == 8) {
                return std::unexpected(protocol_failure(texts::kInvalidIcalendarDateTimestamp));
            }
        }
        auto instant = parse_ical_date_time_value(piece, tzid, default_zone);
        if (!instant) return std::unexpected(instant.error());
        instants.push_back(*instant);
        // Must leave before the next line: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
    }
    return instants;
}

// Collects only the values with a slash; plain dates in the same list are passed over. A period of
// zero length is kept, as its end does not lie before its start.
std::expected<std::vector<PeriodDate>, ProviderError> parse_ical_period_list(const Property& property,
                                                                             const Zone& default_zone) {
    const auto tzid = mapped_tzid(property);
    std::vector<PeriodDate> periods;
    std::string_view values = property.raw_value;
    for (;;) {
        std::size_t comma = values.find(',');
        std::string_view piece = values.substr(0, comma);
        if (std::size_t slash = piece.find('/'); slash != std::string_view::npos) {
            auto start = parse_ical_date_time_value(piece.substr(0, slash), tzid, default_zone);
            if (!start) return std::unexpected(start.error());
            std::string_view end_text = piece.substr(slash + 1);
            auto end = [&]() -> std::expected<Instant, ProviderError> {
                if (!end_text.starts_with('P') && !end_text.starts_with("+P")) {
                    return parse_ical_date_time_value(end_text, tzid, default_zone);
                }
                // Days in the duration are counted on the clock of the property's zone. It is
                // needed even when the start is written in UTC, so an unknown TZID fails here at
                // the latest.
                std::optional<Zone> zone = tzid ? Zone::find(*tzid) : std::optional(default_zone);
                if (!zone) return std::unexpected(protocol_failure(texts::kUnsupportedIcalendarTimezone));
                auto duration = parse_event_duration(end_text, *zone, false);
                if (!duration) return std::unexpected(duration.error());
                return add_event_duration(*start, *duration);
            }();
            if (!end) return std::unexpected(end.error());
            // A period that ends before it starts was read as a plain date before: it keeps the event's length.
            if (!(*end < *start)) periods.push_back(PeriodDate{*start, *end});
        }
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
    }
    return periods;
}

// Consumes the text one number and designator at a time. P1DT2H30M sets days to 1, then adds 7200
// and 1800 seconds, giving 1 day and 9000 seconds. The two are not merged, because a day across a
// clock change can last 23 or 25 hours. The zone is only stored, for add_event_duration to use.
std::expected<EventDuration, ProviderError> parse_event_duration(std::string_view value, const Zone& zone,
                                                                 bool all_day) {
    auto invalid = [] { return std::unexpected(protocol_failure(texts::kInvalidEventDuration)); };
    auto not_positive = [] { return std::unexpected(protocol_failure(texts::kEventDurationMustBePositive)); };
    auto overflow = [] { return std::unexpected(protocol_failure(texts::kEventDurationOverflow)); };
    if (!is_ascii(value)) return invalid();
    std::string_view rest = value;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != 'P') return invalid();
    rest.remove_prefix(1);
    if (rest.empty()) return not_positive();

    std::int64_t days = 0;
    std::int64_t seconds = 0;
    bool seen_time = false;
    bool seen_weeks = false;
    // Designators still allowed, in order: D before the time part, then H, M, S.
    std::string_view allowed = "WD";
    while (!rest.empty()) {
        if (seen_weeks) return invalid();
        if (rest.front() == 'T') {
            if (all_day || seen_time || rest.size() == 1) return invalid();
            seen_time = true;
            allowed = "HMS";
            rest.remove_prefix(1);
            continue;
        }
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits == rest.size()) return invalid();
        char designator = rest[digits];
        std::size_t slot = allowed.find(designator);
        if (slot == std::string_view::npos) return invalid();
        // Cuts the designator and those before it, so units may be left out but not repeated or
        // reordered: after 5M only S remains, and 1H is refused.
        allowed.remove_prefix(slot + 1);
        std::int64_t number = 0;
        for (char c : rest.substr(0, digits)) {
            if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number)) {
                return overflow();
            }
        }
        rest.remove_prefix(digits + 1);
        switch (designator) {
            case 'W':
                if (!rest.empty()) return invalid();
                if (__builtin_mul_overflow(number, 7, &days)) return overflow();
                seen_weeks = true;
                break;
            case 'D':
                days = number;
                allowed = "";
                break;
            default: {
                std::int64_t unit = designator == 'H' ? 3600 : designator == 'M' ? 60 : 1;
                std::int64_t part = 0;
                if (__builtin_mul_overflow(number, unit, &part) || __builtin_add_overflow(seconds, part, &seconds)) {
                    return overflow();
                }
            }
        }
    }
    // The parser takes no minus sign, so both counts are zero or more and this catches P0D and
    // PT0S.
    if (days == 0 && seconds == 0) return not_positive();
    return NominalDuration{days, seconds, zone};
}

// Days are applied first on the wall clock, then seconds as elapsed time. In New York, 2024-03-09
// 12:00 is 17:00 UTC; P1D gives 12:00 the next day, which is 16:00 UTC and 23 hours later, and
// P1DT1H gives 17:00 UTC.
std::expected<Instant, ProviderError> add_event_duration(const Instant& start, const EventDuration& duration) {
    if (const auto* exact = std::get_if<ExactDuration>(&duration)) {
        return add_seconds(start, exact->seconds, exact->nanoseconds);
    }
    const auto& nominal = std::get<NominalDuration>(duration);
    Instant moved = start;
    if (nominal.days != 0) {
        if (!is_representable(start)) return std::unexpected(protocol_failure(texts::kEventDateOverflow));
        date::local_seconds local = to_local(start, nominal.zone);
        // Floor rounds towards the past, so the time of day in local - day is never negative, even
        // before 1970.
        auto day = date::floor<date::days>(local);
        std::int64_t target = 0;
        if (__builtin_add_overflow(static_cast<std::int64_t>(day.time_since_epoch().count()), nominal.days, &target) ||
            target < kFirstRepresentableDay || target > kLastRepresentableDay) {
            return std::unexpected(protocol_failure(texts::kEventDateOverflow));
        }
        date::local_seconds shifted = date::local_days{date::days{target}} + (local - day);
        // A day count landing in a skipped hour moves forward by the skip, as a read time does.
        LocalTimeResolution resolved = from_local(shifted, nominal.zone);
        // Local times carry whole seconds only, so the fraction is put back from the start.
        moved = Instant::from_unix(resolved.instant.unix_seconds(), start.nanosecond());
    }
    return add_seconds(moved, nominal.seconds, 0);
}

// Writes one of three forms: an all-day date as VALUE=DATE with 8 digits, an instant without a
// zone as UTC with a final Z, and one with a zone as TZID and its local time.
std::expected<std::string, ProviderError> format_ical_date_time_property(std::string_view name, const Instant& instant,
                                                                         bool all_day,
                                                                         std::optional<std::string_view> zone) {
    auto civil_year = [&] {
        auto day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant.unix_seconds()}});
        return static_cast<int>(date::year_month_day{day}.year());
    };
    if (instant.nanosecond() != 0 || !is_representable(instant) || civil_year() < 1 || civil_year() > 9999) {
        return std::unexpected(protocol_failure(texts::kCalendarDatesRequireWholeSeconds));
    }
    date::local_seconds as_written{std::chrono::seconds{instant.unix_seconds()}};
    std::vector<Parameter> parameters;
    std::string value;
    if (all_day) {
        if (zone || as_written != date::floor<date::days>(as_written)) {
            return std::unexpected(protocol_failure(texts::kAllDayDatesUtcMidnight));
        }
        parameters.push_back({"VALUE", "DATE"});
        value = format_basic_date(date::floor<date::days>(as_written));
    } else if (!zone) {
        value = format_basic_date_time(as_written, true);
    } else {
        auto found = Zone::find(*zone);
        if (!found) return std::unexpected(protocol_failure(texts::kUnknownCalendarTimezone));
        date::local_seconds local = to_local(instant, *found);
        // The wall-clock year can leave 1..9999 even when the instant's does not; such a value has no 15-character
        // form.
        int local_year = static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year());
        if (local_year < 1 || local_year > 9999) {
            return std::unexpected(protocol_failure(texts::kCalendarDatesRequireWholeSeconds));
        }
        LocalTimeResolution back = from_local(local, *found);
        // The local time must read back as the same instant. In New York on 2024-11-03, 05:30 and
        // 06:30 UTC are both written 01:30, and from_local returns only one of them, so the other
        // cannot be expressed and is refused.
        if (back.kind == LocalTimeKind::Gap || back.instant != instant) {
            return std::unexpected(unsupported_failure(texts::kSecondOccurrenceAmbiguousLocalTime));
        }
        parameters.push_back({"TZID", std::string(*zone)});
        value = format_basic_date_time(local, false);
    }
    return fold_content_line(format_content_line(name, parameters, value));
}

}  // namespace quillpost::ical
