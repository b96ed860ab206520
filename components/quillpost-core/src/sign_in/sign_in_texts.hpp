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

}  // namespace quillpost::core::sign_in_texts
