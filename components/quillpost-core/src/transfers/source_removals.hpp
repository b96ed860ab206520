#pragma once
// The sources of moves into Local Folders waiting to be removed from their server, for each source account: a job
// whose batch is placed posts its sources here and waits for the account's removal permit
// (Core::source_removal_queue). Whichever run holds that permit waits for the batches still under way (up to a
// bound), then removes the sources of every job waiting by then in one check and one removal on the server, and
// settles each job's request with what became of its own sources; each job then records its own steps. A run that
// ends without settling what it took (cancelled, failed) leaves those requests waiting for the next holder of the
// permit. The board also keeps the account's placing turn, which orders the batches' placing into Local Folders, and
// the batches that wait for it ready to be placed, which the holder of the turn places with its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/mail/local_messages.hpp"

namespace quillpost::core {

// One job's sources, each with whether this run read its content from the server and the digest of what was placed.
struct SourceRemovalRequest {
    contracts::LocalId job_id;
    std::vector<contracts::RemoteRef> sources;
    std::vector<bool> read_here;
    std::vector<contracts::Fingerprint> digests;
    // The job's item of each source.
    std::vector<std::uint32_t> seqs;
    // How each source stood when checked while its batch waited for the placing; none where it was not (it is
    // checked with the removal then).
    std::vector<std::optional<contracts::SourceStanding>> checked_ahead;
    // Notified once the request is settled.
    contracts::runtime::Notify settled;
};

// What became of one request's sources: for each, removed now or found gone already. `may_go_on` false: the job was
// paused or cancelled meanwhile, and none of its sources was touched. `finished`: the removed ones' steps to done and
// the clean-up of their rows are recorded already, with those of the other jobs of the removal in one write.
struct SourceRemovalOutcome {
    bool may_go_on = true;
    std::vector<bool> removed;
    bool finished = false;
};

// A batch downloaded and parsed for its placing into Local Folders, waiting for the account's placing turn: the run
// that holds the turn may take it into its own placing, so that the batches ready together share one transaction
// and one flush of their files. Settled by that run before it hands the turn on.
struct PlacingOffer {
    contracts::LocalId job_id;
    contracts::RemoteRef target;  // the job's destination folder
    // Read by the run that takes it while the offer's own run waits; back with that run once settled or withdrawn.
    std::shared_ptr<store::ParsedLocalPlacements> parsed;
    // The receipts of the batch's items in order, once placed; none when the placing that took it failed (its own
    // run then places it alone).
    std::optional<std::vector<store::LocalTransferReceipt>> receipts;
    bool taken = false;
    bool settled = false;
    contracts::runtime::Notify done;
};

// Thread-safe.
class SourceRemovalBoard {
  public:
    // One permit, first come first served: the placing into Local Folders of a batch downloaded from the account,
    // which a job waits for holding its transfer permit, and holds once it has handed that permit on to the next
    // job's download.
    contracts::runtime::Awaitable<contracts::runtime::SemaphorePermit> placing_turn() { return placing_->acquire(); }
    // Whether another batch waits for the placing turn already.
    bool placing_awaited() const { return placing_->waiting() > 0; }
    // How many batches wait for the placing turn.
    std::size_t placings_awaited() const { return placing_->waiting(); }

    void offer(const std::shared_ptr<PlacingOffer>& offer) {
        contracts::MutexLock lock(mutex_);
        offers_.push_back(offer);
    }
    // Takes the offer back for its own run's placing; false when a placing took it (it is settled before that
    // placing hands the turn on).
    bool withdraw(const std::shared_ptr<PlacingOffer>& offer) {
        contracts::MutexLock lock(mutex_);
        if (offer->taken) return false;
        std::erase(offers_, offer);
        return true;
    }
    // For the holder of the placing turn: the waiting offers into `target`, oldest first, while their messages stay
    // within `most` together.
    std::vector<std::shared_ptr<PlacingOffer>> take_offers(const contracts::RemoteRef& target, std::size_t most) {
        contracts::MutexLock lock(mutex_);
        std::vector<std::shared_ptr<PlacingOffer>> taken;
        std::size_t messages = 0;
        for (auto at = offers_.begin(); at != offers_.end();) {
            const std::size_t size = (*at)->parsed->messages.size();
            if ((*at)->target != target || messages + size > most) {
                ++at;
                continue;
            }
            messages += size;
            (*at)->taken = true;
            taken.push_back(std::move(*at));
            at = offers_.erase(at);
        }
        return taken;
    }
    void settle_offer(const std::shared_ptr<PlacingOffer>& offer,
                      std::optional<std::vector<store::LocalTransferReceipt>> receipts) {
        {
            contracts::MutexLock lock(mutex_);
            if (offer->settled) return;
            offer->receipts = std::move(receipts);
            offer->settled = true;
        }
        offer->done.notify_one();
    }
    // What the last removal by the message and the last placing alone cost for each of their messages; whether the
    // former is well under the latter (under half), so that a placing may take the batches waiting with its own.
    void note_removal(std::chrono::steady_clock::duration took, std::size_t messages) {
        contracts::MutexLock lock(mutex_);
        if (messages > 0) removal_each_ = took / messages;
    }
    void note_placing(std::chrono::steady_clock::duration took, std::size_t messages) {
        contracts::MutexLock lock(mutex_);
        if (messages > 0) placing_each_ = took / messages;
    }
    bool removal_keeps_up() const {
        contracts::MutexLock lock(mutex_);
        return removal_each_ && placing_each_ && *removal_each_ * 2 < *placing_each_;
    }

