#include "urls.hpp"

#include <array>

#include "errors.hpp"

namespace quillpost::graph {
namespace {

using contracts::ProviderResult;
using contracts::Url;

constexpr std::string_view kHex = "0123456789ABCDEF";

void percent_encode(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4U];
    out += kHex[c & 0xFU];
}

// The URL standard's path-segment set for special URLs: controls, non-ASCII, and the characters that would end or
// split a segment there.
bool in_path_segment_set(unsigned char c) {
    if (c < 0x20U || c > 0x7EU) return true;
    switch (c) {
        case ' ':
        case '"':
        case '#':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
        case '/':
        case '%':
        case '\\':
            return true;
        default:
            return false;
    }
}

void form_encode(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                          c == '-' || c == '.' || c == '_';
        if (kept) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            percent_encode(out, c);
        }
    }
}

// The URL's text up to its path, without path, query and fragment.
std::string origin_prefix(const Url& url) {
    std::string out = url.scheme() + "://";
    out += url.host_and_port();
    return out;
}

[[nodiscard]] ProviderResult<Url> reparse(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) return std::unexpected(invalid_graph_response());
    return std::move(*parsed);
}

}  // namespace

ProviderResult<Url> parse_graph_base(std::string_view text) {
    auto parsed = Url::parse(text);
    if (!parsed || parsed->has_opaque_path() || !parsed->has_host() || parsed->has_credentials() || parsed->query() ||
        parsed->fragment() || parsed->path_segments().empty() || !parsed->path_segments().back().empty()) {
        return std::unexpected(invalid_graph_response());
    }
    return std::move(*parsed);
}

ProviderResult<Url> graph_url(const Url& base, std::span<const std::string_view> segments) {
    if (base.has_opaque_path() || !base.has_host()) return std::unexpected(invalid_graph_response());
    std::string text = origin_prefix(base);
    auto base_segments = base.path_segments();
    if (!base_segments.empty() && base_segments.back().empty()) base_segments.pop_back();
    for (const auto& segment : base_segments) {
        text += '/';
        text += segment;
    }
    for (const auto segment : segments) {
        if (segment == "." || segment == "..") continue;
        text += '/';
        for (const char ch : segment) {
            const auto c = static_cast<unsigned char>(ch);
            if (in_path_segment_set(c)) {
                percent_encode(text, c);
            } else {
                text += ch;
            }
        }
    }
    if (base_segments.empty() && segments.size() == 0) text += '/';
    return reparse(text);
}

ProviderResult<Url> graph_url(const Url& base, std::initializer_list<std::string_view> segments) {
    return graph_url(base, std::span<const std::string_view>(segments.begin(), segments.size()));
}

ProviderResult<Url> with_query(const Url& url, std::initializer_list<QueryPair> pairs) {
    std::string text = origin_prefix(url) + url.path();
    char separator = '?';
    for (const auto& [name, value] : pairs) {
        text += separator;
        separator = '&';
        form_encode(text, name);
        text += '=';
        form_encode(text, value);
    }
    return reparse(text);
}

std::optional<KeyFormPath> graph_key_form_path(std::string_view path) {
    for (const std::string_view word : {std::string_view("mailFolders"), std::string_view("calendars")}) {
        const std::string needle = "/" + std::string(word) + "/";
        const auto at = path.find(needle);
        if (at == std::string_view::npos) continue;
        const auto prefix = path.substr(0, at);
        const auto rest = path.substr(at + needle.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        std::string key;
        for (const char c : rest.substr(0, slash)) {
            key += c;
            if (c == '\'') key += '\'';
        }
        return KeyFormPath{.path = std::string(prefix) + "/" + std::string(word) + "('" + key + "')/" +
                                   std::string(rest.substr(slash + 1)),
                           .word_at = prefix.size() + 1,
                           .word_size = word.size()};
    }
    return std::nullopt;
}

bool KeyFormPath::matches(std::string_view link_path) const {
    if (link_path.size() != path.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool in_word = i >= word_at && i < word_at + word_size;
        if (in_word ? lower(path[i]) != lower(link_path[i]) : path[i] != link_path[i]) return false;
    }
    return true;
}

ProviderResult<Url> graph_continuation_url(const Url& base, std::string_view link, const Url& request) {
    if (link.size() > kMaxContinuationLinkBytes) return std::unexpected(invalid_graph_response());
    auto parsed = Url::parse(link);
    if (!parsed) return std::unexpected(invalid_graph_response());
    if (parsed->origin() != base.origin()) return std::unexpected(invalid_graph_response());
    const auto request_path = request.path();
    const auto link_path = parsed->path();
    if (link_path != request_path) {
        const auto alternative = graph_key_form_path(request_path);
        if (!alternative || !alternative->matches(link_path)) return std::unexpected(invalid_graph_response());
    }
    if (parsed->has_credentials() || parsed->fragment()) return std::unexpected(invalid_graph_response());
    return std::move(*parsed);
}

}  // namespace quillpost::graph
