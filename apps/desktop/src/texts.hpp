#pragma once
// The desktop shell's own texts, in English; whatever the user sees passes through translate_ui_text first.

#include <string_view>

namespace quillpost::desktop::texts {

inline constexpr std::string_view kProductName = "Quillpost";
inline constexpr std::string_view kAccountsWindowTitle = "Accounts, Quillpost";
inline constexpr std::string_view kSettingsWindowTitle = "Settings, Quillpost";
inline constexpr std::string_view kMessageWindowTitle = "Message, Quillpost";
inline constexpr std::string_view kNewMessageWindowTitle = "New message, Quillpost";
inline constexpr std::string_view kComposeWindowTitle = "{0}, Quillpost";
inline constexpr std::string_view kReply = "Reply";
inline constexpr std::string_view kReplyAll = "Reply all";
inline constexpr std::string_view kForward = "Forward";

inline constexpr std::string_view kInvalidMessageReference = "Invalid message reference.";
inline constexpr std::string_view kWindowNotOpened = "This window could not be opened.";
inline constexpr std::string_view kLinkNotOpened = "The link could not be opened.";
// The desktop's link handler could not be started, refused the link, or was never heard back from.
inline constexpr std::string_view kLinkHandlerNotStarted = "Could not open link in the system browser";
inline constexpr std::string_view kLinkHandlerRefused =
    "The system could not open this link. Check your default browser or email app and try again";
inline constexpr std::string_view kLinkHandlerStopped = "The system link handler stopped. Try again";

// Lines on the standard error stream.
inline constexpr std::string_view kWindowSizeNotSaved = "Could not save Quillpost window size: ";
inline constexpr std::string_view kPreferencesWindowNotOpened = "Quillpost preferences window could not be opened";
inline constexpr std::string_view kDesktopCouldNotBuild = "Quillpost desktop could not build";
inline constexpr std::string_view kFileNotWritable = "the file could not be written";
inline constexpr std::string_view kCommandsNotRegistered = "the bridge's commands could not be registered";
inline constexpr std::string_view kBadRequest = "The request could not be read.";

}  // namespace quillpost::desktop::texts
