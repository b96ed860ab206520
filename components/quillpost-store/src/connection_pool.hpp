#pragma once
// A pool of SQLite connections over one database file. The store keeps two: up to eight readers and the one
// writer connection.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Opens one connection and sets it up; called by the pool, on the thread that needs a connection or on the
// pool's maintenance thread.
using ConnectionFactory = std::function<std::expected<ConnectionHandle, SqlError>()>;

namespace detail {
struct PoolCore;
}

// A connection checked out of a pool; used by one thread at a time, returned to its pool when dropped. A connection
// returned after its pool has gone is closed.
class PooledConnection {
  public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    ~PooledConnection();

    sqlite3& operator*() const noexcept { return *db_; }
    sqlite3* get() const noexcept { return db_.get(); }
    // Closes the connection when it is dropped instead of returning it: one whose settings a caller changed is never
    // handed to the next caller, so that a checkout need not set them again.
    void retire() noexcept { retired_ = true; }

  private:
    friend struct detail::PoolCore;
    PooledConnection(std::shared_ptr<detail::PoolCore> pool, ConnectionHandle db,
                     std::chrono::steady_clock::time_point created) noexcept;
    void give_back() noexcept;

    std::shared_ptr<detail::PoolCore> pool_;
    ConnectionHandle db_;
    std::chrono::steady_clock::time_point created_;
    bool retired_ = false;
};

class ConnectionPool {
  public:
    // Opens the first connection at once and waits up to the checkout timeout for it; fails with Pool carrying the
    // last opening failure. The ages of idle connections (idle time, lifetime) are read on `clock`'s monotonic
    // time; `clock` must outlive the pool.
    [[nodiscard]] static std::expected<std::unique_ptr<ConnectionPool>, StoreError> build(
        PoolSettings settings, ConnectionFactory factory, const contracts::Clock& clock);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Waits at most `timeout` for an idle connection or room to open one. Nothing is run on an idle connection: it
    // is a connection to a local file, set up once by the factory. On time-out the error is the pool's last failure
    // text of opening connections.
    [[nodiscard]] std::expected<PooledConnection, std::optional<std::string>> checkout(
        std::chrono::milliseconds timeout);
    std::expected<PooledConnection, std::optional<std::string>> checkout() { return checkout(checkout_timeout()); }

    // Idle and checked-out connections together; connections still being opened do not count.
    std::size_t established() const;
    std::size_t idle() const;
    std::chrono::milliseconds checkout_timeout() const noexcept;

    // One maintenance pass: closes idle connections past their idle time or lifetime and reopens up to the
    // minimum. The pool's own thread runs it at every interval (connection_pool.cpp says why it is a thread of
    // its own and not a task of the runtime).
    void maintain();

  private:
    explicit ConnectionPool(std::shared_ptr<detail::PoolCore> core);
    std::shared_ptr<detail::PoolCore> core_;
    struct Maintenance;
    std::unique_ptr<Maintenance> maintenance_;
};

}  // namespace quillpost::store
