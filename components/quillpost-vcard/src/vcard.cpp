/*
 * Reads a single vCard 3.0 or 4.0 text into flat contact fields plus its property lines, and
 * writes such lines back as a folded 4.0 card. parse_vcard sends the text through physical_lines
 * and unfold, escapes stray line breaks, fills the fields from the split lines and, for 3.0,
 * converts the stored lines last. The fields serve comparison while output comes from the lines:
 * write_vcard compares the fields of two cards to decide which card supplies which lines. Errors
 * travel as std::expected, and the first one ends the work.
 */
#include "quillpost/vcard/vcard.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::vcard {

using contracts::Labelled;
using contracts::ProviderError;

namespace {

// The result converts to any std::expected whose error type is ProviderError, so functions with
// different value types can return it directly.
std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

using contracts::text::iequals_ascii;
using contracts::text::to_ascii_lower;
using contracts::text::to_ascii_upper;

// Both views point into the line that was split, so that string must outlive the SplitLine.
struct SplitLine {
    std::string_view head;  // name and parameters
    std::string_view value;
};

// The value starts after the first colon that is neither quoted nor escaped.
std::optional<SplitLine> split_value(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The character after a backslash is skipped unseen, so an escaped quote does not toggle
        // the quoted state. For X;P="a:b":c the head is X;P="a:b" and the value is c.
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ':' && !quoted) {
            return SplitLine{line.substr(0, i), line.substr(i + 1)};
        }
    }
    return std::nullopt;
}

// Property names compare ignoring ASCII case and group prefixes.
std::string property_name(std::string_view head) {
    auto name = head.substr(0, head.find(';'));
    // The parameters are already cut off here, so a dot inside one cannot be mistaken for the end
    // of a group prefix: item1.EMAIL;TYPE=work gives EMAIL.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    return to_ascii_upper(name);
}

// Yields at least one piece even for empty input, and a trailing semicolon adds an empty last
// piece. In a line's head, piece 0 is the property name.
std::vector<std::string_view> cut_at_semicolons(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(';', start);
        pieces.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return pieces;
        start = pos + 1;
    }
}

// Parameter names are case-insensitive, and real cards write "type=home" as often as "TYPE=HOME".
bool is_type_piece(std::string_view piece) {
    return piece.size() >= 5 && iequals_ascii(piece.substr(0, 5), "TYPE=");
}

// The first TYPE piece, its value as written; only that piece counts.
std::optional<std::string_view> first_type_piece(std::string_view head) {
    for (const auto piece : cut_at_semicolons(head)) {
        if (is_type_piece(piece)) return piece.substr(5);
    }
    return std::nullopt;
}

// Strips every quote at both ends, not one matching pair. label_of depends on that:
// TYPE="work","home" loses its outer quotes, is cut at the comma into work" and "home, and each
// half is then stripped again.
std::string_view without_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool is_type_token(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Every value of every TYPE parameter ("TYPE=work,voice" and "TYPE=work;TYPE=voice" alike), joined by commas. Only
// the values a TYPE parameter can be written with again are kept, so that a label read is always one that saves.
std::string label_of(std::string_view head) {
    std::string label;
    for (const auto piece : cut_at_semicolons(head)) {
        if (!is_type_piece(piece)) continue;
        auto values = without_quotes(piece.substr(5));
        // A missing comma counts as one at the end, so the last value is handled like the others
        // and start then passes the size, which ends the loop. An empty parameter value still gets
        // one pass, in which is_type_token turns it away.
        for (std::size_t start = 0; start <= values.size();) {
            const auto comma = std::min(values.find(',', start), values.size());
            const auto value = without_quotes(values.substr(start, comma - start));
            if (is_type_token(value)) {
                if (!label.empty()) label += ',';
                label += value;
            }
            start = comma + 1;
        }
    }
    return label;
}

// A backslash gives way to the character after it, with n and N becoming a line feed. A lone
// backslash at the end has nothing to escape and is kept.
std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// Cuts before unescaping, so that an escaped semicolon stays inside its component: Acme\;Sons is
// one component, Acme;Sons is two. Even an empty value gives one component, which parse_vcard
// counts on when it reads parts[0].
std::vector<std::string> structured_split(std::string_view value) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == ';') {
            components.push_back(unescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    components.push_back(unescape(value.substr(std::min(start, value.size()))));
    return components;
}

// No returned line is empty, so unfold can look at front() without a check. Blank lines go before
// folds are undone, so a continuation that follows a blank line joins the last line with text.
std::vector<std::string> physical_lines(std::string_view text) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        auto line = text.substr(start, last ? std::string_view::npos : end - start);
        // A bare carriage return before or after a line's text is a line end of its own, so the line it
        // ends is empty.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
        if (!line.empty()) kept.emplace_back(line);
        if (last) break;
        start = end + 1;
    }
    return kept;
}

