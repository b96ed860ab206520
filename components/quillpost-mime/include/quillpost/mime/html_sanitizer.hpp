#pragma once

// An allow-list HTML sanitiser over the mutable tree. What it writes holds only listed HTML elements and
// attributes, no comments, and no script or style element; its output reads back to the same tree.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillpost::mime {

namespace html {
class Node;
}

struct SanitizerConfig {
    // HTML elements kept; every other element is replaced by its content.
    std::set<std::string, std::less<>> elements;
    // Elements removed together with their content.
    std::set<std::string, std::less<>> removed_with_content{"script", "style"};
    // Attributes allowed on every kept element.
    std::set<std::string, std::less<>> generic_attributes;
    // Further attributes allowed by element.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> element_attributes;
    // Schemes an absolute href or src may have; relative URLs pass.
    std::set<std::string, std::less<>> url_schemes;
    // Whether an img src may also be a data URL, for the attribute filter to judge; never an href or a cite.
    bool data_image_sources = false;
    // Set on every a element, in this order, replacing any value the input had.
    std::vector<std::pair<std::string, std::string>> link_attributes;
};

// Called for each attribute that the lists keep: (element name, attribute name, value). Returns the value to
// write, or nothing to drop the attribute.
using AttributeFilter = std::function<std::optional<std::string>(std::string_view element, std::string_view attribute,
                                                                 std::string_view value)>;

// Re-reads HTML written from a tree until the writing stops changing (an edited tree can hold nestings that the
// parser builds differently), so that the text reads back as written. Leading white space is dropped. Text that
// will be written inside `enclosing` elements is read as if inside them, since they count towards the bound on
// nesting that every reading applies: what settled at the top level could lose its deepest elements there.
// Nothing when the text has not settled within the rounds its length allows: the caller then writes the text in a
// form that reads back as written (as HTML past the sanitise bounds is written).
std::optional<std::string> settle_html(std::string html, std::size_t enclosing = 0);

// Parses the text as an HTML fragment (body context), cleans it and writes it back settled; nothing when it does
// not settle.
std::optional<std::string> sanitize_html(std::string_view html, const SanitizerConfig& config,
                                         const AttributeFilter& filter);

// Cleans the children of an already parsed node in place (the body of a document the caller has read for other
// purposes too) and writes them back settled, for a place inside `enclosing` elements (see settle_html); nothing
// when they do not settle.
std::optional<std::string> sanitize_children(html::Node& parent, const SanitizerConfig& config,
                                             const AttributeFilter& filter, std::size_t enclosing = 0);

}  // namespace quillpost::mime
