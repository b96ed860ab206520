#pragma once
// Calling a provider's blocking operation from a coroutine with a time limit. The call runs on the blocking pool;
// when the limit passes first, the call is asked to stop through its cancellation token, its result is dropped,
// and the caller gets a Network error at once, so a server that never answers cannot hold an account (or one of
// the process's round permits) for ever. A scope that gives way (a round's reads when a change of the user's comes
// due) stops its call in flight the same way and answers Busy, so that the change goes first. Brings in Boost.Asio.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/sync/sync_error.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

// The default limit of one server call.
inline constexpr std::chrono::seconds kProviderCallLimit{120};

struct ProviderCallScope {
    contracts::runtime::Executor pool;
    contracts::runtime::Timers* timers = nullptr;
    std::chrono::nanoseconds limit = kProviderCallLimit;
    // The Network error's detail when the limit passes first.
    contracts::Text timeout_text = texts::kServerTimedOut;
    // Counts the calls of this scope that are waiting for their provider, where someone watches for a silent
    // server; none otherwise.
    std::shared_ptr<std::atomic<std::uint32_t>> pending;
    // Stopped when the caller gives way to a change of the user's: a call in flight is asked to stop where it is, and
    // a call stopped so (or not started yet) answers Busy. None: the calls run to their end.
    std::stop_token give_way;
};

namespace detail {
template <class T, class F>
contracts::runtime::Awaitable<void> provider_call_into(contracts::runtime::Executor pool, std::shared_ptr<F> call,
                                                       std::stop_token give_way,
                                                       std::optional<contracts::ProviderResult<T>>* out) {
    // Lambdas and braced temporaries are named before a co_await: the toolchain's coroutines destroy such
    // temporaries twice when they appear inside the awaited expression.
    auto work = [call, give_way](std::stop_token token) {
        if (!give_way.stop_possible()) return (*call)(contracts::CancelToken(token));
        std::stop_source reading;
        const std::stop_callback with_call(token, [&reading] { reading.request_stop(); });
        const std::stop_callback with_give_way(give_way, [&reading] { reading.request_stop(); });
        return (*call)(contracts::CancelToken(reading.get_token()));
    };
    auto result = co_await contracts::runtime::run_blocking(pool, std::move(work));
    if (result) out->emplace(std::move(*result));
}
}  // namespace detail

// `call(const CancelToken&)` answers a ProviderResult<T>. A call that ends without a result (it threw) is
// WorkerStopped.
template <class T, class F>
contracts::runtime::Awaitable<SyncResult<T>> call_provider(const ProviderCallScope& scope, F call) {
    const auto gave_way = [] { return std::unexpected(SyncError(store::StoreError(store::store_error::Busy{}))); };
    if (scope.give_way.stop_requested()) co_return gave_way();
    std::optional<contracts::ProviderResult<T>> out;
    auto held = std::make_shared<F>(std::move(call));
    struct Pending {
        std::atomic<std::uint32_t>* count;
        explicit Pending(std::atomic<std::uint32_t>* c) : count(c) {
            if (count != nullptr) count->fetch_add(1);
        }
        ~Pending() {
            if (count != nullptr) count->fetch_sub(1);
        }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
    } pending(scope.pending.get());
    auto calling = detail::provider_call_into<T, F>(scope.pool, held, scope.give_way, &out);
    auto timeout = scope.timers->sleep_for(scope.limit);
    const auto winner = co_await contracts::runtime::first_of(std::move(calling), std::move(timeout));
    if (winner == 1)
        co_return std::unexpected(
            SyncError(contracts::ProviderError(contracts::ProviderError::Network{scope.timeout_text})));
    if (!out) co_return std::unexpected(SyncError(SyncError::WorkerStopped{}));
    // What a call stopped to give way answers is not the server's: the caller reads again later.
    if (!*out && scope.give_way.stop_requested()) co_return gave_way();
    if (!*out) co_return std::unexpected(SyncError(std::move(out->error())));
    if constexpr (std::is_void_v<T>) {
        co_return SyncResult<void>{};
    } else {
        co_return std::move(**out);
    }
}

}  // namespace quillpost::sync
