#pragma once
// Online-meeting links: new rooms on the meeting service, the check of one URL, the link of a stored event, and
// the link a free text asks for. All run on the caller's thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/meet_link.hpp"

namespace quillpost::core {

// The meeting service's host: room links are "https://" + host + "/" + 32 hex digits.
inline constexpr std::string_view kMeetingServiceHost = "meet.ruzuvir.app";
inline constexpr std::size_t kMaxMeetingCandidateBytes = 2048;

// A new room: 16 random bytes as 32 lower-case hex digits.
[[nodiscard]] std::expected<contracts::MeetLink, contracts::CoreError> generate_meet_room_id(
    contracts::RandomSource& random);

// The text, brackets and punctuation trimmed, as an https URL with a host and no credentials, serialised.
[[nodiscard]] std::optional<std::string> parse_meeting_url(std::string_view text);

// The event's meeting link, else the first usable URL of its location, else of its description.
[[nodiscard]] std::optional<std::string> event_meeting_url(const contracts::Event& event);

// The one https link written in the text; else a new room when the text asks for a meeting link (English or
// Dutch) and does not decline one; else none. Two different links fail.
[[nodiscard]] std::expected<std::optional<contracts::MeetLink>, contracts::CoreError> meeting_link_from_text(
    std::string_view text, contracts::RandomSource& random);

}  // namespace quillpost::core
