#include "quillpost/mime/compose_html.hpp"

#include <algorithm>
#include <charconv>

#include "html_to_text.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "css_filter.hpp"
#include "quillpost/mime/html_document.hpp"
#include "html_references.hpp"
#include "markup_bounds.hpp"
#include "quillpost/mime/message_html.hpp"

namespace quillpost::mime {

using contracts::text::to_ascii_lower;
using contracts::text::trim_ascii_whitespace;

namespace {

constexpr std::string_view kQuotedMarker = "data-quillpost-quoted";
constexpr std::string_view kQuoteIndex = "data-quillpost-quote-index";

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional "+", decimal digits and the unit; the number, or nothing (also on overflow).
std::optional<unsigned> unsigned_with_unit(std::string_view value, std::string_view unit) {
    if (!value.ends_with(unit)) return std::nullopt;
    value.remove_suffix(unit.size());
    if (value.starts_with("+")) value.remove_prefix(1);
    if (!all_digits(value)) return std::nullopt;
    unsigned number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

bool editor_value_accepted(std::string_view name, std::string_view value) {
    if (name == "color" || name == "background-color") {
        return value.size() == 7 && value[0] == '#' && std::all_of(value.begin() + 1, value.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c));
               });
    }
    if (name == "font-size") {
        std::optional<unsigned> size = unsigned_with_unit(value, "pt");
        return size && *size >= 8 && *size <= 72;
    }
    if (name == "text-align") return value == "left" || value == "right" || value == "center" || value == "justify";
    if (name == "margin-left") {
        std::optional<unsigned> margin = unsigned_with_unit(value, "px");
        return margin && *margin <= 320 && *margin % 40 == 0;
    }
    if (name == "font-family") {
        std::size_t start = value.find_first_not_of("'\"");
        if (start == std::string_view::npos) return false;
        std::string_view family = value.substr(start, value.find_last_not_of("'\"") - start + 1);
        constexpr std::string_view kFamilies[] = {"Arial",     "Tahoma",      "Verdana",      "Georgia",
                                                  "Helvetica", "Courier New", "Trebuchet MS", "Times New Roman"};
        return std::find(std::begin(kFamilies), std::end(kFamilies), family) != std::end(kFamilies);
    }
    return false;
}

bool content_id_allowed(std::span<const std::string> allowed, std::string_view id) {
    return std::find(allowed.begin(), allowed.end(), id) != allowed.end();
}

std::optional<std::string> filter_non_style(std::span<const std::string> allowed, std::string_view element,
                                            std::string_view attribute, std::string_view value) {
    if (attribute == "href" || attribute == "cite") {
        if (value.starts_with("cid:")) return std::nullopt;
        return std::string(value);
    }
    if (attribute == "src" && element == "img") {
        if (value.starts_with("cid:") && content_id_allowed(allowed, value.substr(4))) return std::string(value);
        return std::nullopt;
    }
    return std::string(value);
}

bool has_quoted_ancestor(const html::Node& node, const html::Selector& quoted) {
    for (const html::Node* ancestor = node.parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
        if (quoted.matches(*ancestor)) return true;
    }
    return false;
}

// An optional "+" and digits only, without overflow.
std::optional<std::size_t> parse_quote_index(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::size_t index = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return index;
}

std::set<std::string, std::less<>> display_attributes_of(const SanitizerConfig& display, std::string_view element) {
    auto found = display.element_attributes.find(element);
    return found == display.element_attributes.end() ? std::set<std::string, std::less<>>{} : found->second;
}

constexpr std::string_view kScopeAttribute = "data-quillpost-quoted-scope";
// The divs that wrap a quote with styles: its scope, its html element's attributes and its body's.
constexpr std::size_t kWrapperDepth = 3;

std::string scope_selector(std::string_view hex) {
    return "[" + std::string(kScopeAttribute) + "=\"" + std::string(hex) + "\"]";
}

