#include "mime_tree.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_set>

#include "errors.hpp"
#include "header_words.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/file_names.hpp"

namespace quillpost::mime::detail {

namespace {

using contracts::text::iequals_ascii;
using contracts::text::to_ascii_lower;

std::string_view or_empty(const char* text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

bool is_attachment_disposition(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition != nullptr && iequals_ascii(or_empty(g_mime_content_disposition_get_disposition(disposition)),
                                                   GMIME_DISPOSITION_ATTACHMENT);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
    return text;
}

// The type and the subtype that a part's Content-Type names, trimmed, as written; absent without the header.
// Read here rather than through GMime, which puts its own defaults in place of what is missing.
std::optional<std::pair<std::string_view, std::string_view>> written_media_type(GMimeObject* object) {
    GMimeHeader* header = find_header(g_mime_object_get_header_list(object), "Content-Type");
    if (header == nullptr) return std::nullopt;
    std::string_view value = or_empty(g_mime_header_get_value(header));
    value = value.substr(0, value.find(';'));
    const std::size_t slash = value.find('/');
    return std::pair{trimmed(value.substr(0, slash)),
                     slash == std::string_view::npos ? std::string_view{} : trimmed(value.substr(slash + 1))};
}

bool is_token(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127 ||
               std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
    });
}

// RFC 2045 reads a Content-Type that is not a type and a subtype, each a token, as text/plain, as it reads a
// message without one: "text", "image", "{}", an empty value, "text plain", "; charset=us-ascii".
bool reads_as_plain_text(GMimeObject* object) {
    const auto written = written_media_type(object);
    return written && (!is_token(written->first) || !is_token(written->second));
}

// The charset parameter as GMime reads the parameters of a Content-Type. GMime gives none for a value whose media
// type it cannot read, so those parameters are read behind the type that such a value stands for.
std::string content_type_charset(GMimeObject* object) {
    if (!reads_as_plain_text(object)) return std::string(or_empty(g_mime_object_get_content_type_parameter(object, "charset")));
    GMimeHeader* header = find_header(g_mime_object_get_header_list(object), "Content-Type");
    const std::string_view value = or_empty(g_mime_header_get_value(header));
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return {};
    const std::string readable = "text/plain" + std::string(value.substr(semicolon));
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, readable.c_str()));
    return type ? std::string(or_empty(g_mime_content_type_get_parameter(type.get(), "charset"))) : std::string{};
}

// A type without a readable subtype ("application", "application/", "image/", "BINARY") on a part that names a file
// or says it is an attachment: a file all the same, kept whole as an octet stream rather than read into the text,
// as the mailers that write it mean it.
bool is_unreadably_typed_file(GMimeObject* object) {
    const auto written = written_media_type(object);
    const auto is_name = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isalnum(c) || c == '-'; });
    };
    if (!written || !is_name(written->first) || is_token(written->second) ||
        iequals_ascii(written->first, "text")) {
        return false;
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    return is_attachment_disposition(object) ||
           header_parameter(headers, "Content-Disposition", "filename").has_value() ||
           header_parameter(headers, "Content-Type", "name").has_value();
}

bool is_inline_media(std::string_view type) {
    return type == "image" || type == "audio" || type == "video";
}

// The offset of the last header of a list, -1 when it has none.
gint64 last_header_offset(GMimeHeaderList* headers) {
    gint64 last = -1;
    int count = headers == nullptr ? 0 : g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        last = std::max(last, g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i)));
    }
    return last;
}

// The furthest offset in the raw bytes that GMime placed inside the object: its last header or the end of its
// last content. -1 when nothing of it lies in the bytes.
gint64 furthest_offset(GMimeObject* root) {
    gint64 furthest = -1;
    std::vector<GMimeObject*> pending{root};
    while (!pending.empty()) {
        GMimeObject* object = pending.back();
        pending.pop_back();
        if (object == nullptr) continue;
        furthest = std::max(furthest, last_header_offset(g_mime_object_get_header_list(object)));
        if (GMIME_IS_MESSAGE(object)) {
            pending.push_back(g_mime_message_get_mime_part(GMIME_MESSAGE(object)));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            pending.push_back(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))));
        } else if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i) pending.push_back(g_mime_multipart_get_part(multipart, i));
        } else if (GMIME_IS_PART(object)) {
            GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
            GMimeStream* stream = wrapper == nullptr ? nullptr : g_mime_data_wrapper_get_stream(wrapper);
            if (stream != nullptr) furthest = std::max(furthest, stream->bound_end);
        }
    }
    return furthest;
}

