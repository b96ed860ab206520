#pragma once
// Generated identifiers and dates of outgoing messages. Internal to the component.

#include <chrono>
#include <string>

namespace quillpost::mime::detail {

// Unique per call: time, a pseudo-random number and a per-thread counter, in lower-case hexadecimal.
std::string generate_message_id();  // without angle brackets
std::string generate_boundary();

// RFC 5322 date-time in UTC, e.g. "Tue, 3 Jan 2023 08:00:00 +0000".
std::string format_date(std::chrono::sys_seconds when);

}  // namespace quillpost::mime::detail
