#pragma once
// Records that the store hands through the core to the page unchanged. MessageRow, CursorMessagePage,
// ContentCacheStatus and MailDownloadPolicy are shared records; the unified folder counts are the store's own.

#include <cstdint>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::store::records {

// Messages in the inbox, drafts, sent and trash folders of every account together.
struct UnifiedFolderCounts {
    std::int64_t inbox = 0;
    std::int64_t drafts = 0;
    std::int64_t sent = 0;
    std::int64_t trash = 0;
    friend bool operator==(const UnifiedFolderCounts&, const UnifiedFolderCounts&) = default;
};
QUILLPOST_RECORD(UnifiedFolderCounts, (inbox, drafts, sent, trash))

}  // namespace quillpost::store::records
