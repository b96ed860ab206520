#pragma once
// Thin RAII and stream plumbing over GMime. Internal to the component.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::mime::detail {

// GMime keeps process-wide tables (charsets, iconv cache); they are set up once, on first use, from any thread.
void ensure_gmime();

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

// A read-only, seekable stream over bytes owned by the caller. The bytes must outlive the stream and every
// substream or object parsed from it.
GPtr<GMimeStream> make_span_stream(std::span<const std::byte> bytes);
// Points a stream made by make_span_stream (or one of its substreams) at other bytes of the same length; a stream
// of another kind is left alone.
void rebase_span_stream(GMimeStream* stream, std::span<const std::byte> bytes);

// A write-only stream that keeps what is written in memory and refuses any write that would make the output
// longer than the limit; after such a write it stays refused and reports itself exceeded.
struct LimitedSink {
    std::string output;
    std::uint64_t limit = 0;
    bool exceeded = false;
};
GPtr<GMimeStream> make_limited_stream(LimitedSink& sink);

// Content of a part with its transfer encoding removed.
std::string decoded_content(GMimePart* part);

// Text converted to UTF-8 from the given charset; bytes that do not convert, or an unknown charset, fall back to
// the content read as UTF-8 when it is valid and as Windows-1252 otherwise.
std::string to_utf8(std::string_view bytes, const char* charset);

using contracts::text::is_valid_utf8;

}  // namespace quillpost::mime::detail
