#pragma once
// Updating a stored event resource: only the properties whose content changed are rewritten; every other byte
// stays as stored.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/write.hpp"

namespace quillpost::ical {

// Property name (upper case; a sub-component block by its component name) to text. In a change map an empty
// text removes the property.
using PropertyMap = std::map<std::string, std::string>;

struct UpdatedEvent {
    // The stored source unchanged when nothing changed.
    std::string text;
    // Position of the edited event among the resource's events: the master, or the occurrence's override.
    std::size_t master_index = 0;
};

// The content of a read event as the writer takes it; fails with the event's metadata refusal.
[[nodiscard]] std::expected<EventContent, contracts::ProviderError> event_content_of(const NormalizedEvent& event);

// Edits the master of `stored` to `content`; with `recurrence_id`, only that occurrence: its detached override is
// edited, or one is added (same UID, RECURRENCE-ID in the form of the series' DTSTART) while the master stays as
// it is. An edit that changes nothing returns the stored text.
[[nodiscard]] std::expected<UpdatedEvent, contracts::ProviderError> update_event_ical(
    const NormalizedCalendar& stored, const EventContent& content, std::optional<std::string_view> recurrence_id,
    const Instant& now);

// Splices `changes` into the VEVENT at `master_index`, raising SEQUENCE and stamping DTSTAMP and LAST-MODIFIED;
// parameters the model does not manage are carried over from the stored lines.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> apply_property_changes(std::string_view text,
                                                                                          std::size_t master_index,
                                                                                          PropertyMap changes,
                                                                                          const Instant& now);

// The source bytes of every entry, grouped by name in text order. The spans must lie inside `text`.
PropertyMap group_lines_by_property(std::string_view text, const std::vector<EditableLine>& lines);

}  // namespace quillpost::ical
