/*
 * Turns raw header values into UTF-8. A value is unfolded first, because the scanners skip only
 * spaces and tabs between encoded words and a leftover line break would split a run. It is then
 * either decoded to plain text or kept encoded, with its words rewritten as UTF-8 ones. Both ways
 * gather neighbouring words into a run with the same reader and decoder, so they agree on what
 * counts as a word. A separate pass rewrites percent-encoded NULs in parameters. No state is kept
 * between calls.
 */
#include "header_words.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "gmime_support.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::mime::detail {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The views point into the scanned text, so a word must not outlive it.
struct EncodedWord {
    std::size_t end = 0;  // just past the closing "?="
    std::string_view charset;
    char encoding = 'B';
    std::string_view text;
};

// An RFC 2047 encoded word starting at `pos`: "=?" charset ["*" language] "?" B or Q "?" text "?=".
std::optional<EncodedWord> read_encoded_word(std::string_view s, std::size_t pos) {
    // `pos` may equal the size, where the comparison simply fails, but a larger one would throw;
    // callers stop their blank skipping at the size.
    if (s.compare(pos, 2, "=?") != 0) return std::nullopt;
    std::size_t charset_begin = pos + 2;
    std::size_t charset_end = s.find('?', charset_begin);
    if (charset_end == std::string_view::npos || charset_end == charset_begin) return std::nullopt;
    std::string_view charset = s.substr(charset_begin, charset_end - charset_begin);
    for (char c : charset) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '=' || static_cast<unsigned char>(c) >= 0x7F) {
            return std::nullopt;
        }
    }
    // The language tag is dropped: "utf-8*en" becomes "utf-8", while "*en" leaves nothing and is
    // refused.
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty() || charset_end + 2 >= s.size() || s[charset_end + 2] != '?') return std::nullopt;
    char encoding = contracts::text::to_ascii_upper(s[charset_end + 1]);
    if (encoding != 'B' && encoding != 'Q') return std::nullopt;
    std::size_t text_begin = charset_end + 3;
    std::size_t text_end = s.find('?', text_begin);
    if (text_end == std::string_view::npos || text_end + 1 >= s.size() || s[text_end + 1] != '=') return std::nullopt;
    std::string_view text = s.substr(text_begin, text_end - text_begin);
    // A blank, control or non-ASCII character in the text refuses the whole word, so "=?UTF-8?Q?a
    // b?=" stays literal. Empty text is accepted.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    return EncodedWord{text_end + 2, charset, encoding, text};
}

using contracts::text::hex_digit_value;

