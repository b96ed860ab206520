// The little MIME reading the fake needs to show a message in Gmail's shapes: header fields, dates, address lists,
// the part tree with decoded bodies, and the snippet.

#include <algorithm>
#include <charconv>
#include <chrono>

#include "fakes/fake_google_state.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::gmail::fakes::detail {
namespace {

// Every reading of a message starts at fake_mime_headers, which cuts an entity into header fields
// and the offset of its body; gfmime_split then cuts a multipart body into pieces, each read as an
// entity again. Two recursions use this: gfmime_payload builds the nested JSON, and gfmime_walk a
// flat list of leaves for the snippet and for attachments. Both must number parts alike, because
// an attachment id written by the first is looked up through the second. Bodies travel as views
// into the caller's message until they are decoded, and no state is kept between calls. Dates,
// address lists and Bcc removal work on their own text.
std::string gfmime_lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F can be when char is signed.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string gfmime_trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is empty or all white space ends here; without this test, substr would be called
    // with npos as its start and throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A parameter of a structured field ("boundary", "name"), quotes removed.
std::optional<std::string> gfmime_parameter(std::string_view field, std::string_view name) {
    // Names are searched in the lowered copy and values cut from field itself, so a boundary or
    // file name keeps its case. Lowering works byte by byte, so an offset in one fits the other.
    // The name passed in must already be lower case.
    const std::string lower = gfmime_lower(field);
    std::size_t at = 0;
    while ((at = lower.find(';', at)) != std::string::npos) {
        ++at;
        const auto eq = lower.find('=', at);
        if (eq == std::string::npos) return std::nullopt;
        // On another parameter the search goes on to the next semicolon. In text/plain;
        // charset=utf-8; name="A.txt" a search for name first meets charset, continues, and then
        // returns A.txt.
        if (gfmime_trim(lower.substr(at, eq - at)) != name) continue;
        std::string_view value = std::string_view(field).substr(eq + 1);
        // When nothing but blanks follows the equals sign, find_first_not_of gives npos; min turns
        // that into the full length and the value becomes empty.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        if (value.starts_with('"')) {
            const auto close = value.find('"', 1);
            // Without a closing quote the value runs to the end of the field.
            return std::string(value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        }
        return gfmime_trim(value.substr(0, value.find(';')));
    }
    return std::nullopt;
}

// Cuts off the parameters and lowers the rest, so Text/HTML; charset=utf-8 becomes text/html and
// callers can compare with plain lower-case names. The fallback is for a part with no Content-Type
// field at all.
std::string gfmime_media_type(const std::vector<FakeHeader>& headers, std::string_view fallback) {
    const auto type = fake_header_value(headers, "Content-Type");
    if (!type) return std::string(fallback);
    return gfmime_lower(gfmime_trim(std::string_view(*type).substr(0, type->find(';'))));
}

// Copies plain characters, drops soft line breaks and turns each = with two hex digits into one
// byte. For =3D that is 3 * 16 + 13 = 61, the equals sign itself.
std::string gfmime_quoted_printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            // Together with the loop's own step this passes the equals sign and the whole line
            // break: two further characters for CR LF, one for a lone CR or LF.
            i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
            continue;
        }
        // Both digits must lie inside the text, so an escape cut short at the end counts as
        // malformed. A malformed escape keeps its equals sign, and the characters after it are
        // then read as ordinary text.
        const int high = i + 2 < text.size() ? contracts::text::hex_digit_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? contracts::text::hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            out += '=';
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Undoes the transfer encoding only; the charset is left as it is. Base64 that cannot be decoded
// gives an empty body rather than an error, and a missing or different encoding, such as 7bit,
// returns the bytes unchanged.
std::string gfmime_decoded_body(const std::vector<FakeHeader>& headers, std::string_view body) {
    const auto encoding = fake_header_value(headers, "Content-Transfer-Encoding");
    const std::string lower = encoding ? gfmime_lower(gfmime_trim(*encoding)) : std::string();
    if (lower == "base64") {
        return contracts::text::decode_base64(body, contracts::text::Base64Form::Lenient).value_or(std::string());
    }
    if (lower == "quoted-printable") return gfmime_quoted_printable(body);
    return std::string(body);
}

