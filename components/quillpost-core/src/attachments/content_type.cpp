// What the bytes of an attachment are, read by libmagic, and whether that agrees with the attachment's name. The
// desktop's handler may pick the program for a file by its content rather than its name (xdg-open without a known
// desktop does), so a page named "invoice.pdf" must not be able to open as HTML.

#include <magic.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/core/attachments.hpp"

namespace quillpost::core {

namespace {

struct MagicCookieClose {
    void operator()(magic_t cookie) const noexcept { magic_close(cookie); }
};
using MagicCookie = std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCookieClose>;

// Types that a browser or an image viewer runs or renders with script, whatever name they carry.
constexpr std::array<std::string_view, 10> kActiveTypes{
    "text/html",       "text/xml",        "application/xml",        "application/xhtml+xml", "image/svg+xml",
    "text/javascript", "application/javascript", "application/x-javascript", "application/ecmascript",
    "text/ecmascript"};

struct Family {
    std::vector<std::string_view> extensions;
    std::vector<std::string_view> types;  // exact, or a prefix when it ends in "." or "/"
    bool any_text = false;                          // every text/ type that is not active
};

// A name's extension and the types its content may be detected as. Detection of audio and video is loose (many
// files carry no magic at all), so those also take what libmagic cannot name; nothing else does.
const std::array<Family, 16>& families() {
    static const std::array<Family, 16> table{{
        {{"txt", "log", "md", "csv", "tsv"}, {"application/json", "application/x-empty", "inode/x-empty"}, true},
        {{"ics"}, {"text/calendar", "text/plain"}},
        {{"vcf"}, {"text/vcard", "text/x-vcard", "text/directory", "text/plain"}},
        {{"eml"}, {"message/rfc822", "message/news", "text/plain"}},
        {{"rtf"}, {"text/rtf", "application/rtf"}},
        {{"pdf"}, {"application/pdf"}},
        {{"png"}, {"image/png"}},
        {{"jpg", "jpeg"}, {"image/jpeg"}},
        {{"gif"}, {"image/gif"}},
        {{"tif", "tiff"}, {"image/tiff"}},
        {{"bmp"}, {"image/bmp", "image/x-ms-bmp"}},
        {{"webp"}, {"image/webp"}},
        {{"heic"}, {"image/heic", "image/heif", "image/heic-sequence", "image/heif-sequence"}},
        {{"doc", "xls", "ppt"},
         {"application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/vnd.ms-office",
          "application/x-ole-storage", "application/cdfv2"}},
        {{"docx", "xlsx", "pptx", "odt", "ods", "odp", "zip"},
         {"application/vnd.openxmlformats-officedocument.", "application/vnd.oasis.opendocument.", "application/zip"}},
        {{"mp3", "wav", "m4a", "mp4", "mov"},
         {"audio/", "video/mp4", "video/quicktime", "video/x-m4v", "application/octet-stream"}},
    }};
    return table;
}

bool type_matches(std::string_view type, std::string_view pattern) {
    if (pattern.ends_with('.') || pattern.ends_with('/')) return type.starts_with(pattern);
    return type == pattern;
}

}  // namespace

std::optional<std::string> detected_media_type(std::string_view contents) {
    MagicCookie cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ELF));
    if (!cookie || magic_load(cookie.get(), nullptr) != 0) return std::nullopt;
    const char* type = magic_buffer(cookie.get(), contents.data(), contents.size());
    if (type == nullptr) return std::nullopt;
    return contracts::text::to_ascii_lower(type);
}

bool media_type_agrees_with_name(std::string_view name, std::string_view detected_type) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = contracts::text::to_ascii_lower(name.substr(dot + 1));
    const std::string type = contracts::text::to_ascii_lower(detected_type);
    if (std::ranges::find(kActiveTypes, type) != kActiveTypes.end() || type.find("script") != std::string::npos) {
        return false;
    }
    for (const Family& family : families()) {
        if (std::ranges::find(family.extensions, extension) == family.extensions.end()) continue;
        if (family.any_text && type.starts_with("text/")) return true;
        return std::ranges::any_of(family.types, [&](std::string_view pattern) { return type_matches(type, pattern); });
    }
    return false;
}

bool content_agrees_with_name(std::string_view name, std::string_view contents) {
    const auto type = detected_media_type(contents);
    return type && media_type_agrees_with_name(name, *type);
}

}  // namespace quillpost::core