// Whether the line (without its line break) is a delimiter line of one of the boundaries: "--", the boundary,
// an optional "--", then nothing but white space, as GMime reads them.
bool is_delimiter_line(std::string_view line, const std::unordered_set<std::string_view>& boundaries) {
    if (!line.starts_with("--")) return false;
    line.remove_prefix(2);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (boundaries.contains(line)) return true;
    return line.ends_with("--") && boundaries.contains(line.substr(0, line.size() - 2));
}

// Whether the text holds a line that opens a part of the multipart with this boundary: "--", the boundary, then
// nothing but white space.
bool opening_delimiter_at(std::string_view text, std::string_view boundary) {
    if (boundary.empty()) return false;
    const std::unordered_set<std::string_view> boundaries{boundary};
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(line, end - line);
        if (is_delimiter_line(content, boundaries) && !trimmed(content).ends_with(std::string(boundary) + "--")) {
            return true;
        }
        line = end + 1;
    }
    return false;
}

struct DelimiterLine {
    // Where the line break before the line starts.
    std::size_t at = 0;
    bool close = false;
};

// The first delimiter line of the boundary, absent without one.
std::optional<DelimiterLine> first_delimiter_at(std::string_view text, std::string_view boundary) {
    if (boundary.empty()) return std::nullopt;
    const std::unordered_set<std::string_view> boundaries{boundary};
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(line, end - line);
        if (is_delimiter_line(content, boundaries)) {
            std::size_t at = line;
            if (at > 0 && text[at - 1] == '\n') --at;
            if (at > 0 && text[at - 1] == '\r') --at;
            return DelimiterLine{.at = at, .close = trimmed(content).ends_with(std::string(boundary) + "--")};
        }
        line = end + 1;
    }
    return std::nullopt;
}

// Where the lines start that open a Subject header longer than kMaxSubjectForParser, folded lines included. Lines
// in bodies may be among them: only header sections are read by name, and content is read from the bytes as
// they are.
std::vector<std::size_t> long_subject_lines(std::string_view text) {
    constexpr std::string_view kName = "Subject";
    std::vector<std::size_t> found;
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::size_t colon = line + kName.size();
        while (colon < end && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
        if (colon < end && text[colon] == ':' && iequals_ascii(text.substr(line, kName.size()), kName)) {
            while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
                const std::size_t next = text.find('\n', end);
                end = next == std::string_view::npos ? text.size() : next + 1;
            }
            if (end - line > kMaxSubjectForParser) found.push_back(line);
        }
        line = end;
    }
    return found;
}

// Whether the line (without its line break) opens a header field: a name of printable characters but the colon,
// optional white space, then the colon.
bool is_field_line(std::string_view line) {
    std::size_t name_end = 0;
    while (name_end < line.size() && line[name_end] > ' ' && line[name_end] < 127 && line[name_end] != ':') {
        ++name_end;
    }
    std::size_t colon = name_end;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    return name_end > 0 && colon < line.size() && line[colon] == ':';
}

// Whether the line (without its line break) is a delimiter line of the multipart that a Content-Type value names.
bool is_delimiter_of(std::string_view line, const std::string& content_type) {
    if (!line.starts_with("--") || content_type.empty()) return false;
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, content_type.c_str()));
    if (!type || !g_mime_content_type_is_type(type.get(), "multipart", "*")) return false;
    const std::string_view boundary = or_empty(g_mime_content_type_get_parameter(type.get(), "boundary"));
    return !boundary.empty() && is_delimiter_line(line, {boundary});
}

// The boundary that a Content-Type value names for a multipart; empty for any other value.
std::string multipart_boundary(const std::string& content_type) {
    if (content_type.empty()) return {};
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, content_type.c_str()));
    if (!type || !g_mime_content_type_is_type(type.get(), "multipart", "*")) return {};
    return std::string(or_empty(g_mime_content_type_get_parameter(type.get(), "boundary")));
}

struct HeaderSection {
    // Where the empty line is missing: the first of the lines after the last header field. Absent when the section
    // ends in its empty line, or holds no field.
    std::optional<std::size_t> missing_empty_line;
    // Where the content starts: past the empty line, at the missing one, or at the end.
    std::size_t body = 0;
    // The value of the last Content-Type field, unfolded.
    std::string content_type;
};

