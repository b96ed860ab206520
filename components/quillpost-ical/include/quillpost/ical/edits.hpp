#pragma once
// Line-level edits of a stored resource: everything an edit does not touch is copied byte for byte.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

// A direct property of a VEVENT (its logical line) or one of its sub-component blocks (the component name as
// written after "BEGIN:"). `start`..`end` covers the physical lines, line ends included, or the block from the
// start of its BEGIN line to the end of its END line.
struct EditableLine {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct EventLines {
    // In text order, without overlap, on character boundaries.
    std::vector<EditableLine> lines;
    // Where the END:VEVENT line of the event starts.
    std::size_t end_line_start = 0;
};

// The text up to the first ":" or ";" (all of it when there is neither), in upper case: the parser reads names
// case-insensitively, so an edit must too.
std::string editable_line_name(std::string_view text);

// `index` counts, from 0, the VEVENTs directly inside the top-level VCALENDAR: the position of the event in the
// normalised calendar of the same text.
[[nodiscard]] std::expected<EventLines, contracts::ProviderError> locate_event_lines(std::string_view text,
                                                                                     std::size_t index);

// The SEQUENCE to write after an edit of the event whose lines are given: the first SEQUENCE plus one, or 1.
[[nodiscard]] std::expected<std::int32_t, contracts::ProviderError> next_event_sequence(
    std::string_view text, const std::vector<EditableLine>& lines);

// "%Y%m%dT%H%M%SZ" of the instant, the fraction dropped.
std::string format_utc_stamp(const Instant& instant);

// Raises SEQUENCE and stamps DTSTAMP and LAST-MODIFIED of the VEVENT at `index`; without `extra_line` the event is
// cancelled, with one that line (without line end) is added before END:VEVENT. The result is not read back.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> stamp_event_edit(
    std::string_view text, std::size_t index, std::optional<std::string_view> extra_line, const Instant& now);

}  // namespace quillpost::ical
