#pragma once
// Reading appointments: the one UID of an iCalendar resource, and an appointment item read back as the iCalendar
// text the rest of the system speaks.

#include <expected>
#include <string>
#include <string_view>

#include "connection.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::ews {

// The UID that every VEVENT of the text carries. Floating times are read in UTC.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> calendar_resource_uid(std::string_view text);

// A time of an availability answer: without zone designator it is UTC, the zone of the request.
[[nodiscard]] std::expected<contracts::DateTime, contracts::ProviderError> ews_availability_time(std::string_view text);

struct FetchedEvent {
    contracts::RemoteRef remote;  // with the item's current ChangeKey
    std::string text;
};

// The item's MimeContent; when the item carries the text this system last wrote, the conference lines that
// Exchange drops are put back from it.
[[nodiscard]] std::expected<FetchedEvent, contracts::ProviderError> ews_read_event(
    contracts::LocalId account, const EwsConnection& connection, std::string_view item_id,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