// The header section that starts at `start`. When the header fields are followed by other lines with no empty
// line between, the body starts at the first of the lines after the last header field (a line that is no field
// before further fields is passed over, as the parser does). A delimiter line of the section's own multipart or of
// one around it ends the section there, so that the header fields of a first part are read as that part's.
HeaderSection read_header_section(std::string_view text, std::size_t start,
                                  const std::unordered_set<std::string_view>& enclosing) {
    // Only the message's own section passes over a line that is no field; inside a multipart the first such line
    // starts the content, as a part's content may hold lines that look like fields (uuencoded lines do).
    const bool nested = start > 0;
    HeaderSection section;
    bool seen_field = false;
    bool in_field = false;
    bool in_content_type = false;
    std::optional<std::size_t> after_last_field;
    std::size_t line = start;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(line, end - line);
        if (content.ends_with('\r')) content.remove_suffix(1);
        if (content.empty()) {
            if (after_last_field) break;
            section.body = next;
            return section;
        }
        const bool continuation = content.front() == ' ' || content.front() == '\t';
        if (continuation && in_field) {
            if (in_content_type) section.content_type += content;
            after_last_field.reset();
        } else if (is_field_line(content)) {
            seen_field = in_field = true;
            const std::size_t colon = content.find(':');
            in_content_type = iequals_ascii(trimmed(content.substr(0, colon)), "Content-Type");
            if (in_content_type) section.content_type = content.substr(colon + 1);
            after_last_field.reset();
        } else {
            in_field = in_content_type = false;
            if (!after_last_field) after_last_field = line;
            if (nested || is_delimiter_of(content, section.content_type) || is_delimiter_line(content, enclosing)) {
                break;
            }
        }
        line = next;
    }
    if (seen_field && after_last_field) {
        section.missing_empty_line = after_last_field;
        section.body = *after_last_field;
    } else {
        section.body = text.size();
    }
    return section;
}

// Where empty lines are missing after header sections: the message's own, and those of the parts of its
// multiparts and of the messages they embed, at every depth. Real mailers and broken relays write nested parts
// whose header fields run into their first delimiter line or straight into their text; each is read as if the
// empty line stood there. In document order.
std::vector<std::size_t> missing_empty_lines(std::string_view text) {
    std::vector<std::size_t> missing;
    // Boundaries in force: those named so far (a delimiter line of one that ended still reads as it did).
    std::vector<std::unique_ptr<std::string>> named;
    std::unordered_set<std::string_view> boundaries;
    std::size_t pos = 0;
    bool in_header = true;
    while (pos < text.size()) {
        if (in_header) {
            HeaderSection section = read_header_section(text, pos, boundaries);
            if (section.missing_empty_line) missing.push_back(*section.missing_empty_line);
            if (std::string boundary = multipart_boundary(section.content_type); !boundary.empty()) {
                named.push_back(std::make_unique<std::string>(std::move(boundary)));
                boundaries.insert(*named.back());
            }
            // An embedded message opens with a header section of its own.
            const std::string_view type = trimmed(section.content_type);
            in_header = type.size() >= 14 && iequals_ascii(type.substr(0, 14), "message/rfc822");
            pos = std::max(section.body, pos + 1);
            if (!in_header && boundaries.empty()) break;
            continue;
        }
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view content = text.substr(pos, end - pos);
        if (content.starts_with("--") && is_delimiter_line(content, boundaries)) {
            std::string_view bare = content;
            while (!bare.empty() && g_ascii_isspace(bare.back())) bare.remove_suffix(1);
            bare.remove_prefix(2);
            // A close delimiter ends its multipart; an opening one starts a part's header section.
            in_header = !(bare.ends_with("--") && boundaries.contains(bare.substr(0, bare.size() - 2)) &&
                          !boundaries.contains(bare));
        }
        pos = next;
    }
    return missing;
}

// How many bytes to pass over of the indented lines that open a message before its first header field. Such a line
// continues no field, so the parser reads no header section and the message would not read at all. The first is
// read as the field it holds once its indent is passed over (" From: a@b" keeps the sender); indented lines that
// hold no field are passed over, as other readers of mail do. Absent when the message opens otherwise, or is
// nothing but such lines.
std::optional<std::size_t> leading_indent(std::string_view text) {
    if (text.empty() || (text.front() != ' ' && text.front() != '\t')) return std::nullopt;
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    const std::size_t indent = first.find_first_not_of(" \t");
    if (indent != std::string_view::npos && is_field_line(first.substr(indent))) return indent;
    std::size_t line = 0;
    while (line < text.size() && (text[line] == ' ' || text[line] == '\t')) {
        const std::size_t end = text.find('\n', line);
        line = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (line == text.size()) return std::nullopt;
    return line;
}

// Whether the message ends its lines in CR alone (as old Mac mailers wrote them), which GMime reads as one long line:
// its first line ends so, and more CRs stand alone than there are line feeds. A stray CR in lines that end otherwise
// ("\r\r\n"), and CRs in the content of a message whose header lines end otherwise, leave it.
bool ends_lines_in_bare_cr(std::string_view text) {
    const std::size_t first_end = text.find_first_of("\r\n");
    if (first_end == std::string_view::npos || text[first_end] != '\r' ||
        (first_end + 1 < text.size() && text[first_end + 1] == '\n')) {
        return false;
    }
    const auto crs = std::count(text.begin(), text.end(), '\r');
    if (crs == 0) return false;
    const auto line_feeds = std::count(text.begin(), text.end(), '\n');
    if (crs <= line_feeds) return false;
    std::ptrdiff_t bare = 0;
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') ++bare;
    }
    return bare > line_feeds;
}

