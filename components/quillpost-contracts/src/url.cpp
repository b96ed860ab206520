/*
 * Parses a URL, alone or against a base, into its parts, and writes the parts back as text. The
 * input is trimmed and made well-formed UTF-8, then a state machine walks it byte by byte, fills a
 * Url and stops at the first error. Host text takes a path of its own: bracketed IPv6, an opaque
 * host for non-special schemes, or else decoding, conversion to ASCII and a test for IPv4. The
 * parts are stored already normalized and percent-encoded, so the serializers at the end just join
 * them.
 */
#include "quillpost/contracts/url.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <unicode/uidna.h>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool is_ascii_alpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(unsigned char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// Decodes as the Encoding Standard's UTF-8 decoder does: each maximal ill-formed subpart becomes one U+FFFD, so
// that the rest of the parser may treat bytes >= 0x80 as parts of well-formed scalar values.
std::string well_formed_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::uint32_t cp = 0;
    int needed = 0, seen = 0;
    // These bound the next continuation byte and go back to 80..BF once it is accepted. For E2 82
    // 41 the 41 falls outside them, so the first two bytes become one U+FFFD and the 41 is then
    // read afresh as "A".
    unsigned char lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            ++i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1, cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // The second byte decides here: after E0 anything below A0 would be an overlong
                // form, and after ED anything above 9F would be a surrogate.
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2, cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // After F0 a second byte below 90 would be overlong, and after F4 one above 8F
                // would pass U+10FFFF.
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3, cp = b & 0x07;
            } else {
                text::append_utf8(out, kReplacement);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it starts over as the first byte of what follows.
            cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
            text::append_utf8(out, kReplacement);
            continue;
        }
        ++i;
        lower = 0x80, upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            text::append_utf8(out, cp);
            cp = 0, needed = 0, seen = 0;
        }
    }
    // The text ended inside a sequence: the bytes taken so far become a single U+FFFD.
    if (needed != 0) text::append_utf8(out, kReplacement);
    return out;
}

// One set for each part of a URL. They are not simply nested: Fragment encodes the backtick but
// leaves '#', while Query does the reverse.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input are kept as they are and not encoded
// twice.
bool in_set(unsigned char c, EncodeSet set) {
    // Bytes from 0x80 up are encoded in all sets, one escape for each byte: C3 A9 becomes
    // "%C3%A9".
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}';
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                   c == '|';
    }
    return false;
}

void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

std::string percent_encode(std::string_view in, EncodeSet set) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) percent_encode_byte(out, static_cast<unsigned char>(c), set);
    return out;
}

// The answer steers much of the parser: for these schemes a backslash counts as a slash, the host
// is read as a domain or address, and a ' in the query is encoded. The comparison is exact, so the
// scheme must already be in lower case.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must fill a whole segment: "C:" and "C|/x" qualify, while "C:x" is an ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path segments are compared while still percent-encoded, so the escaped spellings of a dot have
// to be listed too.
bool is_single_dot(std::string_view s) {
    return s == "." || text::iequals_ascii(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
           text::iequals_ascii(s, "%2e%2e");
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
// parse_host has percent-decoded a domain by the time it is tested, so a '%' still in it is
// refused. An opaque host is not decoded and may keep its escapes.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // "0x1F" is read as hexadecimal and "017" as octal; a bare "0x" is 0, and "08" is refused
    // because 8 is no octal digit.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = text::hex_digit_value(static_cast<char>(c));
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        // A clamped value is still above 2^32, the largest limit parse_ipv4 uses, so it is refused
        // there.
        value = value * radix + digit;
        // Anything this large is out of range already; clamping keeps the arithmetic from wrapping.
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;
    }
    return value;
}

// The result holds at least one part, even for empty text, so callers may use back() untested.
// "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Looks at the last label alone, apart from one trailing dot. True commits the host to being IPv4:
// "foo.0x1" ends in a number, so parse_ipv4 gets it, fails on "foo", and the host is refused
// instead of being taken as a domain.
bool ends_in_a_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
        std::all_of(last.begin() + 2, last.end(), [](char c) { return is_ascii_hex(c); }))
        return true;
    return false;
}

