/*
 * Keeps parsed event contents in a map by address, with a list of the same addresses in order of
 * use. Each entry holds an iterator to its list node, so both containers must change together
 * under the mutex.
 */
#include "calendar/event_content_cache.hpp"

#include <utility>

namespace quillpost::core::calendar {

EventContentCache::EventContentCache(std::size_t max_entries, std::size_t max_text_bytes)
    : max_entries_(max_entries), max_text_bytes_(max_text_bytes) {}

std::shared_ptr<const ical::NormalizedCalendar> EventContentCache::find(const contracts::Fingerprint& address) {
    contracts::MutexLock lock(mutex_);
    const auto found = entries_.find(address);
    if (found == entries_.end()) return nullptr;
    // Splicing moves the node to the front without copying it, and the stored iterator stays
    // valid.
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.parsed;
}

void EventContentCache::keep(const contracts::Fingerprint& address,
                             std::shared_ptr<const ical::NormalizedCalendar> parsed) {
    if (!parsed) return;
    const std::size_t bytes = parsed->source.size();
    // With this guard the newest entry always fits by itself, so trim() never evicts what was just
    // added.
    if (bytes > max_text_bytes_ || max_entries_ == 0) return;
    contracts::MutexLock lock(mutex_);
    if (const auto found = entries_.find(address); found != entries_.end()) {
        uses_.splice(uses_.begin(), uses_, found->second.use);
        return;  // the same bytes, parsed the same way
    }
    uses_.push_front(address);
    entries_.emplace(address, Entry{std::move(parsed), bytes, uses_.begin()});
    text_bytes_ += bytes;
    trim();
}

std::size_t EventContentCache::size() const {
    contracts::MutexLock lock(mutex_);
    return entries_.size();
}

void EventContentCache::trim() {
    // With a budget of 100 bytes, 90 held and 30 added, entries leave from the back until at most
    // 100 remain.
    while (!uses_.empty() && (entries_.size() > max_entries_ || text_bytes_ > max_text_bytes_)) {
        const auto oldest = entries_.find(uses_.back());
        text_bytes_ -= oldest->second.bytes;
        entries_.erase(oldest);
        uses_.pop_back();
    }
}

}  // namespace quillpost::core::calendar
