/*
 * Turns iCalendar text into a tree of components and back. Reading first joins folded lines while
 * keeping their byte range in the source, then splits each line into name, parameters and value,
 * and nests BEGIN/END pairs with a stack. A property keeps both its raw and its decoded value;
 * serialization writes the raw one, so changing the decoded value alone does not reach the output.
 * Names are upper-cased on reading and looked up by exact comparison, so lookups need upper-case
 * names.
 */
#include "quillpost/ical/content_line.hpp"

#include <algorithm>
#include <array>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::ical {
namespace {

using contracts::text::to_ascii_upper;

// Only `s` is folded; a lower-case letter in `upper_name` would never match.
bool equals_upper(std::string_view s, std::string_view upper_name) {
    return s.size() == upper_name.size() &&
           std::ranges::equal(s, upper_name, [](char a, char b) { return to_ascii_upper(a) == b; });
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_name(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, is_name_char);
}

// Takes an unsigned char because a plain one may be negative, and then bytes of UTF-8 characters
// (0x80 and up) would compare below 0x20 and count as controls.
bool is_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// `name` and `value` are views into the line given to parse_line, which must outlive them.
struct ParsedLine {
    std::string_view name;
    std::vector<Parameter> parameters;
    std::string_view value;
};

// Reads an unfolded line in one pass with `i` as the cursor. In
// `ATTENDEE;CN="A:B";RSVP=TRUE:mailto:x` the quoted colon is stepped over, so the value starts
// after the first colon outside quotes and is "mailto:x".
std::optional<ParsedLine> parse_line(std::string_view line) {
    ParsedLine out;
    std::size_t i = 0;
    while (i < line.size() && is_name_char(line[i])) ++i;
    out.name = line.substr(0, i);
    if (out.name.empty()) return std::nullopt;
    while (i < line.size() && line[i] == ';') {
        ++i;
        std::size_t name_start = i;
        while (i < line.size() && is_name_char(line[i])) ++i;
        Parameter parameter;
        if (i == name_start) return std::nullopt;
        parameter.name = to_ascii_upper(line.substr(name_start, i - name_start));
        // Without "=" the value stays absent, which is not the same as empty: format_content_line
        // writes ";X" for the first and ";X=" for the second.
        if (i < line.size() && line[i] == '=') {
            ++i;
            std::size_t value_start = i;
            // Each turn reads one item of a comma-separated list, quoted or bare. The list is kept
            // as a single string with its commas and quotes.
            for (;;) {
                if (i < line.size() && line[i] == '"') {
                    ++i;
                    while (i < line.size() && line[i] != '"') {
                        if (is_control(static_cast<unsigned char>(line[i]))) return std::nullopt;
                        ++i;
                    }
                    if (i == line.size()) return std::nullopt;
                    ++i;
                } else {
                    while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',') {
                        // A quote may only open an item, so `ab"c"` makes the whole line
                        // unreadable.
                        if (line[i] == '"' || is_control(static_cast<unsigned char>(line[i]))) return std::nullopt;
                        ++i;
                    }
                }
                if (i < line.size() && line[i] == ',') {
                    ++i;
                    continue;
                }
                break;
            }
            parameter.value = std::string(line.substr(value_start, i - value_start));
        }
        out.parameters.push_back(std::move(parameter));
    }
    // Also reached when text follows a closing quote, as in `X;P="a"b:1`: after a parameter only
    // ";" or ":" can stand.
    if (i == line.size() || line[i] != ':') return std::nullopt;
    out.value = line.substr(i + 1);
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Types that settle the question in is_text_property. The array size must equal the number of
// entries, since a larger one would add empty names that an empty VALUE matches.
constexpr std::array<std::string_view, 14> kValueTypes = {
    "BINARY",  "BOOLEAN", "CAL-ADDRESS", "DATE", "DATE-TIME", "DURATION", "FLOAT",
    "INTEGER", "PERIOD",  "RECUR",       "TEXT", "TIME",      "URI",      "UTC-OFFSET",
};

// Properties whose values are not unescaped. A name missing here counts as text, extensions
// included, so backslash sequences in its `value` are decoded.
constexpr std::array<std::string_view, 33> kNonTextProperties = {
    "ACKNOWLEDGED",
    "ATTACH",
    "ATTENDEE",
    "COMPLETED",
    "CONFERENCE",
    "CREATED",
    "DTEND",
    "DTSTAMP",
    "DTSTART",
    "DUE",
    "DURATION",
    "EXDATE",
    "EXRULE",
    "FREEBUSY",
    "GEO",
    "IMAGE",
    "LAST-MODIFIED",
    "ORGANIZER",
    "PERCENT-COMPLETE",
    "PRIORITY",
    "RDATE",
    "RECURRENCE-ID",
    "REFRESH-INTERVAL",
    "REPEAT",
    "RRULE",
    "SEQUENCE",
    "SOURCE",
    "TRIGGER",
    "TZOFFSETFROM",
    "TZOFFSETTO",
    "TZUNTIL",
    "TZURL",
    "URL",
};

}  // namespace