bool is_scope_value(std::string_view value) {
    return value.size() == 64 && std::all_of(value.begin(), value.end(),
                                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The three wrapper divs that an earlier sanitise of this quote wrote at the top of its body.
struct EarlierWrapper {
    html::Node* outer;
    html::Node* html_part;
    html::Node* body_part;
    std::string scope;

    // Puts the quote's content in the wrapper's place; the wrapper is written anew around the result.
    void unwrap() {
        body_part->unwrap();
        html_part->unwrap();
        outer->unwrap();
    }
};

html::Node* only_child_element(const html::Node& parent) {
    html::Node* child = parent.first_child();
    return child != nullptr && child == parent.last_child() && child->is_element() ? child : nullptr;
}

std::optional<EarlierWrapper> earlier_wrapper(html::Node* body) {
    if (body == nullptr) return std::nullopt;
    for (html::Node* child = body->first_child(); child != nullptr; child = child->next_sibling()) {
        const std::string* scope = child->is_html("div") ? child->attribute(kScopeAttribute) : nullptr;
        if (scope == nullptr || !is_scope_value(*scope)) continue;
        html::Node* html_part = only_child_element(*child);
        if (html_part == nullptr || !html_part->is_html("div") ||
            !html_part->has_attribute("data-quillpost-quoted-html"))
            continue;
        html::Node* body_part = only_child_element(*html_part);
        if (body_part == nullptr || !body_part->is_html("div") ||
            !body_part->has_attribute("data-quillpost-quoted-body"))
            continue;
        return EarlierWrapper{child, html_part, body_part, *scope};
    }
    return std::nullopt;
}

std::string kept_attributes(html::Node& element) {
    html::Node* const selection[] = {&element};
    std::string kept;
    for (std::string_view name : {"class", "id", "dir"}) {
        if (auto attribute = format_attribute(selection, name)) kept += *attribute;
    }
    return kept;
}

// The length of the maximal ill-formed subpart at `at`: a lead byte and the continuation bytes that could still
// have completed it.
std::size_t ill_formed_subpart(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    std::size_t length = 1;
    while (needed > 0 && at + length < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + length]);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++length;
        --needed;
    }
    return length;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The code points that the HTML parser reads as U+FFFD wherever they stand raw in text: the C0 controls but tab,
// line feed, form feed and carriage return, DEL, the C1 controls and the non-characters. A character reference to
// one gives the code point itself, which the sanitiser then replaces, so writing U+FFFD is the only spelling that
// reads back as written.
bool is_replaced_on_reading(char32_t c) {
    return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// HTML past the sanitise bounds, as one paragraph of its text with a line break for each line feed: what a reply
// quotes when a message has no usable HTML. The text is read by a scan rather than a tree, whose cost is what the
// bounds keep away, and written straight as the serialiser writes such a paragraph (so sanitising it again changes
// nothing), never as a node per line: its cost stays a small multiple of the input's size.
std::string html_as_text(std::string_view html_text) {
    std::string read = detail::markup_to_text(html_text);
    // As the parser reads text back: line ends as line feeds; NUL, which it drops, never written. Linear passes.
    std::erase(read, '\0');
    std::string text;
    text.reserve(read.size());
    for (std::size_t at = 0; at < read.size(); ++at) {
        const char c = read[at];
        if (c == '\r') {
            if (at + 1 < read.size() && read[at + 1] == '\n') continue;
            text.push_back('\n');
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Malformed UTF-8 is written as the parser reads it back: U+FFFD for each maximal ill-formed subpart.
            std::size_t next = at;
            if (const std::optional<char32_t> code_point = contracts::text::decode_utf8(read, next)) {
                if (is_replaced_on_reading(*code_point))
                    text += kReplacementCharacter;
                else
                    text.append(read, at, next - at);
                at = next - 1;
            } else {
                text += kReplacementCharacter;
                at += ill_formed_subpart(read, at) - 1;
            }
            continue;
        }
        if (is_replaced_on_reading(static_cast<unsigned char>(c))) {
            text += kReplacementCharacter;
            continue;
        }
        text.push_back(c);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 16);
    out += "<p>";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        html::append_serialized_text(out, std::string_view(text).substr(start, end - start));
        if (end == std::string::npos) break;
        out += "<br>";
        start = end + 1;
    }
    out += "</p>";
    return out;
}

// The elements a quoted block's content will stand inside in the draft, as the nesting bound counts them: the block
// and every element around it but the html and body elements.
std::size_t placement_depth(const html::Node& block) {
    std::size_t depth = 1;
    for (const html::Node* ancestor = block.parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
        if (ancestor->is_element() && !ancestor->is_html("html") && !ancestor->is_html("body")) ++depth;
    }
    return depth;
}

std::string sanitize_quote(std::string_view html_text, std::span<const std::string> allowed, std::size_t enclosing);

}  // namespace

