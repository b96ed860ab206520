#include "calendar_item_xml.hpp"

#include "app_properties.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "recurrence_xml.hpp"
#include "requests.hpp"
#include "texts.hpp"
#include "time_zones.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;

std::string element(std::string_view name, std::string_view escaped) {
    return "<t:" + std::string(name) + ">" + std::string(escaped) + "</t:" + std::string(name) + ">";
}

// RFC 3339 in UTC with the offset written as +00:00.
std::string utc_time(const contracts::DateTime& time) {
    std::string text = contracts::format_rfc3339(time);
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

std::string free_busy(const ical::EventMetadata& metadata) {
    if (metadata.transparency == contracts::Transparency::Free) return "Free";
    if (metadata.status == contracts::EventStatus::Tentative) return "Tentative";
    return "Busy";
}

// Attendees of one list (required or optional), each with its address; `with_names` adds the display name.
std::string attendees_xml(const ical::EventMetadata& metadata, bool optional, bool with_names) {
    std::string out;
    for (const auto& attendee : metadata.attendees) {
        if ((attendee.role == contracts::AttendeeRole::Optional) != optional) continue;
        out += "<t:Attendee><t:Mailbox>";
        if (with_names && attendee.address.name) out += element("Name", xml_escape(*attendee.address.name));
        out += element("EmailAddress", xml_escape(attendee.address.email)) + "</t:Mailbox></t:Attendee>";
    }
    return out;
}

[[nodiscard]] std::expected<std::string, ProviderError> windows_zone(const ical::NormalizedEvent& event) {
    if (!event.tz) return std::string("UTC");
    auto name = ews_windows_zone_for(*event.tz);
    if (!name) return std::unexpected(contracts::unsupported(texts::kNoExchangeZone));
    return std::move(*name);
}

std::string set_field(std::string_view uri, std::string_view content) {
    return ews_set_item_field_xml("CalendarItem", uri, content);
}

std::string delete_field(std::string_view uri) {
    return "<t:DeleteItemField>" + ews_field_uri_xml(uri) + "</t:DeleteItemField>";
}

}  // namespace

const ical::NormalizedEvent* ews_master_event(const ical::NormalizedCalendar& calendar) {
    for (const auto& event : calendar.events)
        if (!event.recurrence_id) return &event;
    return nullptr;
}

std::expected<std::string, ProviderError> ews_calendar_item_xml(std::string_view text, std::string_view uid) {
    auto calendar = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!calendar) return std::unexpected(calendar.error());
    const auto* master = ews_master_event(*calendar);
    if (!master) return std::unexpected(contracts::protocol_error(texts::kMasterMissing));
    if (!master->metadata) return std::unexpected(master->metadata.error());
    const auto& metadata = *master->metadata;
    auto recurrence = ews_recurrence_xml(*master);
    if (!recurrence) return std::unexpected(recurrence.error());
    auto zone = windows_zone(*master);
    if (!zone) return std::unexpected(zone.error());

    std::string out = "<t:MimeContent CharacterSet=\"UTF-8\">" + contracts::text::encode_base64(text) +
                      "</t:MimeContent>" + element("Subject", xml_escape(master->title)) +
                      "<t:Body BodyType=\"Text\">" + xml_escape(master->description) + "</t:Body>" +
                      element("ReminderIsSet", metadata.reminders.empty() ? "false" : "true");
    if (!metadata.reminders.empty())
        out += element("ReminderMinutesBeforeStart", std::to_string(metadata.reminders.front().minutes_before));
    out += ews_app_property_value_xml("Uid", uid) + ews_app_property_value_xml("Canonical", text) +
           element("UID", xml_escape(master->uid)) + element("Start", utc_time(master->start)) +
           element("End", utc_time(master->end)) + element("IsAllDayEvent", master->all_day ? "true" : "false") +
           element("LegacyFreeBusyStatus", free_busy(metadata)) + element("Location", xml_escape(master->location));
    if (auto required = attendees_xml(metadata, false, false); !required.empty())
        out += element("RequiredAttendees", required);
    if (auto optional = attendees_xml(metadata, true, false); !optional.empty())
        out += element("OptionalAttendees", optional);
    if (*recurrence) out += **recurrence;
    const std::string zone_id = xml_escape(*zone);
    out += "<t:StartTimeZone Id=\"" + zone_id + "\"/><t:EndTimeZone Id=\"" + zone_id + "\"/>";
    return out;
}

std::expected<std::string, ProviderError> ews_calendar_item_fields(const ical::NormalizedEvent& updated,
                                                                   const ical::NormalizedEvent& old) {
    if (!updated.metadata) return std::unexpected(updated.metadata.error());
    if (!old.metadata) return std::unexpected(old.metadata.error());
    const auto& metadata = *updated.metadata;
    std::string out =
        set_field("item:Subject", element("Subject", xml_escape(updated.title))) +
        set_field("item:Body", "<t:Body BodyType=\"Text\">" + xml_escape(updated.description) + "</t:Body>") +
        set_field("calendar:Location", element("Location", xml_escape(updated.location))) +
        set_field("calendar:Start", element("Start", utc_time(updated.start))) +
        set_field("calendar:End", element("End", utc_time(updated.end))) +
        set_field("calendar:IsAllDayEvent", element("IsAllDayEvent", updated.all_day ? "true" : "false")) +
        set_field("calendar:LegacyFreeBusyStatus", element("LegacyFreeBusyStatus", free_busy(metadata))) +
        set_field("item:ReminderIsSet", element("ReminderIsSet", metadata.reminders.empty() ? "false" : "true"));
    if (!metadata.reminders.empty())
        out +=
            set_field("item:ReminderMinutesBeforeStart",
                      element("ReminderMinutesBeforeStart", std::to_string(metadata.reminders.front().minutes_before)));
    for (const bool optional : {false, true}) {
        const std::string_view name = optional ? "OptionalAttendees" : "RequiredAttendees";
        const std::string uri = "calendar:" + std::string(name);
        const auto now = attendees_xml(metadata, optional, true);
        if (now == attendees_xml(*old.metadata, optional, true)) continue;
        out += now.empty() ? delete_field(uri) : set_field(uri, element(name, now));
    }
    auto new_recurrence = ews_recurrence_xml(updated);
    if (!new_recurrence) return std::unexpected(new_recurrence.error());
    auto old_recurrence = ews_recurrence_xml(old);
    if (!old_recurrence) return std::unexpected(old_recurrence.error());
    if (*new_recurrence && *new_recurrence != *old_recurrence)
        out += set_field("calendar:Recurrence", **new_recurrence);
    else if (!*new_recurrence && *old_recurrence)
        out += delete_field("calendar:Recurrence");
    if (updated.tz != old.tz) {
        auto zone = windows_zone(updated);
        if (!zone) return std::unexpected(zone.error());
        const std::string zone_id = xml_escape(*zone);
        out += set_field("calendar:StartTimeZone", "<t:StartTimeZone Id=\"" + zone_id + "\"/>") +
               set_field("calendar:EndTimeZone", "<t:EndTimeZone Id=\"" + zone_id + "\"/>");
    }
    return out;
}

}  // namespace quillpost::ews