// The bodies of a multipart entity's parts, between its boundary lines.
std::vector<std::string_view> gfmime_split(std::string_view body, std::string_view boundary) {
    // The parts are views into body, so body must outlive them.
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + std::string(boundary);
    std::size_t at = 0;
    // Stays unset until the first boundary line, which keeps any preamble out of the result. A
    // part is added when the next boundary line ends it, and reading stops at the closing one, so
    // an epilogue is not read either.
    std::optional<std::size_t> part_start;
    while (at <= body.size()) {
        auto end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(delimiter)) {
            const bool closing = line.substr(delimiter.size()).starts_with("--");
            if (part_start) {
                // The line break before a boundary belongs to the boundary.
                std::size_t part_end = at;
                // In --b, CR LF, hi, CR LF, --b-- the part starts at 5 and the closing line at 9;
                // taking off LF and CR gives an end of 7, so the part is just hi. The comparison
                // with part_start keeps an empty part from reaching back into the line break of
                // the boundary above it.
                if (part_end > *part_start && body[part_end - 1] == '\n') --part_end;
                if (part_end > *part_start && body[part_end - 1] == '\r') --part_end;
                parts.push_back(body.substr(*part_start, part_end - *part_start));
            }
            if (closing) return parts;
            part_start = std::min(end + 1, body.size());
        }
        if (end == body.size()) break;
        at = end + 1;
    }
    return parts;
}

// Swaps the two characters of standard base64 that have a meaning in URLs, as the base64url
// alphabet does.
std::string gfmime_base64url(std::string_view bytes) {
    std::string out = contracts::text::encode_base64(bytes);
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

// The filename of Content-Disposition wins over the name of Content-Type. An empty result means no
// file name, and that decides elsewhere whether a part is shown inline, offered as an attachment
// or used for the snippet.
std::string gfmime_filename(const std::vector<FakeHeader>& headers) {
    if (const auto disposition = fake_header_value(headers, "Content-Disposition")) {
        if (auto name = gfmime_parameter(*disposition, "filename")) return *name;
    }
    if (const auto type = fake_header_value(headers, "Content-Type")) {
        if (auto name = gfmime_parameter(*type, "name")) return *name;
    }
    return {};
}

// The part id must stay last, after an underscore, since fake_attachment finds the part by that
// ending.
std::string gfmime_attachment_id(std::string_view message_id, std::string_view part_id) {
    return "ANGjdJ_" + std::string(message_id) + "_" + std::string(part_id);
}

// A leaf of the part tree. Headers are owned, but body is a view into the message given to
// gfmime_walk and still has its transfer encoding, so the message must live as long as the leaf is
// used.
struct GfmimePart {
    std::string part_id;
    std::vector<FakeHeader> headers;
    std::string_view body;
};

// Every leaf part, depth first, with Gmail's part ids ("0", "1", "1.0", ...; "" for a single-part message).
void gfmime_walk(std::string_view entity, const std::string& part_id, std::vector<GfmimePart>& leaves) {
    std::size_t body_start = 0;
    auto headers = fake_mime_headers(entity, &body_start);
    // With no blank line after the headers, body_start is the length of the entity and the body is
    // empty.
    const std::string_view body = entity.substr(std::min(body_start, entity.size()));
    const std::string type = gfmime_media_type(headers, "text/plain");
    const auto boundary = type.starts_with("multipart/")
                              ? gfmime_parameter(fake_header_value(headers, "Content-Type").value_or(""), "boundary")
                              : std::nullopt;
    // A multipart type without a boundary cannot be split, so it is kept as a leaf like any other
    // part.
    if (!boundary) {
        leaves.push_back(GfmimePart{part_id, std::move(headers), body});
        return;
    }
    const auto parts = gfmime_split(body, *boundary);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The root's id is empty and adds no dot: its second child is 1, and that child's first
        // child is 1.0. gfmime_payload numbers its parts by the same rule, and the two have to
        // change together.
        gfmime_walk(parts[i], part_id.empty() ? std::to_string(i) : part_id + "." + std::to_string(i), leaves);
    }
}