    // Whether a placing took the offer and settled it; its receipts are then the offer's.
    bool offer_settled(const std::shared_ptr<PlacingOffer>& offer) const {
        contracts::MutexLock lock(mutex_);
        return offer->settled;
    }

    void post(const std::shared_ptr<SourceRemovalRequest>& request) {
        {
            contracts::MutexLock lock(mutex_);
            waiting_.push_back(Entry{request, std::nullopt});
        }
        changed_.notify_one();
    }

    // A batch downloaded and placed beside the removals, counted while under way: a removal waits for the batches
    // under way to join it, as a removal of the same folder on another session slows their download down.
    class Downloading {
      public:
        explicit Downloading(std::shared_ptr<SourceRemovalBoard> board) : board_(std::move(board)) {
            contracts::MutexLock lock(board_->mutex_);
            ++board_->downloading_;
        }
        ~Downloading() { end(); }
        void end() {
            if (!board_) return;
            {
                contracts::MutexLock lock(board_->mutex_);
                --board_->downloading_;
            }
            board_->changed_.notify_one();
            board_.reset();
        }
        Downloading(const Downloading&) = delete;
        Downloading& operator=(const Downloading&) = delete;

      private:
        std::shared_ptr<SourceRemovalBoard> board_;
    };
    bool downloading() const {
        contracts::MutexLock lock(mutex_);
        return downloading_ > 0;
    }
    // A batch downloaded for its placing: a removal waiting while batches keep coming counts it as one come.
    void downloaded() { changed_.notify_one(); }
    // Completes on a request posted, a batch downloaded or a download ended since the last wait.
    contracts::runtime::Awaitable<void> changed() { return changed_.notified(); }

    // The requests still waiting whose owners still wait, oldest first: what the holder of the removal permit takes.
    std::vector<std::shared_ptr<SourceRemovalRequest>> waiting() {
        contracts::MutexLock lock(mutex_);
        std::erase_if(waiting_, [](const Entry& entry) { return entry.request.expired() && !entry.outcome; });
        std::vector<std::shared_ptr<SourceRemovalRequest>> taken;
        for (const Entry& entry : waiting_)
            if (!entry.outcome)
                if (auto request = entry.request.lock()) taken.push_back(std::move(request));
        return taken;
    }

    void settle(const std::shared_ptr<SourceRemovalRequest>& request, SourceRemovalOutcome outcome) {
        {
            contracts::MutexLock lock(mutex_);
            for (Entry& entry : waiting_)
                if (entry.request.lock() == request) entry.outcome = std::move(outcome);
        }
        request->settled.notify_one();
    }

    // The request's outcome once settled, which leaves the board with it.
    std::optional<SourceRemovalOutcome> take_outcome(const std::shared_ptr<SourceRemovalRequest>& request) {
        contracts::MutexLock lock(mutex_);
        for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
            if (at->request.lock() != request || !at->outcome) continue;
            std::optional<SourceRemovalOutcome> outcome = std::move(at->outcome);
            waiting_.erase(at);
            return outcome;
        }
        return std::nullopt;
    }

    std::size_t size() const {
        contracts::MutexLock lock(mutex_);
        return waiting_.size();
    }

  private:
    struct Entry {
        std::weak_ptr<SourceRemovalRequest> request;
        std::optional<SourceRemovalOutcome> outcome;
    };
    std::shared_ptr<contracts::runtime::FairSemaphore> placing_ = contracts::runtime::FairSemaphore::create(1);
    contracts::runtime::Notify changed_;
    mutable contracts::Mutex mutex_;
    std::vector<Entry> waiting_ QUILLPOST_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<PlacingOffer>> offers_ QUILLPOST_GUARDED_BY(mutex_);
    std::optional<std::chrono::steady_clock::duration> removal_each_ QUILLPOST_GUARDED_BY(mutex_);
    std::optional<std::chrono::steady_clock::duration> placing_each_ QUILLPOST_GUARDED_BY(mutex_);
    int downloading_ QUILLPOST_GUARDED_BY(mutex_) = 0;
};

}  // namespace quillpost::core
