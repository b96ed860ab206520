/*
 * Turns the XML body of a DAV answer into plain element trees and then into responses.
 * read_dav_document refuses bad encoding and oversized input, lets pugixml build nodes, then walks
 * them with an explicit stack, resolving references and namespace prefixes itself.
 * parse_multistatus reads that tree: it takes the href of a response through the caller's resolver
 * and gathers the properties reported with status 200. Failures carry the texts the caller passed
 * in, or shared ones. The child and descendant lookups at the end work on the finished tree and
 * match by namespace and local name, so a server's choice of prefixes does not matter.
 */
#include "multistatus_reader.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/text/xml_markup.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "texts.hpp"

namespace quillpost::dav {

using contracts::ProviderError;
using contracts::ProviderResult;

namespace detail {
namespace {

constexpr std::string_view kXmlPrefixNamespace = "http://www.w3.org/XML/1998/namespace";

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

// Expects a code point that passed is_xml_char, so surrogates and values above 0x10FFFF do not
// reach the bit arithmetic. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The characters XML 1.0 lets a character reference name.
bool is_xml_char(std::uint32_t cp) {
    // Zero, most control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF fall
    // outside these ranges.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Bytes from 0x80 up count as name bytes, so a multi-byte UTF-8 character passes without a check
// of which character it is. The cast is needed because a plain char may be signed.
bool is_name_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// Character data reports the two faults with different texts, while attribute values treat both as
// an invalid attribute.
enum class ReferenceFault { None, Malformed, Unknown };

// Resolves the references of raw character data into `out`. A "&" that begins no reference is malformed XML; a
// well-formed reference to anything but the five predefined entities or a character is unknown.
ReferenceFault resolve_references(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        auto amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        // Text before the reference is copied as it stands: for "a&#x41;b" this appends "a", the
        // reference adds "A", and the next round appends "b".
        out.append(raw.substr(i, amp - i));
        auto semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return ReferenceFault::Malformed;
        auto name = raw.substr(amp + 1, semi - amp - 1);
        if (name.empty()) return ReferenceFault::Malformed;
        if (name.front() == '#') {
            auto digits = name.substr(1);
            int base = 10;
            if (!digits.empty() && digits.front() == 'x') {
                digits.remove_prefix(1);
                base = 16;
            }
            std::uint32_t cp = 0;
            if (digits.empty()) return ReferenceFault::Malformed;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
            // The end test refuses trailing characters, as in "&#12z;", and the error code catches
            // a number too large for 32 bits. A number that parses but names no XML character,
            // such as 0, is malformed too.
            if (ec != std::errc{} || end != digits.data() + digits.size() || !is_xml_char(cp)) {
                return ReferenceFault::Malformed;
            }
            append_utf8(out, static_cast<char32_t>(cp));
        } else {
            // Digits, "-" and "." may stand inside a name but not begin it, so "&1a;" is malformed
            // while "&nbsp;" is well-formed and ends up unknown.
            if (!std::all_of(name.begin(), name.end(), is_name_byte) || name.front() == '-' || name.front() == '.' ||
                (name.front() >= '0' && name.front() <= '9')) {
                return ReferenceFault::Malformed;
            }
            if (name == "amp") {
                out.push_back('&');
            } else if (name == "lt") {
                out.push_back('<');
            } else if (name == "gt") {
                out.push_back('>');
            } else if (name == "apos") {
                out.push_back('\'');
            } else if (name == "quot") {
                out.push_back('"');
            } else {
                return ReferenceFault::Unknown;
            }
        }
        // Scanning resumes behind the semicolon, so resolved output is not resolved again:
        // "&amp;lt;" yields the text "&lt;" and not "<".
        i = semi + 1;
    }
    return ReferenceFault::None;
}

// Namespace declarations in scope; `xmlns` for the default namespace has an empty prefix.
class NamespaceScopes {
  public:
    NamespaceScopes() {
        scopes_.open();
        // The xml prefix is bound without any declaration in the document, so this outermost scope
        // holds it for names that use it.
        scopes_.declare("xml", std::string(kXmlPrefixNamespace));
    }

