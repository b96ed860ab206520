/*
 * Holds the store's fixed wording as compile-time constants, each pairing a lookup key with an
 * English text. A key is "store." followed by the constant's name without its leading k, so
 * renaming a constant means changing both. Nothing here runs or keeps state, and no order of use
 * is needed: a failing operation names a constant, and the error carries it on, as
 * StorageWorkerStopped::kMessage does with kStorageWorkerStopped. Numbers inside a sentence are
 * plain text with no tie to the check that applies them, so a changed limit needs the sentence
 * changed too.
 */
#pragma once
// The store's fixed user-facing sentences, all of them in this one file. Each text lives here once; the error kinds
// that carry a sentence take these constants, never a text built at run time.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::store::texts {

// The inline keyword leaves one object for the whole program although many sources include this
// header, and constexpr has it ready before any code runs, so even an error raised during static
// initialization can use its text.
inline constexpr contracts::Text kWriterRegistryUnavailable{"store.WriterRegistryUnavailable",
                                                            "Writer registry unavailable"};
// Writes take their turn in the store's writer queue before they get the single writer connection,
// so a queue that cannot be used stops a write before its SQL has run.
inline constexpr contracts::Text kWriterQueueUnavailable{"store.WriterQueueUnavailable", "Writer queue unavailable"};
// A sequence that gives an order cannot be allowed to wrap: after the largest number, a ticket of
// 0 would sort ahead of the writers still waiting. Reaching the end therefore has to be a failure.
inline constexpr contracts::Text kWriterSequenceExhausted{"store.WriterSequenceExhausted", "Writer sequence exhausted"};
// StorageWorkerStopped::kMessage is a constexpr std::string_view initialised from this constant,
// so the text type must keep its compile-time conversion. StorageWorker::run answers with that
// error when the blocking call yields no result. The closure may have done part or all of its work
// by then, and a caller must not read the sentence as proof that nothing happened.
inline constexpr contracts::Text kStorageWorkerStopped{"store.StorageWorkerStopped", "Storage worker stopped"};
// VTODO is the iCalendar form of a task, and the vCard of kRemoteContactUnreadable is that of a
// contact. Both sentences name the format and not the item, so whoever reports them has to add
// which item it was.
inline constexpr contracts::Text kRemoteTaskUnreadable{"store.RemoteTaskUnreadable", "Cannot parse remote VTODO"};
inline constexpr contracts::Text kRemoteContactUnreadable{"store.RemoteContactUnreadable", "Cannot parse remote vCard"};
inline constexpr contracts::Text kAccountMigrationBrokeReferences{"store.AccountMigrationBrokeReferences",
                                                                  "Account migration broke references"};
inline constexpr contracts::Text kIncompleteSharedFolderMigration{"store.IncompleteSharedFolderMigration",
                                                                  "Incomplete shared folder migration"};
// Not to be mixed up with kConfigurationNeedsNewerVersion: that one speaks of the format of the
// shared document and tells the user to get a newer program, while this one speaks of the schema
// and offers no way on.
inline constexpr contracts::Text kUnsupportedSchemaVersion{"store.UnsupportedSchemaVersion",
                                                           "Unsupported schema version"};
// A merge lets the greater counter win, then the greater device. A counter that went from its
// largest value back to 0 would lose against the records it was meant to replace, so the limit has
// to end in a failure and not in a restart.
inline constexpr contracts::Text kConfigurationRevisionLimit{"store.ConfigurationRevisionLimit",
                                                             "Configuration revision limit reached"};
// Two events that mean the same to work already under way: sharing was switched off, or set up
// again in another way. In both cases the work started from a configuration that no longer
// applies, and its result must not be stored under the present one.
inline constexpr contracts::Text kConfigurationSharingChanged{
    "store.ConfigurationSharingChanged", "Configuration synchronization was stopped or reconfigured"};
// Temporary file names are drawn from StoreOptions::random, so a name can meet a file that already
// exists. The search for a free name has to be bounded, or a source that repeats itself would keep
// it going for ever.
inline constexpr contracts::Text kTooManyTemporaryFiles{"store.TooManyTemporaryFiles",
                                                        "too many temporary files exist"};
// Local ids and account ids run out separately, hence two texts. Giving out a used id again would
// let old references reach a new row, so the end of the range is a failure.
inline constexpr contracts::Text kLocalIdsExhausted{"store.LocalIdsExhausted", "Local IDs exhausted"};
inline constexpr contracts::Text kAccountIdsExhausted{"store.AccountIdsExhausted", "Account IDs exhausted"};

// Accounts and identities.
inline constexpr contracts::Text kLocalAccountExists{"store.LocalAccountExists", "Local account already exists"};
inline constexpr contracts::Text kAccountPositionOutOfRange{"store.AccountPositionOutOfRange",
                                                            "Account position is out of range"};
// The bound is 16 × 1024 = 16384 bytes, not characters: a signature made of letters that take two
// bytes each in UTF-8 is full at 8192 of them.
inline constexpr contracts::Text kSignatureOutOfRange{"store.SignatureOutOfRange", "Enter a signature of up to 16 KiB"};
// Counts bytes and starts at 1, so an empty name is out of range. With characters of three bytes
// each in UTF-8, 85 take 255 bytes and fit, while 86 take 258 and do not. kProfileNameOutOfRange
// counts characters instead, so one length check cannot serve both.
inline constexpr contracts::Text kAccountNameOutOfRange{"store.AccountNameOutOfRange",
                                                        "Enter an account name of 1 to 256 bytes"};
// Six digits are two each for red, green and blue. The short form of three digits, f80 for ff8800,
// does not meet this wording.
inline constexpr contracts::Text kAccountColourInvalid{"store.AccountColourInvalid",
                                                       "Account colour must be a six-digit hex colour"};
// One day is the least, so 0 counts as an error and must not be taken to mean "no limit" or "no
// mail".
inline constexpr contracts::Text kOfflineWindowTooShort{"store.OfflineWindowTooShort",
                                                        "Choose at least one day of offline mail"};
// Belongs with kServerSyncLocalAccount, kLocalAccountNotRemovable and kCannotPruneLocal, which
// guard the same built-in account. Its content has no copy on a server, so what a sync or a
// removal took away could not be fetched again.
inline constexpr contracts::Text kLocalSettingsManaged{"store.LocalSettingsManaged",
                                                       "Local Folders settings are managed by Quillpost"};
inline constexpr contracts::Text kGoogleStateTooLarge{"store.GoogleStateTooLarge",
                                                      "Google state exceeds storage limits"};
inline constexpr contracts::Text kServerSyncLocalAccount{"store.ServerSyncLocalAccount",
                                                         "Server sync cannot overwrite Local Folders"};

// Preferences.
inline constexpr contracts::Text kSettingsMustBeObject{"store.SettingsMustBeObject", "Settings must be an object"};
// Joins two cases, a key that does not exist and one that cannot be used here, and the caller
// cannot tell them apart by the text. A usable key with a bad value has its own text,
// kInvalidPreference.
inline constexpr contracts::Text kUnknownPreference{"store.UnknownPreference", "Unknown or unavailable preference"};
inline constexpr contracts::Text kInvalidPreference{"store.InvalidPreference", "Invalid preference value"};

// Folders.
inline constexpr contracts::Text kFolderNameInvalid{"store.FolderNameInvalid",
                                                    "Folder name is empty or contains a separator"};
// A virtual folder is a view and not a place that holds messages, so a child would have nothing to
// hang on. kImportIntoVirtualFolder turns down imports for the same reason.
inline constexpr contracts::Text kVirtualParentFolder{"store.VirtualParentFolder",
                                                      "Cannot create a child of a virtual folder"};
inline constexpr contracts::Text kFolderExists{"store.FolderExists", "Folder already exists"};
// Role folders, such as Drafts or Sent, are known by their purpose. Renaming one would set its
// name against the purpose that other code relies on.
inline constexpr contracts::Text kRoleFolderRename{"store.RoleFolderRename", "Role folders cannot be renamed"};
inline constexpr contracts::Text kFolderNotEmpty{"store.FolderNotEmpty", "Folder is not empty"};

// Messages and drafts.
inline constexpr contracts::Text kNotManagedDraft{"store.NotManagedDraft", "Message is not a managed draft"};
// kNotManagedDraft says that the message is not a draft kept by the program at all; this one says
// that it is such a draft but is closed to changes. A caller that treats both alike would tell the
// user the wrong thing.
inline constexpr contracts::Text kDraftNotEditable{"store.DraftNotEditable", "Draft is not editable"};
// Leaves out the bounds, as kStyleSampleLimit does. The sentence stays true when they change,
// whereas kPageSizeRange has to be edited along with its check; the price is that the reader does
// not learn which number would do.
inline constexpr contracts::Text kThreadContextLimit{"store.ThreadContextLimit",
                                                     "Thread context limit is out of range"};
inline constexpr contracts::Text kStyleSampleLimit{"store.StyleSampleLimit", "Style sample limit is out of range"};
inline constexpr contracts::Text kInvalidCanonicalTask{"store.InvalidCanonicalTask", "Invalid canonical task"};

// Calendars and events.
inline constexpr contracts::Text kEventUidTaken{"store.EventUidTaken",
                                                "An event with this UID already exists with different content"};
inline constexpr contracts::Text kCalendarCatalogLimits{"store.CalendarCatalogLimits",
                                                        "Calendar catalog exceeds limits"};
// A checkpoint marks how far synchronization has come. If another run has moved it since this one
// began, storing this run's changes could put older server state over newer, so the run has to
// begin again from the present checkpoint. kCollaborationCheckpointChanged is the same rule for
// contacts and tasks.
inline constexpr contracts::Text kCalendarCheckpointChanged{"store.CalendarCheckpointChanged",
                                                            "Calendar checkpoint changed"};
