/*
 * Turns a parsed VEVENT into the people, alarms, meeting link, attachments and recurrence dates
 * that the contracts types carry. extract_event_metadata drives the work: it reads one group of
 * properties after another and hands back the first error, so a single attendee or alarm that
 * cannot be represented fails the metadata as a whole. An attendee role with no counterpart in the
 * contracts types is an unsupported failure, an RSVP that is neither TRUE nor FALSE a protocol
 * failure. No state is kept between calls, so the exported readers can also be called alone on a
 * component.
 */
#include "quillpost/ical/metadata.hpp"

#include <algorithm>
#include <limits>

#include "error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/duration.hpp"
#include "text_checks.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

using contracts::AttendeeKind;
using contracts::AttendeeRole;
using contracts::EventStatus;
using contracts::PartStat;
using contracts::Transparency;

// Counted in bytes, since it is compared with the size of the string and not with its code points.
constexpr std::size_t kMaxMeetingUrl = 8192;

using contracts::text::iequals_ascii;

// Finds the enum a fixed spelling stands for; N is deduced from the table, so adding a row needs
// no other change. An unlisted spelling gives nothing, which the callers turn into an unsupported
// failure rather than a default.
template <class Enum, std::size_t N>
std::optional<Enum> pick(std::string_view text, const std::pair<std::string_view, Enum> (&table)[N]) {
    for (const auto& [name, value] : table) {
        if (name == text) return value;
    }
    return std::nullopt;
}

// Starts from the defaults RFC 5545 gives absent parameters, so a bare ATTENDEE is a required
// individual who has not answered and is not asked to. A parameter that is present but outside the
// tables fails the attendee: CUTYPE=GROUP, for one, has no row in kKinds.
[[nodiscard]] std::expected<contracts::Attendee, ProviderError> read_attendee(const Property& property) {
    static constexpr std::pair<std::string_view, AttendeeRole> kRoles[] = {
        {"CHAIR", AttendeeRole::Chair},
        {"REQ-PARTICIPANT", AttendeeRole::Required},
        {"OPT-PARTICIPANT", AttendeeRole::Optional},
        {"NON-PARTICIPANT", AttendeeRole::NonParticipant},
    };
    static constexpr std::pair<std::string_view, PartStat> kPartStats[] = {
        {"NEEDS-ACTION", PartStat::NeedsAction}, {"ACCEPTED", PartStat::Accepted},   {"DECLINED", PartStat::Declined},
        {"TENTATIVE", PartStat::Tentative},      {"DELEGATED", PartStat::Delegated},
    };
    static constexpr std::pair<std::string_view, AttendeeKind> kKinds[] = {
        {"INDIVIDUAL", AttendeeKind::Individual},
        {"ROOM", AttendeeKind::Room},
        {"RESOURCE", AttendeeKind::Resource},
    };
    const auto& parameters = property.parameters;
    contracts::Attendee attendee;
    // value_or returns a temporary string that lives until the end of this statement; pick hands
    // back an enum rather than a view, so nothing refers to that string afterwards.
    auto role = pick(ical_parameter_value(parameters, "ROLE").value_or("REQ-PARTICIPANT"), kRoles);
    if (!role) return std::unexpected(unsupported_failure(texts::kCalendarAttendeeRole));
    auto partstat = pick(ical_parameter_value(parameters, "PARTSTAT").value_or("NEEDS-ACTION"), kPartStats);
    if (!partstat) return std::unexpected(unsupported_failure(texts::kCalendarParticipationStatus));
    std::string rsvp = ical_parameter_value(parameters, "RSVP").value_or("FALSE");
    if (rsvp != "TRUE" && rsvp != "FALSE") return std::unexpected(protocol_failure(texts::kInvalidCalendarRsvp));
    auto kind = pick(ical_parameter_value(parameters, "CUTYPE").value_or("INDIVIDUAL"), kKinds);
    if (!kind) return std::unexpected(unsupported_failure(texts::kCalendarAttendeeKind));
    auto address = parse_calendar_address(property);
    if (!address) return std::unexpected(address.error());
    attendee.address = std::move(*address);
    attendee.kind = *kind;
    attendee.role = *role;
    attendee.partstat = *partstat;
    attendee.rsvp = rsvp == "TRUE";
    return attendee;
}