JsonValue gfmime_payload(std::string_view entity, const std::string& part_id, const std::string& message_id,
                         bool with_bodies, const std::vector<std::string>& only_headers) {
    std::size_t body_start = 0;
    const auto headers = fake_mime_headers(entity, &body_start);
    const std::string_view body = entity.substr(std::min(body_start, entity.size()));
    const std::string type = gfmime_media_type(headers, "text/plain");

    Array header_list;
    for (const auto& header : headers) {
        // An empty list of names means every header is wanted. The names are compared without
        // regard to case, as header names are.
        const bool wanted = only_headers.empty() || std::ranges::any_of(only_headers, [&](const std::string& name) {
                                return gfmime_lower(name) == gfmime_lower(header.name);
                            });
        if (wanted) header_list.emplace_back(Object{{"name", header.name}, {"value", header.value}});
    }
    Object payload{{"partId", part_id},
                   {"mimeType", type},
                   {"filename", gfmime_filename(headers)},
                   {"headers", JsonValue(std::move(header_list))}};
    // A caller that wants no bodies gets the top entity's id, type, file name and headers, with
    // neither body nor parts.
    if (!with_bodies) return JsonValue(std::move(payload));

    const auto boundary = type.starts_with("multipart/")
                              ? gfmime_parameter(fake_header_value(headers, "Content-Type").value_or(""), "boundary")
                              : std::nullopt;
    if (boundary) {
        Array parts;
        const auto pieces = gfmime_split(body, *boundary);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string child = part_id.empty() ? std::to_string(i) : part_id + "." + std::to_string(i);
            // The children get an empty header filter, so only_headers narrows the top entity's
            // headers alone.
            parts.push_back(gfmime_payload(pieces[i], child, message_id, true, {}));
        }
        payload["body"] = JsonValue(Object{{"size", 0}});
        payload["parts"] = JsonValue(std::move(parts));
        return JsonValue(std::move(payload));
    }
    const std::string decoded = gfmime_decoded_body(headers, body);
    Object body_json{{"size", decoded.size()}};
    // A part with a file name carries an attachmentId for a separate fetch through
    // fake_attachment; one without carries its data in place. The size is that of the decoded
    // bytes in both cases, not of the base64 text.
    if (!std::get<std::string>(payload["filename"].storage()).empty()) {
        body_json["attachmentId"] = gfmime_attachment_id(message_id, part_id);
    } else {
        body_json["data"] = gfmime_base64url(decoded);
    }
    payload["body"] = JsonValue(std::move(body_json));
    return JsonValue(std::move(payload));
}

}  // namespace

// Reads lines up to the first blank one and reports the offset just after it, or the entity's
// length when there is none. Lines may end in CR LF or a bare LF. A line with no colon that
// continues nothing is passed over, and body_start may be null.
std::vector<FakeHeader> fake_mime_headers(std::string_view entity, std::size_t* body_start) {
    std::vector<FakeHeader> out;
    std::size_t at = 0;
    while (at < entity.size()) {
        auto end = entity.find('\n', at);
        if (end == std::string_view::npos) end = entity.size();
        std::string_view line = entity.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t next = std::min(end + 1, entity.size());
        if (line.empty()) {
            at = next;
            break;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
            // A folded line joins the value above it with one space, whatever its indentation was.
            // This must be tested before the colon, or a continuation that contains a colon would
            // become a header of its own.
            out.back().value += " " + gfmime_trim(line);
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon divides, so Subject: Re: hi gives the name Subject and the
            // value Re: hi.
            out.push_back(FakeHeader{gfmime_trim(line.substr(0, colon)), gfmime_trim(line.substr(colon + 1))});
        }
        at = next;
    }
    if (body_start) *body_start = at;
    return out;
}

