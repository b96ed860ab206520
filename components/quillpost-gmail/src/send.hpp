#pragma once
// Sending through the Gmail API: the envelope checked against the prepared message, and the blind recipients
// written into the submitted bytes as one "Bcc" header (Gmail delivers to them and drops the header from every
// delivered copy).

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::gmail {

// The largest message Gmail accepts for sending, drafts and imports, counted before the base64url encoding.
inline constexpr std::uint64_t kGmailMaxUploadBytes = 36700160;
// The longest envelope recipient accepted.
inline constexpr std::size_t kGmailMaxRecipientBytes = 254;

// The To and Cc addresses of a parsed message, ASCII lower-cased, without duplicates.
[[nodiscard]] std::set<std::string> gmail_visible_recipients(const contracts::MessageSummary& summary);
// The envelope's recipients, ASCII lower-cased, without duplicates.
[[nodiscard]] std::set<std::string> gmail_envelope_recipients(std::span<const std::string> to);

// The bytes to submit for `prepared` sent with `envelope`, or why they may not be sent: a delivery receipt asked
// for, a sender or visible recipient the envelope does not match, a recipient that is no plain address, or a result
// over kGmailMaxUploadBytes. Nothing is sent by this function.
[[nodiscard]] contracts::ProviderResult<std::string> gmail_submission_bytes(const contracts::MessageBytes& prepared,
                                                                            const contracts::SmtpEnvelope& envelope,
                                                                            contracts::LocalId account);

// The message bytes as the "raw" member of Gmail requests carries them: base64url without padding.
[[nodiscard]] std::string gmail_raw_text(std::string_view bytes);

}  // namespace quillpost::gmail
