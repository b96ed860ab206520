// The actions whose move jobs were stored begun and not yet sent, kept by the Core: the first of an action's runs to
// take the account's locks takes the action out, whichever of its jobs that run is for.

#include "transfers/begun_moves.hpp"

#include <utility>

#include "transfers/transfer_engine.hpp"

namespace quillpost::core {

using contracts::LocalId;

void keep_begun_moves(const Core& core, const std::vector<contracts::Job>& jobs) {
    std::vector<LocalId> ids;
    ids.reserve(jobs.size());
    for (const auto& job : jobs) ids.push_back(job.id);
    core.keep_begun_moves(std::move(ids));
}

bool awaits_begun_moves(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, false).has_value();
}

std::optional<std::vector<LocalId>> begun_action_jobs(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, false);
}

std::optional<std::vector<LocalId>> take_begun_action(const Core& core, LocalId job_id) {
    return core.begun_moves_of(job_id, true);
}

}  // namespace quillpost::core
