#pragma once
// The summary of a header section alone (what a sync round fetches of a new message) read without the parse, for the
// plain shapes that most mail has. Internal to the component.

#include <optional>

#include "shared_names.hpp"

namespace quillpost::mime::detail {

// parse_mime_summary's answer for a header section of printable US-ASCII with nothing after it, whose address fields
// are plain mailboxes, whose Date is of the standard form and whose Content-Type is absent, text or multipart with
// no file name, no disposition beside it; absent for anything else, which the parse then reads. What the parse reads
// with the component's own functions (the Subject, the Message-ID, the Importance) is read with the same ones.
[[nodiscard]] std::optional<MessageSummary> read_header_summary(RawBytes raw, const RemoteRef& folder,
                                                                const MessageState& state);

}  // namespace quillpost::mime::detail
