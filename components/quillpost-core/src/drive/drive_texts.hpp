/*
 * Gathers the fixed strings of the drive link in one namespace: short error codes first, then
 * sentences for the user, grouped by the step that ends in them. A code names the kind of error
 * for other code, while a sentence is what the user reads. One code can go with several sentences,
 * as AuthRequired does for an account never linked and for one to be linked again. The constants
 * are inline and constexpr, so any number of sources can include them and they need no set-up at
 * run time.
 */
#pragma once
// The drive link's user texts and error codes.

#include <string_view>

namespace quillpost::core::drive_texts {

// Error codes of the drive link.
inline constexpr std::string_view kAuthRequired = "AuthRequired";
// Each code spells its constant's name without the leading k, except kHostUnconfirmed, whose value
// starts with "Drive".
inline constexpr std::string_view kNoAccess = "NoAccess";
inline constexpr std::string_view kReadOnly = "ReadOnly";
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kFileTooLarge = "FileTooLarge";
inline constexpr std::string_view kInvalidMail = "InvalidMail";
inline constexpr std::string_view kLegalHold = "LegalHold";
inline constexpr std::string_view kTemporary = "Temporary";
inline constexpr std::string_view kQuotaExceeded = "QuotaExceeded";
inline constexpr std::string_view kDriveError = "DriveError";
// Used by fetch_error when the client could not be made, no answer came or the answer broke off. A
// reply that is too large gets a protocol error instead.
inline constexpr std::string_view kNetwork = "Network";
// The drive address is outside the trusted domain and the user has not confirmed it.
inline constexpr std::string_view kHostUnconfirmed = "DriveHostUnconfirmed";

// This run follows the order of the codes from kAuthRequired to kDriveError. The suffix Text keeps
// a sentence apart from the code of the same name in this namespace.
inline constexpr std::string_view kLinkAgain = "Link Ruzuvir Drive again";
inline constexpr std::string_view kNoAccessText = "No access to Ruzuvir Drive";
inline constexpr std::string_view kReadOnlyText = "This Drive folder is read only";
inline constexpr std::string_view kNotFoundText = "This Drive item is no longer available";
inline constexpr std::string_view kFileTooLargeText = "This email is too large for Drive";
inline constexpr std::string_view kInvalidMailText = "Drive could not accept this email";
inline constexpr std::string_view kLegalHoldText = "This folder is under legal hold";
inline constexpr std::string_view kTemporaryText = "Drive is temporarily unavailable";
inline constexpr std::string_view kQuotaText = "Drive is full";
inline constexpr std::string_view kDriveErrorText = "Drive could not complete this request";

inline constexpr std::string_view kItemNotFound = "Item not found";
inline constexpr std::string_view kRequiresRuzuvir = "Ruzuvir Drive requires a Ruzuvir account";
inline constexpr std::string_view kEnterValidUrl = "Enter a valid Drive HTTPS URL";
inline constexpr std::string_view kUrlRules = "Enter a Drive HTTPS URL without sign-in details or a query";
inline constexpr std::string_view kInvalidRequest = "Invalid Drive request";
inline constexpr std::string_view kInvalidItem = "Invalid Drive item";
inline constexpr std::string_view kInvalidUrl = "Invalid Drive URL";
inline constexpr std::string_view kHostUnconfirmedText =
    "Confirm this Drive address before Quillpost signs in to it";
inline constexpr std::string_view kCouldNotOpenDrive = "Could not open Drive";
inline constexpr std::string_view kJobAccountChanged = "Drive job account changed";
inline constexpr std::string_view kChooseLinkedAccount = "Choose messages from the linked account";
inline constexpr std::string_view kLinkFirst = "Link Ruzuvir Drive first";
// The limits are written out in the sentence, so a change of the allowed number has to be made
// here as well.
inline constexpr std::string_view kSelectMessages = "Select 1 to 50 messages";
inline constexpr std::string_view kCannotEncodeJob = "Cannot encode job";

inline constexpr std::string_view kCannotSaveGrant = "Cannot save Drive sign-in";
inline constexpr std::string_view kKeychainStopped = "Keychain worker stopped";
inline constexpr std::string_view kGrantInvalid = "Saved Drive sign-in is invalid";
// Differs from an invalid grant: exchange_new_token reports an outdated one when the grant loads
// but its version is not 1.
inline constexpr std::string_view kGrantOutdated = "Saved Drive sign-in is outdated";
inline constexpr std::string_view kLinkToAccount = "Link Ruzuvir Drive to this account";
// For a refresh whose drive mailbox no longer equals the one in the saved grant; a first sign-in
// with the wrong mailbox has its own sentence, kOtherEmail.
inline constexpr std::string_view kIdentityChanged = "Drive identity changed; link it again";
// Three wordings for a server that gave no answer, because the step decides what the user should
// hear: the token request names the mail server, the exchange names the drive, and an ordinary
// drive request promises a retry.
inline constexpr std::string_view kIssuerUnreachable = "Mail sign-in server is unreachable";
inline constexpr std::string_view kDriveUnreachable = "Drive is unreachable";
inline constexpr std::string_view kDriveUnreachableRetry = "Drive is unreachable; work will retry";
inline constexpr std::string_view kClientFailed = "Drive connection could not be started";
inline constexpr std::string_view kTooLarge = "Drive response is too large";
// Means that the status and headers had arrived before the transfer failed, unlike the unreachable
// texts above.
inline constexpr std::string_view kInterrupted = "Drive response was interrupted";
inline constexpr std::string_view kInvalidTokenResponse = "Invalid mail sign-in response";
// Covers a reply that is not the expected JSON and also one whose expiry time cannot be parsed.
inline constexpr std::string_view kInvalidExchange = "Invalid Drive sign-in response";

inline constexpr std::string_view kInvalidIssuer = "Invalid mail issuer";
inline constexpr std::string_view kBrowserStopped = "Browser worker stopped";
inline constexpr std::string_view kInvalidCallback = "Invalid Drive sign-in callback";
inline constexpr std::string_view kNotStarted = "Drive sign-in was not started";
// One sentence for two cases, a callback after the ten minutes and a state that differs from the
// pending one. With nothing pending the text is kNotStarted.
inline constexpr std::string_view kExpired = "Drive sign-in expired or did not match";
inline constexpr std::string_view kCancelled = "Drive sign-in was cancelled";
inline constexpr std::string_view kNoRefreshToken = "Mail server did not provide a refresh token";
inline constexpr std::string_view kOtherEmail = "Drive sign-in belongs to another email account";

inline constexpr std::string_view kInvalidResponse = "Invalid Drive response";
inline constexpr std::string_view kInvalidLinkResponse = "Invalid Drive link response";
inline constexpr std::string_view kNoLink = "Drive returned no link";
// As with the message count, the range is part of the wording and must move together with the
// check.
inline constexpr std::string_view kChooseDays = "Choose 1 to 30 days";
inline constexpr std::string_view kInvalidImport = "Invalid Drive import response";
inline constexpr std::string_view kInvalidJob = "Invalid Drive job";

inline constexpr std::string_view kAttachTooLarge = "This Drive file is too large to attach";
inline constexpr std::string_view kFileChanged = "Drive file changed while attaching";
inline constexpr std::string_view kInvalidFileName = "Invalid Drive file name";
inline constexpr std::string_view kCouldNotStage = "Could not stage Drive file";

}  // namespace quillpost::core::drive_texts
