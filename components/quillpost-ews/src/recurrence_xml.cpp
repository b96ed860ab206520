/*
 * Translates an iCalendar RRULE into the Recurrence element of an Exchange calendar item, which
 * consists of one pattern (daily, weekly, monthly or yearly) followed by one range (numbered, end
 * date or no end). The rule is split into named parts, the parts are checked, and whatever the
 * pattern needs but the rule leaves out is taken from the event's start in its own time zone. A
 * rule that Exchange's patterns cannot express is refused as unsupported, and a malformed value is
 * a protocol error, so a series is not written with a part it does not know silently dropped.
 */
#include "recurrence_xml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <sstream>

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;

// Monday comes first, so that an ISO weekday number (1 to 7) less one is the index;
// ews_recurrence_xml relies on this for weekly rules without BYDAY.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWeekdays{{{"MO", "Monday"},
                                                                                  {"TU", "Tuesday"},
                                                                                  {"WE", "Wednesday"},
                                                                                  {"TH", "Thursday"},
                                                                                  {"FR", "Friday"},
                                                                                  {"SA", "Saturday"},
                                                                                  {"SU", "Sunday"}}};
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
// A rule with a part outside this list, such as BYHOUR, is refused as a whole, since leaving the
// part out would change which days or times the series has.
constexpr std::array<std::string_view, 9> kKnownParts{"BYDAY", "BYMONTH",  "BYMONTHDAY", "BYSETPOS", "COUNT",
                                                      "FREQ",  "INTERVAL", "UNTIL",      "WKST"};

