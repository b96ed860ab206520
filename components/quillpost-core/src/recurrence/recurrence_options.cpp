#include "quillpost/core/recurrence_options.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>

#include "quillpost/core/texts.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/zone.hpp"
#include "reminders/due_tasks.hpp"

namespace quillpost::core {

namespace {

constexpr std::array<std::string_view, 7> kWeekdayCodes{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

contracts::CoreError refusal(contracts::Text text) {
    return contracts::protocol_core_error(text);
}

}  // namespace

std::vector<std::string> weekday_codes(const std::vector<std::uint8_t>& weekdays) {
    std::vector<std::string> codes;
    for (const std::uint8_t day : weekdays) {
        if (day >= 1 && day <= 7) codes.emplace_back(kWeekdayCodes[day - 1]);
    }
    return codes;
}

std::expected<contracts::Recurrence, contracts::CoreError> recurrence_from_options(const RecurrenceOptions& options) {
    const bool ranges_ok =
        options.interval >= 1 && options.interval <= kMaxRecurrenceInterval &&
        (!options.count || (*options.count >= 1 && *options.count <= kMaxRecurrenceCount && !options.until_date)) &&
        options.weekdays.size() <= 7 &&
        std::all_of(options.weekdays.begin(), options.weekdays.end(), [](auto day) { return day >= 1 && day <= 7; });
    if (!ranges_ok) return std::unexpected(refusal(texts::kInvalidRecurrenceOptions));
    const auto zone = ical::Zone::find(options.tz.value_or("UTC"));
    if (!zone) return std::unexpected(refusal(texts::kInvalidRecurrenceTimeZone));
    if (!ical::is_representable(options.start)) return std::unexpected(refusal(texts::kInvalidRecurrenceOptions));

    const date::local_seconds local = ical::to_local(options.start, *zone);
    const date::local_days local_day = date::floor<date::days>(local);
    const date::year_month_day ymd{local_day};
    const unsigned iso_weekday = date::weekday{local_day}.iso_encoding();

    std::string rule;
    if (options.frequency == "Daily") {
        rule = "FREQ=DAILY";
    } else if (options.frequency == "Weekly") {
        rule = "FREQ=WEEKLY";
    } else if (options.frequency == "Monthly") {
        rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(unsigned(ymd.day()));
    } else if (options.frequency == "Yearly") {
        rule = "FREQ=YEARLY;BYMONTH=" + std::to_string(unsigned(ymd.month())) +
               ";BYMONTHDAY=" + std::to_string(unsigned(ymd.day()));
    } else {
        return std::unexpected(refusal(texts::kUnsupportedRecurrenceFrequency));
    }
    rule += ";INTERVAL=" + std::to_string(options.interval);
    if (options.frequency != "Weekly" && !options.weekdays.empty()) {
        return std::unexpected(refusal(texts::kWeekdaysOnlyWeekly));
    }
    if (options.frequency == "Weekly") {
        std::vector<std::uint8_t> days = options.weekdays;
        if (days.empty()) days.push_back(static_cast<std::uint8_t>(iso_weekday));
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        rule += ";BYDAY=";
        const auto codes = weekday_codes(days);
        for (std::size_t i = 0; i < codes.size(); ++i) rule += (i == 0 ? "" : ",") + codes[i];
    }
    if (options.count) rule += ";COUNT=" + std::to_string(*options.count);
    if (options.until_date) {
        const auto until = reminders::read_calendar_date(*options.until_date);
        if (!until) return std::unexpected(refusal(texts::kInvalidRecurrenceEndDate));
        if (date::local_days(*until) < local_day) return std::unexpected(refusal(texts::kRecurrenceEndsBeforeStart));
        if (options.all_day) {
            rule += ";UNTIL=" + date::format("%Y%m%d", date::local_days(*until));
        } else {
            const date::local_seconds end_of_day{date::local_days(*until).time_since_epoch() +
                                                 std::chrono::seconds(86'399)};
            // A repeated time takes its later instant: one hour after the earlier one.
            const auto resolved = ical::from_local(end_of_day, *zone);
            if (resolved.kind == ical::LocalTimeKind::Gap) {
                return std::unexpected(refusal(texts::kRecurrenceEndNotInZone));
            }
            contracts::DateTime instant = resolved.instant;
            if (resolved.kind == ical::LocalTimeKind::Repeated) {
                // The offset in force after the clock went back, read a few hours later.
                const auto after = contracts::DateTime::from_unix(resolved.instant.unix_seconds() + 21'600);
                const auto offset =
                    ical::to_local(after, *zone).time_since_epoch() - std::chrono::seconds(after.unix_seconds());
                const auto later = contracts::DateTime::from_unix((end_of_day.time_since_epoch() - offset).count());
                if (later > instant && ical::to_local(later, *zone) == end_of_day) instant = later;
            }
            rule += ";UNTIL=" + ical::format_utc_stamp(instant);
        }
    }
    return contracts::Recurrence{rule, {}, {}};
}

}  // namespace quillpost::core
