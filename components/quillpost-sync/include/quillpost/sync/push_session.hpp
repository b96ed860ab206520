#pragma once
// An account's open push stream, read from the runtime. The stream's blocking next() runs on the pool; one call
// at a time is in flight, and a wait that ends for another reason (a wake-up, the timer) leaves that call running
// for the next wait instead of abandoning it, since a stream is read by one call at a time. Dropping the session
// asks the call in flight to stop; the stream is released on the pool, once that call returns, never on the thread
// that drops the session. Brings in Boost.Asio.

#include <memory>
#include <mutex>
#include <optional>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::sync {

class PushSession {
  public:
    PushSession(std::unique_ptr<contracts::PushStream> stream, contracts::runtime::Executor pool);
    ~PushSession();
    PushSession(const PushSession&) = delete;
    PushSession& operator=(const PushSession&) = delete;

    // The stream's next item: an event, or the error that ended it. A call that threw reads as a Protocol error.
    contracts::runtime::Awaitable<contracts::ProviderResult<contracts::PushNotification>> next();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillpost::sync
