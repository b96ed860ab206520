#pragma once

// A tokenizer and parser following CSS Syntax Level 3, shaped for filtering: comments are kept as tokens, numbers
// keep their written representation, and blocks nested deeper than `kMaxCssNesting` are consumed but not kept.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::mime::css {

enum class TokenType {
    Whitespace,
    Comment,
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
};

struct Token {
    TokenType type = TokenType::Whitespace;
    // Ident, Function, AtKeyword, Hash, String and Url: the value with escapes resolved. Delim: the code point as
    // UTF-8. Number, Percentage and Dimension: the number as written (sign, digits, fraction, exponent).
    std::string value;
    // Dimension: the unit with escapes resolved.
    std::string unit;
    // Hash: whether the name would be a valid identifier.
    bool id_hash = false;
};

// Tokenizes the whole text (after the input preprocessing of the syntax rules).
std::vector<Token> tokenize(std::string_view text);

// Blocks nested deeper than this are consumed and marked `truncated` rather than kept.
inline constexpr int kMaxCssNesting = 64;

// A component value: a preserved token, a function or a simple block.
struct ComponentValue {
    enum class Kind { Token, Function, Block };
    Kind kind = Kind::Token;
    Token token;  // Token: the token. Function: the function token. Block: the opening bracket token.
    std::vector<ComponentValue> children;
    bool truncated = false;

    bool is(TokenType type) const { return kind == Kind::Token && token.type == type; }
    bool is_block(TokenType open) const { return kind == Kind::Block && token.type == open; }
};

using ComponentValues = std::vector<ComponentValue>;

// Parses the text as a list of component values.
ComponentValues parse_component_values(std::string_view text);

struct Rule {
    enum class Kind { Qualified, At, Error };
    Kind kind = Kind::Error;
    std::string name;  // at-rule name
    ComponentValues prelude;
    std::optional<ComponentValue> block;  // the {} block
};

// Consumes a list of rules from component values. At the top level "<!--" and "-->" are passed over.
std::vector<Rule> parse_rule_list(std::span<const ComponentValue> input, bool top_level);

struct DeclarationItem {
    enum class Kind { Declaration, At, Error };
    Kind kind = Kind::Error;
    std::string name;       // declaration name as written (escapes resolved)
    ComponentValues value;  // without surrounding whitespace and without "!important"
    bool important = false;
};

// Consumes a list of declarations (a block's content or a style attribute).
std::vector<DeclarationItem> parse_declaration_list(std::span<const ComponentValue> input);

// Serialisations used when writing filtered CSS back.
std::string serialize_identifier(std::string_view ident);
std::string serialize_string(std::string_view text);
// One token as it serialises; whitespace and comments as one space each.
std::string serialize_token(const Token& token);
// A component value with everything inside it.
std::string serialize_component_value(const ComponentValue& value);

}  // namespace quillpost::mime::css