// Whether the part's content is sent in base64, quoted-printable or uuencode rather than as it stands.
bool is_transfer_encoded(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return false;
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    return encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
           encoding == GMIME_CONTENT_ENCODING_UUENCODE;
}

// The bytes with a line feed after every CR that has none, so that every line ends as Python's email and other
// readers of mail take it to: at a CR, a line feed or both. `added` gets where each line feed put in stands.
std::vector<char> bare_cr_as_crlf(std::string_view text, std::vector<std::size_t>& added) {
    std::vector<char> out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (std::size_t at = 0; at < text.size(); ++at) {
        out.push_back(text[at]);
        if (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) {
            added.push_back(out.size());
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> read_part_id(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    // from_chars takes no sign, so a minus sign fails above.
    return value;
}

std::optional<MimeTree> MimeTree::parse(std::span<const std::byte> raw) {
    // GMime's parsers read its default options, which exist only once it is set up; the header section's repair
    // below parses a Content-Type before any stream is made.
    ensure_gmime();
    MimeTree tree;
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::vector<char> with_line_feeds;
    std::vector<std::size_t>& added = tree.added_line_feeds_;
    if (ends_lines_in_bare_cr(text)) {
        with_line_feeds = bare_cr_as_crlf(text, added);
        raw = std::as_bytes(std::span<const char>(with_line_feeds));
        text = std::string_view(with_line_feeds.data(), with_line_feeds.size());
    }
    std::vector<char> unindented;
    if (const std::optional<std::size_t> indent = leading_indent(text)) {
        unindented.assign(text.begin() + static_cast<std::ptrdiff_t>(*indent), text.end());
        std::erase_if(added, [&](std::size_t at) { return at < *indent; });
        for (std::size_t& at : added) at -= *indent;
        raw = std::as_bytes(std::span<const char>(unindented));
        text = std::string_view(unindented.data(), unindented.size());
    }
    if (const std::vector<std::size_t> missing = missing_empty_lines(text); !missing.empty()) {
        // The message is read as if the empty lines stood before the bodies.
        tree.separated_.reserve(text.size() + 2 * missing.size());
        std::size_t copied = 0;
        std::size_t shift = 0;
        auto next_added = added.begin();
        for (const std::size_t at : missing) {
            const bool crlf = at >= 2 && text[at - 2] == '\r';
            tree.separated_.insert(tree.separated_.end(), text.begin() + static_cast<std::ptrdiff_t>(copied),
                                   text.begin() + static_cast<std::ptrdiff_t>(at));
            const std::string_view empty_line = crlf ? "\r\n" : "\n";
            tree.separated_.insert(tree.separated_.end(), empty_line.begin(), empty_line.end());
            for (; next_added != added.end() && *next_added < at; ++next_added) *next_added += shift;
            shift += empty_line.size();
            copied = at;
        }
        for (; next_added != added.end(); ++next_added) *next_added += shift;
        tree.separated_.insert(tree.separated_.end(), text.begin() + static_cast<std::ptrdiff_t>(copied), text.end());
    } else if (!unindented.empty()) {
        tree.separated_ = std::move(unindented);
    } else if (!with_line_feeds.empty()) {
        tree.separated_ = std::move(with_line_feeds);
    }
    if (!tree.separated_.empty()) {
        raw = std::as_bytes(std::span<const char>(tree.separated_));
        text = std::string_view(tree.separated_.data(), tree.separated_.size());
    }
    tree.raw_ = raw;
    const std::vector<std::size_t> long_subjects = long_subject_lines(text);
    if (text.find('\0') != std::string_view::npos || !long_subjects.empty()) {
        tree.without_nul_.assign(text.begin(), text.end());
        std::replace(tree.without_nul_.begin(), tree.without_nul_.end(), '\0', kNulStandIn);
        for (std::size_t at : long_subjects) {
            std::copy(kLongSubjectName.begin(), kLongSubjectName.end(), tree.without_nul_.begin() + at);
        }
    }
    tree.stream_ =
        make_span_stream(tree.without_nul_.empty() ? raw : std::as_bytes(std::span<const char>(tree.without_nul_)));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(tree.stream_.get()));
    tree.message_.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!tree.message_) return std::nullopt;
    GMimeHeaderList* root_headers = g_mime_object_get_header_list(GMIME_OBJECT(tree.message_.get()));
    GMimeObject* body = g_mime_message_get_mime_part(tree.message_.get());
    // GMime keeps the Content-* headers of the root with its body, so a message may show only there.
    auto header_count = [](GMimeObject* object) {
        GMimeHeaderList* list = object == nullptr ? nullptr : g_mime_object_get_header_list(object);
        return list == nullptr ? 0 : g_mime_header_list_get_count(list);
    };
    if (header_count(GMIME_OBJECT(tree.message_.get())) == 0 && header_count(body) == 0) return std::nullopt;
    if (body == nullptr) {
        // Headers and nothing GMime could make a body of: an empty text body.
        GMimeTextPart* empty = g_mime_text_part_new();
        g_mime_message_set_mime_part(tree.message_.get(), GMIME_OBJECT(empty));
        g_object_unref(empty);
        body = g_mime_message_get_mime_part(tree.message_.get());
    }
    tree.add(body, root_headers, kNoParent);
    tree.settle_content_ends();
    const std::size_t root = 0;
    tree.classify(std::span(&root, 1), "mixed", false, true, true);
    if (!tree.without_nul_.empty()) {
        // Only the headers and delimiter lines are read as GMime saw them; content is the bytes as they are.
        for (const TreePart& part : tree.parts_) {
            if (!GMIME_IS_PART(part.object)) continue;
            GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part.object));
            if (wrapper != nullptr) rebase_span_stream(g_mime_data_wrapper_get_stream(wrapper), raw);
        }
    }
    return tree;
}

