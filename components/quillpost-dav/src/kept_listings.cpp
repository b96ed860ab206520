/*
 * Hands a calendar's listing from one step to the next under a mutex: keep replaces the calendar's
 * entry, take removes it.
 */
#include "kept_listings.hpp"

#include <utility>

namespace quillpost::dav {

std::optional<KeptListing> KeptListings::take(const std::string& calendar, const std::string& checkpoint,
                                              std::chrono::steady_clock::time_point now) {
    contracts::MutexLock lock(mutex_);
    auto found = entries_.find(calendar);
    if (found == entries_.end()) return std::nullopt;
    Entry entry = std::move(found->second);
    // Erased before the checks, so a mismatched checkpoint or an age of exactly five minutes also
    // drops the entry for good.
    entries_.erase(found);
    if (entry.checkpoint != checkpoint || now - entry.listing.used_at >= kListingLifetime) return std::nullopt;
    return std::move(entry.listing);
}

void KeptListings::keep(const std::string& calendar, std::string checkpoint, KeptListing listing) {
    contracts::MutexLock lock(mutex_);
    entries_.insert_or_assign(calendar, Entry{std::move(checkpoint), std::move(listing)});
}

}  // namespace quillpost::dav
