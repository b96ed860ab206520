#pragma once

// Message HTML made safe for display: nothing in the result can run, and nothing can load except images that
// are embedded as data: URLs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/mime/html_sanitizer.hpp"

namespace quillpost::mime {

// One inline part of the message.
struct InlineImage {
    std::string content_id;  // matched byte for byte against "cid:" references
    std::string media_type;
    std::string bytes;
};

// A remote image the caller has already downloaded for this message.
struct CachedRemoteImage {
    std::string media_type;
    std::string bytes;
    contracts::Fingerprint source_hash;  // SHA-256 of the normalised source URL
};

struct RemoteImageRef {
    std::string url;
    contracts::Fingerprint source_hash;

    friend bool operator==(const RemoteImageRef&, const RemoteImageRef&) = default;
};

struct SanitizedHtml {
    // Empty when `shown_as_text`.
    std::string html;
    // One per distinct normalised remote image URL met in an img src, in ascending order of hash.
    std::vector<RemoteImageRef> remote_images;
    // Distinct remote images found among the cached images supplied.
    std::uint32_t cached_image_count = 0;
    // The Content-IDs of the inline images the HTML shows, in ascending order; an inline image not among them (one
    // the markup never refers to, or one past the display bounds) is for the attachment list to offer.
    std::vector<std::string> inline_images_shown;
    // The HTML was past one of the display bounds and was not read: the view shows the message's text instead.
    bool shown_as_text = false;
};

// Parsing costs time and memory in proportion to the length of the HTML and, far more, to the number of its tags
// (each "<" counts): past either bound no sanitiser parses it (display shows the message as text, compose quotes
// its text), which keeps one sanitise under about a second and a hundred megabytes whatever the message holds.
// Real mail stays far below both.
inline constexpr std::size_t kMaxSanitizedHtmlBytes = 2097152;
inline constexpr std::size_t kMaxSanitizedHtmlTags = 65536;

bool within_sanitize_bounds(std::string_view html);

inline constexpr std::size_t kMaxImagesExamined = 32;
inline constexpr std::size_t kMaxImageBytes = 2097152;
inline constexpr std::size_t kMaxImageListBytes = 8388608;
inline constexpr std::size_t kMaxEmbeddedDataUrlBytes = 12582912;

SanitizedHtml sanitize_message_html(std::string_view html, std::vector<CachedRemoteImage> cached_images,
                                    std::vector<InlineImage> inline_images);

// "data:" + media type + ";base64," + the standard base64 encoding of the bytes.
std::string image_data_url(std::string_view media_type, std::span<const std::byte> bytes);
std::string image_data_url(std::string_view media_type, std::string_view bytes);

// Amendments of a sanitiser configuration shared by the display and compose configurations.
void font_attribute_allowlist(SanitizerConfig& config);
void table_attribute_allowlist(SanitizerConfig& config, std::string_view element);
void active_content_denylist(SanitizerConfig& config);

// The display configuration: the element list, the attribute lists, the schemes and the link attributes.
SanitizerConfig display_sanitizer_config();

}  // namespace quillpost::mime
