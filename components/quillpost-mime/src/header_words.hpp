#pragma once
// Repairs made to raw header values before GMime reads them. Internal to the component.

#include <string>
#include <string_view>

namespace quillpost::mime::detail {

// GMime reads header values as C strings, so a NUL would cut one short (and a boundary holding one would lose its
// parts): messages are parsed with each NUL replaced by this control character, which header values show as U+FFFD.
inline constexpr char kNulStandIn = '\x1A';

// GMime decodes a message's Subject while it parses, at a cost that grows with the number of words far faster than
// with their bytes, and this component reads the Subject itself. A Subject longer than this is parsed under a name
// of the same length that GMime does not know; header lookups of "Subject" find it under that name.
inline constexpr std::size_t kMaxSubjectForParser = 16384;
inline constexpr std::string_view kLongSubjectName = "X-Qp-Sj";
static_assert(kLongSubjectName.size() == std::string_view("Subject").size());

// The value with its folding undone: a line break followed by white space is dropped and the white space kept
// (RFC 5322); the line break that ends the value goes too. A NUL or its stand-in becomes U+FFFD.
std::string unfold_header(std::string_view raw);

// GMime decodes a run of adjacent base64 encoded words of one charset as one base64 text, so everything after a
// word that ends in padding is lost ("=?UTF-8?B?...w==?= =?UTF-8?B?...?=" keeps only the first word), it drops the
// last one or two bytes of a word without its padding ("report.pd" for "report.pdf"), and it reads decoded text as
// a C string, so a NUL cuts it. Every run, a single word too, is decoded here by the lenient reader of base64 that
// bodies use and handed on as one padded UTF-8 word (a NUL becomes U+FFFD); other text stays as it is.
std::string join_encoded_words(std::string_view text);

// Unstructured header text (a Subject) decoded in one pass: encoded words (RFC 2047) decoded, runs of them joined
// as join_encoded_words does with the white space between them dropped, other text read as UTF-8 or, failing that,
// Windows-1252. Linear in the length of the value, however many words it holds.
std::string decode_header_text(std::string_view text);

// An RFC 2231 extended parameter value (name*=charset''a%00b) decodes to a C string in GMime too: a percent-encoded
// NUL there becomes the substitute control character, which file names turn into "_" like any other control.
std::string neutralise_encoded_nul(std::string_view parameters);

}  // namespace quillpost::mime::detail