std::vector<ContentLine> unfold_lines(std::string_view text, bool keep_leading_continuation) {
    std::vector<ContentLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t piece_end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view piece = text.substr(pos, piece_end - pos);
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
        if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            if (!lines.empty()) {
                // Just the one blank that marks the fold is dropped; a second one is content.
                lines.back().text.append(piece.substr(1));
                lines.back().end = piece_end;
            } else if (keep_leading_continuation) {
                // The text keeps its leading blank here, and parse_components strips it.
                lines.push_back(ContentLine{std::string(piece), pos, piece_end});
            }
        } else {
            // An empty line gets an entry too, so a continuation after it joins the empty line and
            // not the one before.
            lines.push_back(ContentLine{std::string(piece), pos, piece_end});
        }
        pos = piece_end;
    }
    return lines;
}

std::vector<ContentLine> unfold_content_lines(std::string_view text) {
    return unfold_lines(text, false);
}

// Tests a prefix, not a whole name: "BEGIN" also accepts "BEGINNING". Put the delimiter into
// `keyword` where that matters.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    return line.size() >= keyword.size() && equals_upper(line.substr(0, keyword.size()), keyword);
}

// A recognised VALUE wins over the name in both directions: DTSTART with VALUE=TEXT is text, and
// an unlisted name with VALUE=URI is not. Otherwise the name decides.
bool is_text_property(std::string_view name, const std::vector<Parameter>& parameters) {
    if (const Parameter* type = find_parameter(parameters, "VALUE"); type && type->value) {
        std::string value = to_ascii_upper(strip_quotes(*type->value));
        if (std::ranges::find(kValueTypes, value) != kValueTypes.end()) return value == "TEXT";
    }
    return std::ranges::find(kNonTextProperties, name) == kNonTextProperties.end();
}

bool is_utf8_after_unfolding(std::string_view text) {
    // The unfolding pass, which copies the text, runs only when this check fails, as it does when
    // a fold splits a character.
    if (contracts::text::is_valid_utf8(text)) return true;
    return std::ranges::all_of(unfold_lines(text, true),
                               [](const ContentLine& line) { return contracts::text::is_valid_utf8(line.text); });
}

// `stack` holds the open components, innermost last. The first error ends the reading with the
// offset of the line concerned, and nothing read so far is returned. Empty text gives an empty
// list, not an error.
std::expected<std::vector<Component>, ParseError> parse_components(std::string_view text, ParseLimits limits) {
    std::vector<Component> top;
    std::vector<Component> stack;
    std::size_t count = 0;
    for (ContentLine& line : unfold_lines(text, true)) {
        // Writers fold at an octet count, some inside a character: the text is UTF-8 once unfolded.
        if (!contracts::text::is_valid_utf8(line.text)) {
            return std::unexpected(ParseError{ParseErrorKind::Syntax, line.start});
        }
        // A line can still begin with blanks: the first one of the text, or one joined to an empty
        // line.
        std::string_view body = line.text;
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
        if (trim_blanks(body).empty()) continue;
        auto parsed = parse_line(body);
        if (!parsed) return std::unexpected(ParseError{ParseErrorKind::Syntax, line.start});
        std::string name = to_ascii_upper(parsed->name);
        if (name == "BEGIN" || name == "END") {
            std::string_view component_name = trim_blanks(parsed->value);
            if (!parsed->parameters.empty() || !is_valid_name(component_name)) {
                return std::unexpected(ParseError{ParseErrorKind::Syntax, line.start});
            }
            if (name == "BEGIN") {
                if (stack.size() + 1 > limits.max_depth) {
                    return std::unexpected(ParseError{ParseErrorKind::NestingTooDeep, line.start});
                }
                // The count covers components at all depths, and a limit of zero switches it off.
                // max_depth has no such exception: zero there refuses the first BEGIN.
                if (++count > limits.max_components && limits.max_components != 0) {
                    return std::unexpected(ParseError{ParseErrorKind::TooManyComponents, line.start});
                }
                Component component;
                component.name = to_ascii_upper(component_name);
                component.start = line.start;
                stack.push_back(std::move(component));
                continue;
            }
            // END must name the innermost open component, in any letter case, so blocks cannot
            // overlap.
            if (stack.empty() || stack.back().name != to_ascii_upper(component_name)) {
                return std::unexpected(ParseError{ParseErrorKind::Syntax, line.start});
            }
            Component done = std::move(stack.back());
            stack.pop_back();
            // Takes in the END line with its line break, so start..end covers the component's
            // whole source text.
            done.end = line.end;
            (stack.empty() ? top : stack.back().components).push_back(std::move(done));
            continue;
        }
        // Outside a component only blank lines may stand.
        if (stack.empty()) return std::unexpected(ParseError{ParseErrorKind::Syntax, line.start});
        Property property;
        property.name = std::move(name);
        property.parameters = std::move(parsed->parameters);
        // Copied because `parsed` holds views into the unfolded lines, which are gone after the
        // loop.
        property.raw_value = std::string(parsed->value);
        property.value = is_text_property(property.name, property.parameters) ? unescape_text_value(parsed->value)
                                                                              : property.raw_value;
        property.start = line.start;
        property.end = line.end;
        stack.back().properties.push_back(std::move(property));
    }
    // A missing END shows only once the text runs out, so the error points just past its last
    // byte.
    if (!stack.empty()) return std::unexpected(ParseError{ParseErrorKind::Syntax, text.size()});
    return top;
}

