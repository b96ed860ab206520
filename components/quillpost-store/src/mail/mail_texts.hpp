#pragma once
// The fixed sentences of the blob store and the mail store. Each text lives here once.

#include <string_view>

namespace quillpost::store::messages {

inline constexpr std::string_view blob_lock_poisoned = "Blob lock poisoned";
inline constexpr std::string_view blob_path = "Blob path";
inline constexpr std::string_view blob_content_mismatch = "Blob content does not match address";
inline constexpr std::string_view blob_integrity_failed = "Blob integrity check failed";
inline constexpr std::string_view resource_exceeds_limit = "Resource exceeds size limit";
inline constexpr std::string_view blob_not_retained = "Blob is not retained";
inline constexpr std::string_view blob_hash_length = "Blob hash length";

inline constexpr std::string_view remote_ref_invalid = "Remote reference crosses an account boundary or is invalid";

inline constexpr std::string_view page_size_range = "Page size must be between 1 and 500";
inline constexpr std::string_view folder_or_virtual = "Choose a folder or a virtual view, not both";
inline constexpr std::string_view unknown_virtual_view = "Unknown virtual view";
inline constexpr std::string_view unknown_message_sort = "Unknown message sort";
inline constexpr std::string_view invalid_page_cursor = "Invalid page cursor";
inline constexpr std::string_view cursor_view_mismatch = "Page cursor does not match this view";
inline constexpr std::string_view cursor_offset_zero = "Cursor pages require offset zero";

inline constexpr std::string_view invalid_body_batch = "Invalid body batch size";
inline constexpr std::string_view invalid_coverage_bounds = "Invalid search coverage bounds";

inline constexpr std::string_view cannot_prune_local = "Server sync cannot prune Local Folders";

inline constexpr std::string_view server_deletion_pinned = "Server deletion is waiting for pinned local work";
inline constexpr std::string_view search_terms_need_reconciliation =
    "Cached search terms need reconciliation before deletion";

inline constexpr std::string_view server_delta_too_large = "Server delta exceeds its size limit";
inline constexpr std::string_view inbox_preview_not_empty = "Inbox preview no longer targets an empty account";
inline constexpr std::string_view outbound_before_inbound = "Outbound work appeared before inbound sync committed";
inline constexpr std::string_view duplicate_sync_folder = "Duplicate folder in sync batch";
inline constexpr std::string_view folder_sync_crosses_account = "Folder sync crosses an account boundary";
inline constexpr std::string_view folder_sync_token_changed = "Folder sync token changed";
inline constexpr std::string_view duplicate_delta_message = "Duplicate message in server delta";
inline constexpr std::string_view invalid_server_removal = "Invalid or overlapping server removal";
inline constexpr std::string_view envelope_of_other_folder = "Envelope belongs to another folder or has invalid size";
inline constexpr std::string_view inbox_preview_too_large = "Inbox preview exceeds 50 messages";

}  // namespace quillpost::store::messages
