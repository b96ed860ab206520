#pragma once
// Writing composed messages: the draft form (with Bcc and the private compose headers) and the submission form
// (without them, with the SMTP envelope). Safe to call from any thread at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/mime/shared_records.hpp"

namespace quillpost::mime {

struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;  // type/subtype without parameters
    // Borrowed: the bytes must stay alive until the build call returns.
    RawBytes data;
    // With a content id the attachment is an inline part that the HTML refers to by "cid:".
    std::optional<std::string> content_id;
};

struct OutgoingMessage {
    contracts::Address from;
    std::optional<contracts::Address> sender;
    std::vector<contracts::Address> to;
    std::vector<contracts::Address> cc;
    std::vector<contracts::Address> bcc;
    std::vector<contracts::Address> reply_to;
    std::string subject;
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::vector<OutgoingAttachment> attachments;
    contracts::ComposeOptions options;
};

struct PreparedSubmission {
    contracts::SmtpEnvelope envelope;
    contracts::MessageBytes message;
};

// A message without a Message-ID gets one from the clock and the random source; the Date header is the clock's
// time, and the part boundaries are drawn from the random source.
[[nodiscard]] std::expected<contracts::MessageBytes, contracts::ProviderError> build_draft_message(
    const OutgoingMessage& message, std::uint64_t size_limit, const contracts::Clock& clock,
    contracts::RandomSource& random);
[[nodiscard]] std::expected<PreparedSubmission, contracts::ProviderError> prepare_submission(
    const OutgoingMessage& message, std::uint64_t size_limit, const contracts::Clock& clock,
    contracts::RandomSource& random);

[[nodiscard]] std::expected<void, contracts::ProviderError> validate_outgoing_headers(const OutgoingMessage& message);
// `private_headers` keeps Bcc and the X-Quillpost-* compose headers (drafts); submissions leave them out.
[[nodiscard]] std::expected<contracts::MessageBytes, contracts::ProviderError> build_outgoing_message(
    const OutgoingMessage& message, bool private_headers, std::uint64_t size_limit, const contracts::Clock& clock,
    contracts::RandomSource& random);

bool is_valid_mailbox(std::string_view address);
// Adds the value's length to `total` (saturating) and refuses control characters and a total above the header
// budget of one message.
[[nodiscard]] std::expected<void, contracts::ProviderError> check_header_value(std::uint64_t& total,
                                                                               std::string_view value);

}  // namespace quillpost::mime
