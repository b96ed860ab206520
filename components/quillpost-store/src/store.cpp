#include "quillpost/store/store.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <sqlite3.h>

#include "connections.hpp"
#include "mail/id_sets.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "wal_checkpointer.hpp"

namespace quillpost::store {

namespace {

void sleep_thread(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

constexpr BusyWait kSystemWait{&sleep_thread};

// SQLite calls this when a lock is taken, and a nonzero result makes it try again.
// store_busy_handler returns true each time, so a connection with this handler waits as long as
// the lock is held and does not fail with a busy error by running out of tries.
int busy_callback(void* context, int earlier_calls) {
    return store_busy_handler(earlier_calls, *static_cast<const BusyWait*>(context)) ? 1 : 0;
}

// SQLite stores only the pointer to wait, so the BusyWait must outlive the connection. The
// const_cast is there because the C interface takes a plain void pointer; busy_callback reads it
// back as const.
[[nodiscard]] std::expected<void, SqlError> install_busy_handler(sqlite3& db, const BusyWait& wait) {
    const int rc = sqlite3_busy_handler(&db, &busy_callback, const_cast<BusyWait*>(&wait));
    if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    return {};
}

}  // namespace

// Remembers how many exceptions were already in flight, so that a guard made inside a destructor
// during unwinding does not count that older exception as a failure of its own holder.
BlobLock::Guard::Guard(BlobLock& lock) noexcept : lock_(&lock), exceptions_at_entry_(std::uncaught_exceptions()) {}

// The lock taken in acquire() ends here (see BlobLock::mutex_).
BlobLock::Guard::~Guard() QUILLPOST_NO_THREAD_SAFETY_ANALYSIS {
    if (lock_ == nullptr) return;
    // More exceptions in flight than at entry means the holder is being unwound. The flag is set
    // before the unlock, so the next thread to get the mutex already sees it.
    if (std::uncaught_exceptions() > exceptions_at_entry_) lock_->poisoned_.store(true);
    lock_->mutex_.unlock();
}

// Returns holding the lock, which the Guard releases (see BlobLock::mutex_).
std::expected<BlobLock::Guard, StoreError> BlobLock::acquire() QUILLPOST_NO_THREAD_SAFETY_ANALYSIS {
    mutex_.lock();
    // Read only once the mutex is held, since the holder that was waited for may have set it. No
    // Guard exists yet on this path, so the mutex is unlocked by hand.
    if (poisoned_.load()) {
        mutex_.unlock();
        return std::unexpected(StoreError::conflict(texts::kBlobLockPoisoned));
    }
    return Guard(*this);
}

const BusyWait& system_busy_wait() noexcept {
    return kSystemWait;
}

// The delay doubles with each earlier call and stops at 100 ms: calls 0 to 5 give 2, 4, 8, 16, 32
// and 64 ms, and from 6 on 2 << 6 = 128 is cut to 100. The clamp also keeps the shift in range for
// large or negative counts.
std::chrono::milliseconds busy_handler_delay(int earlier_calls) noexcept {
    const int n = std::clamp(earlier_calls, 0, 6);
    return std::chrono::milliseconds(std::min(2 << n, 100));
}

bool store_busy_handler(int earlier_calls, const BusyWait& wait) {
    wait.sleep(busy_handler_delay(earlier_calls));
    return true;
}

std::expected<void, SqlError> store_connection_init(sqlite3& db, const BusyWait& wait) {
    if (auto installed = install_busy_handler(db, wait); !installed) return installed;
    if (auto registered = register_id_set_functions(db); !registered) return registered;
    return execute_batch(
        db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA recursive_triggers=0;");
}

std::expected<void, SqlError> init_writer_connection(sqlite3& db, const BusyWait& wait) {
    return store_connection_init(db, wait);
}

std::expected<void, SqlError> init_reader_connection(sqlite3& db, const BusyWait& wait) {
    if (auto initialised = store_connection_init(db, wait); !initialised) return initialised;
    // 16 MiB rather than the engine's 2 MB: a search looks its matches up in the indexes of visible messages, and a
    // reader that keeps those pages answers the next page of the same search without reading them again.
    if (auto cached = execute_batch(db, "PRAGMA cache_size=-16384"); !cached) return cached;
    return set_query_only(db, true);
}

std::expected<void, SqlError> set_query_only(sqlite3& db, bool on) {
    // Setting the flag expires every statement the connection prepared, and each kept one would be compiled again
    // at its next step: it is set only when it differs.
    auto current = query_value<std::int64_t>(db, "PRAGMA query_only", {});
    if (!current) return std::unexpected(std::move(current.error()));
    if ((*current != 0) == on) return {};
    return execute_batch(db, on ? "PRAGMA query_only=1" : "PRAGMA query_only=0");
}

// A COMMIT that fails can leave the transaction open, which would pass it on to the next user of
// the connection. The autocommit test finds that case and rolls back; the caller still gets the
// error of the COMMIT, not that of the ROLLBACK.
std::expected<void, SqlError> commit_or_rollback(sqlite3& db) {
    auto committed = execute_batch(db, "COMMIT");
    if (!in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
    return committed;
}

Store::Store() : blob_lock_(std::make_unique<BlobLock>()), content_uses_(std::make_unique<ContentUses>()) {}
// Either pool may be null here, because open_pools drops a half-built store when a later step
// fails.
Store::~Store() {
    // The uses of bodies still held go in with the store's last write; a failure loses only those times.
    if (readers_ && writer_) (void)flush_content_access(*this);
    // Stopped after the flush above, which still commits through a writer connection the
    // checkpointer is attached to.
    if (checkpointer_) checkpointer_->stop();
}

std::uint64_t Store::committed_writes() const noexcept {
    return checkpointer_ ? checkpointer_->commits() : 0;
}

// Dereferences the pool without a test, so it may be called only on a store that open_pools
// returned; the same holds for writer().
ConnectionPool& Store::readers() noexcept {
    return *readers_;
}

ConnectionPool& Store::writer() noexcept {
    return *writer_;
}

BlobLock& Store::blob_lock() noexcept {
    return *blob_lock_;
}

ContentUses& Store::content_uses() noexcept {
    return *content_uses_;
}

// The order matters: readers first, then the checkpointer, then the writer pool, whose opener
// needs the checkpointer. A failure at any step returns its error and destroys the store with what
// it had so far.
std::expected<std::shared_ptr<Store>, StoreError> Store::open_pools(std::filesystem::path data_dir,
                                                                    std::shared_ptr<WriterQueue> writer_queue,
                                                                    StoreOptions options) {
    std::shared_ptr<Store> store(new Store());
    store->data_dir_ = std::move(data_dir);
    store->writer_queue_ = std::move(writer_queue);
    store->options_ = options;
    const auto file = store->database_path();
    const BusyWait* wait = options.busy_wait;
    // Turns an init function into a factory that opens a connection and prepares it. It copies the
    // path and the wait pointer because the pools keep the factory after this function returns. A
    // connection whose init fails is dropped and its error returned, so no half-prepared one
    // enters a pool.
    auto opener = [file, wait](auto init) {
        return [file, wait, init]() -> std::expected<ConnectionHandle, SqlError> {
            auto db = open_connection(file);
            if (!db) return db;
            if (auto ready = init(**db, *wait); !ready) return std::unexpected(std::move(ready.error()));
            return db;
        };
    };
    auto readers = ConnectionPool::build(options.readers, opener(&init_reader_connection), *options.clock);
    if (!readers) return std::unexpected(std::move(readers.error()));
    store->readers_ = std::move(*readers);
    store->checkpointer_ = std::make_shared<WalCheckpointer>(opener(&store_connection_init));
    // Shares ownership of the checkpointer, so it lives at least as long as the factory that
    // attaches new writer connections to it.
    auto open_writer = [open = opener(&init_writer_connection),
                        checkpointer = store->checkpointer_]() -> std::expected<ConnectionHandle, SqlError> {
        auto db = open();
        if (db) checkpointer->attach(**db);
        return db;
    };
    auto writer = ConnectionPool::build(options.writer, std::move(open_writer), *options.clock);
    if (!writer) return std::unexpected(std::move(writer.error()));
    store->writer_ = std::move(*writer);
    return store;
}

// Waits in slices without an overall limit while the pool has at least one connection, since a
// busy one will come back. Only a pool with no connection established gives up, after the slice
// that failed.
std::expected<PooledConnection, StoreError> checkout_pooled_connection(ConnectionPool& pool,
                                                                       std::chrono::milliseconds slice) {
    for (;;) {
        auto connection = pool.checkout(slice);
        if (connection) return std::move(*connection);
        if (pool.established() == 0) return std::unexpected(StoreError(store_error::Pool{connection.error()}));
    }
}

std::expected<PooledConnection, StoreError> open_read_connection(Store& store) {
    // Query-only and the busy handler were set when the connection was opened, and no reader comes back with
    // other settings (a checked connection is closed when dropped), so a checkout runs nothing on it.
    return checkout_pooled_connection(store.readers(), store.options().checkout_slice);
}

// The ticket comes before the connection, so writers line up in the queue and not at the pool. If
// no connection can be had, the ticket is given back here.
std::expected<WriteConnection, StoreError> open_write_connection(Store& store) {
    auto ticket = writer_queue_enter(store.writer_queue());
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    auto connection = checkout_pooled_connection(store.writer(), store.options().checkout_slice);
    if (!connection) {
        writer_queue_leave(*ticket);
        return std::unexpected(std::move(connection.error()));
    }
    return WriteConnection(std::move(*ticket), std::move(*connection));
}

std::expected<PooledConnection, StoreError> open_checked_connection(Store& store) {
    auto connection = store.readers().checkout();
    if (!connection) return std::unexpected(StoreError(store_error::PoolTimeout{connection.error()}));
    // Retired before any setting is changed, so that the early returns below also close the
    // connection and do not put a writable one back among the readers.
    connection->retire();
    if (auto switched = set_query_only(**connection, false); !switched) return std::unexpected(switched.error());
    // Replaces the handler that waits without end: after about 5000 ms of waiting for a lock, a
    // statement on this connection fails as busy.
    const int rc = sqlite3_busy_timeout(connection->get(), 5000);
    if (rc != SQLITE_OK) return std::unexpected(connection_error(**connection, rc));
    return std::move(*connection);
}

namespace detail {

// The returned value tells only whether a connection was had; the work hands its own result back
// through its context. Without a transaction around them, two statements of the work may see
// different commits.
std::expected<void, StoreError> run_on_reader(Store& store, ConnectionWork<void> work) {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    work.call(work.context, **connection);
    return {};
}

std::expected<void, StoreError> run_on_reader_snapshot(Store& store, ConnectionWork<void> work) {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite3& db = **connection;
    // A plain BEGIN takes no snapshot yet; the first read does, and the later reads of the work
    // see that same state.
    if (auto begun = execute_batch(db, "BEGIN"); !begun) return std::unexpected(StoreError(std::move(begun.error())));
    // A read transaction has nothing to keep; ending it also on unwind hands the connection back clean.
    struct EndRead {
        sqlite3& db;
        ~EndRead() {
            if (!in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
        }
    } end_read{db};
    work.call(work.context, db);
    return {};
}

std::expected<void, StoreError> run_write_transaction(Store& store, ConnectionWork<bool> work) {
    auto opened = open_write_connection(store);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Declared before the rollback object, so it is destroyed after it: the transaction ends while
    // the connection and the ticket are still held.
    WriteConnection connection(std::move(*opened));
    // A work that throws must not hand the writer connection back inside its transaction.
    struct RollbackOnUnwind {
        sqlite3& db;
        ~RollbackOnUnwind() {
            if (!in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
        }
    } rollback_on_unwind{*connection};
    // IMMEDIATE takes the write lock at the start, where the busy handler can wait for it. A
    // transaction that began with a read and wrote later could fail at that point, because its
    // snapshot had become stale.
    if (auto begun = execute_batch(*connection, "BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(StoreError(std::move(begun.error())));
    }
    // False means the work wants nothing kept. The rollback object undoes its writes, and success
    // is returned here because the work reports its own error through its context.
    if (!work.call(work.context, *connection)) return {};
    if (auto committed = commit_or_rollback(*connection); !committed) {
        return std::unexpected(StoreError(std::move(committed.error())));
    }
    return {};
}

}  // namespace detail

}  // namespace quillpost::store
