/*
 * Pairs a dotted key with a default wording for the outcomes, labels and feature names of the mail
 * provider, grouped by the stage of work they belong to. The pairs are inline constants, so
 * sources that include the header share one object and no source file has to define them.
 * Submission code wraps some of them in provider errors and hands those back to its caller. Not
 * all wording is free to edit: one text also serves to recognise an error by comparison, and two
 * are searched for inside server replies.
 */
#pragma once
// Every text of the IMAP provider that reaches a user, in one place. Server and library texts are never shown.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::imap::texts {

// Account endpoint settings.
inline constexpr contracts::Text kEnterBothHostnames{"imap.EnterBothHostnames",
                                                     "Enter both incoming and outgoing server hostnames"};
inline constexpr contracts::Text kEnterValidHostname{"imap.EnterValidHostname", "Enter a valid server hostname"};
inline constexpr contracts::Text kEnterOnlyHostname{"imap.EnterOnlyHostname",
                                                    "Enter only the server hostname, optionally followed by a port"};
// Covers what a pasted URL may bring along besides the host: a user name before an at sign, or a
// slash and what follows it.
inline constexpr contracts::Text kHostnameWithoutPath{"imap.HostnameWithoutPath",
                                                      "Enter a server hostname without a path or sign-in details"};
inline constexpr contracts::Text kInvalidServerAddress{"imap.InvalidServerAddress", "Invalid mail server address"};
inline constexpr contracts::Text kUnsupportedConnectionType{"imap.UnsupportedConnectionType",
                                                            "Unsupported mail connection type"};
inline constexpr contracts::Text kUnsupportedProtocol{"imap.UnsupportedProtocol", "Unsupported mail protocol"};
// The labels are bare noun phrases, not messages. The two after this one start in lower case, so
// they fit inside a longer sentence but not at its start.
inline constexpr contracts::Text kLabelSmtp{"imap.LabelSmtp", "SMTP"};
inline constexpr contracts::Text kLabelIncomingMail{"imap.LabelIncomingMail", "incoming mail"};
inline constexpr contracts::Text kLabelMail{"imap.LabelMail", "mail"};

// Transport.
inline constexpr contracts::Text kConnectTimedOut{"imap.ConnectTimedOut", "Mail server connection timed out"};
inline constexpr contracts::Text kUnreachable{
    "imap.Unreachable", "Mail server could not be reached. Check the hostname and your network connection."};
inline constexpr contracts::Text kTlsUnavailable{"imap.TlsUnavailable", "Mail TLS configuration is unavailable"};
inline constexpr contracts::Text kInvalidTlsHostname{"imap.InvalidTlsHostname", "Invalid mail TLS hostname"};
inline constexpr contracts::Text kTlsTimedOut{"imap.TlsTimedOut", "Mail TLS negotiation timed out"};
// The second sentence is a promise to the user. It holds only if the code reporting it has not
// gone on in plain text, so a path that falls back must not use this text.
inline constexpr contracts::Text kTlsCertificate{
    "imap.TlsCertificate", "Check the server hostname and certificate. Encryption was not disabled."};
inline constexpr contracts::Text kTlsFailed{"imap.TlsFailed", "Mail TLS negotiation failed"};

// POP3: session, inventory, retrieval, synchronisation, connection check and migration listing.
inline constexpr contracts::Text kPop3Interrupted{"imap.Pop3Interrupted", "POP3 connection interrupted"};
inline constexpr contracts::Text kPop3Closed{"imap.Pop3Closed", "POP3 server closed the connection"};
inline constexpr contracts::Text kPop3CommandFailed{"imap.Pop3CommandFailed", "POP3 command failed"};
inline constexpr contracts::Text kPop3CommandTimedOut{"imap.Pop3CommandTimedOut", "POP3 command timed out"};
// POP3 answers a command it does not implement with the same -ERR as any other refusal, so the
// reply alone cannot tell the two apart.
inline constexpr contracts::Text kPop3Refused{"imap.Pop3Refused",
                                              "POP3 server does not support the requested operation"};
inline constexpr contracts::Text kPop3InvalidResponse{"imap.Pop3InvalidResponse", "Invalid POP3 response"};
inline constexpr contracts::Text kPop3InvalidGreeting{"imap.Pop3InvalidGreeting", "Invalid POP3 greeting"};
// Plain bytes that arrive ahead of the handshake, if left in a read buffer, would later pass for
// decrypted replies.
inline constexpr contracts::Text kPop3DataBeforeTls{"imap.Pop3DataBeforeTls",
                                                    "Unexpected POP3 data before TLS upgrade"};
