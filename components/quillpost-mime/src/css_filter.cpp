/*
 * Filters CSS taken from HTML by parsing it and writing back what the allowlists admit.
 * Stylesheets pass through filter_rules, which sends each selector list or media query and each
 * declaration block to its own filter; style attributes enter at the declaration list. All of them
 * end in filter_css_declarations, which walks the parsed tokens and rejects the whole value at the
 * first part it does not accept. A rejected piece is dropped by its caller and the rest continues.
 * The output is meant to be filtered again, so several steps keep a second pass from changing it.
 */
#include "css_filter.hpp"

#include <algorithm>
#include <array>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/html_document.hpp"

namespace quillpost::mime {

using contracts::text::iequals_ascii;
using contracts::text::to_ascii_lower;
using contracts::text::trim_ascii_whitespace;
using css::ComponentValue;
using css::TokenType;

namespace {

// Properties that may appear in the output; a declaration with another name, such as "position" or
// a custom property, is dropped. Entries must be lower case, since the name is lowered before an
// exact comparison. The size must match the list: a larger one would leave empty entries at the
// end that match an empty name.
constexpr std::array<std::string_view, 106> kProperties = {
    "-webkit-text-size-adjust",
    "align-content",
    "align-items",
    "align-self",
    "background",
    "background-color",
    "background-image",
    "border",
    "border-bottom",
    "border-bottom-color",
    "border-bottom-left-radius",
    "border-bottom-right-radius",
    "border-bottom-style",
    "border-bottom-width",
    "border-collapse",
    "border-color",
    "border-left",
    "border-left-color",
    "border-left-style",
    "border-left-width",
    "border-radius",
    "border-right",
    "border-right-color",
    "border-right-style",
    "border-right-width",
    "border-spacing",
    "border-style",
    "border-top",
    "border-top-color",
    "border-top-left-radius",
    "border-top-right-radius",
    "border-top-style",
    "border-top-width",
    "border-width",
    "box-shadow",
    "box-sizing",
    "caption-side",
    "clear",
    "color",
    "column-gap",
    "direction",
    "display",
    "empty-cells",
    "flex",
    "flex-basis",
    "flex-direction",
    "flex-grow",
    "flex-shrink",
    "flex-wrap",
    "float",
    "font",
    "font-family",
    "font-size",
    "font-style",
    "font-variant",
    "font-weight",
    "gap",
    "height",
    "justify-content",
    "letter-spacing",
    "line-height",
    "list-style",
    "list-style-position",
    "list-style-type",
    "margin",
    "margin-bottom",
    "margin-left",
    "margin-right",
    "margin-top",
    "max-height",
    "max-width",
    "min-height",
    "min-width",
    "object-fit",
    "object-position",
    "opacity",
    "order",
    "overflow",
    "overflow-wrap",
    "overflow-x",
    "overflow-y",
    "padding",
    "padding-bottom",
    "padding-left",
    "padding-right",
    "padding-top",
    "row-gap",
    "table-layout",
    "text-align",
    "text-decoration",
    "text-decoration-color",
    "text-decoration-line",
    "text-decoration-style",
    "text-indent",
    "text-overflow",
    "text-shadow",
    "text-size-adjust",
    "text-transform",
    "unicode-bidi",
    "vertical-align",
    "visibility",
    "white-space",
    "width",
    "word-break",
    "word-spacing",
    "word-wrap",
};

// Functions accepted in property values. "url" is absent, so url("...") is rejected here as a
// function while the unquoted form is rejected as a Url token; "background-image" can therefore
// carry a gradient but no address to load. var() and attr() fail the same way.
constexpr std::array<std::string_view, 19> kValueFunctions = {"rgb",
                                                              "rgba",
                                                              "hsl",
                                                              "hsla",
                                                              "hwb",
                                                              "lab",
                                                              "lch",
                                                              "oklab",
                                                              "oklch",
                                                              "color",
                                                              "calc",
                                                              "min",
                                                              "max",
                                                              "clamp",
                                                              "linear-gradient",
                                                              "radial-gradient",
                                                              "conic-gradient",
                                                              "repeating-linear-gradient",
                                                              "repeating-radial-gradient"};

// Functional pseudo-classes accepted in selectors. Plain ones such as :hover do not come through
// this list, as they are a colon and an identifier rather than a function.
constexpr std::array<std::string_view, 9> kSelectorFunctions = {
    "is", "not", "dir", "lang", "where", "nth-child", "nth-of-type", "nth-last-child", "nth-last-of-type"};

// Expects a name already in lower case, because the lookup compares exactly.
bool function_allowed(std::string_view lower_name, CssFilterMode mode) {
    auto contains = [&](const auto& list) { return std::find(list.begin(), list.end(), lower_name) != list.end(); };
    switch (mode) {
        case CssFilterMode::Value:
            return contains(kValueFunctions);
        case CssFilterMode::Selector:
            return contains(kSelectorFunctions);
        case CssFilterMode::Media:
            // Media queries need no functions: "(min-width: 600px)" parses as a parenthesised
            // block, which the filter handles separately.
            return false;
    }
    return false;
}

// Turns each "<" left in the text, for instance inside a quoted string, into a CSS escape, so the
// output cannot spell an HTML tag such as a closing style tag. The result still reads as the same
// character in CSS.
void replace_less_than(std::string& text) {
    if (text.find('<') == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '<') {
            // The trailing space ends the escape. Without it "<b" would become "\3cb", which CSS
            // reads as one character with code 3CB.
            out += "\\3c ";
        } else {
            out += c;
        }
    }
    text = std::move(out);
}

bool is_space_like(const ComponentValue& value) {
    return value.is(TokenType::Whitespace) || value.is(TokenType::Comment);
}

// Drops white space and comments at both ends and returns a narrower view of the same values, so
// the caller's storage must outlive the result. Input of nothing but space gives an empty span.
std::span<const ComponentValue> trim_space(std::span<const ComponentValue> values) {
    while (!values.empty() && is_space_like(values.front())) values = values.subspan(1);
    while (!values.empty() && is_space_like(values.back())) values = values.first(values.size() - 1);
    return values;
}

// Writes a filtered selector back with "html" and "body" at the start of a compound rewritten to the wrapper divs.
std::string rewrite_root_selectors(std::string_view filtered) {
    css::ComponentValues values = css::parse_component_values(filtered);
    std::string out;
    // True where a type selector can begin. "body > p.body" becomes
    // "div[data-quillpost-quoted-body] > p.body": the second "body" follows a "." and is left as a
    // class name.
    bool compound_start = true;
    for (const ComponentValue& value : values) {
        if (value.is(TokenType::Ident) && compound_start && iequals_ascii(value.token.value, "html")) {
            out += "div[data-quillpost-quoted-html]";
        } else if (value.is(TokenType::Ident) && compound_start && iequals_ascii(value.token.value, "body")) {
            out += "div[data-quillpost-quoted-body]";
        } else {
            // Functions are written back whole, so "html" or "body" inside :is(...) is not
            // rewritten.
            out += css::serialize_component_value(value);
        }
        const bool combinator = value.is(TokenType::Delim) && (value.token.value == "+" || value.token.value == ">" ||
                                                               value.token.value == "|" || value.token.value == "~");
        // Commas do not reset the flag, because filter_selector_list has already split the list
        // and passes one selector at a time.
        compound_start = is_space_like(value) || combinator;
    }
    return out;
}

// The rest of a filtered selector that starts with `previous` and then a descendant combinator; nothing for any
// other selector (a sibling combinator after the scope would reach outside it).
std::optional<std::string_view> below_scope(std::string_view selector, std::string_view previous) {
    if (!selector.starts_with(previous)) return std::nullopt;
    std::string_view rest = selector.substr(previous.size());
    const std::size_t start = rest.find_first_not_of(' ');
    // Position 0 means the prefix ran into a longer compound, as "#q1" does in "#q10 p" or "#q1.x
    // p", so it was not the scope. Finding no other character means nothing follows the scope.
    if (start == 0 || start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    if (rest.front() == '+' || rest.front() == '>' || rest.front() == '~' || rest.starts_with("||")) return std::nullopt;
    return rest;
}

// Whether a selector starts with a combinator, which makes it no selector at all: the browser drops its rule, and
// scoped it would read as a rule beside the scope, which the next sanitise would scope once more.
bool starts_with_combinator(std::span<const ComponentValue> selector) {
    // Looks at the very first value, so the caller must trim leading space beforehand.
    if (selector.empty() || !selector.front().is(TokenType::Delim)) return false;
    const std::string& delim = selector.front().token.value;
    if (delim == ">" || delim == "+" || delim == "~") return true;
    // The column combinator "||" arrives as two delimiters. A single "|" belongs to a namespace
    // prefix, as in "|a", and is let through.
    return delim == "|" && selector.size() > 1 && selector[1].is(TokenType::Delim) && selector[1].token.value == "|";
}

// Returns the filtered selector list, or nothing if the rule must be dropped. Without a scope the
// list is filtered as a whole; with one, each selector is filtered and prefixed separately, since
// a prefix on the list as a whole would bind to its first selector alone. The scope text is
// inserted as given, without filtering.
std::optional<std::string> filter_selector_list(std::span<const ComponentValue> prelude,
                                                std::optional<std::string_view> scope,
                                                std::optional<std::string_view> previous_scope) {
    std::string selectors;
    if (!scope) {
        std::optional<std::string> filtered = filter_css_declarations(trim_space(prelude), CssFilterMode::Selector, 0);
        if (!filtered) return std::nullopt;
        selectors = std::move(*filtered);
    } else {
        std::size_t start = 0;
        bool first = true;
        // Runs one step past the end so that the last selector, which has no comma after it, is
        // handled too. "a, b" is cut at the comma and again at the end; "a," produces an empty
        // last part, which rejects the list. Commas inside :is(a, b) are children of the function
        // and do not split.
        for (std::size_t i = 0; i <= prelude.size(); ++i) {
            if (i < prelude.size() && !prelude[i].is(TokenType::Comma)) continue;
            std::span<const ComponentValue> part = trim_space(prelude.subspan(start, i - start));
            start = i + 1;
            if (starts_with_combinator(part)) return std::nullopt;
            std::optional<std::string> filtered = filter_css_declarations(part, CssFilterMode::Selector, 0);
            // An empty selector makes the whole list invalid, as it would in the browser.
            if (!filtered || filtered->empty()) return std::nullopt;
            std::optional<std::string_view> rest;
            if (previous_scope) rest = below_scope(*filtered, *previous_scope);
            // The old scope is stripped before the rewrite, so its own text is not subject to the
            // "html" and "body" replacement.
            const std::string scoped = std::string(*scope) + " " + rewrite_root_selectors(rest ? *rest : *filtered);
            if (!first) selectors += ',';
            selectors += scoped;
            first = false;
        }
    }
    // The size limit applies to the joined list with its scopes, so a long scope counts once per
    // selector.
    if (selectors.empty() || selectors.size() > kMaxSelectorBytes) return std::nullopt;
    return selectors;
}

// Rebuilds a rule list from the rules that pass and drops the others one by one. Qualified rules
// and @media are kept; other at-rules, such as @import and @font-face, match neither branch and
// vanish. An empty result means nothing survived.
std::string filter_rules(std::span<const ComponentValue> input, bool top_level, int depth,
                         std::optional<std::string_view> scope, std::optional<std::string_view> previous_scope,
                         CssContext context) {
    std::vector<css::Rule> rules = css::parse_rule_list(input, top_level);
    std::string out;
    // The cap counts parsed rules, including those dropped later, and applies afresh to each
    // nested list.
    const std::size_t count = std::min(rules.size(), kMaxCssItems);
    for (std::size_t i = 0; i < count; ++i) {
        const css::Rule& rule = rules[i];
        if (!rule.block || rule.block->truncated) continue;
        if (rule.kind == css::Rule::Kind::Qualified) {
            std::optional<std::string> selectors = filter_selector_list(rule.prelude, scope, previous_scope);
            if (!selectors) continue;
            std::string declarations = filter_declaration_list(rule.block->children, context);
            // Rules and media blocks left empty are not written, so "p{position:fixed}" disappears
            // entirely.
            if (declarations.empty()) continue;
            out += *selectors + "{" + declarations + "}";
        } else if (rule.kind == css::Rule::Kind::At && iequals_ascii(rule.name, "media") && depth < kMaxMediaNesting) {
            std::optional<std::string> media =
                filter_css_declarations(trim_space(rule.prelude), CssFilterMode::Media, 0);
            if (!media) continue;
            // The scope is handed down because selectors inside @media need the prefix just as
            // outer ones do. The depth is raised here and tested above, which bounds the
            // recursion.
            std::string nested = filter_rules(rule.block->children, false, depth + 1, scope, previous_scope, context);
            if (nested.empty()) continue;
            out += "@media " + *media + "{" + nested + "}";
        }
    }
    return out;
}

bool is_margin(std::string_view lower_name) {
    return lower_name == "margin" || lower_name.starts_with("margin-");
}

// Whether a margin value could be negative: a negative number, a minus sign, or a function or block that computes
// one (calc(0px - 1em)). Plain lengths, percentages and keywords pass.
bool may_be_negative(std::span<const ComponentValue> value) {
    return std::any_of(value.begin(), value.end(), [](const ComponentValue& part) {
        // Functions and blocks count as negative without being evaluated, so even calc(1px) is
        // refused.
        if (part.kind != ComponentValue::Kind::Token) return true;
        const bool numeric = part.token.type == TokenType::Number || part.token.type == TokenType::Percentage ||
                             part.token.type == TokenType::Dimension;
        if (numeric) return part.token.value.starts_with('-');
        return part.token.type == TokenType::Delim && part.token.value == "-";
    });
}

}  // namespace

// Filters one value, selector or media query; the mode decides which functions are accepted and
// whether square brackets are. It is all or nothing: a single refused part at any depth yields no
// result. Empty input yields an empty string rather than a failure, so callers that need content
// must check for it.
std::optional<std::string> filter_css_declarations(std::span<const ComponentValue> input, CssFilterMode mode,
                                                   int depth) {
    // Depth starts at 0 and grows by one for each function or bracket. With a limit of 3,
    // calc((1px)) would pass, as its innermost call has depth 2, and one more pair of parentheses
    // would fail.
    if (depth >= kMaxValueNesting) return std::nullopt;
    std::string out;
    bool after_space = false;
    for (const ComponentValue& value : input) {
        // A run of white space and comments is written as one space, which reads back as one white space token:
        // written as a space each, it would shrink at the next filtering.
        const bool space = is_space_like(value);
        if (space && after_space) continue;
        after_space = space;
        switch (value.kind) {
            case ComponentValue::Kind::Token:
                switch (value.token.type) {
                    // These tokens could load something or end the declaration or block being
                    // written. A closing bracket seen here has no partner, since matched ones are
                    // consumed by the parser and rewritten below.
                    case TokenType::AtKeyword:
                    case TokenType::Url:
                    case TokenType::BadUrl:
                    case TokenType::BadString:
                    case TokenType::Semicolon:
                    case TokenType::CloseParen:
                    case TokenType::CloseSquare:
                    case TokenType::CloseCurly:
                        return std::nullopt;
                    case TokenType::Cdo:
                    case TokenType::Delim:
                        // A bare "<" could only be written as an escape, which reads back as part of a
                        // neighbouring identifier; no value, selector or media query needs one.
                        if (value.token.type == TokenType::Cdo || value.token.value == "<") return std::nullopt;
                        out += css::serialize_token(value.token);
                        break;
                    default:
                        out += css::serialize_token(value.token);
                }
                break;
            case ComponentValue::Kind::Block: {
                if (value.truncated || value.token.type == TokenType::OpenCurly) return std::nullopt;
                // Square brackets are attribute tests in selectors, as in a[href]; values and
                // media queries are refused if they contain them.
                if (value.token.type == TokenType::OpenSquare && mode != CssFilterMode::Selector) return std::nullopt;
                std::optional<std::string> inner = filter_css_declarations(value.children, mode, depth + 1);
                if (!inner) return std::nullopt;
                const bool square = value.token.type == TokenType::OpenSquare;
                out += square ? "[" : "(";
                out += *inner;
                out += square ? "]" : ")";
                break;
            }
            case ComponentValue::Kind::Function: {
                // The lowered name is used for both the lookup and the output, so RGB(1,2,3) is
                // written as rgb(1,2,3).
                std::string name = to_ascii_lower(value.token.value);
                if (value.truncated || !function_allowed(name, mode)) return std::nullopt;
                std::optional<std::string> inner = filter_css_declarations(value.children, mode, depth + 1);
                if (!inner) return std::nullopt;
                out += name + "(" + *inner + ")";
                break;
            }
        }
        // Checked after every part and at each nesting level, so an oversized value is given up
        // early instead of being built in full.
        if (out.size() > kMaxFilteredValueBytes) return std::nullopt;
    }
    // Nested calls have already escaped their own text, and the escape holds no "<", so running
    // this again on the outer level does not escape twice.
    replace_less_than(out);
    return out;
}

// Returns one declaration ending in a semicolon, such as "color:red;" for the name COLOR and the
// value red, so results can be joined directly. Nothing is returned for an unlisted property or
// for a value that is refused or empty.
std::optional<std::string> filter_css_property(std::string_view name, std::span<const ComponentValue> value,
                                               CssContext context) {
    std::string lower = to_ascii_lower(name);
    if (std::find(kProperties.begin(), kProperties.end(), lower) == kProperties.end()) return std::nullopt;
    // In quoted content a negative margin could pull an element out over what surrounds it, so
    // such a declaration is dropped; other contexts keep it.
    if (context == CssContext::Quote && is_margin(lower) && may_be_negative(value)) return std::nullopt;
    std::optional<std::string> filtered = filter_css_declarations(value, CssFilterMode::Value, 0);
    if (!filtered || filtered->empty()) return std::nullopt;
    return lower + ":" + *filtered + ";";
}

// Drops refused declarations individually and keeps the order of the rest, which matters because a
// later declaration overrides an earlier one for the same property.
std::string filter_declaration_list(std::span<const ComponentValue> input, CssContext context) {
    std::vector<css::DeclarationItem> items = css::parse_declaration_list(input);
    std::string out;
    const std::size_t count = std::min(items.size(), kMaxCssItems);
    for (std::size_t i = 0; i < count; ++i) {
        if (items[i].kind != css::DeclarationItem::Kind::Declaration) continue;
        if (std::optional<std::string> property = filter_css_property(items[i].name, items[i].value, context)) {
            out += *property;
        }
    }
    return out;
}

// The parsed values are held in a local because the span passed on merely views them.
std::string filter_declaration_list(std::string_view text, CssContext context) {
    css::ComponentValues values = css::parse_component_values(text);
    return filter_declaration_list(std::span<const ComponentValue>(values), context);
}

// Handles the text of a style attribute. Oversized text is refused before parsing, and the caller
// gets the same empty result as when no declaration survives.
std::optional<std::string> filter_style_declarations(std::string_view text, CssContext context) {
    if (text.size() > kMaxStyleAttributeBytes) return std::nullopt;
    std::string out = filter_declaration_list(text, context);
    if (out.empty()) return std::nullopt;
    return out;
}

// Entry point for a whole sheet, starting at the top level with media depth 0. Without a scope,
// "html" and "body" selectors stay as they are; with one, they are rewritten to the wrapper divs.
std::string filter_stylesheet(std::string_view css_text, std::optional<std::string_view> scope,
                              std::optional<std::string_view> previous_scope, CssContext context) {
    css::ComponentValues values = css::parse_component_values(css_text);
    return filter_rules(values, true, 0, scope, previous_scope, context);
}

// Takes a whole HTML text and splits it into filtered CSS and the markup inside the body. The
// body's own tag is not part of that markup, so its colours and style survive only as a rule in
// the CSS. Without a body, the markup field keeps its default.
ExtractedStyles filter_style_attribute(std::string_view html_text) {
    const html::Document document = html::parse_document(html_text);
    ExtractedStyles result;
    result.css = filter_document_styles(document);
    if (html::Node* body = document.body()) result.body_html = html::serialize_children(*body);
    return result;
}

// Collects the style elements in document order, then adds rules for the attributes of the html
// and body elements. Those come last, so they win over sheet rules of equal specificity.
std::string filter_document_styles(const html::Document& document) {
    std::string css;
    std::size_t taken = 0;
    for (html::Node* node = document.root().next_in(&document.root()); node != nullptr && taken < kMaxStyleElements;
         node = node->next_in(&document.root())) {
        if (!node->is_html("style")) continue;
        // Counted before the type test, so elements skipped for their type still use up the
        // allowance.
        ++taken;
        if (const std::string* type = node->attribute("type")) {
            std::string_view trimmed = trim_ascii_whitespace(*type);
            // A missing or blank type means CSS, as in HTML.
            if (!trimmed.empty() && !iequals_ascii(trimmed, "text/css")) continue;
        }
        std::string text = node->text_content();
        // An oversized sheet is replaced by nothing rather than cut, since a cut could fall in the
        // middle of a rule.
        std::string sheet = text.size() > kMaxStyleSheetBytes ? std::string() : filter_stylesheet(text);
        std::string piece;
        const std::string* media = node->attribute("media");
        std::string_view media_text = media != nullptr ? trim_ascii_whitespace(*media) : std::string_view();
        if (!media_text.empty()) {
            css::ComponentValues values = css::parse_component_values(media_text);
            std::optional<std::string> filtered = filter_css_declarations(values, CssFilterMode::Media, 0);
            // A refused media query drops the sheet too; writing it without the condition would
            // apply it everywhere.
            if (!filtered) continue;
            piece = "@media " + *filtered + "{" + sheet + "}";
        } else {
            piece = std::move(sheet);
        }
        // A piece that does not fit is left out whole, and a later, smaller one may still be
        // added. The attribute rules below are not counted against this limit.
        if (css.size() + piece.size() <= kMaxStyleSheetBytes) css += piece;
    }
    for (html::Node* element : {document.html(), document.body()}) {
        if (element == nullptr) continue;
        // The raw attributes are joined into one declaration list and filtered together, so the
        // length limit covers their sum. The style attribute goes last to win: bgcolor "red" with
        // style "background-color:blue" gives "background-color:red;background-color:blue;", and
        // blue applies.
        std::string declarations;
        if (const std::string* bgcolor = element->attribute("bgcolor")) {
            declarations += "background-color:" + *bgcolor + ";";
        }
        if (const std::string* text = element->attribute("text")) declarations += "color:" + *text + ";";
        if (const std::string* style = element->attribute("style")) declarations += *style;
        if (std::optional<std::string> filtered = filter_style_declarations(declarations)) {
            css += element->name() + "{" + *filtered + "}";
        }
    }
    return css;
}

}  // namespace quillpost::mime
