#pragma once
// The outbound replay of one round: carries an account's queued local operations to its server one at a time, in
// queue order, under the account's outbound lock. Brings in Boost.Asio.

#include <cstdint>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

inline constexpr std::uint64_t kMaxOutboundBatch = 100;

// Claims and replays up to `limit` (1 to 100) operations; answers how many it took, `limit` when more may wait.
// A row the queue can never replay is set aside as failed by the claim and the replay goes on behind it; the call
// then ends with a Notice naming the first such row's reason, so that the user hears of it. A final
// refusal of the server fails its operation and ends the call with a Notice; a failure that can pass ends it with
// the failure and leaves the operation in flight for the next round. The lock is taken only when work is due and
// is released on every return.
contracts::runtime::Awaitable<SyncResult<std::uint64_t>> outbound_replay(RoundContext& round, std::uint64_t limit);

}  // namespace quillpost::sync
