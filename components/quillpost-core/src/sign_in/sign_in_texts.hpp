/*
 * Pairs a dotted key with an English wording for each text, as compile-time constants without
 * logic. The key is "core." plus the constant's name without its leading k, so kGoogleExpired has
 * "core.GoogleExpired", and a rename has to touch both to keep that pattern. The browser-launch
 * failures are picked by variant in open_sign_in_in_browser, and the invalid-callback body is the
 * listener's default 400 answer. Because the constants are inline, several sources can include
 * them without clashing definitions.
 */
#pragma once
// The user-facing texts of the Google and Microsoft sign-ins, and the fixed answers their loopback listener gives
// the browser.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::core::sign_in_texts {

// This and the next two share one cause: the launcher returned false or threw. Only the sign-in
// variant decides which is shown.
inline constexpr contracts::Text kGoogleBrowserFailed{"core.GoogleBrowserFailed",
                                                      "Could not open Google sign-in in your browser"};
inline constexpr contracts::Text kMicrosoftBrowserFailed{"core.MicrosoftBrowserFailed",
                                                         "Could not open Microsoft sign-in in your browser"};
// Returned after the switch over the variants rather than inside it, so it also serves as the
// fallback there.
inline constexpr contracts::Text kDriveBrowserFailed{"core.DriveBrowserFailed", "Could not open Drive sign-in"};

// The listener goes on waiting after this answer, so a stray request can show it while the real
// sign-in still succeeds. The wording therefore should not say that the sign-in has failed.
inline constexpr contracts::Text kInvalidCallbackBody{"core.InvalidCallbackBody", "Invalid sign-in callback."};
// Says "received" and not "succeeded", which suits a 200 answer: that status goes to a Denied as
// well as to a Code.
inline constexpr contracts::Text kMicrosoftCallbackBody{"core.MicrosoftCallbackBody",
                                                        "Microsoft sign-in response received. Return to Quillpost."};

// Microsoft.
inline constexpr contracts::Text kMicrosoftUnavailableDetail{"core.MicrosoftUnavailableDetail",
                                                             "Microsoft sign-in is not configured in this build."};
// A phrase without a closing full stop, unlike the sentences around it; text joined after it has
// to bring its own punctuation.
inline constexpr contracts::Text kMicrosoftDesktopRequired{"core.MicrosoftDesktopRequired",
                                                           "Microsoft desktop sign-in required"};
inline constexpr contracts::Text kMicrosoftAlreadyOpen{"core.MicrosoftAlreadyOpen",
                                                       "Microsoft sign-in is already open"};
// Promises that saved data is kept, so it fits only paths that leave that data in place.
inline constexpr contracts::Text kMicrosoftSignInAgain{"core.MicrosoftSignInAgain",
                                                       "Sign in to Microsoft again. Your saved data is preserved."};
inline constexpr contracts::Text kMicrosoftTimedOut{"core.MicrosoftTimedOut",
                                                    "Microsoft sign-in timed out. Try again."};
// "No account was changed" holds only if nothing was stored before this is shown.
inline constexpr contracts::Text kMicrosoftNotAuthorized{
    "core.MicrosoftNotAuthorized", "Microsoft sign-in was not authorized. No account was changed."};
inline constexpr contracts::Text kMicrosoftTemporarilyUnavailable{"core.MicrosoftTemporarilyUnavailable",
                                                                  "Microsoft sign-in is temporarily unavailable"};
// For a sign-in that worked but with another account than the one being renewed; the promise of
// unchanged data requires the check to come before any save.
inline constexpr contracts::Text kMicrosoftIdentityMismatch{
    "core.MicrosoftIdentityMismatch", "Choose the original Microsoft account. Your saved data is unchanged."};
// Close to the text on sign-in being unavailable, but about authorization; the separate keys let
// the two be worded apart.
inline constexpr contracts::Text kMicrosoftAuthorizationUnavailable{"core.MicrosoftAuthorizationUnavailable",
                                                                    "Microsoft authorization temporarily unavailable"};

// Google.
inline constexpr contracts::Text kGoogleCallbackBody{"core.GoogleCallbackBody",
                                                     "Google sign-in response received. Return to Quillpost."};
// Covers a bad configuration and a bad response alike, whereas the next text speaks only of a
// build that has no configuration.
inline constexpr contracts::Text kGoogleInvalid{"core.GoogleInvalid",
                                                "Google sign-in configuration or response is invalid."};
inline constexpr contracts::Text kGoogleNotConfiguredDetail{"core.GoogleNotConfiguredDetail",
                                                            "Google sign-in is not configured in this build."};
inline constexpr contracts::Text kGoogleNotAuthorized{"core.GoogleNotAuthorized",
                                                      "Google sign-in was not authorized. No account was changed."};
// About an attempt that ran too long. Access that was granted earlier and has since lapsed has its
// own text, kGoogleRevoked.
inline constexpr contracts::Text kGoogleExpired{"core.GoogleExpired", "Google sign-in expired. Start sign-in again."};
inline constexpr contracts::Text kGoogleAlreadyOpen{"core.GoogleAlreadyOpen",
                                                    "Google sign-in is already open. Complete it in your browser."};
