/*
 * Pairs an identifier string with its English wording for the messages of the Core, as
 * compile-time constants without any logic. The identifier is "core." and the constant's name
 * without its leading k, so kQuoteTo carries "core.QuoteTo"; rename both together or the match is
 * lost. Beside whole sentences there are bare noun phrases, one-word codes and templates with one
 * {} to fill, and these kinds cannot stand in for one another. Limits quoted in the wording are
 * plain characters that the compiler ties to nothing, so a changed limit needs its text changed
 * too. Many texts also promise what was kept or what happens next, which binds the code that picks
 * them.
 */
#pragma once
// The texts of the Core that reach the page; each lives here once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::core::texts {

// Store failures as the page receives them.
inline constexpr contracts::Text kCoreDatabaseBusy{"core.CoreDatabaseBusy",
                                                   "The local database is busy. Quillpost will try again shortly."};
// Asks the user to try again, whereas kCoreDatabaseBusy says that the program does so by itself.
// The two are therefore not interchangeable: the wrong one leaves the user waiting for a retry
// that nobody makes, or repeating work that is already going to be repeated.
inline constexpr contracts::Text kCoreAccountBusy{
    "core.CoreAccountBusy", "This account is still processing another operation. Try again shortly."};
// The wording is built from adjacent literals that the compiler joins without adding anything, so
// the blank before a closing quote is what keeps "Protected" and "drafts" apart. The last sentence
// is a promise: this text fits a full cache only where drafts and unfinished work were spared.
inline constexpr contracts::Text kCoreCacheLimit{
    "core.CoreCacheLimit",
    "The device mail cache is full. Increase the downloaded content budget in Settings, then retry. Protected "
    "drafts and unfinished work are kept."};

// Says that no answer came, not that the request failed. The server may have carried it out before
// the call stopped, so the wording leaves the outcome open.
inline constexpr contracts::Text kServerCallStopped{"core.ServerCallStopped",
                                                    "The server call stopped without an answer"};
// Worded for server features in general. Folder, label and download operations have texts of their
// own, such as kConnectBeforeRenamingFolder and kConnectToDownload, which tell the user what is
// held up.
inline constexpr contracts::Text kConnectAccountFirst{"core.ConnectAccountFirst",
                                                      "Connect this account before using this server feature."};
// Describes a paused account rather than a deleted one: what is still on this device stays until
// the user resolves it or confirms the removal here. This is the situation for which
// account_status_snapshot adds an "error" status to the ones the sync engine reports.
inline constexpr contracts::Text kRemovedOnAnotherDevice{
    "core.RemovedOnAnotherDevice",
    "Removed on another device. Mail synchronization is paused. Local drafts, unfinished changes or active "
    "transfers are protected. Resolve them or confirm removal on this device."};
inline constexpr contracts::Text kGroupedQueriesUnavailable{"core.GroupedQueriesUnavailable",
                                                            "Conversation and grouped queries are not available yet"};
// The bound is in characters, not bytes. In UTF-8 a search of 600 times "é" has 600 characters but
// 1,200 bytes, so a check that counts bytes would show this text for a search that keeps the
// stated rule. The bound on task searches, kMaxTaskQueryBytes, does count bytes.
inline constexpr contracts::Text kSearchTooLong{"core.SearchTooLong",
                                                "Search text is too long. Use at most 1,000 characters."};
// The wording is a single word without blanks, a code to be compared rather than read. Rewording
// it like a sentence would break whatever compares against it; readable texts about a body not yet
// on the device follow below.
inline constexpr contracts::Text kBodyNotCachedCode{"core.BodyNotCachedCode", "BodyNotCached"};
// Tells of a download that is still to come, so the user has nothing to do. kDownloadMessageFirst
// asks for a download to be started, and kConnectToDownload names the missing connection as the
// obstacle; the right choice depends on which of the three states the message is in.
inline constexpr contracts::Text kBodyWaitingForDownload{"core.BodyWaitingForDownload",
                                                         "This message is waiting for its body to download"};
inline constexpr contracts::Text kDownloadMessageFirst{"core.DownloadMessageFirst",
                                                       "Download this message before using its body or attachments"};
inline constexpr contracts::Text kConnectToDownload{"core.ConnectToDownload",
                                                    "Connect this account to download the message."};
inline constexpr contracts::Text kMessageDownloadStopped{"core.MessageDownloadStopped",
                                                         "Message download stopped. Try again."};
inline constexpr contracts::Text kFlagChangesUnsupported{"core.FlagChangesUnsupported",
                                                         "Flag changes are not supported for this provider yet"};
// Two nested conditions have separate texts: messages from one account may still lie in several
// mailboxes. Two messages from Inbox and Archive of one account pass this condition and fail the
// one of kSelectOneMailbox.
inline constexpr contracts::Text kSelectOneAccount{"core.SelectOneAccount", "Select messages from one account"};
inline constexpr contracts::Text kSelectOneMailbox{"core.SelectOneMailbox", "Select messages from one mailbox"};
inline constexpr contracts::Text kNotSpamNeedsJmap{"core.NotSpamNeedsJmap",
                                                   "Not spam requires a writable JMAP account"};
// Marking as not spam needs the Inbox as its destination, and before the first synchronisation the
// device may not know that folder yet. The cure is a synchronisation, unlike kNotSpamNeedsJmap,
// where the kind of account rules the action out.
inline constexpr contracts::Text kSynchronizeInboxFirst{
    "core.SynchronizeInboxFirst", "Synchronize this account's Inbox before marking mail as not spam"};
inline constexpr contracts::Text kGoogleSignInNotConfigured{"core.GoogleSignInNotConfigured",
                                                            "Google sign-in is not configured in this build"};

// Accounts and their saved sign-ins.
inline constexpr contracts::Text kAccountWorkerStopped{"core.AccountWorkerStopped", "Account worker stopped"};
inline constexpr contracts::Text kInvalidSharedAccountIdentity{"core.InvalidSharedAccountIdentity",
                                                               "Invalid shared account identity"};
// The Local Folders account lives in the store alone and has no server to sign in to, so a user
// name or password offered for it has no use.
inline constexpr contracts::Text kLocalFoldersNeedNoCredentials{"core.LocalFoldersNeedNoCredentials",
                                                                "Local Folders needs no credentials"};
// Storing, reading and removing a sign-in have one text each, because the state left behind
// differs: here the new credentials were not kept, while after kCouldNotRemoveCredentials the old
// ones may still be in the keychain. None of the three has a {}, so no detail from the vault can
// slip into the wording.
inline constexpr contracts::Text kCouldNotStoreCredentials{"core.CouldNotStoreCredentials",
                                                           "Could not store credentials in the OS keychain"};
inline constexpr contracts::Text kCouldNotReadCredentials{"core.CouldNotReadCredentials",
                                                          "Could not read credentials from the OS keychain"};
inline constexpr contracts::Text kCouldNotRemoveCredentials{"core.CouldNotRemoveCredentials",
                                                            "Could not remove credentials from the OS keychain"};

// Attachments and the preview cache.
inline constexpr contracts::Text kSelectOneToMaxAttachments{"core.SelectOneToMaxAttachments",
                                                            "Select between 1 and 256 attachments"};
// Names the two usual causes that the user can look into. The text does not say whether part of
// the file was written.
inline constexpr contracts::Text kCouldNotWriteAttachment{
    "core.CouldNotWriteAttachment", "Could not write the attachment. Check folder access and free disk space."};
// Trying again in the same folder meets the same names, hence the advice to take another folder
// rather than to retry.
inline constexpr contracts::Text kTooManyFilesWithName{"core.TooManyFilesWithName",
                                                       "Too many files with this name. Choose another folder."};
// Two conditions in one text: the folder must be there already, and it must not be a link. A link
// can be pointed elsewhere between the moment it is checked and the moment the file is written, so
// the folder itself has to be chosen.
inline constexpr contracts::Text kChooseExistingFolder{"core.ChooseExistingFolder",
                                                       "Choose an existing folder, not a link"};
inline constexpr contracts::Text kAttachmentWorkerUnavailable{"core.AttachmentWorkerUnavailable",
                                                              "Attachment worker unavailable"};
// Refuses by the type of the attachment, whatever its contents are. The next text is for the other
// case, a type that could be opened but whose contents are of another kind, for example a file
// named as a picture that holds something else.
inline constexpr contracts::Text kAttachmentCannotBeOpened{
    "core.AttachmentCannotBeOpened", "This attachment type cannot be opened directly. Save it to inspect it yourself."};
inline constexpr contracts::Text kAttachmentContentMismatch{
    "core.AttachmentContentMismatch",
    "This attachment's contents do not match its name, so it is not opened. Save it to inspect it yourself."};
inline constexpr contracts::Text kAttachmentCacheUnavailable{"core.AttachmentCacheUnavailable",
                                                             "Attachment cache unavailable"};
