#pragma once
// The request XML through which an appointment's iCalendar text becomes an Exchange CalendarItem: the item's
// inner XML for CreateItem, and the field updates for UpdateItem. Nothing is partly built: on any refusal no XML
// comes back.

#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ews {

// The master VEVENT: the first one without a RECURRENCE-ID.
[[nodiscard]] const ical::NormalizedEvent* ews_master_event(const ical::NormalizedCalendar& calendar);

// The text is stored whole as the item's MimeContent and in the application property Canonical; `uid` goes into
// the application property Uid.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_calendar_item_xml(std::string_view text,
                                                                                         std::string_view uid);

// The SetItemField and DeleteItemField elements that turn the old master's fields into the new one's.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_calendar_item_fields(
    const ical::NormalizedEvent& updated, const ical::NormalizedEvent& old);

}  // namespace quillpost::ews