[[nodiscard]] std::expected<std::vector<std::string>, ProviderError> unfold(std::vector<std::string> physical) {
    std::vector<std::string> logical;
    for (auto& line : physical) {
        if (line.front() == ' ' || line.front() == '\t') {
            if (logical.empty()) return fail(kBadFold);
            // Copying from index 1 drops only the fold's own space or tab. A second space belongs
            // to the value, so "NOTE:some longer" and "  note" join as "NOTE:some longer note".
            logical.back().append(line, 1);
        } else {
            logical.push_back(std::move(line));
        }
    }
    return logical;
}

// Rewrites one stored 3.0 line so that it can stand under VERSION:4.0. Inline base64 media become
// data URIs built from the bare property name, so a group prefix and the old parameters do not
// carry over: item2.PHOTO;ENCODING=b;TYPE=PNG:BBBB becomes PHOTO:data:image/png;base64,BBBB.
[[nodiscard]] std::expected<std::string, ProviderError> convert_v3_line(const std::string& line) {
    const auto split = split_value(line);
    if (!split) return fail(kNoSeparator);
    const auto upper = to_ascii_upper(split->head);
    const auto name = property_name(split->head);
    const bool media = name == "LOGO" || name == "PHOTO" || name == "SOUND" || name == "KEY";
    // Matching the start of the encoding name accepts both b and BASE64. Media with another
    // encoding fall through to the refusal below, as do other properties with any encoding. Only
    // the head is searched, so the same words in a value do no harm.
    if (media && upper.find("ENCODING=B") != std::string::npos) {
        const auto subtype = to_ascii_lower(first_type_piece(split->head).value_or(name == "KEY" ? "" : "JPEG"));
        std::string media_type;
        if (name == "KEY") {
            media_type = subtype == "pgp"    ? "application/pgp-keys"
                         : subtype == "x509" ? "application/x-x509-user-cert"
                         : subtype.empty()   ? "application/octet-stream"
                                             : "application/" + subtype;
        } else {
            media_type = (name == "SOUND" ? "audio/" : "image/") + subtype;
        }
        return name + ":data:" + media_type + ";base64," + std::string(split->value);
    }
    if (upper.find("ENCODING=") != std::string::npos) return fail(kBadEncoding);
    // A VALUE the card already states is left alone. The one added here is among the parameters
    // replace_refusal accepts, so a converted number can still be replaced.
    if (name == "TEL" && upper.find("VALUE=") == std::string::npos) {
        return std::string(split->head) + ";VALUE=text:" + std::string(split->value);
    }
    return line;
}

// Judges by the lead byte alone. ASCII and stray continuation bytes count as 1, so malformed text
// still moves write_folded forward.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A raw line break inside a line (a carriage return, as the reader splits at line feeds) is a line break of the
// value, written as its escape: raw, it would end the line or be lost at a fold. A backslash right before one
// escapes that line break, so the two together are the same escape; a backslash that escapes anything else keeps
// what it escapes. Applied to what is read and again to what is written, so that both read back alike.
std::string escape_line_breaks(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    const auto is_break = [&](std::size_t at) { return at < line.size() && (line[at] == '\r' || line[at] == '\n'); };
    for (std::size_t i = 0; i < line.size(); ++i) {
        // This test must precede the branch that copies pairs, or the raw break would be copied
        // along with its backslash. With two backslashes before a carriage return, the first pairs
        // with the second, both are copied, and the carriage return then gives its own \n.
        if (line[i] == '\\' && is_break(i + 1)) ++i;
        if (is_break(i)) {
            if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (line[i] == '\\' && i + 1 < line.size()) {
            out += line.substr(i, 2);
            ++i;
        } else {
            out.push_back(line[i]);
        }
    }
    return out;
}

// Appends one logical line as physical lines of at most 75 octets, not counting the line end.
// Escaping comes first because it can lengthen the line: one raw carriage return becomes two
// characters.
void write_folded(std::string& out, std::string_view raw) {
    const auto escaped = escape_line_breaks(raw);
    const std::string_view line = escaped;
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size();) {
        // The minimum keeps a sequence that is cut short at the end of the line from reaching past
        // it.
        const auto n = std::min(utf8_length(static_cast<unsigned char>(line[i])), line.size() - i);
        // The space that opens a continuation is counted, which leaves 74 octets for content. A
        // two-octet character met at count 74 would make 76, so it moves whole to the next line.
        if (count + n >= 76) {
            out += "\r\n ";
            count = 1;
        }
        out.append(line.substr(i, n));
        count += n;
        i += n;
    }
    out += "\r\n";
}

