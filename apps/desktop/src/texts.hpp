/*
 * Gives the desktop shell one table of named texts, each a pair of a lookup key and its English
 * wording. The key is "desktop." followed by the constant's name without its leading k, so the two
 * are renamed together. Being compile-time constants, the entries hold English whatever language
 * the user has, and translation has to happen where a text is shown. Numbered marks such as {0}
 * are filled in by the code that shows the text, so a changed number or meaning must be matched
 * there and in every translation.
 */
#pragma once
// The desktop shell's own texts, in English; whatever the user sees passes through translate_ui_text first.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::desktop::texts {

// The bare product name. The window titles below and many sentences write the name out again
// instead of taking it from here, so changing this entry alone does not rename the program
// elsewhere.
inline constexpr contracts::Text kProductName{"desktop.ProductName", "Quillpost"};
inline constexpr contracts::Text kAccountsWindowTitle{"desktop.AccountsWindowTitle", "Accounts, Quillpost"};
inline constexpr contracts::Text kSettingsWindowTitle{"desktop.SettingsWindowTitle", "Settings, Quillpost"};
inline constexpr contracts::Text kJobsWindowTitle{"desktop.JobsWindowTitle", "Jobs, Quillpost"};
inline constexpr contracts::Text kMessageWindowTitle{"desktop.MessageWindowTitle", "Message, Quillpost"};
inline constexpr contracts::Text kNewMessageWindowTitle{"desktop.NewMessageWindowTitle", "New message, Quillpost"};
// {0} is the part before the product name: with "Reply" in that place the title reads "Reply,
// Quillpost". The title for a new message has an entry of its own and needs no filling in.
inline constexpr contracts::Text kComposeWindowTitle{"desktop.ComposeWindowTitle", "{0}, Quillpost"};
inline constexpr contracts::Text kReply{"desktop.Reply", "Reply"};
inline constexpr contracts::Text kReplyAll{"desktop.ReplyAll", "Reply all"};
inline constexpr contracts::Text kForward{"desktop.Forward", "Forward"};

// A second program started on a data folder that a running one holds.
inline constexpr contracts::Text kAlreadyRunning{"desktop.AlreadyRunning",
                                                 "Quillpost is already running with this data folder"};
// A start that cannot go on: the window's title, what the folder lock is for, and what stands in the way.
inline constexpr contracts::Text kCouldNotStart{"desktop.CouldNotStart", "Quillpost could not start"};
// Differs from the text for a running second program: there the folder is known to be held, here
// the question could not be answered at all. The start is refused in both cases, because two
// programs on one data folder must be ruled out, not merely thought unlikely.
inline constexpr contracts::Text kFolderLockNotTaken{
    "desktop.FolderLockNotTaken",
    "Quillpost could not make sure that no other Quillpost is using this data folder, so it did not start."};
// {0} names the entry that is in the way. A link counts as wrong here whatever it points to, so
// the user is told to move it aside, which also keeps its content, and not to delete it.
inline constexpr contracts::Text kStartNotAFile{
    "desktop.StartNotAFile",
    "{0} is not a regular file: a link, folder, FIFO, socket or device stands at its name. Move it out of the way, "
    "then start Quillpost again."};
// The counterpart for a place where a folder is needed: here a regular file is the obstacle, where
// the text above asks for one. {0} is again the entry's name.
inline constexpr contracts::Text kStartNotAFolder{
    "desktop.StartNotAFolder",
    "{0} is not a folder: a file, link or other entry stands at its name. Move it out of the way, then start "
    "Quillpost again."};
// {0} is the entry, {1} the user it belongs to and {2} a command that gives it back. The command
// stands inside the sentence's brackets, so it should be one short line that can be copied as it
// is.
inline constexpr contracts::Text kStartOtherOwner{
    "desktop.StartOtherOwner",
    "{0} belongs to another user ({1}), so Quillpost may not use it. Give the data folder back to your user (for "
    "example with: {2}), then start Quillpost again."};
// The same order of marks as the text for another owner, but {1} is now the entry's permissions
// and not a user. Passing the arguments of one to the other would still read as a sentence and
// tell the user something false.
inline constexpr contracts::Text kStartNoPermission{
    "desktop.StartNoPermission",
    "Quillpost may not read and write {0} (its permissions are {1}). Give your user that permission (for example "
    "with: {2}), then start Quillpost again."};
// {0} is something stored on the disk, not the disk's own name, so the sentence stays right when
// only a path is known.
inline constexpr contracts::Text kStartDiskFull{
    "desktop.StartDiskFull", "The disk that holds {0} is full. Free some space on it, then start Quillpost again."};
