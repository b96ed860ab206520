/*
 * Turns single headers of a GMime header list into text, message identifiers, mailboxes, dates and
 * parameters. Every header reader goes through unfolded_value, which picks the header with
 * find_header and undoes its folding, and then applies its own parsing. Addresses and parameters
 * have their encoded words repaired before GMime parses them, and dates are first rewritten to the
 * 24-hour clock. Nothing is kept between calls, and results are copied out before the GMime
 * objects they were read from are released.
 */
#include "header_fields.hpp"

#include <charconv>

#include "header_words.hpp"
#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::mime::detail {

namespace {

using contracts::text::iequals_ascii;

// A string_view must not be built from a null pointer, so a null name from GMime becomes an empty
// view, which compares like any other name.
std::string_view or_empty(const char* text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The raw value of a header with its folding undone; absent when the header is.
std::optional<std::string> unfolded_value(GMimeHeaderList* headers, std::string_view name) {
    GMimeHeader* header = find_header(headers, name);
    if (header == nullptr) return std::nullopt;
    // The raw value still holds its encoded words, which the callers repair or decode themselves,
    // each in its own order.
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr) return std::nullopt;
    return unfold_header(raw);
}

// Groups are flattened by recursion: a group of two mailboxes adds two entries at the place where
// the group stood, and the group's own name is dropped.
void append_mailboxes(InternetAddressList* list, std::vector<Address>& out) {
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            append_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
        const char* email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        // An entry without an address is skipped, so each Address added here has a non-empty
        // email, while its name may be left unset.
        if (email == nullptr || *email == '\0') continue;
        const char* name = internet_address_get_name(address);
        Address entry;
        if (name != nullptr && *name != '\0') entry.name = name;
        entry.email = email;
        out.push_back(std::move(entry));
    }
}

// The index just past a comment that starts at `pos` ("(" ... ")", nested, with quoted pairs).
std::size_t skip_comment(std::string_view text, std::size_t pos) {
    // The first character is the opening parenthesis, which takes the depth to 1. For "(a(b)c)x"
    // from 0 the depth reaches 2, falls back to 1 at the inner close and to 0 at index 6, so 7 is
    // returned.
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '(') {
            ++depth;
        } else if (text[pos] == ')' && --depth == 0) {
            return pos + 1;
        }
    }
    // An unclosed comment swallows the rest of the text. Returning the size, not pos, also covers
    // a final backslash, which moves pos beyond the end.
    return text.size();
}

// Expects pos to be on the opening quote, which the first increment steps over; otherwise that
// quote would be taken for the closing one.
std::size_t skip_quoted(std::string_view text, std::size_t pos) {
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '"') {
            return pos + 1;
        }
    }
    return text.size();
}

// A time of day such as 6:09, 06:09:22 or 06:09:22PM: the hour and where the digits end.
struct ClockTime {
    int hour = 0;
    // Index just past the last digit of the time, 8 for "06:09:22PM"; what follows it is an
    // attached AM or PM, or nothing.
    std::size_t digits_end = 0;
};
std::optional<ClockTime> read_clock_time(std::string_view word) {
    // Returns the end of a run of min to max digits, or npos when there are too few. It stops at
    // max, so in "123:00" the hour ends at index 2, where a "3" stands instead of the colon, and
    // the word is refused.
    auto digits = [&](std::size_t pos, std::size_t min, std::size_t max) {
        std::size_t end = pos;
        while (end < word.size() && end - pos < max && word[end] >= '0' && word[end] <= '9') ++end;
        return end - pos >= min ? end : std::string_view::npos;
    };
    std::size_t hour_end = digits(0, 1, 2);
    if (hour_end == std::string_view::npos || hour_end >= word.size() || word[hour_end] != ':') return std::nullopt;
    std::size_t end = digits(hour_end + 1, 2, 2);
    if (end == std::string_view::npos) return std::nullopt;
    if (end < word.size() && word[end] == ':') {
        end = digits(end + 1, 2, 2);
        if (end == std::string_view::npos) return std::nullopt;
    }
    ClockTime time;
    // The one or two characters are known to be digits, so the conversion cannot fail. The hour
    // may still be as high as 99; the caller checks its range.
    std::from_chars(word.data(), word.data() + hour_end, time.hour);
    time.digits_end = end;
    return time;
}

// "AM", "PM", "a.m." and the like: +1 for the afternoon, -1 for the morning, 0 for anything else.
int meridiem(std::string_view word) {
    std::string letters;
    for (char c : word) {
        if (c != '.') letters.push_back(contracts::text::to_ascii_lower(c));
    }
    return letters == "pm" ? 1 : letters == "am" ? -1 : 0;
}

}  // namespace