    // Opens a scope even when the element declares nothing, so that one close per finished element
    // keeps the nesting right. The values must already have their references resolved.
    void open(const std::vector<DavAttribute>& attributes) {
        scopes_.open();
        for (const auto& attribute : attributes) {
            std::string_view name = attribute.name;
            if (name == "xmlns") {
                scopes_.declare("", attribute.value);
            } else if (name.starts_with("xmlns:")) {
                scopes_.declare(name.substr(6), attribute.value);
            }
        }
    }
    void close() { scopes_.close(); }
    // An unprefixed name without a default namespace has the empty namespace; an unbound prefix has none.
    std::optional<std::string_view> lookup(std::string_view prefix) const {
        if (auto bound = scopes_.lookup(prefix)) return bound;
        if (prefix.empty()) return std::string_view();
        return std::nullopt;
    }

  private:
    contracts::text::XmlNamespaceScopes scopes_;
};

// One level of the walk: next_child is the node to visit next, and element collects the text and
// finished children until none is left.
struct Frame {
    pugi::xml_node source;
    pugi::xml_node next_child;
    DavElement element;
};

// Builds the element without its text and children. On success its namespace scope is left open
// for the descendants, and read_dav_document closes it when the element's frame is popped.
[[nodiscard]] ProviderResult<DavElement> start_element(const pugi::xml_node& node, const MultistatusTexts& texts,
                                                       NamespaceScopes& scopes) {
    DavElement element;
    std::vector<std::string_view> names;
    for (auto attribute : node.attributes()) names.emplace_back(attribute.name());
    // Repeated names are looked for here, before the values are resolved, and a single attribute
    // needs no comparison.
    if (names.size() > 1 && contracts::text::names_repeat(names)) return fail(texts::kInvalidAttribute);
    element.attributes.reserve(names.size());
    for (auto attribute : node.attributes()) {
        DavAttribute read{attribute.name(), {}};
        if (resolve_references(attribute.value(), read.value) != ReferenceFault::None) {
            return fail(texts::kInvalidAttribute);
        }
        element.attributes.push_back(std::move(read));
    }
    // The scope opens after the attribute values are resolved, since they may contain references,
    // and before the prefix lookup, since an element may declare its own prefix, as in <d:prop
    // xmlns:d="DAV:">.
    scopes.open(element.attributes);
    std::string_view qualified = node.name();
    auto colon = qualified.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    // Splits at the first colon: "d:href" gives the prefix "d" and the name "href"; without a
    // colon the prefix is empty and the default namespace applies.
    element.name = std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
    auto bound = scopes.lookup(prefix);
    if (!bound) return fail(texts.undeclared_prefix);
    element.xml_namespace = std::string(*bound);
    return element;
}

// The reader reports elements still open at the end of the body like an end tag that names another element, but
// at the body's last byte and outside any end tag.
bool ends_with_open_elements(std::string_view body, std::size_t offset) {
    // For "<a><b></b>" the offset is 9 of 10 bytes and the last end tag is followed by "b>"; the
    // ">" is no name byte, so that tag was complete and "a" is still open. For "<a></b" only name
    // bytes follow, so the fault lies inside the end tag.
    if (body.empty() || offset + 1 != body.size()) return false;
    auto end_tag = body.rfind("</", offset);
    if (end_tag == std::string_view::npos) return true;
    auto after = body.substr(end_tag + 2, offset + 1 - (end_tag + 2));
    return !std::all_of(after.begin(), after.end(), is_name_byte);
}

// Maps the parser's status to a text; the offset is consulted for mismatched end tags alone, to
// tell a body that was cut short from one that is wrongly nested.
std::unexpected<ProviderError> parse_failure(const pugi::xml_parse_result& result, std::string_view body,
                                             const MultistatusTexts& texts) {
    switch (result.status) {
        case pugi::status_bad_doctype:
            return fail(texts.dtd);
        case pugi::status_bad_attribute:
            return fail(texts::kInvalidAttribute);
        case pugi::status_no_document_element:
            return fail(texts.not_one_root);
        case pugi::status_end_element_mismatch:
            if (ends_with_open_elements(body, static_cast<std::size_t>(result.offset))) {
                return fail(texts::kIncompleteXml);
            }
            return fail(texts::kInvalidXml);
        default:
            return fail(texts::kInvalidXml);
    }
}

// Looks at the document's direct children, where the parser puts a type declaration.
bool holds_doctype(const pugi::xml_document& document) {
    for (auto child : document.children()) {
        if (child.type() == pugi::node_doctype) return true;
    }
    return false;
}

}  // namespace

ProviderResult<DavElement> read_dav_document(std::string_view body, const MultistatusTexts& texts) {
    // Removed up front so that the body and the parser's error offset count from the same byte,
    // which ends_with_open_elements relies on.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // Told that the input is UTF-8, pugixml does not validate it, so malformed sequences have to
    // be refused here.
    if (!contracts::text::is_valid_utf8(body)) return fail(texts::kInvalidXml);
    // Counted before parsing, so that the parser builds no node for an answer past the limit.
    if (contracts::text::xml_markup_exceeds(body, {kMaxDavElements, std::numeric_limits<std::size_t>::max()}))
        return fail(texts::kXmlExceedsLimits);

    // Escapes stay unresolved so that the reader can tell an unknown entity from a malformed reference; the
    // type declaration is parsed only to be refused.
    constexpr unsigned kFlags =
        pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_doctype;
    pugi::xml_document document;
    // load_buffer parses its own copy, so the body is still intact when parse_failure searches it.
    auto result = document.load_buffer(body.data(), body.size(), kFlags, pugi::encoding_utf8);
    // Asked before the parse status: a failed parse keeps the nodes read so far, so a type
    // declaration followed by a syntax error is still reported as a type declaration.
    if (holds_doctype(document)) return fail(texts.dtd);
    if (!result) return parse_failure(result, body, texts);

    DavElement top;  // the document node
    std::size_t top_level_elements = 0;
    std::size_t elements = 0;
    NamespaceScopes scopes;
    std::vector<Frame> stack;
    // The bottom frame stands for the document itself; its element is a nameless holder for the
    // top-level elements.
    stack.push_back(Frame{document, document.first_child(), {}});
    while (!stack.empty()) {
        auto& frame = stack.back();
        // With no child left the element is complete and moves into its parent, so children are
        // appended in document order.
        if (!frame.next_child) {
            auto done = std::move(frame.element);
            stack.pop_back();
            if (stack.empty()) {
                top = std::move(done);
                break;
            }
            // Matches the scope opened by start_element. The document frame opened none and has
            // already left the loop above.
            scopes.close();
            stack.back().element.children.push_back(std::move(done));
            continue;
        }
        auto node = frame.next_child;
        // Advanced before anything is pushed, because push_back may reallocate the stack and leave
        // the frame reference dangling.
        frame.next_child = node.next_sibling();
        switch (node.type()) {
            case pugi::node_element: {
                auto element = start_element(node, texts, scopes);
                if (!element) return std::unexpected(element.error());
                ++elements;
                // The stack holds the document node and every open element.
                if (elements > kMaxDavElements || stack.size() > kMaxDavDepth) return fail(texts::kXmlExceedsLimits);
                if (stack.size() == 1) ++top_level_elements;
                stack.push_back(Frame{node, node.first_child(), std::move(*element)});
                break;
            }
            case pugi::node_pcdata: {
                // Appends to the open element's text, so pieces separated by child elements or
                // CDATA sections are joined into one string.
                auto fault = resolve_references(node.value(), frame.element.text);
                if (fault == ReferenceFault::Malformed) return fail(texts::kInvalidXml);
                if (fault == ReferenceFault::Unknown) return fail(texts::kInvalidEntity);
                break;
            }
            case pugi::node_cdata:
                // CDATA is taken literally: "&amp;" inside a section stays five characters.
                frame.element.text.append(node.value());
                break;
            default:
                break;
        }
    }
    if (top_level_elements != 1) return fail(texts.not_one_root);
    // The count above guarantees one child here, and it is moved out because the holder is about
    // to go away.
    for (auto& child : top.children) return std::move(child);
    return fail(texts.not_one_root);
}

ProviderResult<std::vector<DavResponse>> parse_multistatus(std::string_view body, const MultistatusTexts& texts,
                                                           const HrefResolver& resolve) {
    auto root = read_dav_document(body, texts);
    if (!root) return std::unexpected(root.error());
    // The namespace is compared along with the name, so an unprefixed multistatus without a
    // default namespace is refused.
    if (root->xml_namespace != kDavNamespace || root->name != "multistatus") {
        return fail(texts::kExpectedMultistatus);
    }
    std::vector<DavResponse> responses;
    for (const auto& response : root->children) {
        if (response.xml_namespace != kDavNamespace || response.name != "response") continue;
        auto href = dav_child_text(response, kDavNamespace, "href");
        // A single response without an href fails the whole answer instead of being skipped, and
        // so does an href the resolver refuses. Of several hrefs, the first is used.
        if (!href) return fail(texts.missing_href);
        auto url = resolve(*href);
        if (!url) return std::unexpected(url.error());
        DavResponse out{std::move(*url), {}};
        // A response may carry several propstat groups; the properties of those with status 200
        // are merged in document order. If none qualifies, the response is still returned, with no
        // properties.
        for (const auto& propstat : response.children) {
            if (propstat.xml_namespace != kDavNamespace || propstat.name != "propstat") continue;
            auto status = dav_child_text(propstat, kDavNamespace, "status");
            if (!status) continue;
            // "HTTP/1.1 200 OK": the second word is the code.
            std::string_view line = *status;
            auto first_end = line.find_first_of(" \t\r\n");
            if (first_end == std::string_view::npos) continue;
            auto second_start = line.find_first_not_of(" \t\r\n", first_end);
            if (second_start == std::string_view::npos) continue;
            auto second_end = line.find_first_of(" \t\r\n", second_start);
            // A status line without a reason phrase also works: second_end is then npos and substr
            // stops at the end of the line. Properties under another code, such as 404, therefore
            // look absent to the caller.
            if (line.substr(second_start, second_end - second_start) != "200") continue;
            const auto* prop = dav_child(propstat, kDavNamespace, "prop");
            if (prop == nullptr) continue;
            out.prop.children.insert(out.prop.children.end(), prop->children.begin(), prop->children.end());
        }
        responses.push_back(std::move(out));
    }
    return responses;
}

}  // namespace detail

ProviderResult<std::vector<DavResponse>> caldav_parse_multistatus(const contracts::Url& base, std::string_view body) {
    // The lambda holds base by reference, which is enough because parse_multistatus calls it
    // before returning.
    return detail::parse_multistatus(body, detail::kCalDavTexts,
                                     [&](std::string_view href) -> ProviderResult<std::string> {
                                         auto url = resolve_caldav_url(base, href);
                                         if (!url) return std::unexpected(url.error());
                                         return url->href();
                                     });
}

// Searches direct children and returns the first match. The pointer refers into the given element,
// so it is valid only while that element lives and its children stay unchanged.
const DavElement* dav_child(const DavElement& element, std::string_view xml_namespace, std::string_view name) {
    for (const auto& child : element.children) {
        if (child.xml_namespace == xml_namespace && child.name == name) return &child;
    }
    return nullptr;
}

// Distinguishes a missing child, which gives no value, from an empty or blank one, which gives an
// empty string. The text is the child's own; text inside nested elements is not included.
std::optional<std::string> dav_child_text(const DavElement& element, std::string_view xml_namespace,
                                          std::string_view name) {
    const auto* child = dav_child(element, xml_namespace, name);
    if (child == nullptr) return std::nullopt;
    std::string_view text = child->text;
    while (auto length = contracts::text::leading_white_space_length(text)) text.remove_prefix(length);
    while (auto length = contracts::text::trailing_white_space_length(text)) text.remove_suffix(length);
    return std::string(text);
}

// The element itself is tested too, so a match on the starting element returns true. The pending
// list replaces recursion; its visiting order is not document order, which makes no difference to
// a yes-or-no answer.
bool dav_has_descendant(const DavElement& element, std::string_view xml_namespace, std::string_view name) {
    std::vector<const DavElement*> pending{&element};
    while (!pending.empty()) {
        const auto* next = pending.back();
        pending.pop_back();
        if (next->xml_namespace == xml_namespace && next->name == name) return true;
        for (const auto& child : next->children) pending.push_back(&child);
    }
    return false;
}

}  // namespace quillpost::dav
