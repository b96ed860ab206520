#pragma once
// The storage steps of body downloads: the account driver's offline pass (policy, plan, decision per message,
// storing or deferring the body) and the user's download of one message (account check, cache re-check after the
// permit, room in the content cache, storing). Each step is a plain call on the store; run it in the storage step
// frame (storage_step.hpp). The steps that store a body own the caller's download permit and give it back when
// they end, whatever the outcome.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::contracts::runtime {
class SemaphorePermit;
}

namespace quillpost::sync {

// Parses the downloaded message and hands its body, search terms (the cached header terms with the new body text)
// and, for Exchange, Graph and Gmail accounts, its attachment list to the store's body cache. True when stored
// now, false when the same body was already there.
[[nodiscard]] SyncResult<bool> store_message_body(store::Store& store, const contracts::MessageRow& row,
                                                  std::span<const std::uint8_t> raw);

// A downloaded message with the row it was downloaded for.
struct DownloadedBody {
    contracts::MessageRow row;
    std::span<const std::uint8_t> raw;
};
// The bodies of one account's batch, stored as store_message_body stores one, in one transaction: one answer per
// body up to and including the first CacheLimit (the bodies after it were not tried); a body whose row changed or
// went meanwhile answers its error and the others are stored all the same.
[[nodiscard]] SyncResult<std::vector<SyncResult<bool>>> store_message_bodies(store::Store& store,
                                                                             std::span<const DownloadedBody> bodies);

// Offline bodies.
[[nodiscard]] SyncResult<bool> read_download_on_open(store::Store& store, contracts::LocalId account_id);

struct OfflineDownloadPlan {
    contracts::AccountStatistics statistics;
    std::vector<contracts::MessageRow> batch;  // empty while the policy downloads on open
};
[[nodiscard]] SyncResult<OfflineDownloadPlan> plan_offline_download(store::Store& store, contracts::LocalId account_id,
                                                                    std::uint32_t batch_size,
                                                                    std::int64_t now_unix_seconds);
[[nodiscard]] SyncResult<std::string> read_folder_path(store::Store& store, contracts::LocalId folder_id);
// Whether to download the message's body now: not while the policy downloads on open or the body is cached, and
// only within the policy's window (a message received exactly at the cutoff is inside).
[[nodiscard]] SyncResult<bool> check_offline_download(store::Store& store, contracts::LocalId account_id,
                                                      contracts::LocalId message_id, std::int64_t now_unix_seconds);
[[nodiscard]] SyncResult<bool> store_offline_body(store::Store& store, const contracts::MessageRow& row,
                                                  std::span<const std::uint8_t> raw,
                                                  contracts::runtime::SemaphorePermit permit);
// After CacheLimit: the message waits for room in the device mail cache.
[[nodiscard]] SyncResult<void> defer_offline_body(store::Store& store, contracts::LocalId message_id,
                                                  std::uint64_t required_bytes);

// One message on the user's request.
[[nodiscard]] SyncResult<contracts::MessageRow> check_download_account(store::Store& store,
                                                                       contracts::LocalId message_id,
                                                                       contracts::LocalId account_id);
[[nodiscard]] SyncResult<bool> check_body_cached(store::Store& store, contracts::LocalId message_id);
// Makes room in the content cache (never evicting this message), then stores the body.
[[nodiscard]] SyncResult<bool> store_downloaded_body(store::Store& store, const contracts::MessageRow& row,
                                                     std::span<const std::uint8_t> raw,
                                                     contracts::runtime::SemaphorePermit permit);

}  // namespace quillpost::sync
