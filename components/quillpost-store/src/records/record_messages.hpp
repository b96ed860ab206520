#pragma once
// The fixed sentences of the stored records' checks. Each text lives here once.

#include <string_view>

namespace quillpost::store::records::messages {

inline constexpr std::string_view account_being_removed = "This account is being removed";
inline constexpr std::string_view outbound_not_supported = "Outbound operation is not supported yet";
inline constexpr std::string_view invalid_deletion_replay = "Invalid deletion replay";
inline constexpr std::string_view replay_attempts_exhausted = "Replay attempts exhausted";
inline constexpr std::string_view corrected_google_task = "Locally unsupported Google task corrected before transport";

inline constexpr std::string_view invalid_submission_version = "Invalid queued submission version";
inline constexpr std::string_view submission_already_began = "Submission attempt already began";
inline constexpr std::string_view submission_not_awaiting_receipt = "Submission is not awaiting a receipt";
inline constexpr std::string_view invalid_submission_receipt = "Invalid submission receipt";

inline constexpr std::string_view invalid_draft_snapshot = "Invalid queued draft snapshot";
inline constexpr std::string_view invalid_draft_discard = "Invalid queued draft discard";
inline constexpr std::string_view invalid_flag_operation = "Invalid outbound flag operation";
inline constexpr std::string_view foreign_draft_flag_target = "Foreign draft flag target";
inline constexpr std::string_view draft_upload_must_precede_flags = "Draft upload must precede its flag changes";

inline constexpr std::string_view invalid_trash_operation = "Invalid trash emptying operation";
inline constexpr std::string_view collaboration_kind_mismatch = "Collaboration kind mismatch";
inline constexpr std::string_view invalid_collaboration_target = "Invalid collaboration replay target";
inline constexpr std::string_view pending_server_change =
    "This item has a pending server change; synchronize before editing again";
inline constexpr std::string_view item_not_on_server = "The new item has not reached the server yet";

inline constexpr std::string_view jmap_upgrade_pending_work = "Finish pending mail work before the JMAP ID upgrade";

inline constexpr std::string_view not_message_transfer = "This is not a message transfer";
inline constexpr std::string_view not_calendar_transfer = "Not a calendar transfer";
inline constexpr std::string_view unsupported_transfer_plan = "Unsupported transfer plan";
inline constexpr std::string_view unsupported_calendar_transfer = "Unsupported calendar transfer";

inline constexpr std::string_view invalid_download_policy = "Invalid download policy";
inline constexpr std::string_view no_mail_download_policy = "This account has no mail download policy";
inline constexpr std::string_view invalid_saved_download_policy = "Invalid saved download policy";
inline constexpr std::string_view positive_download_period = "Choose a positive download period";

inline constexpr std::string_view invalid_creation_time = "Invalid creation time";
inline constexpr std::string_view profile_request_changed =
    "Profile creation request changed. Try adding the account again.";
inline constexpr std::string_view invalid_shared_profile = "Invalid shared profile";
inline constexpr std::string_view invalid_shared_account_order = "Invalid shared account order";

}  // namespace quillpost::store::records::messages