// Returns the first match when a name is repeated. The pointer leads into the vector and must not
// be used after the vector changes.
const Property* find_property(const std::vector<Property>& properties, std::string_view name) {
    auto it = std::ranges::find(properties, name, &Property::name);
    return it == properties.end() ? nullptr : &*it;
}

// An absent property and an empty one look alike here; find_property tells them apart.
std::string_view ical_property_text(const std::vector<Property>& properties, std::string_view name) {
    const Property* property = find_property(properties, name);
    return property ? std::string_view(property->value) : std::string_view();
}

const Parameter* find_parameter(const std::vector<Parameter>& parameters, std::string_view name) {
    auto it = std::ranges::find(parameters, name, &Parameter::name);
    return it == parameters.end() ? nullptr : &*it;
}

// Both characters of an escape are consumed together, so an escaped backslash cannot pair with
// what follows: backslash, backslash, "n" becomes a backslash and an "n", not a line break. An
// unknown escape and a lone backslash at the end stay as written.
std::string unescape_text_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[i + 1];
            if (next == '\\' || next == ';' || next == ',') {
                out.push_back(next);
                ++i;
                continue;
            }
            if (next == 'n' || next == 'N') {
                out.push_back('\n');
                ++i;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// unescape_text_value reverses this, which works because the backslash itself is escaped too.
std::string escape_text_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ',':
                out += "\\,";
                break;
            case ';':
                out += "\\;";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Removes all quotes at both ends, not one pair; inner ones stay, so `"a","b"` becomes `a","b`.
std::string_view strip_quotes(std::string_view value) {
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return value;
}

// `value` is written as given, so text must already be escaped. The result is neither folded nor
// ended with a line break.
std::string format_content_line(std::string_view name, const std::vector<Parameter>& parameters,
                                std::string_view value) {
    std::vector<const Parameter*> ordered;
    ordered.reserve(parameters.size());
    for (const Parameter& parameter : parameters) ordered.push_back(&parameter);
    // Sorting makes the line independent of the order of differently named parameters; stability
    // keeps repeats of one name in their given order.
    std::ranges::stable_sort(ordered, {}, [](const Parameter* p) { return std::string_view(p->name); });
    std::string out(name);
    for (const Parameter* parameter : ordered) {
        out += ';';
        out += parameter->name;
        if (!parameter->value) continue;
        out += '=';
        const std::string& v = *parameter->value;
        // Only a ":" or ";" outside quoted stretches would end the value early; a list of quoted items stays as
        // it is.
        bool needs_quotes = false;
        // Flips at each quote. `"a:b","c"` is left alone because its colon is inside quotes, while
        // `a:b` gets wrapped as a whole.
        bool inside = false;
        for (char c : v) {
            if (c == '"') inside = !inside;
            if (!inside && (c == ':' || c == ';')) needs_quotes = true;
        }
        if (needs_quotes) out += '"';
        out += v;
        if (needs_quotes) out += '"';
    }
    out += ':';
    out += value;
    return out;
}

// The first piece may hold 75 octets and later ones 74, because their leading space counts too;
// the line break does not. An ASCII line of 160 octets is split into 75, 74 and 11.
std::string fold_content_line(std::string_view line, std::string_view line_end) {
    std::string out;
    out.reserve(line.size() + line.size() / 70 * (line_end.size() + 1) + line_end.size());
    std::size_t budget = 75;
    while (line.size() > budget) {
        // Moves the cut back while the octet after it continues a UTF-8 character. A three-octet
        // character starting at offset 74 thus goes whole to the next line.
        std::size_t cut = budget;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        // Without this, a long run of continuation octets would cut nothing and the loop would not
        // end.
        if (cut == 0) cut = budget;  // not UTF-8: cut where the octet limit says
        out.append(line.substr(0, cut));
        out.append(line_end);
        out.push_back(' ');
        line.remove_prefix(cut);
        budget = 74;
    }
    out.append(line);
    out.append(line_end);
    return out;
}

// Properties come before child components, so a property that followed a child in the source ends
// up ahead of it.
std::string serialize_component(const Component& component) {
    std::string out = "BEGIN:" + component.name + "\r\n";
    for (const Property& property : component.properties) {
        out += fold_content_line(format_content_line(property.name, property.parameters, property.raw_value));
    }
    for (const Component& child : component.components) out += serialize_component(child);
    out += "END:" + component.name + "\r\n";
    return out;
}

}  // namespace quillpost::ical
