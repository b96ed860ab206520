#include <array>

#include "event_time_json.hpp"
#include "google_events.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/event.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;

constexpr std::array<std::string_view, 32> kEventAcceptedNames{
    "BEGIN",    "END",           "VERSION",  "PRODID",   "CALSCALE", "METHOD",       "UID",        "DTSTAMP",
    "CREATED",  "LAST-MODIFIED", "SEQUENCE", "SUMMARY",  "DESCRIPTION", "LOCATION",  "DTSTART",    "DTEND",
    "DURATION", "RRULE",         "RDATE",    "EXDATE",   "STATUS",   "TRANSP",       "ORGANIZER",  "ATTENDEE",
    "ACTION",   "TRIGGER",       "TZID",     "TZOFFSETFROM", "TZOFFSETTO", "TZNAME", "URL",        "X-WR-TIMEZONE"};

// RFC 5545 unfolding; the end of the last line does not start another, a blank line in the middle is a line.
std::vector<std::string> event_unfolded_lines(std::string_view text) {
    std::string unfolded;
    unfolded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            i += 1;
            continue;
        }
        unfolded.push_back(text[i]);
    }
    std::vector<std::string> lines;
    std::string_view rest = unfolded;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

std::string_view event_line_name(std::string_view line) {
    return line.substr(0, std::min(line.find(':'), line.find(';')));
}

// The VEVENT's own RRULE, RDATE and EXDATE lines as written. An RRULE with parameters (only extension
// parameters can stand there, and none changes the rule) keeps its rule without them, so the series stays a series.
std::vector<std::string> event_recurrence_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> copies;
    std::vector<std::string_view> open;
    for (const auto& line : lines) {
        if (line.starts_with("BEGIN:")) {
            open.emplace_back(std::string_view(line).substr(6));
            continue;
        }
        if (line.starts_with("END:")) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        if (open.empty() || open.back() != "VEVENT") continue;
        if (line.starts_with("RRULE:") || line.starts_with("RDATE:") || line.starts_with("RDATE;") ||
            line.starts_with("EXDATE:") || line.starts_with("EXDATE;")) {
            copies.push_back(line);
        } else if (line.starts_with("RRULE;")) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) copies.push_back("RRULE" + line.substr(colon));
        }
    }
    return copies;
}

std::string_view event_response_status(contracts::PartStat partstat) {
    switch (partstat) {
        case contracts::PartStat::Accepted: return "accepted";
        case contracts::PartStat::Declined: return "declined";
        case contracts::PartStat::Tentative: return "tentative";
        default: return "needsAction";
    }
}

}  // namespace

std::expected<GoogleEventBody, ProviderError> google_event_json(std::string_view ical_text) {
    auto calendar = ical::normalize_event_ical(ical_text, ical::Zone::utc());
    if (!calendar) return std::unexpected(std::move(calendar.error()));
    if (calendar->events.size() != 1 || calendar->events.front().recurrence_id) {
        return std::unexpected(contracts::unsupported(texts::kDetachedExceptions));
    }
    const auto& event = calendar->events.front();
    if (!event.metadata) return std::unexpected(event.metadata.error());
    const auto& metadata = *event.metadata;
    if (!metadata.attachments.empty()) return std::unexpected(contracts::unsupported(texts::kCalendarAttachments));

    JsonValue::Array attendees;
    for (const auto& attendee : metadata.attendees) {
        if (attendee.partstat == contracts::PartStat::Delegated) {
            return std::unexpected(contracts::unsupported(texts::kDelegatedAttendance));
        }
        const bool optional = attendee.role == contracts::AttendeeRole::Optional ||
                              attendee.role == contracts::AttendeeRole::NonParticipant;
        attendees.emplace_back(JsonValue::Object{
            {"email", attendee.address.email},
            {"displayName", attendee.address.name ? JsonValue(*attendee.address.name) : JsonValue(nullptr)},
            {"optional", optional},
            {"responseStatus", event_response_status(attendee.partstat)},
        });
    }

    const auto lines = event_unfolded_lines(ical_text);
    auto recurrence = event_recurrence_lines(lines);

    // Read as unsigned, a reminder after the start is out of range too.
    if (metadata.reminders.size() > 5 ||
        std::any_of(metadata.reminders.begin(), metadata.reminders.end(), [](const contracts::Reminder& r) {
            return static_cast<std::uint32_t>(r.minutes_before) > 40320U;
        })) {
        return std::unexpected(contracts::unsupported(texts::kReminderLimits));
    }
    for (const auto& line : lines) {
        const auto name = event_line_name(line);
        if (std::find(kEventAcceptedNames.begin(), kEventAcceptedNames.end(), name) == kEventAcceptedNames.end()) {
            return std::unexpected(contracts::unsupported(texts::kCalendarPropertyUnsafe));
        }
    }

    auto start = google_event_time_json(event.all_day, event.tz, event.start);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = google_event_time_json(event.all_day, event.tz, event.end);
    if (!end) return std::unexpected(std::move(end.error()));

    JsonValue::Array recurrence_json;
    for (auto& line : recurrence) recurrence_json.emplace_back(std::move(line));
    JsonValue::Array overrides;
    for (const auto& reminder : metadata.reminders) {
        overrides.emplace_back(JsonValue::Object{{"method", "popup"}, {"minutes", reminder.minutes_before}});
    }
    std::string_view status = "confirmed";
    if (metadata.status == contracts::EventStatus::Tentative) status = "tentative";
    if (metadata.status == contracts::EventStatus::Cancelled) status = "cancelled";

    JsonValue::Object body{
        {"summary", event.title},
        {"description", event.description},
        {"location", event.location},
        {"start", std::move(*start)},
        {"end", std::move(*end)},
        {"attendees", std::move(attendees)},
        {"recurrence", std::move(recurrence_json)},
        {"status", status},
        {"transparency", metadata.transparency == contracts::Transparency::Free ? "transparent" : "opaque"},
        {"reminders", JsonValue::Object{{"useDefault", false}, {"overrides", std::move(overrides)}}},
    };
    if (metadata.organizer) {
        body.emplace("organizer", JsonValue::Object{{"email", metadata.organizer->email},
                                                    {"displayName", metadata.organizer->name
                                                                        ? JsonValue(*metadata.organizer->name)
                                                                        : JsonValue(nullptr)}});
    }
    return GoogleEventBody{event.uid, JsonValue(std::move(body))};
}

}  // namespace quillpost::gmail
