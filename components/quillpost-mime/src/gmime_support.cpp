#include "gmime_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace {

// GObject type boilerplate for the two stream classes; C linkage is not needed, GObject only sees pointers.
struct QpSpanStream {
    GMimeStream parent;
    const guint8* data;
    gint64 size;
};
struct QpSpanStreamClass {
    GMimeStreamClass parent_class;
};

struct QpLimitStream {
    GMimeStream parent;
    quillpost::mime::detail::LimitedSink* sink;
};
struct QpLimitStreamClass {
    GMimeStreamClass parent_class;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
G_DEFINE_TYPE(QpSpanStream, qp_span_stream, GMIME_TYPE_STREAM)
G_DEFINE_TYPE(QpLimitStream, qp_limit_stream, GMIME_TYPE_STREAM)
#pragma GCC diagnostic pop

gint64 span_end(GMimeStream* stream) {
    auto* self = reinterpret_cast<QpSpanStream*>(stream);
    return stream->bound_end != -1 ? std::min(stream->bound_end, self->size) : self->size;
}

ssize_t span_read(GMimeStream* stream, char* buf, size_t len) {
    auto* self = reinterpret_cast<QpSpanStream*>(stream);
    gint64 n = std::min<gint64>(span_end(stream) - stream->position, static_cast<gint64>(len));
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    if (n > 0) {
        std::memcpy(buf, self->data + stream->position, static_cast<size_t>(n));
        stream->position += n;
    }
    return static_cast<ssize_t>(n);
}

ssize_t span_write(GMimeStream*, const char*, size_t) {
    errno = EBADF;
    return -1;
}
int span_flush(GMimeStream*) {
    return 0;
}
int span_close(GMimeStream*) {
    return 0;
}
gboolean span_eos(GMimeStream* stream) {
    return stream->position >= span_end(stream);
}
int span_reset(GMimeStream* stream) {
    stream->position = stream->bound_start;
    return 0;
}
gint64 span_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    gint64 end = span_end(stream);
    gint64 real = 0;
    switch (whence) {
        case GMIME_STREAM_SEEK_SET:
            real = offset;
            break;
        case GMIME_STREAM_SEEK_CUR:
            real = stream->position + offset;
            break;
        case GMIME_STREAM_SEEK_END:
            real = end + offset;
            break;
    }
    if (real < stream->bound_start || real > end) {
        errno = EINVAL;
        return -1;
    }
    stream->position = real;
    return real;
}
gint64 span_tell(GMimeStream* stream) {
    return stream->position;
}
gint64 span_length(GMimeStream* stream) {
    return span_end(stream) - stream->bound_start;
}
GMimeStream* span_substream(GMimeStream* stream, gint64 start, gint64 end) {
    auto* self = reinterpret_cast<QpSpanStream*>(stream);
    auto* sub = static_cast<QpSpanStream*>(g_object_new(qp_span_stream_get_type(), nullptr));
    sub->data = self->data;
    sub->size = self->size;
    g_mime_stream_construct(GMIME_STREAM(sub), start, end);
    return GMIME_STREAM(sub);
}

static void qp_span_stream_class_init(QpSpanStreamClass* klass) {
    auto* s = GMIME_STREAM_CLASS(klass);
    s->read = span_read;
    s->write = span_write;
    s->flush = span_flush;
    s->close = span_close;
    s->eos = span_eos;
    s->reset = span_reset;
    s->seek = span_seek;
    s->tell = span_tell;
    s->length = span_length;
    s->substream = span_substream;
}
static void qp_span_stream_init(QpSpanStream* self) {
    self->data = nullptr;
    self->size = 0;
}

