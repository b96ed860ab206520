#pragma once
// Submission of one finished message over SMTP, at most once: a refusing reply from the server proves the message
// was not taken, and so does any failure before the final "." of DATA has gone out; a failure after it (no reply,
// a lost connection) is an unknown outcome that nothing may resend blindly.

#include <string_view>

#include "provider/account.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"

namespace quillpost::imap {

// The envelope is fit for MAIL FROM:<…> and RCPT TO:<…>: at least one recipient, an at sign in every address, and
// nothing that could end the address or the command line early (angle brackets, spaces, control characters).
[[nodiscard]] bool is_valid_envelope(const contracts::SmtpEnvelope& envelope);

// Whether a refusal, as its description reads, refuses the sender address to this account.
[[nodiscard]] bool is_sender_refusal(std::string_view description);

// Whether an error of smtp_send_message proves that nothing was handed over for delivery, so that the message may be
// sent again: every error but the sender refusal and the unknown outcome. A refusal carries the server's words, as
// `Network` when it was a 4xx (worth another attempt) and as `Protocol` otherwise.
[[nodiscard]] bool smtp_send_never_began(const contracts::ProviderError& error);

// `provider` lists the folders and imports the Sent copy. Without a copy the receipt's reference is empty.
[[nodiscard]] contracts::ProviderResult<contracts::SendReceipt> smtp_send_message(
    const ImapAccount& account, contracts::MailProvider& provider, const contracts::MessageBytes& mime,
    const contracts::SmtpEnvelope& envelope, bool save_to_sent, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
