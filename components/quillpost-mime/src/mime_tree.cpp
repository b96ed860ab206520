#include "mime_tree.hpp"

#include <algorithm>
#include <charconv>

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::mime::detail {

namespace {

using contracts::text::iequals_ascii;

using contracts::text::to_ascii_lower;

std::string_view or_empty(const char* text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

// Type and subtype as used to classify bodies; GMime already applies the RFC 2045 default of text/plain.
std::pair<std::string, std::string> media_type(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr) return {"text", "plain"};
    return {to_ascii_lower(or_empty(g_mime_content_type_get_media_type(type))),
            to_ascii_lower(or_empty(g_mime_content_type_get_media_subtype(type)))};
}

bool is_attachment_disposition(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition != nullptr && iequals_ascii(or_empty(g_mime_content_disposition_get_disposition(disposition)),
                                                   GMIME_DISPOSITION_ATTACHMENT);
}

bool is_inline_media(std::string_view type) {
    return type == "image" || type == "audio" || type == "video";
}

}  // namespace

GMimeHeader* find_header(GMimeHeaderList* headers, std::string_view name) {
    if (headers == nullptr) return nullptr;
    GMimeHeader* found = nullptr;
    int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (iequals_ascii(or_empty(g_mime_header_get_name(header)), name)) found = header;
    }
    return found;
}

std::string header_text(GMimeHeaderList* headers, std::string_view name) {
    GMimeHeader* header = find_header(headers, name);
    return header == nullptr ? std::string{} : std::string(or_empty(g_mime_header_get_value(header)));
}

std::vector<std::string> header_identifiers(GMimeHeaderList* headers, std::string_view name) {
    std::vector<std::string> ids;
    GMimeHeader* header = find_header(headers, name);
    if (header == nullptr) return ids;
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr) return ids;
    GMimeReferences* references = g_mime_references_parse(nullptr, raw);
    if (references != nullptr) {
        int count = g_mime_references_length(references);
        for (int i = 0; i < count; ++i) {
            std::string_view id = or_empty(g_mime_references_get_message_id(references, i));
            if (!id.empty()) ids.emplace_back(id);
        }
        g_mime_references_free(references);
    }
    if (ids.empty()) {
        // A bare identifier without angle brackets is common enough in the wild to accept.
        GString decoded(g_mime_utils_decode_message_id(raw));
        if (decoded != nullptr && *decoded != '\0') ids.emplace_back(decoded.get());
    }
    return ids;
}

std::optional<std::string> header_last_identifier(GMimeHeaderList* headers, std::string_view name) {
    auto ids = header_identifiers(headers, name);
    if (ids.empty()) return std::nullopt;
    return std::move(ids.back());
}

std::string part_mime_type(const TreePart& part) {
    GMimeHeader* header = find_header(g_mime_object_get_header_list(part.object), "Content-Type");
    if (header == nullptr) return "application/octet-stream";
    // Read here rather than through GMime, which turns a type without a subtype into its own default.
    std::string_view value = or_empty(g_mime_header_get_value(header));
    value = value.substr(0, value.find(';'));
    auto trim = [](std::string_view text) {
        while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
        while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
        return text;
    };
    std::size_t slash = value.find('/');
    std::string_view media = trim(value.substr(0, slash));
    std::string_view sub = slash == std::string_view::npos ? std::string_view{} : trim(value.substr(slash + 1));
    auto is_token = [](std::string_view text) {
        return std::none_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' ||
                   std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
        });
    };
    if (media.empty() || !is_token(media)) return "application/octet-stream";
    if (sub.empty() || !is_token(sub)) sub = "octet-stream";
    return to_ascii_lower(media) + "/" + to_ascii_lower(sub);
}

