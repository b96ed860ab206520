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

namespace quillpost::mime::detail {

enum class BodyKind { Text, Html, Binary, Message, Container };

struct TreePart {
    GMimeObject* object = nullptr;       // owned by the tree's message
    GMimeHeaderList* headers = nullptr;  // the message's own list for the root
    BodyKind kind = BodyKind::Binary;
};

class MimeTree {
  public:
    // Absent when the bytes are no message. The bytes must outlive the tree.
    static std::optional<MimeTree> parse(std::span<const std::byte> raw);

    const std::vector<TreePart>& parts() const { return parts_; }
    const std::vector<std::size_t>& text_bodies() const { return text_bodies_; }
    const std::vector<std::size_t>& html_bodies() const { return html_bodies_; }
    const std::vector<std::size_t>& attachments() const { return attachments_; }
    GMimeMessage* message() const { return message_.get(); }

    // Decoded text (UTF-8) or bytes of a part; for an embedded message its bytes; nothing for a container.
    std::string content(std::size_t index) const;

  private:
    void add(GMimeObject* object, GMimeHeaderList* headers, const char* parent_boundary);
    std::string embedded_message(std::size_t index) const;
    void classify(std::span<const std::size_t> siblings, std::string_view multipart_subtype, bool in_alternative,
                  bool text_open, bool html_open);

    std::span<const std::byte> raw_;
    std::vector<std::string> parent_boundaries_;
    GPtr<GMimeStream> stream_;
    GPtr<GMimeMessage> message_;
    std::vector<TreePart> parts_;
    std::vector<std::vector<std::size_t>> children_;
    std::vector<std::size_t> text_bodies_;
    std::vector<std::size_t> html_bodies_;
    std::vector<std::size_t> attachments_;
};

// Header lookup: names compare ignoring ASCII case, the last occurrence counts.
GMimeHeader* find_header(GMimeHeaderList* headers, std::string_view name);
// The decoded, unstructured value of a header; empty when absent.
std::string header_text(GMimeHeaderList* headers, std::string_view name);
// Every message identifier of a header in order, without angle brackets.
std::vector<std::string> header_identifiers(GMimeHeaderList* headers, std::string_view name);
// The last identifier of a header, absent when the header yields none.
std::optional<std::string> header_last_identifier(GMimeHeaderList* headers, std::string_view name);

// "type/subtype" of a part, with the fallbacks for a missing subtype or a missing Content-Type.
std::string part_mime_type(const TreePart& part);
// Content-Disposition filename, else Content-Type name.
std::optional<std::string> part_filename(const TreePart& part);
std::optional<std::string> part_content_id(const TreePart& part);

// A part id as callers send it: an optional plus sign and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> read_part_id(std::string_view id);

}  // namespace quillpost::mime::detail