// The catalog can change between the choice of a calendar and the work on it. Changes for a
// calendar that is no longer listed would have no owner, so the work stops instead of creating
// one.
inline constexpr contracts::Text kCalendarNotInCatalog{"store.CalendarNotInCatalog",
                                                       "Calendar is no longer in the catalog"};
inline constexpr contracts::Text kCalendarSyncLimits{"store.CalendarSyncLimits",
                                                     "Calendar synchronization exceeds limits"};
// An occurrence is one date of a repeating series and means nothing without the series' rule. The
// order is fixed: first save the series, then change the single date.
inline constexpr contracts::Text kOccurrenceWithoutSeries{"store.OccurrenceWithoutSeries",
                                                          "Create a series before editing an occurrence"};
// A noun phrase that names the attempted action without saying that it failed, so it needs an
// error around it that gives the verdict. The same holds for kEditSplitSeries,
// kCalendarInvitationsUnsupported, kCalendarCancellationsUnsupported, kContactProvider,
// kTaskProvider, kRemoteDeletionProvider, kDraftDiscardProvider, kRecursiveTrashDeletion,
// kDeviceContentBudget, kBlobPath and kBlobHashLength. Shown alone, they would leave the user
// guessing.
inline constexpr contracts::Text kDeleteSplitSeries{"store.DeleteSplitSeries",
                                                    "Deleting a series split across event records"};
inline constexpr contracts::Text kEditSplitSeries{"store.EditSplitSeries",
                                                  "Editing a series split across event records"};
inline constexpr contracts::Text kEventBlobNotRetained{"store.EventBlobNotRetained", "Event blob is not retained"};
// Differs from kEventChangedBeforeSave in its last word only, so that the user knows which action
// was not carried out. Reloading brings the present state, on which the same action can be tried
// again.
inline constexpr contracts::Text kEventChangedBeforeDelete{"store.EventChangedBeforeDelete",
                                                           "Event changed in another editor; reload before deleting"};
inline constexpr contracts::Text kEventChangedBeforeSave{"store.EventChangedBeforeSave",
                                                         "Event changed in another editor; reload before saving"};
inline constexpr contracts::Text kInvalidCalendarCatalog{"store.InvalidCalendarCatalog", "Invalid calendar catalog"};
inline constexpr contracts::Text kInvalidEventSnapshot{"store.InvalidEventSnapshot", "Invalid event snapshot"};
inline constexpr contracts::Text kInvalidRemoteCalendarResource{"store.InvalidRemoteCalendarResource",
                                                                "Invalid remote calendar resource"};
// Bodies are staged ahead of the step that stores the events referring to them. An event whose
// body was not staged could be stored only without its content, so the step fails instead.
inline constexpr contracts::Text kMissingStagedCalendarBody{"store.MissingStagedCalendarBody",
                                                            "Missing staged calendar body"};
// Queued local changes go first. If the server's state were taken in before them, it would
// overwrite edits that the server has not seen yet. kPendingCollaborationChanges demands the same
// order for contacts and tasks.
inline constexpr contracts::Text kPendingCalendarChanges{
    "store.PendingCalendarChanges", "Pending calendar changes must finish before inbound synchronization"};
// A change meant for a server has to be recorded before it is sent; otherwise a crash between the
// two leaves no trace of whether it went out. kRemoteMovesNotDurable makes the same demand for
// moved mail.
inline constexpr contracts::Text kRemoteCalendarWritesNotDurable{
    "store.RemoteCalendarWritesNotDurable", "Remote calendar writes require durable synchronization"};
inline constexpr contracts::Text kCalendarInvitationsUnsupported{"store.CalendarInvitationsUnsupported",
                                                                 "Calendar invitations for this account"};
// Calendars take a colour from a fixed palette, while kAccountColourInvalid asks only for the
// right form. A colour that suits an account can therefore still be refused for a calendar.
inline constexpr contracts::Text kCalendarColour{"store.CalendarColour", "Choose a colour from the calendar palette"};
inline constexpr contracts::Text kCalendarCancellationsUnsupported{
    "store.CalendarCancellationsUnsupported", "Calendar cancellation notifications for this account"};
// Repeating a creation must not bring back an event that was removed in the meantime, so the user
// has to begin again with a new draft. kCreatedContactDeleted is the counterpart for contacts and
// kTaskCreationUsed for tasks.
inline constexpr contracts::Text kCreatedEventRemoved{"store.CreatedEventRemoved",
                                                      "The original created event was removed; start a new draft"};
// kEventUidTaken reports a clash with different content; here the UID belongs to an event that
// came in by import, and the way on is to open that event and edit it.
inline constexpr contracts::Text kImportedEventUidTaken{"store.ImportedEventUidTaken",
                                                        "An imported event already uses this UID; open it for editing"};
inline constexpr contracts::Text kInvalidEventUid{"store.InvalidEventUid", "Invalid event UID"};
// An edit during a transfer would change the source while its copy is being made, and the two
// would no longer agree. The lock ends with the job, which is why the sentence names waiting and
// cancelling. kMessageInTransfer is the same rule for mail.
inline constexpr contracts::Text kEventInTransfer{"store.EventInTransfer",
                                                  "Appointment is being transferred; wait or cancel its job"};
// The UID stays the same through all revisions of an event. Content with another UID is another
// event, and saving it over this one would tie the existing row to the wrong item.
// kContactResourceMismatch applies this to contacts.
inline constexpr contracts::Text kEventResourceMismatch{"store.EventResourceMismatch",
                                                        "Event UID does not match the existing event"};
inline constexpr contracts::Text kCalendarQueryLimits{"store.CalendarQueryLimits",
                                                      "Calendar query exceeds resource limits"};
// Not cached does not mean lost: the event is known, but its body is not held locally. A caller
// should not treat this as a deleted event.
inline constexpr contracts::Text kCalendarBodyNotCached{"store.CalendarBodyNotCached", "Calendar body is not cached"};
inline constexpr contracts::Text kInvalidCalendarBodySize{"store.InvalidCalendarBodySize",
                                                          "Invalid calendar body size"};
// Close in wording to kCalendarQueryLimits, which speaks of resource limits. Tell the two apart by
// constant or key, not by matching words of the sentence.
inline constexpr contracts::Text kCalendarQueryTooLarge{"store.CalendarQueryTooLarge", "Calendar query is too large"};
inline constexpr contracts::Text kInvalidInvitationUid{"store.InvalidInvitationUid", "Invalid invitation UID"};

// Contacts.
inline constexpr contracts::Text kContactProvider{"store.ContactProvider", "Contact provider"};
inline constexpr contracts::Text kContactChangedBeforeSave{"store.ContactChangedBeforeSave",
                                                           "Contact changed; reload before saving"};
inline constexpr contracts::Text kContactChangedBeforeDelete{"store.ContactChangedBeforeDelete",
                                                             "Contact changed; reload before deleting"};
// A creation token lets a request be repeated without making a second contact: same token and same
// content mean the same creation. With the same token but different content, answering with the
// first contact would silently drop what the user has typed since, so it is an error.
inline constexpr contracts::Text kContactCreationTokenUsed{
    "store.ContactCreationTokenUsed", "Creation token already used with different contact content"};
inline constexpr contracts::Text kCreatedContactDeleted{"store.CreatedContactDeleted",
                                                        "The created contact was deleted; start a new contact"};
inline constexpr contracts::Text kContactResourceMismatch{"store.ContactResourceMismatch",
                                                          "Contact UID does not match the existing contact"};

// Changes of appointments, contacts and tasks on their way to the server, and server deltas of contacts and tasks.
inline constexpr contracts::Text kItemContentUnavailable{"store.ItemContentUnavailable", "Item content is unavailable"};
inline constexpr contracts::Text kInvalidCollaborationCollection{"store.InvalidCollaborationCollection",
                                                                 "Invalid collaboration collection"};
inline constexpr contracts::Text kInvalidCollaborationResource{"store.InvalidCollaborationResource",
                                                               "Invalid collaboration resource"};
// Speaks for contacts and tasks alike; appointments have kCalendarSyncLimits. Like that text it
// does not say which limit was passed, so the figure has to come from the place that checked it.
inline constexpr contracts::Text kCollaborationSyncLimits{"store.CollaborationSyncLimits",
                                                          "Collaboration sync exceeds limits"};
inline constexpr contracts::Text kPendingCollaborationChanges{
    "store.PendingCollaborationChanges", "Pending collaboration changes must finish before inbound synchronization"};
inline constexpr contracts::Text kCollaborationCheckpointChanged{"store.CollaborationCheckpointChanged",
                                                                 "Collaboration checkpoint changed"};
inline constexpr contracts::Text kMissingStagedCollaborationBody{"store.MissingStagedCollaborationBody",
                                                                 "Missing staged collaboration body"};
// If a known server address answers with another UID, it now holds a different item. Taking that
// as an update would overwrite the local item with someone else's content.
inline constexpr contracts::Text kRemoteUidChanged{"store.RemoteUidChanged", "Remote resource UID changed"};

// Tasks.
inline constexpr contracts::Text kTaskProvider{"store.TaskProvider", "Task provider"};
// save_task compares draft.expected_revision and delete_task its own expected_revision with the
// stored revision, which is the blob address of the task's VTODO. A task read at revision A and
// changed to B in the meantime no longer matches A, so the newer content is neither overwritten
// nor, with kTaskChangedBeforeDelete, deleted unseen.
inline constexpr contracts::Text kTaskChangedBeforeSave{"store.TaskChangedBeforeSave",
                                                        "Task changed; reload before saving"};
inline constexpr contracts::Text kTaskChangedBeforeDelete{"store.TaskChangedBeforeDelete",
                                                          "Task changed; reload before deleting"};
// Without draft.id, save_task creates a task under the given uid, and repeating the call with the
// same content answers the task already made. The same uid with other content fits neither case:
// it is no repetition, and it is no update, because it carries no id.
inline constexpr contracts::Text kTaskCreationDifferent{"store.TaskCreationDifferent",
                                                        "Task creation token has different content"};
