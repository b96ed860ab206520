#pragma once
// The frame of every storage step of the sync engine: one closure on the blocking pool that owns its inputs, runs
// its store calls with the thread's writes classed as background work of the writer queue (the previous class is
// restored on every way out, a crash included), and hands back its value or a SyncError. A step that ends without
// a result (it threw, or the pool dropped it) is WorkerStopped. Brings in Boost.Asio.

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/store/writer_queue.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// A store call's outcome as a step's result: a store failure becomes SyncError::Store unchanged.
template <class T>
[[nodiscard]] SyncResult<T> from_store(std::expected<T, store::StoreError> result) {
    if (!result) return std::unexpected(SyncError(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

template <class Step>
using StepResult = std::invoke_result_t<Step&, store::Store&>;

// `step(Store&)` answers a SyncResult<T>. The step is held by a shared pointer on its way to the pool: the
// closures handed through coroutine frames then carry only a copyable handle (the toolchain's coroutines have
// trouble with move-only captures).
template <class Step>
contracts::runtime::Awaitable<StepResult<Step>> run_storage_step(const store::StorageWorker& worker, Step step) {
    auto held = std::make_shared<Step>(std::move(step));
    return worker.run([held](store::Store& store) {
        return store::with_background_writes([&] { return (*held)(store); });
    });
}

// A step that is lent the account's outbound session: `step(Store&, Session&)` answers a SyncResult<T>. On success
// the session comes back with the value; on any failure the step drops it before it returns, which releases the
// outbound lock, and only the error comes back.
template <class Session, class Step>
auto run_session_step(const store::StorageWorker& worker, Session session, Step step) {
    using Inner = std::invoke_result_t<Step&, store::Store&, Session&>;
    using T = typename Inner::value_type;
    using Out = std::conditional_t<std::is_void_v<T>, SyncResult<Session>, SyncResult<std::pair<Session, T>>>;
    auto closure = [session = std::optional<Session>(std::move(session)),
                    step = std::move(step)](store::Store& store) mutable -> Out {
        auto held = std::move(*session);
        session.reset();
        auto value = step(store, held);
        if (!value) return std::unexpected(std::move(value.error()));  // `held` is dropped here
        if constexpr (std::is_void_v<T>) {
            return Out(std::move(held));
        } else {
            return Out(std::in_place, std::move(held), std::move(*value));
        }
    };
    return run_storage_step(worker, std::move(closure));
}

// A step that ends the session it is lent: `call(Session&)` answers a std::expected<void, E> whose error becomes
// a SyncError. The session is dropped as soon as the call returns, on success too, so the lock is free before the
// awaiting code resumes.
template <class Session, class Call>
contracts::runtime::Awaitable<SyncResult<void>> run_ending_session_step(const store::StorageWorker& worker,
                                                                        Session session, Call call) {
    auto closure = [session = std::optional<Session>(std::move(session)),
                    call = std::move(call)](store::Store&) mutable -> SyncResult<void> {
        auto done = [&] {
            Session held = std::move(*session);
            session.reset();
            return call(held);
        }();
        if (!done) return std::unexpected(SyncError(std::move(done.error())));
        return {};
    };
    return run_storage_step(worker, std::move(closure));
}

}  // namespace quillpost::sync