void MimeTree::add(GMimeObject* object, GMimeHeaderList* headers, std::size_t parent) {
    // Iterative, so that deeply nested multiparts cannot exhaust the stack; children keep document order.
    struct Pending {
        GMimeObject* object;
        GMimeHeaderList* headers;
        std::size_t parent;
    };
    std::vector<Pending> pending{{object, headers, parent}};
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        std::size_t index = parts_.size();
        if (next.parent != kNoParent) children_[next.parent].push_back(index);
        TreePart part{next.object, next.headers, BodyKind::Binary, next.parent, "text", "plain"};
        if (GMimeContentType* type = g_mime_object_get_content_type(next.object)) {
            part.type = to_ascii_lower(or_empty(g_mime_content_type_get_media_type(type)));
            part.subtype = to_ascii_lower(or_empty(g_mime_content_type_get_media_subtype(type)));
        }
        if (GMIME_IS_PART(next.object) && reads_as_plain_text(next.object)) {
            const bool file = is_unreadably_typed_file(next.object);
            part.type = file ? "application" : "text";
            part.subtype = file ? "octet-stream" : "plain";
        }
        part.charset = content_type_charset(next.object);
        children_.emplace_back();
        if (GMIME_IS_MULTIPART(next.object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(next.object);
            int count = g_mime_multipart_get_count(multipart);
            if (count == 0) {
                const Resumed resumed = resume_below_cut(next.object, next.parent);
                if (resumed.object != nullptr) {
                    // The same part once more, now with the parts below it.
                    pending.push_back({resumed.object, g_mime_object_get_header_list(resumed.object), next.parent});
                    children_.pop_back();
                    if (next.parent != kNoParent) children_[next.parent].pop_back();
                    continue;
                }
                part.too_deep = resumed.cut;
                // No boundary, or one that never appears: all there is stands before it, and is shown as text.
                part.kind = BodyKind::Text;
                part.type = "text";
                part.subtype = "plain";
            } else {
                part.kind = BodyKind::Container;
                for (int i = count - 1; i >= 0; --i) {
                    GMimeObject* child = g_mime_multipart_get_part(multipart, i);
                    pending.push_back({child, g_mime_object_get_header_list(child), index});
                }
            }
        } else if (GMIME_IS_MESSAGE_PART(next.object)) {
            part.kind = BodyKind::Message;
        } else if (GMIME_IS_PART(next.object) && part.type == "text" && !is_attachment_disposition(next.object)) {
            part.kind = part.subtype == "html" ? BodyKind::Html : BodyKind::Text;
        }
        parts_.push_back(std::move(part));
    }
}

