#pragma once
// Reading message files: the summary and bodies of a message, single parts, attachments and invitations.
// Pure functions: they keep no state and may run on any thread at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/mime/shared_records.hpp"

namespace quillpost::mime {

struct ParsedMessage {
    contracts::MessageSummary summary;
    std::string text;
    std::optional<std::string> html;
    std::vector<std::string> references;
    std::optional<std::string> in_reply_to;
    contracts::ComposeOptions options;
    contracts::Fingerprint fingerprint;
};

// What a search index and an attachment list take of a message: its text as ParsedMessage::text and its attachments
// as its summary lists them.
struct MessageBodyText {
    std::string text;
    std::vector<contracts::AttachmentMeta> attachments;
};

struct ExtractedPart {
    std::string filename;
    std::string mime_type;
    std::optional<std::string> content_id;
    std::string bytes;
};

// Content cap of every message, and so the ceiling of every attachment budget.
inline constexpr std::uint64_t kMessageContentLimit = 104857600;

// The calendar texts of a message: the first kMaxCalendarTexts distinct ones in document order, and how many more
// distinct ones the message holds, which were left out.
inline constexpr std::size_t kMaxCalendarTexts = 8;
struct CalendarTexts {
    std::vector<std::string> texts;
    std::size_t left_out = 0;

    friend bool operator==(const CalendarTexts&, const CalendarTexts&) = default;
};

namespace detail {
class MimeTree;
}

// One message parsed once, for a caller that needs several of the readers below on the same bytes (each free
// function parses the bytes again). It borrows the bytes: they must outlive it. One thread at a time.
class MimeMessage {
  public:
    // Bytes that are no message fail with the Protocol error "Invalid MIME".
    [[nodiscard]] static std::expected<MimeMessage, contracts::ProviderError> parse(RawBytes raw);

    MimeMessage(MimeMessage&&) noexcept;
    MimeMessage& operator=(MimeMessage&&) noexcept;
    ~MimeMessage();

    // As parse_mime_message.
    ParsedMessage read(contracts::RemoteRef folder, const contracts::MessageState& state) const;
    // The text and attachments alone, as read() gives them, without the headers, the HTML body or the fingerprint
    // it also makes (for a body whose headers are stored already).
    [[nodiscard]] MessageBodyText read_body_text() const;
    // As read_mime_part, list_mime_attachments and extract_calendar_attachments.
    [[nodiscard]] std::expected<std::string, contracts::ProviderError> part(std::string_view part_id) const;
    [[nodiscard]] std::expected<std::vector<ExtractedPart>, contracts::ProviderError> attachments(
        std::span<const std::string> part_ids, std::uint64_t max_bytes) const;
    [[nodiscard]] std::expected<CalendarTexts, contracts::ProviderError> calendars() const;

  private:
    MimeMessage(RawBytes raw, std::unique_ptr<detail::MimeTree> tree);

    RawBytes raw_;
    std::unique_ptr<detail::MimeTree> tree_;
};

// Only the server's view of the message is taken from `state` (received time, flags, keywords); its bytes are
// not read, `raw` is.
[[nodiscard]] std::expected<ParsedMessage, contracts::ProviderError> parse_mime_message(
    RawBytes raw, contracts::RemoteRef folder, const contracts::MessageState& state);

// MimeMessage::read_body_text of a message that is one plain text part whose bytes are its text already (no
// transfer encoding to undo, US-ASCII or UTF-8), read from the bytes without a parse; absent for every other message,
// which then needs the parse.
[[nodiscard]] std::optional<MessageBodyText> read_plain_body_text(RawBytes raw);

// MimeMessage::read_body_text, without the parse where read_plain_body_text answers; absent for bytes that are no
// MIME message.
[[nodiscard]] std::optional<MessageBodyText> read_message_body_text(RawBytes raw);

// The content of one attachment part.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> read_mime_part(RawBytes raw,
                                                                                  std::string_view part_id);

// Attachments by part id, in the order asked, within a byte budget (never above kMessageContentLimit).
[[nodiscard]] std::expected<std::vector<ExtractedPart>, contracts::ProviderError> list_mime_attachments(
    RawBytes raw, std::span<const std::string> part_ids, std::uint64_t max_bytes);

// The distinct iCalendar texts of a message, in document order.
[[nodiscard]] std::expected<CalendarTexts, contracts::ProviderError> extract_calendar_attachments(RawBytes raw);

// Whether the candidate is the expected message, or the expected message behind one Received header of the form
// that a Gmail API import adds.
bool is_gmail_api_received_header(RawBytes expected, RawBytes candidate);

}  // namespace quillpost::mime
