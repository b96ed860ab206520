/*
 * Checks entity tags and brings them to quoted strong form: the report variant tries the strict
 * check first, then quotes a bare token, so abc-1 becomes "abc-1" and a tag already quoted passes
 * unchanged.
 */
#include "etags.hpp"

#include <algorithm>

namespace quillpost::dav {

std::optional<std::string> caldav_strong_etag(std::string_view text) {
    // The size test keeps a lone quote from counting as both opening and closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    auto inner = text.substr(1, text.size() - 2);
    bool plain = std::all_of(inner.begin(), inner.end(), [](char c) { return c == '!' || (c >= 0x23 && c <= 0x7E); });
    if (!plain) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> normalize_report_etag(std::string_view text) {
    if (auto strong = caldav_strong_etag(text)) return strong;
    constexpr std::size_t kMaxBareToken = 128;
    if (text.empty() || text.size() > kMaxBareToken) return std::nullopt;
    bool token = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!token) return std::nullopt;
    return "\"" + std::string(text) + "\"";
}

}  // namespace quillpost::dav
