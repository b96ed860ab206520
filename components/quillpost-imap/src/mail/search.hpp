#pragma once
// Server search: one TEXT criterion per folder, folder after folder, paged on the client side.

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

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> imap_search_messages(
    const ImapAccount& account, const contracts::SearchRequest& request, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
