#pragma once
// The small byte encodings that protocols, stored values and the page share: base64 (RFC 4648), HTML escaping and
// percent-decoding. Each has one implementation here; callers pick the rule their format asks for.

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::contracts::text {

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// How base64 text is written and how strictly it is read.
enum class Base64Form {
    // Written with "=" padding to a multiple of four. Read: a multiple of four, "=" only as the last one or two
    // characters, nothing outside the alphabet.
    Padded,
    // Written without padding. Read: no "=", nothing outside the alphabet, no length that leaves a lone character,
    // and the bits after the last whole byte zero (so that every value has one spelling).
    Unpadded,
    // Read only: every character outside the alphabet ("=" included) is passed over and leftover bits dropped, as
    // mail readers do with the encoded words of headers. Never fails.
    Lenient,
};

// The standard alphabet (A-Z a-z 0-9 + /). Lenient writes as Padded.
[[nodiscard]] std::string encode_base64(std::string_view bytes, Base64Form form = Base64Form::Padded);
// The bytes, or none when the text breaks the form's rule.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text, Base64Form form = Base64Form::Padded);

// Quoted-printable content (RFC 2045) as mail readers read it: "=" and two hexadecimal digits (either case) is the
// byte; "=" before the line's end, white space between allowed, is a soft line break and goes with the line break;
// any other "=" is a broken escape and stays, as do the characters after it ("?id=5" at the very end stays
// "?id=5"). Line breaks and all other bytes stay as they are. Never fails.
[[nodiscard]] std::string decode_quoted_printable(std::string_view text);

// Which characters escape_html replaces by their references.
enum class HtmlEscaping {
    // & < >: text content of an element.
    Text,
    // & < > ": an attribute value in double quotes.
    Attribute,
    // & < > " ': text or attributes of XML, whichever quote they use.
    Xml,
};

[[nodiscard]] std::string escape_html(std::string_view text, HtmlEscaping escaping = HtmlEscaping::Text);

// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is. No other byte changes ("+" stays).
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace quillpost::contracts::text
