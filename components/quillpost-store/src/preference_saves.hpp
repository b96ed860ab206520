#pragma once
// Saves of the preferences of one data folder that arrive while another is being written wait for it and then go in
// together: one transaction and one commit for all of them, in the order they arrived. Eight windows saving a column
// width at once cost two commits instead of eight, and the last of them no longer waits for seven flushes of the
// journal. Each save keeps its own answer: when a shared transaction fails, its saves are written again one by one.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class WriterQueue;

class PreferenceSaves {
  public:
    // Writes the patches, in order, in one transaction.
    using Write = std::function<std::expected<void, StoreError>(std::span<const contracts::JsonValue* const>)>;

    // Blocks until the patch is written, alone or beside others; the caller's thread may write the others' too.
    // `write` must be the same for every caller of one object.
    [[nodiscard]] std::expected<void, StoreError> save(const contracts::JsonValue& patch, const Write& write);

    // Saves queued for the next write; for tests.
    std::size_t waiting() const {
        contracts::MutexLock lock(mutex_);
        return queued_.size();
    }

  private:
    struct Pending {
        const contracts::JsonValue* patch;
        std::optional<std::expected<void, StoreError>> result;
    };

    mutable contracts::Mutex mutex_;
    std::condition_variable written_;
    std::vector<Pending*> queued_ QUILLPOST_GUARDED_BY(mutex_);
    bool writing_ QUILLPOST_GUARDED_BY(mutex_) = false;
};

// The saves of the data folder whose writer queue this is, for as long as the queue lives. Thread-safe.
[[nodiscard]] std::shared_ptr<PreferenceSaves> preference_saves_of(const std::shared_ptr<WriterQueue>& queue);

}  // namespace quillpost::store
