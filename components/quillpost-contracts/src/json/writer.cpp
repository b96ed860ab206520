/*
 * Turns JSON values and a few model types into JSON text, without spaces between tokens, appended
 * to a string the caller owns. write_value walks a value recursively and hands each scalar to the
 * function for its type, while written_copy applies the same replacements to a value instead of
 * text. Both paths replace malformed UTF-8 byte by byte and turn non-finite doubles into null, so
 * a change to either rule belongs in both. The functions at the end work on finished JSON text.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "quillpost/contracts/json/detail/write.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts::json::detail {

namespace {

// Appends the UTF-8 sequence at `i` of `text` and steps past it; a byte that starts no valid sequence becomes U+FFFD
// and is stepped over alone, so text that is not UTF-8 never makes a document unreadable.
void append_sequence_or_replacement(std::string& out, std::string_view text, std::size_t& i) {
    const std::size_t len = contracts::text::utf8_sequence_length(text, i);
    if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
    } else {
        out.append(text.data() + i, len);
        i += len;
    }
}

// What each byte is in a JSON string: 0 written as it is, 1 the first byte of a UTF-8 sequence to check, else the
// character of its short escape ('u' for the six-character \u00XX form).
constexpr std::array<char, 256> kStringBytes = [] {
    std::array<char, 256> kinds{};
    // Marks all 32 control bytes first; the five with a short escape are overwritten below, so
    // this loop has to come before them. 0x7F keeps 0 and is written raw.
    for (std::size_t c = 0; c < 0x20; ++c) kinds[c] = 'u';
    kinds['"'] = '"';
    kinds['\\'] = '\\';
    kinds['\b'] = 'b';
    kinds['\t'] = 't';
    kinds['\n'] = 'n';
    kinds['\f'] = 'f';
    kinds['\r'] = 'r';
    for (std::size_t c = 0x80; c < 0x100; ++c) kinds[c] = 1;
    return kinds;
}();

}  // namespace

// Copies in runs: the bytes from `written` to `i` are pending and go out in one append when a byte
// needs replacing. For a"b the loop stops at 1, appends a and the escaped quote, sets `written` to
// 2, and the final append adds b.
void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t written = 0;  // the bytes before it are in out
    std::size_t i = 0;
    while (i < n) {
        const char kind = kStringBytes[p[i]];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 1) {
            // A valid sequence joins the pending run; length 0 falls through to the replacement
            // below.
            if (const std::size_t len = contracts::text::utf8_sequence_length(text, i); len != 0) {
                i += len;
                continue;
            }
        }
        out.append(text.data() + written, i - written);
        if (kind == 1) {
            // A byte that starts no valid sequence becomes U+FFFD, so text that is not UTF-8 never makes a document
            // unreadable.
            out += "\xEF\xBF\xBD";
        } else if (kind == 'u') {
            out += "\\u00";
            out += hex[p[i] >> 4U];
            out += hex[p[i] & 0xFU];
        } else {
            out += '\\';
            out += kind;
        }
        written = ++i;
    }
    out.append(text.data() + written, n - written);
    out += '"';
}

std::string readable_text(std::string_view text) {
    if (contracts::text::is_valid_utf8(text)) return std::string(text);
    std::string out;
    // Each replaced byte grows from one to three, so the 8 spare bytes cover four replacements
    // before the string has to grow.
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80U) {
            out += text[i++];
            continue;
        }
        append_sequence_or_replacement(out, text, i);
    }
    return out;
}

JsonValue written_copy(const JsonValue& value) {
    return std::visit(
        [&]<class V>(const V& v) -> JsonValue {
            if constexpr (std::is_same_v<V, std::string>) {
                return JsonValue(readable_text(v));
            } else if constexpr (std::is_same_v<V, JsonNumber>) {
                // write_double prints null for infinities and NaN, so the copy holds null there
                // too.
                if (v.is_float() && !std::isfinite(v.as_double())) return JsonValue();
                return JsonValue(v);
            } else if constexpr (std::is_same_v<V, JsonValue::Array>) {
                JsonValue::Array items;
                items.reserve(v.size());
                for (const auto& item : v) items.push_back(written_copy(item));
                return JsonValue(std::move(items));
            } else if constexpr (std::is_same_v<V, JsonValue::Object>) {
                JsonValue::Object members;
                // Different malformed keys can become equal once repaired, as the single bytes
                // 0xFE and 0xFF do; the member visited last then wins.
                for (const auto& [key, item] : v) members.insert_or_assign(readable_text(key), written_copy(item));
                return JsonValue(std::move(members));
            } else {
                return JsonValue(v);
            }
        },
        value.storage());
}

void write_unsigned(std::string& out, std::uint64_t value) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void write_signed(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// The shortest text that reads back as the same double, always with a fraction or an exponent: plain decimal
// for magnitudes from 1e-5 below 1e16, exponent notation outside.
void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back exactly. The rest only
    // rearranges them: 150 arrives as 1.5e+02, which becomes digits "15", exponent 2 and point 3.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    const int len = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (point > 0 && point <= 16) {
        // All digits lie before the point: "15" with point 3 gets one zero and ".0", giving 150.0.
        // Zero has digits "0" and point 1, giving 0.0. In the other branch, "125" with point 2
        // gives 12.5.
        if (len <= point) {
            out += digits;
            out.append(static_cast<std::size_t>(point - len), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else if (point > -5 && point <= 0) {
        // 1e-5 has point -4, so four zeros follow "0." and the result is 0.00001; 1e-6 has point
        // -5 and takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (len > 1) {
            out += '.';
            out.append(digits, 1);
        }
        // The exponent is written without a plus or padding: 1e16 and 1.5e-7, not 1e+16 and
        // 1.5e-07.
        out += 'e';
        out += std::to_string(point - 1);
    }
}

void write_local_id(std::string& out, LocalId id) {
    out += '"';
    // Quoted, so a reader that holds numbers as doubles still gets every digit of a large id.
    write_signed(out, id.value());
    out += '"';
}

void write_fingerprint(std::string& out, const Fingerprint& fingerprint) {
    out += '[';
    for (std::size_t i = 0; i < fingerprint.bytes.size(); ++i) {
        if (i > 0) out += ',';
        write_unsigned(out, fingerprint.bytes[i]);
    }
    out += ']';
}

void write_datetime(std::string& out, const DateTime& time) {
    out += '"';
    // Goes out without escaping, so the formatted text must hold no quote, backslash or control
    // character; the same goes for write_calendar_date.
    out += format_rfc3339(time);
    out += '"';
}

void write_calendar_date(std::string& out, const CalendarDate& date) {
    out += '"';
    out += format_calendar_date(date);
    out += '"';
}

void write_value(std::string& out, const JsonValue& value) {
    std::visit(
        [&]<class V>(const V& v) {
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<V, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, JsonNumber>) {
                std::visit(
                    [&]<class N>(N n) {
                        if constexpr (std::is_same_v<N, std::uint64_t>) {
                            write_unsigned(out, n);
                        } else if constexpr (std::is_same_v<N, std::int64_t>) {
                            write_signed(out, n);
                        } else {
                            write_double(out, n);
                        }
                    },
                    v.storage());
            } else if constexpr (std::is_same_v<V, std::string>) {
                write_string(out, v);
            } else if constexpr (std::is_same_v<V, JsonValue::Array>) {
                out += '[';
                bool first = true;
                for (const JsonValue& item : v) {
                    if (!first) out += ',';
                    first = false;
                    write_value(out, item);
                }
                out += ']';
            } else {
                out += '{';
                bool first = true;
                // Members follow the iteration order of Object; is_written_json accepts them only
                // in ascending byte order of their keys.
                for (const auto& [key, item] : v) {
                    if (!first) out += ',';
                    first = false;
                    write_string(out, key);
                    out += ':';
                    write_value(out, item);
                }
                out += '}';
            }
        },
        value.storage());
}

// Sorts by reading the document and writing it again, so the order comes from Object. A document
// that does not parse is left untouched.
void sort_members(std::string& document) {
    auto value = parse_written(document);
    if (!value) return;
    document.clear();
    write_value(document, *value);
}

}  // namespace quillpost::contracts::json::detail

namespace quillpost::contracts::json {

// Expects JSON text whose control characters are already escaped, so only quotes and backslashes
// need a backslash: {"a":1} becomes "{\"a\":1}". `document` must not view `out`, because the
// resize may move its buffer.
void write_written_json_as_string(std::string& out, std::string_view document) {
    // Room for the worst case, every byte escaped, then cut to what was written: one pass, no append per escape.
    const std::size_t start = out.size();
    out.resize(start + 2 * document.size() + 2);
    char* to = out.data() + start;
    *to++ = '"';
    for (const char c : document) {
        if (c == '"' || c == '\\') *to++ = '\\';
        *to++ = c;
    }
    *to++ = '"';
    out.resize(static_cast<std::size_t>(to - out.data()));
}

// Returns a view into `json` of the first integer, sign included, whose magnitude exceeds 2^53 -
// 1, or nullopt. It scans tokens without checking that the text is valid JSON.
std::optional<std::string_view> first_inexact_integer(std::string_view json) noexcept {
    constexpr std::string_view kLargest = "9007199254740991";
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            // Digits inside strings don't count. The character after a backslash is skipped, so an
            // escaped quote does not end the string; an unclosed string just ends the scan.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool integer = true;
        while (i < json.size() && (json[i] == '-' || json[i] == '+' || json[i] == '.' || json[i] == 'e' ||
                                   json[i] == 'E' || (json[i] >= '0' && json[i] <= '9'))) {
            if (json[i] == '.' || json[i] == 'e' || json[i] == 'E') integer = false;
            ++i;
        }
        // A number with a fraction or exponent is passed over whatever its size, such as 1e300.
        if (!integer) continue;
        const std::string_view number = json.substr(start, i - start);
        std::string_view digits = number.front() == '-' ? number.substr(1) : number;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        // Without leading zeros, longer means larger, and at equal length text order is numeric
        // order: 9007199254740992 is returned, 9007199254740991 is not.
        if (digits.size() > kLargest.size() || (digits.size() == kLargest.size() && digits > kLargest)) return number;
    }
    return std::nullopt;
}

}  // namespace quillpost::contracts::json
