#pragma once
// Flag and keyword changes, message by message: each message gets a session of its own, its mailbox is selected
// afresh, and nothing is stored when the mailbox's UIDVALIDITY is no longer the reference's.

#include <span>
#include <string>

#include "provider/account.hpp"
#include "quillpost/contracts/model/flags.hpp"

namespace quillpost::imap {

// One silent UID STORE per present member, in the order seen, flagged, answered, draft, deleted, forwarded, junk.
[[nodiscard]] contracts::ProviderResult<void> imap_set_flags(const ImapAccount& account,
                                                             std::span<const contracts::RemoteRef> messages,
                                                             const contracts::FlagsPatch& patch,
                                                             const contracts::CancelToken& cancel);

// Every keyword is checked before any server contact; then per message one store adding and one removing.
[[nodiscard]] contracts::ProviderResult<void> imap_set_keywords(const ImapAccount& account,
                                                                std::span<const contracts::RemoteRef> messages,
                                                                std::span<const std::string> add,
                                                                std::span<const std::string> remove,
                                                                const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