// Reduces a VALARM to whole minutes before the start: a trigger of -PT15M gives minutes_before 15,
// and PT15M gives -15, a reminder after the start. What this cannot express is refused, not
// approximated: actions other than DISPLAY, repeats, absolute times, offsets from the end, days
// and odd seconds.
[[nodiscard]] std::expected<contracts::Reminder, ProviderError> read_alarm(const Component& alarm) {
    const auto& props = alarm.properties;
    if (!find_property(props, "ACTION") || ical_property_text(props, "ACTION") != "DISPLAY" ||
        find_property(props, "REPEAT")) {
        return std::unexpected(unsupported_failure(texts::kNonDisplayRepeatingCalendarAlarm));
    }
    const Property* trigger = find_property(props, "TRIGGER");
    if (!trigger) return std::unexpected(protocol_failure(texts::kMissingAlarmTrigger));
    auto related = ical_parameter_value(trigger->parameters, "RELATED");
    auto type = ical_parameter_value(trigger->parameters, "VALUE");
    // Without RELATED the offset counts from the start, and without VALUE it is a duration, so
    // absent parameters pass and only other explicit values are refused.
    if ((related && *related != "START") || (type && *type != "DURATION")) {
        return std::unexpected(unsupported_failure(texts::kNonRelativeCalendarAlarm));
    }
    std::string_view value = trigger->raw_value;
    bool before = !value.empty() && value.front() == '-';
    if (before) value.remove_prefix(1);
    std::int64_t seconds = 0;
    // These four spellings of zero leave seconds at 0 without going through the duration parser; a
    // minus taken off before them changes nothing.
    if (value != "P0D" && value != "PT0S" && value != "PT0M" && value != "PT0H") {
        auto parsed = parse_event_duration(value, Zone::utc(), false);
        if (!parsed) return std::unexpected(parsed.error());
        // std::get throws unless the parser returned the nominal alternative, so this line and the
        // parser must change together.
        const auto& nominal = std::get<NominalDuration>(*parsed);
        // A nominal day can last 23 or 25 hours across a clock change, so it is not turned into
        // 1440 minutes.
        if (nominal.days != 0) return std::unexpected(unsupported_failure(texts::kCalendarDayAlarmTrigger));
        seconds = nominal.seconds;
    }
    if (seconds % 60 != 0) return std::unexpected(unsupported_failure(texts::kSubMinuteCalendarAlarm));
    std::int64_t minutes = seconds / 60;
    // Checked on the 64-bit count before narrowing; the same bound covers the negated value, since
    // -2147483647 fits in 32 bits.
    if (minutes > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(protocol_failure(texts::kAlarmDurationOverflow));
    }
    contracts::Reminder reminder;
    reminder.minutes_before = static_cast<std::int32_t>(before ? minutes : -minutes);
    if (const Property* description = find_property(props, "DESCRIPTION")) reminder.description = description->value;
    return reminder;
}

// CONFERENCE is taken as the link with or without a room id. URL and LOCATION are tried, in that
// order, only beside a room id, because the URL of an ordinary event can be any web page. Without
// a link there is no MeetLink, even when a room id was found.
std::optional<contracts::MeetLink> read_meet_link(const Component& event) {
    const auto& props = event.properties;
    std::optional<std::string> room_id;
    if (const Property* room = find_property(props, kMeetRoomProperty)) room_id = room->value;
    const Property* link = find_property(props, "CONFERENCE");
    if (!link && room_id) {
        link = find_property(props, "URL");
        // A location is a meeting link only beside a room id, and only when it is one: an ordinary place name
        // taken as the link would make every later edit of the event fail the writer's link check.
        if (!link) {
            const Property* location = find_property(props, "LOCATION");
            if (location && is_writable_meeting_url(location->value)) link = location;
        }
    }
    if (!link) return std::nullopt;
    contracts::MeetLink meet;
    meet.url = link->value;
    meet.room_id = room_id;
    meet.provider = room_id ? contracts::MeetProvider::Ruzuvir : contracts::MeetProvider::Other;
    return meet;
}