inline constexpr contracts::Text kCouldNotRemoveAttachment{"core.CouldNotRemoveAttachment",
                                                           "Could not remove a cached attachment"};
// The copy on disk is no longer the one that was written, so it must not be opened as if it were.
// Both remedies lead to a new copy instead of the altered one.
inline constexpr contracts::Text kTemporaryAttachmentChanged{
    "core.TemporaryAttachmentChanged",
    "The temporary attachment was changed or removed. Save a fresh copy, or restart Quillpost to clear the preview "
    "cache."};
// Rests on the preview cache being emptied when the program closes. If that clean-up ever moves to
// another moment, the advice to close the program has to change with it, here and in
// kTemporaryAttachmentChanged, which speaks of a restart.
inline constexpr contracts::Text kPreviewCacheFull{
    "core.PreviewCacheFull", "Attachment preview cache is full. Close Quillpost to clear it, or save the attachment."};
inline constexpr contracts::Text kNoViewerForAttachment{
    "core.NoViewerForAttachment", "No viewer could open this attachment. Save it and choose an application."};

// Folders.
inline constexpr contracts::Text kFolderNameRule{
    "core.FolderNameRule", "Enter a folder name of 1 to 255 bytes without slashes or control characters"};
// Covers two reasons at once, a built-in folder and a folder of another account, since the user's
// next step is the same for both.
inline constexpr contracts::Text kChooseOrdinaryFolder{"core.ChooseOrdinaryFolder",
                                                       "Choose an ordinary folder in this account"};
// The second sentence holds only while the typed name outlives the refusal. Code that clears the
// input on failure must not use this text.
inline constexpr contracts::Text kConnectBeforeCreatingFolder{
    "core.ConnectBeforeCreatingFolder",
    "Connect this account before creating a folder. Your entered name is retained."};
// A noun phrase and not a sentence, as are kMailFoldersCapability, kDirectorySearchCapability and
// kCalendarResponsesCapability. It names a feature and needs a sentence or a label around it;
// shown alone it would not tell the user what went wrong.
inline constexpr contracts::Text kCreatingFoldersCapability{"core.CreatingFoldersCapability",
                                                            "Creating folders in this account"};
inline constexpr contracts::Text kMailFoldersCapability{"core.MailFoldersCapability", "Mail folders"};
// The background workers have separate "stopped" texts, so a report shows which of them ended
// early. Joining them into one would lose the only hint that these short messages give.
inline constexpr contracts::Text kFolderWorkerStopped{"core.FolderWorkerStopped", "Folder worker stopped"};
// Deleting and renaming a built-in folder are refused with separate texts, this one and
// kBuiltInFoldersCannotBeRenamed, so that the message names the action the user tried.
inline constexpr contracts::Text kBuiltInFoldersCannotBeDeleted{"core.BuiltInFoldersCannotBeDeleted",
                                                                "Built-in folders cannot be deleted"};
// Speaks of a label and not of a folder. Removing a label takes a marking off messages, which is
// something else than deleting the place that holds them, so the wording should not be merged with
// the folder texts.
inline constexpr contracts::Text kConnectBeforeDeletingLabel{"core.ConnectBeforeDeletingLabel",
                                                             "Connect this account before deleting a label"};
inline constexpr contracts::Text kConnectImapBeforeMovingFolder{"core.ConnectImapBeforeMovingFolder",
                                                                "Connect this IMAP account before moving a folder"};
inline constexpr contracts::Text kConnectBeforeRenamingFolder{"core.ConnectBeforeRenamingFolder",
                                                              "Connect this account before renaming a folder"};
inline constexpr contracts::Text kBuiltInFoldersCannotBeRenamed{"core.BuiltInFoldersCannotBeRenamed",
                                                                "Built-in folders cannot be renamed"};
// The folder is known on this device but gone on the server, for instance after another client
// deleted it. Repeating the same change cannot succeed until the local list has caught up.
inline constexpr contracts::Text kFolderGoneFromServer{"core.FolderGoneFromServer",
                                                       "Folder no longer exists on the server"};
inline constexpr contracts::Text kFolderNameTaken{"core.FolderNameTaken", "A folder with this name already exists"};
// A folder's creation, renaming or deletion the server refused in words of its own ({}).
inline constexpr contracts::Text kFolderChangeRefusedTemplate{
    "core.FolderChangeRefusedTemplate", "The server refused the folder change. The server said: {}"};
// The same refused for a reason the server named by a code alone, which a sentence of ours ({}) says.
inline constexpr contracts::Text kFolderChangeRefusedForReasonTemplate{"core.FolderChangeRefusedForReasonTemplate",
                                                                       "The server refused the folder change. {}"};
// The constant's name says trash while the wording says "Deleted Items", the name the user sees.
// The restriction to that folder matters because emptying is permanent: mail there was already
// thrown away once, mail elsewhere was not.
inline constexpr contracts::Text kPermanentEmptyOnlyInTrash{
    "core.PermanentEmptyOnlyInTrash", "Permanent folder emptying is only available in Deleted Items"};

// Remote images (their download error is kImageDownloadCode / kImagesNotDownloaded).
inline constexpr contracts::Text kAutomaticImagesOff{"core.AutomaticImagesOff",
                                                     "Automatic image downloads are turned off"};
// Counts the distinct pictures to be fetched from outside, not those that travel inside the
// message. The equal number in kTooManyInlineImages limits something else, so changing one of the
// two does not call for changing the other.
inline constexpr contracts::Text kTooManyImageSources{"core.TooManyImageSources",
                                                      "This message exceeds the limit of 32 external image sources"};
// Composing: files and pictures the user attaches.
inline constexpr contracts::Text kFileNotChosen{"core.FileNotChosen", "Choose this file again with the file picker"};
// A counterpart of kFileNotChosen for folders. Both send the user back to the picker, which is the
// way to name a file or folder here; typing or pasting a path is not offered as a remedy.
inline constexpr contracts::Text kFolderNotChosen{"core.FolderNotChosen",
                                                  "Choose this folder again with the folder picker"};
// First of a group of texts that tell the steps of taking in a chosen file apart: finding it,
// opening it, asking for its metadata, reading it. Choosing the text of the step that failed is
// what lets the user tell a vanished file from one without read permission.
inline constexpr contracts::Text kSelectedFileUnavailable{"core.SelectedFileUnavailable",
                                                          "Selected file is unavailable"};
// Names links and directories because these are the likely mistakes. kSelectRegularFile below says
// the same without naming them and so also fits a pipe or a device, which is neither a link nor a
// directory.
inline constexpr contracts::Text kSelectRegularFileNotLink{"core.SelectRegularFileNotLink",
                                                           "Select a regular file, not a link or directory"};
inline constexpr contracts::Text kSelectedFileNotOpened{"core.SelectedFileNotOpened",
                                                        "Selected file could not be opened"};
inline constexpr contracts::Text kSelectedFileMetadataUnavailable{"core.SelectedFileMetadataUnavailable",
                                                                  "Selected file metadata is unavailable"};
inline constexpr contracts::Text kSelectRegularFile{"core.SelectRegularFile", "Select a regular file"};
inline constexpr contracts::Text kSelectedFileNotRead{"core.SelectedFileNotRead", "Selected file could not be read"};
inline constexpr contracts::Text kImageDownloadCode{"core.ImageDownloadCode", "ImageDownload"};
// Says "some", so it stays true when part of the pictures did load. Beside the connection it names
// the conditions a picture must meet: HTTPS, a public address and the size limits. A picture that
// fails one of these will fail again on a retry.
inline constexpr contracts::Text kImagesNotDownloaded{
    "core.ImagesNotDownloaded",
    "Some images could not be downloaded. Check your connection and try again. Only supported public HTTPS images "
    "within the size limits can be loaded."};

// The file on disk changed, not the draft; for a draft that changed in the meantime there is
// kDraftChangedWhileAttaching. Attaching it regardless could send contents the user never looked
// at.
inline constexpr contracts::Text kAttachmentSourceChanged{"core.AttachmentSourceChanged",
                                                          "An attachment source changed; reopen it before attaching"};
// The name ends up in a header of the message, where a line break would end the field and let the
// rest of the name count as a new one. That is why control characters are refused, and not merely
// for looks.
inline constexpr contracts::Text kAttachmentNameInvalid{
    "core.AttachmentNameInvalid", "Attachment filename must be valid text without control characters"};
// Two independent bounds, because a small file can unpack into a large picture. At 2048 by 2048
// pixels and 4 bytes a pixel the decoded picture takes 16 MiB, even when the compressed file stays
// well under 2 MiB.
inline constexpr contracts::Text kChooseSupportedImage{
    "core.ChooseSupportedImage", "Choose a PNG, JPEG, GIF or WebP image up to 2 MiB and 2048 pixels per side"};
