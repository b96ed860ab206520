#pragma once
// Where messages live: copies (read whole, imported into the target), moves (copies, then the sources removed),
// deletions (moved to the owner's Trash, or removed with UID STORE \Deleted and a UID EXPUNGE of that UID alone),
// and draft saving. Never COPY or MOVE: the import's content search makes a repeated copy find the earlier one.

#include <optional>
#include <span>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// The owner of a message in "Shared Folders/<owner>/...": the text up to the next "/"; none for the user's own.
[[nodiscard]] std::optional<std::string> shared_owner(std::string_view mailbox);

// The copies in the target, one per source, in source order.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_copy_messages(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::RemoteRef& target,
    const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_move_messages(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::RemoteRef& target,
    const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<void> imap_delete_messages(const ImapAccount& account,
                                                                   std::span<const contracts::RemoteRef> messages,
                                                                   bool permanent,
                                                                   const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> imap_save_draft(
    const ImapAccount& account, const contracts::RemoteRef& folder, const contracts::MessageBytes& mime,
    const std::optional<contracts::RemoteRef>& replaces, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