// Names are in upper case to match what property_name returns. N stands for the given and family
// names alone, so a difference in its other components is not a change.
std::vector<std::string> changed_properties(const ParsedVCard& a, const ParsedVCard& b) {
    std::vector<std::string> changed;
    if (a.display_name != b.display_name) changed.emplace_back("FN");
    if (a.given != b.given || a.family != b.family) changed.emplace_back("N");
    if (a.org != b.org) changed.emplace_back("ORG");
    if (a.title != b.title) changed.emplace_back("TITLE");
    if (a.notes != b.notes) changed.emplace_back("NOTE");
    if (a.emails != b.emails) changed.emplace_back("EMAIL");
    if (a.phones != b.phones) changed.emplace_back("TEL");
    if (a.addresses != b.addresses) changed.emplace_back("ADR");
    return changed;
}

// A stored line may be replaced only when it carries nothing the flat fields cannot express again.
std::optional<contracts::Text> replace_refusal(std::string_view name, const SplitLine& split) {
    if (split.head.find('.') != std::string_view::npos) return kBadParameters;
    const auto pieces = cut_at_semicolons(split.head);
    // Piece 0 is the property name. An empty piece, as in TEL;;TYPE=cell, matches neither accepted
    // form and is refused as well.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        if (!is_type_piece(piece) && !iequals_ascii(piece, "VALUE=text")) return kBadParameters;
    }
    if (name == "N") {
        const auto parts = structured_split(split.value);
        // N may have a single component, and begin() + 2 would then lie beyond the end, hence the
        // clamp.
        if (std::any_of(parts.begin() + std::min<std::size_t>(2, parts.size()), parts.end(),
                        [](const std::string& p) { return !p.empty(); })) {
            return kStructured;
        }
    }
    if (name == "ORG" && structured_split(split.value).size() > 1) return kStructured;
    return std::nullopt;
}

std::string name_of_line(std::string_view line) {
    const auto split = split_value(line);
    return property_name(split ? split->head : line);
}

}  // namespace