// Both bounds hold together, and the combined size is often reached first. Pictures of the full 2
// MiB that kChooseSupportedImage allows fill the 8 MiB after four, while 32 pictures fit if they
// average 256 KiB.
inline constexpr contracts::Text kTooManyInlineImages{
    "core.TooManyInlineImages", "Use at most 32 inline pictures with a combined size up to 8 MiB"};
inline constexpr contracts::Text kImageNameInvalid{"core.ImageNameInvalid", "Choose an image with a valid filename"};
// Zero is refused as well as too many: 1 and 256 pass, 0 and 257 do not. The numbers equal those
// of kSelectOneToMaxAttachments but stand in a text of their own, so a changed limit may have to
// be written in two places.
inline constexpr contracts::Text kSelectFilesCount{"core.SelectFilesCount", "Select between 1 and 256 files"};
inline constexpr contracts::Text kTooManyDraftItems{"core.TooManyDraftItems",
                                                    "Too many recipients, references or attachments"};
// 16 MiB is 16,777,216 bytes. This concerns the text in the editor and not the attached files or
// inline pictures, which have their own limits and messages.
inline constexpr contracts::Text kEditorContentTooLarge{"core.EditorContentTooLarge", "Editor content exceeds 16 MiB"};
// Both given means an existing draft and neither means a new one; one alone is refused. A revision
// without an ID names no draft, and an ID without a revision leaves nothing to compare, so a
// change made elsewhere could be overwritten unnoticed.
inline constexpr contracts::Text kDraftIdAndRevisionTogether{"core.DraftIdAndRevisionTogether",
                                                             "Draft ID and revision must be supplied together"};
inline constexpr contracts::Text kDraftsNeedServerDrafts{"core.DraftsNeedServerDrafts",
                                                         "Drafts require a connected mail provider with server drafts"};
// An identity belongs to one account. With one from another account the message would go out
// through a server that may not accept its sender address.
inline constexpr contracts::Text kChooseAccountIdentity{"core.ChooseAccountIdentity",
                                                        "Choose an identity belonging to this account"};
// Sending as oneself and sending for a delegated mailbox exclude each other. The user has to clear
// the delegated sender, so the address the message leaves under is never changed silently.
inline constexpr contracts::Text kClearDelegatedSender{"core.ClearDelegatedSender",
                                                       "Clear the delegated sender before using your own identity"};
inline constexpr contracts::Text kChooseDelegatedMailbox{"core.ChooseDelegatedMailbox", "Choose a delegated mailbox"};
// The permission existed when the sender was chosen and is gone now. That differs from
// kChooseDelegatedMailbox, where no usable mailbox was chosen to begin with.
inline constexpr contracts::Text kDelegationUnavailable{"core.DelegationUnavailable",
                                                        "Delegated sending permission is no longer available"};
// One text for two causes, a newer revision and a draft of another account, as reopening the draft
// cures both. Saving over it instead would discard the change that the user has not seen.
inline constexpr contracts::Text kDraftChangedReopen{
    "core.DraftChangedReopen", "Draft changed or belongs to another account; reopen before saving"};
inline constexpr contracts::Text kDraftChangedWhileAttaching{"core.DraftChangedWhileAttaching",
                                                             "Draft changed while attaching files"};
inline constexpr contracts::Text kIdentityInvalidSender{"core.IdentityInvalidSender",
                                                        "The account identity has an invalid sender address"};
inline constexpr contracts::Text kDraftHasNoSender{"core.DraftHasNoSender", "Draft has no sender"};
// Reports half a success: the draft is stored and just the start of the synchronisation failed. It
// must not be shown when the saving itself failed, as the user would then believe the work is
// kept.
inline constexpr contracts::Text kDraftSavedSyncNotStarted{"core.DraftSavedSyncNotStarted",
                                                           "Draft saved locally; synchronization could not start"};
inline constexpr contracts::Text kChooseSavedDraftToDiscard{"core.ChooseSavedDraftToDiscard",
                                                            "Choose a saved draft to discard"};
// The discard is already recorded on the device and waits for the next synchronisation, so the
// user need not ask for it again.
inline constexpr contracts::Text kDiscardQueuedSyncNotStarted{
    "core.DiscardQueuedSyncNotStarted", "Draft discard queued locally; synchronization could not start"};
// The message is in the queue although the synchronisation did not start. Of the three texts of
// this kind this wording matters most: read as a failure, it would lead the user to send again and
// the recipients could get the message twice.
inline constexpr contracts::Text kSendQueuedSyncNotStarted{"core.SendQueuedSyncNotStarted",
                                                           "Message queued locally; synchronization could not start"};
// Approval belongs to one exact revision of the draft. If the draft was edited afterwards, what
// would go out is not what was approved, so the send stops instead of taking the newest text.
inline constexpr contracts::Text kApprovedRevisionChanged{"core.ApprovedRevisionChanged",
                                                          "The approved draft revision changed"};
inline constexpr contracts::Text kSendingNeedsServerDrafts{"core.SendingNeedsServerDrafts",
                                                           "Sending requires a connected account with server drafts"};
// Sending files its copy in the Sent folder, so that folder has to be known on this device before
// the message may leave.
inline constexpr contracts::Text kSynchronizeSentFirst{"core.SynchronizeSentFirst",
                                                       "Synchronize this account's Sent folder before sending"};
inline constexpr contracts::Text kSenderNotOfAccount{"core.SenderNotOfAccount",
                                                     "The draft sender no longer belongs to this account"};
// Names the setting that must be switched off, as the send would otherwise be refused again.
// Dropping the request silently would leave the user waiting for a receipt that cannot come.
inline constexpr contracts::Text kGmailNoDeliveryReceipts{
    "core.GmailNoDeliveryReceipts",
    "Gmail cannot request delivery receipts. Turn off the delivery receipt request before sending."};
// "Needs reconciliation" means that it is unclear whether the message has left. Sending again at
// once could deliver it twice, hence the way through the Outbox rather than a plain retry.
inline constexpr contracts::Text kSendFailedReview{
    "core.SendFailedReview", "This send failed or needs delivery reconciliation. Review Outbox before trying again."};
// A draft has at most one recorded send. A second one that differs from it is refused, so two
// versions of the same draft cannot both go out.
inline constexpr contracts::Text kDifferentSendRecorded{"core.DifferentSendRecorded",
                                                        "A different send is already recorded for this draft"};
inline constexpr contracts::Text kChooseMessageToAnswer{"core.ChooseMessageToAnswer",
                                                        "Choose a message to reply to or forward"};
inline constexpr contracts::Text kAddEmailAccountFirst{"core.AddEmailAccountFirst",
                                                       "Add an email account before composing"};
// Refuses the quoting, not the message: it can still be read, but its text would overfill the
// editor, whose own limit is in kEditorContentTooLarge.
inline constexpr contracts::Text kMessageTooLargeToQuote{"core.MessageTooLargeToQuote",
                                                         "This message is too large to quote in the editor"};
// The labels of a reply's or a forward's quote header, as the interface language writes them (a language may set its
// own space before the colon).
inline constexpr contracts::Text kQuoteFrom{"core.QuoteFrom", "From:"};
// The colon is part of each of these labels, so code that puts a value behind one must not add
// another. Unlike kJoinMeetingLine they end without a blank; the gap before the value has to come
// from whoever joins the two.
inline constexpr contracts::Text kQuoteSent{"core.QuoteSent", "Sent:"};
inline constexpr contracts::Text kQuoteTo{"core.QuoteTo", "To:"};
inline constexpr contracts::Text kQuoteCc{"core.QuoteCc", "Cc:"};
inline constexpr contracts::Text kQuoteSubject{"core.QuoteSubject", "Subject:"};
// Calendars, events, reminders, tasks, contacts and meeting links.
inline constexpr contracts::Text kCalendarNotUtf8{"core.CalendarNotUtf8", "Calendar data is not UTF-8"};
// The UID kept beside the stored calendar text and the UID inside it have to agree, because
// appointments are found by the one and exchanged with the server by the other.
// kStoredAppointmentUidDiffers reports the same kind of disagreement for transfers.
inline constexpr contracts::Text kStoredCalendarUidMismatch{"core.StoredCalendarUidMismatch",
                                                            "Stored calendar UID does not match its content"};
// 366 days let a view of one whole year through even in a leap year: from 1 January to the next 1
// January is then exactly 366 days, and 365 in other years.
inline constexpr contracts::Text kSelectRangeOf366Days{"core.SelectRangeOf366Days",
                                                       "Select a calendar range of at most 366 days"};
inline constexpr contracts::Text kSelectAtMost256Calendars{"core.SelectAtMost256Calendars",
                                                           "Select at most 256 calendars"};
// The master of a series and its changed occurrences share one UID and belong in one resource.
// Spread over several, no single resource tells the whole series, so expanding one of them could
// show occurrences that were moved or cancelled.
inline constexpr contracts::Text kSeriesSplitAcrossResources{"core.SeriesSplitAcrossResources",
                                                             "Calendar series split across multiple resources"};
