#pragma once
// Records that the store hands through the core to the page unchanged. MessageRow, CursorMessagePage,
// ContentCacheStatus and MailDownloadPolicy are shared records; the unified folder counts are the store's own
// (mail/unified_counts.hpp).

#include "quillpost/store/mail/unified_counts.hpp"