std::optional<std::string> part_filename(const TreePart& part) {
    const char* name = g_mime_object_get_content_disposition_parameter(part.object, "filename");
    if (name == nullptr) name = g_mime_object_get_content_type_parameter(part.object, "name");
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> part_content_id(const TreePart& part) {
    return header_last_identifier(g_mime_object_get_header_list(part.object), "Content-ID");
}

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
    MimeTree tree;
    tree.raw_ = raw;
    tree.stream_ = make_span_stream(raw);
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
    tree.add(body, root_headers, nullptr);
    const std::size_t root = 0;
    tree.classify(std::span(&root, 1), "mixed", false, true, true);
    return tree;
}

void MimeTree::add(GMimeObject* object, GMimeHeaderList* headers, const char* parent_boundary) {
    std::size_t index = parts_.size();
    TreePart part{object, headers, BodyKind::Binary};
    parts_.push_back(part);
    children_.emplace_back();
    parent_boundaries_.emplace_back(parent_boundary == nullptr ? "" : parent_boundary);
    if (GMIME_IS_MULTIPART(object)) {
        parts_[index].kind = BodyKind::Container;
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            children_[index].push_back(parts_.size());
            add(child, g_mime_object_get_header_list(child), g_mime_multipart_get_boundary(multipart));
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        parts_[index].kind = BodyKind::Message;
    } else if (GMIME_IS_PART(object)) {
        auto [type, sub] = media_type(object);
        if (type == "text" && !is_attachment_disposition(object)) {
            parts_[index].kind = sub == "html" ? BodyKind::Html : BodyKind::Text;
        }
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
        auto [type, sub] = media_type(part.object);
        bool plain = type == "text" && sub == "plain";
        bool html = type == "text" && sub == "html";
        if (part.kind == BodyKind::Container) {
            bool alternative = sub == "alternative";
            classify(children_[index], sub, in_alternative || alternative, text_open, html_open);
            continue;
        }
        bool is_inline =
            !is_attachment_disposition(part.object) && (plain || html || is_inline_media(type)) &&
            (i == 0 || (multipart_subtype != "related" && (is_inline_media(type) || !part_filename(part).has_value())));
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
        // An image that the HTML refers to by its Content-ID is listed with the attachments as well, so that
        // replies and drafts can carry it over.
        bool referenced = part_content_id(part).has_value();
        if ((!text_open || !html_open || referenced) && is_inline_media(type)) attachments_.push_back(index);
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

// The embedded message as it stands in the raw bytes: from its first header line up to the line break before the
// enclosing boundary (or the end of the bytes).
std::string MimeTree::embedded_message(std::size_t index) const {
    GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(parts_[index].object));
    if (embedded == nullptr) return {};
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(embedded));
    if (headers == nullptr || g_mime_header_list_get_count(headers) == 0) return {};
    gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
    std::string_view raw(reinterpret_cast<const char*>(raw_.data()), raw_.size());
    if (start < 0 || static_cast<std::uint64_t>(start) >= raw.size()) return {};
    std::size_t end = raw.size();
    const std::string& boundary = parent_boundaries_[index];
    if (!boundary.empty()) {
        std::size_t found = raw.find("\n--" + boundary, static_cast<std::size_t>(start));
        if (found != std::string_view::npos) end = (found > 0 && raw[found - 1] == '\r') ? found - 1 : found;
    }
    if (end < static_cast<std::size_t>(start)) return {};
    return std::string(raw.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start)));
}

std::string MimeTree::content(std::size_t index) const {
    const TreePart& part = parts_.at(index);
    switch (part.kind) {
        case BodyKind::Container:
            return {};
        case BodyKind::Message:
            return embedded_message(index);
        case BodyKind::Text:
        case BodyKind::Html: {
            std::string bytes = decoded_content(GMIME_PART(part.object));
            return to_utf8(bytes, g_mime_object_get_content_type_parameter(part.object, "charset"));
        }
        case BodyKind::Binary:
            break;
    }
    return decoded_content(GMIME_PART(part.object));
}

}  // namespace quillpost::mime::detail
