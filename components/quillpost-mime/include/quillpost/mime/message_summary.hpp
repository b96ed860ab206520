#pragma once
// A message's summary alone, for a reader that keeps nothing else of the message (its header, say, read before the
// body it comes with).

#include <expected>

#include "quillpost/mime/shared_records.hpp"

namespace quillpost::mime {

// parse_mime_message's summary, without the HTML body, the threading headers or the fingerprint it also makes.
[[nodiscard]] std::expected<contracts::MessageSummary, contracts::ProviderError> parse_mime_summary(
    RawBytes raw, contracts::RemoteRef folder, const contracts::MessageState& state);

}  // namespace quillpost::mime
