#include "quillpost/mime/file_names.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::mime {

namespace {

// Besides controls and the characters no file system takes: the marks that change the direction of text or are
// not seen at all (ALM, zero-width space and joiners, LRM and RLM, embeddings and isolates, word joiner and
// invisible operators, the byte order mark). In a name they only serve to make it look other than it is.
bool is_invisible_mark(char32_t cp) {
    return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

bool is_replaced(char32_t cp) {
    return contracts::text::is_control(cp) || is_invisible_mark(cp) ||
           std::u32string_view(U"\"*:<>?|").find(cp) != std::u32string_view::npos;
}

// The longest ending after a last dot that is kept as an extension when a long name is cut.
constexpr std::size_t kMaxExtensionBytes = 16;

void trim_dots_and_spaces(std::string& text) {
    const std::size_t first = text.find_first_not_of(". ");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(". ") - first + 1);
}

// At most the first `size` bytes, never ending inside a character.
void cut_to(std::string& text, std::size_t size) {
    if (text.size() <= size) return;
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}

// A name over the limit gives up the end of its stem and keeps its extension ("report.pdf" stays a PDF): what
// program opens the file, and what the user sees it as, depends on the extension.
std::string shortened(std::string name, std::size_t limit) {
    const std::size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes &&
        name.find(' ', dot) == std::string::npos) {
        extension = name.substr(dot);
        name.erase(dot);
    }
    cut_to(name, limit - extension.size());
    name.erase(name.find_last_not_of(". ") + 1);
    return name + extension;
}

// CON, PRN, AUX, NUL, CLOCK$, and COM or LPT with a number from 1 to 9, before the first dot, in any case.
bool is_device_name(std::string_view name) {
    std::string stem = contracts::text::to_ascii_upper(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CLOCK$") return true;
    if (stem.size() <= 3 || (!stem.starts_with("COM") && !stem.starts_with("LPT"))) return false;
    std::string_view number = std::string_view(stem).substr(3);
    if (number.front() == '+') number.remove_prefix(1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return false;
    number.remove_prefix(std::min(number.find_first_not_of('0'), number.size()));
    return number.size() == 1 && number != "0";
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kExtensions{{
    {"text/csv", "csv"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"text/plain", "txt"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"text/vcard", "vcf"},
    {"text/calendar", "ics"},
    {"message/rfc822", "eml"},
    {"application/pdf", "pdf"},
}};

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    std::string out;
    out.reserve(std::min(name.size(), 4 * kMaxFileNameBytes));
    std::size_t pos = 0;
    while (pos < name.size()) {
        std::size_t start = pos;
        std::optional<char32_t> cp = contracts::text::decode_utf8(name, pos);
        if (!cp) {
            out.push_back('_');
            pos = start + 1;
        } else if (is_replaced(*cp)) {
            out.push_back('_');
        } else {
            out.append(name.substr(start, pos - start));
        }
    }
    trim_dots_and_spaces(out);
    if (out.size() > kMaxFileNameBytes) out = shortened(std::move(out), kMaxFileNameBytes);
    if (out.empty()) return "attachment";
    if (is_device_name(out)) {
        // The mark goes in front; the name gives up the end of its stem rather than outgrow the limit.
        if (out.size() + 1 > kMaxFileNameBytes) out = shortened(std::move(out), kMaxFileNameBytes - 1);
        out.insert(0, "_");
    }
    return out;
}

std::string part_file_name(std::string_view filename, std::string_view mime_type) {
    std::string name = sanitize_file_name(filename);
    std::size_t dot = name.find('.', 1);
    if (dot != std::string::npos) return name;
    for (const auto& [type, extension] : kExtensions) {
        if (type == mime_type) return sanitize_file_name(name + "." + std::string(extension));
    }
    return name;
}

}  // namespace quillpost::mime
