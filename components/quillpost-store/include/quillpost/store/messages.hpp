#pragma once
// The store's fixed user-facing sentences. Each text lives here once; the error kinds that carry a sentence take
// these constants, never a text built at run time.

#include <string_view>

namespace quillpost::store::messages {

inline constexpr std::string_view writer_registry_unavailable = "Writer registry unavailable";
inline constexpr std::string_view writer_queue_unavailable = "Writer queue unavailable";
inline constexpr std::string_view writer_sequence_exhausted = "Writer sequence exhausted";
inline constexpr std::string_view storage_worker_stopped = "Storage worker stopped";
inline constexpr std::string_view remote_task_unreadable = "Cannot parse remote VTODO";
inline constexpr std::string_view remote_contact_unreadable = "Cannot parse remote vCard";
inline constexpr std::string_view account_migration_broke_references = "Account migration broke references";
inline constexpr std::string_view incomplete_shared_folder_migration = "Incomplete shared folder migration";
inline constexpr std::string_view unsupported_schema_version = "Unsupported schema version";
inline constexpr std::string_view configuration_revision_limit = "Configuration revision limit reached";
inline constexpr std::string_view configuration_sharing_changed =
    "Configuration synchronization was stopped or reconfigured";
inline constexpr std::string_view local_ids_exhausted = "Local IDs exhausted";
inline constexpr std::string_view account_ids_exhausted = "Account IDs exhausted";
inline constexpr std::string_view positive_row_id = "ID must be a positive SQLite row ID";

// Accounts and identities.
inline constexpr std::string_view local_account_exists = "Local account already exists";
inline constexpr std::string_view account_position_out_of_range = "Account position is out of range";
inline constexpr std::string_view signature_out_of_range = "Enter a signature of up to 16 KiB";
inline constexpr std::string_view account_name_out_of_range = "Enter an account name of 1 to 256 bytes";
inline constexpr std::string_view account_colour_invalid = "Account colour must be a six-digit hex colour";
inline constexpr std::string_view offline_window_too_short = "Choose at least one day of offline mail";
inline constexpr std::string_view local_settings_managed = "Local Folders settings are managed by Quillpost";
inline constexpr std::string_view google_state_too_large = "Google state exceeds storage limits";
inline constexpr std::string_view server_sync_local_account = "Server sync cannot overwrite Local Folders";

// Preferences.
inline constexpr std::string_view settings_must_be_object = "Settings must be an object";
inline constexpr std::string_view unknown_preference = "Unknown or unavailable preference";
inline constexpr std::string_view invalid_preference = "Invalid preference value";

// Folders.
inline constexpr std::string_view folder_name_invalid = "Folder name is empty or contains a separator";
inline constexpr std::string_view virtual_parent_folder = "Cannot create a child of a virtual folder";
inline constexpr std::string_view folder_exists = "Folder already exists";
inline constexpr std::string_view role_folder_rename = "Role folders cannot be renamed";
inline constexpr std::string_view role_folder_delete = "Role folders cannot be deleted";
inline constexpr std::string_view folder_not_empty = "Folder is not empty";

// Messages and drafts.
inline constexpr std::string_view not_managed_draft = "Message is not a managed draft";
inline constexpr std::string_view draft_not_editable = "Draft is not editable";
inline constexpr std::string_view thread_context_limit = "Thread context limit is out of range";
inline constexpr std::string_view style_sample_limit = "Style sample limit is out of range";
inline constexpr std::string_view invalid_canonical_task = "Invalid canonical task";

// Calendars and events.
inline constexpr std::string_view event_uid_taken = "An event with this UID already exists with different content";
inline constexpr std::string_view calendar_catalog_limits = "Calendar catalog exceeds limits";
inline constexpr std::string_view calendar_checkpoint_changed = "Calendar checkpoint changed";
inline constexpr std::string_view calendar_not_in_catalog = "Calendar is no longer in the catalog";
inline constexpr std::string_view calendar_sync_limits = "Calendar synchronization exceeds limits";
inline constexpr std::string_view occurrence_without_series = "Create a series before editing an occurrence";
inline constexpr std::string_view delete_split_series = "Deleting a series split across event records";
inline constexpr std::string_view edit_split_series = "Editing a series split across event records";
inline constexpr std::string_view event_blob_not_retained = "Event blob is not retained";
inline constexpr std::string_view event_changed_before_delete = "Event changed in another editor; reload before deleting";
inline constexpr std::string_view event_changed_before_save = "Event changed in another editor; reload before saving";
inline constexpr std::string_view invalid_calendar_catalog = "Invalid calendar catalog";
inline constexpr std::string_view invalid_event_snapshot = "Invalid event snapshot";
inline constexpr std::string_view invalid_remote_calendar_resource = "Invalid remote calendar resource";
inline constexpr std::string_view missing_staged_calendar_body = "Missing staged calendar body";
inline constexpr std::string_view pending_calendar_changes = "Pending calendar changes must finish before inbound synchronization";
inline constexpr std::string_view remote_calendar_writes_not_durable = "Remote calendar writes require durable synchronization";
inline constexpr std::string_view calendar_invitations_unsupported = "Calendar invitations for this account";
inline constexpr std::string_view calendar_colour = "Choose a colour from the calendar palette";
inline constexpr std::string_view calendar_cancellations_unsupported = "Calendar cancellation notifications for this account";
inline constexpr std::string_view kCreatedEventRemoved = "The original created event was removed; start a new draft";
inline constexpr std::string_view kImportedEventUidTaken = "An imported event already uses this UID; open it for editing";
inline constexpr std::string_view kInvalidEventUid = "Invalid event UID";
inline constexpr std::string_view kEventInTransfer = "Appointment is being transferred; wait or cancel its job";
inline constexpr std::string_view kEventResourceMismatch = "Event UID does not match the existing event";
inline constexpr std::string_view kCalendarQueryLimits = "Calendar query exceeds resource limits";
inline constexpr std::string_view kCalendarBodyNotCached = "Calendar body is not cached";
inline constexpr std::string_view kInvalidCalendarBodySize = "Invalid calendar body size";
inline constexpr std::string_view kCalendarQueryTooLarge = "Calendar query is too large";
inline constexpr std::string_view kInvalidInvitationUid = "Invalid invitation UID";

// Contacts.
inline constexpr std::string_view contact_provider = "Contact provider";
inline constexpr std::string_view contact_changed_before_save = "Contact changed; reload before saving";
inline constexpr std::string_view contact_changed_before_delete = "Contact changed; reload before deleting";
inline constexpr std::string_view contact_creation_token_used = "Creation token already used with different contact content";
inline constexpr std::string_view created_contact_deleted = "The created contact was deleted; start a new contact";
inline constexpr std::string_view kContactResourceMismatch = "Contact UID does not match the existing contact";

// Changes of appointments, contacts and tasks on their way to the server, and server deltas of contacts and tasks.
inline constexpr std::string_view item_content_unavailable = "Item content is unavailable";
inline constexpr std::string_view invalid_collaboration_collection = "Invalid collaboration collection";
inline constexpr std::string_view invalid_collaboration_resource = "Invalid collaboration resource";
inline constexpr std::string_view collaboration_sync_limits = "Collaboration sync exceeds limits";
inline constexpr std::string_view pending_collaboration_changes =
    "Pending collaboration changes must finish before inbound synchronization";
inline constexpr std::string_view collaboration_checkpoint_changed = "Collaboration checkpoint changed";
inline constexpr std::string_view missing_staged_collaboration_body = "Missing staged collaboration body";
inline constexpr std::string_view remote_uid_changed = "Remote resource UID changed";

// Tasks.
inline constexpr std::string_view task_provider = "Task provider";
inline constexpr std::string_view google_tasks_limits =
    "Google Tasks supports title, notes, date-only due dates and completion";
inline constexpr std::string_view task_changed_before_save = "Task changed; reload before saving";
inline constexpr std::string_view task_changed_before_delete = "Task changed; reload before deleting";
inline constexpr std::string_view task_creation_different = "Task creation token has different content";
inline constexpr std::string_view task_creation_used = "Task creation was already used; start a new task";
inline constexpr std::string_view only_rejected_google_task = "Only a locally rejected Google task can be corrected";
inline constexpr std::string_view invalid_task_encoding = "Invalid task encoding";
inline constexpr std::string_view canonical_task_not_rejected =
    "Canonical task does not prove a local Google rejection";
inline constexpr std::string_view pending_task_change_first = "The pending task change must finish first";
inline constexpr std::string_view pending_task_change_unsafe = "The pending task change cannot be replaced safely";

// Server folders and mail deltas.
inline constexpr std::string_view too_many_server_folders = "Too many server folders";
inline constexpr std::string_view invalid_server_folder = "Invalid or duplicate server folder";
inline constexpr std::string_view cyclic_server_folders = "Cyclic or overly deep server folders";
inline constexpr std::string_view server_folder_parent_missing = "Server folder parent is missing";
inline constexpr std::string_view jmap_upgrade_pending_work = "Finish pending mail work before the JMAP ID upgrade";

// Account removal, sign-in identities and the shared configuration.
inline constexpr std::string_view kLocalAccountNotRemovable = "Local Folders cannot be removed";
inline constexpr std::string_view kAccountRemovalNotQueued = "Account removal was not queued";
inline constexpr std::string_view kInvalidAccountRemovalReceipt = "Invalid account removal receipt";
inline constexpr std::string_view kSharedRemovalNoLongerPending = "Shared account removal is no longer pending";
inline constexpr std::string_view kSharedRemovalUnsyncedWork =
    "An account removed on another computer still has unsynchronized local drafts or unsent changes. Resolve them or "
    "remove the account here to finish";
inline constexpr std::string_view kProfileSelectionOnlyWhenAdding =
    "Profile selection is only available when adding an account";
inline constexpr std::string_view kInvalidGoogleIdentity = "Invalid Google account identity";
inline constexpr std::string_view kGoogleAccountChanged = "Google account was changed or removed";
inline constexpr std::string_view kGoogleAccountAlreadyAdded =
    "This Google account is already added. Sign in to the existing account.";
inline constexpr std::string_view kInvalidMicrosoftIdentity = "Invalid Microsoft identity";
inline constexpr std::string_view kMicrosoftIdentityChanged = "Microsoft account identity changed";
inline constexpr std::string_view kMicrosoftAccountAlreadyAdded =
    "This Microsoft account is already added. Reconnect the saved account.";

// The assistant's receipts and rules.
inline constexpr std::string_view kInvalidAssistantActionKey = "Invalid assistant action key";
inline constexpr std::string_view kInvalidAssistantReceiptState = "Invalid assistant receipt state";
inline constexpr std::string_view kInvalidAssistantReceipt = "Invalid assistant receipt";
inline constexpr std::string_view kAssistantRulesChangedReviewPlan = "Assistant rules changed. Review the plan again";
inline constexpr std::string_view kAssistantSendLimitReached = "Daily assistant send limit reached";
inline constexpr std::string_view kAssistantActionAlreadyResolved = "Assistant action was already resolved";
inline constexpr std::string_view kAssistantRulesChangedReload = "Assistant rules changed. Reload them first";
inline constexpr std::string_view kInvalidAssistantRecipientSearch = "Invalid assistant recipient search";

// The shared configuration document and the shared account records in it.
inline constexpr std::string_view kConfigurationNeedsNewerVersion =
    "This configuration format needs a newer Quillpost version";
inline constexpr std::string_view kSharedConfigurationTooLarge = "Shared configuration exceeds its size limit";
inline constexpr std::string_view kInvalidPortableProfileId = "Invalid portable profile ID";
inline constexpr std::string_view kInvalidSharedProfileRemoval = "Invalid shared profile removal";
inline constexpr std::string_view kTooManyLiveProfiles = "Shared configuration exceeds 64 live profiles";
inline constexpr std::string_view kInvalidConfigurationRevision = "Invalid configuration revision";
inline constexpr std::string_view kUnknownSharedConfigurationField = "Unknown shared configuration field";
inline constexpr std::string_view kInvalidPortableAccountId = "Invalid portable account ID";
inline constexpr std::string_view kInvalidAccountRemovalRecord = "Invalid account removal record";
inline constexpr std::string_view kSharedServerIdentityChanged =
    "A shared account's server identity changed. No saved credentials were used";
inline constexpr std::string_view kConflictingConfigurationRecords =
    "Conflicting configuration records share a revision";
inline constexpr std::string_view kUnknownSharedAccountField = "Unknown shared account field";
inline constexpr std::string_view kInvalidSharedAccountSettings = "Invalid shared account settings";
inline constexpr std::string_view kInvalidUnencryptedAllowance = "Invalid shared unencrypted connection allowance";
inline constexpr std::string_view kUnsupportedSharedEndpoint = "Unsupported shared server endpoint";
inline constexpr std::string_view kInvalidSharedServerUrl = "Invalid shared server URL";
inline constexpr std::string_view kSharedUrlsNeedTls = "Shared server URLs must use TLS and contain no credentials";
inline constexpr std::string_view kDeviceLocalPreference = "Device-local preference cannot be shared";

// Account profiles.
inline constexpr std::string_view kChooseDifferentProfiles = "Choose different profiles";
inline constexpr std::string_view kProfileNameOutOfRange = "Choose a profile name of 1 to 128 characters";
inline constexpr std::string_view kProfileNotInCatalogue = "Choose an icon and colour from the profile catalog";
inline constexpr std::string_view kInvalidProfileRequest = "Invalid profile creation request";
inline constexpr std::string_view kProfileLimitReached = "You can create up to 64 profiles";
inline constexpr std::string_view kTooManyProfileAccounts = "Choose up to 256 different accounts";
inline constexpr std::string_view kProfilesChangedReorder = "Profiles changed. Refresh and try reordering again.";

// Applying the shared configuration to the local accounts.
inline constexpr std::string_view kKnownAccountServerChanged = "A shared account's server identity changed";

}  // namespace quillpost::store::messages