[[nodiscard]] std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::unexpected(UrlError::InvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4);
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(UrlError::InvalidIpv4);
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

// --- IPv6 -----------------------------------------------------------------------------------------------------

[[nodiscard]] std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view in) {
    // Starts as all zeros, so the pieces that "::" stands for need no writing. piece is the next
    // index to fill; compress is the index just after the "::", or -1 when there has been none.
    std::array<std::uint16_t, 8> address{};
    const auto fail = std::unexpected(UrlError::InvalidIpv6);
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Gives -1 past the end, so looking ahead needs no bounds test of its own.
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        // All eight pieces are filled and text is still left; going on would write past the array.
        if (piece == 8) return fail;
        if (at(p) == ':') {
            // A second "::" would leave open how many zeros each of them stands for.
            if (compress != -1) return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + text::hex_digit_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read
            // again as decimal. The tail takes two pieces, so at most six may come before it.
            p -= length;
            if (piece > 6) return fail;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return fail;
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A digit after a leading zero, as in "01", is refused, while a plain "0"
                        // is accepted.
                        return fail;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail;
                    ++p;
                }
                // Two decimal numbers share one piece: 192.168 becomes 192 * 0x100 + 168 = 0xC0A8.
                // That is why piece moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' has to be followed by something: "1:" is refused, while "1::" goes
            // round the loop again and is taken as a compression.
            if (at(p) == -1) return fail;
        } else if (at(p) != -1) {
            return fail;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces after "::" to the end. For "1::2" the array begins 1, 0, 2 with compress 2
    // and piece 3, so one swap exchanges indexes 2 and 7 and leaves 1:0:0:0:0:0:0:2.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces have to be written out.
        return fail;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Being strictly greater, a later run of equal length loses to the first, and with
        // best_len starting at 1 a single zero is never compressed.
        if (j - i > best_len) best_start = i, best_len = j - i;
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // After an earlier piece its ':' is already written, so one more completes the "::";
            // at the start both are needed.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = a[i];
        // Runs at least once, so a zero piece that is not compressed is written as "0"; other
        // pieces get no leading zeros.
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- Hosts ----------------------------------------------------------------------------------------------------

struct Host {
    // A parsed host: text is in its final written form, with the brackets for IPv6.
    UrlHostKind kind;
    std::string text;
};

// UTS #46 as the URL standard sets it: nontransitional, bidi and joiner rules checked, no STD3 rules, no hyphen
// rules and no DNS lengths. ICU has no switch for the last two, so the errors they raise are ignored; ICU still
// converts such labels.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The converter is immutable once opened, so one instance serves every thread. Null when ICU has no data.
const UIDNA* uts46() {
    // Opened on first use; a failed open is remembered as null and not tried again.
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return instance;
}

// The whole name goes to ICU with its length, so a NUL inside it is converted and refused later rather than ending
// the name early.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // The cap keeps size * 2 + 16 within the 32-bit lengths that ICU takes, so the casts below
    // lose nothing.
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        // On overflow ICU reports the length it needs, and the second attempt gets exactly that.
        // An exact fit leaves no room for a closing NUL, which ICU treats as a warning and not as
        // a failure.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// Plain ASCII names skip ICU and are merely lower-cased. A label starting with "xn--" is ASCII
// too, but its encoded content has to be checked, so it goes through.
bool needs_idna(std::string_view domain) {
    if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && text::iequals_ascii(label.substr(0, 4), "xn--")) return true;
    return false;
}

[[nodiscard]] std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidHost);
    // The text is neither decoded nor lower-cased: "EX%41mple" stays as it is, and just control
    // and non-ASCII bytes are encoded.
    return Host{UrlHostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
}

