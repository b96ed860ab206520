/*
 * Turns CSS text into tokens, nests the tokens into component values, groups those into rules or
 * declarations, and writes tokens and values back as text. Text goes through preprocess() before
 * the Tokenizer sees it, and ComponentParser then matches brackets. parse_rule_list() and
 * parse_declaration_list() work on the resulting values rather than on text, so a block's children
 * can be handed to them again. Malformed input raises no error: it becomes a bad token, a
 * default-constructed item or a block closed at the end of input. The tokenizer decodes escapes,
 * so the serialisers have to put back those that the syntax needs.
 */
#include "quillpost/mime/css_syntax.hpp"

#include <cstdint>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::mime::css {

namespace {

// The UTF-8 bytes of U+FFFD. All three are 0x80 or above, so the tokenizer takes them as name
// characters.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// CSS reads NUL, surrogates and values past U+10FFFF as the replacement character.
void append_utf8(std::string& out, std::uint32_t cp) {
    // Reached with numbers from hex escapes, so "\0 " and "\110000 " both end up as the
    // replacement character.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += kReplacement;
    } else {
        contracts::text::append_utf8(out, static_cast<char32_t>(cp));
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Every byte of a multi-byte UTF-8 sequence passes this test, which lets the tokenizer work byte
// by byte without splitting a character between two tokens.
bool is_non_ascii(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}
bool is_ident_start(char c) {
    return is_letter(c) || is_non_ascii(c) || c == '_';
}
bool is_ident_char(char c) {
    return is_ident_start(c) || is_digit(c) || c == '-';
}
// Carriage return and form feed are missing because preprocess() has already turned them into
// newlines.
bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_non_printable(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// Normalises line ends and removes NUL before tokenizing: "a\r\n\fb" becomes "a\n\nb". The code
// below relies on this, since it tests for '\n' alone and uses '\0' to mean the end of input.
std::string preprocess(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += '\n';
            // Steps over the second half of a CRLF pair, which would otherwise count as two
            // newlines.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\f') {
            out += '\n';
        } else if (c == '\0') {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

// Owns the preprocessed text and walks it with pos_. Each next() call consumes at least one
// character, which is what ends the loop in run(); a new branch in next() has to keep that up.
// Helpers that take an offset look ahead without moving pos_, while the consume functions advance
// it.
class Tokenizer {
  public:
    explicit Tokenizer(std::string text) : s_(std::move(text)) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        while (pos_ < s_.size()) tokens.push_back(next());
        return tokens;
    }

  private:
    // Gives '\0' past the end, so lookahead needs no bounds check of its own. Pair it with has()
    // where the end of input must be told apart from a character.
    char at(std::size_t offset) const { return pos_ + offset < s_.size() ? s_[pos_ + offset] : '\0'; }
    bool has(std::size_t offset) const { return pos_ + offset < s_.size(); }

    // A backslash as the very last character counts as valid, because at() then gives '\0' and not
    // a newline; consume_escape() turns that case into the replacement character.
    bool valid_escape(std::size_t offset) const { return has(offset) && at(offset) == '\\' && at(offset + 1) != '\n'; }
    // Tells whether a name begins at the offset. A hyphen needs something after it: "-a", "--" and
    // "-\41" qualify, "-" and "-1" do not.
    bool starts_ident(std::size_t offset) const {
        char c = at(offset);
        if (!has(offset)) return false;
        if (c == '-') {
            return (has(offset + 1) && (is_ident_start(at(offset + 1)) || at(offset + 1) == '-')) ||
                   valid_escape(offset + 1);
        }
        if (is_ident_start(c)) return true;
        return valid_escape(offset);
    }
    // Accepts "5", ".5", "+5" and "-.5", but not "+" or "-." since a digit has to follow the sign
    // or the point.
    bool starts_number(std::size_t offset) const {
        char c = at(offset);
        if (!has(offset)) return false;
        if (c == '+' || c == '-') {
            if (is_digit(at(offset + 1)) && has(offset + 1)) return true;
            return at(offset + 1) == '.' && has(offset + 2) && is_digit(at(offset + 2));
        }
        if (c == '.') return has(offset + 1) && is_digit(at(offset + 1));
        return is_digit(c);
    }

    // The backslash has been consumed.
    void consume_escape(std::string& out) {
        if (!has(0)) {
            out += kReplacement;
            return;
        }
        if (is_hex(at(0))) {
            std::uint32_t cp = 0;
            // Six digits at most, so cp stays within 0xFFFFFF and cannot overflow. In "\0000412"
            // the first six digits give "A" and the "2" is left as ordinary text.
            for (int i = 0; i < 6 && has(0) && is_hex(at(0)); ++i) {
                cp = cp * 16 + static_cast<std::uint32_t>(contracts::text::hex_digit_value(at(0)));
                ++pos_;
            }
            // One whitespace character belongs to the escape and marks its end: "\41 B" reads as
            // "AB". The serialisers write a space after their hex escapes for the same reason.
            if (has(0) && is_whitespace(at(0))) ++pos_;
            append_utf8(out, cp);
            return;
        }
        // Any other code point stands for itself; copy its whole UTF-8 sequence.
        out += s_[pos_++];
        while (has(0) && (static_cast<unsigned char>(at(0)) & 0xC0) == 0x80) out += s_[pos_++];
    }

    // Returns the name with escapes decoded, so it may hold characters that have a meaning in CSS:
    // "a\:b" gives "a:b". It has to go through serialize_name() before it is written out again.
    // Callers check first that a name character or an escape is present, as the result would
    // otherwise be empty.
    std::string consume_name() {
        std::string out;
        for (;;) {
            if (has(0) && is_ident_char(at(0))) {
                out += s_[pos_++];
            } else if (valid_escape(0)) {
                ++pos_;
                consume_escape(out);
            } else {
                return out;
            }
        }
    }

    // Returns the number as spelled in the source, sign and exponent included, so no precision is
    // lost by converting it.
    std::string consume_number() {
        std::size_t start = pos_;
        if (at(0) == '+' || at(0) == '-') ++pos_;
        while (has(0) && is_digit(at(0))) ++pos_;
        // The point is taken only with a digit after it: "1.x" yields the number "1" and leaves
        // ".x" for the next token.
        if (at(0) == '.' && has(1) && is_digit(at(1))) {
            pos_ += 2;
            while (has(0) && is_digit(at(0))) ++pos_;
        }
        // An "e" is an exponent only if digits follow, directly or after a sign. "1e3" is one
        // number, whereas "1em" stops after "1" and leaves "em" to become the unit.
        if ((at(0) == 'e' || at(0) == 'E') && has(1)) {
            if (is_digit(at(1))) {
                pos_ += 2;
                while (has(0) && is_digit(at(0))) ++pos_;
            } else if ((at(1) == '+' || at(1) == '-') && has(2) && is_digit(at(2))) {
                pos_ += 3;
                while (has(0) && is_digit(at(0))) ++pos_;
            }
        }
        return s_.substr(start, pos_ - start);
    }

    // What directly follows the number decides the type: "10px" is a dimension with value "10" and
    // unit "px", "50%" a percentage whose value leaves out the sign, and "1-2" the number "1"
    // followed by the number "-2".
    Token consume_numeric() {
        Token token;
        token.value = consume_number();
        if (starts_ident(0)) {
            token.type = TokenType::Dimension;
            token.unit = consume_name();
        } else if (at(0) == '%' && has(0)) {
            ++pos_;
            token.type = TokenType::Percentage;
        } else {
            token.type = TokenType::Number;
        }
        return token;
    }

    // Expects the opening quote to be consumed. Input that ends inside the string still yields a
    // String token with the text so far, but an unescaped newline makes it a BadString.
    Token consume_string(char quote) {
        Token token{TokenType::String, {}, {}, false};
        for (;;) {
            if (!has(0)) return token;
            char c = s_[pos_++];
            if (c == quote) return token;
            if (c == '\n') {
                // Gives the newline back, so that it becomes a whitespace token after the bad
                // string.
                --pos_;
                token.type = TokenType::BadString;
                return token;
            }
            if (c == '\\') {
                // A backslash at the end of input adds nothing to a string, unlike in a name,
                // where it yields the replacement character.
                if (!has(0)) continue;
                // An escaped newline continues the string on the next line and leaves no trace in
                // the value.
                if (at(0) == '\n') {
                    ++pos_;
                    continue;
                }
                consume_escape(token.value);
                continue;
            }
            token.value += c;
        }
    }

    // Moves past the closing parenthesis of a malformed url, or to the end of input, so that its
    // remains are not read as further tokens. Escapes are consumed as units because the
    // parenthesis in "\)" does not close the url.
    void consume_bad_url_remnants() {
        while (has(0)) {
            char c = s_[pos_++];
            if (c == ')') return;
            if (c == '\\' && has(0) && at(0) != '\n') {
                std::string ignored;
                consume_escape(ignored);
            }
        }
    }

    // Reads an unquoted address after "url(". Whitespace is allowed at both ends but not inside:
    // "url( a.png )" gives "a.png", while "url(a b)" is a BadUrl. Input that ends early still
    // gives a Url with what was read.
    Token consume_url() {
        Token token{TokenType::Url, {}, {}, false};
        while (has(0) && is_whitespace(at(0))) ++pos_;
        for (;;) {
            if (!has(0)) return token;
            char c = s_[pos_++];
            if (c == ')') return token;
            if (is_whitespace(c)) {
                while (has(0) && is_whitespace(at(0))) ++pos_;
                if (!has(0)) return token;
                if (at(0) == ')') {
                    ++pos_;
                    return token;
                }
                consume_bad_url_remnants();
                return Token{TokenType::BadUrl, {}, {}, false};
            }
            // None of these may stand unescaped in an unquoted url; with a backslash before them
            // they are taken by the escape branch below.
            if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
                consume_bad_url_remnants();
                return Token{TokenType::BadUrl, {}, {}, false};
            }
            if (c == '\\') {
                if (has(0) && at(0) != '\n') {
                    consume_escape(token.value);
                    continue;
                }
                consume_bad_url_remnants();
                return Token{TokenType::BadUrl, {}, {}, false};
            }
            token.value += c;
        }
    }

    Token consume_ident_like() {
        std::string name = consume_name();
        // The test runs on the decoded name, so "\75rl(" is treated like "url(". Setting bit 0x20
        // folds upper case to lower case.
        bool is_url = name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
        if (is_url && at(0) == '(' && has(0)) {
            ++pos_;
            while (has(0) && has(1) && is_whitespace(at(0)) && is_whitespace(at(1))) ++pos_;
            char c0 = at(0);
            char c1 = at(1);
            if ((has(0) && (c0 == '"' || c0 == '\'')) || (has(1) && is_whitespace(c0) && (c1 == '"' || c1 == '\''))) {
                return Token{TokenType::Function, std::move(name), {}, false};
            }
            return consume_url();
        }
        if (at(0) == '(' && has(0)) {
            ++pos_;
            return Token{TokenType::Function, std::move(name), {}, false};
        }
        return Token{TokenType::Ident, std::move(name), {}, false};
    }

    // Takes the character at pos_ as c and steps over it.
    Token delim(char c) {
        ++pos_;
        return Token{TokenType::Delim, std::string(1, c), {}, false};
    }

    Token simple(TokenType type, std::size_t length = 1) {
        pos_ += length;
        return Token{type, {}, {}, false};
    }

    // Needs pos_ to be before the end of the text. Characters that can begin several kinds of
    // token are tried in a fixed order, and whatever matches nothing becomes a one-character
    // delimiter.
    Token next() {
        char c = at(0);
        if (c == '/' && at(1) == '*' && has(1)) {
            std::size_t end = s_.find("*/", pos_ + 2);
            pos_ = end == std::string::npos ? s_.size() : end + 2;
            return Token{TokenType::Comment, {}, {}, false};
        }
        if (is_whitespace(c)) {
            while (has(0) && is_whitespace(at(0))) ++pos_;
            return Token{TokenType::Whitespace, {}, {}, false};
        }
        switch (c) {
            case '"':
            case '\'':
                ++pos_;
                return consume_string(c);
            case '#':
                if (has(1) && (is_ident_char(at(1)) || valid_escape(1))) {
                    ++pos_;
                    // The flag has to be computed before consume_name() moves pos_. It is true for
                    // "#abc" and false for "#1a", which is a valid hash but not an identifier.
                    Token token{TokenType::Hash, {}, {}, starts_ident(0)};
                    token.value = consume_name();
                    return token;
                }
                return delim(c);
            case '(':
                return simple(TokenType::OpenParen);
            case ')':
                return simple(TokenType::CloseParen);
            case '[':
                return simple(TokenType::OpenSquare);
            case ']':
                return simple(TokenType::CloseSquare);
            case '{':
                return simple(TokenType::OpenCurly);
            case '}':
                return simple(TokenType::CloseCurly);
            case ',':
                return simple(TokenType::Comma);
            case ':':
                return simple(TokenType::Colon);
            case ';':
                return simple(TokenType::Semicolon);
            case '+':
            case '.':
                if (starts_number(0)) return consume_numeric();
                return delim(c);
            case '-':
                // The order matters: "-5px" has to be tried as a number first, and "-->" has to be
                // recognised before names, because its leading "--" would also pass
                // starts_ident().
                if (starts_number(0)) return consume_numeric();
                if (at(1) == '-' && at(2) == '>' && has(2)) return simple(TokenType::Cdc, 3);
                if (starts_ident(0)) return consume_ident_like();
                return delim(c);
            case '<':
                if (at(1) == '!' && at(2) == '-' && at(3) == '-' && has(3)) return simple(TokenType::Cdo, 4);
                return delim(c);
            case '@':
                if (starts_ident(1)) {
                    ++pos_;
                    return Token{TokenType::AtKeyword, consume_name(), {}, false};
                }
                return delim(c);
            case '\\':
                // Fails only when a newline follows, which is the one case where a backslash
                // becomes a delimiter.
                if (valid_escape(0)) return consume_ident_like();
                return delim(c);
            default:
                break;
        }
        if (is_digit(c)) return consume_numeric();
        if (is_ident_start(c)) return consume_ident_like();
        return delim(c);
    }

    std::string s_;
    std::size_t pos_ = 0;
};

TokenType closing_of(TokenType open) {
    switch (open) {
        case TokenType::OpenSquare:
            return TokenType::CloseSquare;
        case TokenType::OpenCurly:
            return TokenType::CloseCurly;
        default:
            return TokenType::CloseParen;
    }
}

// A Function token already includes its "(", so it opens a block that ends at ")". A Url token
// does not, as it has consumed its own parenthesis.
bool opens_block(TokenType type) {
    return type == TokenType::OpenSquare || type == TokenType::OpenCurly || type == TokenType::OpenParen ||
           type == TokenType::Function;
}

// Builds a tree from the flat token list. It keeps a reference to the vector, which therefore has
// to outlive the parser. A closing token that matches no open bracket is kept as a plain value.
class ComponentParser {
  public:
    explicit ComponentParser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    ComponentValues run() {
        ComponentValues out;
        while (pos_ < tokens_.size()) out.push_back(consume(0));
        return out;
    }

  private:
    // Skips the rest of a block opened at the current nesting without keeping anything.
    void skip_block(TokenType close) {
        // Uses a stack of its own instead of recursion, so input nested far beyond the limit costs
        // no call depth. A closer other than the expected one is ignored: after "(", the text
        // "[)])" ends at its last character.
        std::vector<TokenType> expected{close};
        while (pos_ < tokens_.size() && !expected.empty()) {
            const Token& token = tokens_[pos_++];
            if (token.type == expected.back()) {
                expected.pop_back();
            } else if (opens_block(token.type)) {
                expected.push_back(closing_of(token.type == TokenType::Function ? TokenType::OpenParen : token.type));
            }
        }
    }

    // Consumes one token, or a bracket together with everything up to its closer. Needs pos_ to be
    // before the end of the tokens.
    ComponentValue consume(int depth) {
        const Token& token = tokens_[pos_++];
        ComponentValue value;
        value.token = token;
        if (!opens_block(token.type)) return value;
        value.kind = token.type == TokenType::Function ? ComponentValue::Kind::Function : ComponentValue::Kind::Block;
        TokenType close = closing_of(token.type == TokenType::Function ? TokenType::OpenParen : token.type);
        // Bounds the recursion. Top-level values have depth 0, and a block that opens at depth
        // kMaxCssNesting keeps no children but is marked as truncated, so callers can tell it from
        // an empty one.
        if (depth >= kMaxCssNesting) {
            value.truncated = true;
            skip_block(close);
            return value;
        }
        // The end of input closes all open blocks. Any closer but the matching one becomes a
        // child, as with the ")" in "[ ) ]".
        while (pos_ < tokens_.size()) {
            if (tokens_[pos_].type == close) {
                ++pos_;
                break;
            }
            value.children.push_back(consume(depth + 1));
        }
        return value;
    }

    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
};

// Comments are kept as tokens, so code that skips space has to skip them too.
bool is_space_like(const ComponentValue& value) {
    return value.is(TokenType::Whitespace) || value.is(TokenType::Comment);
}

// Takes the values of one declaration without its semicolon; the first must be the name, which the
// caller checks. A missing colon gives a default-constructed item. "color:" is still a
// declaration, with an empty value.
DeclarationItem consume_declaration(std::span<const ComponentValue> values) {
    DeclarationItem item;
    std::size_t i = 0;
    item.name = values[i++].token.value;
    while (i < values.size() && is_space_like(values[i])) ++i;
    if (i >= values.size() || !values[i].is(TokenType::Colon)) return DeclarationItem{};
    ++i;
    while (i < values.size() && is_space_like(values[i])) ++i;
    std::size_t end = values.size();
    while (end > i && is_space_like(values[end - 1])) --end;
    // "!important" at the end, with optional space between the two tokens.
    if (end > i && values[end - 1].is(TokenType::Ident) &&
        contracts::text::iequals_ascii(values[end - 1].token.value, "important")) {
        // In "red ! important" the values are red, space, "!", space, important. bang moves from 4
        // to 3, the "!" is found at 2, and end becomes 2 and then 1, leaving just "red". Without a
        // "!" the word stays part of the value.
        std::size_t bang = end - 1;
        while (bang > i && is_space_like(values[bang - 1])) --bang;
        if (bang > i && values[bang - 1].is(TokenType::Delim) && values[bang - 1].token.value == "!") {
            item.important = true;
            end = bang - 1;
            while (end > i && is_space_like(values[end - 1])) --end;
        }
    }
    item.value.assign(values.begin() + static_cast<std::ptrdiff_t>(i),
                      values.begin() + static_cast<std::ptrdiff_t>(end));
    item.kind = DeclarationItem::Kind::Declaration;
    return item;
}

// Writes "<" as "\3c " and a newline as "\a ". The space at the end keeps a following hex digit
// out of the escape: "\3c" directly before "a" would read as U+03CA.
void append_code_point_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    if (c >= 0x10) out += kHex[c >> 4];
    out += kHex[c & 0x0F];
    out += ' ';
}

// The length of the UTF-8 sequence at `at` when it encodes a code point that HTML parsers replace on reading
// (C1 controls and non-characters), else 0. Such code points are written as escapes so that the text reads back
// unchanged wherever it is embedded in HTML.
std::size_t replaced_by_html_parsers(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::uint32_t cp = 0;
    std::size_t length = 0;
    // The first byte gives the length and the top bits of the code point. Bytes that cannot begin
    // a multi-byte sequence return 0, as do sequences that are cut short or lack a continuation
    // byte, and the caller then copies them unchanged.
    if (byte(at) >= 0xC2 && byte(at) <= 0xDF) {
        length = 2;
        cp = byte(at) & 0x1F;
    } else if (byte(at) >= 0xE0 && byte(at) <= 0xEF) {
        length = 3;
        cp = byte(at) & 0x0F;
    } else if (byte(at) >= 0xF0 && byte(at) <= 0xF4) {
        length = 4;
        cp = byte(at) & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // The last test matches the final two code points of each plane, U+FFFE and U+1FFFF among
    // them. For the bytes C2 85, cp goes from 0x02 to 0x85, a C1 control, so the result is 2.
    const bool replaced = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    return replaced ? length : 0;
}

// Expects a non-zero length from replaced_by_html_parsers() for the same position and does not
// check the bytes again. Digits are produced from the lowest up and inserted in front: C2 85 comes
// out as "\85 ".
void append_hex_escape(std::string& out, std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::uint32_t cp = byte(at) & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[cp & 0x0F]);
        cp >>= 4;
    } while (cp != 0);
    out += '\\';
    out += digits;
    out += ' ';
}

