#pragma once
// The opened store handle and the three routes to its database: a reader connection, the one writer connection
// (in the order of the writer queue) and the checked connection. All routes block: call them on the blocking pool
// only (the storage worker), never on the asynchronous runtime's threads.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

inline constexpr std::string_view kDatabaseFileName = "quillpost.db";

class BlobLock;
class ConnectionPool;
class ContentUses;
class WalCheckpointer;
class WriterQueue;

struct PoolSettings {
    std::size_t max_size = 1;
    std::size_t min_idle = 1;
    // The plain checkout's limit, and how long building the pool waits for its first connection.
    std::chrono::milliseconds checkout_timeout{5000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds maintenance_interval{30'000};
    // The pause between two failed attempts to open a connection while a pool is being built.
    std::chrono::milliseconds open_retry{100};
};

// How the busy handler waits. The object must outlive every connection it is installed on (static storage).
struct BusyWait {
    void (*sleep)(std::chrono::milliseconds delay);
};
// Sleeps the calling thread.
const BusyWait& system_busy_wait() noexcept;

struct StoreOptions {
    PoolSettings readers{.max_size = 8};
    PoolSettings writer{.max_size = 1};
    // The length of one checkout attempt of the reader and writer routes.
    std::chrono::milliseconds checkout_slice{250};
    const BusyWait* busy_wait = &system_busy_wait();
    // Where the store draws its temporary file names from; must outlive the store.
    contracts::RandomSource* random = &contracts::system_random();
    // The monotonic time of the pools' connection ages and the wall time of a cached body's use; must outlive the
    // store.
    const contracts::Clock* clock = &contracts::system_clock();
};

// The opened store: shared by reference counting, never closed explicitly; its pools close when the last holder
// drops it (connections still checked out close when they are returned).
class Store {
  public:
    // Builds the pools over quillpost.db in `data_dir`, which must already be canonical and hold a migrated
    // database: first the readers, then the writer. Store opening is the only caller outside tests.
    [[nodiscard]] static std::expected<std::shared_ptr<Store>, StoreError> open_pools(
        std::filesystem::path data_dir, std::shared_ptr<WriterQueue> writer_queue, StoreOptions options = {});

    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    std::filesystem::path database_path() const { return data_dir_ / kDatabaseFileName; }
    // The pools, the writer queue and the blob lock are the store's own (src/connections.hpp).
    ConnectionPool& readers() noexcept;
    ConnectionPool& writer() noexcept;
    const std::shared_ptr<WriterQueue>& writer_queue() const noexcept { return writer_queue_; }
    ChangeBroadcaster& changes() noexcept { return changes_; }
    // Held by the blob store while it writes, counts or removes blob rows and files.
    BlobLock& blob_lock() noexcept;
    // The uses of cached bodies not yet written (touch_content_access, flush_content_access).
    ContentUses& content_uses() noexcept;
    const StoreOptions& options() const noexcept { return options_; }
    // The write transactions committed since the store opened that changed the database, each with its flush of
    // the log: what tests of bulk work count to hold it to a few commits a batch.
    std::uint64_t committed_writes() const noexcept;
    // Kept for the store's life: store opening's hold, by which a later opening in any process sees that this one
    // still has the store.
    void keep(std::shared_ptr<void> hold) { hold_ = std::move(hold); }

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

  private:
    Store();

    std::filesystem::path data_dir_;
    // Shared with the writer pool's connection factory, which attaches it to every writer connection.
    std::shared_ptr<WalCheckpointer> checkpointer_;
    std::unique_ptr<ConnectionPool> readers_;
    std::unique_ptr<ConnectionPool> writer_;
    std::shared_ptr<WriterQueue> writer_queue_;
    ChangeBroadcaster changes_;
    std::unique_ptr<BlobLock> blob_lock_;
    std::unique_ptr<ContentUses> content_uses_;
    StoreOptions options_;
    std::shared_ptr<void> hold_;
};

inline void publish_store_change(Store& store, StoreChange change) {
    store.changes().publish(std::move(change));
}
inline ChangeReceiver subscribe_store_changes(Store& store) {
    return store.changes().subscribe();
}

}  // namespace quillpost::store
