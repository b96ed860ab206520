#pragma once
// Sending through the Gmail API: the envelope checked against the prepared message, and the blind recipients
// written into the submitted bytes as one "Bcc" header (Gmail delivers to them and drops the header from every
// delivered copy).

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::gmail {

// The longest envelope recipient accepted.
inline constexpr std::size_t kGmailMaxRecipientBytes = 254;

// The To and Cc addresses of a parsed message, ASCII lower-cased, without duplicates.
[[nodiscard]] std::set<std::string> gmail_visible_recipients(const contracts::MessageSummary& summary);
// The envelope's recipients, ASCII lower-cased, without duplicates.
[[nodiscard]] std::set<std::string> gmail_envelope_recipients(std::span<const std::string> to);

// The bytes to submit for `prepared` sent with `envelope`, or why they may not be sent: a delivery receipt asked
// for, a sender or visible recipient the envelope does not match, a recipient that is no plain address, or a result
// over kGmailMaxMessageSize (counted before the base64url encoding). Nothing is sent by this function.
[[nodiscard]] contracts::ProviderResult<std::string> gmail_submission_bytes(const contracts::MessageBytes& prepared,
                                                                            const contracts::SmtpEnvelope& envelope,
                                                                            contracts::LocalId account);

// Submits `prepared` with its blind recipients: as the send of the saved draft that holds exactly these bytes when
// there is one, else as a new message. `save_to_sent` changes nothing: Gmail always keeps the sent message.
[[nodiscard]] contracts::ProviderResult<contracts::SendReceipt> gmail_send_message(
    GmailProvider& provider, const contracts::MessageBytes& prepared, const contracts::SmtpEnvelope& envelope,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
