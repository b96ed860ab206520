#pragma once
// What lets the calls of every grant run at once outside the journal's lock: which grants have calls running,
// which have a change (new terms, a new token, revocation, deletion) waiting or under way, and which request ids are
// being run. A change counts at once, so that no call of its grant starts after it, and waits for the calls that
// started before; a call of a grant with a change counted waits until the change is done and proves its token
// again. A request id being run keeps a repeated call with it waiting until its receipt is written, so that the
// repeat is answered from the receipt rather than run again. Internal: brings in Boost.Asio.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::agents {

class GrantCalls;

// A running call, a counted change or a request id being run; move-only. Dropping it ends what it holds and wakes
// whoever waits for that.
class GrantHold {
  public:
    GrantHold(GrantHold&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          kind_(other.kind_),
          grant_id_(std::move(other.grant_id_)),
          request_id_(std::move(other.request_id_)) {}
    GrantHold& operator=(GrantHold&& other) noexcept;
    GrantHold(const GrantHold&) = delete;
    GrantHold& operator=(const GrantHold&) = delete;
    ~GrantHold() { release(); }
    void release() noexcept;

  private:
    friend class GrantCalls;
    enum class Kind : std::uint8_t { Call, Change, Request };
    GrantHold(std::shared_ptr<GrantCalls> owner, Kind kind, std::string grant_id, std::string request_id)
        : owner_(std::move(owner)), kind_(kind), grant_id_(std::move(grant_id)), request_id_(std::move(request_id)) {}
    std::shared_ptr<GrantCalls> owner_;
    Kind kind_ = Kind::Call;
    std::string grant_id_;
    std::string request_id_;
};

// Always held through a shared pointer (create()); holds keep it alive. Thread-safe; nothing here touches the
// journal, so it is used with or without the journal's lock.
class GrantCalls : public std::enable_shared_from_this<GrantCalls> {
  public:
    static std::shared_ptr<GrantCalls> create() { return std::shared_ptr<GrantCalls>(new GrantCalls()); }

    // A running call of the grant; none while a change of it is counted. Never waits. Taken under the journal's
    // lock in the same turn as the token check, so that the grant the call proved is the one it runs under.
    [[nodiscard]] std::optional<GrantHold> try_start_call(std::string_view grant_id);
    // Completes once no change of the grant is counted.
    contracts::runtime::Awaitable<void> changes_done(std::string grant_id);
    // Counts a change of the grant (no call of it starts from here) and completes once the grant's running calls
    // have ended. The journal's lock must not be held meanwhile: the running calls take it to finish.
    contracts::runtime::Awaitable<GrantHold> start_change(std::string grant_id);
    // The request id of the grant as being run; none while another call runs it. Never waits.
    [[nodiscard]] std::optional<GrantHold> try_claim_request(std::string_view grant_id, std::string_view request_id);
    // Completes once no call runs the request id of the grant.
    contracts::runtime::Awaitable<void> request_done(std::string grant_id, std::string request_id);

    [[nodiscard]] std::size_t running_calls(std::string_view grant_id) const;

  private:
    friend class GrantHold;
    struct GrantState {
        std::size_t calls = 0;
        std::size_t changes = 0;
        std::set<std::string, std::less<>> requests;
    };
    // What a wait waits for: no change of the grant counted, no call of it running, or the request id free.
    struct Awaited {
        GrantHold::Kind until_none_of = GrantHold::Kind::Call;
        std::string grant_id;
        std::string request_id;
    };
    GrantCalls() = default;

    contracts::runtime::Awaitable<void> wait_for(Awaited awaited);
    [[nodiscard]] bool settled_locked(const Awaited& awaited) const QUILLPOST_REQUIRES(mutex_);
    void end(GrantHold::Kind kind, const std::string& grant_id, const std::string& request_id) noexcept;

    mutable contracts::Mutex mutex_;
    std::map<std::string, GrantState, std::less<>> grants_ QUILLPOST_GUARDED_BY(mutex_);
    // Every wait, woken at each end; each looks at its own condition again.
    contracts::runtime::detail::WaitQueue waiters_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::agents
