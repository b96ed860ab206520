#pragma once
// The user-facing texts of the Google and Microsoft sign-ins, and the fixed answers their loopback listener gives
// the browser.

#include <string_view>

namespace quillpost::core::sign_in_texts {

inline constexpr std::string_view kGoogleBrowserFailed = "Could not open Google sign-in in your browser";
inline constexpr std::string_view kMicrosoftBrowserFailed = "Could not open Microsoft sign-in in your browser";
inline constexpr std::string_view kDriveBrowserFailed = "Could not open Drive sign-in";

inline constexpr std::string_view kInvalidCallbackBody = "Invalid sign-in callback.";
inline constexpr std::string_view kMicrosoftCallbackBody = "Microsoft sign-in response received. Return to the app.";

// Microsoft.
inline constexpr std::string_view kMicrosoftInvalidResponse = "Microsoft sign-in returned an invalid response";
inline constexpr std::string_view kMicrosoftUnavailableDetail = "Microsoft sign-in is currently available on desktop";
inline constexpr std::string_view kMicrosoftDesktopRequired = "Microsoft desktop sign-in required";
inline constexpr std::string_view kMicrosoftAlreadyOpen = "Microsoft sign-in is already open";
inline constexpr std::string_view kMicrosoftSignInAgain = "Sign in to Microsoft again. Your saved data is preserved.";
inline constexpr std::string_view kMicrosoftTimedOut = "Microsoft sign-in timed out. Try again.";
inline constexpr std::string_view kMicrosoftNotAuthorized =
    "Microsoft sign-in was not authorized. No account was changed.";
inline constexpr std::string_view kMicrosoftTemporarilyUnavailable = "Microsoft sign-in is temporarily unavailable";
inline constexpr std::string_view kMicrosoftResponseInterrupted = "Microsoft response interrupted";
inline constexpr std::string_view kMicrosoftIdentityMismatch =
    "Choose the original Microsoft account. Your saved data is unchanged.";
inline constexpr std::string_view kMicrosoftAuthorizationUnavailable =
    "Microsoft authorization temporarily unavailable";

// Google.
inline constexpr std::string_view kGoogleCallbackBody = "Google sign-in response received. Return to Quillpost.";
inline constexpr std::string_view kGoogleInvalid = "Google sign-in configuration or response is invalid.";
inline constexpr std::string_view kGoogleNotConfiguredDetail = "Google sign-in is not configured in this build.";
inline constexpr std::string_view kGoogleNotAuthorized = "Google sign-in was not authorized. No account was changed.";
inline constexpr std::string_view kGoogleExpired = "Google sign-in expired. Start sign-in again.";
inline constexpr std::string_view kGoogleAlreadyOpen = "Google sign-in is already open. Complete it in your browser.";
inline constexpr std::string_view kGoogleCallbackUnavailable = "Could not start the local Google sign-in callback.";
inline constexpr std::string_view kGoogleInvalidHint = "Enter a valid Google email address.";
inline constexpr std::string_view kGoogleRevoked = "Google access has expired or was revoked. Sign in again.";
inline constexpr std::string_view kGoogleStoredMismatch =
    "Stored Google sign-in does not match this account. Sign in again.";
inline constexpr std::string_view kGoogleKeychain = "Could not access the local Google sign-in in the OS keychain.";
inline constexpr std::string_view kGoogleNotConfirmed = "Google did not confirm the required permissions.";
inline constexpr std::string_view kGoogleMailNotGranted =
    "Google mail permission was not granted. Sign in again to enable mail.";
inline constexpr std::string_view kGoogleAccessDenied =
    "Google access was denied. Check permissions or contact your administrator.";
inline constexpr std::string_view kGoogleSignInUnavailable =
    "Google sign-in is temporarily unavailable. Try again later.";
inline constexpr std::string_view kGoogleUnreachable = "Could not contact Google. Try again.";
inline constexpr std::string_view kGoogleThrottled = "Google is temporarily unavailable. Try again later.";
inline constexpr std::string_view kGoogleMailboxDenied =
    "Google did not allow access to this mailbox. Check permissions or contact your administrator.";
inline constexpr std::string_view kGoogleAuthorizationUnavailable = "Google authorization is temporarily unavailable";
inline constexpr std::string_view kGoogleEmailUnverified = "Google did not verify this account's email address.";
inline constexpr std::string_view kGoogleMailboxMismatch = "Google account and Gmail mailbox do not match.";
inline constexpr std::string_view kGoogleDifferentAccount =
    "Google signed in to a different account. The existing sign-in was retained.";
inline constexpr std::string_view kGoogleNoRefreshToken =
    "Google did not return a reusable sign-in. Start sign-in again and grant access.";
inline constexpr std::string_view kGoogleGenerationChanged =
    "Google sign-in was cancelled by a credential change. Start again.";
inline constexpr std::string_view kGoogleChooseExisting =
    "Google signed in to a different account. Choose the existing account's email address.";
inline constexpr std::string_view kGoogleChooseGoogleAccount = "Choose a Google account";
inline constexpr std::string_view kGoogleProfileOnAdd = "Profile selection is only available when adding an account";
inline constexpr std::string_view kGoogleBrowserWorkerStopped = "Browser worker stopped";
inline constexpr std::string_view kGoogleInvalidPreferences = "Invalid Google account preferences";
inline constexpr std::string_view kGoogleDeletionPermission =
    "Google requires additional permission to permanently delete mail. Allow access in Google, then confirm "
    "deletion again.";
inline constexpr std::string_view kGoogleSignInFirst = "Sign in to this Google account first.";
inline constexpr std::string_view kGoogleDeletionAwaitingVerification =
    "New permanent Gmail deletion permission is awaiting Google verification. You can move mail to Deleted Items.";
inline constexpr std::string_view kGoogleStateReadFailed = "Could not read Google synchronization state";
inline constexpr std::string_view kGoogleStateSaveFailed = "Could not save Google synchronization state";
inline constexpr std::string_view kGoogleStorageStopped = "Google storage worker stopped";

}  // namespace quillpost::core::sign_in_texts