// The general form for a start that none of the more exact texts describes. {0} is the place of
// the data and {1} the cause, which ends the sentence after the colon; no full stop follows it
// here.
inline constexpr contracts::Text kStartFailed{"desktop.StartFailed", "Quillpost could not open its data in {0}: {1}"};
inline constexpr contracts::Text kInvalidMessageReference{"desktop.InvalidMessageReference",
                                                          "Invalid message reference."};
// Names no cause, unlike the two compose texts below, which say whether the message reference or
// the recipient was invalid.
inline constexpr contracts::Text kWindowNotOpened{"desktop.WindowNotOpened", "This window could not be opened."};
inline constexpr contracts::Text kInvalidComposeReference{"desktop.InvalidComposeReference",
                                                          "This compose window has an invalid message reference."};
inline constexpr contracts::Text kInvalidRecipient{"desktop.InvalidRecipient",
                                                   "This compose window has an invalid recipient."};
inline constexpr contracts::Text kLinkNotOpened{"desktop.LinkNotOpened", "The link could not be opened."};
// The desktop's link handler could not be started, or the task that starts it never came back.
inline constexpr contracts::Text kLinkHandlerNotStarted{"desktop.LinkHandlerNotStarted",
                                                        "Could not open link in the system browser"};
// Separate from the text above because the handler did not fail to start here, it stopped; trying
// again is therefore sensible advice.
inline constexpr contracts::Text kLinkHandlerStopped{"desktop.LinkHandlerStopped",
                                                     "The system link handler stopped. Try again"};

// The application menu.
inline constexpr contracts::Text kSettingsMenuItem{"desktop.SettingsMenuItem", "Settings\u2026"};
inline constexpr contracts::Text kAccountsMenuItem{"desktop.AccountsMenuItem", "Accounts\u2026"};
inline constexpr contracts::Text kRestoreDisplayMenuItem{"desktop.RestoreDisplayMenuItem", "Restore display\u2026"};
// A menu's heading, like Edit, Window and Help further down; the entries between the headings are
// the items. The labels hold no shortcut or mnemonic mark, so rewording one changes no key.
inline constexpr contracts::Text kFileMenu{"desktop.FileMenu", "File"};
inline constexpr contracts::Text kCloseWindow{"desktop.CloseWindow", "Close Window"};
inline constexpr contracts::Text kQuit{"desktop.Quit", "Quit"};
inline constexpr contracts::Text kEditMenu{"desktop.EditMenu", "Edit"};
inline constexpr contracts::Text kUndo{"desktop.Undo", "Undo"};
inline constexpr contracts::Text kRedo{"desktop.Redo", "Redo"};
inline constexpr contracts::Text kCut{"desktop.Cut", "Cut"};
inline constexpr contracts::Text kCopy{"desktop.Copy", "Copy"};
inline constexpr contracts::Text kPaste{"desktop.Paste", "Paste"};
inline constexpr contracts::Text kSelectAll{"desktop.SelectAll", "Select All"};
inline constexpr contracts::Text kWindowMenu{"desktop.WindowMenu", "Window"};
inline constexpr contracts::Text kMinimize{"desktop.Minimize", "Minimize"};
inline constexpr contracts::Text kFullScreen{"desktop.FullScreen", "Full Screen"};
inline constexpr contracts::Text kHelpMenu{"desktop.HelpMenu", "Help"};
inline constexpr contracts::Text kAbout{"desktop.About", "About Quillpost"};

// The file dialogs.
inline constexpr contracts::Text kAttachFilesTitle{"desktop.AttachFilesTitle", "Attach files"};
// Each of the four dialog titles has a matching button word below: Attach, Insert, Import and
// Save. Change a title's verb and its button together, or the dialog names two different actions.
inline constexpr contracts::Text kInsertPictureTitle{"desktop.InsertPictureTitle", "Insert picture"};
inline constexpr contracts::Text kImportMessagesTitle{"desktop.ImportMessagesTitle", "Import messages"};
inline constexpr contracts::Text kSaveAttachmentsTitle{"desktop.SaveAttachmentsTitle", "Save attachments"};
inline constexpr contracts::Text kAttach{"desktop.Attach", "Attach"};
inline constexpr contracts::Text kInsert{"desktop.Insert", "Insert"};
inline constexpr contracts::Text kImport{"desktop.Import", "Import"};
inline constexpr contracts::Text kSave{"desktop.Save", "Save"};
// This and the next two name kinds of files. They hold no patterns, so which endings count as a
// picture or a message file is not decided here.
inline constexpr contracts::Text kPictures{"desktop.Pictures", "Pictures"};
inline constexpr contracts::Text kMessageFiles{"desktop.MessageFiles", "Message files"};
inline constexpr contracts::Text kAllFiles{"desktop.AllFiles", "All files"};
inline constexpr contracts::Text kFilesNotChosen{"desktop.FilesNotChosen", "Files could not be chosen. Please retry."};