// Gathers the values of every property called `name`, as an event may repeat RDATE or EXDATE and
// each line may hold a list. The first line that fails to parse ends the reading.
[[nodiscard]] std::expected<std::vector<contracts::DateTime>, ProviderError> read_date_list(const Component& event,
                                                                                            std::string_view name,
                                                                                            const Zone& default_zone) {
    std::vector<contracts::DateTime> instants;
    for (const Property& property : event.properties) {
        if (property.name != name) continue;
        auto listed = parse_ical_date_time_list(property, default_zone);
        if (!listed) return std::unexpected(listed.error());
        instants.insert(instants.end(), listed->begin(), listed->end());
    }
    // unique drops only neighbouring equals, so the sort must come first; a value given on two
    // lines then stays in the list once.
    std::ranges::sort(instants);
    auto [first, last] = std::ranges::unique(instants);
    instants.erase(first, last);
    return instants;
}

}  // namespace

// Gives a parameter its plain text, without enclosing quotes and with the RFC 6868 caret escapes
// decoded. A missing parameter and one without a value both give nothing, so value_or in the
// callers covers the two alike.
std::optional<std::string> ical_parameter_value(const std::vector<Parameter>& parameters, std::string_view name) {
    const Parameter* parameter = find_parameter(parameters, name);
    if (!parameter || !parameter->value) return std::nullopt;
    std::string_view raw = strip_quotes(*parameter->value);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '^' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            // A caret at the end or before another character stays as it is. Stepping over the
            // second character keeps an escaped caret from opening a new escape: ^^n gives the two
            // characters ^n, not a line break.
            if (next == 'n' || next == '\'' || next == '^') {
                out.push_back(next == 'n' ? '\n' : next == '\'' ? '"' : '^');
                ++i;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

// read_meet_link uses this rule to decide whether a LOCATION can stand as the link, so loosening
// it also changes which events are read as meetings.
bool is_writable_meeting_url(std::string_view url) {
    if (url.size() < 8 || url.size() > kMaxMeetingUrl || !url.starts_with("https://")) return false;
    for (std::size_t pos = 0; pos < url.size();) {
        // next_code_point moves pos past the character it returns, which is why the loop has no
        // step of its own.
        char32_t cp = next_code_point(url, pos);
        if (is_white_space(cp) || is_control(cp)) return false;
    }
    return true;
}

// Serves ORGANIZER as well as ATTENDEE. The scheme is matched in any letter case and cut off;
// another scheme is unsupported, while nothing after the scheme is a protocol failure.
std::expected<contracts::Address, ProviderError> parse_calendar_address(const Property& property) {
    std::string_view value = property.raw_value;
    if (value.size() < 7 || !iequals_ascii(value.substr(0, 7), "mailto:")) {
        return std::unexpected(unsupported_failure(texts::kCalendarAddressesOtherThanMailto));
    }
    std::string_view rest = value.substr(7);
    if (rest.empty() || has_control_code_point(rest)) {
        return std::unexpected(protocol_failure(texts::kInvalidCalendarAddress));
    }
    contracts::Address address;
    address.email = std::string(rest);
    // An absent CN leaves the name unset instead of repeating the address.
    address.name = ical_parameter_value(property.parameters, "CN");
    return address;
}

// Keeps the order of the lines and gives either the full list or an error, not a shortened list.
std::expected<std::vector<contracts::Attendee>, ProviderError> read_event_attendees(const Component& event) {
    std::vector<contracts::Attendee> attendees;
    for (const Property& property : event.properties) {
        if (property.name != "ATTENDEE") continue;
        auto attendee = read_attendee(property);
        if (!attendee) return std::unexpected(attendee.error());
        attendees.push_back(std::move(*attendee));
    }
    return attendees;
}

// Alarms are nested components, not properties, hence the walk over event.components; one refused
// alarm refuses the list.
std::expected<std::vector<contracts::Reminder>, ProviderError> read_event_reminders(const Component& event) {
    std::vector<contracts::Reminder> reminders;
    for (const Component& alarm : event.components) {
        if (alarm.name != "VALARM") continue;
        auto reminder = read_alarm(alarm);
        if (!reminder) return std::unexpected(reminder.error());
        reminders.push_back(std::move(*reminder));
    }
    return reminders;
}

// Looks only at the parameters of ATTACH, not at the content or link it holds, and so has no
// failure to report.
std::vector<contracts::AttachmentMeta> read_event_attachments(const Component& event) {
    std::vector<contracts::AttachmentMeta> attachments;
    for (const Property& property : event.properties) {
        if (property.name != "ATTACH") continue;
        contracts::AttachmentMeta attachment;
        // The number is the position among the ATTACH lines, counted from 0, so the second is
        // ical-attachment-1. Removing an earlier line renumbers those after it.
        attachment.part_id = "ical-attachment-" + std::to_string(attachments.size());
        attachment.filename = ical_parameter_value(property.parameters, "FILENAME");
        if (!attachment.filename) attachment.filename = ical_parameter_value(property.parameters, "X-FILENAME");
        attachment.mime_type =
            ical_parameter_value(property.parameters, "FMTTYPE").value_or("application/octet-stream");
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

std::expected<EventMetadata, ProviderError> extract_event_metadata(const Component& event, const Zone& default_zone) {
    const auto& props = event.properties;
    EventMetadata metadata;
    if (const Property* organizer = find_property(props, "ORGANIZER")) {
        auto address = parse_calendar_address(*organizer);
        if (!address) return std::unexpected(address.error());
        metadata.organizer = std::move(*address);
    }
    auto attendees = read_event_attendees(event);
    if (!attendees) return std::unexpected(attendees.error());
    metadata.attendees = std::move(*attendees);
    auto reminders = read_event_reminders(event);
    if (!reminders) return std::unexpected(reminders.error());
    metadata.reminders = std::move(*reminders);

    if (find_property(props, "STATUS")) {
        static constexpr std::pair<std::string_view, EventStatus> kStatuses[] = {
            {"TENTATIVE", EventStatus::Tentative},
            {"CONFIRMED", EventStatus::Confirmed},
            {"CANCELLED", EventStatus::Cancelled},
        };
        auto status = pick(ical_property_text(props, "STATUS"), kStatuses);
        if (!status) return std::unexpected(unsupported_failure(texts::kCalendarEventStatus));
        metadata.status = *status;
    }
    if (find_property(props, "TRANSP")) {
        std::string_view transp = ical_property_text(props, "TRANSP");
        // OPAQUE is the default of RFC 5545 and assigns nothing: it leaves the member just as an
        // absent TRANSP does.
        if (transp == "TRANSPARENT") {
            metadata.transparency = Transparency::Free;
        } else if (transp != "OPAQUE") {
            return std::unexpected(unsupported_failure(texts::kCalendarTransparency));
        }
    }
    metadata.meet = read_meet_link(event);
    metadata.attachments = read_event_attachments(event);

    auto rdates = read_date_list(event, "RDATE", default_zone);
    if (!rdates) return std::unexpected(rdates.error());
    auto exdates = read_date_list(event, "EXDATE", default_zone);
    if (!exdates) return std::unexpected(exdates.error());
    const Property* rrule = find_property(props, "RRULE");
    // An event without rule or dates gets no recurrence at all, while an EXDATE alone is enough
    // for one. The rule is kept as written here, unlike the rewritten text that
    // normalize_event_ical builds for expansion.
    if (rrule || !rdates->empty() || !exdates->empty()) {
        contracts::Recurrence recurrence;
        if (rrule) recurrence.rrule = rrule->raw_value;
        recurrence.rdates = std::move(*rdates);
        recurrence.exdates = std::move(*exdates);
        metadata.recurrence = std::move(recurrence);
    }
    return metadata;
}

}  // namespace quillpost::ical