ssize_t limit_read(GMimeStream*, char*, size_t) {
    errno = EBADF;
    return -1;
}
ssize_t limit_write(GMimeStream* stream, const char* buf, size_t len) {
    auto& sink = *reinterpret_cast<QpLimitStream*>(stream)->sink;
    if (sink.exceeded || len > sink.limit || sink.output.size() > sink.limit - len) {
        sink.exceeded = true;
        errno = EFBIG;  // "MIME size limit"
        return -1;
    }
    sink.output.append(buf, len);
    stream->position += static_cast<gint64>(len);
    return static_cast<ssize_t>(len);
}
gboolean limit_eos(GMimeStream*) {
    return FALSE;
}
int limit_reset(GMimeStream*) {
    return -1;
}
gint64 limit_seek(GMimeStream*, gint64, GMimeSeekWhence) {
    return -1;
}
gint64 limit_length(GMimeStream*) {
    return -1;
}
GMimeStream* limit_substream(GMimeStream*, gint64, gint64) {
    return nullptr;
}

static void qp_limit_stream_class_init(QpLimitStreamClass* klass) {
    auto* s = GMIME_STREAM_CLASS(klass);
    s->read = limit_read;
    s->write = limit_write;
    s->flush = span_flush;
    s->close = span_close;
    s->eos = limit_eos;
    s->reset = limit_reset;
    s->seek = limit_seek;
    s->tell = span_tell;
    s->length = limit_length;
    s->substream = limit_substream;
}
static void qp_limit_stream_init(QpLimitStream* self) {
    self->sink = nullptr;
}

}  // namespace

namespace quillpost::mime::detail {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

GPtr<GMimeStream> make_span_stream(std::span<const std::byte> bytes) {
    ensure_gmime();
    auto* self = static_cast<QpSpanStream*>(g_object_new(qp_span_stream_get_type(), nullptr));
    self->data = reinterpret_cast<const guint8*>(bytes.data());
    self->size = static_cast<gint64>(bytes.size());
    g_mime_stream_construct(GMIME_STREAM(self), 0, -1);
    return GPtr<GMimeStream>(GMIME_STREAM(self));
}

void rebase_span_stream(GMimeStream* stream, std::span<const std::byte> bytes) {
    if (stream == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(stream, qp_span_stream_get_type())) return;
    auto* self = reinterpret_cast<QpSpanStream*>(stream);
    if (self->size != static_cast<gint64>(bytes.size())) return;
    self->data = reinterpret_cast<const guint8*>(bytes.data());
}

GPtr<GMimeStream> make_limited_stream(LimitedSink& sink) {
    ensure_gmime();
    auto* self = static_cast<QpLimitStream*>(g_object_new(qp_limit_stream_get_type(), nullptr));
    self->sink = &sink;
    g_mime_stream_construct(GMIME_STREAM(self), 0, -1);
    return GPtr<GMimeStream>(GMIME_STREAM(self));
}

// Written straight into a string sized for the encoded content, which the decoded content never outgrows for
// the transfer encodings of mail; a memory stream would grow and copy several times over for a large part.
namespace {

std::string read_all(GMimeStream* encoded) {
    std::string text;
    const gint64 length = g_mime_stream_length(encoded);
    if (length > 0) text.reserve(static_cast<std::size_t>(length));
    if (g_mime_stream_reset(encoded) == -1) return {};
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const ssize_t read = g_mime_stream_read(encoded, chunk.data(), chunk.size());
        if (read <= 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(read));
    }
    (void)g_mime_stream_reset(encoded);
    return text;
}

// Base64 content read as every widespread mail reader reads it, which GMime does not: a last group without its
// "=" padding still gives its one or two bytes, where GMime drops them. Characters outside the alphabet (line
// breaks, white space, stray marks) are passed over, and "=" ends the group it stands in, so that two pieces
// encoded one after the other, each padded, read as both; a group of a single character holds no byte.
std::string decoded_base64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('=', start), text.size());
        // Lenient reading passes over what is outside the alphabet and keeps the whole bytes of a short group.
        out += *contracts::text::decode_base64(text.substr(start, end - start), contracts::text::Base64Form::Lenient);
        start = end + 1;
    }
    return out;
}

