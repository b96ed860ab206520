#pragma once
// The actions whose move jobs were stored begun (store::create_begun_server_moves) and not yet sent: kept in memory
// for the first of their runs to take the locks.

#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The jobs of the begun action that has the job, in the order of their ids, left kept; none where there is none.
[[nodiscard]] std::optional<std::vector<contracts::LocalId>> begun_action_jobs(const Core& core,
                                                                               contracts::LocalId job_id);
// The same, taken out so that no other run sends them again.
[[nodiscard]] std::optional<std::vector<contracts::LocalId>> take_begun_action(const Core& core,
                                                                               contracts::LocalId job_id);

}  // namespace quillpost::core