[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::InvalidIpv6);
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(v6.error());
        return Host{UrlHostKind::Ipv6, serialize_ipv6(*v6)};
    }
    if (is_opaque) return parse_opaque_host(input);
    // Decoding comes first, so "ex%61mple" and "example" are the same host. It can also yield
    // bytes that are not UTF-8, hence the second repair after the one the parser made.
    const std::string domain = well_formed_utf8(text::percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(UrlError::InvalidHost);
    // Tested on the converted name, so that digits which the conversion maps to ASCII, such as
    // full-width ones, also count.
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return Host{UrlHostKind::Ipv4, serialize_ipv4(*v4)};
    }
    return Host{UrlHostKind::Domain, std::move(*ascii)};
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::optional<std::string> result;
    if (!needs_idna(domain)) {
        result.emplace();
        result->reserve(domain.size());
        for (char c : domain) *result += text::to_ascii_lower(c);
    } else {
        result = uts46_to_ascii(domain);
    }
    if (!result || result->empty()) return std::nullopt;
    // Looked for after the conversion, as its mapping can itself produce such characters.
    for (char c : *result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

// The parser does not store a port equal to this one. "file" is special too but has no port, so it
// gives nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string_view describe(UrlError error) noexcept {
    switch (error) {
        case UrlError::MissingScheme:
            return "relative URL without a base";
        case UrlError::InvalidHost:
            return "invalid host";
        case UrlError::InvalidIpv4:
            return "invalid IPv4 address";
        case UrlError::InvalidIpv6:
            return "invalid IPv6 address";
        case UrlError::InvalidPort:
            return "invalid port";
        case UrlError::InvalidCredentials:
            return "credentials without a host";
    }
    return "invalid URL";
}

// --- The parser -----------------------------------------------------------------------------------------------

class UrlParser {
  public:
    // The input is copied, but the base is held by pointer and has to outlive the parser.
    UrlParser(std::string_view input, const Url* base) : base_(base) {
        // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
        std::size_t b = 0, e = input.size();
        while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
        std::string cleaned;
        cleaned.reserve(e - b);
        for (std::size_t i = b; i < e; ++i)
            if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned += input[i];
        // The repair comes after the tabs and newlines are gone, so one that stood between the
        // bytes of a character does not break it.
        input_ = well_formed_utf8(cleaned);
    }

    // To be called once: the result is moved out of url_.
    [[nodiscard]] std::expected<Url, UrlError> run();

  private:
    // What the next byte is read as. A URL with a scheme goes from Scheme to the authority or path
    // states; one without passes through NoScheme and takes its missing parts from the base.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // -1 stands for the end of the input, which the states handle like one more character. The
    // cast to unsigned char keeps a byte of 0xFF from looking the same.
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < input_.size()) ? static_cast<unsigned char>(input_[i]) : -1;
    }
    std::string_view remaining_from(std::ptrdiff_t i) const {
        return static_cast<std::size_t>(i) < input_.size() ? std::string_view(input_).substr(i) : std::string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme_); }

    // The lone drive letter of a file path is kept, so ".." cannot climb above "C:". On an empty
    // path nothing happens.
    void shorten_path() {
        auto& path = url_.segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    void copy_host_from_base() {
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
    }

    // base_ is not tested here: the states that copy from it are reached, or call this, after a
    // check that there is a base.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        copy_host_from_base();
        url_.port_ = base_->port_;
    }

    void set_host(Host host) {
        url_.host_kind_ = host.kind;
        url_.host_ = std::move(host.text);
    }

    void clear_host() {
        url_.host_kind_ = UrlHostKind::Empty;
        url_.host_.clear();
    }

    // Whether the host is opaque depends on the scheme, so scheme_ has to be set before this is
    // called.
    [[nodiscard]] std::expected<void, UrlError> take_host(std::string_view text) {
        auto host = parse_host(text, !special());
        if (!host) return std::unexpected(host.error());
        set_host(std::move(*host));
        return {};
    }

    // Whether c ends the authority, and with it the host and the port.
    bool ends_authority(int c) const { return c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

    // A "?" starts the query and a "#" the fragment; false for any other c, the state left as it was.
    bool start_query_or_fragment(int c, State& state) {
        if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
            return true;
        }
        if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
            return true;
        }
        return false;
    }

    std::string input_;
    const Url* base_;
    Url url_;
};

