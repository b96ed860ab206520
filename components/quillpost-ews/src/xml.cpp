/*
 * Turns the bytes of an EWS answer into an owned tree of EwsElement and offers the lookups,
 * escaping and number parsing that go with it. parse_soap_response calls read_xml_document, which
 * checks the encoding and the amount of markup, lets pugixml parse, and has TreeBuilder copy the
 * nodes while it resolves namespaces and references. A SOAP fault becomes a ProviderError through
 * fault_error, so callers see a tree only when its Body holds no Fault. The error texts travel in
 * an XmlReadTexts, which lets another kind of document use the same reader with its own messages.
 */
#include "xml.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/text/xml_markup.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;

// parse_escapes is left out on purpose: pugixml would keep an unknown entity as plain text, while
// append_resolved refuses it. DOCTYPE nodes are requested so that they can be seen and rejected.
// Text that is only white space between tags is dropped, as parse_ws_pcdata is not set.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute |
                                   pugi::parse_doctype | pugi::parse_declaration | pugi::parse_pi;
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The characters XML 1.0 allows. NUL, most control characters, surrogates, U+FFFE and U+FFFF are
// out, so append_utf8 is not given a surrogate by a reference.
bool is_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::optional<std::uint32_t> character_reference(std::string_view body) {
    // body: what stands between "&#" and ";".
    int base = 10;
    // Only a lower-case x marks hexadecimal, as XML demands; with "X41" the X fails as a decimal
    // digit.
    if (!body.empty() && body.front() == 'x') {
        base = 16;
        body.remove_prefix(1);
    }
    // Eight digits cannot overflow 32 bits: the largest values are 0xFFFFFFFF and 99999999.
    // Leading zeros count towards the eight.
    if (body.empty() || body.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : body) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    if (!is_xml_char(value)) return std::nullopt;
    return value;
}