// Sorts body parts into text bodies, HTML bodies and attachments the way JMAP mail servers do, which suits
// the irregular trees that real clients send. A closed list (text_open or html_open false) takes no parts;
// closing one only holds for the container where it happens and the containers inside it.
void MimeTree::classify(std::span<const std::size_t> siblings, std::string_view multipart_subtype, bool in_alternative,
                        bool text_open, bool html_open) {
    std::size_t text_length = text_bodies_.size();
    std::size_t html_length = html_bodies_.size();
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        std::size_t index = siblings[i];
        const TreePart& part = parts_[index];
        const std::string& type = part.type;
        bool plain = type == "text" && part.subtype == "plain";
        bool html = type == "text" && part.subtype == "html";
        if (part.kind == BodyKind::Container) {
            bool alternative = part.subtype == "alternative";
            classify(children_[index], part.subtype, in_alternative || alternative, text_open, html_open);
            continue;
        }
        bool is_inline = !is_attachment_disposition(part.object) && (plain || html || is_inline_media(type)) &&
                         (i == 0 || (multipart_subtype != "related" &&
                                     (is_inline_media(type) || !header_filename(part).has_value())));
        if (!is_inline) {
            attachments_.push_back(index);
            continue;
        }
        if (multipart_subtype == "alternative") {
            if (plain && text_open)
                text_bodies_.push_back(index);
            else if (html && html_open)
                html_bodies_.push_back(index);
            else if (!plain && !html)
                attachments_.push_back(index);
            continue;
        }
        if (in_alternative) {
            if (plain) html_open = false;
            if (html) text_open = false;
        }
        if (text_open) text_bodies_.push_back(index);
        if (html_open) html_bodies_.push_back(index);
        // Inline images, sounds and films are listed with the attachments as well: one the HTML refers to by its
        // Content-ID so that replies and drafts can carry it over, and any other (a photo under a plain-text
        // message) so that it can be seen and saved at all.
        if (is_inline_media(type)) attachments_.push_back(index);
    }
    if (multipart_subtype == "alternative" && text_open && html_open) {
        if (text_length == text_bodies_.size() && html_length != html_bodies_.size()) {
            for (std::size_t i = html_length; i < html_bodies_.size(); ++i) text_bodies_.push_back(html_bodies_[i]);
        }
        if (html_length == html_bodies_.size() && text_length != text_bodies_.size()) {
            for (std::size_t i = text_length; i < text_bodies_.size(); ++i) html_bodies_.push_back(text_bodies_[i]);
        }
    }
}

bool MimeTree::is_attachment(std::size_t index) const {
    return std::binary_search(attachments_.begin(), attachments_.end(), index);
}

std::string_view MimeTree::raw_text() const {
    return {reinterpret_cast<const char*>(raw_.data()), raw_.size()};
}

std::string_view MimeTree::parsed_text() const {
    return without_nul_.empty() ? raw_text() : std::string_view(without_nul_.data(), without_nul_.size());
}

// Just past the empty line that ends the part's header section; npos when the part has no headers in the bytes.
std::size_t MimeTree::body_start(std::size_t index) const {
    const TreePart& part = parts_[index];
    gint64 last = last_header_offset(g_mime_object_get_header_list(part.object));
    if (part.headers != g_mime_object_get_header_list(part.object))
        last = std::max(last, last_header_offset(part.headers));
    std::string_view raw = raw_text();
    if (last < 0 || static_cast<std::uint64_t>(last) >= raw.size()) return std::string_view::npos;
    std::size_t pos = static_cast<std::size_t>(last);
    while (true) {
        std::size_t line_end = raw.find('\n', pos);
        if (line_end == std::string_view::npos) return raw.size();
        pos = line_end + 1;
        if (pos < raw.size() && raw[pos] == '\n') return pos + 1;
        if (pos + 1 < raw.size() && raw[pos] == '\r' && raw[pos + 1] == '\n') return pos + 2;
    }
}

// Where the content of a part ends: at the line break before the first delimiter line of an enclosing multipart
// from `scan_from` (a line start) on, or at the end of the bytes. GMime ends a part at the same line, so a scan that
// starts inside what GMime read for the part finds the part's own end, however its body or inner boundaries look.
std::size_t MimeTree::body_end(std::size_t index, std::size_t scan_from) const {
    return content_end(parts_[index].parent, scan_from);
}

std::size_t MimeTree::content_end(std::size_t parent, std::size_t scan_from) const {
    std::unordered_set<std::string_view> boundaries;
    for (std::size_t p = parent; p != kNoParent; p = parts_[p].parent) {
        if (GMIME_IS_MULTIPART(parts_[p].object)) {
            std::string_view boundary = or_empty(g_mime_multipart_get_boundary(GMIME_MULTIPART(parts_[p].object)));
            if (!boundary.empty()) boundaries.insert(boundary);
        }
    }
    std::string_view raw = parsed_text();
    if (boundaries.empty()) return raw.size();
    std::size_t pos = std::min(scan_from, raw.size());
    while (pos < raw.size()) {
        std::size_t line_end = raw.find('\n', pos);
        std::size_t next = line_end == std::string_view::npos ? raw.size() : line_end + 1;
        if (is_delimiter_line(raw.substr(pos, next - pos - (line_end == std::string_view::npos ? 0 : 1)), boundaries)) {
            // The line break before a delimiter line belongs to the delimiter.
            std::size_t end = pos;
            if (end > 0 && raw[end - 1] == '\n') --end;
            if (end > 0 && raw[end - 1] == '\r') --end;
            return end;
        }
        pos = next;
    }
    return raw.size();
}

