#pragma once
// DAV multi-status documents as the CalDAV provider and the DAV client read them: the element tree of the whole
// answer and one record per DAV:response, with the properties the server reported with status 200.
//
// The reader refuses document type declarations, caps the document at kMaxDavElements elements and kMaxDavDepth
// levels, and hands every href to the caller's URL rule before anything is returned; a success is never partial.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::dav {

inline constexpr std::size_t kMaxDavElements = 100000;
// The document element stands at depth 1.
inline constexpr std::size_t kMaxDavDepth = 32;

struct DavAttribute {
    // The qualified name as written, prefix included; namespace declarations are listed like any attribute.
    std::string name;
    // With references resolved and tab, line feed and carriage return turned into spaces.
    std::string value;
    friend bool operator==(const DavAttribute&, const DavAttribute&) = default;
};

struct DavElement {
    // The namespace name bound to the element's prefix (or the default namespace), exactly as declared; empty
    // when none is in scope. ("namespace" itself is a keyword.)
    std::string xml_namespace;
    // The local name.
    std::string name;
    // The character data directly inside the element, untrimmed, references resolved, line ends normalised.
    std::string text;
    std::vector<DavAttribute> attributes;
    std::vector<DavElement> children;
    friend bool operator==(const DavElement&, const DavElement&) = default;
};

struct DavResponse {
    // The serialisation of the resolved and vetted href.
    std::string url;
    // Empty namespace, name and text; the 200 properties as children, in document order.
    DavElement prop;
    friend bool operator==(const DavResponse&, const DavResponse&) = default;
};

inline constexpr std::string_view kDavNamespace = "DAV:";
inline constexpr std::string_view kCalDavNamespace = "urn:ietf:params:xml:ns:caldav";
// Where servers keep a calendar's colour (calendar-color).
inline constexpr std::string_view kICalNamespace = "http://apple.com/ns/ical/";
inline constexpr std::string_view kCardDavNamespace = "urn:ietf:params:xml:ns:carddav";

// The multistatus answer of a CalDAV server; every href is resolved against `base` by resolve_caldav_url.
[[nodiscard]] contracts::ProviderResult<std::vector<DavResponse>> caldav_parse_multistatus(const contracts::Url& base,
                                                                                           std::string_view body);

// The trimmed text of the first direct child with that namespace and local name (empty text for an empty child);
// none when no direct child matches.
[[nodiscard]] std::optional<std::string> dav_child_text(const DavElement& element, std::string_view xml_namespace,
                                                        std::string_view name);

// Whether the element itself or any element below it has that namespace and local name.
[[nodiscard]] bool dav_has_descendant(const DavElement& element, std::string_view xml_namespace, std::string_view name);

// The first direct child with that namespace and local name.
[[nodiscard]] const DavElement* dav_child(const DavElement& element, std::string_view xml_namespace,
                                          std::string_view name);

}  // namespace quillpost::dav
