#pragma once
// Submission of one finished message over SMTP, at most once: after the mail transaction has begun, every failure
// but a recognised refusal of the sender is an unknown outcome that nothing may resend blindly.

#include <string_view>

#include "provider/account.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"

namespace quillpost::imap {

// The envelope is fit for MAIL FROM:<…> and RCPT TO:<…>: at least one recipient, an at sign in every address, and
// nothing that could end the address or the command line early (angle brackets, spaces, control characters).
[[nodiscard]] bool is_valid_envelope(const contracts::SmtpEnvelope& envelope);

// Whether a refusal, as its description reads, refuses the sender address to this account.
[[nodiscard]] bool is_sender_refusal(std::string_view description);

// Whether an error of smtp_send_message came before the mail transaction began, so that nothing was sent: every
// failure once MAIL FROM has gone out is either the sender refusal or the unknown outcome.
[[nodiscard]] bool smtp_send_never_began(const contracts::ProviderError& error);

// `provider` lists the folders and imports the Sent copy. Without a copy the receipt's reference is empty.
[[nodiscard]] contracts::ProviderResult<contracts::SendReceipt> smtp_send_message(
    const ImapAccount& account, contracts::MailProvider& provider, const contracts::MessageBytes& mime,
    const contracts::SmtpEnvelope& envelope, bool save_to_sent, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
