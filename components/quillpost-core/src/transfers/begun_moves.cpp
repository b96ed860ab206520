// The actions whose move jobs were stored begun and not yet sent, for each store of this process: the first of an
// action's runs to take the account's locks takes the action out, whichever of its jobs that run is for.

#include "transfers/begun_moves.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core {
namespace {

using contracts::LocalId;

class BegunActions {
  public:
    void keep(const std::shared_ptr<store::Store>& store, std::vector<LocalId> jobs) {
        contracts::MutexLock lock(mutex_);
        // A store closed meanwhile takes its actions with it.
        std::erase_if(actions_, [](const Kept& kept) { return kept.first.expired(); });
        actions_.emplace_back(store, std::move(jobs));
    }
    std::optional<std::vector<LocalId>> jobs(const std::shared_ptr<store::Store>& store, LocalId job_id, bool take) {
        contracts::MutexLock lock(mutex_);
        const auto found = std::ranges::find_if(actions_, [&](const Kept& kept) {
            return kept.first.lock() == store && std::ranges::find(kept.second, job_id) != kept.second.end();
        });
        if (found == actions_.end()) return std::nullopt;
        if (!take) return found->second;
        std::vector<LocalId> jobs = std::move(found->second);
        actions_.erase(found);
        return jobs;
    }

  private:
    using Kept = std::pair<std::weak_ptr<store::Store>, std::vector<LocalId>>;
    contracts::Mutex mutex_;
    std::vector<Kept> actions_ QUILLPOST_GUARDED_BY(mutex_);
};

BegunActions& begun_actions() {
    static BegunActions actions;
    return actions;
}

}  // namespace

void keep_begun_moves(const Core& core, const std::vector<contracts::Job>& jobs) {
    std::vector<LocalId> ids;
    for (const auto& job : jobs) ids.push_back(job.id);
    if (!ids.empty()) begun_actions().keep(core.store(), std::move(ids));
}

bool awaits_begun_moves(const Core& core, LocalId job_id) {
    return begun_actions().jobs(core.store(), job_id, false).has_value();
}

std::optional<std::vector<LocalId>> begun_action_jobs(const Core& core, LocalId job_id) {
    return begun_actions().jobs(core.store(), job_id, false);
}

std::optional<std::vector<LocalId>> take_begun_action(const Core& core, LocalId job_id) {
    return begun_actions().jobs(core.store(), job_id, true);
}

}  // namespace quillpost::core