// The update check and installation.
inline constexpr contracts::Text kUpdatesTitle{"desktop.UpdatesTitle", "Quillpost Updates"};
// This label and the next four follow an update in order: check, checking, downloading, ready,
// installing. They have separate keys because a translation may need a different sentence for each
// stage.
inline constexpr contracts::Text kCheckForUpdates{"desktop.CheckForUpdates", "Check for Updates\u2026"};
inline constexpr contracts::Text kCheckingForUpdates{"desktop.CheckingForUpdates", "Checking for Updates\u2026"};
inline constexpr contracts::Text kDownloadingUpdate{"desktop.DownloadingUpdate", "Downloading Update\u2026"};
inline constexpr contracts::Text kUpdateReadyToInstall{"desktop.UpdateReadyToInstall", "Update Ready to Install\u2026"};
inline constexpr contracts::Text kInstallingUpdate{"desktop.InstallingUpdate", "Installing Update\u2026"};
// {0} is the version in use, while in the next text {0} is the version on offer and the one in use
// moves to {1}.
inline constexpr contracts::Text kUpToDate{"desktop.UpToDate", "Quillpost {0} is up to date."};
inline constexpr contracts::Text kUpdateAvailable{"desktop.UpdateAvailable",
                                                  "Quillpost {0} is available. You have {1}.\n\n{2}"};
// Takes two arguments where the text for an available update takes three: the version in use is
// left out, so the separate paragraph is {1} here and {2} there. The warning to save work matters
// because a restart replaces the running process, and whatever is only in memory is gone. The
// promise about accounts and data holds because the bundle installer replaces the program's file
// alone.
inline constexpr contracts::Text kUpdateReady{
    "desktop.UpdateReady",
    "Quillpost {0} is ready to install.\n\n{1}\n\nSave any open work before continuing. Quillpost will close and "
    "restart. Your accounts and local data will be kept."};
// Two separate consents: this button goes with an update that is available, the next with one that
// is ready. Downloading alone does not agree to the restart.
inline constexpr contracts::Text kDownloadUpdate{"desktop.DownloadUpdate", "Download Update"};
inline constexpr contracts::Text kInstallAndRestart{"desktop.InstallAndRestart", "Install and Restart"};
inline constexpr contracts::Text kCancel{"desktop.Cancel", "Cancel"};
inline constexpr contracts::Text kInvalidUpdateAddress{"desktop.InvalidUpdateAddress", "Invalid update address."};
inline constexpr contracts::Text kUpdaterNotConfigured{"desktop.UpdaterNotConfigured",
                                                       "The updater could not be configured."};
inline constexpr contracts::Text kUpdatesByDistribution{"desktop.UpdatesByDistribution",
                                                        "Updates are managed by your distribution"};
inline constexpr contracts::Text kUpdaterNotStarted{"desktop.UpdaterNotStarted", "The updater could not be started."};
// {0}: the update host.
inline constexpr contracts::Text kUpdateFeedUnreachable{
    "desktop.UpdateFeedUnreachable",
    "Could not check for updates on {0}. Check your internet connection and try again. The update feed may not be "
    "available yet."};
// The address check in release.cpp answers only yes or no, so this text cannot say which part of
// the address was wrong. The closing words fit only a failure before the installer is called.
inline constexpr contracts::Text kUnexpectedDownloadAddress{
    "desktop.UnexpectedDownloadAddress", "The update has an unexpected download address. Nothing was installed."};
// Covers a bad signature and a wrong version in one sentence, so the user is not told which of the
// two it was.
inline constexpr contracts::Text kUpdateNotVerified{
    "desktop.UpdateNotVerified", "The update's signature or version could not be verified. Nothing was installed."};
inline constexpr contracts::Text kUpdateNotDownloaded{
    "desktop.UpdateNotDownloaded",
    "The update could not be downloaded or verified. Nothing was installed. Please try again."};
// From here on the texts no longer say that nothing was installed, since the installer had already
// been at work. Keep that difference when adding a failure.
inline constexpr contracts::Text kInstallerDidNotFinish{"desktop.InstallerDidNotFinish",
                                                        "The update installer could not finish. Please try again."};
inline constexpr contracts::Text kUpdateNotInstalled{
    "desktop.UpdateNotInstalled",
    "The update could not be installed. Check that your account can update Quillpost, then try again."};

// Desktop notifications of new mail and reminders.
inline constexpr contracts::Text kNewMail{"desktop.NewMail", "New mail"};
// Stands in for a missing subject. The brackets show that these are the program's words and not
// the sender's.
inline constexpr contracts::Text kNoSubject{"desktop.NoSubject", "(No subject)"};
inline constexpr contracts::Text kOpen{"desktop.Open", "Open"};
inline constexpr contracts::Text kDelete{"desktop.Delete", "Delete"};
inline constexpr contracts::Text kMessageNoLongerAvailable{"desktop.MessageNoLongerAvailable",
                                                           "Message no longer available"};
