#pragma once
// Whole Gmail messages: the raw bytes, one part of them, and the search for a stored copy of given bytes.

#include <optional>
#include <string>
#include <string_view>

#include "gmail_provider.hpp"

namespace quillpost::gmail {

// base64url read as mail readers read base64: padding, line breaks, the standard alphabet's "+" and "/" and any other
// stray character are passed over, and the bits after the last whole byte dropped; none when text yields no byte at all.
[[nodiscard]] std::optional<std::string> gmail_decode_base64url(std::string_view text);
[[nodiscard]] std::string gmail_encode_base64url(std::string_view bytes);

// The message of the folder whose bytes are `raw` (or `raw` behind one Received line of a Gmail API import), if any.
[[nodiscard]] contracts::ProviderResult<std::optional<contracts::RemoteRef>> gmail_find_existing_copy(
    GmailProvider& provider, const contracts::MessageBytes& raw, const contracts::RemoteRef& folder,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
