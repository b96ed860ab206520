#pragma once
// The element tree of Exchange answers, its strict reader and the lookups the operations share.
//
// The reader refuses document type declarations and every entity but the five predefined ones and character
// references, resolves namespace prefixes itself (unbound prefixes are refused), and bounds one document to
// 500,000 elements and 64 levels. A start tag with its end tag and an empty-element tag read alike.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::ews {

inline constexpr std::string_view kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages";
inline constexpr std::string_view kTypesNamespace = "http://schemas.microsoft.com/exchange/services/2006/types";
inline constexpr std::string_view kErrorsNamespace = "http://schemas.microsoft.com/exchange/services/2006/errors";

inline constexpr std::size_t kMaxXmlElements = 500'000;
inline constexpr std::size_t kMaxXmlDepth = 64;
// Over a whole answer: with the element limit it keeps the tree of any answer the transport admits within a few
// hundred megabytes.
inline constexpr std::size_t kMaxXmlAttributes = 1'000'000;

struct EwsAttribute {
    std::string name;  // qualified, as written
    std::string value;  // references resolved
    friend bool operator==(const EwsAttribute&, const EwsAttribute&) = default;
};

struct EwsElement {
    std::string namespace_uri;  // empty when the element has none
    std::string name;           // local name
    std::string text;           // character data directly inside, in document order, untrimmed
    std::vector<EwsAttribute> attributes;
    std::vector<EwsElement> children;

    // The value of the first attribute whose local name is `local_name`; none when there is none.
    [[nodiscard]] const std::string* attribute(std::string_view local_name) const;
    friend bool operator==(const EwsElement&, const EwsElement&) = default;
};

// Errors a strict read can end with; each caller names them in its own words or takes the shared texts.
struct XmlReadTexts {
    contracts::Text malformed;
    contracts::Text unbound;
    contracts::Text limits;
    contracts::Text entity;
    contracts::Text dtd;
    contracts::Text incomplete;
    contracts::Text attribute;
    contracts::Text attribute_value;
};

// The texts of parse_soap_response.
[[nodiscard]] const XmlReadTexts& soap_read_texts();
// One text for every failure, for the readers that name a malformed answer in one sentence.
[[nodiscard]] XmlReadTexts single_read_text(contracts::Text text);

// The one top-level element of a document. Takes the bytes to parse them in place.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> read_xml_document(std::string bytes,
                                                                                     const XmlReadTexts& texts);

// The Envelope of an answer; a SOAP fault becomes its error.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> parse_soap_response(std::string bytes);

// Lookups in the SOAP, EWS messages and EWS types namespaces.
[[nodiscard]] const EwsElement* xml_find_child(const EwsElement& element, std::string_view name);
[[nodiscard]] std::expected<const EwsElement*, contracts::ProviderError> xml_require_child(const EwsElement& element,
                                                                                           std::string_view name);
// The element itself included, an element before its descendants.
[[nodiscard]] std::vector<const EwsElement*> xml_find_descendants(const EwsElement& element, std::string_view name);
// By local name in any namespace, for the readers that compare local names only.
[[nodiscard]] std::vector<const EwsElement*> xml_find_local_descendants(const EwsElement& element,
                                                                        std::string_view name);

[[nodiscard]] std::string xml_escape(std::string_view text);

// An attribute's unsigned 32-bit number (paging offsets): decimal digits with an optional "+", none when absent or
// out of range.
[[nodiscard]] std::optional<std::uint32_t> xml_unsigned32(const std::string* text);

// Local part of a qualified name.
[[nodiscard]] std::string_view local_part(std::string_view qualified);

}  // namespace quillpost::ews
