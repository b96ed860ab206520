#include "wal_checkpointer.hpp"

#include <system_error>
#include <utility>

#include <sqlite3.h>

namespace quillpost::store {

WalCheckpointer::WalCheckpointer(Opener open, int background_pages, int writer_pages)
    : open_(std::move(open)), background_pages_(background_pages), writer_pages_(writer_pages) {}

WalCheckpointer::~WalCheckpointer() {
    stop();
}

void WalCheckpointer::attach(sqlite3& writer) noexcept {
    // Takes the place of the engine's own hook, which is what checkpoints after commits.
    sqlite3_wal_hook(&writer, &WalCheckpointer::after_commit, this);
}

int WalCheckpointer::after_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    checkpointer.commits_.fetch_add(1, std::memory_order_relaxed);
    if (pages < checkpointer.background_pages_) return SQLITE_OK;
    if (pages < checkpointer.writer_pages_ && checkpointer.request()) return SQLITE_OK;
    // Busy only while the thread's checkpoint runs, which copies the same pages; the next commit tries again.
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

bool WalCheckpointer::request() {
    contracts::MutexLock lock(mutex_);
    if (stopped_ || unavailable_) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            unavailable_ = true;
            return false;
        }
    }
    wanted_ = true;
    wake_.notify_one();
    return true;
}

void WalCheckpointer::run() {
    ConnectionHandle db;
    contracts::MutexLock lock(mutex_);
    for (;;) {
        while (!wanted_ && !stopped_) lock.wait(wake_);
        if (stopped_) break;
        wanted_ = false;
        lock.unlock();
        if (!db) {
            auto opened = open_();
            if (!opened) {
                lock.lock();
                unavailable_ = true;
                break;
            }
            db = std::move(*opened);
        }
        // Passive: copies what no reader still needs from the log, waiting for no lock. A failure (busy, a
        // full disk) leaves the log as it was; the next commit asks again, and the writer's own limit stays.
        (void)sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        ++completed_;
    }
    lock.unlock();
    db.reset();
}

void WalCheckpointer::stop() {
    std::thread thread;
    {
        contracts::MutexLock lock(mutex_);
        stopped_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

std::uint64_t WalCheckpointer::completed() const {
    contracts::MutexLock lock(mutex_);
    return completed_;
}

}  // namespace quillpost::store
