#include "connection_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/stoppable_sleep.hpp"

namespace quillpost::store {

using Clock = std::chrono::steady_clock;

namespace {

// The waits of the pool (a condition variable's time-out, the pause between two attempts to open a connection)
// pass in real time, so their deadlines are read on the real monotonic clock and never on the injected one: a
// manual clock that does not move would make them endless. Connection ages are read on the injected clock.
Clock::time_point real_now() {
    return contracts::system_clock().steady_now();
}

}  // namespace

namespace detail {

struct PoolCore : std::enable_shared_from_this<PoolCore> {
    struct Idle {
        ConnectionHandle db;
        Clock::time_point created;
        Clock::time_point last_used;
    };

    PoolCore(PoolSettings s, ConnectionFactory f, const contracts::Clock& c)
        : settings(s), factory(std::move(f)), clock(c) {}

    PoolSettings settings;
    ConnectionFactory factory;
    const contracts::Clock& clock;
    mutable contracts::Mutex mutex;
    std::condition_variable available;
    std::deque<Idle> idle QUILLPOST_GUARDED_BY(mutex);
    std::size_t established QUILLPOST_GUARDED_BY(mutex) = 0;
    std::size_t opening QUILLPOST_GUARDED_BY(mutex) = 0;
    std::optional<std::string> last_error QUILLPOST_GUARDED_BY(mutex);
    bool closed QUILLPOST_GUARDED_BY(mutex) = false;

    static std::string describe(const SqlError& error) { return to_string(error); }

    PooledConnection hand_out(ConnectionHandle db, Clock::time_point created) {
        return PooledConnection(shared_from_this(), std::move(db), created);
    }

    std::expected<PooledConnection, std::optional<std::string>> checkout(std::chrono::milliseconds timeout) {
        const auto deadline = real_now() + timeout;
        contracts::MutexLock lock(mutex);
        for (;;) {
            if (!idle.empty()) {
                Idle entry = std::move(idle.back());
                idle.pop_back();
                lock.unlock();
                return hand_out(std::move(entry.db), entry.created);
            }
            if (established + opening < settings.max_size) {
                ++opening;
                lock.unlock();
                auto opened = factory();
                lock.lock();
                --opening;
                if (opened) {
                    ++established;
                    lock.unlock();
                    return hand_out(std::move(*opened), clock.steady_now());
                }
                last_error = describe(opened.error());
            }
            if (lock.wait_until(available, deadline) == std::cv_status::timeout && idle.empty()) {
                return std::unexpected(last_error);
            }
        }
    }

    void give_back(ConnectionHandle db, Clock::time_point created, bool retired) noexcept {
        contracts::MutexLock lock(mutex);
        if (retired) {
            // Its place is free: a caller waiting for a connection may open a new one.
            --established;
            lock.unlock();
            db.reset();
            available.notify_one();
            return;
        }
        if (closed) {
            --established;
            lock.unlock();
            db.reset();
            return;
        }
        const auto now = clock.steady_now();
        idle.push_back(Idle{std::move(db), created, now});
        lock.unlock();
        available.notify_one();
    }

    void maintain() {
        std::vector<ConnectionHandle> expired;
        contracts::MutexLock lock(mutex);
        if (closed) return;
        const auto now = clock.steady_now();
        for (auto it = idle.begin(); it != idle.end();) {
            if (now - it->last_used >= settings.idle_timeout || now - it->created >= settings.max_lifetime) {
                expired.push_back(std::move(it->db));
                it = idle.erase(it);
                --established;
            } else {
                ++it;
            }
        }
        while (idle.size() < settings.min_idle && established + opening < settings.max_size) {
            ++opening;
            lock.unlock();
            auto opened = factory();
            lock.lock();
            --opening;
            if (!opened) {
                last_error = describe(opened.error());
                break;
            }
            ++established;
            const auto created = clock.steady_now();
            idle.push_back(Idle{std::move(*opened), created, created});
            available.notify_one();
        }
        lock.unlock();
        expired.clear();
    }

    void close() {
        std::deque<Idle> closing;
        {
            contracts::MutexLock lock(mutex);
            closed = true;
            established -= idle.size();
            closing.swap(idle);
        }
        available.notify_all();
    }
};

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolCore> pool, ConnectionHandle db,
                                   Clock::time_point created) noexcept
    : pool_(std::move(pool)), db_(std::move(db)), created_(created) {}

void PooledConnection::give_back() noexcept {
    if (pool_ && db_) pool_->give_back(std::move(db_), created_, retired_);
    pool_.reset();
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        db_ = std::move(other.db_);
        created_ = other.created_;
        retired_ = other.retired_;
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    give_back();
}

struct ConnectionPool::Maintenance {
    std::jthread thread;
};

ConnectionPool::ConnectionPool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<ConnectionPool>, StoreError> ConnectionPool::build(PoolSettings settings,
                                                                                 ConnectionFactory factory,
                                                                                 const contracts::Clock& clock) {
    auto core = std::make_shared<detail::PoolCore>(settings, std::move(factory), clock);
    const auto deadline = real_now() + settings.checkout_timeout;
    for (;;) {
        contracts::MutexLock lock(core->mutex);  // nobody else sees the pool yet; held for the annotations
        auto opened = core->factory();
        if (opened) {
            const auto now = clock.steady_now();
            core->idle.push_back(detail::PoolCore::Idle{std::move(*opened), now, now});
            core->established = 1;
            break;
        }
        core->last_error = detail::PoolCore::describe(opened.error());
        const auto now = real_now();
        if (now >= deadline) return std::unexpected(StoreError(store_error::Pool{core->last_error}));
        lock.unlock();
        std::this_thread::sleep_for(std::min<Clock::duration>(settings.open_retry, deadline - now));
    }
    std::unique_ptr<ConnectionPool> pool(new ConnectionPool(core));
    pool->maintenance_ = std::make_unique<Maintenance>();
    // The maintenance thread stays apart from the task runtime on purpose. Its passes open and close SQLite
    // connections, which blocks and must never happen on the runtime's threads; the store sits below the runtime
    // (no Asio in the store's own code) and is opened before the runtime exists and used after it stops; and a pool
    // must keep trimming its connections whether or not a runtime is running. It sleeps almost all the time: one
    // thread per pool, two per open store.
    pool->maintenance_->thread = std::jthread([core](std::stop_token stop) {
        while (contracts::stoppable_sleep_for(core->settings.maintenance_interval, stop)) core->maintain();
    });
    return pool;
}

ConnectionPool::~ConnectionPool() {
    maintenance_.reset();  // stops and joins the maintenance thread before the idle connections close
    core_->close();
}

std::expected<PooledConnection, std::optional<std::string>> ConnectionPool::checkout(
    std::chrono::milliseconds timeout) {
    return core_->checkout(timeout);
}

std::size_t ConnectionPool::established() const {
    contracts::MutexLock lock(core_->mutex);
    return core_->established;
}

std::size_t ConnectionPool::idle() const {
    contracts::MutexLock lock(core_->mutex);
    return core_->idle.size();
}

std::chrono::milliseconds ConnectionPool::checkout_timeout() const noexcept {
    return core_->settings.checkout_timeout;
}

void ConnectionPool::maintain() {
    core_->maintain();
}

}  // namespace quillpost::store