SanitizerConfig compose_sanitizer_config(bool images_allowed) {
    SanitizerConfig config = display_sanitizer_config();
    config.generic_attributes = {
        "lang", "title", "style", "class", "dir", "id", "data-quillpost-quoted-html", "data-quillpost-quoted-body"};
    config.element_attributes["a"] = {"href", "hreflang"};
    config.element_attributes["blockquote"] = {"cite", "data-quillpost-quoted"};
    if (!images_allowed) config.elements.erase("img");
    active_content_denylist(config);
    config.link_attributes = {{"rel", "noopener noreferrer"}};
    config.generic_attributes.erase("background");
    // What the user sends names its pictures by Content-ID only.
    config.data_image_sources = false;
    return config;
}

SanitizerConfig editor_sanitizer_config(bool images_allowed) {
    const SanitizerConfig display = display_sanitizer_config();
    SanitizerConfig config;
    config.elements = display.elements;
    config.elements.erase("font");
    config.elements.erase("math");
    if (!images_allowed) config.elements.erase("img");
    active_content_denylist(config);
    config.generic_attributes = {"lang", "title"};
    // The display table without the font row and without the table layout attributes.
    const std::pair<std::string_view, std::set<std::string, std::less<>>> rows[] = {
        {"a", {"href", "hreflang"}},
        {"bdo", {"dir"}},
        {"blockquote", {"cite", "data-quillpost-quoted", "data-quillpost-quote-index"}},
        {"col", {"align", "char", "charoff", "span"}},
        {"colgroup", {"align", "char", "charoff", "span"}},
        {"del", {"cite", "datetime"}},
        {"ins", {"cite", "datetime"}},
        {"hr", display_attributes_of(display, "hr")},
        {"img", display_attributes_of(display, "img")},
        {"ol", {"start"}},
        {"q", {"cite"}},
        {"table", {"align", "char", "charoff", "summary"}},
        {"tbody", {"align", "char", "charoff"}},
        {"tfoot", {"align", "char", "charoff"}},
        {"thead", {"align", "char", "charoff"}},
        {"tr", {"align", "char", "charoff"}},
        {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
        {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    };
    for (const auto& [element, attributes] : rows) config.element_attributes[std::string(element)] = attributes;
    for (std::string_view element : {"p", "span", "h1", "h2", "h3", "h4", "h5", "h6"}) {
        config.element_attributes[std::string(element)].insert("style");
    }
    config.url_schemes = display.url_schemes;
    config.link_attributes = {{"rel", "noopener noreferrer"}};
    return config;
}

std::optional<std::string> filter_compose_attribute(std::span<const std::string> allowed, std::string_view element,
                                                    std::string_view attribute, std::string_view value) {
    if (attribute == "style") return filter_style_declarations(value, CssContext::Quote);
    return filter_non_style(allowed, element, attribute, value);
}

std::optional<std::string> filter_html_attribute(std::span<const std::string> allowed, std::string_view element,
                                                 std::string_view attribute, std::string_view value) {
    if (attribute == "style") return filter_editor_style(value);
    return filter_non_style(allowed, element, attribute, value);
}

std::optional<std::string> filter_editor_style(std::string_view value) {
    std::string_view text = trim_ascii_whitespace(value);
    while (text.ends_with(';')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string name = to_ascii_lower(trim_ascii_whitespace(piece.substr(0, colon)));
        std::string_view declared = trim_ascii_whitespace(piece.substr(colon + 1));
        if (name.empty() || !editor_value_accepted(name, declared)) return std::nullopt;
        if (!out.empty()) out += "; ";
        out += name + ": " + std::string(declared);
    }
    return out;
}

std::string sanitize_compose_html(std::string_view html_text, std::span<const std::string> allowed) {
    return sanitize_quote(html_text, allowed, 0);
}

namespace {

// The compose sanitiser for a quote whose content will stand inside `enclosing` elements.
std::string sanitize_quote(std::string_view html_text, std::span<const std::string> allowed, std::size_t enclosing) {
    if (!within_sanitize_bounds(html_text)) return html_as_text(html_text);
    // One parse serves the style pass, the wrapper's attributes and the sanitiser.
    html::Document document = html::parse_document(html_text);
    const std::string css = filter_document_styles(document);
    std::optional<EarlierWrapper> earlier = earlier_wrapper(document.body());
    const std::string html_attributes =
        earlier ? kept_attributes(*earlier->html_part) : compose_kept_attributes(document, "html");
    const std::string body_attributes =
        earlier ? kept_attributes(*earlier->body_part) : compose_kept_attributes(document, "body");
    if (earlier) earlier->unwrap();
    const SanitizerConfig config = compose_sanitizer_config(!allowed.empty());
    html::Node* body_element = document.body();
    std::optional<std::string> settled =
        body_element == nullptr
            ? std::string()
            : sanitize_children(
                  *body_element, config,
                  [allowed](std::string_view element, std::string_view attribute, std::string_view value) {
                      return filter_compose_attribute(allowed, element, attribute, value);
                  },
                  enclosing);
    // Markup that does not settle is quoted as its text, as HTML past the bounds is.
    if (!settled) return html_as_text(html_text);
    std::string sanitized = std::move(*settled);
    if (css.empty()) return sanitized;
    // A sheet past its bound is dropped, and so is one whose wrappers would stand deeper than the nesting bound: the
    // next reading would drop them, and then not know them for the wrappers of this quote.
    if (css.size() > kMaxStyleSheetBytes || enclosing + kWrapperDepth > html::detail::kMaxNesting) {
        return "<style></style>" + sanitized;
    }

    // Rules of an earlier wrapper at the top move to this one; every other rule is confined below it.
    std::optional<std::string> earlier_scope;
    if (earlier) earlier_scope = scope_selector(earlier->scope);
    auto wrapped = [&](std::string_view hex, const std::string& rules) {
        return "<style>" + rules + "</style><div " + std::string(kScopeAttribute) + "=\"" + std::string(hex) +
               "\"><div data-quillpost-quoted-html=\"true\"" + html_attributes +
               "><div data-quillpost-quoted-body=\"true\"" + body_attributes + ">" + sanitized + "</div></div></div>";
    };
    const std::string blank_rules = filter_stylesheet(css, scope_selector(""), earlier_scope, CssContext::Quote);
    if (blank_rules.empty()) return "<style></style>" + sanitized;
    // The quote is read again below its three wrapper divs, which take three levels of the nesting bound: what
    // settled at the top level could lose its deepest elements there at the next sanitise.
    settled = settle_html(std::move(sanitized), enclosing + kWrapperDepth);
    if (!settled) return html_as_text(html_text);
    sanitized = std::move(*settled);
    // The scope value is the digest of the quote itself written with an empty value: a value read back from a saved
    // draft is never trusted, and a quote that claims another quote's value gets its own all the same.
    const std::string hex = contracts::fingerprint_to_hex(contracts::Fingerprint::of(wrapped("", blank_rules)));
    return wrapped(hex, filter_stylesheet(css, scope_selector(hex), earlier_scope, CssContext::Quote));
}

}  // namespace

std::string mark_quoted_html(std::string_view html_text, std::span<const std::string> allowed) {
    // Past the bounds no part of the draft is parsed, its quoted blocks neither: it is kept as its text.
    if (!within_sanitize_bounds(html_text)) return html_as_text(html_text);
    const SanitizerConfig config = editor_sanitizer_config(!allowed.empty());
    const AttributeFilter filter = [allowed](std::string_view element, std::string_view attribute,
                                             std::string_view value) {
        return filter_html_attribute(allowed, element, attribute, value);
    };
    std::vector<std::string> quotes;
    std::string sanitized;
    if (html_text.find(kQuotedMarker) == std::string_view::npos) {
        std::optional<std::string> settled = sanitize_html(html_text, config, filter);
        // A draft that does not settle is kept as its text, as one past the bounds is.
        if (!settled) return html_as_text(html_text);
        sanitized = std::move(*settled);
    } else {
        html::Document document = html::parse_document(html_text);
        html::Node& root = document.root();
        for (html::Node* node = root.next_in(&root); node != nullptr; node = node->next_in(&root)) {
            if (node->is_element()) node->remove_attribute(kQuoteIndex);
        }
        const html::Selector quoted = *html::Selector::parse("blockquote[data-quillpost-quoted]");
        html::Node* node = root.next_in(&root);
        while (node != nullptr && quotes.size() < kMaxQuotedBlocks) {
            if (!quoted.matches(*node) || has_quoted_ancestor(*node, quoted)) {
                node = node->next_in(&root);
                continue;
            }
            // Sanitised once it is known where the block stands in the cleaned draft.
            quotes.push_back(html::serialize_children(*node));
            node->set_attribute(kQuoteIndex, std::to_string(quotes.size() - 1));
            node->remove_children();
            node = node->next_in(&root, false);
        }
        if (html::Node* body = document.body()) {
            std::optional<std::string> settled = sanitize_children(*body, config, filter);
            if (!settled) return html_as_text(html_text);
            sanitized = std::move(*settled);
        }
    }
    if (quotes.empty()) return sanitized;

    html::Document document = html::parse_document(sanitized);
    html::Node& root = document.root();
    html::Node* node = root.next_in(&root);
    while (node != nullptr) {
        const std::string* index_text = node->is_html("blockquote") ? node->attribute(kQuoteIndex) : nullptr;
        if (index_text == nullptr) {
            node = node->next_in(&root);
            continue;
        }
        std::optional<std::size_t> index = parse_quote_index(*index_text);
        node->remove_attribute(kQuoteIndex);
        if (index && *index < quotes.size()) {
            html::set_inner_html(*node, sanitize_quote(quotes[*index], allowed, placement_depth(*node)));
        }
        node = node->next_in(&root, false);
    }
    html::Node* body = document.body();
    if (body == nullptr) return std::string();
    std::optional<std::string> settled = settle_html(html::serialize_children(*body));
    return settled ? std::move(*settled) : html_as_text(html_text);
}

std::vector<std::string> inline_image_sources(std::string_view html_text) {
    html::Document document = html::parse_document(html_text);
    const std::vector<html::Node*> images = html::select_all(document.root(), "img[src]");
    CidWalk walk{images, kMaxInlineImageSources, 0};
    std::vector<std::string> ids;
    while (std::optional<std::string> id = next_cid_reference(walk)) ids.push_back(std::move(*id));
    return ids;
}

}  // namespace quillpost::mime