// Escapes what would not read back as part of a name: "a:b" becomes "a\:b". as_identifier adds the
// rules for the beginning, where "1a" becomes "\31 a", "-1" becomes "-\31 " and a single "-"
// becomes "\-". Hash values go without them, because "#1a" is valid as it stands.
std::string serialize_name(std::string_view name, bool as_identifier) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            if (std::size_t length = replaced_by_html_parsers(name, i)) {
                append_hex_escape(out, name, i, length);
                // The loop adds the last step itself, so the index moves past the whole sequence.
                i += length - 1;
                continue;
            }
        }
        if (c == 0) {
            out += kReplacement;
        } else if (c <= 0x1F || c == 0x7F || c == '<') {
            // "<" as a code point escape, so that no serialisation holds one and reading it back is stable.
            append_code_point_escape(out, c);
        } else if (as_identifier && i == 0 && is_digit(name[i])) {
            append_code_point_escape(out, c);
        } else if (as_identifier && i == 1 && is_digit(name[i]) && name[0] == '-') {
            append_code_point_escape(out, c);
        } else if (as_identifier && i == 0 && c == '-' && name.size() == 1) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || is_digit(name[i]) || is_letter(name[i])) {
            out += name[i];
        } else {
            out += '\\';
            out += name[i];
        }
    }
    return out;
}