inline constexpr contracts::Text kTaskCreationUsed{"store.TaskCreationUsed",
                                                   "Task creation was already used; start a new task"};
// The sync state "rejected" marks a change that Google Tasks will refuse, which is found out
// locally before anything is sent. Correction is open to that state alone, since a change that may
// have gone out could already exist on the server in its first form.
inline constexpr contracts::Text kOnlyRejectedGoogleTask{"store.OnlyRejectedGoogleTask",
                                                         "Only a locally rejected Google task can be corrected"};
inline constexpr contracts::Text kInvalidTaskEncoding{"store.InvalidTaskEncoding", "Invalid task encoding"};
inline constexpr contracts::Text kCanonicalTaskNotRejected{"store.CanonicalTaskNotRejected",
                                                           "Canonical task does not prove a local Google rejection"};
// Waiting cures this one: once the queued change is done, the task can be edited again.
// kPendingTaskChangeUnsafe promises no such thing and says only that the queued change cannot be
// swapped for another.
inline constexpr contracts::Text kPendingTaskChangeFirst{"store.PendingTaskChangeFirst",
                                                         "The pending task change must finish first"};
inline constexpr contracts::Text kPendingTaskChangeUnsafe{"store.PendingTaskChangeUnsafe",
                                                          "The pending task change cannot be replaced safely"};

// Server folders and mail deltas.
inline constexpr contracts::Text kTooManyServerFolders{"store.TooManyServerFolders", "Too many server folders"};
// Joins two faults of a server's folder list without telling which was found. A duplicate counts
// as a fault because two entries would claim the same local folder and the later one would win by
// chance of order.
inline constexpr contracts::Text kInvalidServerFolder{"store.InvalidServerFolder",
                                                      "Invalid or duplicate server folder"};
// Walking up from a folder to its parents must come to an end. With A under B and B under A it
// would not, and a bound on the depth stops that walk as well as one through too many levels, so
// one text can serve both.
inline constexpr contracts::Text kCyclicServerFolders{"store.CyclicServerFolders",
                                                      "Cyclic or overly deep server folders"};
// A child folder refers to its parent, so a list that names a parent it does not contain cannot be
// stored as a tree.
inline constexpr contracts::Text kServerFolderParentMissing{"store.ServerFolderParentMissing",
                                                            "Server folder parent is missing"};
// The upgrade changes the ids by which the server knows its items. Queued work still carries the
// former ids and would miss its targets afterwards, so it has to be finished first.
inline constexpr contracts::Text kJmapUpgradePendingWork{"store.JmapUpgradePendingWork",
                                                         "Finish pending mail work before the JMAP ID upgrade"};

// Account removal, sign-in identities and the shared configuration.
inline constexpr contracts::Text kLocalAccountNotRemovable{"store.LocalAccountNotRemovable",
                                                           "Local Folders cannot be removed"};
// Removal of an account is queued work. A removal step that finds no queued entry has no proof
// that the user asked for it, and so must not delete anything.
inline constexpr contracts::Text kAccountRemovalNotQueued{"store.AccountRemovalNotQueued",
                                                          "Account removal was not queued"};
inline constexpr contracts::Text kInvalidAccountRemovalReceipt{"store.InvalidAccountRemovalReceipt",
                                                               "Invalid account removal receipt"};
inline constexpr contracts::Text kSharedRemovalNoLongerPending{"store.SharedRemovalNoLongerPending",
                                                               "Shared account removal is no longer pending"};
// The compiler joins the two literals with nothing between them, so the space after "or" belongs
// to the sentence; without it the user would read "orremove". The removal waits because unsent
// drafts and changes exist on this computer alone and would be lost with the account.
inline constexpr contracts::Text kSharedRemovalUnsyncedWork{
    "store.SharedRemovalUnsyncedWork",
    "An account removed on another computer still has unsynchronized local drafts or unsent changes. Resolve them or "
    "remove the account here to finish"};
inline constexpr contracts::Text kProfileSelectionOnlyWhenAdding{
    "store.ProfileSelectionOnlyWhenAdding", "Profile selection is only available when adding an account"};
inline constexpr contracts::Text kInvalidGoogleIdentity{"store.InvalidGoogleIdentity",
                                                        "Invalid Google account identity"};
inline constexpr contracts::Text kGoogleAccountChanged{"store.GoogleAccountChanged",
                                                       "Google account was changed or removed"};
// What counts is the identity at Google, not the name shown in the local list. Two local accounts
// for one identity would synchronize the same mailbox twice. kMicrosoftAccountAlreadyAdded is the
// same case there.
inline constexpr contracts::Text kGoogleAccountAlreadyAdded{
    "store.GoogleAccountAlreadyAdded", "This Google account is already added. Sign in to the existing account."};
inline constexpr contracts::Text kInvalidMicrosoftIdentity{"store.InvalidMicrosoftIdentity",
                                                           "Invalid Microsoft identity"};
// A new sign-in to a saved account has to come back with the identity it had before. With a
// different one, the mail and queued changes of one mailbox would be mixed with those of another.
// kGoogleAccountChanged plays this part for Google and also covers an account that is gone.
inline constexpr contracts::Text kMicrosoftIdentityChanged{"store.MicrosoftIdentityChanged",
                                                           "Microsoft account identity changed"};
inline constexpr contracts::Text kMicrosoftAccountAlreadyAdded{
    "store.MicrosoftAccountAlreadyAdded", "This Microsoft account is already added. Reconnect the saved account."};

// The assistant's receipts and rules.
inline constexpr contracts::Text kInvalidAssistantActionKey{"store.InvalidAssistantActionKey",
                                                            "Invalid assistant action key"};
inline constexpr contracts::Text kInvalidAssistantReceiptState{"store.InvalidAssistantReceiptState",
                                                               "Invalid assistant receipt state"};
inline constexpr contracts::Text kInvalidAssistantReceipt{"store.InvalidAssistantReceipt", "Invalid assistant receipt"};
// A plan is drawn up under the rules in force at that moment. If they change before it runs, it
// may hold a step they now forbid, so the user has to look at it again.
// kAssistantRulesChangedReload is for editing the rules themselves from an outdated copy.
inline constexpr contracts::Text kAssistantRulesChangedReviewPlan{"store.AssistantRulesChangedReviewPlan",
                                                                  "Assistant rules changed. Review the plan again"};
inline constexpr contracts::Text kAssistantSendLimitReached{"store.AssistantSendLimitReached",
                                                            "Daily assistant send limit reached"};
// An action is resolved once. A second result for it, for example from a repeated request, must
// not turn a settled outcome into another one.
inline constexpr contracts::Text kAssistantActionAlreadyResolved{"store.AssistantActionAlreadyResolved",
                                                                 "Assistant action was already resolved"};
inline constexpr contracts::Text kAssistantRulesChangedReload{"store.AssistantRulesChangedReload",
                                                              "Assistant rules changed. Reload them first"};
inline constexpr contracts::Text kInvalidAssistantRecipientSearch{"store.InvalidAssistantRecipientSearch",
                                                                  "Invalid assistant recipient search"};

// The shared configuration document and the shared account records in it.
inline constexpr contracts::Text kConfigurationNeedsNewerVersion{
    "store.ConfigurationNeedsNewerVersion", "This configuration format needs a newer Quillpost version"};
// Names no figure; the limits stand in shared_configuration.hpp. kMaxSharedDocumentBytes is
// 2097152, which is 2 × 1024 × 1024, and kMaxSharedRecords is 4096, so a document with the full
// number of records has 512 bytes for each on average, key and revision included.
inline constexpr contracts::Text kSharedConfigurationTooLarge{"store.SharedConfigurationTooLarge",
                                                              "Shared configuration exceeds its size limit"};
// Portable ids have the form that is_canonical_uuid_v4 accepts, in lower case only: the same UUID
// with A in place of a is refused. One id thus has one spelling and can be compared as plain text,
// which matters because the document's records are found by their text keys.
inline constexpr contracts::Text kInvalidPortableProfileId{"store.InvalidPortableProfileId",
                                                           "Invalid portable profile ID"};
inline constexpr contracts::Text kInvalidSharedProfileRemoval{"store.InvalidSharedProfileRemoval",
                                                              "Invalid shared profile removal"};
// The 64 typed here is also kMaxLiveSharedProfiles in shared_configuration.hpp, and nothing keeps
// the two in step. "Exceeds" means that 64 live profiles pass and 65 do not.
inline constexpr contracts::Text kTooManyLiveProfiles{"store.TooManyLiveProfiles",
                                                      "Shared configuration exceeds 64 live profiles"};
inline constexpr contracts::Text kInvalidConfigurationRevision{"store.InvalidConfigurationRevision",
                                                               "Invalid configuration revision"};
// An unknown field is refused and not skipped. Were it let through, the merge would keep it and
// pass it on to the user's other devices although nothing here could check its value.
inline constexpr contracts::Text kUnknownSharedConfigurationField{"store.UnknownSharedConfigurationField",
                                                                  "Unknown shared configuration field"};
inline constexpr contracts::Text kInvalidPortableAccountId{"store.InvalidPortableAccountId",
                                                           "Invalid portable account ID"};
inline constexpr contracts::Text kInvalidAccountRemovalRecord{"store.InvalidAccountRemovalRecord",
                                                              "Invalid account removal record"};
// An account's server identity consists of kind, email and endpoints, as shared_account_identity
// reads them. If an incoming record differs there, merge_configuration_records refuses the whole
// merge and leaves the local document as it was, so no password goes to a server the user did not
// choose here. kKnownAccountServerChanged begins with the same words but leaves out the part about
// credentials, so match on the key.
inline constexpr contracts::Text kSharedServerIdentityChanged{
    "store.SharedServerIdentityChanged", "A shared account's server identity changed. No saved credentials were used"};
