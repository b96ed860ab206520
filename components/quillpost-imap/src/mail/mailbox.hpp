#pragma once
// What every mail operation shares: the check of a reference it is handed, the message reference text, the
// mailbox selection with its UIDVALIDITY, and the mapping of IMAP client failures to provider errors.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "text_checks.hpp"

namespace quillpost::imap {

// A message on the server: the UID means this message only while the mailbox keeps this UIDVALIDITY.
struct ImapRef {
    std::string mailbox;
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;

    friend bool operator==(const ImapRef&, const ImapRef&) = default;
};

// The reference belongs to this account and its remote id is non-empty and free of control characters.
[[nodiscard]] contracts::ProviderResult<void> check_folder_ref(const ImapAccount& account,
                                                               const contracts::RemoteRef& ref);

// The compact JSON array ["INBOX",777,42].
[[nodiscard]] std::string encode_imap_ref(std::string_view mailbox, std::uint32_t validity, std::uint32_t uid);
[[nodiscard]] contracts::ProviderResult<ImapRef> decode_imap_ref(std::string_view text);
[[nodiscard]] contracts::RemoteRef message_ref(const ImapAccount& account, std::string_view mailbox,
                                               std::uint32_t validity, std::uint32_t uid);

// A NO holding [NOPERM] is a refused permission, one holding [NONEXISTENT] a missing mailbox (NotFound); a literal
// past the cap is TooLarge; an unreadable answer or one past the command's bounds is a protocol error, since trying
// again draws the same answer; everything else is the retryable network error. The server's text never passes on.
[[nodiscard]] contracts::ProviderError imap_error_to_provider(const ClientError& error);
// The error of a command that changes a folder (CREATE, RENAME, DELETE, and the STORE and EXPUNGE that empty
// it): a NO that is neither temporary nor about a missing folder or permission is the server's refusal for good,
// a Protocol error with the server's words.
[[nodiscard]] contracts::ProviderError folder_command_error(const ClientError& error);
// An answer that could not be read or went past the command's bounds.
[[nodiscard]] bool is_malformed_answer(const ClientError& error) noexcept;

struct SelectedFolder {
    ImapSession session;
    std::uint32_t validity = 0;
    std::uint32_t exists = 0;  // the message count the SELECT answer announced
    // HIGHESTMODSEQ of the SELECT answer, where the server keeps mod-sequences for the mailbox (it offers CONDSTORE
    // or QRESYNC and did not answer NOMODSEQ): every flag change and arrival after this answer has a higher one.
    std::optional<std::uint64_t> highest_modseq;
    // UIDNEXT of the SELECT answer: every message added to the mailbox after it has a UID at least this.
    std::optional<std::uint32_t> uidnext;
    // The selection is one an earlier step of the same read made on this session, not one made now: its
    // HIGHESTMODSEQ and UIDNEXT are those of that SELECT.
    bool continued = false;
};

// What a NO to the SELECT (other than for a folder that is gone) stands for.
enum class SelectRefusal {
    Retry,         // a failure the next attempt may not meet
    FolderChange,  // the server's answer to a folder action, as folder_command_error reads it
    ReadRefusal,   // the folder cannot be read now (PermissionDenied): a round leaves it as stored and goes on
};

// A signed-in session (a kept one or a new one) with the mailbox freshly selected. With `continues` (the checkpoint
// a step of a folder read in steps was asked with), a kept session on which the step before it was read, and
// which has kept that mailbox selected since, goes on with that selection (`continued`).
[[nodiscard]] contracts::ProviderResult<SelectedFolder> open_selected_folder(
    const ImapAccount& account, std::string_view mailbox, const contracts::CancelToken& cancel,
    SelectRefusal refusal = SelectRefusal::Retry, std::string_view continues = {});
// As open_selected_folder, on a session the caller already holds.
[[nodiscard]] contracts::ProviderResult<SelectedFolder> select_on_session(ImapSession session, std::string_view mailbox,
                                                                          SelectRefusal refusal = SelectRefusal::Retry,
                                                                          std::string_view continues = {});

// Selects each mailbox of the messages once, in the order its first message came, after checking and decoding every
// reference, and runs `change` on the UIDs of its messages (ascending, without repeats); Conflict when a mailbox's
// UIDVALIDITY is no longer its references'. A change of many messages costs a few commands a mailbox, not a
// SELECT and more a message.
[[nodiscard]] contracts::ProviderResult<void> for_each_mailbox(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<contracts::ProviderResult<void>(ImapClient&, std::span<const std::uint32_t>)>& change);
// The mark of a selection made ahead for a change of the mailbox's messages (see imap_prepare_flag_changes), kept as
// the selection's `continued_by`; no checkpoint of a folder read takes this form. A read of whole messages of the
// mailbox goes on with such a selection too (the user chose the whole folder, then exported it, say).
inline constexpr std::string_view kReadiedSelection = " readied for a change";

// As for_each_mailbox, with `change` told the mailbox's name and its selection (UIDVALIDITY, HIGHESTMODSEQ). With
// `readied`, a readying of the account's mailboxes still under way ends first (ImapAccount::wait_until_readied),
// and a kept session whose selection of the mailbox is marked kReadiedSelection goes on with that selection (as
// open_selected_folder's with a checkpoint), once: the mark is taken off.
[[nodiscard]] contracts::ProviderResult<void> for_each_selected_mailbox(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel,
    const std::function<contracts::ProviderResult<void>(SelectedFolder&, std::string_view,
                                                        std::span<const std::uint32_t>)>& change,
    bool readied = false);

// The UIDs of "UID SEARCH ALL" in the selected mailbox, ascending.
[[nodiscard]] contracts::ProviderResult<std::vector<std::uint32_t>> search_all_uids(ImapClient& client);
// The UIDs of the selected mailbox's messages that `criteria` ("ALL", "UID 7:*") takes, ascending, with at most
// `matches` of them. Where the server offers ESEARCH the answer comes as ranges ("1:180000"), not as every UID.
[[nodiscard]] contracts::ProviderResult<std::vector<std::uint32_t>> search_uid_set(ImapClient& client,
                                                                                  std::string_view criteria,
                                                                                  std::uint64_t matches);
// Of `uids` (ascending, without repeats), those the selected mailbox holds, ascending: one UID SEARCH per compact
// set of them, answered in ranges where the server offers ESEARCH.
[[nodiscard]] contracts::ProviderResult<std::vector<std::uint32_t>> search_uids(ImapClient& client,
                                                                                std::span<const std::uint32_t> uids);
// The bounds of a SEARCH over the selected mailbox: its message count as last announced, and room for arrivals.
[[nodiscard]] AnswerBounds search_bounds(const ImapClient& client);

// Decimal digits only, 0 to 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view digits);
// Decimal digits only, a mod-sequence: 1 to 9223372036854775807.
[[nodiscard]] std::optional<std::uint64_t> parse_modseq(std::string_view digits);

}  // namespace quillpost::imap
