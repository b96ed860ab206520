#pragma once
// The server availability of the people a meeting invites, as the event editor shows it. Brings in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// One question asks about 1 to 100 attendees over at most 62 days, starting before it ends; every address holds an
// "@" and no control character.
inline constexpr std::size_t kMaxFreeBusyAttendees = 100;
inline constexpr std::chrono::seconds kMaxFreeBusySpan{5'356'800};

// The attendees' busy times from the first account (in account order) that declares availability and has a live
// provider; a question outside the limits is refused before any account is looked at.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::FreeBusy>, contracts::CoreError>>
query_free_busy(const Core& core, std::vector<contracts::Address> attendees, contracts::DateTime from,
                contracts::DateTime to);

}  // namespace quillpost::core
