/*
 * Extracts single parts, groups of attachments and calendar texts from a message. The MimeMessage
 * methods work on the tree that is already parsed, while the free functions at the end parse raw
 * bytes, make one such call and drop the tree. Attachment ids are checked through
 * attachment_index, so the id of a part that is no attachment is answered as not found. A group of
 * attachments succeeds or fails as a whole, whereas the calendar reader skips what it cannot use
 * and carries on.
 */
#include <algorithm>
#include <unordered_set>

#include "errors.hpp"
#include "mime_tree.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/mime/file_names.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

using detail::MimeTree;

constexpr std::size_t kMaxRequestedParts = 256;
// Compared with the decoded text, not the encoded size in the message; a text of exactly this size
// is still read.
constexpr std::uint64_t kMaxCalendarBytes = 4194304;

std::optional<std::size_t> attachment_index(const MimeTree& tree, std::string_view part_id) {
    std::optional<std::uint64_t> id = detail::read_part_id(part_id);
    // The order matters: the bound is tested on the 64-bit value before it is narrowed to size_t
    // and before is_attachment sees it.
    if (!id || *id >= tree.parts().size() || !tree.is_attachment(static_cast<std::size_t>(*id))) return std::nullopt;
    return static_cast<std::size_t>(*id);
}

bool ends_with_ics(std::string_view name) {
    constexpr std::string_view suffix = ".ics";
    // Without this check the pointer arithmetic below would start before the name. "Invite.ICS"
    // matches, as case is ignored.
    if (name.size() < suffix.size()) return false;
    return g_ascii_strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool is_calendar_part(const detail::TreePart& part) {
    // The type counts just when the part carries a Content-Type header of its own; otherwise the
    // file name decides. An "invite.ics" declared as application/octet-stream is thus still a
    // calendar.
    if (detail::find_header(g_mime_object_get_header_list(part.object), "Content-Type") != nullptr &&
        part.type == "text" && part.subtype == "calendar")
        return true;
    std::optional<std::string> name = detail::header_filename(part);
    return name.has_value() && ends_with_ics(*name);
}

}  // namespace

std::expected<std::string, ProviderError> MimeMessage::part(std::string_view part_id) const {
    std::optional<std::size_t> index = attachment_index(*tree_, part_id);
    if (!index) return std::unexpected(detail::not_found());
    return tree_->bytes(*index);
}

std::expected<std::vector<ExtractedPart>, ProviderError> MimeMessage::attachments(std::span<const std::string> part_ids,
                                                                                  std::uint64_t max_bytes) const {
    if (part_ids.size() > kMaxRequestedParts) {
        return std::unexpected(detail::protocol(contracts::kTooManyAttachments));
    }
    // The caller can lower the limit but not raise it above kMessageContentLimit.
    const std::uint64_t limit = std::min(max_bytes, kMessageContentLimit);
    std::uint64_t total = 0;
    std::unordered_set<std::uint64_t> seen;
    std::vector<ExtractedPart> result;
    for (const std::string& part_id : part_ids) {
        std::optional<std::uint64_t> id = detail::read_part_id(part_id);
        if (!id) return std::unexpected(detail::not_found());
        // Duplicates are found by the parsed number, not by the spelling of the id. This runs
        // before the lookup, so an id repeated later in the list fails before its part is decoded
        // again.
        if (!seen.insert(*id).second) return std::unexpected(detail::protocol(contracts::kDuplicateAttachment));
        std::optional<std::size_t> index = attachment_index(*tree_, part_id);
        if (!index) return std::unexpected(detail::not_found());
        std::string bytes = tree_->bytes(*index);
        // The sum sticks at UINT64_MAX instead of wrapping round to a small value that would pass
        // the limit. With a limit of 10, parts of 6 and 5 bytes reach 11 on the second one, and
        // the call fails without handing back the first.
        total = bytes.size() > UINT64_MAX - total ? UINT64_MAX : total + bytes.size();
        if (total > limit) return std::unexpected(detail::too_large(limit));
        std::string mime_type = detail::part_mime_type(*tree_, *index);
        std::string filename = detail::part_filename(*tree_, *index).value_or(part_file_name("attachment", mime_type));
        result.push_back(ExtractedPart{std::move(filename), std::move(mime_type),
                                       detail::part_content_id(tree_->parts()[*index]), std::move(bytes)});
    }
    return result;
}

// A calendar part is read as text whether it is inline or attached; one that is too large is passed over rather
// than costing the invitations beside it, and so are those past the count, which are only counted.
std::expected<CalendarTexts, ProviderError> MimeMessage::calendars() const {
    CalendarTexts calendars;
    std::vector<std::string> later;
    for (std::size_t index = 0; index < tree_->parts().size(); ++index) {
        const detail::TreePart& part = tree_->parts()[index];
        if (part.headers == nullptr || g_mime_header_list_get_count(part.headers) == 0) continue;
        if (part.kind == detail::BodyKind::Container || !is_calendar_part(part)) continue;
        std::string content = tree_->text(index);
        // Texts dropped here, for size or for invalid UTF-8, are not added to left_out.
        if (content.size() > kMaxCalendarBytes || !detail::is_valid_utf8(content)) continue;
        std::vector<std::string>& texts = calendars.texts;
        if (std::find(texts.begin(), texts.end(), content) != texts.end()) continue;
        if (texts.size() < kMaxCalendarTexts) {
            texts.push_back(std::move(content));
        } else if (std::find(later.begin(), later.end(), content) == later.end()) {
            // The content is kept, not just a count, so that repeats past the maximum are counted
            // once. If the maximum were 2, the texts A, B, A, C, C would give A and B with
            // left_out at 1.
            later.push_back(std::move(content));
        }
    }
    calendars.left_out = later.size();
    return calendars;
}

std::expected<std::string, ProviderError> read_mime_part(RawBytes raw, std::string_view part_id) {
    auto message = MimeMessage::parse(raw);
    if (!message) return std::unexpected(message.error());
    return message->part(part_id);
}

std::expected<std::vector<ExtractedPart>, ProviderError> list_mime_attachments(RawBytes raw,
                                                                               std::span<const std::string> part_ids,
                                                                               std::uint64_t max_bytes) {
    // Checked before the parse, so a request with too many ids fails without its cost.
    // MimeMessage::attachments repeats the test for callers that already hold a parsed message.
    if (part_ids.size() > kMaxRequestedParts) {
        return std::unexpected(detail::protocol(contracts::kTooManyAttachments));
    }
    auto message = MimeMessage::parse(raw);
    if (!message) return std::unexpected(message.error());
    return message->attachments(part_ids, max_bytes);
}

std::expected<CalendarTexts, ProviderError> extract_calendar_attachments(RawBytes raw) {
    auto message = MimeMessage::parse(raw);
    if (!message) return std::unexpected(message.error());
    return message->calendars();
}

}  // namespace quillpost::mime
