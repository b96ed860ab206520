#pragma once
// Every text of the IMAP provider that reaches a user, in one place. Server and library texts are never shown.

#include <string_view>

namespace quillpost::imap::texts {

// Account endpoint settings.
inline constexpr std::string_view kEnterBothHostnames = "Enter both incoming and outgoing server hostnames";
inline constexpr std::string_view kEnterValidHostname = "Enter a valid server hostname";
inline constexpr std::string_view kEnterOnlyHostname = "Enter only the server hostname, optionally followed by a port";
inline constexpr std::string_view kHostnameWithoutPath = "Enter a server hostname without a path or sign-in details";
inline constexpr std::string_view kInvalidServerAddress = "Invalid mail server address";
inline constexpr std::string_view kUnsupportedConnectionType = "Unsupported mail connection type";
inline constexpr std::string_view kUnsupportedProtocol = "Unsupported mail protocol";
inline constexpr std::string_view kLabelSmtp = "SMTP";
inline constexpr std::string_view kLabelIncomingMail = "incoming mail";
inline constexpr std::string_view kLabelMail = "mail";

// Transport.
inline constexpr std::string_view kConnectTimedOut = "Mail server connection timed out";
inline constexpr std::string_view kUnreachable =
    "Mail server could not be reached. Check the hostname and your network connection.";
inline constexpr std::string_view kTlsUnavailable = "Mail TLS configuration is unavailable";
inline constexpr std::string_view kInvalidTlsHostname = "Invalid mail TLS hostname";
inline constexpr std::string_view kTlsTimedOut = "Mail TLS negotiation timed out";
inline constexpr std::string_view kTlsCertificate = "Check the server hostname and certificate. Encryption was not disabled.";
inline constexpr std::string_view kTlsFailed = "Mail TLS negotiation failed";

// POP3: session, inventory, retrieval, synchronisation, connection check and migration listing.
inline constexpr std::string_view kPop3Interrupted = "POP3 connection interrupted";
inline constexpr std::string_view kPop3Closed = "POP3 server closed the connection";
inline constexpr std::string_view kPop3CommandFailed = "POP3 command failed";
inline constexpr std::string_view kPop3CommandTimedOut = "POP3 command timed out";
inline constexpr std::string_view kPop3Refused = "POP3 server does not support the requested operation";
inline constexpr std::string_view kPop3InvalidResponse = "Invalid POP3 response";
inline constexpr std::string_view kPop3InvalidGreeting = "Invalid POP3 greeting";
inline constexpr std::string_view kPop3DataBeforeTls = "Unexpected POP3 data before TLS upgrade";
inline constexpr std::string_view kPop3InvalidTlsHostname = "Invalid POP3 TLS hostname";
inline constexpr std::string_view kPop3TlsCertificate =
    "Check the POP3 hostname and certificate. Encryption was not disabled.";
inline constexpr std::string_view kPop3TlsFailed = "POP3 TLS negotiation failed";
inline constexpr std::string_view kPop3InvalidCredentials = "Enter a valid POP3 username and password";
inline constexpr std::string_view kPop3SignInTimedOut = "POP3 sign-in timed out";
inline constexpr std::string_view kPop3ResponseTimedOut = "POP3 response timed out";
inline constexpr std::string_view kPop3InvalidInventory = "Invalid POP3 inventory";
inline constexpr std::string_view kPop3InvalidUidlInventory = "Invalid POP3 UIDL inventory";
inline constexpr std::string_view kPop3InvalidIndex = "Invalid POP3 message index";
inline constexpr std::string_view kPop3InvalidSize = "Invalid POP3 message size";
inline constexpr std::string_view kPop3DuplicateEntry = "Duplicate POP3 inventory entry";
inline constexpr std::string_view kPop3InvalidUidl = "Invalid POP3 UIDL";
inline constexpr std::string_view kPop3DuplicateUidl = "Duplicate POP3 UIDL";
inline constexpr std::string_view kPop3InventoryChanged = "POP3 inventory changed during retrieval";
inline constexpr std::string_view kPop3InventoryTooLarge = "POP3 inventory exceeds its bounded source limit";
inline constexpr std::string_view kPop3SizeMismatch = "POP3 message size differs from its inventory";
inline constexpr std::string_view kPop3TooManyHeaders = "POP3 header request exceeds its page limit";
inline constexpr std::string_view kMailPeriodNotPositive = "Mail period must be positive";
inline constexpr std::string_view kPop3CheckpointNotEncoded = "POP3 checkpoint could not be encoded";
inline constexpr std::string_view kPop3InvalidCursor = "Invalid POP3 cursor";
inline constexpr std::string_view kRequiresPop3Account = "POP3 provider requires a POP3 account";
inline constexpr std::string_view kMissingPop3Server = "Missing POP3 server";
inline constexpr std::string_view kPop3InventoryTimedOut = "POP3 inventory timed out";
inline constexpr std::string_view kPop3TopUnsupported = "POP3 header-only TOP retrieval";
inline constexpr std::string_view kPop3Folders = "POP3 server folders";
inline constexpr std::string_view kPop3PartialRetrieval = "POP3 partial message retrieval";
inline constexpr std::string_view kPop3Push = "POP3 push";
inline constexpr std::string_view kPop3Keywords = "POP3 server keywords";
inline constexpr std::string_view kPop3Moves = "POP3 server moves";
inline constexpr std::string_view kPop3Copies = "POP3 server copies";
inline constexpr std::string_view kPop3SourceDeletion = "POP3 source deletion";
inline constexpr std::string_view kPop3Drafts = "POP3 server drafts";
inline constexpr std::string_view kPop3Search = "POP3 server search";
inline constexpr std::string_view kPop3Import = "POP3 source-only account import";

// Session set-up and connection check.
inline constexpr std::string_view kStartTlsTimedOut = "IMAP STARTTLS timed out";
inline constexpr std::string_view kStartTlsUnavailable = "IMAP STARTTLS is unavailable";
inline constexpr std::string_view kSignInTimedOut = "IMAP sign-in timed out";
inline constexpr std::string_view kSignInIncomplete =
    "IMAP sign-in could not be completed. Check server and network settings.";
inline constexpr std::string_view kServerBusy = "IMAP server refused the sign-in for now; try again later";
inline constexpr std::string_view kRequiresImapAccount = "IMAP provider requires an IMAP account";
inline constexpr std::string_view kMissingImapServer = "Missing IMAP server";
inline constexpr std::string_view kMissingSmtpServer = "Missing SMTP server";
inline constexpr std::string_view kCapabilityTimedOut = "IMAP capability check timed out";
inline constexpr std::string_view kUidPlusRequired = "IMAP server must support UIDPLUS for safe per-message deletion";

// SMTP sign-in, check and submission.
inline constexpr std::string_view kSmtpTlsCertificate =
    "Check the SMTP hostname and certificate. Encryption was not disabled.";
inline constexpr std::string_view kSmtpAuthMethod = "SMTP server authentication method";
inline constexpr std::string_view kSmtpConnectionFailed =
    "SMTP connection failed. Check the hostname, encryption support and network connection.";
inline constexpr std::string_view kSmtpSignInTimedOut = "SMTP sign-in timed out";
inline constexpr std::string_view kAttemptTimedOut = "Mail connection attempt timed out";
inline constexpr std::string_view kServerNotReached = "Mail server could not be reached";
inline constexpr std::string_view kInvalidEnvelope = "Invalid SMTP envelope";
inline constexpr std::string_view kSmtpCapabilityCheckFailed = "SMTP capability check failed";
inline constexpr std::string_view kNoDeliveryReceipts = "This SMTP server does not advertise delivery receipts (DSN)";
inline constexpr std::string_view kSubmissionUnknown = "SMTP submission status is unknown; check Sent before retrying";
// The server texts that, with the enhanced code 5.5.3, mean the account may not send as the sender address.
inline constexpr std::string_view kSenderRefusalEnglish = "You are not allowed to send as this address";
inline constexpr std::string_view kSenderRefusalDutch = "Je mag niet versturen als dit adres";

// Selection, references and the error mapping.
inline constexpr std::string_view kOperationFailed = "IMAP operation failed; check the account connection and retry";
inline constexpr std::string_view kInvalidReference = "Invalid IMAP reference";
inline constexpr std::string_view kInvalidMessageReference = "Invalid IMAP message reference";
inline constexpr std::string_view kNoUidValidity = "IMAP server did not provide UIDVALIDITY";
inline constexpr std::string_view kUnreadableResponse = "IMAP server sent a response that could not be read";
inline constexpr std::string_view kExcessiveResponse = "IMAP server sent more than the command can return";
inline constexpr std::string_view kInvalidSearchUid = "IMAP server sent an invalid UID in a search result";

// Folders.
inline constexpr std::string_view kInvalidFolderEncoding = "Invalid IMAP folder encoding";
inline constexpr std::string_view kInvalidFolderName = "Invalid folder name";
inline constexpr std::string_view kNameHasDelimiter = "Folder name contains the server hierarchy delimiter";
inline constexpr std::string_view kNoFolderHierarchy = "This IMAP server does not support folder hierarchy";

// Checkpoint and synchronisation round.
inline constexpr std::string_view kCheckpointNotEncoded = "IMAP checkpoint could not be encoded";
inline constexpr std::string_view kCheckpointTooLarge = "Mail checkpoint is too large; choose a shorter history period";
inline constexpr std::string_view kInvalidCutoff = "Invalid mail cutoff";
inline constexpr std::string_view kInventoryTooLarge =
    "Mail inventory exceeds its limit; choose a shorter history period";
inline constexpr std::string_view kOmittedInternalDate = "IMAP server omitted a valid INTERNALDATE";
inline constexpr std::string_view kOmittedHeaders = "IMAP server omitted message headers";
inline constexpr std::string_view kOmittedSize = "IMAP server omitted message size";
inline constexpr std::string_view kOmittedBody = "IMAP server omitted MIME body";

// Flags, keywords and imports.
inline constexpr std::string_view kInvalidKeyword = "Invalid IMAP keyword";
inline constexpr std::string_view kImportFingerprintMismatch = "Import fingerprint does not match MIME bytes";
inline constexpr std::string_view kTooManyCandidates =
    "Too many IMAP fingerprint candidates; import was not attempted";
inline constexpr std::string_view kOmittedUid = "IMAP server omitted UID";
inline constexpr std::string_view kAppendStatusUnknown =
    "IMAP APPEND status is unknown; retry will check the fingerprint";
inline constexpr std::string_view kAppendedMessageMissing = "IMAP APPEND succeeded but the message was not found";

// Moves, copies and deletions.
inline constexpr std::string_view kMixedMoveSources =
    "Cannot mix messages already in the target folder with other folders";
inline constexpr std::string_view kNoTrashFolder = "This IMAP mailbox has no Trash folder";

// Folder move plans.
inline constexpr std::string_view kSynchronizeTrashFirst = "Synchronize the IMAP Trash folder first";

// Discovery probes of candidate endpoints (never shown: a probe only passes or fails).
inline constexpr std::string_view kDiscoveryNeedsEncryption = "Discovery requires an encrypted mail endpoint";
inline constexpr std::string_view kProbeNoCapability = "Endpoint did not answer IMAP CAPABILITY";
inline constexpr std::string_view kSmtpNotReady = "SMTP service is not ready";
inline constexpr std::string_view kSmtpStartTlsUnavailable = "SMTP STARTTLS is unavailable";
inline constexpr std::string_view kSmtpNoAuthenticatedSubmission =
    "SMTP endpoint does not advertise authenticated submission";

// What IMAP accounts never offer.
inline constexpr std::string_view kPush = "IMAP push is not available";

}  // namespace quillpost::imap::texts
