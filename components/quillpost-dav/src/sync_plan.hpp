#pragma once
// The pure half of a calendar's event synchronisation: the REPORT's entity tags compared with the previous
// checkpoint, giving what to fetch, what is gone and the next checkpoint's map.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/dav/multistatus.hpp"

namespace quillpost::dav {

struct ResourceToFetch {
    std::string url;
    std::string etag;      // quoted strong form, sent as If-Match
    bool changed = false;  // listed in the previous checkpoint with another tag
};

struct SyncPlan {
    std::map<std::string, std::string> etags;  // of the next checkpoint
    std::vector<ResourceToFetch> fetch;        // in answer order
    std::vector<std::string> removed;          // in byte order
    // Resources whose tag cannot be tracked; a resource the previous checkpoint held keeps its old tag (and its
    // local copy) until the server gives it a usable one again.
    std::vector<contracts::SkippedResource> skipped;
};

// The checkpoint handed in, checked for this calendar: none for no text, Conflict for one that cannot continue.
[[nodiscard]] contracts::ProviderResult<std::optional<Checkpoint>> read_sync_checkpoint(
    const std::optional<std::string>& text, const std::string& calendar_url);

[[nodiscard]] contracts::ProviderResult<SyncPlan> plan_event_sync(const std::string& calendar_url,
                                                                  const std::optional<Checkpoint>& previous,
                                                                  const std::vector<DavResponse>& responses);

}  // namespace quillpost::dav