inline constexpr contracts::Text kPop3InvalidTlsHostname{"imap.Pop3InvalidTlsHostname", "Invalid POP3 TLS hostname"};
inline constexpr contracts::Text kPop3TlsCertificate{
    "imap.Pop3TlsCertificate", "Check the POP3 hostname and certificate. Encryption was not disabled."};
inline constexpr contracts::Text kPop3TlsFailed{"imap.Pop3TlsFailed", "POP3 TLS negotiation failed"};
inline constexpr contracts::Text kPop3InvalidCredentials{"imap.Pop3InvalidCredentials",
                                                         "Enter a valid POP3 username and password"};
inline constexpr contracts::Text kPop3SignInTimedOut{"imap.Pop3SignInTimedOut", "POP3 sign-in timed out"};
inline constexpr contracts::Text kPop3ResponseTimedOut{"imap.Pop3ResponseTimedOut", "POP3 response timed out"};
inline constexpr contracts::Text kPop3InvalidInventory{"imap.Pop3InvalidInventory", "Invalid POP3 inventory"};
// POP3 has two listings keyed by message number: LIST gives sizes and UIDL gives unique ids. This
// text concerns the second, the plain inventory text does not say which.
inline constexpr contracts::Text kPop3InvalidUidlInventory{"imap.Pop3InvalidUidlInventory",
                                                           "Invalid POP3 UIDL inventory"};
// POP3 numbers messages from 1, so 0 is never a valid index, and a number means something only
// within its own session.
inline constexpr contracts::Text kPop3InvalidIndex{"imap.Pop3InvalidIndex", "Invalid POP3 message index"};
inline constexpr contracts::Text kPop3InvalidSize{"imap.Pop3InvalidSize", "Invalid POP3 message size"};
inline constexpr contracts::Text kPop3DuplicateEntry{"imap.Pop3DuplicateEntry", "Duplicate POP3 inventory entry"};
// A unique id has 1 to 70 characters, each from 0x21 to 0x7E, so an empty id or one with a space
// is malformed.
inline constexpr contracts::Text kPop3InvalidUidl{"imap.Pop3InvalidUidl", "Invalid POP3 UIDL"};
// Message numbers are handed out anew in each session, so two messages sharing one unique id could
// not be told apart the next time.
inline constexpr contracts::Text kPop3DuplicateUidl{"imap.Pop3DuplicateUidl", "Duplicate POP3 UIDL"};
inline constexpr contracts::Text kPop3InventoryChanged{"imap.Pop3InventoryChanged",
                                                       "POP3 inventory changed during retrieval"};
inline constexpr contracts::Text kPop3InventoryTooLarge{"imap.Pop3InventoryTooLarge",
                                                        "POP3 inventory exceeds its bounded source limit"};
// Sizes count a line end as two bytes and leave out the dot added for transport. A wire line of
// "..a" with its line end is 5 bytes long but counts as 4.
inline constexpr contracts::Text kPop3SizeMismatch{"imap.Pop3SizeMismatch",
                                                   "POP3 message size differs from its inventory"};
inline constexpr contracts::Text kPop3TooManyHeaders{"imap.Pop3TooManyHeaders",
                                                     "POP3 header request exceeds its page limit"};
inline constexpr contracts::Text kPop3CheckpointNotEncoded{"imap.Pop3CheckpointNotEncoded",
                                                           "POP3 checkpoint could not be encoded"};
inline constexpr contracts::Text kPop3InvalidCursor{"imap.Pop3InvalidCursor", "Invalid POP3 cursor"};
inline constexpr contracts::Text kRequiresPop3Account{"imap.RequiresPop3Account",
                                                      "POP3 provider requires a POP3 account"};
