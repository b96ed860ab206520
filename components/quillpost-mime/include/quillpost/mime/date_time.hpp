#pragma once
// The date-time of RFC 2822 header fields, read strictly but with the obsolete forms the RFC asks readers to
// accept: two- and three-digit years, the named and military zones, no space after the comma, a trailing comment.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"

namespace quillpost::mime {

struct ZonedDateTime {
    contracts::DateTime utc;
    std::int32_t offset_minutes = 0;  // east of UTC; the military letters and "-0000" give 0

    friend bool operator==(const ZonedDateTime&, const ZonedDateTime&) = default;
};

// [day-name ","] day month year hh:mm[:ss] zone [comment]; names compare ignoring case and a day name must be the
// weekday of the date. White space around the text is allowed. None when the text is anything else.
[[nodiscard]] std::optional<ZonedDateTime> parse_rfc2822_date_time(std::string_view text);

// When a message file's message arrived, as its own header block says: the date of its topmost Received field
// that has a readable one, else its Date field; none when neither can be read. Reads only the header block.
[[nodiscard]] std::optional<contracts::DateTime> message_arrival_time(std::string_view raw);

}  // namespace quillpost::mime