// GMime takes the line break before a delimiter line to be the one the message mostly uses, not the one that stands
// there: in a CR LF message a part whose last line ends in a bare line feed lost its last byte ("=FF" read as "=F", a
// uuencoded "end" cut to "en"), and one before a close delimiter that ends the message with no line break after it
// kept the CR. Each part's content ends where the line break before the delimiter line really starts.
void MimeTree::settle_content_ends() {
    for (const TreePart& part : parts_) {
        if (part.parent == kNoParent || !GMIME_IS_PART(part.object)) continue;
        GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part.object));
        GMimeStream* stream = wrapper == nullptr ? nullptr : g_mime_data_wrapper_get_stream(wrapper);
        if (stream == nullptr || stream->bound_start < 0 || stream->bound_end < stream->bound_start) continue;
        const auto start = static_cast<std::size_t>(stream->bound_start);
        const auto parsed_end = static_cast<std::size_t>(stream->bound_end);
        const std::size_t end = content_end(part.parent, start);
        // Only the line break is in question: a part that ends elsewhere ends as GMime read it.
        if (end == parsed_end || end < start || end + 2 < parsed_end || parsed_end + 2 < end) continue;
        g_mime_stream_set_bounds(stream, stream->bound_start, static_cast<gint64>(end));
    }
}

MimeTree::Resumed MimeTree::resume_below_cut(GMimeObject* object, std::size_t parent) {
    const std::string_view boundary = or_empty(g_mime_multipart_get_boundary(GMIME_MULTIPART(object)));
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    if (boundary.empty() || headers == nullptr || g_mime_header_list_get_count(headers) == 0) return {};
    const gint64 first = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
    const std::string_view text = parsed_text();
    if (first < 0 || static_cast<std::uint64_t>(first) >= text.size()) return {};
    const auto start = static_cast<std::size_t>(first);
    const std::size_t end = std::max(start, content_end(parent, start));
    // Parts below GMime's cut begin with an opening delimiter line; a multipart that holds only its close delimiter
    // is text before it, not a cut.
    if (!opening_delimiter_at(text.substr(start, end - start), boundary)) return {};
    if (resumed_.size() >= static_cast<std::size_t>(kMaxNestingResumes) ||
        resumed_bytes_ + (end - start) > text.size()) {
        return {.cut = true};
    }
    resumed_bytes_ += end - start;
    GPtr<GMimeStream> part_stream(
        g_mime_stream_substream(stream_.get(), static_cast<gint64>(start), static_cast<gint64>(end)));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(part_stream.get()));
    GPtr<GMimeObject> reread(g_mime_parser_construct_part(parser.get(), nullptr));
    if (!reread || !GMIME_IS_MULTIPART(reread.get())) return {.cut = true};
    // Read from its own header, the multipart stands at the top, far above any cut: when GMime still finds no parts
    // in it, its parts are empty ("--b" straight before "--b--"), and nothing was cut.
    if (g_mime_multipart_get_count(GMIME_MULTIPART(reread.get())) == 0) return {};
    resumed_.push_back(std::move(reread));
    return {.cut = true, .object = resumed_.back().get()};
}

std::string MimeTree::raw_body(std::size_t index) const {
    std::size_t start = body_start(index);
    if (start == std::string_view::npos) return {};
    std::size_t end = std::max(start, body_end(index, start));
    std::string_view body = raw_text().substr(start, end - start);
    // A multipart without parts is its text up to its close delimiter, what follows being its epilogue. One whose
    // first delimiter line opens a part holds only empty parts ("--b" straight before "--b--"): it has no text, what
    // stands before its parts being its preamble as in any other multipart.
    if (GMIME_IS_MULTIPART(parts_[index].object)) {
        const std::string_view boundary = or_empty(g_mime_multipart_get_boundary(GMIME_MULTIPART(parts_[index].object)));
        if (const std::optional<DelimiterLine> first = first_delimiter_at(body, boundary)) {
            body = first->close ? body.substr(0, first->at) : std::string_view{};
        }
    }
    return std::string(body);
}

