#pragma once
// One sync round of one account: under a process-wide round permit, the replay of queued local changes, then, when
// a full synchronisation is due, the contacts, calendar and tasks phases, the mail reconciliation and the opening
// of a push session; then, with the permit given back, one batch of offline bodies, which stops at the next message
// when the account is woken (a change of the user's waits for the next round), so that background downloads hold
// neither the account's own changes nor another account's round; a change of the user's that comes due while the
// mail reconciliation reads the server ends the read there, and the round with it, as busy. The phases themselves
// sit behind RoundSteps; the round fixes their order, turns collaboration failures into warnings and returns its
// outcome to the actor.
// Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/push_session.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Operations that end a round after this many items ask for the next round at once.
inline constexpr std::uint64_t kOutboundBatch = 20;
// Bodies for offline use: each run of a batch (kOfflineFetchMessages, bounded in bytes) costs one flush of the disk,
// which takes as long for one message as for a hundred, and a batch of several runs reads the next run from the
// server while the store adopts the one before.
inline constexpr std::uint64_t kOfflineBatch = 1000;
// A round that runs longer is stopped; its permit goes to the next account and it is retried like a network error.
inline constexpr std::chrono::minutes kRoundLimit{30};

// The actor's state that rounds read and write; it lives in the actor across rounds.
struct RoundState {
    bool mail_enabled = false;
    bool full_sync_due = true;
    bool outbound_checked = false;
    std::chrono::steady_clock::time_point last_full_sync{};
    std::shared_ptr<PushSession> push_session;
    std::optional<contracts::UserText> contacts_warning;
    std::optional<contracts::UserText> calendar_warning;
    std::optional<contracts::UserText> tasks_warning;
    // The resources that a server lists but serves unreadably (an appointment that ends before it starts), each named
    // under its area and collection. They are warnings of the round that found them: the rest of their collection is
    // in, so they leave the account synchronised.
    std::vector<contracts::UserText> left_out;
};

// What asks a running offline batch to stop at the next message: the stop, and a notification of it for a batch that
// waits for its download permit meanwhile.
struct OfflineYield {
    std::stop_source stop;
    contracts::runtime::Notify asked;
    [[nodiscard]] bool requested() const noexcept { return stop.stop_requested(); }
    void request() {
        stop.request_stop();
        asked.notify_one();
    }
};

// What stops a round's server reads when local work of the user's comes due while a phase of the round holds the
// account's outbound lock (the work could not be claimed meanwhile). A phase opens it once it holds the lock, after
// the round found nothing due, so that a wake-up for work the round's replay sent before (a change handed to it)
// stops nothing; the driver stops what was opened last. Until the phase closes it at its end, a busy end of the round
// is that work come due (or a transfer asked for meanwhile), not another operation holding the account: the round
// held the lock. Used on the actor's strand; the tokens may go to any thread.
class ChangeDue {
  public:
    std::stop_token open() {
        source_ = std::stop_source();
        held_ = true;
        return source_.get_token();
    }
    void close() noexcept { held_ = false; }
    void request() { source_.request_stop(); }
    [[nodiscard]] bool held() const noexcept { return held_; }

  private:
    std::stop_source source_;
    bool held_ = false;
};

// A flag change claimed by the write that queued it, handed to the account's next round, which sends it before it
// claims anything. Holds one at most: its guard holds the account's outbound lock, so no second one can be claimed
// meanwhile. Dropped unsent (the account's task ends), it leaves its operations in flight for the next claim.
// A change of the user's being written for the account is announced here first, as it may be handed on before its
// write commits: while one is announced, a round's reads give way to it (the round lets go of the lock that the
// write's claim needs), and a round's replay waits for it to be handed or withdrawn rather than take the lock.
class HandedFlagChanges {
  public:
    // False when one waits already; the change given is then dropped as unsent.
    bool hand(store::ClaimedFlagChange change) {
        {
            contracts::MutexLock lock(mutex_);
            if (waiting_) return false;
            waiting_.emplace(std::move(change));
        }
        changed_.notify_one();
        return true;
    }
    std::optional<store::ClaimedFlagChange> take() {
        contracts::MutexLock lock(mutex_);
        return std::exchange(waiting_, std::nullopt);
    }

    void announce() {
        contracts::MutexLock lock(mutex_);
        ++announced_;
    }
    void withdraw() {
        {
            contracts::MutexLock lock(mutex_);
            if (announced_ > 0) --announced_;
        }
        changed_.notify_one();
    }
    [[nodiscard]] bool announced() {
        contracts::MutexLock lock(mutex_);
        return announced_ > 0;
    }
    // Completes once a change waits to be taken or none is announced any more.
    contracts::runtime::Awaitable<void> handed_or_withdrawn() {
        for (;;) {
            {
                contracts::MutexLock lock(mutex_);
                if (waiting_ || announced_ == 0) co_return;
            }
            co_await changed_.notified();
        }
    }