ProviderError not_representable() {
    return contracts::unsupported(texts::kRecurrenceNotRepresentable);
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> number(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so it is taken off here. A minus sign
    // still fails, as the value is unsigned.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "2x" stops early and "4294967296" is out of range, and both
    // give no value. A list such as "1,15" fails in the same way.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Inserts the content as it is, because it is often XML built by an inner call. Text from outside
// must be escaped or checked first; the callers here pass table names, numbers and formatted
// dates.
std::string element(std::string_view name, std::string_view content) {
    return "<t:" + std::string(name) + ">" + std::string(content) + "</t:" + std::string(name) + ">";
}

std::string date_text(date::local_days day) {
    return date::format("%Y-%m-%d", day);
}

}  // namespace

// Matches the whole code, so "MO" is found and "1MO" is not. The returned view points to a string
// literal and stays valid after `code` is gone.
std::expected<std::string_view, ProviderError> ews_weekday_name(std::string_view code) {
    for (const auto& [ical_code, name] : kWeekdays)
        if (ical_code == code) return name;
    return std::unexpected(protocol_error(texts::kRecurrenceWeekday));
}

// Exchange has names for the first four weeks and the last one only, so a position such as 5 or -2
// is an error.
std::expected<std::string_view, ProviderError> ews_week_index_name(std::string_view index) {
    if (index == "1") return "First";
    if (index == "2") return "Second";
    if (index == "3") return "Third";
    if (index == "4") return "Fourth";
    if (index == "-1") return "Last";
    return std::unexpected(protocol_error(texts::kRecurrenceWeekIndex));
}

// Splits at semicolons and then at the first equals sign: "FREQ=WEEKLY;BYDAY=MO,WE" gives FREQ
// with WEEKLY and BYDAY with "MO,WE". A piece without an equals sign is an error, and so are an
// empty rule and a semicolon at the end. Order and repeated names are kept for the caller to deal
// with.
std::expected<std::vector<std::pair<std::string, std::string>>, ProviderError> ews_rrule_parts(std::string_view rule) {
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t start = 0;;) {
        const auto end = rule.find(';', start);
        const auto part = rule.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) return std::unexpected(protocol_error(contracts::kInvalidRecurrenceRule));
        parts.emplace_back(std::string(part.substr(0, equals)), std::string(part.substr(equals + 1)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Takes plain weekday codes only: "MO,WE" gives Monday and Wednesday, while an item with a week
// number or an empty item fails through ews_weekday_name.
std::expected<std::vector<std::string_view>, ProviderError> ews_byday_items(std::string_view byday) {
    std::vector<std::string_view> names;
    for (std::size_t start = 0;;) {
        const auto end = byday.find(',', start);
        auto name = ews_weekday_name(byday.substr(start, end == std::string_view::npos ? end : end - start));
        if (!name) return std::unexpected(name.error());
        names.push_back(*name);
        if (end == std::string_view::npos) return names;
        start = end + 1;
    }
}

// Exchange's end date has no time, so a UTC instant must first be moved to the event's zone. In
// New York, 20240301T020000Z is 21:00 on the evening before and gives 2024-02-29; taking the date
// as written would put the end one day late. A date without a time is kept as it stands. Any other
// form, local time without Z included, gives no value.
std::optional<std::string> ews_until_local_date(std::string_view until, const ical::Zone& zone) {
    std::istringstream in{std::string(until)};
    if (until.size() == 8) {
        date::local_days day{};
        in >> date::parse("%Y%m%d", day);
        // All eight characters must have been read as the date; a remainder means the text was not
        // a plain date.
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
        return date_text(day);
    }
    date::sys_seconds at{};
    if (until.size() != 16 || until.back() != 'Z') return std::nullopt;
    in >> date::parse("%Y%m%dT%H%M%SZ", at);
    if (in.fail()) return std::nullopt;
    const auto instant = contracts::DateTime::from_unix(at.time_since_epoch().count());
    // Tested before the conversion to local time, which is done only for instants the calendar
    // code can represent.
    if (!ical::is_representable(instant)) return std::nullopt;
    return date_text(date::floor<date::days>(ical::to_local(instant, zone)));
}

// An empty optional means that the event has no rule, which is not an error. Defaults are settled
// first, then the pattern is chosen by FREQ, and the range last.
std::expected<std::optional<std::string>, ProviderError> ews_recurrence_xml(const ical::NormalizedEvent& event) {
    if (!event.metadata) return std::unexpected(event.metadata.error());
    const auto& recurrence = event.metadata->recurrence;
    if (!recurrence || !recurrence->rrule) return std::optional<std::string>();

    auto listed = ews_rrule_parts(*recurrence->rrule);
    if (!listed) return std::unexpected(listed.error());
    std::map<std::string, std::string, std::less<>> parts;
    // If a name occurs twice, the later value replaces the earlier one.
    for (auto& [name, value] : *listed) parts.insert_or_assign(std::move(name), std::move(value));
    for (const auto& [name, value] : parts)
        if (std::find(kKnownParts.begin(), kKnownParts.end(), name) == kKnownParts.end())
            return std::unexpected(not_representable());
    // Null stands for an absent part. The pointers lead into `parts`, which must not be changed
    // from here on.
    auto part = [&](std::string_view name) -> const std::string* {
        auto found = parts.find(name);
        return found == parts.end() ? nullptr : &found->second;
    };

    // Start day, weekday, month and day of month all have to be those of the event's own zone. A
    // start of 23:30 UTC on Monday 1 January 2024 is Tuesday 2 January in Tokyo, and a weekly rule
    // without BYDAY must then say Tuesday. An event without a zone is read as UTC.
    const std::string zone_name = event.tz ? *event.tz : std::string("UTC");
    const auto zone = ical::Zone::find(zone_name);
    if (!zone || !ical::is_representable(event.start)) return std::unexpected(protocol_error(texts::kRecurrenceZone));
    const auto local_start = ical::to_local(event.start, *zone);
    const auto start_day = date::floor<date::days>(local_start);
    const date::year_month_day start_date{start_day};

    std::uint32_t interval = 1;
    if (const auto* text = part("INTERVAL")) {
        auto value = number(*text);
        if (!value) return std::unexpected(protocol_error(texts::kRecurrenceInterval));
        if (*value == 0) return std::unexpected(protocol_error(texts::kRecurrenceIntervalZero));
        interval = *value;
    }
    const auto* frequency = part("FREQ");
    if (!frequency) return std::unexpected(protocol_error(texts::kRecurrenceFrequency));

    // The start supplies month and day when the rule names none: FREQ=YEARLY with a start on 14
    // March becomes day 14 of March. Both values are checked whatever the frequency, so BYMONTH=13
    // is an error in a daily rule too.
    std::uint32_t month = static_cast<unsigned>(start_date.month());
    if (const auto* text = part("BYMONTH")) {
        auto value = number(*text);
        if (!value) return std::unexpected(protocol_error(texts::kRecurrenceMonth));
        month = *value;
    }
    // Must come before the table lookup: with a month of 0 the unsigned subtraction would wrap
    // round to 4294967295 and read far outside kMonths.
    if (month < 1 || month > 12) return std::unexpected(protocol_error(texts::kRecurrenceMonth));
    const std::string_view month_name = kMonths[month - 1];
    std::uint32_t day_of_month = static_cast<unsigned>(start_date.day());
    if (const auto* text = part("BYMONTHDAY")) {
        auto value = number(*text);
        if (!value) return std::unexpected(protocol_error(texts::kRecurrenceMonthDays));
        day_of_month = *value;
    }
    if (day_of_month < 1 || day_of_month > 31) return std::unexpected(protocol_error(texts::kRecurrenceMonthDay));

    const auto* byday = part("BYDAY");
    // The weekday and its week of a relative monthly or yearly pattern.
    auto relative = [&]() -> std::expected<std::pair<std::string_view, std::string_view>, ProviderError> {
        // Callers test `byday` for null before calling. Exchange's relative patterns are given one
        // weekday here, so a list of days is unsupported.
        if (byday->size() < 2 || byday->find(',') != std::string::npos)
            return std::unexpected(contracts::unsupported(texts::kRecurrenceRelativeDays));
        std::string_view weekday = *byday;
        std::string_view index;
        // The week can be written in two ways with the same result: BYDAY=TU with BYSETPOS=2, or
        // BYDAY=2TU. In the second form the last two characters are the weekday and what precedes
        // them is the week, so "-1FR" becomes Friday and Last.
        if (byday->size() == 2) {
            const auto* position = part("BYSETPOS");
            if (!position) return std::unexpected(protocol_error(texts::kRecurrenceWeekIndexMissing));
            index = *position;
        } else {
            weekday = std::string_view(*byday).substr(byday->size() - 2);
            index = std::string_view(*byday).substr(0, byday->size() - 2);
        }
        auto day_name = ews_weekday_name(weekday);
        if (!day_name) return std::unexpected(day_name.error());
        auto index_name = ews_week_index_name(index);
        if (!index_name) return std::unexpected(index_name.error());
        return std::pair{*day_name, *index_name};
    };

    std::string pattern;
    const std::string interval_xml = element("Interval", std::to_string(interval));
    if (*frequency == "DAILY") {
        // The daily pattern carries an interval and nothing else, so a daily rule limited to
        // certain weekdays has no place to put them.
        if (byday) return std::unexpected(not_representable());
        pattern = element("DailyRecurrence", interval_xml);
    } else if (*frequency == "WEEKLY") {
        std::string days;
        if (byday) {
            auto names = ews_byday_items(*byday);
            if (!names) return std::unexpected(names.error());
            // DaysOfWeek is a list separated by spaces, so "MO,WE" is written as "Monday
            // Wednesday".
            for (auto name : *names) {
                if (!days.empty()) days += ' ';
                days.append(name);
            }
        } else {
            const auto weekday = date::weekday{start_day}.iso_encoding();  // 1 = Monday
            days = std::string(kWeekdays[weekday - 1].second);
        }
        // iCalendar's week starts on Monday unless WKST says otherwise. The first day matters with
        // an interval above 1, where it decides which days fall into the same week.
        const auto* wkst = part("WKST");
        auto first = ews_weekday_name(wkst ? std::string_view(*wkst) : std::string_view("MO"));
        if (!first) return std::unexpected(first.error());
        pattern =
            element("WeeklyRecurrence", interval_xml + element("DaysOfWeek", days) + element("FirstDayOfWeek", *first));
    } else if (*frequency == "YEARLY") {
        // Neither yearly pattern below has an Interval element, so a rule for every second year
        // would come out as every year if it were let through.
        if (interval != 1) return std::unexpected(contracts::unsupported(texts::kRecurrenceYearlyInterval));
        if (byday) {
            auto named = relative();
            if (!named) return std::unexpected(named.error());
            pattern = element("RelativeYearlyRecurrence", element("DaysOfWeek", named->first) +
                                                              element("DayOfWeekIndex", named->second) +
                                                              element("Month", month_name));
        } else {
            pattern = element("AbsoluteYearlyRecurrence",
                              element("DayOfMonth", std::to_string(day_of_month)) + element("Month", month_name));
        }
    } else if (*frequency == "MONTHLY") {
        if (byday) {
            auto named = relative();
            if (!named) return std::unexpected(named.error());
            pattern = element("RelativeMonthlyRecurrence", interval_xml + element("DaysOfWeek", named->first) +
                                                               element("DayOfWeekIndex", named->second));
        } else {
            pattern = element("AbsoluteMonthlyRecurrence",
                              interval_xml + element("DayOfMonth", std::to_string(day_of_month)));
        }
    } else {
        return std::unexpected(not_representable());
    }

    // The range begins on the local start day, the same day the defaults above were taken from.
    const std::string start_xml = element("StartDate", date_text(start_day));
    std::string range;
    // COUNT is looked at first, and UNTIL is read only when there is no COUNT. A count of 0 would
    // be a series without occurrences and is refused along with text that is not a number.
    if (const auto* count = part("COUNT")) {
        auto value = number(*count);
        if (!value || *value == 0) return std::unexpected(protocol_error(texts::kRecurrenceCount));
        range = element("NumberedRecurrence", start_xml + element("NumberOfOccurrences", std::to_string(*value)));
    } else if (const auto* until = part("UNTIL")) {
        auto end = ews_until_local_date(*until, *zone);
        if (!end) return std::unexpected(protocol_error(texts::kRecurrenceEnd));
        range = element("EndDateRecurrence", start_xml + element("EndDate", *end));
    } else {
        range = element("NoEndRecurrence", start_xml);
    }
    // The pattern has to stand before the range, as Exchange's schema defines the two as a
    // sequence.
    return "<t:Recurrence>" + pattern + range + "</t:Recurrence>";
}

}  // namespace quillpost::ews
