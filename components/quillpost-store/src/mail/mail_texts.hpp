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

inline constexpr std::string_view message_batch_size = "Select between 1 and 256 messages";
inline constexpr std::string_view remote_moves_not_durable = "Remote moves require durable synchronization";
inline constexpr std::string_view ordinary_folder_required = "Choose an ordinary mail folder";
inline constexpr std::string_view active_draft_or_transfer = "This message has an active draft or transfer operation";
inline constexpr std::string_view folder_action_too_large =
    "Folder action exceeds 10000 messages; select smaller batches";
inline constexpr std::string_view delete_drafts_in_composer = "Delete managed drafts from the composer";
inline constexpr std::string_view remote_deletion_provider = "Remote deletion provider";
inline constexpr std::string_view message_not_on_server = "Message has not reached the server";
inline constexpr std::string_view message_in_transfer = "Message is being transferred; cancel its job or wait for completion";
inline constexpr std::string_view purge_terms_missing = "Search terms missing during trash emptying";

inline constexpr std::string_view transfer_items_unfinished = "Transfer still has unfinished items";
inline constexpr std::string_view transfer_partly_done =
    "Some messages were not transferred. Review failed or skipped items.";
inline constexpr std::string_view incomplete_transfer_journal = "Incomplete transfer journal";
inline constexpr std::string_view invalid_transfer_item = "Invalid transfer item";
inline constexpr std::string_view source_mime_changed = "Source MIME changed before transfer staging";
inline constexpr std::string_view transfer_checkpoint_changed = "Transfer checkpoint changed";

inline constexpr std::string_view no_deletion_active = "No deletion active";
inline constexpr std::string_view deletion_attempt_changed = "Deletion attempt changed";
inline constexpr std::string_view server_rejected_deletion = "Server rejected permanent deletion. Local messages retained.";
inline constexpr std::string_view discarded_draft_changed_owner = "Discarded draft changed owner";
inline constexpr std::string_view draft_search_terms_missing = "Draft search terms are missing";
inline constexpr std::string_view no_folder_action_active = "No folder action active";
inline constexpr std::string_view no_trash_emptying_active = "No trash emptying active";
inline constexpr std::string_view trash_attempt_changed = "Trash attempt changed";
inline constexpr std::string_view server_rejected_folder_action =
    "Server rejected the folder action. The local view was restored.";
inline constexpr std::string_view missing_relocation_receipt = "Missing IMAP folder relocation receipt";
inline constexpr std::string_view incomplete_relocation_receipt = "Incomplete folder relocation receipt";
inline constexpr std::string_view invalid_relocation_reference = "Invalid folder relocation reference";
inline constexpr std::string_view relocation_identity_changed = "Folder relocation identity changed";

inline constexpr std::string_view use_draft_operations = "Use the draft send or discard operation";
inline constexpr std::string_view message_without_server_mapping = "Message has no server mapping";
inline constexpr std::string_view mime_fingerprint_mismatch = "MIME fingerprint mismatch";
inline constexpr std::string_view import_into_virtual_folder = "Cannot import into a virtual folder";
inline constexpr std::string_view source_deletion_needs_verified_move = "Source deletion requires an active verified move";

inline constexpr std::string_view staging_slice_too_large = "Header staging requires at most 200 non-destructive envelopes";

inline constexpr std::string_view kRecursiveTrashDeletion = "Recursive trash deletion";
inline constexpr std::string_view kPrepareImapFolderMove = "Prepare the IMAP folder move before queueing";
inline constexpr std::string_view kSynchronizeDeletedItems = "Synchronize Deleted Items before deleting a folder";
inline constexpr std::string_view kWaitForTransferJobs =
    "Wait for this account's transfer jobs before deleting folders or emptying Deleted Items";
inline constexpr std::string_view kFolderProtectedOrPending = "A folder is protected or already waiting for deletion";
inline constexpr std::string_view kDiscardOpenDraft = "Discard an open draft before emptying Deleted Items";
inline constexpr std::string_view kWaitForPendingActions =
    "Wait for this account's pending actions before changing folders or emptying Deleted Items";
inline constexpr std::string_view kMessageCountOverflow = "Message count overflow";
inline constexpr std::string_view kInvalidFolderName = "Invalid folder name";

inline constexpr std::string_view kDraftChangedBeforeDiscard = "Draft changed in another editor; reload before discarding";
inline constexpr std::string_view kDraftDiscardProvider = "Draft discard provider";
inline constexpr std::string_view kInvalidDraftSnapshot = "Invalid canonical draft snapshot";
inline constexpr std::string_view kDraftTargetNotDrafts = "Draft target must be this account's Drafts folder";

}  // namespace quillpost::store::messages