// Bounds the number of occurrences, while kCalendarResultTooLarge bounds the size of the answer.
// Both are needed: a daily series yields many small entries, and a few appointments with long
// descriptions yield a large result from a small count.
inline constexpr contracts::Text kCalendarOccurrenceLimitExceeded{"core.CalendarOccurrenceLimitExceeded",
                                                                  "Calendar occurrence limit exceeded"};
inline constexpr contracts::Text kCalendarResultTooLarge{"core.CalendarResultTooLarge", "Calendar result is too large"};
inline constexpr contracts::Text kOrganizerMustOwnCalendar{"core.OrganizerMustOwnCalendar",
                                                           "The organizer must own the selected calendar"};
// Revision and creation token exclude each other. An existing appointment is named with the
// revision last read, so that a newer change is noticed; a token belongs to creating one, and
// together they would leave open which of the two is meant.
inline constexpr contracts::Text kExistingAppointmentsNeedRevision{
    "core.ExistingAppointmentsNeedRevision", "Existing appointments require a revision and no creation token"};
inline constexpr contracts::Text kCreateAppointmentFirst{
    "core.CreateAppointmentFirst", "Create the appointment before editing a revision or occurrence"};
inline constexpr contracts::Text kInvalidMeetingLink{"core.InvalidMeetingLink", "Invalid meeting link"};
// Everybody invited can read the link, so a user name or password inside it would be handed to all
// of them. A link of the form name:word@host is refused for that reason even when it uses HTTPS.
inline constexpr contracts::Text kMeetingLinksRequireHttps{"core.MeetingLinksRequireHttps",
                                                           "Meeting links require HTTPS without embedded credentials"};
// The length is counted in bytes, both ends included. Eight random bytes written as hex give 16
// characters and just pass; the usual 36-character text of a UUID passes too. "Fresh" matters: a
// token that was used before stands for the appointment made with it.
inline constexpr contracts::Text kNewAppointmentNeedsToken{
    "core.NewAppointmentNeedsToken", "A new appointment requires a fresh creation token of 16 through 256 bytes"};
// Ownership, UID and revision share one text because the remedy is the same: the appointment on
// the screen no longer matches the stored one and must be loaded anew.
inline constexpr contracts::Text kEventOwnershipChanged{
    "core.EventOwnershipChanged", "Event ownership, UID or revision changed; reload before saving"};
// For an appointment text with several links, where it is unclear which one to join.
// kAppointmentHasMeetingLink covers the case of adding a link to an appointment that already has
// one.
inline constexpr contracts::Text kOnlyOneMeetingLink{"core.OnlyOneMeetingLink",
                                                     "Include only the meeting link you want in the appointment"};
inline constexpr contracts::Text kAppointmentHasMeetingLink{"core.AppointmentHasMeetingLink",
                                                            "This appointment already contains a meeting link"};
// The line that joins a new meeting room, followed by its link.
inline constexpr contracts::Text kJoinMeetingLine{"core.JoinMeetingLine", "Join Vazedaz Azuz: "};
// The keys that event_reminder_key and task_reminder_key make are SHA-256 in hex, hence 64
// characters from 0 to 9 and a to f. A text of another length or alphabet cannot be the key of a
// reminder.
inline constexpr contracts::Text kInvalidReminderKey{"core.InvalidReminderKey", "Invalid reminder key"};
// One day is kMaxSnoozeMinutes: 1,440 minutes are 24 times 60. So 1 and 1,440 lie inside the
// stated range, 0 and 1,441 outside. If that constant changes, this sentence must follow.
inline constexpr contracts::Text kChooseSnoozeLength{"core.ChooseSnoozeLength",
                                                     "Choose a snooze between 1 minute and 1 day"};
inline constexpr contracts::Text kInvalidTaskFields{"core.InvalidTaskFields",
                                                    "Invalid task fields or completion percentage"};
inline constexpr contracts::Text kExistingTasksNeedRevision{"core.ExistingTasksNeedRevision",
                                                            "Existing tasks require a revision and no creation token"};
// The failure that list_tasks documents for a query beyond its bounds. TaskQuery starts with a
// limit of 0, which is out of range, so a caller that forgets to set the limit gets this text and
// not an unbounded listing. A limit of 200 passes and 201 does not.
inline constexpr contracts::Text kTaskQueryLimits{"core.TaskQueryLimits", "Task query exceeds limits"};
// A phrase with advice rather than a sentence. parse_task_date knows two forms, a bare date and an
// instant in UTC, so a time tied to a named zone could not be written back without losing the
// zone.
inline constexpr contracts::Text kTaskTimezoneEditing{"core.TaskTimezoneEditing",
                                                      "Task timezone editing; use a date-only due date or UTC instant"};
inline constexpr contracts::Text kNewTasksNeedToken{"core.NewTasksNeedToken",
                                                    "New tasks require a fresh creation token"};
inline constexpr contracts::Text kInvalidStoredTaskEncoding{"core.InvalidStoredTaskEncoding",
                                                            "Invalid stored task encoding"};
// Like the capability phrases, this names what cannot be done and needs words around it. The date
// of a recurring task also anchors its repetitions, so replacing just the properties the editor
// owns could shift the whole series.
inline constexpr contracts::Text kEditingRecurringTasks{"core.EditingRecurringTasks", "Editing recurring tasks"};
// write_vtodo replaces properties inside the one VTODO of the stored text. With none there is
// nothing to replace, with two it is unclear which is meant, and with one cut off its end is
// unknown; each of these would risk damaging what a server put there.
inline constexpr contracts::Text kStoredTaskOneVtodo{"core.StoredTaskOneVtodo",
                                                     "Stored task must contain one complete VTODO"};
inline constexpr contracts::Text kInvalidContactFields{"core.InvalidContactFields", "Invalid contact fields"};
// Follows the rule of appointments and tasks: a revision for what exists, a creation token for
// what is new. kNewContactNeedsToken is the other half of the pair.
inline constexpr contracts::Text kExistingContactNeedsRevision{"core.ExistingContactNeedsRevision",
                                                               "An existing contact requires its current revision"};
inline constexpr contracts::Text kNewContactNeedsToken{"core.NewContactNeedsToken",
                                                       "A new contact requires a fresh creation token"};
inline constexpr contracts::Text kInvalidStoredVcardEncoding{"core.InvalidStoredVcardEncoding",
                                                             "Invalid stored vCard encoding"};
// Several fields share this text, so it names all of them. End dates that can be judged on their
// own have more exact texts below.
inline constexpr contracts::Text kInvalidRecurrenceOptions{"core.InvalidRecurrenceOptions",
                                                           "Invalid recurrence interval, days or end range"};
inline constexpr contracts::Text kInvalidRecurrenceTimeZone{"core.InvalidRecurrenceTimeZone",
                                                            "Invalid recurrence time zone"};
inline constexpr contracts::Text kUnsupportedRecurrenceFrequency{"core.UnsupportedRecurrenceFrequency",
                                                                 "Choose a supported recurrence frequency"};
// Weekdays are refused with other frequencies instead of being ignored; otherwise a monthly series
// would be saved without the Tuesday the user had picked.
inline constexpr contracts::Text kWeekdaysOnlyWeekly{"core.WeekdaysOnlyWeekly",
                                                     "Weekdays can only be selected for weekly recurrence"};
// Three texts divide the failures of an end date. This one is for a text that is no date at all,
// such as 30 February; kRecurrenceEndsBeforeStart is for a real date that comes too early.
inline constexpr contracts::Text kInvalidRecurrenceEndDate{"core.InvalidRecurrenceEndDate",
                                                           "Choose a valid recurrence end date"};
inline constexpr contracts::Text kRecurrenceEndsBeforeStart{"core.RecurrenceEndsBeforeStart",
                                                            "Recurrence cannot end before it starts"};
// The date exists in the calendar but cannot be turned into an instant in the chosen zone. That
// happens where the clock jumps forward over the time in question, or where a zone once skipped a
// whole day. Another date or another zone helps.
inline constexpr contracts::Text kRecurrenceEndNotInZone{"core.RecurrenceEndNotInZone",
                                                         "Invalid recurrence end date in this time zone"};
// The code that goes with the sentence in kDiscoveryNotFound, in the same way as
// kImageDownloadCode goes with kImagesNotDownloaded. Its wording is there to be compared and must
// stay one unchanged word.
inline constexpr contracts::Text kDiscoveryNotFoundCode{"core.DiscoveryNotFoundCode", "DiscoveryNotFound"};
// Not a dead end: the user can go on by typing in the server names. "Below" ties the text to a
// place above those fields, so shown elsewhere it would point at nothing.
inline constexpr contracts::Text kDiscoveryNotFound{
    "core.DiscoveryNotFound",
    "Account settings could not be detected. Enter the incoming and outgoing server hostnames below."};