// Appends `raw` with its references resolved; false for any entity but the predefined five and character
// references.
bool append_resolved(std::string_view raw, std::string& out) {
    // A reference is never shorter than the UTF-8 it stands for, so this one reservation is
    // enough.
    out.reserve(out.size() + raw.size());
    while (!raw.empty()) {
        auto amp = raw.find('&');
        out.append(raw.substr(0, amp));
        if (amp == std::string_view::npos) return true;
        raw.remove_prefix(amp + 1);
        auto semi = raw.find(';');
        if (semi == std::string_view::npos) return false;
        auto name = raw.substr(0, semi);
        // What a reference yields is not scanned again: "&amp;lt;" becomes the text "&lt;" and not
        // "<".
        raw.remove_prefix(semi + 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (!name.empty() && name.front() == '#') {
            auto cp = character_reference(name.substr(1));
            if (!cp) return false;
            contracts::text::append_utf8(out, static_cast<char32_t>(*cp));
        } else {
            return false;
        }
    }
    return true;
}

// Copies pugixml nodes into EwsElement values by recursion. The element count and the namespace
// scopes run through the whole walk, so a builder serves one document; after an error its scopes
// stay open and it must not be used again.
class TreeBuilder {
  public:
    explicit TreeBuilder(const XmlReadTexts& texts) : texts_(texts) {}

    [[nodiscard]] std::expected<EwsElement, ProviderError> build(const pugi::xml_node& node, std::size_t depth) {
        // The count covers the whole document and the depth only the current branch. The depth
        // limit also bounds this function's recursion.
        if (++count_ > kMaxXmlElements || depth > kMaxXmlDepth) return std::unexpected(protocol_error(texts_.limits));
        EwsElement element;
        scopes_.open();
        // Declarations first: an element's own prefix may be declared on it.
        std::vector<std::string_view> names;
        for (auto attribute : node.attributes()) {
            std::string_view name = attribute.name();
            if (name.empty()) return std::unexpected(protocol_error(texts_.attribute));
            names.push_back(name);
            if (name == "xmlns" || name.starts_with("xmlns:")) {
                std::string value;
                if (!append_resolved(attribute.value(), value))
                    return std::unexpected(protocol_error(texts_.attribute_value));
                // A plain xmlns declares the empty prefix, the default namespace; otherwise the
                // six characters of "xmlns:" are cut off, so "xmlns:t" declares "t".
                scopes_.declare(name == "xmlns" ? std::string_view() : name.substr(6), std::move(value));
            }
        }
        // pugixml accepts repeated attributes, so they have to be caught here. A single name needs
        // no comparison.
        if (names.size() > 1 && contracts::text::names_repeat(names))
            return std::unexpected(protocol_error(texts_.attribute));
        element.attributes.reserve(names.size());
        for (auto attribute : node.attributes()) {
            std::string_view name = attribute.name();
            auto colon = name.find(':');
            // The prefix only has to be bound; the name is stored as written and its namespace is
            // not kept. An attribute without a prefix does not take the default namespace.
            if (colon != std::string_view::npos && name.substr(0, colon) != "xmlns" &&
                !resolve(name.substr(0, colon)))
                return std::unexpected(protocol_error(texts_.unbound));
            EwsAttribute entry{std::string(name), {}};
            if (!append_resolved(attribute.value(), entry.value))
                return std::unexpected(protocol_error(texts_.attribute_value));
            element.attributes.push_back(std::move(entry));
        }
        std::string_view qualified = node.name();
        auto colon = qualified.find(':');
        if (colon == std::string_view::npos) {
            element.name = std::string(qualified);
            // The empty prefix always resolves, to the default namespace or to none, so an
            // unprefixed element cannot fail here.
            if (auto uri = resolve({})) element.namespace_uri = *uri;
        } else {
            element.name = std::string(qualified.substr(colon + 1));
            auto uri = resolve(qualified.substr(0, colon));
            if (!uri) return std::unexpected(protocol_error(texts_.unbound));
            element.namespace_uri = *uri;
        }
        std::size_t elements = 0;
        for (auto child : node.children()) elements += child.type() == pugi::node_element ? 1 : 0;
        element.children.reserve(elements);
        for (auto child : node.children()) {
            switch (child.type()) {
                case pugi::node_element: {
                    auto built = build(child, depth + 1);
                    if (!built) return built;
                    element.children.push_back(std::move(*built));
                    break;
                }
                case pugi::node_pcdata:
                    // Text pieces are joined across child elements: <a>x<b/>y</a> gives a the text
                    // "xy".
                    if (!append_resolved(child.value(), element.text))
                        return std::unexpected(protocol_error(texts_.entity));
                    break;
                // CDATA is literal, so "&amp;" inside it keeps its five characters.
                case pugi::node_cdata: element.text.append(child.value()); break;
                case pugi::node_doctype: return std::unexpected(protocol_error(texts_.dtd));
                default: break;
            }
        }
        scopes_.close();
        return element;
    }

  private:
    std::optional<std::string_view> resolve(std::string_view prefix) const {
        // Tested before the scopes because XML binds this prefix by definition, without a
        // declaration.
        if (prefix == "xml") return kXmlNamespace;
        if (auto uri = scopes_.lookup(prefix)) return uri;
        if (prefix.empty()) return std::string_view();
        return std::nullopt;
    }

    const XmlReadTexts& texts_;
    contracts::text::XmlNamespaceScopes scopes_;
    std::size_t count_ = 0;
};

// The errors namespace is not among these, which is why collect_fault_codes gives its copies the
// types namespace.
bool is_lookup_namespace(std::string_view uri) {
    return uri == kSoapNamespace || uri == kMessagesNamespace || uri == kTypesNamespace;
}

// Visits the element itself first and then its children, so results come in document order. The
// pointers refer into the tree and hold only while it is neither changed nor destroyed.
void collect(const EwsElement& element, std::string_view name, bool any_namespace,
             std::vector<const EwsElement*>& out) {
    if (element.name == name && (any_namespace || is_lookup_namespace(element.namespace_uri))) out.push_back(&element);
    for (const auto& child : element.children) collect(child, name, any_namespace, out);
}

// Gathers the codes from any depth of a fault as direct children of scratch, where xml_find_child
// can see them. A Value is copied under its own name and so does not count as a ResponseCode in
// fault_error.
void collect_fault_codes(const EwsElement& element, EwsElement& scratch) {
    if ((element.name == "ResponseCode" || element.name == "Value") &&
        (element.namespace_uri == kTypesNamespace || element.namespace_uri == kMessagesNamespace ||
         element.namespace_uri == kErrorsNamespace)) {
        EwsElement copy = element;
        copy.namespace_uri = std::string(kTypesNamespace);
        scratch.children.push_back(std::move(copy));
    }
    for (const auto& child : element.children) collect_fault_codes(child, scratch);
}

// Accepts 5 to 96 ASCII letters and digits starting with "Error"; the general SOAP code "Server"
// is turned down.
bool fault_code_usable(std::string_view code) {
    if (code.size() < 5 || code.size() > 96 || !code.starts_with("Error")) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Prefers a ResponseCode found inside the fault and falls back to the faultcode. Whatever the
// fault holds, the result is an error.
ProviderError fault_error(const EwsElement& fault) {
    EwsElement scratch;
    collect_fault_codes(fault, scratch);
    if (!xml_find_child(scratch, "ResponseCode")) {
        for (const auto& child : fault.children) {
            if (child.name != "faultcode" || (!child.namespace_uri.empty() && child.namespace_uri != kSoapNamespace))
                continue;
            std::string_view code = child.text;
            // A faultcode is a qualified name: "a:ErrorAccessDenied" leaves "ErrorAccessDenied".
            if (auto colon = code.rfind(':'); colon != std::string_view::npos) code.remove_prefix(colon + 1);
            if (fault_code_usable(code))
                scratch.children.push_back(EwsElement{std::string(kTypesNamespace), "ResponseCode", std::string(code),
                                                      {}, {}});
            // Only the first matching faultcode is considered, usable or not.
            break;
        }
    }
    if (xml_find_child(scratch, "ResponseCode")) {
        // If ews_response_code raises no error for the code, control falls through to the general
        // text, so a fault never passes as success.
        if (auto result = ews_response_code(scratch); !result) return result.error();
    }
    return protocol_error(texts::kFaultWithoutCode);
}

}  // namespace

// Compares without the prefix and returns the first match, or null if there is none. The pointer
// lives as long as the element's attributes stay unchanged.
const std::string* EwsElement::attribute(std::string_view local_name) const {
    for (const auto& entry : attributes)
        if (local_part(entry.name) == local_name) return &entry.value;
    return nullptr;
}

std::string_view local_part(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

const XmlReadTexts& soap_read_texts() {
    // The values are positional and share one type, so a swapped pair would compile and show the
    // wrong message. Being static, the set outlives any reader that refers to it.
    static const XmlReadTexts kTexts{texts::kMalformedXml,   texts::kUnboundNamespace, texts::kXmlLimits,
                                     texts::kInvalidEntity,  texts::kDtdForbidden,     texts::kIncompleteXml,
                                     texts::kInvalidAttribute, texts::kInvalidAttributeValue};
    return kTexts;
}

// Uses one text for all eight failures, for a document whose reader need not tell them apart.
XmlReadTexts single_read_text(contracts::Text text) {
    return {text, text, text, text, text, text, text, text};
}

std::expected<EwsElement, ProviderError> read_xml_document(std::string bytes, const XmlReadTexts& texts) {
    // pugixml is told the input is UTF-8 and does not validate it, so this has to come first.
    if (!contracts::text::is_valid_utf8(bytes)) return std::unexpected(protocol_error(texts.malformed));
    // Counted before parsing: the parser's nodes for an answer past the limits would cost many times its size.
    if (contracts::text::xml_markup_exceeds(bytes, {kMaxXmlElements, kMaxXmlAttributes}))
        return std::unexpected(protocol_error(texts.limits));
    pugi::xml_document document;
    const auto size = bytes.size();
    // Parses inside bytes, changing it, and the nodes point into it. The string must therefore
    // outlive the document; the returned tree holds copies.
    auto result = document.load_buffer_inplace(bytes.data(), size, kParseOptions, pugi::encoding_utf8);
    if (result.status == pugi::status_no_document_element) return std::unexpected(protocol_error(texts.incomplete));
    // An error at the last byte is the input ending early: a body cut off inside an element or a tag.
    if (!result && size > 0 && static_cast<std::size_t>(result.offset) + 1 >= size)
        return std::unexpected(protocol_error(texts.incomplete));
    // A closing tag cut off in its name, such as "</Enve" for "</Envelope", is reported as a
    // mismatch. With no ">" from there on, the input ended early and the tag was not wrong.
    if (result.status == pugi::status_end_element_mismatch && result.offset >= 0 &&
        std::string_view(bytes).substr(static_cast<std::size_t>(result.offset)).find('>') == std::string_view::npos)
        return std::unexpected(protocol_error(texts.incomplete));
    if (!result) return std::unexpected(protocol_error(texts.malformed));
    const pugi::xml_node* top = nullptr;
    pugi::xml_node element;
    for (auto node : document.children()) {
        switch (node.type()) {
            case pugi::node_element:
                // pugixml allows several top-level elements, XML only one.
                if (top) return std::unexpected(protocol_error(texts.incomplete));
                element = node;
                top = &element;
                break;
            case pugi::node_doctype: return std::unexpected(protocol_error(texts.dtd));
            case pugi::node_pcdata:
            case pugi::node_cdata: return std::unexpected(protocol_error(texts.malformed));
            default: break;
        }
    }
    if (!top) return std::unexpected(protocol_error(texts.incomplete));
    TreeBuilder builder(texts);
    // The unnamed root of the reader counts as the first level.
    return builder.build(element, 2);
}

std::expected<EwsElement, ProviderError> parse_soap_response(std::string bytes) {
    auto root = read_xml_document(std::move(bytes), soap_read_texts());
    if (!root) return root;
    if (root->name != "Envelope" || root->namespace_uri != kSoapNamespace)
        return std::unexpected(protocol_error(texts::kExpectedEnvelope));
    // A missing Body is not an error here; the caller gets the tree and has to ask for what it
    // needs.
    if (const auto* body = xml_find_child(*root, "Body")) {
        if (const auto* fault = xml_find_child(*body, "Fault")) return std::unexpected(fault_error(*fault));
    }
    return root;
}

// Looks at direct children only and returns the first match, or null.
const EwsElement* xml_find_child(const EwsElement& element, std::string_view name) {
    for (const auto& child : element.children)
        if (child.name == name && is_lookup_namespace(child.namespace_uri)) return &child;
    return nullptr;
}

// On success the pointer is never null, so callers need to test only the expected.
std::expected<const EwsElement*, ProviderError> xml_require_child(const EwsElement& element, std::string_view name) {
    if (const auto* child = xml_find_child(element, name)) return child;
    return std::unexpected(protocol_error(contracts::text::fill(texts::kLacks, name)));
}

std::vector<const EwsElement*> xml_find_descendants(const EwsElement& element, std::string_view name) {
    std::vector<const EwsElement*> out;
    collect(element, name, false, out);
    return out;
}

// Like xml_find_descendants, but matches the local name in any namespace.
std::vector<const EwsElement*> xml_find_local_descendants(const EwsElement& element, std::string_view name) {
    std::vector<const EwsElement*> out;
    collect(element, name, true, out);
    return out;
}

// Escapes both kinds of quote too, so the result fits element text and attribute values alike.
// Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Takes a pointer that may be null, so the result of EwsElement::attribute can be passed on
// unchecked.
std::optional<std::uint32_t> xml_unsigned32(const std::string* text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. Leading zeros
    // count, so eleven digits are refused whatever their value.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Catches what ten digits still allow: 4294967296 gives no value and does not wrap to 0.
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace quillpost::ews
