/*
 * Repeats a small database step until it reports nothing left or fails, handing back the journal's
 * lock and the thread after a step that leaves more; upkeep prunes first and compacts second,
 * since deleted rows are what leave pages to return.
 */
#include "access/journal_upkeep.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/contracts/runtime/semaphore.hpp"

namespace quillpost::agents {

namespace {

// Turns of `turn` (true while more is left) until it is done or fails, or the journal stops.
template <class Turn>
contracts::runtime::Awaitable<void> in_turns(const std::shared_ptr<AgentJournal>& journal, Turn turn) {
    for (;;) {
        if (journal->stopping()) co_return;
        {
            auto held = co_await journal->semaphore().acquire();
            // Asked again under the lock, since the journal may have begun to stop while this
            // coroutine waited for it.
            if (journal->stopping()) co_return;
            auto more = turn(journal->connection());
            if (!more || !*more) co_return;
        }
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
}

}  // namespace

contracts::runtime::Awaitable<void> keep_agent_journal(std::shared_ptr<AgentJournal> journal) {
    co_await in_turns(journal, [](sqlite3& db) { return prune_agent_audit(db); });
    co_await in_turns(journal, [](sqlite3& db) { return compact_agent_journal(db); });
}

contracts::runtime::Awaitable<void> compact_agent_journal_in_turns(std::shared_ptr<AgentJournal> journal) {
    co_await in_turns(journal, [](sqlite3& db) { return compact_agent_journal(db); });
}

}  // namespace quillpost::agents