// Fits the case where LoopbackListener::open returns none because no port could be bound, so there
// is no address for the browser to return to.
inline constexpr contracts::Text kGoogleCallbackUnavailable{"core.GoogleCallbackUnavailable",
                                                            "Could not start the local Google sign-in callback."};
inline constexpr contracts::Text kGoogleInvalidHint{"core.GoogleInvalidHint", "Enter a valid Google email address."};
inline constexpr contracts::Text kGoogleRevoked{"core.GoogleRevoked",
                                                "Google access has expired or was revoked. Sign in again."};
inline constexpr contracts::Text kGoogleStoredMismatch{
    "core.GoogleStoredMismatch", "Stored Google sign-in does not match this account. Sign in again."};
inline constexpr contracts::Text kGoogleKeychain{"core.GoogleKeychain",
                                                 "Could not access the local Google sign-in in the OS keychain."};
// Unconfirmed permissions differ from the refused mail permission in the next text, which tells
// the user what to grant.
inline constexpr contracts::Text kGoogleNotConfirmed{"core.GoogleNotConfirmed",
                                                     "Google did not confirm the required permissions."};
inline constexpr contracts::Text kGoogleMailNotGranted{
    "core.GoogleMailNotGranted", "Google mail permission was not granted. Sign in again to enable mail."};
inline constexpr contracts::Text kGoogleAccessDenied{
    "core.GoogleAccessDenied", "Google access was denied. Check permissions or contact your administrator."};
// This and the next two all advise trying again: sign-in unavailable, Google not reached, and
// Google itself temporarily unavailable.
inline constexpr contracts::Text kGoogleSignInUnavailable{
    "core.GoogleSignInUnavailable", "Google sign-in is temporarily unavailable. Try again later."};
inline constexpr contracts::Text kGoogleUnreachable{"core.GoogleUnreachable", "Could not contact Google. Try again."};
inline constexpr contracts::Text kGoogleThrottled{"core.GoogleThrottled",
                                                  "Google is temporarily unavailable. Try again later."};
// Narrower than kGoogleAccessDenied: the refusal concerns one mailbox, not Google access as a
// whole.
inline constexpr contracts::Text kGoogleMailboxDenied{
    "core.GoogleMailboxDenied",
    "Google did not allow access to this mailbox. Check permissions or contact your administrator."};
inline constexpr contracts::Text kGoogleAuthorizationUnavailable{"core.GoogleAuthorizationUnavailable",
                                                                 "Google authorization is temporarily unavailable"};
inline constexpr contracts::Text kGoogleEmailUnverified{"core.GoogleEmailUnverified",
                                                        "Google did not verify this account's email address."};
inline constexpr contracts::Text kGoogleMailboxMismatch{"core.GoogleMailboxMismatch",
                                                        "Google account and Gmail mailbox do not match."};
// States that the existing sign-in was retained, so it must not follow a replacement of the stored
// credentials. kGoogleChooseExisting covers a similar mismatch but asks for the existing address
// instead.
inline constexpr contracts::Text kGoogleDifferentAccount{
    "core.GoogleDifferentAccount", "Google signed in to a different account. The existing sign-in was retained."};
// Google can leave out the refresh token when access was granted before and consent is not asked
// again, which is why the text asks the user to grant access and not just to retry.
inline constexpr contracts::Text kGoogleNoRefreshToken{
    "core.GoogleNoRefreshToken", "Google did not return a reusable sign-in. Start sign-in again and grant access."};
inline constexpr contracts::Text kGoogleGenerationChanged{
    "core.GoogleGenerationChanged", "Google sign-in was cancelled by a credential change. Start again."};
inline constexpr contracts::Text kGoogleChooseExisting{
    "core.GoogleChooseExisting",
    "Google signed in to a different account. Choose the existing account's email address."};
inline constexpr contracts::Text kGoogleChooseGoogleAccount{"core.GoogleChooseGoogleAccount",
                                                            "Choose a Google account"};
inline constexpr contracts::Text kGoogleInvalidPreferences{"core.GoogleInvalidPreferences",
                                                           "Invalid Google account preferences"};
// The compiler joins the two literals as they stand, so the space after "confirm" has to stay or
// the words would run together.
inline constexpr contracts::Text kGoogleDeletionPermission{
    "core.GoogleDeletionPermission",
    "Google requires additional permission to permanently delete mail. Allow access in Google, then confirm "
    "deletion again."};
inline constexpr contracts::Text kGoogleSignInFirst{"core.GoogleSignInFirst", "Sign in to this Google account first."};
// Offers moving mail to Deleted Items because the user cannot speed up the verification, unlike
// the permission in kGoogleDeletionPermission, which the user can allow.
inline constexpr contracts::Text kGoogleDeletionAwaitingVerification{
    "core.GoogleDeletionAwaitingVerification",
    "New permanent Gmail deletion permission is awaiting Google verification. You can move mail to Deleted Items."};
inline constexpr contracts::Text kGoogleStateReadFailed{"core.GoogleStateReadFailed",
                                                        "Could not read Google synchronization state"};
inline constexpr contracts::Text kGoogleStateSaveFailed{"core.GoogleStateSaveFailed",
                                                        "Could not save Google synchronization state"};
inline constexpr contracts::Text kGoogleStorageStopped{"core.GoogleStorageStopped", "Google storage worker stopped"};

}  // namespace quillpost::core::sign_in_texts
