#pragma once
// Waiting for the first of several waits: all of them run at once; the first to complete wins, the others are
// cancelled and awaited before the answer, so nothing they own outlives the select. A source that is ready at once
// wins at once, so a busy source cannot starve one that became ready. And waiting for both of two operations run at
// once. Brings in Boost.Asio.

#include <cstddef>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::contracts::runtime {

// The index (0 or 1) of the wait that completed first. A wait that throws ends the select with its exception. A
// cancelled wait normally ends by an exception unwound through its frames; a time limit given as
// Timers::limit_for ends quietly instead, which is what a select against a limit that nearly always loses wants.
inline Awaitable<std::size_t> first_of(Awaitable<void> a, Awaitable<void> b) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto won = co_await (std::move(a) || std::move(b));
    co_return won.index();
}

inline Awaitable<std::size_t> first_of(Awaitable<void> a, Awaitable<void> b, Awaitable<void> c) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto won = co_await (std::move(a) || std::move(b) || std::move(c));
    co_return won.index();
}

// Both operations run at once; their results in order, once both have ended. One that throws cancels the other and
// ends the wait with its exception.
template <class A, class B>
Awaitable<std::tuple<A, B>> both_of(Awaitable<A> a, Awaitable<B> b) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_return co_await (std::move(a) && std::move(b));
}

// A wait that never completes by itself (a source that is absent), ending only when cancelled.
inline Awaitable<void> never() {
    detail::Waiter waiter(co_await boost::asio::this_coro::executor);
    co_await waiter.wait();
}

}  // namespace quillpost::contracts::runtime
