#pragma once
// The opened store handle and the three routes to its database: a reader connection, the one writer connection
// (in the order of the writer queue) and the checked connection. All routes block: call them on the blocking pool
// only (the storage worker), never on the asynchronous runtime's threads.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/connection_pool.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/writer_queue.hpp"

namespace quillpost::store {

inline constexpr std::string_view database_file_name = "quillpost.db";

// How the busy handler waits. The object must outlive every connection it is installed on (static storage).
struct BusyWait {
    void (*sleep)(std::chrono::milliseconds delay);
};
// Sleeps the calling thread.
const BusyWait& system_busy_wait() noexcept;

// The sleep before the next attempt on a locked database: 2, 4, 8, 16, 32, 64 and then 100 milliseconds.
std::chrono::milliseconds busy_handler_delay(int earlier_calls) noexcept;
// Sleeps busy_handler_delay(earlier_calls) and answers true (retry): a lock is waited on without limit.
bool store_busy_handler(int earlier_calls, const BusyWait& wait = system_busy_wait());

// The busy handler and the pragmas journal_mode=WAL, foreign_keys=ON, synchronous=FULL and recursive_triggers=0
// (the schema's triggers rely on the engine's default, which a build may change).
std::expected<void, SqlError> store_connection_init(sqlite3& db, const BusyWait& wait = system_busy_wait());
std::expected<void, SqlError> init_writer_connection(sqlite3& db, const BusyWait& wait = system_busy_wait());
// As store_connection_init, then query-only on.
std::expected<void, SqlError> init_reader_connection(sqlite3& db, const BusyWait& wait = system_busy_wait());
std::expected<void, SqlError> set_query_only(sqlite3& db, bool on);

// Ends a write transaction: COMMIT, and when the transaction is still open after a failed commit, ROLLBACK (whose
// own failure is ignored). The result is the commit's.
std::expected<void, SqlError> commit_or_rollback(sqlite3& db);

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
    std::expected<Guard, StoreError> acquire();
    bool poisoned() const noexcept { return poisoned_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

struct StoreOptions {
    PoolSettings readers{.max_size = 8};
    PoolSettings writer{.max_size = 1};
    // The length of one checkout attempt of the reader and writer routes.
    std::chrono::milliseconds checkout_slice{250};
    const BusyWait* busy_wait = &system_busy_wait();
};

// The opened store: shared by reference counting, never closed explicitly; its pools close when the last holder
// drops it (connections still checked out close when they are returned).
class Store {
  public:
    // Builds the pools over quillpost.db in `data_dir`, which must already be canonical and hold a migrated
    // database: first the readers, then the writer. Store opening is the only caller outside tests.
    static std::expected<std::shared_ptr<Store>, StoreError> open_pools(std::filesystem::path data_dir,
                                                                        std::shared_ptr<WriterQueue> writer_queue,
                                                                        StoreOptions options = {});

    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    std::filesystem::path database_path() const { return data_dir_ / database_file_name; }
    ConnectionPool& readers() noexcept { return *readers_; }
    ConnectionPool& writer() noexcept { return *writer_; }
    const std::shared_ptr<WriterQueue>& writer_queue() const noexcept { return writer_queue_; }
    ChangeBroadcaster& changes() noexcept { return changes_; }
    // Held by the blob store while it writes, counts or removes blob rows and files.
    BlobLock& blob_lock() noexcept { return blob_lock_; }
    const StoreOptions& options() const noexcept { return options_; }

  private:
    Store() = default;

    std::filesystem::path data_dir_;
    std::unique_ptr<ConnectionPool> readers_;
    std::unique_ptr<ConnectionPool> writer_;
    std::shared_ptr<WriterQueue> writer_queue_;
    ChangeBroadcaster changes_;
    BlobLock blob_lock_;
    StoreOptions options_;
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
std::expected<PooledConnection, StoreError> checkout_pooled_connection(ConnectionPool& pool,
                                                                       std::chrono::milliseconds slice);

// A reader connection: query-only and the store's busy handler, set again at every checkout.
std::expected<PooledConnection, StoreError> open_read_connection(Store& store);
// Waits for the caller's writer-queue ticket, then checks out the one writer connection.
std::expected<WriteConnection, StoreError> open_write_connection(Store& store);
// A reader-pool connection with writing allowed and SQLite's own busy timeout, for the two look-ups of a
// configuration profile's portable identity. Takes no writer-queue ticket.
std::expected<PooledConnection, StoreError> open_checked_connection(Store& store);

inline void publish_store_change(Store& store, StoreChange change) {
    store.changes().publish(std::move(change));
}
inline ChangeReceiver subscribe_store_changes(Store& store) {
    return store.changes().subscribe();
}

}  // namespace quillpost::store
