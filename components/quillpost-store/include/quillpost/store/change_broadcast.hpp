#pragma once
// The store's change broadcast: every committed change is published as a StoreChange; each subscriber receives
// every record published after it subscribed, in publication order, from a ring of 256 records. A subscriber that
// falls further behind is told how many records it missed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/store_change.hpp"

namespace quillpost::store {

// The store publishes the shared change record; these are its names inside the store.
using StoreChange = contracts::StoreChange;
using ChangeKind = contracts::ChangeKind;
using ChangeAction = contracts::ChangeAction;

// A settings change (kind 9): no folder, no ids, account 1.
StoreChange settings_change(ChangeAction action = ChangeAction::Changed);

// What a receiver reads next: a record, or the number of records it missed by lagging behind.
struct ChangesMissed {
    std::uint64_t count = 0;
    friend bool operator==(const ChangesMissed&, const ChangesMissed&) = default;
};
using ChangeEvent = std::variant<StoreChange, ChangesMissed>;

namespace detail {
struct BroadcastRing;
}

class ChangeReceiver;

// The sending side. Publishing never waits for a receiver and never fails.
class ChangeBroadcaster {
  public:
    static constexpr std::size_t kCapacity = 256;

    ChangeBroadcaster();
    ~ChangeBroadcaster();
    ChangeBroadcaster(const ChangeBroadcaster&) = delete;
    ChangeBroadcaster& operator=(const ChangeBroadcaster&) = delete;

    // With no receiver the record is dropped.
    void publish(StoreChange change);
    // A receiver that sees only records published after this call.
    ChangeReceiver subscribe();
    std::size_t receiver_count() const;

  private:
    std::shared_ptr<detail::BroadcastRing> ring_;
};

// One subscription; dropping it unsubscribes. A receiver is used by one task at a time.
class ChangeReceiver {
  public:
    ChangeReceiver(ChangeReceiver&&) noexcept;
    ChangeReceiver& operator=(ChangeReceiver&&) noexcept;
    ~ChangeReceiver();

    // The next event, or nothing when the receiver has read everything published so far.
    std::optional<ChangeEvent> try_next();
    // Blocks the calling thread until an event is there.
    ChangeEvent next();
    // Calls `wake` once, from the publishing thread (or at once when an event is already waiting), after the next
    // publication. The asynchronous form of receiving is built on it; `wake` must not block.
    void notify_once(std::function<void()> wake);

  private:
    friend class ChangeBroadcaster;
    ChangeReceiver(std::shared_ptr<detail::BroadcastRing> ring, std::uint64_t next) noexcept;
    void unsubscribe() noexcept;

    std::shared_ptr<detail::BroadcastRing> ring_;
    std::uint64_t next_ = 0;
    std::uint64_t id_ = 0;
};

}  // namespace quillpost::store