inline constexpr contracts::Text kEwsUrlRefused{"core.EwsUrlRefused",
                                                "The EWS URL did not answer as a secure Exchange endpoint."};

// Background jobs and transfers.
// Calendar transfers.
inline constexpr contracts::Text kInvalidCalendarTransferPlan{"core.InvalidCalendarTransferPlan",
                                                              "Invalid calendar transfer plan"};
inline constexpr contracts::Text kMissingCalendarTransferItem{"core.MissingCalendarTransferItem",
                                                              "Missing calendar transfer item"};
// Concerns a single calendar resource, so the other appointments of the transfer are not affected
// by the wording. Trying again cannot help as long as the resource keeps its size.
inline constexpr contracts::Text kCalendarResourceOverTransferLimit{"core.CalendarResourceOverTransferLimit",
                                                                    "Calendar resource exceeds the transfer limit"};
inline constexpr contracts::Text kStoredAppointmentUidDiffers{
    "core.StoredAppointmentUidDiffers", "Stored appointment UID differs from its calendar resource"};
// A noun phrase that names a feature, as are kMailImportExport and kMailTransfer further down.
// kDestinationCalendar and kSourceCalendar are just as short: they name the thing concerned and
// leave the statement about it to the surrounding words.
inline constexpr contracts::Text kCalendarImportExport{"core.CalendarImportExport",
                                                       "Calendar import/export for this account"};
inline constexpr contracts::Text kDestinationCalendar{"core.DestinationCalendar", "Destination calendar"};
inline constexpr contracts::Text kSourceCalendar{"core.SourceCalendar", "Source calendar"};
// The change was noticed before anything was copied, so cancelling leaves no second appointment
// behind. After the copy kSourceChangedAfterCopy has to be used instead, since by then both exist
// and the user must decide between them.
inline constexpr contracts::Text kSourceChangedBeforeCopy{
    "core.SourceChangedBeforeCopy",
    "The source appointment changed. Cancel this job and move the updated appointment."};
// A copy must have an identity of its own. If the destination answers with that of the source, the
// two may be one and the same item, and removing the source to finish a move would then remove the
// sole appointment.
inline constexpr contracts::Text kOriginalIdentityReturned{"core.OriginalIdentityReturned",
                                                           "Destination returned the original appointment identity"};
inline constexpr contracts::Text kMissingRepairedReceipt{"core.MissingRepairedReceipt",
                                                         "Missing repaired destination receipt"};
// The copy exists but lacks something, so a move must not go on to delete the source. A plain
// retry without looking could leave a second incomplete copy, which is why the text asks for a
// review first.
inline constexpr contracts::Text kDestinationLostDetails{
    "core.DestinationLostDetails",
    "The destination did not preserve all appointment details. The original was retained; review the destination "
    "copy before retrying."};
inline constexpr contracts::Text kCalendarResourceWithoutAppointment{"core.CalendarResourceWithoutAppointment",
                                                                     "Calendar resource has no appointment"};
inline constexpr contracts::Text kSourceChangedAfterCopy{
    "core.SourceChangedAfterCopy", "The source appointment changed after copying. Both appointments were retained."};
// First of several texts for a job that waits rather than fails. They promise that it goes on by
// itself, so they fit only a job that really is resumed without the user; a job that has given up
// needs a text that asks for a retry, such as kCalendarAccountUnavailable.
inline constexpr contracts::Text kCalendarTransferWaitsForServer{
    "core.CalendarTransferWaitsForServer",
    "Waiting for the calendar's server to answer. The transfer starts by itself once it does."};
inline constexpr contracts::Text kTransferWaitsForServer{
    "core.TransferWaitsForServer",
    "Waiting for the account's server to answer. The transfer starts by itself once it does."};
// Another transfer of the same account has to finish first, so the cause is neither the server nor
// this job. Without that explanation a job that stands still would look stuck.
inline constexpr contracts::Text kTransferWaitsForAccountTransfer{
    "core.TransferWaitsForAccountTransfer",
    "Waiting for another transfer of the same account to finish. This transfer starts by itself after it."};
// Says "goes on" where its neighbours say "starts", because the transfer may already be under way.
// Earlier changes have to reach the server first; moving a message before its pending change is
// sent could lose that change.
inline constexpr contracts::Text kTransferWaitsForLocalChanges{
    "core.TransferWaitsForLocalChanges",
    "Waiting for earlier changes to these messages or this account to reach the server. The transfer goes on by "
    "itself after them."};
// Unlike the waiting texts, this one hands the next step to the user: reconnect, then retry. "This
// appointment" limits it to one item of the transfer.
inline constexpr contracts::Text kCalendarAccountUnavailable{
    "core.CalendarAccountUnavailable",
    "The account is unavailable. The original is retained. Reconnect, then retry this appointment."};
// An import that finds the UID already taken at the destination by an appointment that is not this one's copy.
inline constexpr contracts::Text kDestinationUidTaken{
    "core.DestinationUidTaken",
    "The destination calendar already holds a different appointment with this UID. The original was retained; "
    "review both appointments before retrying."};
// The feature is absent from the build, so neither signing in nor retrying helps. It is not to be
// confused with kDriveTemporarilyUnavailable, which speaks of a passing condition.
inline constexpr contracts::Text kDriveSaveUnavailable{"core.DriveSaveUnavailable",
                                                       "Saving to Drive is not part of this build"};
inline constexpr contracts::Text kTransferWorkerStopped{"core.TransferWorkerStopped", "Transfer worker stopped"};
inline constexpr contracts::Text kImportWorkerStopped{"core.ImportWorkerStopped", "Import worker stopped"};
inline constexpr contracts::Text kExportWorkerStopped{"core.ExportWorkerStopped", "Export worker stopped"};
inline constexpr contracts::Text kCannotEncodeJob{"core.CannotEncodeJob", "Cannot encode job"};
// An export job stands for one account. A selection across accounts has to be split by the user:
// messages from two accounts take two exports.
inline constexpr contracts::Text kExportOneAccount{"core.ExportOneAccount",
                                                   "Export messages from one account at a time"};
inline constexpr contracts::Text kInvalidExportJob{"core.InvalidExportJob", "Invalid export job"};
inline constexpr contracts::Text kChooseExistingExportFolder{"core.ChooseExistingExportFolder",
                                                             "Choose an existing export folder"};
// A file with the wanted name is there, but its contents cannot be compared with the message. Only
// after a comparison can kExportExistsWithOtherContent be said, so the two must not be swapped.
inline constexpr contracts::Text kCannotReadExistingExport{"core.CannotReadExistingExport",
                                                           "Cannot read existing export"};
inline constexpr contracts::Text kExportExistsWithOtherContent{"core.ExportExistsWithOtherContent",
                                                               "Export file already exists with different content"};
// Creating, writing and finishing have separate texts. A failure to create points to the folder or
// its permissions, and one while writing rather to a full disk.
inline constexpr contracts::Text kCannotCreateExportFile{"core.CannotCreateExportFile", "Cannot create export file"};
inline constexpr contracts::Text kCannotWriteExportFile{"core.CannotWriteExportFile", "Cannot write export file"};
// The contents may have been written by now; what failed is giving the file its final name without
// replacing another. Overwriting would destroy a file that the export does not own, so giving up
// is the intended outcome.
inline constexpr contracts::Text kExportWouldOverwrite{"core.ExportWouldOverwrite",
                                                       "Could not finish export without overwriting a file"};
// Both ends are allowed: 1 and 100000 pass, an empty selection and 100001 do not. This is for
// importing mail; attaching files has the far smaller bound of kSelectFilesCount.
inline constexpr contracts::Text kSelectOneToMaxFiles{"core.SelectOneToMaxFiles", "Select between 1 and 100000 EML files"};
inline constexpr contracts::Text kInvalidImportJob{"core.InvalidImportJob", "Invalid import job"};
inline constexpr contracts::Text kImportHasNoTarget{"core.ImportHasNoTarget", "Import job has no target folder"};
// Judges by the file's name, while kNotAMessageFile judges by its contents. A picture renamed to
// end in .eml gets past the first and is caught by the second.
inline constexpr contracts::Text kOnlyEmlFiles{"core.OnlyEmlFiles", "Only .eml files can be imported"};
inline constexpr contracts::Text kNotAMessageFile{"core.NotAMessageFile", "This file is not an email message"};
inline constexpr contracts::Text kImportHasNoDate{"core.ImportHasNoDate", "Import has no date"};
inline constexpr contracts::Text kNoMailTransfer{"core.NoMailTransfer", "This account does not support mail transfer"};
inline constexpr contracts::Text kNotAMessageTransfer{"core.NotAMessageTransfer", "Not a message transfer"};
inline constexpr contracts::Text kInvalidTransferPlan{"core.InvalidTransferPlan", "Invalid transfer plan"};
// A move ends with removing the source, which a read-only folder does not permit. Copying leaves
// the source as it is and therefore remains possible.
inline constexpr contracts::Text kReadOnlySourcesRequireCopy{"core.ReadOnlySourcesRequireCopy",
                                                             "Read-only sources require Copy"};
