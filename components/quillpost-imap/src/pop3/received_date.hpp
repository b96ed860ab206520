#pragma once
// When a POP3 message arrived, as its Received header fields tell: POP3 itself has no arrival date.

#include <optional>
#include <string_view>

#include "quillpost/mime/date_time.hpp"

namespace quillpost::imap {

// The date after the last ";" of the first Received field (folded lines joined, name compared without regard to
// case) whose date parses; none when no field has one.
[[nodiscard]] std::optional<mime::ZonedDateTime> received_header_date(std::string_view header);

}  // namespace quillpost::imap
