#include "quillpost/mime/html_sanitizer.hpp"

#include <algorithm>

#include "quillpost/mime/html_document.hpp"
#include "url_policy.hpp"

namespace quillpost::mime {

namespace {

// Re-parsing what was written can still move nodes (an unwrapped element may leave markup the parser nests
// differently); writing the re-parsed tree until it stops changing makes the output read back as written. Most
// text settles on the first re-reading; misnested formatting runs that the parser reopens in every block can take
// several (more than four for a fuzzed run of 1,450 bytes), and links inside links in nested lists move one level a
// reading (17 readings for a fuzzed text of 733 bytes). Each round costs one parse: at least 16 rounds are given,
// and more while the text read so far stays within a budget of bytes, up to a last bound on rounds.
constexpr int kMinSettlingRounds = 16;
constexpr int kMaxSettlingRounds = 256;
constexpr std::size_t kSettlingBytes = 8 << 20;

bool attribute_allowed(const SanitizerConfig& config, const html::Node& element, std::string_view name) {
    if (config.generic_attributes.contains(name)) return true;
    auto listed = config.element_attributes.find(element.name());
    return listed != config.element_attributes.end() && listed->second.contains(name);
}

void clean_attributes(html::Node& element, const SanitizerConfig& config, const AttributeFilter& filter) {
    const bool link = element.is_html("a");
    std::vector<html::Attribute> kept;
    for (html::Attribute& attribute : element.attributes()) {
        if (!attribute_allowed(config, element, attribute.name)) continue;
        if (link && std::any_of(config.link_attributes.begin(), config.link_attributes.end(),
                                [&](const auto& set) { return set.first == attribute.name; })) {
            continue;
        }
        // cite joins href and src: it is a URL too, and a page that follows it must not meet a script URL.
        if (attribute.name == "href" || attribute.name == "src" || attribute.name == "cite") {
            std::optional<std::string> scheme = detail::url_scheme(attribute.value);
            const bool data_image =
                config.data_image_sources && scheme == "data" && attribute.name == "src" && element.is_html("img");
            if (scheme && !config.url_schemes.contains(*scheme) && !data_image) continue;
        }
        std::optional<std::string> value =
            filter ? filter(element.name(), attribute.name, attribute.value) : std::optional(attribute.value);
        if (!value) continue;
        kept.push_back(html::Attribute{std::move(attribute.name), std::move(*value)});
    }
    if (link) {
        for (const auto& [name, value] : config.link_attributes) kept.push_back(html::Attribute{name, value});
    }
    element.attributes() = std::move(kept);
}

void clean_tree(html::Node& root, const SanitizerConfig& config, const AttributeFilter& filter) {
    html::Node* node = root.first_child();
    while (node != nullptr) {
        switch (node->type()) {
            case html::NodeType::Text:
                node = node->next_in(&root);
                break;
            case html::NodeType::Element: {
                if (config.removed_with_content.contains(node->name())) {
                    html::Node* next = node->next_in(&root, false);
                    node->detach();
                    node = next;
                } else if (node->ns() != html::Namespace::Html || !config.elements.contains(node->name())) {
                    html::Node* next =
                        node->first_child() != nullptr ? node->first_child() : node->next_in(&root, false);
                    node->unwrap();
                    node = next;
                } else {
                    clean_attributes(*node, config, filter);
                    node = node->next_in(&root);
                }
                break;
            }
            default: {
                html::Node* next = node->next_in(&root, false);
                node->detach();
                node = next;
            }
        }
    }
}

}  // namespace

std::optional<std::string> settle_html(std::string html, std::size_t enclosing) {
    std::size_t read = 0;
    for (int round = 0;; ++round) {
        if (round >= kMaxSettlingRounds || (round >= kMinSettlingRounds && read > kSettlingBytes)) return std::nullopt;
        read += html.size();
        html::Document reread = html::parse_fragment(html, "body", enclosing);
        std::string again = html::serialize_children(reread.root());
        if (again == html) break;
        html = std::move(again);
    }
    // A page reads the result as a document, whose parser drops leading white space; so does this.
    html.erase(0, std::min(html.find_first_not_of(" \t\n\r\f"), html.size()));
    return html;
}

std::optional<std::string> sanitize_children(html::Node& parent, const SanitizerConfig& config,
                                             const AttributeFilter& filter, std::size_t enclosing) {
    clean_tree(parent, config, filter);
    return settle_html(html::serialize_children(parent), enclosing);
}

std::optional<std::string> sanitize_html(std::string_view html_text, const SanitizerConfig& config,
                                         const AttributeFilter& filter) {
    html::Document fragment = html::parse_fragment(html_text);
    return sanitize_children(fragment.root(), config, filter);
}

}  // namespace quillpost::mime
