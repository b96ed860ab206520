/*
 * Adds a chosen picture to a draft's attachment list and, for existing HTML, works out which
 * listed pictures may be shown. Both paths rely on detect_inline_image, and an entry counts as
 * inline when it has a content id. A refused picture leaves the list as it was.
 */
#include <algorithm>

#include "compose/compose_steps.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/compose_html.hpp"

namespace quillpost::core::compose {

std::expected<void, contracts::CoreError> add_inline_image(const ChosenFiles& chosen,
                                                           std::vector<ResolvedAttachment>& list,
                                                           const std::string& path, std::uint64_t limit) {
    auto file = open_selected_regular_file(chosen, path, kMaxInlineImageBytes);
    if (!file) return std::unexpected(std::move(file.error()));
    auto type = detect_inline_image(file->bytes);
    if (!type) return std::unexpected(contracts::protocol_core_error(texts::kChooseSupportedImage));
    std::string content_id = inline_image_content_id(file->bytes);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const ResolvedAttachment& entry) { return entry.content_id == content_id; });
    if (same != list.end()) {
        // A picture already present is moved to the end instead of being stored twice: choosing A
        // again in A, B, C gives B, C, A. No limit is checked, as nothing grows.
        std::rotate(same, same + 1, list.end());
        return {};
    }
    std::size_t inline_count = 0;
    std::uint64_t inline_bytes = 0;
    std::uint64_t total = 0;
    for (const auto& entry : list) {
        total += entry.data.size();
        if (!entry.content_id) continue;
        ++inline_count;
        inline_bytes += entry.data.size();
    }
    if (inline_count >= kMaxInlineImages || inline_bytes + file->bytes.size() > kMaxInlineImagesBytes) {
        return std::unexpected(contracts::protocol_core_error(texts::kTooManyInlineImages));
    }
    if (list.size() >= kMaxDraftAttachments) {
        return std::unexpected(contracts::protocol_core_error(contracts::kTooManyAttachments));
    }
    // The total covers ordinary attachments too and may already exceed the limit. The comparison
    // keeps the unsigned subtraction from wrapping: limit 10 and total 12 leave 0.
    const std::uint64_t remaining = limit > total ? limit - total : 0;
    if (file->bytes.size() > remaining) return std::unexpected(too_large_error(limit));
    auto name = usable_file_name(path);
    if (!name) return std::unexpected(contracts::protocol_core_error(texts::kImageNameInvalid));
    list.push_back({std::move(*name), std::string(*type), std::move(file->bytes), std::move(content_id)});
    return {};
}

std::string check_referenced_inline_images(std::span<const ResolvedAttachment> list, std::string_view html) {
    std::vector<std::string> usable;
    for (const auto& entry : list) {
        if (!entry.content_id || entry.data.size() > kMaxInlineImageBytes) continue;
        // Stored entries are decoded again here, so an id is passed on only if its data is a whole
        // picture now; the cheaper size test comes first.
        if (detect_inline_image(entry.data)) usable.push_back(*entry.content_id);
    }
    return mime::mark_quoted_html(html, usable);
}

}  // namespace quillpost::core::compose