// Speaks of this device only, so it claims nothing about copies of the message elsewhere.
inline constexpr contracts::Text kMessageRemovedFromDevice{"desktop.MessageRemovedFromDevice",
                                                           "The message has been removed from this device."};
// In this group the headlines end without a full stop and the explaining sentences with one.
// Keeping to that shows which role an entry was written for.
inline constexpr contracts::Text kMessageNotDeleted{"desktop.MessageNotDeleted", "Message could not be deleted"};
inline constexpr contracts::Text kMessageNotOpened{"desktop.MessageNotOpened", "Message could not be opened"};
inline constexpr contracts::Text kTryMessageAgain{"desktop.TryMessageAgain",
                                                  "Open Quillpost and try the message again."};
inline constexpr contracts::Text kAppointmentReminder{"desktop.AppointmentReminder", "Appointment reminder"};
inline constexpr contracts::Text kTaskReminder{"desktop.TaskReminder", "Task reminder"};
inline constexpr contracts::Text kOnlineMeeting{"desktop.OnlineMeeting", "Online meeting"};
inline constexpr contracts::Text kOpenMeeting{"desktop.OpenMeeting", "Open meeting"};
inline constexpr contracts::Text kOpenAppointment{"desktop.OpenAppointment", "Open appointment"};
inline constexpr contracts::Text kOpenTasks{"desktop.OpenTasks", "Open Tasks"};
// The 15 is fixed in the name, the key and the wording, not filled in. A different delay needs
// this text changed along with the code that sets it.
inline constexpr contracts::Text kRemindIn15Minutes{"desktop.RemindIn15Minutes", "Remind in 15 minutes"};
inline constexpr contracts::Text kDismiss{"desktop.Dismiss", "Dismiss"};
inline constexpr contracts::Text kReminderNotDisplayed{"desktop.ReminderNotDisplayed",
                                                       "Reminder could not be displayed"};
// Asks for the reminder to be dismissed as well as looked at; the shorter text further down,
// kReviewReminder, asks only for a look. They are not interchangeable.
inline constexpr contracts::Text kReviewAndDismissReminder{
    "desktop.ReviewAndDismissReminder", "Open Calendar or Tasks to review and dismiss this reminder."};
inline constexpr contracts::Text kReminderNotDismissed{"desktop.ReminderNotDismissed",
                                                       "Reminder could not be dismissed"};
// "Dismiss" repeats the label of the button above, so a new label there has to be carried over to
// this sentence, in translations too.
inline constexpr contracts::Text kTryDismissAgain{"desktop.TryDismissAgain", "Open Quillpost and try Dismiss again."};
inline constexpr contracts::Text kReminderNotPostponed{"desktop.ReminderNotPostponed",
                                                       "Reminder could not be postponed"};
inline constexpr contracts::Text kReviewReminder{"desktop.ReviewReminder",
                                                 "Open Calendar or Tasks to review this reminder."};
inline constexpr contracts::Text kMeetingNotOpened{"desktop.MeetingNotOpened", "Meeting could not be opened"};
inline constexpr contracts::Text kAppointmentNotOpened{"desktop.AppointmentNotOpened",
                                                       "Appointment could not be opened"};
inline constexpr contracts::Text kReminderNoLongerAvailable{"desktop.ReminderNoLongerAvailable",
                                                            "This reminder is no longer available."};
// Sends the user to the calendar because a meeting that is gone may still have its appointment.
inline constexpr contracts::Text kMeetingNoLongerAvailable{
    "desktop.MeetingNoLongerAvailable",
    "This meeting is no longer available. Open Calendar to review the appointment."};
// Close in wording to kAppointmentNotOpened but a separate entry with its own key, so rewording or
// translating one leaves the other as it was.
inline constexpr contracts::Text kAppointmentCouldNotOpen{"desktop.AppointmentCouldNotOpen",
                                                          "The appointment could not be opened"};

// Display recovery.
inline constexpr contracts::Text kDisplayProtected{
    "desktop.DisplayProtected",
    "To protect unsaved changes, this window was not reloaded. Save your work, then close and reopen this window."};
// Here the user is sent to other windows to save, because this one's display is not working. In
// the text above the window was left alone on purpose, and its own work can still be saved.
inline constexpr contracts::Text kDisplayNotRestored{
    "desktop.DisplayNotRestored",
    "The display could not be restored. Save your work in other windows, then close and reopen this window."};

}  // namespace quillpost::desktop::texts
