#include "quillpost/contracts/text/xml_markup.hpp"

#include <algorithm>

namespace quillpost::contracts::text {
namespace {

// The offset just past `end` from `from`, or the text's size when it never comes.
std::size_t past(std::string_view text, std::size_t from, std::string_view end) {
    auto at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

}  // namespace

bool xml_markup_exceeds(std::string_view text, XmlMarkupLimits limits) {
    std::size_t elements = 0;
    std::size_t attributes = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('<', i);
        if (open == std::string_view::npos) break;
        auto rest = text.substr(open);
        if (rest.starts_with("<!--")) {
            i = past(text, open + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = past(text, open + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = past(text, open + 2, "?>");
        } else if (rest.starts_with("<!") || rest.starts_with("</")) {
            i = open + 2;
        } else {
            if (++elements > limits.elements) return true;
            // Up to the tag's end: a quoted value may hold '>' and '=', never '<'.
            char quote = 0;
            for (i = open + 1; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '<') break;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > limits.attributes) return true;
                } else if (c == '>') {
                    break;
                }
            }
        }
    }
    return false;
}

bool names_repeat(std::vector<std::string_view>& names) {
    std::ranges::sort(names);
    return std::ranges::adjacent_find(names) != names.end();
}

void XmlNamespaceScopes::declare(std::string_view prefix, std::string uri) {
    auto found = bound_.find(prefix);
    if (found == bound_.end()) found = bound_.emplace(std::string(prefix), std::vector<std::string>()).first;
    found->second.push_back(std::move(uri));
    declared_.emplace_back(prefix);
}

void XmlNamespaceScopes::close() {
    if (marks_.empty()) return;
    while (declared_.size() > marks_.back()) {
        bound_.find(declared_.back())->second.pop_back();
        declared_.pop_back();
    }
    marks_.pop_back();
}

std::optional<std::string_view> XmlNamespaceScopes::lookup(std::string_view prefix) const {
    auto found = bound_.find(prefix);
    if (found == bound_.end() || found->second.empty()) return std::nullopt;
    return std::string_view(found->second.back());
}

}  // namespace quillpost::contracts::text
