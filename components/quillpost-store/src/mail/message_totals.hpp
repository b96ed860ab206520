#pragma once
// The accounts' message totals (account_message_totals) as the statements that store a message keep them; triggers
// keep them through deletions and changes.

#include <string_view>

namespace quillpost::store {

// Counts one message just stored (its row id as ?1) in its account's totals: every statement that inserts into
// messages runs it after the insert, in the same transaction.
inline constexpr std::string_view kCountStoredMessage =
    "INSERT INTO account_message_totals SELECT account_id,(pending_purge IS NOT NULL OR "
    "COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0),body_cached,seen,1,coalesce(size,0) FROM messages "
    "WHERE id=?1 ON CONFLICT DO UPDATE SET messages=messages+1,bytes=bytes+excluded.bytes";

}  // namespace quillpost::store