// uuencoded content from its "begin" line to its "end" line. Each line says how many bytes it holds; a line that
// mail relays shortened by stripping its trailing spaces (which stand for zero bits) is read as if they were there,
// so the file keeps every byte. Without a "begin" line the content is kept as it stands.
std::string decoded_uuencode(std::string_view text) {
    std::size_t pos = 0;
    auto next_line = [&]() -> std::optional<std::string_view> {
        if (pos >= text.size()) return std::nullopt;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    bool begun = false;
    while (std::optional<std::string_view> line = next_line()) {
        if (line->starts_with("begin ")) {
            begun = true;
            break;
        }
    }
    if (!begun) return std::string(text);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    auto value = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - 32) & 63U; };
    while (std::optional<std::string_view> line = next_line()) {
        const std::string_view trimmed = contracts::text::trim_ascii_whitespace(*line);
        if (trimmed == "end") break;
        if (line->empty()) continue;
        const std::size_t count = value(line->front());
        const std::string_view chars = line->substr(1);
        auto at = [&](std::size_t i) { return i < chars.size() ? value(chars[i]) : 0U; };
        for (std::size_t group = 0, written = 0; written < count; group += 4) {
            const unsigned bits = (at(group) << 18) | (at(group + 1) << 12) | (at(group + 2) << 6) | at(group + 3);
            for (int shift = 16; shift >= 0 && written < count; shift -= 8, ++written) {
                out.push_back(static_cast<char>((bits >> shift) & 0xFF));
            }
        }
    }
    return out;
}

}  // namespace

std::string decoded_content(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GMimeStream* encoded = g_mime_data_wrapper_get_stream(wrapper);
        if (encoded == nullptr) return {};
        const std::string text = read_all(encoded);
        if (encoding == GMIME_CONTENT_ENCODING_BASE64) return decoded_base64(text);
        // GMime's decoder drops an "=" and the character after it that end the content, which every part's
        // last line does in a multipart ("...?id=5" read as "...?id").
        if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) return contracts::text::decode_quoted_printable(text);
        return decoded_uuencode(text);
    }
    LimitedSink sink;
    sink.limit = UINT64_MAX;
    if (GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper)) {
        gint64 length = g_mime_stream_length(source);
        if (length > 0) sink.output.reserve(static_cast<std::size_t>(length));
    }
    GPtr<GMimeStream> stream = make_limited_stream(sink);
    // A failed read keeps what was decoded before it.
    (void)g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    return std::move(sink.output);
}

namespace {
std::optional<std::string> convert(std::string_view bytes, const char* from) {
    GError* error = nullptr;
    gsize written = 0;
    char* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from, nullptr, &written, &error);
    if (out == nullptr) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    std::string result(out, written);
    g_free(out);
    return result;
}
}  // namespace

std::string to_utf8(std::string_view bytes, const char* charset) {
    bool declared_utf8 = false;
    if (charset != nullptr && *charset != '\0') {
        const char* name = g_mime_charset_iconv_name(charset);
        declared_utf8 = name != nullptr && g_ascii_strcasecmp(name, "UTF-8") == 0;
        if (name != nullptr && !declared_utf8) {
            if (auto converted = convert(bytes, name)) return *std::move(converted);
        }
    }
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (declared_utf8) {
        // Repaired here rather than by GLib, whose repair hands back a C string that a NUL would cut short.
        std::string repaired;
        repaired.reserve(bytes.size());
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            std::size_t start = pos;
            if (contracts::text::decode_utf8(bytes, pos)) {
                repaired.append(bytes.substr(start, pos - start));
            } else {
                repaired += "\xEF\xBF\xBD";
                ++pos;
            }
        }
        return repaired;
    }
    if (auto converted = convert(bytes, "WINDOWS-1252")) return *std::move(converted);
    return convert(bytes, "ISO-8859-1").value_or(std::string{});
}

}  // namespace quillpost::mime::detail
