#pragma once
// Mailbox names on the wire: the modified UTF-7 of IMAP (RFC 3501, section 5.1.3).

#include <string>
#include <string_view>

#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

// UTF-8 text to its wire form. Never fails on valid UTF-8 (a malformed byte is carried as U+FFFD).
[[nodiscard]] std::string encode_folder_name(std::string_view name);
// The wire form to UTF-8 text; text outside shifts (UTF-8 included) passes unchanged. Refuses a broken shift and a
// name that decodes to a control character.
[[nodiscard]] contracts::ProviderResult<std::string> decode_folder_name(std::string_view wire);

}  // namespace quillpost::imap
