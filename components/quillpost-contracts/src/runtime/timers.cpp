#include "quillpost/contracts/runtime/timers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quillpost::contracts::runtime {
namespace {

class SystemTimers final : public Timers {
  public:
    const Clock& clock() const override { return system_clock(); }
    Awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    Awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !error;
    }
};

}  // namespace

Timers& system_timers() {
    static SystemTimers timers;
    return timers;
}

std::shared_ptr<detail::Waiter> ManualTimers::register_sleeper(std::chrono::steady_clock::time_point deadline,
                                                               const Executor& executor) {
    // The clock is read under the same lock as advance() moves it, so no deadline is passed unseen.
    MutexLock lock(mutex_);
    if (clock_.steady_now() >= deadline) return nullptr;
    auto waiter = std::make_shared<detail::Waiter>(executor);
    sleepers_.emplace(deadline, waiter);
    return waiter;
}

void ManualTimers::forget_sleeper(std::chrono::steady_clock::time_point deadline,
                                  const std::shared_ptr<detail::Waiter>& waiter) {
    MutexLock lock(mutex_);
    auto [first, last] = sleepers_.equal_range(deadline);
    for (auto it = first; it != last; ++it) {
        if (it->second == waiter) {
            sleepers_.erase(it);
            break;
        }
    }
}

Awaitable<void> ManualTimers::sleep_until(std::chrono::steady_clock::time_point deadline) {
    auto waiter = register_sleeper(deadline, co_await boost::asio::this_coro::executor);
    if (!waiter) co_return;
    detail::WaitGuard guard([this, waiter, deadline] { forget_sleeper(deadline, waiter); });
    co_await waiter->wait();
    guard.done();
}

Awaitable<bool> ManualTimers::wait_until(std::chrono::steady_clock::time_point deadline) {
    auto waiter = register_sleeper(deadline, co_await boost::asio::this_coro::executor);
    if (!waiter) co_return true;
    detail::WaitGuard guard([this, waiter, deadline] { forget_sleeper(deadline, waiter); });
    const bool reached = co_await waiter->wait_quietly();
    if (reached) guard.done();
    co_return reached;
}

void ManualTimers::advance(std::chrono::nanoseconds by) {
    MutexLock lock(mutex_);
    clock_.advance(by);
    const auto now = clock_.steady_now();
    while (!sleepers_.empty() && sleepers_.begin()->first <= now) {
        sleepers_.begin()->second->fire();
        sleepers_.erase(sleepers_.begin());
    }
}

std::optional<std::chrono::nanoseconds> ManualTimers::advance_to_next() {
    std::chrono::nanoseconds step{0};
    {
        MutexLock lock(mutex_);
        if (sleepers_.empty()) return std::nullopt;
        const auto now = clock_.steady_now();
        if (sleepers_.begin()->first > now) step = sleepers_.begin()->first - now;
    }
    advance(step);
    return step;
}

std::size_t ManualTimers::sleeping() const {
    MutexLock lock(mutex_);
    return sleepers_.size();
}

std::optional<std::chrono::steady_clock::time_point> ManualTimers::next_deadline() const {
    MutexLock lock(mutex_);
    if (sleepers_.empty()) return std::nullopt;
    return sleepers_.begin()->first;
}

}  // namespace quillpost::contracts::runtime
