#pragma once
// The store's own side of its handle: the busy handler and connection set-up, the blob lock, and the three
// connection routes that read_with and write_transaction (transaction.hpp) build on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <utility>

#include "connection_pool.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store {

// The sleep before the next attempt on a locked database: 2, 4, 8, 16, 32, 64 and then 100 milliseconds.
std::chrono::milliseconds busy_handler_delay(int earlier_calls) noexcept;
// Sleeps busy_handler_delay(earlier_calls) and answers true (retry): a lock is waited on without limit.
bool store_busy_handler(int earlier_calls, const BusyWait& wait = system_busy_wait());

// The busy handler, the id-set functions of counts (mail/id_sets.hpp) and the pragmas journal_mode=WAL,
// foreign_keys=ON, synchronous=FULL and recursive_triggers=0 (the schema's triggers rely on the engine's default,
// which a build may change).
[[nodiscard]] std::expected<void, SqlError> store_connection_init(sqlite3& db,
                                                                  const BusyWait& wait = system_busy_wait());
[[nodiscard]] std::expected<void, SqlError> init_writer_connection(sqlite3& db,
                                                                   const BusyWait& wait = system_busy_wait());
// As store_connection_init, then a page cache of 16 MiB and query-only on.
[[nodiscard]] std::expected<void, SqlError> init_reader_connection(sqlite3& db,
                                                                   const BusyWait& wait = system_busy_wait());
[[nodiscard]] std::expected<void, SqlError> set_query_only(sqlite3& db, bool on);

// Ends a write transaction: COMMIT, and when the transaction is still open after a failed commit, ROLLBACK (whose
// own failure is ignored). The result is the commit's.
[[nodiscard]] std::expected<void, SqlError> commit_or_rollback(sqlite3& db);

// The store handle's in-process lock over blob rows and files. A holder that ends by an exception leaves it broken
// for the rest of the handle's life: what it was doing between a file and its row is unknown.
class BlobLock {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : lock_(std::exchange(other.lock_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class BlobLock;
        explicit Guard(BlobLock& lock) noexcept;

        BlobLock* lock_;
        int exceptions_at_entry_;
    };

    // Blocks until the lock is free; a broken lock fails with Conflict "Blob lock poisoned".
    [[nodiscard]] std::expected<Guard, StoreError> acquire();
    bool poisoned() const noexcept { return poisoned_.load(); }

  private:
    // Held from acquire() to the end of its Guard: across two functions, so those two are left out of the lock
    // analysis; the mutex guards no member, it orders the blob writes.
    contracts::Mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The uses of cached bodies recorded since the last write of them (message id -> Unix seconds), written together by
// flush_content_access: a read of a message writes nothing itself, and the readers' page caches are not started
// over by a write for every message read.
class ContentUses {
  public:
    // Whether a use of the message is held from within the last `granularity` seconds.
    [[nodiscard]] bool holds_recent(std::int64_t message_id, std::int64_t now, std::int64_t granularity) const;
    // Holds the use; answers whether the held uses are due to be written (many of them, or the oldest old).
    [[nodiscard]] bool add(std::int64_t message_id, std::int64_t now);
    // The held uses, no longer held.
    [[nodiscard]] std::map<std::int64_t, std::int64_t> take();
    // Holds again the uses a failed write took, unless a later use of the same message is held.
    void restore(const std::map<std::int64_t, std::int64_t>& uses);

  private:
    mutable contracts::Mutex mutex_;
    std::map<std::int64_t, std::int64_t> uses_ QUILLPOST_GUARDED_BY(mutex_);
    std::int64_t oldest_ QUILLPOST_GUARDED_BY(mutex_) = 0;
};

// The granted writer-queue ticket together with the one writer connection. Dropping it first returns the
// connection to its pool and then frees the slot, so the next ticket holder finds the connection idle.
class WriteConnection {
  public:
    WriteConnection(WriterTicket ticket, PooledConnection connection) noexcept
        : ticket_(std::move(ticket)), connection_(std::move(connection)) {}

    sqlite3& operator*() const noexcept { return *connection_; }
    sqlite3* get() const noexcept { return connection_.get(); }

  private:
    WriterTicket ticket_;          // destroyed second
    PooledConnection connection_;  // destroyed first
};

// Checks a connection out in attempts of the store's checkout slice, for as long as the pool holds at least one
// connection; a pool without any fails with Pool and the pool's last error.
[[nodiscard]] std::expected<PooledConnection, StoreError> checkout_pooled_connection(ConnectionPool& pool,
                                                                                     std::chrono::milliseconds slice);

// A reader connection: query-only and the store's busy handler, both set once when the connection was opened.
[[nodiscard]] std::expected<PooledConnection, StoreError> open_read_connection(Store& store);
// Waits for the caller's writer-queue ticket, then checks out the one writer connection.
[[nodiscard]] std::expected<WriteConnection, StoreError> open_write_connection(Store& store);
// A reader-pool connection with writing allowed and SQLite's own busy timeout, for the two look-ups of a
// configuration profile's portable identity. Takes no writer-queue ticket. The connection is closed when dropped, so
// that no reader is handed out with writing allowed.
[[nodiscard]] std::expected<PooledConnection, StoreError> open_checked_connection(Store& store);

}  // namespace quillpost::store