// The embedded message as it stands in the raw bytes, from the first byte of the part's body to its end; a
// message without headers included. A part without headers of its own (in a digest) starts with the message.
std::string MimeTree::embedded_message(std::size_t index) const {
    GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(parts_[index].object));
    std::size_t start = body_start(index);
    if (start == std::string_view::npos && embedded != nullptr) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(embedded));
        if (headers != nullptr && g_mime_header_list_get_count(headers) > 0) {
            gint64 first = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
            if (first >= 0) start = static_cast<std::size_t>(first);
        }
    }
    std::string_view raw = raw_text();
    if (start == std::string_view::npos || start > raw.size()) return {};
    gint64 furthest = embedded == nullptr ? -1 : furthest_offset(GMIME_OBJECT(embedded));
    std::size_t scan_from = start;
    if (furthest >= 0 && static_cast<std::uint64_t>(furthest) > start) {
        // From the start of the line that holds the furthest offset: an empty last part ends right at a delimiter.
        scan_from = std::min(static_cast<std::size_t>(furthest), raw.size());
        std::size_t line_start = raw.rfind('\n', scan_from - 1);
        scan_from = line_start == std::string_view::npos || line_start < start ? start : line_start + 1;
    }
    std::size_t end = std::clamp(body_end(index, scan_from), start, raw.size());
    return std::string(raw.substr(start, end - start));
}

std::string MimeTree::bytes(std::size_t index) const {
    const TreePart& part = parts_.at(index);
    switch (part.kind) {
        case BodyKind::Container:
            return {};
        case BodyKind::Message:
            return embedded_message(index);
        case BodyKind::Text:
        case BodyKind::Html:
        case BodyKind::Binary:
            break;
    }
    if (GMIME_IS_MULTIPART(part.object)) return raw_body(index);
    if (!GMIME_IS_PART(part.object)) return {};
    std::string content = decoded_content(GMIME_PART(part.object));
    // Content sent as it stands keeps the CRs it was written with; only the parser was given line feeds after them.
    if (added_line_feeds_.empty() || is_transfer_encoded(GMIME_PART(part.object))) return content;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part.object));
    GMimeStream* stream = wrapper == nullptr ? nullptr : g_mime_data_wrapper_get_stream(wrapper);
    if (stream == nullptr || stream->bound_start < 0 ||
        stream->bound_end - stream->bound_start != static_cast<gint64>(content.size())) {
        return content;
    }
    const auto start = static_cast<std::size_t>(stream->bound_start);
    const auto end = static_cast<std::size_t>(stream->bound_end);
    std::string kept;
    kept.reserve(content.size());
    std::size_t copied = start;
    for (auto at = std::lower_bound(added_line_feeds_.begin(), added_line_feeds_.end(), start);
         at != added_line_feeds_.end() && *at < end; ++at) {
        kept.append(content, copied - start, *at - copied);
        copied = *at + 1;
    }
    kept.append(content, copied - start, end - copied);
    return kept;
}

std::string MimeTree::text(std::size_t index) const {
    const TreePart& part = parts_.at(index);
    if (part.too_deep) return std::string(texts::kTooDeeplyNested);
    // Shown text keeps the line ends the parser read, CR LF where the message ended its lines in CR alone.
    const std::string content = GMIME_IS_PART(part.object) ? decoded_content(GMIME_PART(part.object)) : bytes(index);
    return to_utf8(content, part.charset.empty() ? nullptr : part.charset.c_str());
}

std::string part_mime_type(const MimeTree& tree, std::size_t index) {
    const TreePart& part = tree.parts().at(index);
    GMimeHeader* header = find_header(g_mime_object_get_header_list(part.object), "Content-Type");
    if (header == nullptr) {
        bool in_digest = part.parent != kNoParent && tree.parts()[part.parent].type == "multipart" &&
                         tree.parts()[part.parent].subtype == "digest";
        return in_digest ? "message/rfc822" : "text/plain";
    }
    // Read here rather than through GMime, which turns a type without a subtype into its own default.
    if (reads_as_plain_text(part.object)) return part.type + "/" + part.subtype;
    const auto [media, sub] = *written_media_type(part.object);
    return to_ascii_lower(media) + "/" + to_ascii_lower(sub);
}

std::optional<std::string> header_filename(const TreePart& part) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(part.object);
    if (auto name = header_parameter(headers, "Content-Disposition", "filename")) return name;
    return header_parameter(headers, "Content-Type", "name");
}

std::optional<std::string> part_filename(const MimeTree& tree, std::size_t index) {
    std::optional<std::string> name = header_filename(tree.parts().at(index));
    if (!name) return std::nullopt;
    return part_file_name(*name, part_mime_type(tree, index));
}

std::optional<std::string> part_content_id(const TreePart& part) {
    return header_last_identifier(g_mime_object_get_header_list(part.object), "Content-ID");
}

}  // namespace quillpost::mime::detail
