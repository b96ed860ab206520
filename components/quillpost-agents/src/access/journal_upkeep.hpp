#pragma once
// The journal's upkeep on the runtime: shares over their count (another program's entries, a restored backup) pruned,
// and the free pages given back to the file system, each a short turn under the journal's lock, the lock and the
// runtime thread given back to the window's and the agents' work between turns. Internal: brings in Boost.Asio.

#include <memory>

#include "quillpost/agents/journal.hpp"
#include "quillpost/contracts/runtime/task.hpp"

namespace quillpost::agents {

// The audit's shares brought back to their counts, then the pages that freed returned. Ends once nothing is left,
// at the first failure, or once the journal is stopping.
[[nodiscard]] contracts::runtime::Awaitable<void> keep_agent_journal(std::shared_ptr<AgentJournal> journal);
// The free pages returned alone (after a grant's deletion), ending as `keep_agent_journal` does.
[[nodiscard]] contracts::runtime::Awaitable<void> compact_agent_journal_in_turns(std::shared_ptr<AgentJournal> journal);

}  // namespace quillpost::agents
