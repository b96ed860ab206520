#pragma once
// Our own iCalendar tokenizer and content-line writer. Every logical line and every component keeps the byte span
// of the text it came from, so that edits can copy untouched bytes instead of re-serialising them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::ical {

// One logical line: physical lines joined after unfolding. `start`..`end` covers all of its physical lines,
// line ends included.
struct ContentLine {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Splits a resource after every line feed and joins continuation lines (a space or tab after a line break).
// Never fails; empty lines are kept as empty entries so that spans stay contiguous.
std::vector<ContentLine> unfold_content_lines(std::string_view text);

// The same, except that an indented first line is kept as a line of its own: readers that trim leading white space
// read a text that starts with " BEGIN:VCALENDAR".
std::vector<ContentLine> unfold_lines(std::string_view text, bool keep_leading_continuation);

struct Parameter {
    // Upper case.
    std::string name;
    // As written, surrounding double quotes and any comma-separated list included; none when the parameter
    // had no "=" at all.
    std::optional<std::string> value;
};

struct Property {
    // Upper case.
    std::string name;
    std::vector<Parameter> parameters;
    // The value as readers want it: TEXT values unescaped, every other value type exactly as written.
    std::string value;
    // The value exactly as written (after unfolding).
    std::string raw_value;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Component {
    // Upper case.
    std::string name;
    std::vector<Property> properties;
    std::vector<Component> components;
    // From the start of the BEGIN line to the end of the END line.
    std::size_t start = 0;
    std::size_t end = 0;
};

// Upper-case test of a line's leading keyword ("BEGIN:" or "END:"), as the tokenizer reads it: names are
// case-insensitive, so every nesting check must count "begin:" as well as "BEGIN:".
bool starts_with_keyword(std::string_view line, std::string_view keyword);

struct ParseLimits {
    // Open components at once, the outermost included.
    std::size_t max_depth = 16;
    // BEGIN lines in the whole text; 0 means no limit.
    std::size_t max_components = 0;
};

enum class ParseErrorKind {
    Syntax,
    NestingTooDeep,
    TooManyComponents,
};

struct ParseError {
    ParseErrorKind kind = ParseErrorKind::Syntax;
    // Offset of the logical line at fault.
    std::size_t offset = 0;
};

// Whether the text is UTF-8 once its lines are unfolded (RFC 5545 section 3.1 lets a fold split a character).
bool is_utf8_after_unfolding(std::string_view text);

// Parses the top-level components of a text; the text must be UTF-8 once unfolded. Component, property and parameter
// names are delivered in upper case; parameter values as written. Refuses lines that are not content lines, unbalanced
// BEGIN/END, content outside a component, and nesting or component counts beyond `limits`, whatever the letter case of
// the lines.
[[nodiscard]] std::expected<std::vector<Component>, ParseError> parse_components(std::string_view text,
                                                                                 ParseLimits limits);

// Value text of the first property named `name` (exact, upper case); empty when there is none.
std::string_view ical_property_text(const std::vector<Property>& properties, std::string_view name);

// First property named `name` (exact), or null.
const Property* find_property(const std::vector<Property>& properties, std::string_view name);

// First parameter named `name` (exact), or null.
const Parameter* find_parameter(const std::vector<Parameter>& parameters, std::string_view name);

// Whether values of this property are TEXT: the VALUE parameter when it names a known type, else the name.
bool is_text_property(std::string_view name, const std::vector<Parameter>& parameters);

// TEXT escapes: "\\" "\;" "\," "\n" ("\N") are decoded; any other backslash pair stays as written.
std::string unescape_text_value(std::string_view value);
// The inverse: "\" then "," then ";" then line feed are escaped.
std::string escape_text_value(std::string_view value);

// Removes every leading and trailing double quote.
std::string_view strip_quotes(std::string_view value);

// Writes one logical content line: NAME, then ";" NAME "=" value for every parameter in ascending byte order of
// its name (a value holding ":" or ";" is quoted unless it is already), then ":" and the value as given (escape
// TEXT values before).
std::string format_content_line(std::string_view name, const std::vector<Parameter>& parameters,
                                std::string_view value);

// Folds a logical line so that no physical line exceeds 75 octets, never splitting a UTF-8 sequence, and ends
// every physical line with `line_end`.
std::string fold_content_line(std::string_view line, std::string_view line_end = "\r\n");

// Writes a component and its sub-components from their parsed parts (raw values), folded, with CR LF.
std::string serialize_component(const Component& component);

}  // namespace quillpost::ical
