#pragma once
// The inbound half of an account's mail round and the offline download of bodies after it.
//
// The mail round brings the account's folder tree, message headers, flags, memberships and removals into line with
// the server: folder list and tree, the inbox preview of an account without mail, one folder after another (each
// applied before the next is fetched), then the messages that left every folder are looked up account-wide, in the
// listed folders and last one by one on the server, and everything still pending is committed in one transaction.
// It downloads no body.
//
// The offline download stores the bodies of one batch of messages, newest first, under one of the process-wide
// offline download permits, in runs of at most kOfflineFetchMessages and kOfflineFetchBytes of recorded size: the
// provider reads a run in one call (a ranged fetch where the server allows it) and the store adopts it in one
// transaction, while the provider reads the next run. A message larger
// than kMaxBodyAdmission is set aside for good instead of ending the batch; one gone from the server is left for
// the next full round. Asked to yield (RoundContext::yield), the batch stops at the next message, or gives up its
// wait for a permit, and stores what it read by then; so it does by itself once its permit's slice has passed while
// another batch waits, and then asks to yield.
// Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Remote ids asked of the account-wide look-up, and of one folder's look-up, per call.
inline constexpr std::size_t kAccountLookupBatch = 50;
inline constexpr std::size_t kFolderLookupBatch = 200;
// Recorded message bytes, and messages, read and stored as one run of an offline batch.
inline constexpr std::uint64_t kOfflineFetchBytes = 32ULL << 20;
inline constexpr std::size_t kOfflineFetchMessages = 200;
// A batch that has held its offline download permit this long while another batch waits for one stops at the next
// message and asks for the next round at once, so that the permit passes on (a paced server reads a run for minutes).
inline constexpr std::chrono::seconds kOfflinePermitSlice{10};

// Answers the server identities of the synchronised folders the server listed, in processing order.
contracts::runtime::Awaitable<SyncResult<std::vector<contracts::RemoteRef>>> mail_reconcile_round(RoundContext& round);

// "Downloading {name}: {done} of {total} known messages available offline", with done / total (at most 1) as the
// progress, none when total is 0.
void report_download_progress(StatusPublisher& status, std::string_view name, std::uint64_t done, std::uint64_t total);

// One batch of at most `batch_size` bodies. Answers the number of candidates when the batch ran through, 0 when it
// stopped because a candidate no longer qualified or the device mail cache is full.
contracts::runtime::Awaitable<SyncResult<std::uint64_t>> download_offline_batch(RoundContext& round,
                                                                                std::uint64_t batch_size);

}  // namespace quillpost::sync