inline constexpr contracts::Text kMissingPop3Server{"imap.MissingPop3Server", "Missing POP3 server"};
inline constexpr contracts::Text kPop3InventoryTimedOut{"imap.Pop3InventoryTimedOut", "POP3 inventory timed out"};
// From here to the import entry the texts name a feature and state no failure. They make sense
// only beside words saying that the feature is not supported. TOP is an optional POP3 command, so
// its absence depends on the server.
inline constexpr contracts::Text kPop3TopUnsupported{"imap.Pop3TopUnsupported", "POP3 header-only TOP retrieval"};
// POP3 shows one maildrop and has no notion of folders, so moves and copies between folders have
// no command to map to either.
inline constexpr contracts::Text kPop3Folders{"imap.Pop3Folders", "POP3 server folders"};
inline constexpr contracts::Text kPop3PartialRetrieval{"imap.Pop3PartialRetrieval", "POP3 partial message retrieval"};
inline constexpr contracts::Text kPop3Push{"imap.Pop3Push", "POP3 push"};
inline constexpr contracts::Text kPop3Keywords{"imap.Pop3Keywords", "POP3 server keywords"};
inline constexpr contracts::Text kPop3Moves{"imap.Pop3Moves", "POP3 server moves"};
inline constexpr contracts::Text kPop3Copies{"imap.Pop3Copies", "POP3 server copies"};
// POP3 does have a deletion command, DELE, so unlike moves and copies this entry does not follow
// from the protocol alone.
inline constexpr contracts::Text kPop3SourceDeletion{"imap.Pop3SourceDeletion", "POP3 source deletion"};
inline constexpr contracts::Text kPop3Drafts{"imap.Pop3Drafts", "POP3 server drafts"};
inline constexpr contracts::Text kPop3Search{"imap.Pop3Search", "POP3 server search"};
inline constexpr contracts::Text kPop3Import{"imap.Pop3Import", "POP3 source-only account import"};

// Session set-up and connection check.
inline constexpr contracts::Text kStartTlsTimedOut{"imap.StartTlsTimedOut", "IMAP STARTTLS timed out"};
inline constexpr contracts::Text kStartTlsUnavailable{"imap.StartTlsUnavailable", "IMAP STARTTLS is unavailable"};
inline constexpr contracts::Text kSignInTimedOut{"imap.SignInTimedOut", "IMAP sign-in timed out"};
// Points at server and network settings and not at the password, so it does not fit a sign-in the
// server rejected for wrong credentials.
inline constexpr contracts::Text kSignInIncomplete{
    "imap.SignInIncomplete", "IMAP sign-in could not be completed. Check server and network settings."};
inline constexpr contracts::Text kServerBusy{"imap.ServerBusy",
                                             "IMAP server refused the sign-in for now; try again later"};
inline constexpr contracts::Text kRequiresImapAccount{"imap.RequiresImapAccount",
                                                      "IMAP provider requires an IMAP account"};
inline constexpr contracts::Text kMissingImapServer{"imap.MissingImapServer", "Missing IMAP server"};
inline constexpr contracts::Text kMissingSmtpServer{"imap.MissingSmtpServer", "Missing SMTP server"};
inline constexpr contracts::Text kCapabilityTimedOut{"imap.CapabilityTimedOut", "IMAP capability check timed out"};
// Plain EXPUNGE removes every message marked as deleted, including those another client marked.
// With UIDs 4 and 9 marked and only 9 to go, it would take both; UID EXPUNGE, which UIDPLUS adds,
// can name 9 alone.
inline constexpr contracts::Text kUidPlusRequired{"imap.UidPlusRequired",
                                                  "IMAP server must support UIDPLUS for safe per-message deletion"};

// SMTP sign-in, check and submission.
inline constexpr contracts::Text kSmtpTlsCertificate{
    "imap.SmtpTlsCertificate", "Check the SMTP hostname and certificate. Encryption was not disabled."};
// Another feature name without a verb, unlike the full messages around it.
inline constexpr contracts::Text kSmtpAuthMethod{"imap.SmtpAuthMethod", "SMTP server authentication method"};
inline constexpr contracts::Text kSmtpConnectionFailed{
    "imap.SmtpConnectionFailed",
    "SMTP connection failed. Check the hostname, encryption support and network connection."};
inline constexpr contracts::Text kSmtpSignInTimedOut{"imap.SmtpSignInTimedOut", "SMTP sign-in timed out"};
inline constexpr contracts::Text kAttemptTimedOut{"imap.AttemptTimedOut", "Mail connection attempt timed out"};
// Says the same as the transport text for an unreachable server but leaves out the advice to check
// the hostname.
inline constexpr contracts::Text kServerNotReached{"imap.ServerNotReached", "Mail server could not be reached"};
// Returned before the connection record is read or a session opened, so nothing has gone out. No
// recipient at all, an address without an at sign, or one holding a space, angle bracket or
// control character leads here.
inline constexpr contracts::Text kInvalidEnvelope{"imap.InvalidEnvelope", "Invalid SMTP envelope"};
// Used when a delivery receipt is requested and the EHLO sent on the open session gets no reply or
// a negative one. It travels as a network error, ahead of MAIL FROM, so the message may be sent
// again.
inline constexpr contracts::Text kSmtpCapabilityCheckFailed{"imap.SmtpCapabilityCheckFailed",
                                                            "SMTP capability check failed"};
