#pragma once
// Server search: one TEXT criterion per folder, folder after folder, paged on the client side.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// The search arguments after "UID SEARCH" for the query text, with line breaks, double quotes and backslashes
// turned into spaces: `TEXT "…"` for ASCII text; for other text the head `CHARSET UTF-8 TEXT` and the text as a
// literal, since a quoted string may carry ASCII only.
struct SearchCommand {
    std::string head;
    std::optional<std::string> literal;
};
[[nodiscard]] SearchCommand text_search_command(std::string_view query);

// The messages of the account's own selectable folders whose Message-ID is `message_id`: a HEADER search in each
// folder, every hit confirmed by reading its header (the server matches substrings). An identifier that cannot be
// sent as a quoted string finds nothing.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_find_by_message_id(
    const ImapAccount& account, std::string_view message_id, const contracts::CancelToken& cancel);

// The same within one folder, selected once.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_find_in_folder_by_message_id(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::string_view message_id,
    const contracts::CancelToken& cancel);

// The same for several Message-IDs, one list for each in the order asked: each folder selected once and searched
// for up to 50 of them in one command.
[[nodiscard]] contracts::ProviderResult<std::vector<std::vector<contracts::RemoteRef>>> imap_find_by_message_ids(
    const ImapAccount& account, std::span<const std::string> message_ids, const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_search_messages(
    const ImapAccount& account, const contracts::SearchRequest& request, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