std::expected<Url, UrlError> UrlParser::run() {
    State state = State::SchemeStart;
    // Collects the token being read. A state empties it before moving on, except for FileHost,
    // which hands a drive letter over to Path.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    std::ptrdiff_t p = 0;
    const auto n = static_cast<std::ptrdiff_t>(input_.size());

    // One turn handles one byte, and the end of the input gets a turn of its own with c == -1. A
    // state that wants the next state to see the same byte does --p, which cancels the ++p here.
    // At the end that also puts p below n, so the exit test fails and the -1 is offered again to
    // the new state.
    for (;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (c != -1 && is_ascii_alpha(static_cast<unsigned char>(c))) {
                    // Lower-cased as it is read, because the scheme is compared exactly from here
                    // on.
                    buffer += text::to_ascii_lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;

            case State::Scheme:
                if (c != -1 && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer += text::to_ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url_.scheme_ = std::move(buffer);
                    // A moved-from string has no guaranteed content, and the states that follow
                    // expect an empty buffer.
                    buffer.clear();
                    if (url_.scheme_ == "file") {
                        state = State::File;
                    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        // With a base of the same scheme, "https:page" is relative to it; a "//"
                        // after the colon makes it a full URL instead.
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // No slash after the colon, as in "mailto:a@b": the rest is one opaque
                        // string and not a list of segments.
                        url_.opaque_path_ = std::string();
                        state = State::OpaquePath;
                    }
                } else {
                    // No ':' ended the name, so "foo/bar" never had a scheme. What was collected
                    // is dropped and reading starts again at the first byte, as the loop turns -1
                    // into 0.
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;

            case State::NoScheme:
                // Without a base there is nothing to be relative to, and a base with an opaque
                // path has no segments to resolve against. A reference that starts with '#' still
                // works with such a base, since it just replaces the fragment.
                if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
                    return std::unexpected(UrlError::MissingScheme);
                } else if (base_->has_opaque_path() && c == '#') {
                    url_.scheme_ = base_->scheme_;
                    url_.opaque_path_ = base_->opaque_path_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (base_->scheme_ != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                // The first '/' was taken in the Scheme state. A second one starts an authority;
                // otherwise, as in "web+demo:/x", the path begins with this byte.
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                url_.scheme_ = base_->scheme_;
                if (c == '/' || (special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (!start_query_or_fragment(c, state) && c != -1) {
                        url_.query_.reset();
                        shorten_path();
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                // A second slash brings a new authority and keeps the base's scheme alone. With a
                // single slash the base's host, port and credentials stay and the path starts from
                // the root.
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    copy_authority_from_base();
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // A second '@' shows that the earlier one belonged to the user information, so
                    // it is put back in encoded form: "a@b@h" gives the username "a%40b".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // The first ':' splits name from password, and later ones are encoded:
                        // "a:b:c@h" has the password "b%3Ac". The flag outlives this loop, so text
                        // before a further '@' goes to the password as well.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_byte(password_token_seen ? url_.password_ : url_.username_,
                                            static_cast<unsigned char>(ch), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (ends_authority(c)) {
                    if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::InvalidCredentials);
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::unexpected(UrlError::InvalidHost);
                    if (auto taken = take_host(buffer); !taken) return std::unexpected(taken.error());
                    buffer.clear();
                    state = State::Port;
                } else if (ends_authority(c)) {
                    --p;
                    if (special() && buffer.empty()) return std::unexpected(UrlError::InvalidHost);
                    if (buffer.empty()) {
                        clear_host();
                    } else if (auto taken = take_host(buffer); !taken) {
                        return std::unexpected(taken.error());
                    }
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
                    buffer += static_cast<char>(c);
                } else if (ends_authority(c)) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Tested after each digit, so port never exceeds 655359 and cannot
                            // wrap, however many digits follow; leading zeros do no harm.
                            if (port > 65535) return std::unexpected(UrlError::InvalidPort);
                        }
                        const auto dflt = default_port(url_.scheme_);
                        if (dflt && *dflt == port) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::unexpected(UrlError::InvalidPort);
                }
                break;

            case State::File:
                url_.scheme_ = "file";
                clear_host();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    copy_host_from_base();
                    url_.segments_ = base_->segments_;
                    url_.query_ = base_->query_;
                    if (!start_query_or_fragment(c, state) && c != -1) {
                        url_.query_.reset();
                        if (!starts_with_windows_drive_letter(remaining_from(p))) {
                            shorten_path();
                        } else {
                            url_.segments_.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        copy_host_from_base();
                        if (!starts_with_windows_drive_letter(remaining_from(p)) && !base_->segments_.empty() &&
                            is_normalized_windows_drive_letter(base_->segments_[0]))
                            url_.segments_.push_back(base_->segments_[0]);
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first path segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        clear_host();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, !special());
                        if (!host) return std::unexpected(host.error());
                        if (host->kind == UrlHostKind::Domain && host->text == "localhost") {
                            clear_host();
                        } else {
                            set_host(std::move(*host));
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (!start_query_or_fragment(c, state) && c != -1) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path:
                if (c == -1 || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (is_double_dot(buffer)) {
                        // ".." drops the segment before it. At the end of the path an empty
                        // segment is added for the trailing slash: "/a/b/.." becomes "/a/", while
                        // "/a/../c" becomes "/c".
                        shorten_path();
                        if (!slash) url_.segments_.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        // A closing "." likewise leaves a trailing slash, so "/a/." becomes "/a/";
                        // in the middle of a path it vanishes.
                        url_.segments_.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // "C|" is stored as "C:", the one form that shorten_path recognizes and
                        // keeps.
                        if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url_.segments_.push_back(buffer);
                    }
                    buffer.clear();
                    start_query_or_fragment(c, state);
                } else {
                    percent_encode_byte(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;

            case State::OpaquePath:
                if (!start_query_or_fragment(c, state) && c != -1) {
                    // Dots and slashes have no meaning here: "mailto:a/../b" keeps its path as
                    // written.
                    percent_encode_byte(*url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#' || c == -1) {
                    *url_.query_ += percent_encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    start_query_or_fragment(c, state);
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                // Nothing but the end of the input leaves this state, so a further '#' is part of
                // the fragment and stays unencoded.
                if (c != -1) percent_encode_byte(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
        if (p >= n) break;
    }
    return std::move(url_);
}

std::expected<Url, UrlError> Url::parse(std::string_view input) {
    return UrlParser(input, nullptr).run();
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
    return UrlParser(input, &base).run();
}

std::expected<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
    auto parsed_base = parse(base);
    // A base that does not parse fails the call, even when input is a complete URL by itself.
    if (!parsed_base) return parsed_base;
    return parse(input, *parsed_base);
}

// Each segment brings its own leading slash: no segments give an empty path, and one empty segment
// gives "/".
std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& segment : segments_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out = scheme_ + ':';
    if (host_kind_ != UrlHostKind::None) {
        out += "//";
        if (has_credentials()) {
            out += username_;
            if (!password_.empty()) out += ':' + password_;
            out += '@';
        }
        out += host_;
        // A default port was never stored by the parser, so it does not show up here.
        if (port_) out += ':' + std::to_string(*port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        // Keeps "web+demo:/.//not-a-host" from reading back as a URL with a host.
        out += "/.";
    }
    out += path();
    if (query_) out += '?' + *query_;
    return out;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (fragment_) out += '#' + *fragment_;
    return out;
}

std::string Url::host_and_port() const {
    if (!port_) return host_;
    return host_ + ':' + std::to_string(*port_);
}

// Nothing when the URL names no port and its scheme has no default, as with "file".
std::optional<std::uint16_t> Url::effective_port() const noexcept {
    if (port_) return port_;
    return default_port(scheme_);
}

// The view points into this Url and must not outlive it. An empty view means a '?' with nothing
// after it; no value means there was no '?'.
std::optional<std::string_view> Url::query() const noexcept {
    if (!query_) return std::nullopt;
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!fragment_) return std::nullopt;
    return std::string_view(*fragment_);
}

std::string Url::search() const {
    return (query_ && !query_->empty()) ? '?' + *query_ : std::string();
}
std::string Url::hash() const {
    return (fragment_ && !fragment_->empty()) ? '#' + *fragment_ : std::string();
}

bool Url::is_special() const noexcept {
    return is_special_scheme(scheme_);
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = Url::parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
        return scheme_ + "://" + host_and_port();
    return "null";
}

bool Url::same_origin(const Url& other) const {
    const auto mine = origin();
    // Opaque origins are only ever equal to themselves, and a parsed copy is not the same origin.
    return mine != "null" && mine == other.origin();
}

}  // namespace quillpost::contracts
