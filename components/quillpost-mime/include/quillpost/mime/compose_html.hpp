#pragma once

// Compose HTML: quoting another message's HTML with its styles confined to the quote, and cleaning whole draft
// bodies so that quoted blocks keep their look through every save.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/mime/html_sanitizer.hpp"

namespace quillpost::mime {

inline constexpr std::size_t kMaxQuotedBlocks = 128;
inline constexpr std::size_t kMaxInlineImageSources = 256;

// A source message's HTML prepared for quoting; images survive only as "cid:" references to the allowed ids.
std::string sanitize_compose_html(std::string_view html, std::span<const std::string> allowed_content_ids);

// A whole draft body: the user's own text by the strict editor rules, each quoted block by the compose rules.
std::string mark_quoted_html(std::string_view html, std::span<const std::string> allowed_content_ids);

// The content ids that img sources refer to ("cid:" prefix, case-sensitive), in document order, duplicates kept.
std::vector<std::string> inline_image_sources(std::string_view html);

// The attribute filters of the two operations above, with the allowed content ids.
std::optional<std::string> filter_compose_attribute(std::span<const std::string> allowed_content_ids,
                                                    std::string_view element, std::string_view attribute,
                                                    std::string_view value);
std::optional<std::string> filter_html_attribute(std::span<const std::string> allowed_content_ids,
                                                 std::string_view element, std::string_view attribute,
                                                 std::string_view value);

// The editor's style rules: all declarations accepted or the whole attribute dropped.
std::optional<std::string> filter_editor_style(std::string_view value);

SanitizerConfig compose_sanitizer_config(bool images_allowed);
SanitizerConfig editor_sanitizer_config(bool images_allowed);

}  // namespace quillpost::mime