// A revision is a counter and a device. If two records both have counter 7 from the same device
// but hold different values, neither is newer, and picking one would make devices disagree for
// good. The merge is refused instead. With equal values there is no conflict.
inline constexpr contracts::Text kConflictingConfigurationRecords{"store.ConflictingConfigurationRecords",
                                                                  "Conflicting configuration records share a revision"};
// decode_shared_account takes the six settings members and nothing else, so a misspelt member is
// reported here instead of being dropped without notice.
inline constexpr contracts::Text kUnknownSharedAccountField{"store.UnknownSharedAccountField",
                                                            "Unknown shared account field"};
inline constexpr contracts::Text kInvalidSharedAccountSettings{"store.InvalidSharedAccountSettings",
                                                               "Invalid shared account settings"};
// The allowance is the member "allow_unencrypted" with the string "true", not the JSON value true.
// It counts for IMAP and POP3 records only, where it admits plain IMAP, POP3 and SMTP.
inline constexpr contracts::Text kInvalidUnencryptedAllowance{"store.InvalidUnencryptedAllowance",
                                                              "Invalid shared unencrypted connection allowance"};
inline constexpr contracts::Text kUnsupportedSharedEndpoint{"store.UnsupportedSharedEndpoint",
                                                            "Unsupported shared server endpoint"};
inline constexpr contracts::Text kInvalidSharedServerUrl{"store.InvalidSharedServerUrl", "Invalid shared server URL"};
// A URL can carry a user name and password in front of the host, and sharing it would copy them to
// each device in plain text, so such URLs are refused. The TLS half of the rule has one exception,
// the allowance that kInvalidUnencryptedAllowance guards; the half about credentials has none.
inline constexpr contracts::Text kSharedUrlsNeedTls{"store.SharedUrlsNeedTls",
                                                    "Shared server URLs must use TLS and contain no credentials"};
// Some preferences fit only the machine they were set on. In a merge the newest value wins for all
// devices, so sharing such a preference would let one machine change the others.
inline constexpr contracts::Text kDeviceLocalPreference{"store.DeviceLocalPreference",
                                                        "Device-local preference cannot be shared"};

// Stored records: the offline queue, transfer plans, download policies and profiles.
inline constexpr contracts::Text kAccountBeingRemoved{"store.AccountBeingRemoved", "This account is being removed"};
inline constexpr contracts::Text kOutboundNotSupported{"store.OutboundNotSupported",
                                                       "Outbound operation is not supported yet"};
inline constexpr contracts::Text kInvalidDeletionReplay{"store.InvalidDeletionReplay", "Invalid deletion replay"};
// Replay is the sending of queued changes to the server. Attempts have to be limited, or an
// operation that fails each time would be tried for ever and hold back work that depends on it.
inline constexpr contracts::Text kReplayAttemptsExhausted{"store.ReplayAttemptsExhausted", "Replay attempts exhausted"};
// Reads as a remark on a settled change and not as a failure: the unsupported version was replaced
// by a corrected one before it was sent.
inline constexpr contracts::Text kCorrectedGoogleTask{"store.CorrectedGoogleTask",
                                                      "Locally unsupported Google task corrected before transport"};

// A queued submission first begins its attempt and then awaits a receipt, and the texts of this
// group turn down a step taken out of turn. kSubmissionAlreadyBegan is the one to handle with
// care: beginning the same submission a second time could deliver the message twice.
inline constexpr contracts::Text kInvalidSubmissionVersion{"store.InvalidSubmissionVersion",
                                                           "Invalid queued submission version"};
inline constexpr contracts::Text kSubmissionAlreadyBegan{"store.SubmissionAlreadyBegan",
                                                         "Submission attempt already began"};
inline constexpr contracts::Text kSubmissionNotAwaitingReceipt{"store.SubmissionNotAwaitingReceipt",
                                                               "Submission is not awaiting a receipt"};
inline constexpr contracts::Text kInvalidSubmissionReceipt{"store.InvalidSubmissionReceipt",
                                                           "Invalid submission receipt"};

inline constexpr contracts::Text kInvalidQueuedDraftSnapshot{"store.InvalidQueuedDraftSnapshot",
                                                             "Invalid queued draft snapshot"};
inline constexpr contracts::Text kInvalidDraftDiscard{"store.InvalidDraftDiscard", "Invalid queued draft discard"};
inline constexpr contracts::Text kInvalidFlagOperation{"store.InvalidFlagOperation", "Invalid outbound flag operation"};
inline constexpr contracts::Text kForeignDraftFlagTarget{"store.ForeignDraftFlagTarget", "Foreign draft flag target"};
// The server can set flags only on a message it already has. For a draft still waiting to be
// uploaded the upload has to come first in the queue, then the flag changes.
inline constexpr contracts::Text kDraftUploadMustPrecedeFlags{"store.DraftUploadMustPrecedeFlags",
                                                              "Draft upload must precede its flag changes"};

inline constexpr contracts::Text kInvalidTrashOperation{"store.InvalidTrashOperation",
                                                        "Invalid trash emptying operation"};
// Appointments, contacts and tasks travel to the server through the same kind of operation, so the
// kind named in an operation must agree with the item it points to. Otherwise a contact's text
// could be sent to a task list.
inline constexpr contracts::Text kCollaborationKindMismatch{"store.CollaborationKindMismatch",
                                                            "Collaboration kind mismatch"};
inline constexpr contracts::Text kInvalidCollaborationTarget{"store.InvalidCollaborationTarget",
                                                             "Invalid collaboration replay target"};
// A second edit would be based on a revision that the pending change is about to replace, and the
// server would then see a conflict of the user's own making. Synchronizing settles the first
// change and opens the item again.
inline constexpr contracts::Text kPendingServerChange{
    "store.PendingServerChange", "This item has a pending server change; synchronize before editing again"};
// Until its creation is confirmed, a new item has no address on the server, so a change or
// deletion sent earlier would have nothing to name. kMessageNotOnServer is the same state for
// mail.
inline constexpr contracts::Text kItemNotOnServer{"store.ItemNotOnServer",
                                                  "The new item has not reached the server yet"};

// Transfers are of messages or of appointments, and code for one kind must not act on a plan of
// the other; kNotCalendarTransfer is the reverse case. kUnsupportedTransferPlan and
// kUnsupportedCalendarTransfer are about a plan that cannot be carried out, not about the wrong
// kind.
inline constexpr contracts::Text kNotMessageTransfer{"store.NotMessageTransfer", "This is not a message transfer"};
inline constexpr contracts::Text kNotCalendarTransfer{"store.NotCalendarTransfer", "Not a calendar transfer"};
inline constexpr contracts::Text kUnsupportedTransferPlan{"store.UnsupportedTransferPlan", "Unsupported transfer plan"};
inline constexpr contracts::Text kUnsupportedCalendarTransfer{"store.UnsupportedCalendarTransfer",
                                                              "Unsupported calendar transfer"};

// Concerns a policy as such, while kInvalidSavedDownloadPolicy concerns one read back from
// storage. The user can cure the first by choosing again; the second points at a stored record.
inline constexpr contracts::Text kInvalidDownloadPolicy{"store.InvalidDownloadPolicy", "Invalid download policy"};
inline constexpr contracts::Text kNoMailDownloadPolicy{"store.NoMailDownloadPolicy",
                                                       "This account has no mail download policy"};
inline constexpr contracts::Text kInvalidSavedDownloadPolicy{"store.InvalidSavedDownloadPolicy",
                                                             "Invalid saved download policy"};
// Zero and negative periods are refused: counted back from now, 0 would cover no mail at all, and
// a negative period would begin in the future.
inline constexpr contracts::Text kPositiveDownloadPeriod{"store.PositiveDownloadPeriod",
                                                         "Choose a positive download period"};

inline constexpr contracts::Text kInvalidCreationTime{"store.InvalidCreationTime", "Invalid creation time"};
// A repeated request has to match the one first made. Answering a different request with the first
// profile would hide the difference, so the user has to start adding the account again.
inline constexpr contracts::Text kProfileRequestChanged{
    "store.ProfileRequestChanged", "Profile creation request changed. Try adding the account again."};
inline constexpr contracts::Text kInvalidSharedProfile{"store.InvalidSharedProfile", "Invalid shared profile"};
inline constexpr contracts::Text kInvalidSharedAccountOrder{"store.InvalidSharedAccountOrder",
                                                            "Invalid shared account order"};

// The blob store and the mail store.
inline constexpr contracts::Text kBlobLockPoisoned{"store.BlobLockPoisoned", "Blob lock poisoned"};
inline constexpr contracts::Text kBlobPath{"store.BlobPath", "Blob path"};
// A blob's address is derived from its content, so the pair can be checked by working out the
// address again. If they disagree, the bytes must not be stored or served under that address,
// because whoever asks by address relies on getting exactly that content.
inline constexpr contracts::Text kBlobContentMismatch{"store.BlobContentMismatch",
                                                      "Blob content does not match address"};
inline constexpr contracts::Text kBlobIntegrityFailed{"store.BlobIntegrityFailed", "Blob integrity check failed"};
inline constexpr contracts::Text kResourceExceedsLimit{"store.ResourceExceedsLimit", "Resource exceeds size limit"};
// A blob is retained while the store has reason to keep it. Referring to one that is not would
// leave a record whose content may be gone at the next use. kEventBlobNotRetained,
// kDraftBytesNotRetained and kSubmissionBytesNotRetained name the same state for one kind of owner
// each.
inline constexpr contracts::Text kBlobNotRetained{"store.BlobNotRetained", "Blob is not retained"};
inline constexpr contracts::Text kBlobHashLength{"store.BlobHashLength", "Blob hash length"};
// A batch ends once. Blobs added afterwards would belong to no batch that still has to be
// finished, so a finished one cannot be used again.
inline constexpr contracts::Text kBlobBatchFinished{"store.BlobBatchFinished", "Blob batch already finished"};