inline constexpr contracts::Text kMailImportExport{"core.MailImportExport", "Mail import/export"};
inline constexpr contracts::Text kMailTransfer{"core.MailTransfer", "Mail transfer"};
// This text and the next two report separate checks of the copy at the destination: whose it is
// and where it lies, how large it is, and its fingerprint.
inline constexpr contracts::Text kDestinationOwnershipMismatch{"core.DestinationOwnershipMismatch",
                                                               "Destination ownership or membership mismatch"};
inline constexpr contracts::Text kDestinationSizeMismatch{"core.DestinationSizeMismatch", "Destination size mismatch"};
// Needed beside the size check, as equal sizes do not prove equal contents: "abc" and "abd" both
// have 3 bytes and still differ. A fingerprint tells them apart.
inline constexpr contracts::Text kDestinationFingerprintMismatch{"core.DestinationFingerprintMismatch",
                                                                 "Destination fingerprint mismatch"};
// A move within the account is expected to leave the message its identity. If another comes back,
// it is not certain that the moved message is the one that was asked for, so the result is
// reported rather than taken as done.
inline constexpr contracts::Text kGmailMoveChangedIdentity{"core.GmailMoveChangedIdentity",
                                                           "Gmail move changed message identity"};
inline constexpr contracts::Text kMicrosoftMoveChangedIdentity{"core.MicrosoftMoveChangedIdentity",
                                                               "Microsoft move changed immutable identity"};
inline constexpr contracts::Text kMoveReturnedUnexpectedIdentity{"core.MoveReturnedUnexpectedIdentity",
                                                                 "Move returned an unexpected identity"};
// From here on the transfer texts say what became of the source or of the progress. These
// statements are why a failure needs its own text: one that promises a retained message would
// mislead the user where the source had already been removed.
inline constexpr contracts::Text kTransferAuthRequired{
    "core.TransferAuthRequired", "Account authentication or permission is required. Transfer progress is retained."};
inline constexpr contracts::Text kTransferAccountUnavailable{
    "core.TransferAccountUnavailable",
    "The account is temporarily unavailable. Verified copies and transfer progress are retained."};
// "No unverified source was removed" is weaker than "the original was retained": an item whose
// copy had been verified may already be gone from the source. The wording leaves room for that, so
// it should not be sharpened.
inline constexpr contracts::Text kTransferItemNotFound{
    "core.TransferItemNotFound", "A source or destination item could not be found. No unverified source was removed."};
inline constexpr contracts::Text kTransferChanged{
    "core.TransferChanged",
    "The message or destination changed during transfer. The original was retained; refresh and retry."};
// The destination sets this limit, so the same message may still fit in another account. Retrying
// with the same destination cannot succeed.
inline constexpr contracts::Text kTransferTooLarge{
    "core.TransferTooLarge", "Message exceeds the destination size limit. Source mail was retained."};
// Incomplete data is no proof of a bad copy, as the answer may just have been cut short; a retry
// is therefore advised. kTransferCopyDiffers is for a copy that was read and found to be
// different.
inline constexpr contracts::Text kTransferIncompleteDestination{
    "core.TransferIncompleteDestination",
    "The destination returned incomplete message data. The original was retained; retry the transfer."};
inline constexpr contracts::Text kTransferCopyDiffers{
    "core.TransferCopyDiffers", "The destination copy differs from the original message. The original was retained."};
inline constexpr contracts::Text kTransferNotVerified{
    "core.TransferNotVerified", "The transfer could not be verified. No unverified source was removed."};
// A move or copy the server refused in words of its own ({}); the message stays where it was.
inline constexpr contracts::Text kTransferRefusedTemplate{
    "core.TransferRefusedTemplate", "The server refused to move or copy this message. The server said: {}"};
// kInvalidDriveJobAction concerns what is to be done with a job, the next text the job itself, and
// kDriveJobCannotBeRetried a valid request that the state of the job does not allow.
inline constexpr contracts::Text kInvalidDriveJobAction{"core.InvalidDriveJobAction", "Invalid Drive job action"};
inline constexpr contracts::Text kInvalidDriveJob{"core.InvalidDriveJob", "Invalid Drive job"};
inline constexpr contracts::Text kDriveJobCannotBeRetried{"core.DriveJobCannotBeRetried",
                                                          "Drive job cannot be retried"};
inline constexpr contracts::Text kTransferDidNotComplete{"core.TransferDidNotComplete", "Transfer did not complete"};

// Server directory search.
inline constexpr contracts::Text kDirectoryQueryRule{"core.DirectoryQueryRule",
                                                     "Enter between 2 and 256 characters to search the directory."};
inline constexpr contracts::Text kNoServerDirectory{"core.NoServerDirectory", "This account has no server directory."};
inline constexpr contracts::Text kDirectorySearchCapability{"core.DirectorySearchCapability", "Directory search"};

// Setting up an account: attempts, presets and discovery.
inline constexpr contracts::Text kInvalidSetupAttempt{"core.InvalidSetupAttempt", "Invalid account setup attempt"};
// An attempt is for a new account or for an existing one, and it has to be clear for which. With
// neither or both given, the settings could end up on the wrong account.
inline constexpr contracts::Text kChooseSetupForm{"core.ChooseSetupForm",
                                                  "Choose new account settings or an existing account"};
// Four texts divide the trouble with the sharing folder: nothing chosen yet, a choice that is no
// existing folder, a folder that cannot be reached now, and a path that is not valid Unicode.
inline constexpr contracts::Text kChooseSharingFolderFirst{"core.ChooseSharingFolderFirst",
                                                           "Enable iCloud Drive and choose its folder first"};
inline constexpr contracts::Text kChooseExistingSharingFolder{"core.ChooseExistingSharingFolder",
                                                              "Choose an existing iCloud Drive folder"};
inline constexpr contracts::Text kSharingFolderUnavailable{"core.SharingFolderUnavailable",
                                                           "The selected folder is unavailable"};
// A path on Linux is a row of bytes that need not be valid UTF-8, so a folder can exist and open
// normally and still have no faithful form as text. Replacing the odd bytes would name a different
// folder.
inline constexpr contracts::Text kSharingFolderNotUnicode{"core.SharingFolderNotUnicode",
                                                          "The selected folder path is not valid Unicode"};
inline constexpr contracts::Text kSetupUnavailable{"core.SetupUnavailable", "Account setup unavailable"};
// An attempt serves once. A second use, such as a double click or a late answer, is refused, so
// one attempt cannot create two accounts.
inline constexpr contracts::Text kSetupAttemptUsed{"core.SetupAttemptUsed", "Account setup attempt already used"};
inline constexpr contracts::Text kTooManySetupAttempts{"core.TooManySetupAttempts",
                                                       "Too many account setup attempts. Try again shortly."};
// The second sentence is a promise, so cancelling has to win before the account is written. Once
// an account has been saved this text would be untrue.
inline constexpr contracts::Text kSetupCancelled{"core.SetupCancelled",
                                                 "Account setup cancelled. No account was saved."};
inline constexpr contracts::Text kProvideAccountSettings{"core.ProvideAccountSettings", "Provide account settings"};
inline constexpr contracts::Text kUseSupportedSignInRoute{"core.UseSupportedSignInRoute",
                                                          "Use the supported account sign-in route"};
inline constexpr contracts::Text kInvalidICloudAddress{"core.InvalidICloudAddress",
                                                       "Enter a valid iCloud Mail email address"};
inline constexpr contracts::Text kWorkspaceNotFound{
    "core.WorkspaceNotFound",
    "The Workspace JMAP address was not found automatically. Check your email address, try again or set up the "
    "server manually."};
inline constexpr contracts::Text kWorkspaceNeedsOAuth{
    "core.WorkspaceNeedsOAuth",
    "This Workspace server requires OAuth sign-in. The migrator only supports a password or an app password here."};

// The list of account kinds is part of the wording. Supporting another kind, or dropping one,
// means changing this sentence as well, since nothing checks it against the code.
inline constexpr contracts::Text kPasswordAccountKinds{
    "core.PasswordAccountKinds", "Account setup supports JMAP, Exchange EWS, IMAP/SMTP, and standalone CalDAV"};
// First of three texts that differ in what arrived: no settings at all, settings given as null,
// and settings with values that are not valid. A missing field can mean "leave it as it is", so
// null needs an answer of its own and is not read as a wish to clear the value.
inline constexpr contracts::Text kProvideAccountChanges{"core.ProvideAccountChanges",
                                                        "Provide account settings to update"};
