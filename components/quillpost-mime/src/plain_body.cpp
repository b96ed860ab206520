// The body text of a message that is one plain text part stored as it reads, taken from the bytes without a parse.
// Most of a synchronised mailbox's plain messages are of this shape, and the whole parse costs a sync more than
// storing the message. Anything this reader is not sure to read as the parse does is left to the parse: header lines
// that are no field, a second or unknown Content-Type, any transfer encoding that changes the bytes, a disposition,
// a character set other than US-ASCII or UTF-8, a NUL, or a body that is not already valid text in its character set.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

using contracts::text::iequals_ascii;

enum class PlainCharset { Absent, Ascii, Utf8 };

std::string_view trimmed(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_token_char(char c) {
    return c > ' ' && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A Content-Type of text/plain whose only parameters are a charset of US-ASCII or UTF-8 and the flowed-text ones;
// absent for anything else.
std::optional<PlainCharset> plain_text_type(std::string_view value) {
    value = trimmed(value);
    const std::size_t end = value.find(';');
    if (!iequals_ascii(trimmed(value.substr(0, end)), "text/plain")) return std::nullopt;
    PlainCharset charset = PlainCharset::Absent;
    bool named_charset = false;
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : value.substr(end + 1);
    while (!trimmed(rest).empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view parameter = trimmed(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = trimmed(parameter.substr(0, equals));
        std::string_view argument = trimmed(parameter.substr(equals + 1));
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
            argument = argument.substr(1, argument.size() - 2);
        }
        if (argument.empty() || !std::ranges::all_of(argument, is_token_char)) return std::nullopt;
        if (iequals_ascii(name, "charset")) {
            if (named_charset) return std::nullopt;
            named_charset = true;
            if (iequals_ascii(argument, "us-ascii")) {
                charset = PlainCharset::Ascii;
            } else if (iequals_ascii(argument, "utf-8")) {
                charset = PlainCharset::Utf8;
            } else {
                return std::nullopt;
            }
        } else if (!iequals_ascii(name, "format") && !iequals_ascii(name, "delsp")) {
            return std::nullopt;
        }
    }
    return charset;
}

bool is_identity_encoding(std::string_view value) {
    value = trimmed(value);
    return iequals_ascii(value, "7bit") || iequals_ascii(value, "8bit") || iequals_ascii(value, "binary");
}

// The field's name when the line opens one: printable characters but the colon, then the colon.
std::optional<std::string_view> field_name(std::string_view line) {
    std::size_t name_end = 0;
    while (name_end < line.size() && line[name_end] > ' ' && line[name_end] < 127 && line[name_end] != ':') {
        ++name_end;
    }
    if (name_end == 0 || name_end >= line.size() || line[name_end] != ':') return std::nullopt;
    return line.substr(0, name_end);
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<MessageBodyText> read_plain_body_text(RawBytes raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> content_type;
    std::optional<std::string> transfer_encoding;
    // The field whose continuation lines are being joined to it, if it is one read here.
    std::string* open_field = nullptr;
    bool any_field = false;
    std::size_t line = 0;
    while (true) {
        const std::size_t newline = text.find('\n', line);
        // Header fields with no empty line after them are left to the parse, which has its own rule for them.
        if (newline == std::string_view::npos) return std::nullopt;
        std::string_view content = text.substr(line, newline - line);
        if (content.ends_with('\r')) content.remove_suffix(1);
        line = newline + 1;
        if (content.empty()) break;
        if (content.front() == ' ' || content.front() == '\t') {
            if (!any_field) return std::nullopt;
            if (open_field != nullptr) open_field->append(content);
            continue;
        }
        const std::optional<std::string_view> name = field_name(content);
        if (!name) return std::nullopt;
        any_field = true;
        open_field = nullptr;
        const std::string_view value = content.substr(name->size() + 1);
        if (name->size() > 8 && iequals_ascii(name->substr(0, 8), "Content-")) {
            std::optional<std::string>* field = nullptr;
            if (iequals_ascii(*name, "Content-Type")) {
                field = &content_type;
            } else if (iequals_ascii(*name, "Content-Transfer-Encoding")) {
                field = &transfer_encoding;
            } else if (iequals_ascii(*name, "Content-Disposition")) {
                return std::nullopt;
            }
            if (field != nullptr) {
                if (field->has_value()) return std::nullopt;
                field->emplace(value);
                open_field = &**field;
            }
        }
    }
    if (!any_field) return std::nullopt;
    PlainCharset charset = PlainCharset::Absent;
    if (content_type) {
        const std::optional<PlainCharset> plain = plain_text_type(*content_type);
        if (!plain) return std::nullopt;
        charset = *plain;
    }
    if (transfer_encoding && !is_identity_encoding(*transfer_encoding)) return std::nullopt;
    const std::string_view body = text.substr(line);
    if (charset == PlainCharset::Ascii ? !is_ascii(body) : !contracts::text::is_valid_utf8(body)) return std::nullopt;
    return MessageBodyText{.text = std::string(body), .attachments = {}};
}

std::optional<MessageBodyText> read_message_body_text(RawBytes raw) {
    if (auto plain = read_plain_body_text(raw)) return plain;
    auto parsed = MimeMessage::parse(raw);
    if (!parsed) return std::nullopt;
    return parsed->read_body_text();
}

}  // namespace quillpost::mime
