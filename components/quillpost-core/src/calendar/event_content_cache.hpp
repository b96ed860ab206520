#pragma once
// Parsed event contents kept between calendar reads. A stored event's content is addressed by the SHA-256 of its
// bytes, so an entry is keyed by that address: an edit stores new bytes under a new address and the next read
// parses them, while the old entry is simply never asked for again and ages out. Bounded in entries and in the
// bytes of the texts it holds; the least recently used entries go first. Safe to share between threads.

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::core::calendar {

class EventContentCache {
  public:
    static constexpr std::size_t kDefaultMaxEntries = 20'000;
    static constexpr std::size_t kDefaultMaxTextBytes = 32 * 1024 * 1024;

    explicit EventContentCache(std::size_t max_entries = kDefaultMaxEntries,
                               std::size_t max_text_bytes = kDefaultMaxTextBytes);

    // The parsed content stored under `address`, if it is held.
    [[nodiscard]] std::shared_ptr<const ical::NormalizedCalendar> find(const contracts::Fingerprint& address);
    // Keeps `parsed` under `address`; content larger than the whole byte budget is not kept.
    void keep(const contracts::Fingerprint& address, std::shared_ptr<const ical::NormalizedCalendar> parsed);

    [[nodiscard]] std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<const ical::NormalizedCalendar> parsed;
        std::size_t bytes = 0;
        std::list<contracts::Fingerprint>::iterator use;
    };

    void trim() QUILLPOST_REQUIRES(mutex_);

    const std::size_t max_entries_;
    const std::size_t max_text_bytes_;
    mutable contracts::Mutex mutex_;
    std::map<contracts::Fingerprint, Entry> entries_ QUILLPOST_GUARDED_BY(mutex_);
    // Most recently used first.
    std::list<contracts::Fingerprint> uses_ QUILLPOST_GUARDED_BY(mutex_);
    std::size_t text_bytes_ QUILLPOST_GUARDED_BY(mutex_) = 0;
};

}  // namespace quillpost::core::calendar