inline constexpr contracts::Text kProvideNonNullAccountChanges{"core.ProvideNonNullAccountChanges",
                                                               "Provide non-null account settings to update"};
inline constexpr contracts::Text kProvideValidAccountChanges{"core.ProvideValidAccountChanges",
                                                             "Provide valid account settings or credentials"};
// Settings and sign-in are saved in separate steps because they live in different places, the
// store and the keychain. Were both in one request, a failure halfway would leave new settings
// with the old password or the reverse.
inline constexpr contracts::Text kSaveSignInSeparately{"core.SaveSignInSeparately",
                                                       "Save account settings separately from sign-in credentials"};
inline constexpr contracts::Text kSaveOrderSeparately{"core.SaveOrderSeparately",
                                                      "Save account order separately from account settings"};
inline constexpr contracts::Text kInvalidPreferences{"core.InvalidPreferences", "Invalid preferences"};
// One more noun phrase among sentences, as is the one that follows. Each names a feature for a
// surrounding message.
inline constexpr contracts::Text kAutomaticReplies{"core.AutomaticReplies", "Automatic replies"};
inline constexpr contracts::Text kConfigurationSharingPlatform{"core.ConfigurationSharingPlatform",
                                                               "iCloud configuration synchronization on this platform"};
// Removing an account: cancelling its jobs, and the background removal of what it left.
inline constexpr contracts::Text kTransferStillFinishing{
    "core.TransferStillFinishing",
    "A transfer is still finishing. Wait a moment, then try removing the account again."};
inline constexpr contracts::Text kFileWorkerStopped{"core.FileWorkerStopped", "File worker stopped"};
// A job of a kind that the removal does not know cannot be cancelled by it. Going on regardless
// could take the account away from under running work, so the user is asked to cancel the job
// first.
inline constexpr contracts::Text kUnsupportedUnfinishedJob{
    "core.UnsupportedUnfinishedJob",
    "This account has an unsupported unfinished job. Cancel it before removing the account."};
inline constexpr contracts::Text kAttachmentWorkerStopped{"core.AttachmentWorkerStopped", "Attachment worker stopped"};
inline constexpr contracts::Text kAttachmentCleanupWorkerStopped{"core.AttachmentCleanupWorkerStopped",
                                                                 "Attachment cleanup worker stopped"};
inline constexpr contracts::Text kAccountCleanupWorkerStopped{"core.AccountCleanupWorkerStopped",
                                                              "Account cleanup worker stopped"};
inline constexpr contracts::Text kDriveKeychainCleanupStopped{"core.DriveKeychainCleanupStopped",
                                                              "Drive keychain cleanup stopped"};
inline constexpr contracts::Text kMicrosoftInvalidResponse{"core.MicrosoftInvalidResponse",
                                                           "Microsoft sign-in returned an invalid response"};
inline constexpr contracts::Text kCredentialStorageCode{"core.CredentialStorageCode", "CredentialStorage"};

// The drive link.
inline constexpr contracts::Text kDriveLinkAgain{"core.DriveLinkAgain", "Link Ruzuvir Drive again"};
// This and the neighbouring texts are short because each names one condition: no permission,
// writing refused, an item gone, a message too large, a legal hold, no room left. The temporary
// one is the exception that invites trying again later.
inline constexpr contracts::Text kDriveNoAccess{"core.DriveNoAccess", "No access to Ruzuvir Drive"};
inline constexpr contracts::Text kDriveReadOnly{"core.DriveReadOnly", "This Drive folder is read only"};
inline constexpr contracts::Text kDriveItemGone{"core.DriveItemGone", "This Drive item is no longer available"};
inline constexpr contracts::Text kDriveMailTooLarge{"core.DriveMailTooLarge", "This email is too large for Drive"};
inline constexpr contracts::Text kDriveRefusedMail{"core.DriveRefusedMail", "Drive could not accept this email"};
inline constexpr contracts::Text kDriveLegalHold{"core.DriveLegalHold", "This folder is under legal hold"};
inline constexpr contracts::Text kDriveTemporarilyUnavailable{"core.DriveTemporarilyUnavailable",
                                                              "Drive is temporarily unavailable"};
inline constexpr contracts::Text kDriveFull{"core.DriveFull", "Drive is full"};
// The general answer when no more exact text fits. Using it for a condition that has its own text
// would hide from the user what can be done about it.
inline constexpr contracts::Text kDriveRequestFailed{"core.DriveRequestFailed",
                                                     "Drive could not complete this request"};
inline constexpr contracts::Text kDriveRequiresRuzuvir{"core.DriveRequiresRuzuvir",
                                                       "Ruzuvir Drive requires a Ruzuvir account"};
inline constexpr contracts::Text kDriveEnterValidUrl{"core.DriveEnterValidUrl", "Enter a valid Drive HTTPS URL"};
// For an address that is HTTPS but carries more than the place of the service. Sign-in details in
// an address tend to end up in histories and logs, and a query would get in the way of the paths
// appended to it.
inline constexpr contracts::Text kDriveUrlRules{"core.DriveUrlRules",
                                                "Enter a Drive HTTPS URL without sign-in details or a query"};
inline constexpr contracts::Text kInvalidDriveRequest{"core.InvalidDriveRequest", "Invalid Drive request"};
inline constexpr contracts::Text kInvalidDriveItem{"core.InvalidDriveItem", "Invalid Drive item"};
inline constexpr contracts::Text kInvalidDriveUrl{"core.InvalidDriveUrl", "Invalid Drive URL"};
// Signing in hands proof of the user's identity to the host, so the confirmation has to come
// before the first sign-in; asking afterwards would be too late.
inline constexpr contracts::Text kDriveHostUnconfirmed{"core.DriveHostUnconfirmed",
                                                       "Confirm this Drive address before Quillpost signs in to it"};
inline constexpr contracts::Text kCouldNotOpenDrive{"core.CouldNotOpenDrive", "Could not open Drive"};
// The job was made for one linked account and another is linked now. Carrying on would store the
// mail of one account in the Drive of another.
inline constexpr contracts::Text kDriveJobAccountChanged{"core.DriveJobAccountChanged", "Drive job account changed"};
inline constexpr contracts::Text kDriveChooseLinkedAccount{"core.DriveChooseLinkedAccount",
                                                           "Choose messages from the linked account"};
inline constexpr contracts::Text kDriveLinkFirst{"core.DriveLinkFirst", "Link Ruzuvir Drive first"};
// Counts messages, with both ends allowed: 1 and 50 pass, 0 and 51 do not.
inline constexpr contracts::Text kDriveSelectMessages{"core.DriveSelectMessages", "Select 1 to 50 messages"};
inline constexpr contracts::Text kDriveCannotSaveGrant{"core.DriveCannotSaveGrant", "Cannot save Drive sign-in"};
inline constexpr contracts::Text kDriveKeychainStopped{"core.DriveKeychainStopped", "Keychain worker stopped"};
// A saved sign-in that cannot be understood. kDriveGrantOutdated is for one that can be read but
// has been superseded, so it has to be left aside although nothing in it is damaged.
inline constexpr contracts::Text kDriveGrantInvalid{"core.DriveGrantInvalid", "Saved Drive sign-in is invalid"};
inline constexpr contracts::Text kDriveGrantOutdated{"core.DriveGrantOutdated", "Saved Drive sign-in is outdated"};
inline constexpr contracts::Text kDriveLinkToAccount{"core.DriveLinkToAccount", "Link Ruzuvir Drive to this account"};
inline constexpr contracts::Text kDriveIdentityChanged{"core.DriveIdentityChanged",
                                                       "Drive identity changed; link it again"};
// Linking involves two servers, the one that signs the user in to mail and the Drive itself. This
// text blames the first and kDriveUnreachable the second, so the user looks for the fault in the
// right place.
inline constexpr contracts::Text kDriveIssuerUnreachable{"core.DriveIssuerUnreachable",
                                                         "Mail sign-in server is unreachable"};
inline constexpr contracts::Text kDriveUnreachable{"core.DriveUnreachable", "Drive is unreachable"};
// Adds the promise that the work will retry, which suits queued jobs. For something the user does
// directly, kDriveUnreachable is the fitting text, as nothing will repeat that action.
inline constexpr contracts::Text kDriveUnreachableRetry{"core.DriveUnreachableRetry",
                                                        "Drive is unreachable; work will retry"};
inline constexpr contracts::Text kDriveClientFailed{"core.DriveClientFailed", "Drive connection could not be started"};
// Reading stops at a bound here, while kDriveResponseInterrupted means that the connection broke
// off. The first will happen again with the same answer; the second may be gone on the next try.
inline constexpr contracts::Text kDriveResponseTooLarge{"core.DriveResponseTooLarge", "Drive response is too large"};
inline constexpr contracts::Text kDriveResponseInterrupted{"core.DriveResponseInterrupted",
                                                           "Drive response was interrupted"};