// Version and name are judged after the loop, because VERSION may stand anywhere between BEGIN and
// END and a later FN replaces an earlier one. A card whose last FN is empty therefore fails even
// if the first had text.
std::expected<ParsedVCard, ProviderError> parse_vcard(std::string_view text) {
    // Some writers put a UTF-8 byte-order mark before BEGIN:VCARD; the card is read, and named, without it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) return fail(kNulByte);
    auto logical = unfold(physical_lines(text));
    if (!logical) return std::unexpected(logical.error());
    const auto& lines = *logical;
    if (lines.size() < 2 || !iequals_ascii(lines.front(), "BEGIN:VCARD") || !iequals_ascii(lines.back(), "END:VCARD")) {
        return fail(kNotOneCard);
    }

    ParsedVCard card;
    std::optional<std::string> version;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        // The escaped form is both split and stored, so the fields and the kept line come from the
        // same text.
        const std::string line = escape_line_breaks(lines[i]);
        const auto split = split_value(line);
        if (!split) return fail(kNoSeparator);
        const auto name = property_name(split->head);
        if (name == "BEGIN" || name == "END") return fail(kNested);
        if (name == "VERSION") {
            if (version) return fail(kDuplicateVersion);
            version = std::string(split->value);
            // VERSION is left out of card.lines because serialize_vcard_lines writes its own.
            continue;
        }
        if (name == "FN") {
            card.display_name = unescape(split->value);
        } else if (name == "N") {
            auto parts = structured_split(split->value);
            card.family = parts[0];
            card.given = parts.size() > 1 ? parts[1] : std::string();
        } else if (name == "ORG") {
            card.org = unescape(split->value);
        } else if (name == "TITLE") {
            card.title = unescape(split->value);
        } else if (name == "NOTE") {
            card.notes = unescape(split->value);
        } else if (name == "UID") {
            // An empty UID line does not count as set, so a later one may still supply the value.
            if (!card.uid.empty()) return fail(kDuplicateUid);
            card.uid = unescape(split->value);
        } else if (name == "EMAIL") {
            card.emails.push_back({label_of(split->head), unescape(split->value)});
        } else if (name == "TEL") {
            const auto value = unescape(split->value);
            // The scheme is removed from the flat number only; the stored line keeps it.
            std::string_view number = value;
            while (number.starts_with("tel:")) number.remove_prefix(4);
            card.phones.push_back({label_of(split->head), std::string(number)});
        } else if (name == "ADR") {
            card.addresses.push_back({label_of(split->head), unescape(split->value)});
        }
        card.lines.push_back(line);
    }
    if (!version || (*version != "3.0" && *version != "4.0")) return fail(kBadVersion);
    if (card.display_name.empty()) return fail(kNoName);
    if (card.uid.empty()) {
        // The hash covers the text before unfolding, so the same contact folded differently gets
        // another UID. Storing the UID as a line lets it survive being written and read again.
        card.uid = "urn:sha256:" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(text));
        card.lines.push_back("UID:" + card.uid);
    }
    if (*version == "3.0") {
        for (auto& line : card.lines) {
            auto converted = convert_v3_line(line);
            if (!converted) return std::unexpected(converted.error());
            line = std::move(*converted);
        }
    }
    return card;
}

// Works from card.lines alone and ignores the flat fields, so changing only a field does not alter
// the output.
std::string serialize_vcard_lines(const ParsedVCard& card) {
    std::string out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    for (const auto& line : card.lines) write_folded(out, line);
    out += "END:VCARD\r\n";
    return out;
}

// Keeps the existing lines of unchanged properties in their order, then appends the updated card's
// lines for the changed ones. A changed property with no line in updated thus disappears, while
// one that changed_properties does not compare, such as URL, stays as it is in existing.
std::expected<std::string, ProviderError> write_vcard(const ParsedVCard& existing, const ParsedVCard& updated) {
    if (existing.uid != updated.uid) return fail(contracts::kContactUidCannotChange);
    const auto changed = changed_properties(existing, updated);
    const auto is_changed = [&](const std::string& name) {
        return std::find(changed.begin(), changed.end(), name) != changed.end();
    };

    ParsedVCard merged;
    for (const auto& line : existing.lines) {
        const auto split = split_value(line);
        if (!split) return fail(kNoSeparator);
        const auto name = property_name(split->head);
        if (!is_changed(name)) {
            merged.lines.push_back(line);
            continue;
        }
        // Reached only for lines about to be dropped, so unusual parameters on an unchanged
        // property never block a save.
        if (const auto refusal = replace_refusal(name, *split)) return fail(*refusal);
    }
    for (const auto& line : updated.lines) {
        if (is_changed(name_of_line(line))) merged.lines.push_back(line);
    }
    return serialize_vcard_lines(merged);
}

// Parsing the assembled text applies the usual rules: an empty display name is an error, and an
// empty uid leaves its bare UID line in place and gains a generated one at the end.
std::expected<std::string, ProviderError> build_minimal_vcard(std::string_view uid, std::string_view display_name,
                                                              std::string_view email) {
    const auto text = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + vcard_text_escape(uid) +
                      "\r\nFN:" + vcard_text_escape(display_name) + "\r\nEMAIL:" + vcard_text_escape(email) +
                      "\r\nEND:VCARD\r\n";
    auto card = parse_vcard(text);
    if (!card) return std::unexpected(card.error());
    return serialize_vcard_lines(*card);
}

// Text without carriage returns comes back unchanged through unescape. Carriage returns are
// dropped, so a CR LF pair becomes a single \n.
std::string vcard_text_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                break;
            case '\n':
                out += "\\n";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace quillpost::vcard
