#pragma once
// The endpoint's connections that have not yet presented a valid grant token: each costs the process a descriptor
// and a buffer, so there is a cap on them, and a newcomer over it ends the oldest instead of being turned away.
// However many such connections a local process keeps open, silent, dripping or reopened, the one that arrives next
// (an agent's bridge, which proves its token within milliseconds of connecting) gets in. Internal: brings in Boost.Asio.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/notify.hpp"

namespace quillpost::agents::transport {

// The cap for a process allowed `descriptors` open files: a quarter of them, between 64 and 1024, so that the
// endpoint never takes the descriptors the store and the providers need.
[[nodiscard]] std::size_t unproven_connection_cap(std::uint64_t descriptors) noexcept;
// The cap for this process, from its current soft limit on open files.
[[nodiscard]] std::size_t unproven_connection_cap();

// Thread-safe; always held through a shared pointer (create()), which every place keeps alive.
class UnprovenConnections : public std::enable_shared_from_this<UnprovenConnections> {
  public:
    // One connection's place, from its acceptance until it proves a grant, ends or is ended. Move-only.
    class Place {
      public:
        Place() = default;
        Place(Place&&) noexcept = default;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() { (void)leave(); }

        // Completes when a newer connection took this place (or the accept loop needed its descriptor); never for
        // a place given up or moved from.
        [[nodiscard]] contracts::runtime::Awaitable<void> ended() const;
        // Gives the place up; false when the connection had already been ended, which then ends it too.
        [[nodiscard]] bool leave() noexcept;

      private:
        friend class UnprovenConnections;
        Place(std::shared_ptr<UnprovenConnections> owner, std::uint64_t id,
              std::shared_ptr<contracts::runtime::Notify> end)
            : owner_(std::move(owner)), id_(id), end_(std::move(end)) {}
        std::shared_ptr<UnprovenConnections> owner_;
        std::uint64_t id_ = 0;
        std::shared_ptr<contracts::runtime::Notify> end_;
    };

    [[nodiscard]] static std::shared_ptr<UnprovenConnections> create(std::size_t cap) {
        return std::shared_ptr<UnprovenConnections>(new UnprovenConnections(cap));
    }

    // A place for a new connection; at the cap, the oldest connection is ended to make room.
    [[nodiscard]] Place admit();
    // Ends the oldest connection, if any: the accept loop's way out when the process is out of descriptors.
    bool end_oldest();
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t cap() const noexcept { return cap_; }

  private:
    explicit UnprovenConnections(std::size_t cap) : cap_(cap) {}
    bool end_oldest_locked() QUILLPOST_REQUIRES(mutex_);
    // False when the place was no longer held (its connection had been ended).
    bool release(std::uint64_t id);

    const std::size_t cap_;
    mutable contracts::Mutex mutex_;
    std::uint64_t next_id_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    // Oldest first: ids grow with each admission.
    std::map<std::uint64_t, std::shared_ptr<contracts::runtime::Notify>> open_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::agents::transport