void append_decoded(std::string& out, const EncodedWord& word) {
    if (word.encoding == 'B') {
        // Each word decodes on its own, padded or not; stray characters are passed over.
        out += *contracts::text::decode_base64(word.text, contracts::text::Base64Form::Lenient);
        return;
    }
    for (std::size_t i = 0; i < word.text.size(); ++i) {
        char c = word.text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < word.text.size() && hex_digit_value(word.text[i + 1]) >= 0 &&
                   hex_digit_value(word.text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hex_digit_value(word.text[i + 1]) * 16 + hex_digit_value(word.text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
}

// The run as UTF-8: words of one charset next to each other are decoded together, since a character may be split
// across two of them.
std::string decode_run(const std::vector<EncodedWord>& run) {
    std::string text;
    std::size_t i = 0;
    while (i < run.size()) {
        std::string bytes;
        std::size_t j = i;
        // The word at `i` matches itself, so each round takes at least one. "=?UTF-8?Q?=C3?=" and
        // "=?utf-8?Q?=A9?=" yield the bytes C3 A9 together, one character that neither word holds
        // alone.
        for (; j < run.size() && contracts::text::iequals_ascii(run[j].charset, run[i].charset); ++j) {
            append_decoded(bytes, run[j]);
        }
        std::string charset(run[i].charset);
        text += to_utf8(bytes, charset.c_str());
        i = j;
    }
    std::string out;
    out.reserve(text.size());
    // NULs are replaced only after conversion, since in a charset such as UTF-16 a zero byte can
    // be half of a character.
    for (char c : text) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Removes line breaks and keeps the white space after them: "a\r\n b" and "a\r\nb" both give "a
// b". CRLF counts as one break, a lone CR or LF also as one, and a break at the very end leaves
// nothing.
std::string unfold_header(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == kNulStandIn || c == '\0') {
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (c != '\r' && c != '\n') {
            out.push_back(c);
            continue;
        }
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        // A line break inside a value that is not followed by white space is no folding; it still separates words.
        if (i + 1 < raw.size() && !is_blank(raw[i + 1])) out.push_back(' ');
    }
    return out;
}

// Leaves ordinary text alone and replaces each run by a single UTF-8 base64 word, whatever
// charsets it came in: "=?ISO-8859-1?Q?=E9?=" becomes "=?UTF-8?B?w6k=?=".
std::string join_encoded_words(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = text.find("=?", pos);
        if (start == std::string_view::npos) break;
        std::optional<EncodedWord> first = read_encoded_word(text, start);
        if (!first) {
            // No word starts here, so the "=?" is copied as text and the search goes on behind it.
            out.append(text.substr(pos, start + 2 - pos));
            pos = start + 2;
            continue;
        }
        out.append(text.substr(pos, start - pos));
        std::vector<EncodedWord> run{*first};
        std::size_t end = first->end;
        while (true) {
            // `end` moves only when another word follows, so blanks between words vanish but
            // blanks before ordinary text are still copied.
            std::size_t next = end;
            while (next < text.size() && is_blank(text[next])) ++next;
            std::optional<EncodedWord> word = read_encoded_word(text, next);
            if (!word) break;
            run.push_back(*word);
            end = word->end;
        }
        {
            std::string decoded = decode_run(run);
            GString encoded(g_base64_encode(reinterpret_cast<const guchar*>(decoded.data()), decoded.size()));
            out += "=?UTF-8?B?";
            out += encoded.get();
            out += "?=";
        }
        pos = end;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

std::string decode_header_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t literal = 0;  // start of the text not yet written
    bool after_word = false;  // the text written last was a run of encoded words
    auto write_literal = [&](std::size_t end) {
        std::string_view piece = text.substr(literal, end - literal);
        const bool blank = std::all_of(piece.begin(), piece.end(), is_blank);
        // The run loop below already swallows blanks between words, so this drops blanks that
        // trail the last word.
        if (!(after_word && blank)) out += to_utf8(piece, nullptr);
        if (!piece.empty()) after_word = false;
    };
    std::size_t pos = 0;
    while ((pos = text.find("=?", pos)) != std::string_view::npos) {
        std::optional<EncodedWord> first = read_encoded_word(text, pos);
        if (!first) {
            // `literal` stays behind, so the malformed start is written later as part of the
            // surrounding text.
            pos += 2;
            continue;
        }
        write_literal(pos);
        std::vector<EncodedWord> run{*first};
        std::size_t end = first->end;
        while (true) {
            std::size_t next = end;
            while (next < text.size() && is_blank(text[next])) ++next;
            std::optional<EncodedWord> word = read_encoded_word(text, next);
            if (!word) break;
            run.push_back(*word);
            end = word->end;
        }
        out += decode_run(run);
        after_word = true;
        literal = pos = end;
    }
    write_literal(text.size());
    return out;
}

// Only values of extended parameters, whose name ends in "*", are changed:
// "filename*=UTF-8''a%00b" gets "a%1Ab", while in "filename=a%00b" the percent sign is ordinary
// text and stays.
std::string neutralise_encoded_nul(std::string_view parameters) {
    if (parameters.find("%00") == std::string_view::npos) return std::string(parameters);
    std::string out;
    out.reserve(parameters.size());
    bool quoted = false;
    bool extended = false;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        char c = parameters[i];
        // An escaped pair is copied whole, so that \" does not end the quoted string.
        if (quoted && c == '\\' && i + 1 < parameters.size()) {
            out.push_back(c);
            out.push_back(parameters[++i]);
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';') {
            // Only a semicolon outside quotes ends the parameter.
            extended = false;
        } else if (!quoted && c == '*') {
            std::size_t next = i + 1;
            while (next < parameters.size() && is_blank(parameters[next])) ++next;
            // In "name*0*=" the first asterisk precedes a digit and does not count; the second,
            // before "=", marks the value as percent-encoded.
            if (next < parameters.size() && parameters[next] == '=') extended = true;
        } else if (extended && parameters.compare(i, 3, "%00") == 0) {
            out += "%1A";
            i += 2;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace quillpost::mime::detail
