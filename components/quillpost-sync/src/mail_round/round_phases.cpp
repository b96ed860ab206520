/*
 * Binds these members of RoundSteps to the free coroutines that do the work, passing the round on
 * and handing back the inner result, error included, without changing it.
 */
#include "inbound/inbound_collections.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/round.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;

rt::Awaitable<SyncResult<void>> RoundSteps::sync_contacts(RoundContext& round) {
    co_return co_await sync_contact_collections(round);
}

rt::Awaitable<SyncResult<void>> RoundSteps::sync_calendars(RoundContext& round) {
    co_return co_await sync_account_calendars(round);
}

rt::Awaitable<SyncResult<void>> RoundSteps::sync_tasks(RoundContext& round) {
    co_return co_await sync_task_collections(round);
}

rt::Awaitable<SyncResult<std::vector<contracts::RemoteRef>>> RoundSteps::reconcile_mail(RoundContext& round) {
    co_return co_await mail_reconcile_round(round);
}

rt::Awaitable<SyncResult<std::uint64_t>> RoundSteps::download_offline_batch(RoundContext& round, std::uint64_t limit) {
    // The qualifier is needed: unqualified, the name would find this member first and the call
    // would recurse.
    co_return co_await sync::download_offline_batch(round, limit);
}

}  // namespace quillpost::sync
