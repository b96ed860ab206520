#pragma once
// The entity-tag listings (the REPORT's answers) of calendars whose synchronisation step ended at its bound, kept for
// the step that continues from the checkpoint that step returned: it takes up the same listing instead of asking for
// the discovery and the whole calendar's tags again, which on a large calendar cost as much as the fetches of a step.
// A listing serves the steps of one run and is given up when the run's last step is done, when a step starts from
// any other checkpoint, and when no step took it up for kListingLifetime (a run that stopped part-way and a later
// one): what changed on the server meanwhile is found by the next run's listing, as it would be after a run that
// needed a single step. A run whose steps follow each other keeps its listing however long the whole run takes (a
// slow server's calendar of thousands of events takes longer than the lifetime): a resource changed since the
// listing fails its fetch's If-Match, which makes that step list the calendar again, and one removed answers 404.
//
// Thread-safety: every member may be called from any thread.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/dav/multistatus.hpp"

namespace quillpost::dav {

inline constexpr std::chrono::minutes kListingLifetime{5};

struct KeptListing {
    std::shared_ptr<const std::vector<DavResponse>> responses;
    // When the REPORT answered, then when each step that took the listing up ended.
    std::chrono::steady_clock::time_point used_at;
    // Resources of the listing that earlier steps of the run fetched and could not read: the later steps report
    // them again without fetching them a second time.
    std::vector<contracts::SkippedResource> unreadable;
};

class KeptListings {
  public:
    // The listing kept for the calendar at this checkpoint, taken out; none when there is none or it went unused for
    // kListingLifetime.
    [[nodiscard]] std::optional<KeptListing> take(const std::string& calendar, const std::string& checkpoint,
                                                  std::chrono::steady_clock::time_point now);
    // Kept for the step that continues from `checkpoint`, in place of any earlier listing of the calendar.
    void keep(const std::string& calendar, std::string checkpoint, KeptListing listing);

  private:
    struct Entry {
        std::string checkpoint;
        KeptListing listing;
    };
    contracts::Mutex mutex_;
    std::map<std::string, Entry> entries_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::dav