// When a header is repeated the last one wins, since each match overwrites the one before. A
// search for Subject also accepts kLongSubjectName, and whichever of the two names comes later in
// the list is used. The header returned still belongs to the list.
GMimeHeader* find_header(GMimeHeaderList* headers, std::string_view name) {
    if (headers == nullptr) return nullptr;
    GMimeHeader* found = nullptr;
    const bool subject = iequals_ascii(name, "Subject");
    int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        std::string_view header_name = or_empty(g_mime_header_get_name(header));
        if (iequals_ascii(header_name, name) || (subject && iequals_ascii(header_name, kLongSubjectName)))
            found = header;
    }
    return found;
}

std::string header_text(GMimeHeaderList* headers, std::string_view name) {
    std::optional<std::string> value = unfolded_value(headers, name);
    if (!value) return {};
    // Trimmed again after decoding, because an encoded word can itself begin or end with spaces.
    // The copy must be made in this statement: the outer trim gives a view into a temporary.
    return std::string(trimmed(decode_header_text(trimmed(*value))));
}

// Bracketed identifiers and bare words are collected apart, and the bare ones count only when
// there is no bracketed one. Comments and quoted strings outside brackets are passed over, so
// "<id1> (note) <id2>" gives id1 and id2.
std::vector<std::string> message_identifiers(std::string_view value) {
    std::vector<std::string> bracketed;
    std::vector<std::string_view> bare;
    std::size_t pos = 0;
    while (pos < value.size()) {
        char c = value[pos];
        if (is_space(c) || c == ',') {
            ++pos;
        } else if (c == '(') {
            pos = skip_comment(value, pos);
        } else if (c == '"') {
            pos = skip_quoted(value, pos);
        } else if (c == '<') {
            std::size_t close = value.find('>', pos + 1);
            // Without a closing bracket the identifier runs to the end of the value; pos then
            // lands one past the size, which ends the loop.
            if (close == std::string_view::npos) close = value.size();
            std::string id;
            bool quoted = false;
            for (std::size_t i = pos + 1; i < close; ++i) {
                if (value[i] == '"') quoted = !quoted;
                // White space inside the brackets, such as folding leaves behind, is dropped
                // unless it is within quotes: "<ab c>" gives "abc".
                if (quoted || !is_space(value[i])) id.push_back(value[i]);
            }
            if (!id.empty()) bracketed.push_back(std::move(id));
            pos = close + 1;
        } else {
            // The character at pos is none of those that stop this scan, so end moves at least one
            // step and the outer loop cannot stall.
            std::size_t end = pos;
            while (end < value.size() && !is_space(value[end]) && value[end] != '<' && value[end] != '(' &&
                   value[end] != ',')
                ++end;
            bare.push_back(value.substr(pos, end - pos));
            pos = end;
        }
    }
    if (!bracketed.empty()) return bracketed;
    std::vector<std::string> ids;
    for (std::string_view word : bare) {
        // Among bare words only those with "@" are taken, which keeps prose in the header from
        // being read as identifiers.
        if (word.find('@') != std::string_view::npos) ids.emplace_back(word);
    }
    // A value that is one single bare word is accepted even without "@".
    if (ids.empty() && bare.size() == 1) ids.emplace_back(bare.front());
    return ids;
}

// An absent header and one without identifiers both give an empty list.
std::vector<std::string> header_identifiers(GMimeHeaderList* headers, std::string_view name) {
    std::optional<std::string> value = unfolded_value(headers, name);
    return value ? message_identifiers(*value) : std::vector<std::string>{};
}

std::optional<std::string> header_last_identifier(GMimeHeaderList* headers, std::string_view name) {
    auto ids = header_identifiers(headers, name);
    if (ids.empty()) return std::nullopt;
    return std::move(ids.back());
}

std::vector<Address> header_addresses(GMimeHeaderList* headers, std::string_view name) {
    std::vector<Address> out;
    std::optional<std::string> value = unfolded_value(headers, name);
    if (!value) return out;
    std::string repaired = join_encoded_words(*value);
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, repaired.c_str()));
    if (list) append_mailboxes(list.get(), out);
    return out;
}

// The words are views into the text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (is_space(text[i]) || text[i] == '\f')) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i]) && text[i] != '\f') ++i;
        // After trailing white space the start is already at the end of the text; the test keeps
        // an empty word from being added.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Only the first word that reads as a time is considered. "6:09:22 PM" becomes "18:09:22" and the
