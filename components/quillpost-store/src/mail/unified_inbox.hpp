#pragma once
// Whether a `messages` row (unaliased) belongs to the unified inbox as the counters and the new-mail notices see
// it. Flags, purge and account state are the callers' own conditions.

#include <string_view>

namespace quillpost::store {

inline constexpr std::string_view kInUnifiedInboxCondition =
    "(EXISTS(SELECT 1 FROM folders uf WHERE uf.id=messages.folder_id AND uf.account_id=messages.account_id "
    "AND uf.role='inbox') OR EXISTS(SELECT 1 FROM message_folders um JOIN folders uf ON uf.id=um.folder_id "
    "WHERE um.message_id=messages.id AND uf.account_id=messages.account_id AND uf.role='inbox')) "
    "AND NOT EXISTS(SELECT 1 FROM folders xf WHERE xf.id=messages.folder_id "
    "AND xf.role IN ('trash','junk','drafts','outbox')) "
    "AND NOT EXISTS(SELECT 1 FROM message_folders xm JOIN folders xf ON xf.id=xm.folder_id "
    "WHERE xm.message_id=messages.id AND xf.account_id=messages.account_id "
    "AND xf.role IN ('trash','junk','drafts','outbox'))";

}  // namespace quillpost::store