// Names match without regard to case. When a field is repeated the first one wins, and its value
// is returned as a copy.
std::optional<std::string> fake_header_value(const std::vector<FakeHeader>& headers, std::string_view name) {
    const std::string lower = gfmime_lower(name);
    for (const auto& header : headers) {
        if (gfmime_lower(header.name) == lower) return header.value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> fake_rfc5322_date_ms(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string value = gfmime_trim(text);
    // The weekday before the comma is dropped without being checked against the date.
    if (const auto comma = value.find(','); comma != std::string::npos) value = gfmime_trim(value.substr(comma + 1));
    std::vector<std::string> words;
    for (std::size_t at = 0; at < value.size();) {
        const auto space = value.find_first_of(" \t", at);
        if (space != at) words.push_back(value.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // Day, month, year and time must be there; the zone is optional and its absence means UTC.
    if (words.size() < 4) return std::nullopt;
    const auto to_int = [](std::string_view s) -> std::optional<int> {
        int v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole word has to be a number, so 12x is refused rather than read as 12.
        if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
        return v;
    };
    const auto day = to_int(words[0]);
    const auto month = std::ranges::find(kMonths, gfmime_lower(words[1].substr(0, 3)));
    auto year = to_int(words[2]);
    if (!day || month == kMonths.end() || !year) return std::nullopt;
    // Short years follow the mail standard's rule: 49 becomes 2049, 99 becomes 1999 and 120
    // becomes 2020.
    if (*year < 50)
        *year += 2000;
    else if (*year < 1000)
        *year += 1900;
    int hour = 0, minute = 0, second = 0;
    {
        const std::string& time = words[3];
        // The hour needs two digits, since the colon is expected at index 2: 09:05 is read, 9:05
        // is not. Seconds may be left out and then count as 0.
        if (time.size() < 5 || time[2] != ':') return std::nullopt;
        const auto h = to_int(time.substr(0, 2));
        const auto m = to_int(time.substr(3, 2));
        if (!h || !m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (time.size() >= 8 && time[5] == ':') second = to_int(time.substr(6, 2)).value_or(0);
    }
    int offset_minutes = 0;
    if (words.size() > 4 && (words[4][0] == '+' || words[4][0] == '-') && words[4].size() == 5) {
        // The sign is cut off first because from_chars takes no plus sign. For +0130 the number
        // 130 gives 1 * 60 + 30 = 90 minutes. A zone written as a name, such as GMT, leaves the
        // offset at 0.
        const auto digits = to_int(words[4].substr(1));
        if (digits) offset_minutes = (*digits / 100) * 60 + *digits % 100;
        if (words[4][0] == '-') offset_minutes = -offset_minutes;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Turns down days the calendar does not have, such as 30 February.
    if (!date.ok()) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:30 at +0130 is 09:00, and 10:30 at -0500 is 15:30.
    const auto at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                    std::chrono::seconds(second) - std::chrono::minutes(offset_minutes);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::vector<std::string> fake_addresses(std::string_view field) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    int angle = 0;
    std::string in_angle;
    const auto flush = [&] {
        // Text in angle brackets is the address and the display name beside it is ignored; without
        // brackets the entry's whole text is taken. An entry with no @ adds nothing, so empty
        // entries vanish. Order and duplicates are kept.
        std::string address = !in_angle.empty() ? in_angle : gfmime_trim(current);
        if (const auto colon = address.find(':'); colon != std::string::npos && in_angle.empty()) {
            address = gfmime_trim(address.substr(colon + 1));  // a group's name
        }
        if (address.find('@') != std::string::npos) out.push_back(gfmime_lower(gfmime_trim(address)));
        current.clear();
        in_angle.clear();
    };
    for (const char c : field) {
        // Inside quotes, commas, semicolons and angle brackets are plain text, so the display name
        // "Doe, Jane" does not end an entry.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '<') {
            ++angle;
            in_angle.clear();
            continue;
        }
        if (!quoted && c == '>') {
            angle = std::max(0, angle - 1);
            continue;
        }
        // The semicolon that closes a group ends an entry just as a comma does, and the group's
        // name is cut from its first member in flush.
        if (!quoted && angle == 0 && (c == ',' || c == ';')) {
            flush();
            continue;
        }
        if (angle > 0)
            in_angle += c;
        else
            current += c;
    }
    // The last entry has no separator after it, so it is added here.
    flush();
    return out;
}

// Copies the header lines byte for byte instead of rebuilding them from parsed fields, so folding,
// order and line endings of the other fields stay as they were. The body is added unchanged.
std::string fake_strip_bcc(std::string_view raw) {
    std::size_t body_start = 0;
    (void)fake_mime_headers(raw, &body_start);
    std::string out;
    bool skipping = false;
    std::size_t at = 0;
    while (at < body_start) {
        auto end = raw.find('\n', at);
        // Keeps the last header line inside the header block when no line break ends it.
        if (end == std::string_view::npos || end >= body_start) end = body_start - 1;
        const std::string_view line = raw.substr(at, end - at + 1);
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        // A folded continuation keeps the state of the line above, so a Bcc list spread over
        // several lines goes as a whole. The blank line after the headers is no continuation,
        // which ends the skipping and keeps the separator even when Bcc comes last.
        if (!continuation) skipping = gfmime_lower(line.substr(0, 4)) == "bcc:";
        if (!skipping) out += line;
        at = end + 1;
    }
    out += raw.substr(std::min(body_start, raw.size()));
    return out;
}

JsonValue fake_message_payload(std::string_view raw, const std::string& message_id, bool with_bodies,
                               const std::vector<std::string>& only_headers) {
    return gfmime_payload(raw, "", message_id, with_bodies, only_headers);
}

// Takes the first text leaf without a file name, strips tags if it is HTML, folds each run of
// white space into one space and keeps at most 200 bytes. Without such a leaf the snippet is
// empty.
std::string fake_snippet(std::string_view raw) {
    std::vector<GfmimePart> leaves;
    gfmime_walk(raw, "", leaves);
    std::string text;
    for (const auto& leaf : leaves) {
        const std::string type = gfmime_media_type(leaf.headers, "text/plain");
        if (!type.starts_with("text/") || !gfmime_filename(leaf.headers).empty()) continue;
        text = gfmime_decoded_body(leaf.headers, leaf.body);
        if (type == "text/html") {
            std::string stripped;
            bool in_tag = false;
            for (const char c : text) {
                if (c == '<')
                    in_tag = true;
                else if (c == '>')
                    in_tag = false;
                else if (!in_tag)
                    stripped += c;
            }
            text = std::move(stripped);
        }
        break;
    }
    std::string collapsed;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            // Leading white space adds nothing because collapsed is still empty; a trailing space
            // is removed after the loop.
            if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    if (collapsed.size() > 200) {
        // The byte at cut is the first one dropped. If it continues a UTF-8 character, cut moves
        // back to that character's start: a two-byte character at 199 and 200 gives a cut of 199.
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) --cut;  // a whole character
        collapsed.resize(cut);
    }
    // Escaping comes after the cut, so no entity is split; the returned text can therefore be
    // longer than 200 bytes.
    return contracts::text::escape_html(collapsed, contracts::text::HtmlEscaping::Attribute);
}

std::optional<std::string> fake_attachment(std::string_view raw, std::string_view attachment_id) {
    std::vector<GfmimePart> leaves;
    gfmime_walk(raw, "", leaves);
    for (const auto& leaf : leaves) {
        // Only the ending is compared, so raw must be the message the id was made for. The
        // underscore keeps part 1 from matching an id that ends in _11.
        if (attachment_id.ends_with("_" + leaf.part_id) && !leaf.part_id.empty()) {
            return gfmime_decoded_body(leaf.headers, leaf.body);
        }
    }
    return std::nullopt;
}

// Splits a multipart body whose Content-Type arrives separately, as in an HTTP request. No
// boundary parameter gives nullopt; a boundary that never occurs in the body gives an empty list.
// Part bodies are copied but not decoded, so the result does not depend on body.
std::optional<std::vector<std::pair<std::vector<FakeHeader>, std::string>>> fake_multipart_parts(
    std::string_view content_type, std::string_view body) {
    const auto boundary = gfmime_parameter(content_type, "boundary");
    if (!boundary) return std::nullopt;
    std::vector<std::pair<std::vector<FakeHeader>, std::string>> out;
    for (const auto piece : gfmime_split(body, *boundary)) {
        std::size_t start = 0;
        auto headers = fake_mime_headers(piece, &start);
        out.emplace_back(std::move(headers), std::string(piece.substr(std::min(start, piece.size()))));
    }
    return out;
}

}  // namespace quillpost::gmail::fakes::detail