// Here EHLO succeeded but did not list DSN. The send stops instead of going out without the
// requested receipt, because the RET and NOTIFY parameters belong to that extension.
inline constexpr contracts::Text kNoDeliveryReceipts{"imap.NoDeliveryReceipts",
                                                     "This SMTP server does not advertise delivery receipts (DSN)"};
// This text identifies an outcome. A connection lost while the message is transferred yields a
// protocol error with it, and smtp_send_never_began builds the same error to compare against.
// Reusing it for a protocol error raised earlier would make an undelivered message look possibly
// delivered and block its resending.
inline constexpr contracts::Text kSubmissionUnknown{"imap.SubmissionUnknown",
                                                    "SMTP submission status is unknown; check Sent before retrying"};
// The server texts that, with the enhanced code 5.5.3, mean the account may not send as the sender address.
inline constexpr contracts::Text kSenderRefusalEnglish{"imap.SenderRefusalEnglish",
                                                       "You are not allowed to send as this address"};
// Matched as an exact, case-sensitive substring of the server's reply, so it must keep the
// server's spelling and cannot be reworded or translated. "553 5.5.3 Je mag niet versturen als dit
// adres" is a sender refusal; the same words without 5.5.3 are not. A missed match becomes an
// ordinary refusal, which smtp_send_never_began reports as fit to send again.
inline constexpr contracts::Text kSenderRefusalDutch{"imap.SenderRefusalDutch", "Je mag niet versturen als dit adres"};

// Selection, references and the error mapping.
inline constexpr contracts::Text kOperationFailed{"imap.OperationFailed",
                                                  "IMAP operation failed; check the account connection and retry"};
inline constexpr contracts::Text kFolderCommandRefused{"imap.FolderCommandRefused",
                                                      "The IMAP server refused the folder change"};
inline constexpr contracts::Text kInvalidReference{"imap.InvalidReference", "Invalid IMAP reference"};
inline constexpr contracts::Text kInvalidMessageReference{"imap.InvalidMessageReference",
                                                          "Invalid IMAP message reference"};
// A UID identifies a message only together with the folder's UIDVALIDITY. UID 17 under value 5 and
// UID 17 under value 6 may be different messages, so without the value stored UIDs cannot be
// relied on.
inline constexpr contracts::Text kNoUidValidity{"imap.NoUidValidity", "IMAP server did not provide UIDVALIDITY"};
inline constexpr contracts::Text kUnreadableResponse{"imap.UnreadableResponse",
                                                     "IMAP server sent a response that could not be read"};
inline constexpr contracts::Text kExcessiveResponse{"imap.ExcessiveResponse",
                                                    "IMAP server sent more than the command can return"};
inline constexpr contracts::Text kSmtpExcessiveReply{"imap.SmtpExcessiveReply",
                                                     "SMTP server sent more than the command can return"};
// IMAP UIDs are nonzero 32-bit numbers, so 0 and anything above 4294967295 are invalid.
inline constexpr contracts::Text kInvalidSearchUid{"imap.InvalidSearchUid",
                                                   "IMAP server sent an invalid UID in a search result"};

// Folders.
inline constexpr contracts::Text kInvalidFolderEncoding{"imap.InvalidFolderEncoding", "Invalid IMAP folder encoding"};
// On a server whose delimiter is a slash, the name "a/b" would mean a folder b inside a, not one
// folder with that name.
inline constexpr contracts::Text kNameHasDelimiter{"imap.NameHasDelimiter",
                                                   "Folder name contains the server hierarchy delimiter"};
// Such a server reports NIL in place of a delimiter when it lists folders.
inline constexpr contracts::Text kNoFolderHierarchy{"imap.NoFolderHierarchy",
                                                    "This IMAP server does not support folder hierarchy"};