// separate "PM" is removed; "6:09PM" becomes "18:09".
std::string twenty_four_hour_date(std::string_view value) {
    std::vector<std::string> words;
    for (std::string_view word : split_words(value)) words.emplace_back(word);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<ClockTime> time = read_clock_time(words[i]);
        if (!time) continue;
        std::string_view attached = std::string_view(words[i]).substr(time->digits_end);
        int half = attached.empty() ? (i + 1 < words.size() ? meridiem(words[i + 1]) : 0) : meridiem(attached);
        // Without AM or PM, or with an hour outside 1 to 12 as in "18:09 PM", the value is
        // returned as it came, spacing included.
        if (half == 0 || time->hour < 1 || time->hour > 12) return std::string(value);
        // The remainder turns 12 into 0 before the half day is added, so 12 AM gives 0 and 12 PM
        // gives 12.
        int hour = time->hour % 12 + (half > 0 ? 12 : 0);
        std::size_t hour_digits = words[i].find(':');
        words[i] = (hour < 10 ? "0" : "") + std::to_string(hour) +
                   words[i].substr(hour_digits, time->digits_end - hour_digits);
        // The attached view pointed into the word just replaced, so only its emptiness may still
        // be tested. When it is empty, AM or PM was found in the next word, so that element
        // exists.
        if (attached.empty()) words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        std::string out;
        for (const std::string& word : words) {
            if (!out.empty()) out.push_back(' ');
            out += word;
        }
        return out;
    }
    return std::string(value);
}

std::optional<DateTime> header_date(GMimeHeaderList* headers, std::string_view name) {
    std::optional<std::string> value = unfolded_value(headers, name);
    if (!value) return std::nullopt;
    std::string date = twenty_four_hour_date(*value);
    GDateTime* parsed = g_mime_utils_header_decode_date(date.c_str());
    if (parsed == nullptr) return std::nullopt;
    // These are seconds since the Unix epoch with the zone offset already applied; the sender's
    // offset itself is not passed on. They must be read before the date is released.
    gint64 seconds = g_date_time_to_unix(parsed);
    g_date_time_unref(parsed);
    return DateTime::from_unix(seconds);
}

namespace {

// A value that GMime hands back still holding encoded words: RFC 2231 pieces that each hold a whole word
// (filename*0="=?UTF-8?B?cmVw?="; filename*1="=?UTF-8?B?b3J0LnBkZg==?="), which it joins without decoding.
std::string decoded_parameter(const char* found) {
    const std::string_view value(found);
    return value.find("=?") == std::string_view::npos ? std::string(value) : decode_header_text(value);
}

// Whether the media type in front of the parameters is no type and subtype: "application", "application/", "/pdf".
bool lacks_type_or_subtype(std::string_view value) {
    // Without a semicolon the whole value is taken as the media type.
    const std::string_view media = trimmed(value.substr(0, value.find(';')));
    const std::size_t slash = media.find('/');
    return slash == std::string_view::npos || trimmed(media.substr(0, slash)).empty() ||
           trimmed(media.substr(slash + 1)).empty();
}

}  // namespace

// Content-Disposition has its own GMime parser; a header of any other name is read as a content
// type. An absent header and an absent parameter both give nullopt.
std::optional<std::string> header_parameter(GMimeHeaderList* headers, std::string_view name,
                                            std::string_view parameter) {
    std::optional<std::string> value = unfolded_value(headers, name);
    if (!value) return std::nullopt;
    std::string repaired = neutralise_encoded_nul(join_encoded_words(*value));
    std::string key(parameter);
    const char* found = nullptr;
    if (iequals_ascii(name, "Content-Disposition")) {
        GPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_parse(nullptr, repaired.c_str()));
        if (disposition) found = g_mime_content_disposition_get_parameter(disposition.get(), key.c_str());
        // The parameter text belongs to the parsed object, which is released on return, so it is
        // copied into a string here.
        if (found != nullptr) return decoded_parameter(found);
    } else {
        GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, repaired.c_str()));
        if (type) found = g_mime_content_type_get_parameter(type.get(), key.c_str());
        if (found != nullptr) return decoded_parameter(found);
        // GMime may read no parameters behind a type that lacks its subtype ("application; name=r.pdf",
        // "application/; name=r.pdf"); they are read behind a type that has one.
        const std::size_t semicolon = repaired.find(';');
        if (semicolon != std::string::npos && lacks_type_or_subtype(repaired)) {
            // Everything from the first semicolon on is kept, so "application; name=r.pdf" is
            // parsed as "application/octet-stream; name=r.pdf". The substitute type serves this
            // lookup only and is not reported to the caller.
            const std::string readable = "application/octet-stream" + repaired.substr(semicolon);
            GPtr<GMimeContentType> retyped(g_mime_content_type_parse(nullptr, readable.c_str()));
            if (retyped) found = g_mime_content_type_get_parameter(retyped.get(), key.c_str());
            if (found != nullptr) return decoded_parameter(found);
        }
    }
    return std::nullopt;
}

}  // namespace quillpost::mime::detail
