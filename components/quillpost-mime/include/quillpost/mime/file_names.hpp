#pragma once
// The one rule for the names that attachments are shown and saved under. Names come from outside the program:
// they may hold path separators, line breaks, bidirectional controls or NULs, or name a device.

#include <string>
#include <string_view>

#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

// At most this many bytes of UTF-8.
inline constexpr std::size_t kMaxFileNameBytes = 180;

// A name usable as a file in a folder: only what follows the last "/" or "\", at most kMaxFileNameBytes bytes
// (never cutting a character), control, bidirectional-control and "*:<>?|\"" characters as "_", no leading or
// trailing dots and spaces, "attachment" when nothing is left, "_" in front of a device name (con.txt). Invalid
// UTF-8 counts as one "_" per byte. Applying it to its own result changes nothing.
std::string sanitize_file_name(std::string_view name);

// The name an attachment is shown and saved under: the sanitized name, with the extension of its media type
// added when it has none and the type is a common one ("text/plain" gives ".txt"), sanitized again so that it
// keeps the limit. Applying it to its own result changes nothing.
std::string part_file_name(std::string_view filename, std::string_view mime_type);
inline std::string part_file_name(const ExtractedPart& part) {
    return part_file_name(part.filename, part.mime_type);
}

}  // namespace quillpost::mime