// Checkpoint and synchronisation round.
inline constexpr contracts::Text kCheckpointNotEncoded{"imap.CheckpointNotEncoded",
                                                       "IMAP checkpoint could not be encoded"};
inline constexpr contracts::Text kCheckpointTooLarge{"imap.CheckpointTooLarge",
                                                     "Mail checkpoint is too large; choose a shorter history period"};
inline constexpr contracts::Text kInvalidCutoff{"imap.InvalidCutoff", "Invalid mail cutoff"};
inline constexpr contracts::Text kInventoryTooLarge{
    "imap.InventoryTooLarge", "Mail inventory exceeds its limit; choose a shorter history period"};
// INTERNALDATE is the date the server keeps for the message. The Date header is written by the
// sender, so it is no equal substitute.
inline constexpr contracts::Text kOmittedInternalDate{"imap.OmittedInternalDate",
                                                      "IMAP server omitted a valid INTERNALDATE"};
inline constexpr contracts::Text kOmittedHeaders{"imap.OmittedHeaders", "IMAP server omitted message headers"};
inline constexpr contracts::Text kOmittedSize{"imap.OmittedSize", "IMAP server omitted message size"};
inline constexpr contracts::Text kOmittedBody{"imap.OmittedBody", "IMAP server omitted MIME body"};

// Flags, keywords and imports.
inline constexpr contracts::Text kInvalidKeyword{"imap.InvalidKeyword", "Invalid IMAP keyword"};
// Fingerprint and bytes must be set together. store_sent_copy computes the fingerprint from the
// very bytes it puts in the request, and a change to the bytes afterwards would call for a new
// one.
inline constexpr contracts::Text kImportFingerprintMismatch{"imap.ImportFingerprintMismatch",
                                                            "Import fingerprint does not match MIME bytes"};
inline constexpr contracts::Text kTooManyCandidates{"imap.TooManyCandidates",
                                                    "Too many IMAP fingerprint candidates; import was not attempted"};
inline constexpr contracts::Text kOmittedUid{"imap.OmittedUid", "IMAP server omitted UID"};
// As with a lost SMTP transfer, the server may or may not have stored the message, but here a
// retry can look for the fingerprint first. For a Sent copy, store_sent_copy drops any import
// error and the send still succeeds without a reference.
inline constexpr contracts::Text kAppendStatusUnknown{
    "imap.AppendStatusUnknown", "IMAP APPEND status is unknown; retry will check the fingerprint"};
inline constexpr contracts::Text kAppendedMessageMissing{"imap.AppendedMessageMissing",
                                                         "IMAP APPEND succeeded but the message was not found"};

// Moves, copies and deletions.
inline constexpr contracts::Text kMixedMoveSources{
    "imap.MixedMoveSources", "Cannot mix messages already in the target folder with other folders"};
inline constexpr contracts::Text kNoTrashFolder{"imap.NoTrashFolder", "This IMAP mailbox has no Trash folder"};

// Folder move plans.
inline constexpr contracts::Text kSynchronizeTrashFirst{"imap.SynchronizeTrashFirst",
                                                        "Synchronize the IMAP Trash folder first"};

// Discovery probes of candidate endpoints (never shown: a probe only passes or fails).
inline constexpr contracts::Text kDiscoveryNeedsEncryption{"imap.DiscoveryNeedsEncryption",
                                                           "Discovery requires an encrypted mail endpoint"};
// CAPABILITY is allowed before sign-in, so an endpoint can be asked without credentials.
inline constexpr contracts::Text kProbeNoCapability{"imap.ProbeNoCapability",
                                                    "Endpoint did not answer IMAP CAPABILITY"};
inline constexpr contracts::Text kSmtpNotReady{"imap.SmtpNotReady", "SMTP service is not ready"};
inline constexpr contracts::Text kSmtpStartTlsUnavailable{"imap.SmtpStartTlsUnavailable",
                                                          "SMTP STARTTLS is unavailable"};
// A server announces sign-in through AUTH in its EHLO reply, and many do so only once TLS is up,
// so the answer can differ before and after STARTTLS.
inline constexpr contracts::Text kSmtpNoAuthenticatedSubmission{
    "imap.SmtpNoAuthenticatedSubmission", "SMTP endpoint does not advertise authenticated submission"};

// What IMAP accounts never offer.
inline constexpr contracts::Text kPush{"imap.Push", "IMAP push is not available"};

}  // namespace quillpost::imap::texts