// Belongs to the answer of the mail sign-in server; kDriveInvalidExchange belongs to the step
// after it, in which the mail sign-in is exchanged for one at the Drive.
inline constexpr contracts::Text kDriveInvalidTokenResponse{"core.DriveInvalidTokenResponse",
                                                            "Invalid mail sign-in response"};
inline constexpr contracts::Text kDriveInvalidExchange{"core.DriveInvalidExchange", "Invalid Drive sign-in response"};
inline constexpr contracts::Text kDriveInvalidIssuer{"core.DriveInvalidIssuer", "Invalid mail issuer"};
inline constexpr contracts::Text kDriveBrowserStopped{"core.DriveBrowserStopped", "Browser worker stopped"};
inline constexpr contracts::Text kDriveInvalidCallback{"core.DriveInvalidCallback", "Invalid Drive sign-in callback"};
inline constexpr contracts::Text kDriveSignInNotStarted{"core.DriveSignInNotStarted", "Drive sign-in was not started"};
// Expired and mismatched attempts share one text because the way out is the same, starting again.
// A callback that does not match the attempt under way must never complete it, as it could bring
// in the sign-in of somebody else.
inline constexpr contracts::Text kDriveSignInExpired{"core.DriveSignInExpired",
                                                     "Drive sign-in expired or did not match"};
inline constexpr contracts::Text kDriveSignInCancelled{"core.DriveSignInCancelled", "Drive sign-in was cancelled"};
// An access token runs out after a while, and without a refresh token it cannot be renewed unless
// the user signs in again. Background work would then stop, so a sign-in without one counts as a
// failure.
inline constexpr contracts::Text kDriveNoRefreshToken{"core.DriveNoRefreshToken",
                                                      "Mail server did not provide a refresh token"};
// The browser may be signed in as another user than the one whose account is being linked.
// Comparing the email address keeps a foreign Drive from being tied to this account.
inline constexpr contracts::Text kDriveOtherEmail{"core.DriveOtherEmail",
                                                  "Drive sign-in belongs to another email account"};
inline constexpr contracts::Text kInvalidDriveResponse{"core.InvalidDriveResponse", "Invalid Drive response"};
inline constexpr contracts::Text kInvalidDriveLinkResponse{"core.InvalidDriveLinkResponse",
                                                           "Invalid Drive link response"};
inline constexpr contracts::Text kDriveNoLink{"core.DriveNoLink", "Drive returned no link"};
// Whole days with both ends included, so 0 and 31 are refused. The upper end keeps the period
// limited; a choice without an end is not offered.
inline constexpr contracts::Text kDriveChooseDays{"core.DriveChooseDays", "Choose 1 to 30 days"};
inline constexpr contracts::Text kDriveShortSearch{"core.DriveShortSearch", "Enter a short Drive search"};
inline constexpr contracts::Text kInvalidDriveImport{"core.InvalidDriveImport", "Invalid Drive import response"};
inline constexpr contracts::Text kDriveAttachTooLarge{"core.DriveAttachTooLarge",
                                                      "This Drive file is too large to attach"};
// The file is no longer the one that the download began with, so its parts could come from two
// versions. Attaching such a mixture would be worse than stopping.
inline constexpr contracts::Text kDriveFileChanged{"core.DriveFileChanged", "Drive file changed while attaching"};
inline constexpr contracts::Text kInvalidDriveFileName{"core.InvalidDriveFileName", "Invalid Drive file name"};
inline constexpr contracts::Text kDriveCouldNotStage{"core.DriveCouldNotStage", "Could not stage Drive file"};
inline constexpr contracts::Text kDriveWorkerStopped{"core.DriveWorkerStopped", "Drive worker stopped"};

// The Microsoft provider's state kept in the store.
inline constexpr contracts::Text kMicrosoftStateNotRead{"core.MicrosoftStateNotRead", "Could not read Microsoft state"};
// Reading and saving have separate texts. After a failed save the provider may go on with state
// that the store does not hold, so after a restart the work since the last save could be repeated.
inline constexpr contracts::Text kMicrosoftStateNotSaved{"core.MicrosoftStateNotSaved",
                                                         "Could not save Microsoft state"};
inline constexpr contracts::Text kMicrosoftStateWorkerStopped{"core.MicrosoftStateWorkerStopped",
                                                              "Microsoft state worker stopped"};
// The exchange of the shared configuration.
inline constexpr contracts::Text kExchangeWaitingForFolder{
    "core.ExchangeWaitingForFolder",
    "Enable iCloud Drive or choose its existing folder. Synchronization will start when it is available."};
// Matches SharedConfiguration::placeholders_pending: some snapshot is still a mere placeholder of
// the drive while others could be read. It is not a failure, as what was available has been
// applied, and the rest follows on a later round without the user.
inline constexpr contracts::Text kExchangeFilesDownloading{
    "core.ExchangeFilesDownloading",
    "Some iCloud configuration files are still downloading. Available changes have been applied. Quillpost will "
    "retry automatically."};
inline constexpr contracts::Text kChooseDriveFolder{"core.ChooseDriveFolder", "Choose an iCloud Drive folder"};
inline constexpr contracts::Text kConfigurationFileWorkerStopped{"core.ConfigurationFileWorkerStopped",
                                                                 "Configuration file worker stopped"};
inline constexpr contracts::Text kDiscoveryWorkerStopped{"core.DiscoveryWorkerStopped",
                                                         "iCloud discovery worker stopped"};

// Speaks of the revision that was selected, while kApprovedRevisionChanged speaks of the one
// approved for sending. In both cases the action was meant for a text that is no longer the
// current one.
inline constexpr contracts::Text kSelectedRevisionChanged{"core.SelectedRevisionChanged",
                                                          "The selected draft revision changed"};

// The sign-in a provider asks for could not be read from the store.
inline constexpr contracts::Text kGoogleSignInUnreadable{"core.GoogleSignInUnreadable",
                                                         "Could not read the Google sign-in"};
// The store could not be read, which says nothing about whether the sign-in is valid. Asking the
// user to sign in again would therefore be the wrong conclusion.
inline constexpr contracts::Text kMicrosoftSignInUnreadable{"core.MicrosoftSignInUnreadable",
                                                            "Could not read the Microsoft sign-in"};

// Invitations and their answers, and server availability.
inline constexpr contracts::Text kNoEligibleInvitation{"core.NoEligibleInvitation",
                                                       "This message has no eligible calendar invitation."};
// The organizer in the calendar and the one in the message have to agree. Otherwise an answer
// could go to somebody who did not call the meeting, for instance when a message uses the UID of a
// known appointment.
inline constexpr contracts::Text kInvitationOrganizerMismatch{"core.InvitationOrganizerMismatch",
                                                              "The calendar organizer does not match this invitation."};
inline constexpr contracts::Text kInvitationNotVerified{
    "core.InvitationNotVerified", "The calendar has no verified organizer and attendee for this invitation."};
inline constexpr contracts::Text kCalendarResponsesCapability{"core.CalendarResponsesCapability", "Calendar responses"};
// The invitation arrived by mail before the calendar held its appointment, so there is nothing to
// answer yet. A later synchronisation can cure this, unlike the neighbouring refusals.
inline constexpr contracts::Text kAppointmentNotSynchronized{"core.AppointmentNotSynchronized",
                                                             "This appointment has not synchronized yet."};
// The answer is recorded in a calendar of the user's own, so one that is shared or read-only does
// not serve.
inline constexpr contracts::Text kNoWritablePersonalCalendar{"core.NoWritablePersonalCalendar",
                                                             "No writable personal calendar for this account."};
inline constexpr contracts::Text kChooseInvitationResponse{"core.ChooseInvitationResponse",
                                                           "Choose a valid invitation response."};
inline constexpr contracts::Text kResponsesUnavailable{"core.ResponsesUnavailable",
                                                       "Responses for this calendar are unavailable."};
// An answer changes the entry of one attendee. A person who is not on the list has no entry to
// change, even if the calendar shows the meeting.
inline constexpr contracts::Text kOnlyInvitedAttendee{"core.OnlyInvitedAttendee",
                                                      "Only an invited attendee can respond to this meeting."};
// 62 days cover any two neighbouring months in full, as July and August have 31 days each and 31
// plus 31 is 62. Both limits apply together, since the work for the server grows with the
// attendees as well as with the days.
inline constexpr contracts::Text kFreeBusyLimits{"core.FreeBusyLimits",
                                                 "Choose up to 100 attendees and a date range of at most 62 days."};
// Being connected is not enough: the account's server must also offer availability. kAvailability
// below is just the name of that feature and needs a message around it.
inline constexpr contracts::Text kConnectAvailabilityAccount{"core.ConnectAvailabilityAccount",
                                                             "Connect an account that supports server availability."};
inline constexpr contracts::Text kAvailability{"core.Availability", "Availability"};

}  // namespace quillpost::core::texts
