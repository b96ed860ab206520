#pragma once
// What every mail operation shares: the check of a reference it is handed, the message reference text, the
// mailbox selection with its UIDVALIDITY, and the mapping of IMAP client failures to provider errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
// past the cap is TooLarge; everything else is the retryable network error. The server's text never passes on.
[[nodiscard]] contracts::ProviderError imap_error_to_provider(const ClientError& error);

struct SelectedFolder {
    ImapSession session;
    std::uint32_t validity = 0;
    bool reused = false;  // the selection a kept session still held, taken without a new SELECT
};

// A signed-in session with the mailbox selected. With SelectionUse::Reuse (for operations that only read), a kept
// session that still has this mailbox selected is taken as it is, and the selection is kept with the session.
[[nodiscard]] contracts::ProviderResult<SelectedFolder> open_selected_folder(const ImapAccount& account,
                                                                             std::string_view mailbox,
                                                                             const contracts::CancelToken& cancel,
                                                                             SelectionUse use = SelectionUse::Forget);

// `read(SelectedFolder&)` answers a ProviderResult: run on the mailbox selected, a kept selection reused. When a
// reused selection fails with a network error (a server may end a session whose mailbox another client deleted or
// recreated), the read runs once more on a fresh selection.
template <class F>
auto read_selected_folder(const ImapAccount& account, std::string_view mailbox, const contracts::CancelToken& cancel,
                          F&& read) -> std::invoke_result_t<F&, SelectedFolder&> {
    auto selected = open_selected_folder(account, mailbox, cancel, SelectionUse::Reuse);
    if (!selected) return std::unexpected(selected.error());
    auto result = read(*selected);
    if (result || !selected->reused || result.error().kind() != contracts::ProviderErrorKind::Network) return result;
    auto fresh = open_selected_folder(account, mailbox, cancel, SelectionUse::Forget);
    if (!fresh) return std::unexpected(fresh.error());
    return read(*fresh);
}

// A message's mailbox selected on a new session, after checking and decoding its reference; Conflict when the
// mailbox's UIDVALIDITY is no longer the reference's.
struct SelectedMessage {
    SelectedFolder folder;
    std::uint32_t uid = 0;
};
[[nodiscard]] contracts::ProviderResult<SelectedMessage> open_message(const ImapAccount& account,
                                                                      const contracts::RemoteRef& message,
                                                                      const contracts::CancelToken& cancel);

// The UIDs of "UID SEARCH ALL" in the selected mailbox, ascending.
[[nodiscard]] contracts::ProviderResult<std::vector<std::uint32_t>> search_all_uids(ImapClient& client);

// Decimal digits only, 0 to 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view digits);

}  // namespace quillpost::imap
