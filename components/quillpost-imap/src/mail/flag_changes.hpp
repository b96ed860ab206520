#pragma once
// Flag and keyword changes, mailbox by mailbox: each mailbox of the messages is selected afresh, once, nothing is
// stored when its UIDVALIDITY is no longer the references', and its messages are looked for and changed by UID sets.

#include <span>
#include <string>

#include "provider/account.hpp"
#include "quillpost/contracts/model/flags.hpp"

namespace quillpost::imap {

// One silent UID STORE of the present messages per present member, in the order seen, flagged, answered, draft,
// deleted, forwarded, junk. `as_stored`: the store already holds the change (a queued one replayed), and where
// nothing else changed the mailbox meanwhile the account notes the mod-sequences it took as known.
[[nodiscard]] contracts::ProviderResult<void> imap_set_flags(const ImapAccount& account,
                                                             std::span<const contracts::RemoteRef> messages,
                                                             const contracts::FlagsPatch& patch, bool as_stored,
                                                             const contracts::CancelToken& cancel);

// Opens the mailboxes of the folders (at most two) on sessions of their own and leaves them selected for the flag
// change that is being stored, which goes on with those selections (after waiting for this to end) instead of
// selecting each again: a server may take a while over the first selection of a mailbox that many messages just
// entered. A kept session serves where one is free; else it signs in, as the change would.
[[nodiscard]] contracts::ProviderResult<void> imap_prepare_flag_changes(const ImapAccount& account,
                                                                        std::span<const contracts::RemoteRef> folders,
                                                                        const contracts::CancelToken& cancel);

// Every keyword is checked before any server contact; then per mailbox one store adding and one removing.
[[nodiscard]] contracts::ProviderResult<void> imap_set_keywords(const ImapAccount& account,
                                                                std::span<const contracts::RemoteRef> messages,
                                                                std::span<const std::string> add,
                                                                std::span<const std::string> remove,
                                                                const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
