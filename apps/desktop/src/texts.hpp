#pragma once
// The desktop shell's own texts, in English; whatever the user sees passes through translate_ui_text first.

#include <string_view>

namespace quillpost::desktop::texts {

inline constexpr std::string_view kProductName = "Quillpost";
inline constexpr std::string_view kAccountsWindowTitle = "Accounts, Quillpost";
inline constexpr std::string_view kSettingsWindowTitle = "Settings, Quillpost";
inline constexpr std::string_view kJobsWindowTitle = "Jobs, Quillpost";
inline constexpr std::string_view kMessageWindowTitle = "Message, Quillpost";
inline constexpr std::string_view kNewMessageWindowTitle = "New message, Quillpost";
inline constexpr std::string_view kComposeWindowTitle = "{0}, Quillpost";
inline constexpr std::string_view kReply = "Reply";
inline constexpr std::string_view kReplyAll = "Reply all";
inline constexpr std::string_view kForward = "Forward";

inline constexpr std::string_view kInvalidMessageReference = "Invalid message reference.";
inline constexpr std::string_view kWindowNotOpened = "This window could not be opened.";
inline constexpr std::string_view kInvalidComposeReference = "This compose window has an invalid message reference.";
inline constexpr std::string_view kInvalidRecipient = "This compose window has an invalid recipient.";
inline constexpr std::string_view kLinkNotOpened = "The link could not be opened.";
// The desktop's link handler could not be started, or the task that starts it never came back.
inline constexpr std::string_view kLinkHandlerNotStarted = "Could not open link in the system browser";
inline constexpr std::string_view kLinkHandlerStopped = "The system link handler stopped. Try again";

// The application menu.
inline constexpr std::string_view kSettingsMenuItem = "Settings\u2026";
inline constexpr std::string_view kAccountsMenuItem = "Accounts\u2026";
inline constexpr std::string_view kRestoreDisplayMenuItem = "Restore display\u2026";
inline constexpr std::string_view kFileMenu = "File";
inline constexpr std::string_view kCloseWindow = "Close Window";
inline constexpr std::string_view kQuit = "Quit";
inline constexpr std::string_view kEditMenu = "Edit";
inline constexpr std::string_view kUndo = "Undo";
inline constexpr std::string_view kRedo = "Redo";
inline constexpr std::string_view kCut = "Cut";
inline constexpr std::string_view kCopy = "Copy";
inline constexpr std::string_view kPaste = "Paste";
inline constexpr std::string_view kSelectAll = "Select All";
inline constexpr std::string_view kWindowMenu = "Window";
inline constexpr std::string_view kMinimize = "Minimize";
inline constexpr std::string_view kFullScreen = "Full Screen";
inline constexpr std::string_view kHelpMenu = "Help";
inline constexpr std::string_view kAbout = "About Quillpost";

// The file dialogs.
inline constexpr std::string_view kAttachFilesTitle = "Attach files";
inline constexpr std::string_view kInsertPictureTitle = "Insert picture";
inline constexpr std::string_view kImportMessagesTitle = "Import messages";
inline constexpr std::string_view kSaveAttachmentsTitle = "Save attachments";
inline constexpr std::string_view kAttach = "Attach";
inline constexpr std::string_view kInsert = "Insert";
inline constexpr std::string_view kImport = "Import";
inline constexpr std::string_view kSave = "Save";
inline constexpr std::string_view kPictures = "Pictures";
inline constexpr std::string_view kMessageFiles = "Message files";
inline constexpr std::string_view kAllFiles = "All files";
inline constexpr std::string_view kFilesNotChosen = "Files could not be chosen. Please retry.";

// The update check and installation.
inline constexpr std::string_view kUpdatesTitle = "Quillpost Updates";
inline constexpr std::string_view kCheckForUpdates = "Check for Updates\u2026";
inline constexpr std::string_view kCheckingForUpdates = "Checking for Updates\u2026";
inline constexpr std::string_view kDownloadingUpdate = "Downloading Update\u2026";
inline constexpr std::string_view kUpdateReadyToInstall = "Update Ready to Install\u2026";
inline constexpr std::string_view kInstallingUpdate = "Installing Update\u2026";
inline constexpr std::string_view kUpToDate = "Quillpost {0} is up to date.";
inline constexpr std::string_view kUpdateAvailable = "Quillpost {0} is available. You have {1}.\n\n{2}";
inline constexpr std::string_view kUpdateReady =
    "Quillpost {0} is ready to install.\n\n{1}\n\nSave any open work before continuing. Quillpost will close and "
    "restart. Your accounts and local data will be kept.";
inline constexpr std::string_view kDownloadUpdate = "Download Update";
inline constexpr std::string_view kInstallAndRestart = "Install and Restart";
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kInvalidUpdateAddress = "Invalid update address.";
inline constexpr std::string_view kUpdaterNotConfigured = "The updater could not be configured.";
inline constexpr std::string_view kUpdatesByDistribution = "Updates are managed by your distribution";
inline constexpr std::string_view kUpdaterNotStarted = "The updater could not be started.";
// {0}: the update host.
inline constexpr std::string_view kUpdateFeedUnreachable =
    "Could not check for updates on {0}. Check your internet connection and try again. The update feed may not be "
    "available yet.";
inline constexpr std::string_view kUnexpectedDownloadAddress =
    "The update has an unexpected download address. Nothing was installed.";
inline constexpr std::string_view kUpdateNotVerified =
    "The update's signature or version could not be verified. Nothing was installed.";
inline constexpr std::string_view kUpdateNotDownloaded =
    "The update could not be downloaded or verified. Nothing was installed. Please try again.";
inline constexpr std::string_view kInstallerDidNotFinish = "The update installer could not finish. Please try again.";
inline constexpr std::string_view kUpdateNotInstalled =
    "The update could not be installed. Check that your account can update Quillpost, then try again.";

// Desktop notifications of new mail and reminders.
inline constexpr std::string_view kNewMail = "New mail";
inline constexpr std::string_view kNoSubject = "(No subject)";
inline constexpr std::string_view kOpen = "Open";
inline constexpr std::string_view kDelete = "Delete";
inline constexpr std::string_view kMessageNoLongerAvailable = "Message no longer available";
inline constexpr std::string_view kMessageRemovedFromDevice = "The message has been removed from this device.";
inline constexpr std::string_view kMessageNotDeleted = "Message could not be deleted";
inline constexpr std::string_view kMessageNotOpened = "Message could not be opened";
inline constexpr std::string_view kTryMessageAgain = "Open Quillpost and try the message again.";
inline constexpr std::string_view kAppointmentReminder = "Appointment reminder";
inline constexpr std::string_view kTaskReminder = "Task reminder";
inline constexpr std::string_view kOnlineMeeting = "Online meeting";
inline constexpr std::string_view kOpenMeeting = "Open meeting";
inline constexpr std::string_view kOpenAppointment = "Open appointment";
inline constexpr std::string_view kOpenTasks = "Open Tasks";
inline constexpr std::string_view kRemindIn15Minutes = "Remind in 15 minutes";
inline constexpr std::string_view kDismiss = "Dismiss";
inline constexpr std::string_view kReminderNotDisplayed = "Reminder could not be displayed";
inline constexpr std::string_view kReviewAndDismissReminder =
    "Open Calendar or Tasks to review and dismiss this reminder.";
inline constexpr std::string_view kReminderNotDismissed = "Reminder could not be dismissed";
inline constexpr std::string_view kTryDismissAgain = "Open Quillpost and try Dismiss again.";
inline constexpr std::string_view kReminderNotPostponed = "Reminder could not be postponed";
inline constexpr std::string_view kReviewReminder = "Open Calendar or Tasks to review this reminder.";
inline constexpr std::string_view kMeetingNotOpened = "Meeting could not be opened";
inline constexpr std::string_view kAppointmentNotOpened = "Appointment could not be opened";
inline constexpr std::string_view kReminderNoLongerAvailable = "This reminder is no longer available.";
inline constexpr std::string_view kMeetingNoLongerAvailable =
    "This meeting is no longer available. Open Calendar to review the appointment.";
inline constexpr std::string_view kAppointmentCouldNotOpen = "The appointment could not be opened";
inline constexpr std::string_view kInvalidReminderKey = "Invalid reminder key";

// Display recovery.
inline constexpr std::string_view kDisplayProtected =
    "To protect unsaved changes, this window was not reloaded. Save your work, then close and reopen this window.";
inline constexpr std::string_view kDisplayNotRestored =
    "The display could not be restored. Save your work in other windows, then close and reopen this window.";

// Lines on the standard error stream.
inline constexpr std::string_view kWindowSizeNotSaved = "Could not save Quillpost window size: ";
inline constexpr std::string_view kPreferencesWindowNotOpened = "Quillpost preferences window could not be opened";
inline constexpr std::string_view kDesktopCouldNotBuild = "Quillpost desktop could not build";
inline constexpr std::string_view kFileNotWritable = "the file could not be written";
inline constexpr std::string_view kCommandsNotRegistered = "the bridge's commands could not be registered";
inline constexpr std::string_view kBridgeNotDescribed = "the bridge's commands and events could not be described";
inline constexpr std::string_view kBadRequest = "The request could not be read.";
inline constexpr std::string_view kMailToastNotSubmitted =
    "Incoming mail notification could not be submitted to the OS";
inline constexpr std::string_view kAutomaticUpdateFailed = "Automatic Quillpost update check failed: ";

// The agent stdio bridge: its standard error lines and its own JSON-RPC error messages.
inline constexpr std::string_view kAgentUsage = "Usage: Quillpost --agent-stdio --discovery <absolute discovery file>";
inline constexpr std::string_view kAgentDiscoveryRequired =
    "Quillpost agent requires an absolute --discovery path from Settings.";
inline constexpr std::string_view kAgentTokenRequired = "QUILLPOST_AGENT_TOKEN must be provided by the MCP client.";
inline constexpr std::string_view kAgentRuntimeFailed = "Quillpost agent runtime could not start.";
inline constexpr std::string_view kAgentConnectionEnded =
    "Quillpost agent connection ended. Check the desktop app and connection settings.";
inline constexpr std::string_view kAgentMessageTooLarge = "Agent message exceeds the size limit";
inline constexpr std::string_view kAgentAnswerTooLarge = "Agent response exceeds the size limit";
inline constexpr std::string_view kAgentInputFailed = "Agent input could not be read";
inline constexpr std::string_view kAgentOutputFailed = "Agent output could not be written";

inline constexpr std::string_view kAgentInvalidJson = "Invalid JSON";
inline constexpr std::string_view kAgentInvalidRequest = "Invalid JSON-RPC request";
inline constexpr std::string_view kAgentAlreadyInitialized = "This connection is already initialized";
inline constexpr std::string_view kAgentInitializeFirst = "Initialize the MCP connection first";

}  // namespace quillpost::desktop::texts
