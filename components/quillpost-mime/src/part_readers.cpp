#include <algorithm>
#include <unordered_set>

#include "errors.hpp"
#include "mime_tree.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

using detail::MimeTree;

constexpr std::size_t kMaxRequestedParts = 256;
constexpr std::uint64_t kMaxCalendarBytes = 4194304;
constexpr std::size_t kMaxCalendars = 8;

std::optional<std::size_t> attachment_index(const MimeTree& tree, std::string_view part_id) {
    std::optional<std::uint64_t> id = detail::read_part_id(part_id);
    if (!id) return std::nullopt;
    const auto& list = tree.attachments();
    if (std::find(list.begin(), list.end(), *id) == list.end()) return std::nullopt;
    return static_cast<std::size_t>(*id);
}

bool ends_with_ics(std::string_view name) {
    constexpr std::string_view suffix = ".ics";
    if (name.size() < suffix.size()) return false;
    return g_ascii_strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool is_calendar_part(const detail::TreePart& part) {
    if (detail::find_header(g_mime_object_get_header_list(part.object), "Content-Type") != nullptr) {
        GMimeContentType* type = g_mime_object_get_content_type(part.object);
        const char* media = type == nullptr ? nullptr : g_mime_content_type_get_media_type(type);
        const char* sub = type == nullptr ? nullptr : g_mime_content_type_get_media_subtype(type);
        if (media != nullptr && sub != nullptr && g_ascii_strcasecmp(media, "text") == 0 &&
            g_ascii_strcasecmp(sub, "calendar") == 0)
            return true;
    }
    std::optional<std::string> name = detail::part_filename(part);
    return name.has_value() && ends_with_ics(*name);
}

}  // namespace

std::expected<std::string, ProviderError> read_mime_part(RawBytes raw, std::string_view part_id) {
    std::optional<MimeTree> tree = MimeTree::parse(raw);
    if (!tree) return std::unexpected(detail::protocol(detail::text::kInvalidMime));
    std::optional<std::size_t> index = attachment_index(*tree, part_id);
    if (!index) return std::unexpected(detail::not_found());
    return tree->content(*index);
}

std::expected<std::vector<ExtractedPart>, ProviderError> list_mime_attachments(RawBytes raw,
                                                                               std::span<const std::string> part_ids,
                                                                               std::uint64_t max_bytes) {
    if (part_ids.size() > kMaxRequestedParts) {
        return std::unexpected(detail::protocol(detail::text::kTooManyAttachments));
    }
    std::optional<MimeTree> tree = MimeTree::parse(raw);
    if (!tree) return std::unexpected(detail::protocol(detail::text::kInvalidMime));
    const std::uint64_t limit = std::min(max_bytes, kMessageContentLimit);
    std::uint64_t total = 0;
    std::unordered_set<std::uint64_t> seen;
    std::vector<ExtractedPart> result;
    for (const std::string& part_id : part_ids) {
        std::optional<std::uint64_t> id = detail::read_part_id(part_id);
        if (!id) return std::unexpected(detail::not_found());
        if (!seen.insert(*id).second) return std::unexpected(detail::protocol(detail::text::kDuplicateAttachment));
        std::optional<std::size_t> index = attachment_index(*tree, part_id);
        if (!index) return std::unexpected(detail::not_found());
        const detail::TreePart& part = tree->parts()[*index];
        std::string bytes = tree->content(*index);
        total = bytes.size() > UINT64_MAX - total ? UINT64_MAX : total + bytes.size();
        if (total > limit) return std::unexpected(detail::too_large(limit));
        result.push_back(ExtractedPart{detail::part_filename(part).value_or("attachment"), detail::part_mime_type(part),
                                       detail::part_content_id(part), std::move(bytes)});
    }
    return result;
}

std::expected<std::vector<std::string>, ProviderError> extract_calendar_attachments(RawBytes raw) {
    std::optional<MimeTree> tree = MimeTree::parse(raw);
    if (!tree) return std::unexpected(detail::protocol(detail::text::kInvalidMime));
    std::vector<std::string> calendars;
    for (std::size_t index = 0; index < tree->parts().size(); ++index) {
        const detail::TreePart& part = tree->parts()[index];
        if (part.headers == nullptr || g_mime_header_list_get_count(part.headers) == 0) continue;
        if (!is_calendar_part(part)) continue;
        std::string content = tree->content(index);
        if (content.size() > kMaxCalendarBytes) return std::unexpected(detail::too_large(kMaxCalendarBytes));
        if (!detail::is_valid_utf8(content)) return std::unexpected(detail::protocol(detail::text::kCalendarNotUtf8));
        if (std::find(calendars.begin(), calendars.end(), content) != calendars.end()) continue;
        if (calendars.size() == kMaxCalendars) {
            return std::unexpected(detail::protocol(detail::text::kTooManyCalendars));
        }
        calendars.push_back(std::move(content));
    }
    return calendars;
}

}  // namespace quillpost::mime
