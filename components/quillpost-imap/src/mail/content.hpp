#pragma once
// Reading single messages outside the synchronisation round: header summaries, whole messages, one attachment
// part, and a message with its current state. Every read selects the mailbox afresh (a batch of known sizes may go
// on with a selection made ahead, see imap_fetch_raw_messages) and asks with BODY.PEEK, so it never sets the seen
// flag.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// The whole message of `uid` in the mailbox selected on `session`, which stays usable.
[[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_uid_body(ImapSession& session,
                                                                                std::uint32_t uid);

// The whole messages of `uids` (ascending, each once) in the mailbox selected on `client`, whose sizes the caller
// has just listed (`sizes`, each UID's): a few ranged FETCHes, each message delivered at its position in `uids`,
// NotFound where the mailbox no longer lists it.
[[nodiscard]] contracts::ProviderResult<void> fetch_listed_bodies(ImapClient& client,
                                                                  std::span<const std::uint32_t> uids,
                                                                  const std::map<std::uint32_t, std::uint64_t>& sizes,
                                                                  const contracts::RawMessageSink& deliver);

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> imap_fetch_summaries(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> imap_fetch_raw_message(
    const ImapAccount& account, const contracts::RemoteRef& message, const contracts::CancelToken& cancel);
// The batch mailbox by mailbox: one SELECT each, whose UIDVALIDITY every reference must carry (NotFound
// otherwise), then per run of UIDs one ranged FETCH of the sizes and one of the bodies, read one response at a time.
// The sizes of `sizes` (one for each message, 0 where not known) are not asked for again; where one proves wrong,
// the messages not yet delivered are read again on a new connection, their sizes asked. With `readied`, a readying
// of the account's mailboxes under way ends first (ImapAccount::wait_until_readied), and a kept session whose
// selection of a mailbox is marked kReadiedSelection goes on with that selection instead of a SELECT, once.
[[nodiscard]] contracts::ProviderResult<void> imap_fetch_raw_messages(const ImapAccount& account,
                                                                      std::span<const contracts::RemoteRef> messages,
                                                                      const contracts::RawMessageSink& deliver,
                                                                      const contracts::CancelToken& cancel,
                                                                      std::span<const std::uint64_t> sizes = {},
                                                                      bool readied = false);
// A UID names one content for as long as its mailbox keeps its UIDVALIDITY: a message is Unchanged while the
// mailbox still lists its UID under the reference's UIDVALIDITY, and Gone otherwise (its mailbox deleted, renumbered,
// or the UID expunged). One SELECT a mailbox and one UID SEARCH per compact set of UIDs.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::SourceStanding>> imap_check_sources_unchanged(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> imap_fetch_partial_message(
    const ImapAccount& account, const contracts::RemoteRef& message, std::string_view part_id,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::MessageState> imap_fetch_message_states(
    const ImapAccount& account, const contracts::RemoteRef& message, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
