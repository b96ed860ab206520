#include "accounts/credential_lock_wait.hpp"

#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quillpost::core {

contracts::runtime::SemaphorePermit wait_for_permit(const std::shared_ptr<contracts::runtime::FairSemaphore>& lock) {
    // The wait is an ordinary request of the lock's queue, served on a loop of this thread's own: the permit's
    // holder hands it over by waking that loop, whichever thread it runs on.
    boost::asio::io_context here;
    auto busy = boost::asio::make_work_guard(here);
    std::optional<contracts::runtime::SemaphorePermit> permit;
    boost::asio::co_spawn(
        here,
        [&]() -> contracts::runtime::Awaitable<void> {
            try {
                permit.emplace(co_await lock->acquire());
            } catch (...) {
            }
            busy.reset();
        },
        boost::asio::detached);
    here.run();
    // Only a failure inside the lock itself ends the wait without a permit; the closure's caller reports it.
    if (!permit) throw std::runtime_error("credential lock wait ended without a permit");
    return std::move(*permit);
}

}  // namespace quillpost::core
