#pragma once
// A parsed message as the readers see it: the parts in document order (the position is the part id), each
// part's body kind and headers, and the three body lists. Internal to the component.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gmime_support.hpp"
#include "header_fields.hpp"

namespace quillpost::mime::detail {

enum class BodyKind { Text, Html, Binary, Message, Container };

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

struct TreePart {
    GMimeObject* object = nullptr;       // owned by the tree's message
    GMimeHeaderList* headers = nullptr;  // the message's own list for the root
    BodyKind kind = BodyKind::Binary;
    std::size_t parent = kNoParent;
    // The media type that decides how the part is read, lower case: GMime's reading of Content-Type with the
    // defaults of RFC 2045 and RFC 2046, and text/plain for a multipart that holds no parts.
    std::string type;
    std::string subtype;
    // The charset parameter of Content-Type, empty without one; read also where the media type is unreadable.
    std::string charset;
    // A multipart below the deepest level that is read: its text is a note saying so, not its raw parts.
    bool too_deep = false;
};

// GMime stops reading nested multiparts 1,024 levels down; what lies below is read again from there, at most this
// many times and within the message's own length in all (each reading costs about as much as the first).
inline constexpr int kMaxNestingResumes = 8;

class MimeTree {
  public:
    // Absent when the bytes are no message. The bytes must outlive the tree.
    static std::optional<MimeTree> parse(std::span<const std::byte> raw);

    const std::vector<TreePart>& parts() const { return parts_; }
    const std::vector<std::size_t>& text_bodies() const { return text_bodies_; }
    const std::vector<std::size_t>& html_bodies() const { return html_bodies_; }
    // In document order.
    const std::vector<std::size_t>& attachments() const { return attachments_; }
    bool is_attachment(std::size_t index) const;

    // The content of a part as a file holds it: the bytes with the transfer encoding removed and never recoded;
    // for an embedded message its bytes as they stand in the message; nothing for a container.
    std::string bytes(std::size_t index) const;
    // The content read as text: the bytes converted to UTF-8 from the part's charset.
    std::string text(std::size_t index) const;

  private:
    void add(GMimeObject* object, GMimeHeaderList* headers, std::size_t parent);
    void classify(std::span<const std::size_t> siblings, std::string_view multipart_subtype, bool in_alternative,
                  bool text_open, bool html_open);
    void settle_content_ends();
    std::string_view raw_text() const;
    // The bytes as GMime read them (NUL replaced), for finding lines that GMime matched against its own values.
    std::string_view parsed_text() const;
    std::size_t body_start(std::size_t index) const;
    std::size_t body_end(std::size_t index, std::size_t scan_from) const;
    // The end of content that starts at `scan_from` inside `parent`: the first delimiter line of `parent` or of a
    // multipart around it.
    std::size_t content_end(std::size_t parent, std::size_t scan_from) const;
    // For a multipart in which GMime found no parts: whether its content holds parts after all (GMime stopped
    // reading at its depth cut), and those parts read from there when the budget allows.
    struct Resumed {
        bool cut = false;
        GMimeObject* object = nullptr;
    };
    Resumed resume_below_cut(GMimeObject* multipart, std::size_t parent);
    std::string raw_body(std::size_t index) const;
    std::string embedded_message(std::size_t index) const;

    // The caller's bytes, or `separated_` in their place.
    std::span<const std::byte> raw_;
    // The bytes as the parser reads them, for a message that needs it: with a line feed after each CR when its lines
    // end in CR alone, without the indent of lines before its first field, and with an empty line put in after the
    // header fields where there is none; same buffer when the tree moves.
    std::vector<char> separated_;
    // Where `separated_` holds a line feed put in after a CR that stood alone, in order.
    std::vector<std::size_t> added_line_feeds_;
    // A copy of the bytes with every NUL replaced by kNulStandIn, when they hold one; same length and offsets. A
    // vector, whose buffer stays in place when the tree moves.
    std::vector<char> without_nul_;
    GPtr<GMimeStream> stream_;
    GPtr<GMimeMessage> message_;
    std::vector<TreePart> parts_;
    std::vector<std::vector<std::size_t>> children_;
    std::vector<std::size_t> text_bodies_;
    std::vector<std::size_t> html_bodies_;
    std::vector<std::size_t> attachments_;
    // Multiparts read again below GMime's depth cut, and what that reading cost.
    std::vector<GPtr<GMimeObject>> resumed_;
    std::size_t resumed_bytes_ = 0;
};

// "type/subtype" of a part as its Content-Type names it, with the fallbacks for a missing subtype, a missing
// Content-Type (text/plain, message/rfc822 inside a digest) and a value that is no media type.
std::string part_mime_type(const MimeTree& tree, std::size_t index);
// Content-Disposition filename, else Content-Type name, as the headers give it.
std::optional<std::string> header_filename(const TreePart& part);
// The file name that the part is shown and saved under (see file_names.hpp); absent when its headers name none.
std::optional<std::string> part_filename(const MimeTree& tree, std::size_t index);
std::optional<std::string> part_content_id(const TreePart& part);

// A part id as callers send it: an optional plus sign and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> read_part_id(std::string_view id);

}  // namespace quillpost::mime::detail
