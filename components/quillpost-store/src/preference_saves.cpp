#include "preference_saves.hpp"

#include <span>
#include <utility>
#include <vector>

namespace quillpost::store {

namespace {

// Like the writer queues themselves, one per data folder: found by the queue's identity (its control block, so a
// later queue at the same address is another folder's) and dropped once the queue is gone.
struct SavesOfQueue {
    std::weak_ptr<WriterQueue> queue;
    std::shared_ptr<PreferenceSaves> saves;
};

struct Registry {
    contracts::Mutex mutex;
    std::vector<SavesOfQueue> entries QUILLPOST_GUARDED_BY(mutex);
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<PreferenceSaves> preference_saves_of(const std::shared_ptr<WriterQueue>& queue) {
    auto& r = registry();
    contracts::MutexLock lock(r.mutex);
    std::erase_if(r.entries, [](const SavesOfQueue& entry) { return entry.queue.expired(); });
    for (const auto& entry : r.entries) {
        if (!entry.queue.owner_before(queue) && !queue.owner_before(entry.queue)) return entry.saves;
    }
    auto saves = std::make_shared<PreferenceSaves>();
    r.entries.push_back(SavesOfQueue{queue, saves});
    return saves;
}

std::expected<void, StoreError> PreferenceSaves::save(const contracts::JsonValue& patch, const Write& write) {
    Pending mine{&patch, std::nullopt};
    contracts::MutexLock lock(mutex_);
    queued_.push_back(&mine);
    while (!mine.result) {
        if (writing_) {
            lock.wait(written_);
            continue;
        }
        writing_ = true;
        std::vector<Pending*> batch;
        batch.swap(queued_);
        lock.unlock();
        std::vector<const contracts::JsonValue*> patches;
        patches.reserve(batch.size());
        for (const auto* pending : batch) patches.push_back(pending->patch);
        std::vector<std::expected<void, StoreError>> results;
        try {
            auto together = write(patches);
            if (together || batch.size() == 1) {
                results.assign(batch.size(), together);
            } else {
                for (std::size_t i = 0; i < batch.size(); ++i)
                    results.push_back(write(std::span(patches).subspan(i, 1)));
            }
        } catch (...) {
            // The others go back to the queue for the next writer; this caller's exception leaves with it.
            lock.lock();
            for (auto* pending : batch)
                if (pending != &mine) queued_.push_back(pending);
            writing_ = false;
            written_.notify_all();
            throw;
        }
        lock.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->result = std::move(results[i]);
        writing_ = false;
        written_.notify_all();
    }
    return std::move(*mine.result);
}

}  // namespace quillpost::store