// Server ids are unique within one account at most: id 42 may exist in two accounts and mean two
// messages. A reference is therefore resolved inside its own account, or a change for one mailbox
// could hit the other.
inline constexpr contracts::Text kRemoteRefInvalid{"store.RemoteRefInvalid",
                                                   "Remote reference crosses an account boundary or is invalid"};

// Both ends belong to the range: 1 and 500 pass, 0 and 501 do not. The figures are part of the
// sentence and have to follow the check.
inline constexpr contracts::Text kPageSizeRange{"store.PageSizeRange", "Page size must be between 1 and 500"};
// A folder and a virtual view each decide by themselves which messages are listed. With both given
// it would be unclear which one counts, so the request is refused instead of one being preferred.
inline constexpr contracts::Text kFolderOrVirtual{"store.FolderOrVirtual",
                                                  "Choose a folder or a virtual view, not both"};
inline constexpr contracts::Text kUnknownVirtualView{"store.UnknownVirtualView", "Unknown virtual view"};
inline constexpr contracts::Text kUnknownMessageSort{"store.UnknownMessageSort", "Unknown message sort"};
inline constexpr contracts::Text kInvalidPageCursor{"store.InvalidPageCursor", "Invalid page cursor"};
// A cursor marks a place within one view in one order. Used with another folder, view or sort it
// would point at no real place, and the next page could skip or repeat messages.
inline constexpr contracts::Text kCursorViewMismatch{"store.CursorViewMismatch",
                                                     "Page cursor does not match this view"};
// A cursor already says where the page starts. If it stands after message 50 and an offset of 10
// were added, the page would begin at 61 and messages 51 to 60 would not be shown.
inline constexpr contracts::Text kCursorOffsetZero{"store.CursorOffsetZero", "Cursor pages require offset zero"};

inline constexpr contracts::Text kInvalidBodyBatch{"store.InvalidBodyBatch", "Invalid body batch size"};
inline constexpr contracts::Text kInvalidCoverageBounds{"store.InvalidCoverageBounds",
                                                        "Invalid search coverage bounds"};

// Pruning removes local messages that the server no longer lists. Local Folders has no server list
// to compare with, so each of its messages would look deleted.
inline constexpr contracts::Text kCannotPruneLocal{"store.CannotPruneLocal", "Server sync cannot prune Local Folders"};

// The server has dropped a message that local work still needs. Removing the local copy at once
// would take the content away from that work, so the removal waits until the pin is released.
inline constexpr contracts::Text kServerDeletionPinned{"store.ServerDeletionPinned",
                                                       "Server deletion is waiting for pinned local work"};

inline constexpr contracts::Text kServerDeltaTooLarge{"store.ServerDeltaTooLarge",
                                                      "Server delta exceeds its size limit"};
// A preview is meant for an account without mail. Once the account holds something, preview
// messages could collide with the rows of a real synchronization, so the preview is given up.
inline constexpr contracts::Text kInboxPreviewNotEmpty{"store.InboxPreviewNotEmpty",
                                                       "Inbox preview no longer targets an empty account"};
// A change queued while the server was being read is not contained in what was read. Committing
// that state would undo the user's change locally, so the outbound work goes first and the server
// is read again.
inline constexpr contracts::Text kOutboundBeforeInbound{"store.OutboundBeforeInbound",
                                                        "Outbound work appeared before inbound sync committed"};
// Each folder may occur once in a batch. A second entry would be judged against the result of the
// first and no longer against the state the server started from.
inline constexpr contracts::Text kDuplicateSyncFolder{"store.DuplicateSyncFolder", "Duplicate folder in sync batch"};
inline constexpr contracts::Text kFolderSyncCrossesAccount{"store.FolderSyncCrossesAccount",
                                                           "Folder sync crosses an account boundary"};
// A server delta holds the changes since one particular token. If the stored token has moved from
// A to B, a delta that starts at A would repeat or undo what B already includes, so it has to be
// fetched again from B.
inline constexpr contracts::Text kFolderSyncTokenChanged{"store.FolderSyncTokenChanged", "Folder sync token changed"};
inline constexpr contracts::Text kDuplicateDeltaMessage{"store.DuplicateDeltaMessage",
                                                        "Duplicate message in server delta"};
// Removals that overlap other parts of a delta would make the result depend on the order in which
// they are applied, so the delta is refused instead of one order being assumed.
inline constexpr contracts::Text kInvalidServerRemoval{"store.InvalidServerRemoval",
                                                       "Invalid or overlapping server removal"};
inline constexpr contracts::Text kEnvelopeOfOtherFolder{"store.EnvelopeOfOtherFolder",
                                                        "Envelope belongs to another folder or has invalid size"};
// Fifty messages still pass, the fifty-first does not. The figure stands in the sentence and must
// be changed together with the check.
inline constexpr contracts::Text kInboxPreviewTooLarge{"store.InboxPreviewTooLarge",
                                                       "Inbox preview exceeds 50 messages"};

inline constexpr contracts::Text kRemoteMovesNotDurable{"store.RemoteMovesNotDurable",
                                                        "Remote moves require durable synchronization"};
inline constexpr contracts::Text kOrdinaryFolderRequired{"store.OrdinaryFolderRequired",
                                                         "Choose an ordinary mail folder"};
inline constexpr contracts::Text kActiveDraftOrTransfer{"store.ActiveDraftOrTransfer",
                                                        "This message has an active draft or transfer operation"};
// The store has a single writer connection, so one very large action would hold up the other
// writes until it is done. 100000 messages are still accepted; for 250000 the user needs at least
// three batches.
inline constexpr contracts::Text kFolderActionTooLarge{"store.FolderActionTooLarge",
                                                       "Folder action exceeds 100000 messages; select smaller batches"};
// A managed draft has a revision and queued uploads besides its message. Deleting it like ordinary
// mail would leave those behind, so the way leads through the composer; kUseDraftOperations turns
// the caller to the same operations.
inline constexpr contracts::Text kDeleteDraftsInComposer{"store.DeleteDraftsInComposer",
                                                         "Delete managed drafts from the composer"};
inline constexpr contracts::Text kRemoteDeletionProvider{"store.RemoteDeletionProvider", "Remote deletion provider"};
inline constexpr contracts::Text kMessageNotOnServer{"store.MessageNotOnServer", "Message has not reached the server"};
inline constexpr contracts::Text kMessageInTransfer{
    "store.MessageInTransfer", "Message is being transferred; cancel its job or wait for completion"};
// The search index can drop a message only by the terms it was indexed with. Going on without them
// would leave entries that lead to messages no longer there, so the step fails.
// kDraftSearchTermsMissing, kCleanupTermsMissing and kMissingPruneTerms report this from other
// places that delete.
inline constexpr contracts::Text kPurgeTermsMissing{"store.PurgeTermsMissing",
                                                    "Search terms missing during trash emptying"};

// A transfer can be closed only when each item has an outcome. Failed and skipped items count as
// outcomes, and kTransferPartlyDone is then what the user gets to read.
inline constexpr contracts::Text kTransferItemsUnfinished{"store.TransferItemsUnfinished",
                                                          "Transfer still has unfinished items"};
inline constexpr contracts::Text kTransferPartlyDone{
    "store.TransferPartlyDone", "Some messages were not transferred. Review failed or skipped items."};
inline constexpr contracts::Text kIncompleteTransferJournal{"store.IncompleteTransferJournal",
                                                            "Incomplete transfer journal"};
inline constexpr contracts::Text kInvalidTransferItem{"store.InvalidTransferItem", "Invalid transfer item"};
// The bytes must still be those the transfer was planned for. If changed bytes were staged
// unnoticed, a move could end by deleting a source that was never copied in its planned form.
inline constexpr contracts::Text kSourceMimeChanged{"store.SourceMimeChanged",
                                                    "Source MIME changed before transfer staging"};
inline constexpr contracts::Text kTransferCheckpointChanged{"store.TransferCheckpointChanged",
                                                            "Transfer checkpoint changed"};

inline constexpr contracts::Text kNoDeletionActive{"store.NoDeletionActive", "No deletion active"};
// An answer belongs to the attempt that asked for it. If attempt 1 was given up and attempt 2 is
// running, a late answer to 1 must not settle 2. kTrashAttemptChanged, kReplayAttemptChanged,
// kCollaborationAttemptChanged and kSubmissionAttemptChanged apply this to the other kinds of
// queued work.
inline constexpr contracts::Text kDeletionAttemptChanged{"store.DeletionAttemptChanged", "Deletion attempt changed"};
// Tells the user that nothing was lost: for a permanent deletion the local messages are kept until
// the server agrees. kServerRejectedFolderAction says "restored" instead, because there the local
// view had already changed and was set back.
inline constexpr contracts::Text kServerRejectedDeletion{
    "store.ServerRejectedDeletion", "Server rejected permanent deletion. Local messages retained."};
inline constexpr contracts::Text kDiscardedDraftChangedOwner{"store.DiscardedDraftChangedOwner",
                                                             "Discarded draft changed owner"};
inline constexpr contracts::Text kDraftSearchTermsMissing{"store.DraftSearchTermsMissing",
                                                          "Draft search terms are missing"};
inline constexpr contracts::Text kNoFolderActionActive{"store.NoFolderActionActive", "No folder action active"};
inline constexpr contracts::Text kNoTrashEmptyingActive{"store.NoTrashEmptyingActive", "No trash emptying active"};
inline constexpr contracts::Text kTrashAttemptChanged{"store.TrashAttemptChanged", "Trash attempt changed"};
inline constexpr contracts::Text kServerRejectedFolderAction{
    "store.ServerRejectedFolderAction", "Server rejected the folder action. The local view was restored."};
// IMAP addresses a folder by its path, so after a move the former path no longer finds it. The
// receipt is what links the former place with the new one; without it, or with half of it as in
// kIncompleteRelocationReceipt, an interrupted move cannot be taken up again with certainty.
inline constexpr contracts::Text kMissingRelocationReceipt{"store.MissingRelocationReceipt",
                                                           "Missing IMAP folder relocation receipt"};