std::string serialize_unit(std::string_view unit) {
    std::string out = serialize_name(unit, true);
    // A unit that begins like an exponent would be read back as part of the number.
    if (!unit.empty() && (unit[0] == 'e' || unit[0] == 'E')) {
        // The unit "e3" after the number "1" would be written as "1e3" and read back as a plain
        // number. Escaping the first letter gives "1\65 3", which keeps the two apart.
        bool exponent_like = (unit.size() > 1 && is_digit(unit[1])) ||
                             (unit.size() > 2 && (unit[1] == '+' || unit[1] == '-') && is_digit(unit[2]));
        if (exponent_like) {
            std::string escaped;
            append_code_point_escape(escaped, static_cast<unsigned char>(unit[0]));
            // The first letter of the unit is written as one plain character, so cutting one
            // character from out removes exactly that letter.
            out = escaped + out.substr(1);
        }
    }
    return out;
}

}  // namespace

// Whitespace and comments stay in the result as tokens; callers that do not want them have to skip
// them.
std::vector<Token> tokenize(std::string_view text) {
    return Tokenizer(preprocess(text)).run();
}

ComponentValues parse_component_values(std::string_view text) {
    // The local vector lives until run() has returned, which is as long as the parser's reference
    // to it is used.
    std::vector<Token> tokens = tokenize(text);
    return ComponentParser(tokens).run();
}