  private:
    contracts::Mutex mutex_;
    std::optional<store::ClaimedFlagChange> waiting_ QUILLPOST_GUARDED_BY(mutex_);
    std::uint32_t announced_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    contracts::runtime::Notify changed_;
};

// What the actor lends a round for its length.
struct RoundContext {
    const store::StorageWorker& worker;
    std::shared_ptr<contracts::AccountProvider> provider;
    contracts::LocalId account_id;
    StatusPublisher& status;
    RoundState& state;
    ProviderCallScope calls;  // the blocking pool, the timers and the limit of one server call
    // Set by the driver while the round's offline batch runs; none otherwise.
    OfflineYield* yield = nullptr;
    // The flag change handed to the account's rounds to send first; none for an actor without one.
    HandedFlagChanges* handed = nullptr;
    // Opened by the phases that hold the account's outbound lock (the mail reconciliation, the contacts and tasks
    // runs) and stopped by the driver when local work of the user's comes due for the account meanwhile (a flag set
    // that could not be claimed): their server reads then stop where they are and the round ends as busy, so that
    // the next round sends the change and reads again. None outside the driver.
    ChangeDue* change_due = nullptr;
};

struct RoundOutcome {
    std::uint64_t downloaded = 0;  // candidates of the offline batch when it ran through
    bool outbound_batch_full = false;
    // The offline batch stopped early for a wake-up; the rest of it follows the next round.
    bool offline_yielded = false;
    // A phase that held the account's outbound lock ended busy: work of the user's came due meanwhile, which the
    // next round, at once, sends before it reads the server again.
    bool change_came_due = false;
    friend bool operator==(const RoundOutcome&, const RoundOutcome&) = default;
};

// The phases and storage steps a round (and the actor) call. Every one has its real body here (the contacts,
// calendar and tasks phases in src/inbound/, mail and offline bodies in mail_round.hpp); tests
// override single phases.
class RoundSteps {
  public:
    virtual ~RoundSteps() = default;

    // Replays up to `limit` queued local operations; answers how many were replayed.
    virtual contracts::runtime::Awaitable<SyncResult<std::uint64_t>> outbound_replay(RoundContext& round,
                                                                                    std::uint64_t limit);
    virtual contracts::runtime::Awaitable<SyncResult<void>> sync_contacts(RoundContext& round);
    virtual contracts::runtime::Awaitable<SyncResult<void>> sync_calendars(RoundContext& round);
    virtual contracts::runtime::Awaitable<SyncResult<void>> sync_tasks(RoundContext& round);
    // The mail reconciliation; answers the folders to watch for push.
    virtual contracts::runtime::Awaitable<SyncResult<std::vector<contracts::RemoteRef>>> reconcile_mail(
        RoundContext& round);
    // One batch of offline bodies; answers the number of messages in the batch.
    virtual contracts::runtime::Awaitable<SyncResult<std::uint64_t>> download_offline_batch(RoundContext& round,
                                                                                            std::uint64_t limit);
    // Unix seconds of the account's earliest delayed send still in the future, if any.
    virtual contracts::runtime::Awaitable<SyncResult<std::optional<std::int64_t>>> next_send_time(
        const store::StorageWorker& worker, contracts::LocalId account);
    // Whether the account's download policy says "download on open" (then no offline batch runs).
    virtual contracts::runtime::Awaitable<SyncResult<bool>> download_on_open(const store::StorageWorker& worker,
                                                                            contracts::LocalId account);
    // Whether the mail round's guard would refuse the account as busy: local operations are due, or a copy or move
    // job involving the account is queued or running.
    virtual contracts::runtime::Awaitable<SyncResult<bool>> outbound_pending(const store::StorageWorker& worker,
                                                                            contracts::LocalId account);
};

struct RoundLimits {
    std::chrono::nanoseconds round = kRoundLimit;
    std::chrono::nanoseconds provider_call = kProviderCallLimit;
};

// Runs one round: waits for a permit of `permits` (first come, first served), then runs the round under the round
// limit, and gives the permit back on every exit. A notification of `wake` (the account's wake-up, null for none)
// while the round runs stops the mail reconciliation's server reads when local work of the account is due by then
// (RoundContext::change_due), and is stored again for the actor when the round ends. The offline batch then runs
// without the permit, under a limit of its own as long; a notification of `wake` while it runs stops it at the next
// message and stays stored for the actor, which then runs the next round at once.
contracts::runtime::Awaitable<SyncResult<RoundOutcome>> account_sync_driver(RoundContext& round, RoundSteps& steps,
                                                                           contracts::runtime::FairSemaphore& permits,
                                                                           std::chrono::nanoseconds limit,
                                                                           contracts::runtime::Notify* wake = nullptr);

}  // namespace quillpost::sync