inline constexpr contracts::Text kIncompleteRelocationReceipt{"store.IncompleteRelocationReceipt",
                                                              "Incomplete folder relocation receipt"};
inline constexpr contracts::Text kInvalidRelocationReference{"store.InvalidRelocationReference",
                                                             "Invalid folder relocation reference"};
inline constexpr contracts::Text kRelocationIdentityChanged{"store.RelocationIdentityChanged",
                                                            "Folder relocation identity changed"};

inline constexpr contracts::Text kUseDraftOperations{"store.UseDraftOperations",
                                                     "Use the draft send or discard operation"};
// The link between a local message and its copy on the server is missing, so an action meant for
// the server has no target. Carrying it out locally alone would let the two sides drift apart.
inline constexpr contracts::Text kMessageWithoutServerMapping{"store.MessageWithoutServerMapping",
                                                              "Message has no server mapping"};
inline constexpr contracts::Text kImportIntoVirtualFolder{"store.ImportIntoVirtualFolder",
                                                          "Cannot import into a virtual folder"};
// A move deletes its source last, after the copy has been verified. In a plain copy, in a move
// that is not active or before the check, deleting could destroy the one good copy.
inline constexpr contracts::Text kSourceDeletionNeedsVerifiedMove{"store.SourceDeletionNeedsVerifiedMove",
                                                                  "Source deletion requires an active verified move"};

// Headers are staged in slices of at most 200 envelopes, none of which removes anything: 450
// headers take three slices, of 200, 200 and 50. Since a slice can only add, a run that breaks off
// between two of them has deleted nothing on the strength of an incomplete list.
inline constexpr contracts::Text kStagingSliceTooLarge{"store.StagingSliceTooLarge",
                                                       "Header staging requires at most 200 non-destructive envelopes"};

inline constexpr contracts::Text kRecursiveTrashDeletion{"store.RecursiveTrashDeletion", "Recursive trash deletion"};
// The queued operation relies on what the preparation finds out about the folder, so the order is
// to prepare first and queue second. A move queued without it could not be carried out.
inline constexpr contracts::Text kPrepareImapFolderMove{"store.PrepareImapFolderMove",
                                                        "Prepare the IMAP folder move before queueing"};
inline constexpr contracts::Text kSynchronizeDeletedItems{"store.SynchronizeDeletedItems",
                                                          "Synchronize Deleted Items before deleting a folder"};
// A running transfer still reads its sources, and deleting a folder could take away a message
// before it is copied. The rule goes by account, so transfers that do not touch this one are no
// obstacle.
inline constexpr contracts::Text kWaitForTransferJobs{
    "store.WaitForTransferJobs",
    "Wait for this account's transfer jobs before deleting folders or emptying Deleted Items"};
// Covers two states with different outcomes: a protected folder stays refused, while one already
// waiting for deletion needs nothing more from the user. The text does not say which applied.
inline constexpr contracts::Text kFolderProtectedOrPending{"store.FolderProtectedOrPending",
                                                           "A folder is protected or already waiting for deletion"};
inline constexpr contracts::Text kDiscardOpenDraft{"store.DiscardOpenDraft",
                                                   "Discard an open draft before emptying Deleted Items"};
inline constexpr contracts::Text kWaitForPendingActions{
    "store.WaitForPendingActions",
    "Wait for this account's pending actions before changing folders or emptying Deleted Items"};
// A sum that overflowed would wrap round and look like a small number, and could then slip under a
// limit such as the one in kFolderActionTooLarge. The overflow is therefore a failure of its own.
inline constexpr contracts::Text kMessageCountOverflow{"store.MessageCountOverflow", "Message count overflow"};

// One of three texts for a draft that was changed elsewhere: this one for discarding,
// kDraftChangedBeforeSend for sending and kDraftChangedElsewhere for saving. Each names the action
// that was not done, so they are not interchangeable.
inline constexpr contracts::Text kDraftChangedBeforeDiscard{
    "store.DraftChangedBeforeDiscard", "Draft changed in another editor; reload before discarding"};
inline constexpr contracts::Text kDraftDiscardProvider{"store.DraftDiscardProvider", "Draft discard provider"};
inline constexpr contracts::Text kInvalidDraftSnapshot{"store.InvalidDraftSnapshot",
                                                       "Invalid canonical draft snapshot"};
// Two conditions in one: the folder must be a Drafts folder, and it must belong to the draft's own
// account. The Drafts folder of another account fails as well.
inline constexpr contracts::Text kDraftTargetNotDrafts{"store.DraftTargetNotDrafts",
                                                       "Draft target must be this account's Drafts folder"};

// The content cache: staging, the body and image caches, the budget and the device policy.
inline constexpr contracts::Text kDevicePeriodChanged{"store.DevicePeriodChanged",
                                                      "Device mail period changed during synchronization"};
inline constexpr contracts::Text kMobilePlanAccountMismatch{"store.MobilePlanAccountMismatch",
                                                            "Mobile plan account mismatch"};
// A reservation sets cache space aside before a body is stored, and it can be used once. Using it
// twice would put two bodies into the space counted for one and break the budget.
inline constexpr contracts::Text kReservationConsumed{"store.ReservationConsumed",
                                                      "Cache reservation already consumed"};
inline constexpr contracts::Text kReservationUnavailable{"store.ReservationUnavailable",
                                                         "Cache reservation unavailable"};
// Fetching a body takes time, and the message can change meanwhile. Storing the fetched bytes
// anyway would attach the former content to the present message, so the result is dropped.
inline constexpr contracts::Text kMessageChangedBeforeCaching{"store.MessageChangedBeforeCaching",
                                                              "Message changed before body caching completed"};
// Canonical MIME is the message's own content, not a copy that can be dropped and fetched again,
// so writing to the cache must not replace it. kDestinationContentFixed protects the destination
// message of a transfer in the same way.
inline constexpr contracts::Text kCanonicalMimeFixed{"store.CanonicalMimeFixed",
                                                     "Canonical MIME cannot be overwritten"};
inline constexpr contracts::Text kSearchTermsNeedReconciliation{
    "store.SearchTermsNeedReconciliation", "Cached search terms need reconciliation before deletion"};
inline constexpr contracts::Text kDeviceContentBudget{"store.DeviceContentBudget", "Device content budget"};
inline constexpr contracts::Text kInvalidContentBudget{"store.InvalidContentBudget", "Invalid content budget"};
inline constexpr contracts::Text kBodySizeRange{"store.BodySizeRange", "Body size exceeds supported range"};
inline constexpr contracts::Text kInvalidReceivedDate{"store.InvalidReceivedDate", "Invalid received date"};
inline constexpr contracts::Text kMissingPruneTerms{"store.MissingPruneTerms",
                                                    "Missing original search terms for cache pruning"};
// The images belong to the body they were requested for. If that body has been replaced in the
// meantime, storing them would tie them to content that may not refer to them.
inline constexpr contracts::Text kImageBodyChanged{"store.ImageBodyChanged",
                                                   "Message body changed during image loading"};
inline constexpr contracts::Text kImageSizeLimit{"store.ImageSizeLimit", "Image exceeds the supported size limit"};
inline constexpr contracts::Text kUnsupportedImageFormat{"store.UnsupportedImageFormat", "Unsupported image format"};
inline constexpr contracts::Text kImageSourceCached{"store.ImageSourceCached", "Image source is already cached"};
inline constexpr contracts::Text kImageCacheLimit{"store.ImageCacheLimit", "Message image cache limit reached"};

// Job records, message and appointment transfers, and reminder states.
inline constexpr contracts::Text kInvalidTransferControl{"store.InvalidTransferControl", "Invalid transfer control"};
inline constexpr contracts::Text kTransferAlreadyFinished{"store.TransferAlreadyFinished", "Transfer already finished"};
// A completed move may already have deleted its sources. Marking it failed afterwards would invite
// a retry with nothing left to copy.
inline constexpr contracts::Text kCompletedTransferCannotFail{"store.CompletedTransferCannotFail",
                                                              "Completed transfer cannot fail"};
inline constexpr contracts::Text kTransferNotReadyToRetry{"store.TransferNotReadyToRetry",
                                                          "Transfer is not ready to retry"};
inline constexpr contracts::Text kTransferHasNoFailedItems{"store.TransferHasNoFailedItems",
                                                           "Transfer has no failed items"};
// Each item gets its outcome once. Settling it again would count it twice and let a job look
// finished while other items are still open.
inline constexpr contracts::Text kTransferItemAlreadySettled{"store.TransferItemAlreadySettled",
                                                             "Transfer item already settled"};
inline constexpr contracts::Text kTransferNotCancelled{"store.TransferNotCancelled", "Transfer is not cancelled"};
// Cancelling cannot take back a deletion that the server has confirmed. The local side has to
// follow first, or the cancelled job would leave a message on show that no longer exists at its
// source. kFinishConfirmedDeletion is the same order for appointments.
inline constexpr contracts::Text kFinishSourceCleanupFirst{
    "store.FinishSourceCleanupFirst", "Finish confirmed source cleanup before settling cancellation"};
inline constexpr contracts::Text kTransferCancelled{"store.TransferCancelled", "Transfer cancelled"};

inline constexpr contracts::Text kOrdinaryDestinationFolder{"store.OrdinaryDestinationFolder",
                                                            "Choose an ordinary destination folder"};
inline constexpr contracts::Text kFinishActiveDraft{"store.FinishActiveDraft",
                                                    "Finish or discard the active draft before transferring it"};
inline constexpr contracts::Text kAlreadyInDestination{"store.AlreadyInDestination",
                                                       "Message is already in the destination folder"};
