#include "quillpost/sync/push_session.hpp"

#include <stop_token>

#include <boost/asio/post.hpp>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;

struct PushSession::State {
    contracts::Mutex mutex;
    std::shared_ptr<contracts::PushStream> stream;
    rt::Executor pool;
    std::stop_source stop;
    bool in_flight QUILLPOST_GUARDED_BY(mutex) = false;
    std::optional<contracts::ProviderResult<contracts::PushNotification>> ready QUILLPOST_GUARDED_BY(mutex);
    rt::detail::WaitQueue waiters QUILLPOST_GUARDED_BY(mutex);
};

PushSession::PushSession(std::unique_ptr<contracts::PushStream> stream, rt::Executor pool)
    : state_(std::make_shared<State>()) {
    state_->stream = std::move(stream);
    state_->pool = std::move(pool);
}

PushSession::~PushSession() {
    state_->stop.request_stop();
    // A stream may take a while to close: an Exchange stream joins its reader thread, whose request notices that
    // it was given up only at its transfer's next progress call, up to a second later. The session is dropped on
    // the runtime's thread (after each round the account's busy transfers refused), so its last hold on the stream
    // goes to the pool, where that wait holds up nothing; there it used to stop every task of the runtime, a
    // running transfer's included, for that long.
    const rt::Executor pool = state_->pool;
    boost::asio::post(pool, [state = std::move(state_)]() mutable { state.reset(); });
}

rt::Awaitable<contracts::ProviderResult<contracts::PushNotification>> PushSession::next() {
    auto executor = co_await boost::asio::this_coro::executor;
    auto state = state_;
    for (;;) {
        std::shared_ptr<rt::detail::Waiter> waiter;
        {
            contracts::MutexLock lock(state->mutex);
            if (state->ready) {
                auto item = std::move(*state->ready);
                state->ready.reset();
                co_return item;
            }
            if (!state->in_flight) {
                state->in_flight = true;
                boost::asio::post(state->pool, [state] {
                    std::optional<contracts::ProviderResult<contracts::PushNotification>> item;
                    try {
                        item.emplace(state->stream->next(state->stop.get_token()));
                    } catch (...) {
                        item.emplace(std::unexpected(contracts::protocol_error(texts::kPushStreamFailed)));
                    }
                    contracts::MutexLock done(state->mutex);
                    state->in_flight = false;
                    state->ready = std::move(item);
                    state->waiters.wake_all();
                });
            }
            waiter = state->waiters.enqueue(executor);
        }
        rt::detail::WaitGuard guard([state, waiter] {
            contracts::MutexLock lock(state->mutex);
            state->waiters.erase(waiter);
        });
        co_await waiter->wait();
        guard.done();
    }
}

}  // namespace quillpost::sync
