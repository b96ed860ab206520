#pragma once
// Gmail drafts: saving once per content into the drafts resource, and discarding drafts named by their messages.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::gmail {

// "draft:" + the SHA-256 of the message bytes in hexadecimal: names the draft record of that content, which sending
// reads to send the draft itself.
[[nodiscard]] std::string gmail_draft_key(std::string_view raw);

// Saves `raw` as a Gmail draft: as the new content of the draft whose message is `previous`, or as a new draft.
// Answers the draft's message. A content already in Drafts is reused, never uploaded twice.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> gmail_save_draft(
    GmailProvider& provider, const contracts::RemoteRef& folder, const contracts::MessageBytes& raw,
    const std::optional<contracts::RemoteRef>& previous, const contracts::CancelToken& cancel);

// Deletes the drafts whose messages are named; a message that is no draft (any more) is passed over.
[[nodiscard]] contracts::ProviderResult<void> gmail_delete_drafts(GmailProvider& provider,
                                                                  std::span<const contracts::RemoteRef> messages,
                                                                  const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