// A transfer has one source account, so a selection across two accounts needs two transfers. The
// destination is not restricted by this rule. kOneAppointmentAccount says the same for
// appointments.
inline constexpr contracts::Text kOneSourceAccount{"store.OneSourceAccount",
                                                   "Transfer messages from one source account at a time"};
inline constexpr contracts::Text kInvalidSourceBlob{"store.InvalidSourceBlob", "Invalid source blob"};

// Checkpoints follow each other in a fixed order. A jump would pass over a step on which a later
// one relies, for instance from the import straight to the cleanup of the source without the check
// in between.
inline constexpr contracts::Text kInvalidCheckpointTransition{"store.InvalidCheckpointTransition",
                                                              "Invalid transfer checkpoint transition"};
// The receipt says where the copy lies at the destination. If it could be replaced later, the
// check of the copy and the cleanup of the source might rest on another message than the one
// imported. kCalendarReceiptImmutable states this for appointments.
inline constexpr contracts::Text kReceiptImmutable{"store.ReceiptImmutable", "Destination receipt is immutable"};
inline constexpr contracts::Text kInvalidReceipt{"store.InvalidReceipt", "Invalid destination receipt"};
inline constexpr contracts::Text kNoActiveImportReceipt{"store.NoActiveImportReceipt",
                                                        "Destination has no active import receipt"};
inline constexpr contracts::Text kMissingDestinationReceipt{"store.MissingDestinationReceipt",
                                                            "Missing destination receipt"};
inline constexpr contracts::Text kMissingStagedMime{"store.MissingStagedMime", "Missing staged MIME"};
// The copy has to match the staged source before the source may go. Treating a mismatch as success
// would let a move delete the correct message and keep an altered one.
inline constexpr contracts::Text kDestinationMimeMismatch{"store.DestinationMimeMismatch",
                                                          "Destination MIME does not match the staged source"};
inline constexpr contracts::Text kMissingDestinationFolder{"store.MissingDestinationFolder",
                                                           "Missing destination folder"};
inline constexpr contracts::Text kReceiptInOtherFolder{"store.ReceiptInOtherFolder",
                                                       "Destination receipt belongs to another folder"};
inline constexpr contracts::Text kDestinationMimeUnparsable{"store.DestinationMimeUnparsable",
                                                            "Destination MIME cannot be parsed"};
inline constexpr contracts::Text kSourceCleanupUnconfirmed{"store.SourceCleanupUnconfirmed",
                                                           "Source cleanup has not been confirmed"};
inline constexpr contracts::Text kMissingTargetFolder{"store.MissingTargetFolder", "Missing target folder"};
// The source is compared once more right before it is deleted. If its identity now stands for
// another message, the deletion would hit mail that was never part of the transfer.
inline constexpr contracts::Text kSourceIdentityChanged{"store.SourceIdentityChanged",
                                                        "Source identity changed before cleanup"};
inline constexpr contracts::Text kMissingSourceSearchIndex{"store.MissingSourceSearchIndex",
                                                           "Missing source search index"};

inline constexpr contracts::Text kDestinationBusy{"store.DestinationBusy",
                                                  "Destination message has another active operation"};
inline constexpr contracts::Text kDestinationContentFixed{"store.DestinationContentFixed",
                                                          "Destination canonical MIME cannot be overwritten"};
inline constexpr contracts::Text kMissingDestinationIndex{"store.MissingDestinationIndex",
                                                          "Missing destination search index"};

// An empty selection is refused as well as one above 256. To move 300 appointments the user needs
// two transfers, for example 256 and 44.
inline constexpr contracts::Text kAppointmentSelectionSize{"store.AppointmentSelectionSize",
                                                           "Select between 1 and 256 appointments"};
inline constexpr contracts::Text kChooseDifferentCalendar{"store.ChooseDifferentCalendar",
                                                          "Choose a different calendar"};
inline constexpr contracts::Text kOneAppointmentAccount{"store.OneAppointmentAccount",
                                                        "Transfer appointments from one account at a time"};
inline constexpr contracts::Text kAppointmentContentUnavailable{"store.AppointmentContentUnavailable",
                                                                "Appointment content is unavailable"};
inline constexpr contracts::Text kInvalidCalendarCheckpoint{"store.InvalidCalendarCheckpoint",
                                                            "Invalid calendar transfer checkpoint"};
inline constexpr contracts::Text kInvalidCalendarReceipt{"store.InvalidCalendarReceipt",
                                                         "Invalid calendar destination receipt"};
inline constexpr contracts::Text kCalendarTransferChanged{"store.CalendarTransferChanged", "Calendar transfer changed"};
// A repair may put right the content of the copy, but it must stay with the same destination
// event. Turning to another one would leave the first copy behind with no job responsible for it.
inline constexpr contracts::Text kCalendarRepairIdentity{"store.CalendarRepairIdentity",
                                                         "Calendar repair cannot change destination identity"};
inline constexpr contracts::Text kCalendarReceiptImmutable{"store.CalendarReceiptImmutable",
                                                           "Calendar receipt is immutable"};
// kSourceAppointmentChanged reports the same change during the transfer, when it means that the
// copy is out of date. Here the copy is done and the source is about to be deleted, which would
// lose the user's latest edit, so a refresh has to come first.
inline constexpr contracts::Text kSourceAppointmentChangedCleanup{"store.SourceAppointmentChangedCleanup",
                                                                  "Source appointment changed; refresh before cleanup"};
inline constexpr contracts::Text kSourceAppointmentChanged{"store.SourceAppointmentChanged",
                                                           "Source appointment changed during transfer"};
inline constexpr contracts::Text kDestinationNotImported{"store.DestinationNotImported",
                                                         "Destination has not been imported"};
inline constexpr contracts::Text kDestinationUidChanged{"store.DestinationUidChanged", "Destination UID changed"};
inline constexpr contracts::Text kFinishConfirmedDeletion{"store.FinishConfirmedDeletion",
                                                          "Finish confirmed deletion before cancellation"};
inline constexpr contracts::Text kInvalidJobControl{"store.InvalidJobControl", "Invalid job control"};
inline constexpr contracts::Text kCalendarTransferFinished{"store.CalendarTransferFinished",
                                                           "Calendar transfer already finished"};
inline constexpr contracts::Text kAppointmentsNotTransferred{
    "store.AppointmentsNotTransferred", "Some appointments were not transferred. Review the details."};

inline constexpr contracts::Text kInvalidReminderGroup{"store.InvalidReminderGroup", "Invalid reminder group size"};
// Speaks of a time read back from storage, so the user cannot cure it by typing a value again; the
// caller has to deal with the record itself.
inline constexpr contracts::Text kInvalidStoredReminderTime{"store.InvalidStoredReminderTime",
                                                            "Invalid stored reminder time"};

// The offline queue, drafts and sending.
// Claiming and completing queued operations.
inline constexpr contracts::Text kReplayStillActive{"store.ReplayStillActive", "A replay operation is still active"};
inline constexpr contracts::Text kDiscardedDraftChanged{"store.DiscardedDraftChanged",
                                                        "Discarded draft changed before deletion"};
// The queue has to upload a draft before it discards it. In the reverse order the discard would
// find nothing on the server, and the upload after it would bring the draft back.
inline constexpr contracts::Text kDraftUploadBeforeDiscard{"store.DraftUploadBeforeDiscard",
                                                           "Draft upload must precede discard"};
inline constexpr contracts::Text kCollaborationSourceChanged{"store.CollaborationSourceChanged",
                                                             "Collaboration replay source changed"};
// Stored as the reason of an operation the claim set aside because it could not be read at all.
inline constexpr contracts::Text kUnreadableOperation{"store.UnreadableOperation",
                                                      "This change could not be read and was not sent to the server"};
inline constexpr contracts::Text kNoActiveReplay{"store.NoActiveReplay", "No active replay operation"};
inline constexpr contracts::Text kNotFlagChange{"store.NotFlagChange", "Active operation is not a flag change"};
inline constexpr contracts::Text kReplayAttemptChanged{"store.ReplayAttemptChanged", "Replay attempt changed"};
// The texts for a conflict, a forbidden change and an unsupported one say that the server's flags
// were restored, so a caller should use them only when the local flags have really been set back.
// kFlagTargetsAmbiguous and kFlagNotFound do not say so, because there is no single server message
// from which flags could be taken.
inline constexpr contracts::Text kFlagConflict{
    "store.FlagConflict", "An older mail change conflicted with the server. Server flags were restored."};
inline constexpr contracts::Text kFlagTargetsAmbiguous{
    "store.FlagTargetsAmbiguous",
    "A mail change could not be applied: the message has several copies on the server that cannot be told apart."};
inline constexpr contracts::Text kFlagNotFound{
    "store.FlagNotFound", "Some mail changes could not be applied because messages no longer exist on the server."};
inline constexpr contracts::Text kFlagForbidden{"store.FlagForbidden",
                                                "The server did not permit a mail change. Server flags were restored."};
inline constexpr contracts::Text kFlagUnsupported{
    "store.FlagUnsupported", "The server does not support a requested mail change. Server flags were restored."};

// Draft uploads and collaboration changes.
inline constexpr contracts::Text kNotDraftUpload{"store.NotDraftUpload", "Active operation is not a draft"};
inline constexpr contracts::Text kInvalidDraftServerMapping{"store.InvalidDraftServerMapping",
                                                            "Invalid draft server mapping"};
inline constexpr contracts::Text kDraftChangedScope{"store.DraftChangedScope", "Draft changed scope during upload"};
inline constexpr contracts::Text kDraftMappingChanged{"store.DraftMappingChanged",
                                                      "Draft mapping changed during upload"};
// A server draft belongs to at most one local message. If an upload comes back with an id that
// another message already holds, linking both to it would let an edit or discard of one hit the
// other.
inline constexpr contracts::Text kServerDraftTaken{"store.ServerDraftTaken",
                                                   "Server draft already belongs to another cached message"};
