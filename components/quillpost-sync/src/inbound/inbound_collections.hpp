#pragma once
// The calendar, contact and task phases of a full round: each lists the account's collections on the server and
// brings the changes of every collection since its stored checkpoint into the store. A checkpoint the server no
// longer accepts (Conflict) is dropped once and the collection read again in full. None of them writes to the
// server. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>

#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Limits of one calendar's changes in one round.
inline constexpr std::size_t kCalendarResourceLimit = 10'000;
inline constexpr std::uint64_t kCalendarBytesLimit = 67'108'864;

// 1 January of the UTC year five years before `now` to 1 January six years after, both at 00:00 UTC.
[[nodiscard]] contracts::DateRange calendar_window(std::chrono::system_clock::time_point now);

// The catalog first, then calendar by calendar, each applied before the next is fetched. A calendar the server
// refuses for its own reasons (permission, parsing, limits and the like) is skipped and the first such one is
// reported as Labeled once the others are done; sign-in, network, throttling and store failures end the phase.
contracts::runtime::Awaitable<SyncResult<void>> sync_account_calendars(RoundContext& round);

// Under the account's outbound lock from the listing of the stored collections to the apply step, which stores
// every collection's changes in one transaction, or nothing.
contracts::runtime::Awaitable<SyncResult<void>> sync_contact_collections(RoundContext& round);
contracts::runtime::Awaitable<SyncResult<void>> sync_task_collections(RoundContext& round);

}  // namespace quillpost::sync
