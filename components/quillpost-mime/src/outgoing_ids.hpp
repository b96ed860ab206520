#pragma once
// Generated identifiers and dates of outgoing messages. Internal to the component.

#include <chrono>
#include <string>

#include "quillpost/contracts/clock.hpp"

namespace quillpost::mime::detail {

// The clock's time in nanoseconds and 128 random bits, in lower-case hexadecimal, without angle brackets.
std::string generate_message_id(const contracts::Clock& clock, contracts::RandomSource& random);
// "=_" and 128 random bits in hexadecimal: "=_" cannot occur in quoted-printable or base64 text.
std::string generate_boundary(contracts::RandomSource& random);

// RFC 5322 date-time in UTC, e.g. "Tue, 3 Jan 2023 08:00:00 +0000".
std::string format_date(std::chrono::sys_seconds when);

}  // namespace quillpost::mime::detail