inline constexpr contracts::Text kDraftBytesNotRetained{"store.DraftBytesNotRetained",
                                                        "Queued draft bytes are not retained"};
// Between queueing and uploading the draft can be edited, moved or mapped to a server message.
// This text, kQueuedDraftFolderChanged and kUnexpectedServerMapping separate those cases, since in
// each of them the queued operation no longer describes the draft as it is.
inline constexpr contracts::Text kDraftNoLongerMatches{"store.DraftNoLongerMatches",
                                                       "Draft no longer matches its queued operation"};
inline constexpr contracts::Text kQueuedDraftFolderChanged{"store.QueuedDraftFolderChanged",
                                                           "Queued draft folder changed"};
inline constexpr contracts::Text kUnexpectedServerMapping{"store.UnexpectedServerMapping",
                                                          "Queued draft has an unexpected server mapping"};
inline constexpr contracts::Text kNoActiveCollaboration{"store.NoActiveCollaboration",
                                                        "No active collaboration change"};
inline constexpr contracts::Text kNotCollaboration{"store.NotCollaboration", "Not a collaboration change"};
inline constexpr contracts::Text kInvalidCollaborationReceipt{"store.InvalidCollaborationReceipt",
                                                              "Invalid collaboration receipt"};
inline constexpr contracts::Text kCollaborationAttemptChanged{"store.CollaborationAttemptChanged",
                                                              "Collaboration attempt changed"};
// The server holds another revision than the one this change was built on. The local content is
// kept, unlike the flags in kFlagConflict, which are taken back from the server: flags are quickly
// set again, while written text would be lost.
inline constexpr contracts::Text kCollaborationConflict{"store.CollaborationConflict",
                                                        "Collaboration revision conflict; local content retained"};

// Queued submissions.
inline constexpr contracts::Text kSubmissionLinkInvalid{"store.SubmissionLinkInvalid", "Submission link is invalid"};
inline constexpr contracts::Text kInvalidQueuedSubmission{"store.InvalidQueuedSubmission", "Invalid queued submission"};
inline constexpr contracts::Text kInvalidSubmissionState{"store.InvalidSubmissionState", "Invalid submission state"};
inline constexpr contracts::Text kSubmissionSourceChanged{"store.SubmissionSourceChanged", "Submission source changed"};
inline constexpr contracts::Text kSubmissionLinkChanged{"store.SubmissionLinkChanged", "Submission link changed"};
// Names two conditions that must both hold before sending: the message bytes are still kept, and
// the draft has reached the server. The text does not say which of them was missing.
inline constexpr contracts::Text kSubmissionNeedsUpload{"store.SubmissionNeedsUpload",
                                                        "Submission requires retained bytes and an uploaded draft"};
inline constexpr contracts::Text kSubmissionAttemptChanged{"store.SubmissionAttemptChanged",
                                                           "Submission attempt changed"};
inline constexpr contracts::Text kSubmissionBytesNotRetained{"store.SubmissionBytesNotRetained",
                                                             "Submission bytes are not retained"};
inline constexpr contracts::Text kDraftQueuedOrDiscarded{"store.DraftQueuedOrDiscarded",
                                                         "Draft is queued for sending or discard and cannot be edited"};
inline constexpr contracts::Text kNoActiveSubmission{"store.NoActiveSubmission", "No active submission"};
inline constexpr contracts::Text kPreparedMessageTaken{"store.PreparedMessageTaken",
                                                       "Prepared message belongs to another cached item"};
inline constexpr contracts::Text kNoConfirmedReceipt{"store.NoConfirmedReceipt", "Submission has no confirmed receipt"};
inline constexpr contracts::Text kPreparedDraftMissing{"store.PreparedDraftMissing",
                                                       "Prepared server draft is missing"};
inline constexpr contracts::Text kInvalidRecipientCard{"store.InvalidRecipientCard", "Invalid recipient card"};
inline constexpr contracts::Text kInvalidSentProjection{"store.InvalidSentProjection",
                                                        "Invalid sent message projection"};
// The "yet" matters: the folder may still turn up, so this is a reason to wait. It says nothing
// against the send itself, and answering it by sending again could deliver the message twice.
inline constexpr contracts::Text kSentFolderUnavailable{"store.SentFolderUnavailable",
                                                        "Sent folder is not available yet"};
inline constexpr contracts::Text kSentMappingTaken{"store.SentMappingTaken",
                                                   "Sent message already has another local mapping"};
inline constexpr contracts::Text kInvalidPreparedSubmission{"store.InvalidPreparedSubmission",
                                                            "Invalid prepared submission"};
inline constexpr contracts::Text kDraftChangedBeforeSend{"store.DraftChangedBeforeSend",
                                                         "Draft changed before Send; save and retry"};
// A draft has one queued submission at a time. Taking a second, different one beside it would send
// two versions of the same message.
inline constexpr contracts::Text kDifferentSubmissionQueued{"store.DifferentSubmissionQueued",
                                                            "A different submission is already queued for this draft"};
// Found by comparing the sender with the account's own identity. kSenderRefused, by contrast,
// tells the user that permission to send as an address is lacking and points to "On behalf".
inline constexpr contracts::Text kSenderMismatch{"store.SenderMismatch",
                                                 "Submission sender does not match the draft's account identity"};
// The message was not taken, so trying again cannot deliver it twice. kDeliveryNotConfirmed stands
// for the uncertain case, where it may have gone out already. Mixing up the two leads to a lost
// message or a double one.
inline constexpr contracts::Text kSendNeverBegan{"store.SendNeverBegan",
                                                 "The server did not take the message for sending"};
inline constexpr contracts::Text kNotInOutbox{"store.NotInOutbox", "This message is not waiting in the Outbox"};
inline constexpr contracts::Text kSendStillRunning{"store.SendStillRunning",
                                                   "This message is being sent now; wait for the result"};
// Trying again is limited to sends that did not complete, since repeating a completed one would
// deliver the message a second time. One still under way gets kSendStillRunning.
inline constexpr contracts::Text kSendNotFailed{"store.SendNotFailed",
                                                "Only a send that did not complete can be tried again"};

// Send results, as the page shows them.
inline constexpr contracts::Text kSenderRefused{
    "store.SenderRefused",
    "You may not send as this address. Choose On behalf, or ask your administrator for permission. The draft is "
    "ready to edit."};
// The outcome is unknown, so the sentence neither claims a failure nor offers a retry. It must not
// be used for a send that certainly failed, because the user would search Sent for nothing.
inline constexpr contracts::Text kDeliveryNotConfirmed{
    "store.DeliveryNotConfirmed",
    "Delivery is not confirmed. Check Sent before sending again to avoid duplicate delivery."};
inline constexpr contracts::Text kSendCancelled{"store.SendCancelled", "Send cancelled before submission"};
inline constexpr contracts::Text kSendIncomplete{"store.SendIncomplete",
                                                 "The send did not complete. Review the item in Outbox."};
inline constexpr contracts::Text kInvalidResultCursor{"store.InvalidResultCursor", "Invalid send result cursor"};
inline constexpr contracts::Text kInvalidResultPageSize{"store.InvalidResultPageSize", "Invalid send result page size"};

// Draft saves.
inline constexpr contracts::Text kDraftChangedElsewhere{"store.DraftChangedElsewhere",
                                                        "Draft changed in another editor; reload before saving"};
// The revision is how an editor notices that a draft was changed elsewhere. If it wrapped, it
// could equal a former value again, and an outdated editor would overwrite newer text unnoticed.
inline constexpr contracts::Text kDraftRevisionExhausted{"store.DraftRevisionExhausted", "Draft revision exhausted"};

// Account removal guards.
inline constexpr contracts::Text kAccountTransfersPending{
    "store.AccountTransfersPending", "Finish or cancel this account's transfers before removing it"};
inline constexpr contracts::Text kCleanupTermsMissing{"store.CleanupTermsMissing",
                                                      "Search terms missing during account cleanup"};

// Account profiles.
inline constexpr contracts::Text kChooseDifferentProfiles{"store.ChooseDifferentProfiles", "Choose different profiles"};
// Counts characters, not bytes: 128 letters that take two bytes each in UTF-8 are 256 bytes and
// still fit. Checking the byte length of the string would turn such a name away.
inline constexpr contracts::Text kProfileNameOutOfRange{"store.ProfileNameOutOfRange",
                                                        "Choose a profile name of 1 to 128 characters"};
// Both the icon and the colour must come from the catalog, so a colour in the right form can still
// be refused. The sentence spells the word "catalog" and the key "Catalogue", which matters when
// searching for either.
inline constexpr contracts::Text kProfileNotInCatalogue{"store.ProfileNotInCatalogue",
                                                        "Choose an icon and colour from the profile catalog"};
inline constexpr contracts::Text kInvalidProfileRequest{"store.InvalidProfileRequest",
                                                        "Invalid profile creation request"};
// Agrees with kMaxLiveSharedProfiles, which is 64 too. If more could be created locally than the
// shared document allows, a device could make profiles that it is then unable to share.
inline constexpr contracts::Text kProfileLimitReached{"store.ProfileLimitReached", "You can create up to 64 profiles"};
// "Different" makes a repeated account an error too: a list of three that names one account twice
// is refused although it is far below 256.
inline constexpr contracts::Text kTooManyProfileAccounts{"store.TooManyProfileAccounts",
                                                         "Choose up to 256 different accounts"};
// An order is given for the profiles the user saw. If C was added while the user arranged A and B,
// the order B, A says nothing about the place of C, so the list has to be loaded again.
inline constexpr contracts::Text kProfilesChangedReorder{"store.ProfilesChangedReorder",
                                                         "Profiles changed. Refresh and try reordering again."};

// Applying the shared configuration to the local accounts.
inline constexpr contracts::Text kKnownAccountServerChanged{"store.KnownAccountServerChanged",
                                                            "A shared account's server identity changed"};

}  // namespace quillpost::store::texts