// Splits values into at-rules and qualified rules. "<!--" and "-->" are skipped between rules if
// top_level is set; otherwise they become part of the next prelude. Preludes keep their whitespace
// and comments.
std::vector<Rule> parse_rule_list(std::span<const ComponentValue> input, bool top_level) {
    std::vector<Rule> rules;
    std::size_t i = 0;
    while (i < input.size()) {
        const ComponentValue& value = input[i];
        if (is_space_like(value)) {
            ++i;
            continue;
        }
        if (top_level && (value.is(TokenType::Cdo) || value.is(TokenType::Cdc))) {
            ++i;
            continue;
        }
        Rule rule;
        if (value.is(TokenType::AtKeyword)) {
            rule.kind = Rule::Kind::At;
            rule.name = value.token.value;
            ++i;
            // An at-rule ends at a semicolon, after its {} block or at the end of input, and is
            // kept in all three cases, so rule.block may be unset.
            while (i < input.size()) {
                const ComponentValue& part = input[i++];
                if (part.is(TokenType::Semicolon)) break;
                if (part.is_block(TokenType::OpenCurly)) {
                    rule.block = part;
                    break;
                }
                rule.prelude.push_back(part);
            }
            rules.push_back(std::move(rule));
            continue;
        }
        rule.kind = Rule::Kind::Qualified;
        // A semicolon does not end a qualified rule: in "a; b{}" the prelude is everything before
        // the brace.
        while (i < input.size()) {
            const ComponentValue& part = input[i++];
            if (part.is_block(TokenType::OpenCurly)) {
                rule.block = part;
                break;
            }
            rule.prelude.push_back(part);
        }
        if (!rule.block) rule = Rule{};  // the input ended before the block: a parse error
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Splits values into declarations and at-rules, with a default-constructed item for each piece
// that is neither. Semicolons inside brackets are children of their block and do not split:
// "a:(b;c);d:e" gives two declarations.
std::vector<DeclarationItem> parse_declaration_list(std::span<const ComponentValue> input) {
    std::vector<DeclarationItem> items;
    std::size_t i = 0;
    while (i < input.size()) {
        const ComponentValue& value = input[i];
        if (is_space_like(value) || value.is(TokenType::Semicolon)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        if (value.is(TokenType::AtKeyword)) {
            // An at-rule runs to a semicolon or through its {} block.
            while (end < input.size() && !input[end].is(TokenType::Semicolon) &&
                   !input[end].is_block(TokenType::OpenCurly)) {
                ++end;
            }
            // Includes the semicolon or block that ended the at-rule, so the next item starts
            // behind it. The item records just the name; prelude and block are dropped.
            if (end < input.size()) ++end;
            DeclarationItem item;
            item.kind = DeclarationItem::Kind::At;
            item.name = value.token.value;
            items.push_back(std::move(item));
            i = end;
            continue;
        }
        while (end < input.size() && !input[end].is(TokenType::Semicolon)) ++end;
        if (value.is(TokenType::Ident)) {
            items.push_back(consume_declaration(input.subspan(i, end - i)));
        } else {
            // A piece that does not begin with an identifier is passed over up to its semicolon,
            // so "*a:b; top:0" still yields the declaration of top.
            items.push_back(DeclarationItem{});
        }
        i = end;
    }
    return items;
}

// An empty name gives empty text, which is not an identifier.
std::string serialize_identifier(std::string_view ident) {
    return serialize_name(ident, true);
}

// Writes double quotes whatever the source used, so a single quote inside needs no escape. A
// newline becomes "\a ", since a raw one would end the string as a bad one.
std::string serialize_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            if (std::size_t length = replaced_by_html_parsers(text, i)) {
                append_hex_escape(out, text, i, length);
                i += length - 1;
                continue;
            }
        }
        if (u == 0) {
            out += kReplacement;
        } else if (u <= 0x1F || u == 0x7F || c == '<') {
            append_code_point_escape(out, u);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string serialize_token(const Token& token) {
    switch (token.type) {
        case TokenType::Whitespace:
        case TokenType::Comment:
            return " ";
        case TokenType::Ident:
            return serialize_identifier(token.value);
        case TokenType::Function:
            return serialize_identifier(token.value) + "(";
        case TokenType::AtKeyword:
            return "@" + serialize_identifier(token.value);
        case TokenType::Hash:
            return "#" + serialize_name(token.value, false);
        case TokenType::String:
            return serialize_string(token.value);
        case TokenType::BadString:
            return "\"";
        case TokenType::Url:
            // The address is written quoted, so reading it back gives a Function with a String
            // child instead of a Url token.
            return "url(" + serialize_string(token.value) + ")";
        case TokenType::BadUrl:
            return "url()";
        case TokenType::Delim:
            // A lone backslash stays a delimiter only when a newline follows it.
            if (token.value == "\\") return "\\\n";
            return token.value == "<" ? "\\3c " : token.value;
        case TokenType::Number:
            return token.value;
        case TokenType::Percentage:
            return token.value + "%";
        case TokenType::Dimension:
            return token.value + serialize_unit(token.unit);
        case TokenType::Cdo:
            // Escapes the "<" here as well, in keeping with the other cases that write one.
            return "\\3c !--";
        case TokenType::Cdc:
            return "-->";
        case TokenType::Colon:
            return ":";
        case TokenType::Semicolon:
            return ";";
        case TokenType::Comma:
            return ",";
        case TokenType::OpenSquare:
            return "[";
        case TokenType::CloseSquare:
            return "]";
        case TokenType::OpenParen:
            return "(";
        case TokenType::CloseParen:
            return ")";
        case TokenType::OpenCurly:
            return "{";
        case TokenType::CloseCurly:
            return "}";
    }
    return {};
}

// Recurses through the children and derives the closing bracket from the value's kind, so a block
// left open in the source comes out closed: "a(b" gives "a(b)". A truncated block has no children
// and is written as an empty pair; the flag itself is not consulted here.
std::string serialize_component_value(const ComponentValue& value) {
    std::string out = serialize_token(value.token);
    if (value.kind == ComponentValue::Kind::Token) return out;
    for (const ComponentValue& child : value.children) out += serialize_component_value(child);
    out += serialize_token(
        Token{closing_of(value.kind == ComponentValue::Kind::Function ? TokenType::OpenParen : value.token.type),
              {},
              {},
              false});
    return out;
}

}  // namespace quillpost::mime::css
