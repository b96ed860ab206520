#include "quillpost/mime/file_names.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::mime {

namespace {

bool is_replaced(char32_t cp) {
    return contracts::text::is_control(cp) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           std::u32string_view(U"\"*:<>?|").find(cp) != std::u32string_view::npos;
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
    std::size_t pos = 0;
    while (pos < name.size()) {
        std::size_t start = pos;
        std::optional<char32_t> cp = contracts::text::decode_utf8(name, pos);
        std::size_t length = cp ? pos - start : 1;
        if (out.size() + length > kMaxFileNameBytes) break;
        if (!cp) {
            out.push_back('_');
            ++pos;
        } else if (is_replaced(*cp)) {
            out.push_back('_');
        } else {
            out.append(name.substr(start, length));
        }
    }
    std::size_t first = out.find_first_not_of(". ");
    if (first == std::string::npos) return "attachment";
    out = out.substr(first, out.find_last_not_of(". ") - first + 1);
    if (is_device_name(out)) {
        // The mark goes in front; the name gives up its last characters rather than outgrow the limit.
        while (out.size() + 1 > kMaxFileNameBytes) {
            std::size_t last = out.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(out[last]) & 0xC0) == 0x80) --last;
            out.erase(last);
        }
        out.erase(out.find_last_not_of(". ") + 1);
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
