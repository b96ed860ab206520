#pragma once
// Checkpoints of the write-ahead log, taken off the writer. The engine checkpoints on the connection that commits,
// so the writer would wait, after every commit that passes the log's threshold, for the pages to be copied into the
// database file and flushed. Here the writer's commit only wakes a thread of the store that checkpoints on a
// connection of its own while the writer goes on. When the log grows past a hard limit anyway (the thread lags
// behind a long run of writes, could not start, or the store is closing) the writer checkpoints itself, as the
// engine would, so the log stays bounded. A checkpoint never changes what a reader or a crash sees: it copies
// committed pages, and the engine keeps the log until they are durable in the database file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class WalCheckpointer {
  public:
    // Pages in the log after which a commit asks for a checkpoint (the engine's own default), and after which the
    // writer takes it itself (64 MiB of 4 KiB pages).
    static constexpr int kBackgroundPages = 1000;
    static constexpr int kWriterPages = 16000;

    using Opener = std::function<std::expected<ConnectionHandle, SqlError>()>;

    // `open` makes the checkpointing connection; it is called on the thread, at its first checkpoint.
    explicit WalCheckpointer(Opener open, int background_pages = kBackgroundPages, int writer_pages = kWriterPages);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Replaces the engine's checkpoint after commits on `writer`. Whoever opens writer connections holds this
    // object (by its shared pointer) for as long as any of them is open.
    void attach(sqlite3& writer) noexcept;
    // Stops the thread, waiting for a checkpoint under way, and closes its connection. Writers that commit
    // afterwards checkpoint themselves past the threshold, as the engine does.
    void stop();

    // Checkpoints the thread has completed, whether or not they copied every page.
    std::uint64_t completed() const;
    // Commits that wrote to the log of an attached writer (each one flush of the log), since the store opened.
    std::uint64_t commits() const noexcept { return commits_.load(std::memory_order_relaxed); }

  private:
    static int after_commit(void* self, sqlite3* db, const char* schema, int pages);
    // Wakes the thread, starting it the first time; false when no thread can take the checkpoint.
    bool request();
    void run();

    Opener open_;
    const int background_pages_;
    const int writer_pages_;
    mutable contracts::Mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ QUILLPOST_GUARDED_BY(mutex_) = false;
    bool stopped_ QUILLPOST_GUARDED_BY(mutex_) = false;
    // The thread could not start, or could not open its connection: the writer checkpoints itself.
    bool unavailable_ QUILLPOST_GUARDED_BY(mutex_) = false;
    std::uint64_t completed_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::thread thread_;
    std::atomic<std::uint64_t> commits_{0};
};

}  // namespace quillpost::store
