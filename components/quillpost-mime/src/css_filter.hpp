#pragma once

// The one CSS filter of message display and compose: whatever it returns can neither load anything nor leave the
// style element it is written into. Every function is pure and never fails; refused pieces are dropped silently.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/mime/css_syntax.hpp"

namespace quillpost::mime {

struct ExtractedStyles {
    std::string body_html;  // inner HTML of the document's body
    std::string css;        // collected, filtered CSS of the style elements and the html and body attributes
};

enum class CssFilterMode { Value, Selector, Media };

// Where the filtered CSS is used. A quote in the composer stands among the user's own text, which no quoted style
// may move out of view: there margins that can be negative are refused as well (positioning is refused everywhere).
enum class CssContext { Display, Quote };

inline constexpr std::size_t kMaxStyleElements = 64;
inline constexpr std::size_t kMaxStyleSheetBytes = 262144;
inline constexpr std::size_t kMaxCssItems = 1024;
inline constexpr int kMaxMediaNesting = 4;
inline constexpr int kMaxValueNesting = 13;
inline constexpr std::size_t kMaxStyleAttributeBytes = 65536;
inline constexpr std::size_t kMaxFilteredValueBytes = 65536;
inline constexpr std::size_t kMaxSelectorBytes = 4096;

namespace html {
class Document;
}

// Document styles of a whole HTML document.
ExtractedStyles filter_style_attribute(std::string_view html);
// The collected, filtered CSS of a document already parsed.
std::string filter_document_styles(const html::Document& document);

// A style sheet; with a scope every selector is confined below the scope selector. A selector that already starts
// with `previous_scope` and a descendant combinator has that scope replaced by `scope` instead.
std::string filter_stylesheet(std::string_view css, std::optional<std::string_view> scope = std::nullopt,
                              std::optional<std::string_view> previous_scope = std::nullopt,
                              CssContext context = CssContext::Display);

// The text of a style attribute; nothing when no declaration survives.
std::optional<std::string> filter_style_declarations(std::string_view text, CssContext context = CssContext::Display);

std::string filter_declaration_list(std::string_view text, CssContext context = CssContext::Display);
std::string filter_declaration_list(std::span<const css::ComponentValue> input,
                                    CssContext context = CssContext::Display);

// "name:value;" for an accepted property, nothing for a refused one.
std::optional<std::string> filter_css_property(std::string_view name, std::span<const css::ComponentValue> value,
                                               CssContext context = CssContext::Display);

// The allow-listed serialisation of component values, or nothing when any of them is refused.
std::optional<std::string> filter_css_declarations(std::span<const css::ComponentValue> input, CssFilterMode mode,
                                                   int depth);

}  // namespace quillpost::mime
