#pragma once
// Searching the server's mail, and listing a whole mailbox for a migration. Both answer references only, read
// with the plain session, so they work on read-only accounts too.

#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::uint32_t kMaxSearchResults = 500;
inline constexpr std::uint32_t kInventoryPageSize = 200;

// The emails matching the text, newest first within each account, accounts one after another: those of the
// folders' accounts (ascending ids) within those folders, or every account of the session. Each account is asked
// for the same window (its "position" is the offset), and the first accounts' answers can fill the whole result.
// A limit of 0 asks nothing of the server; limits are capped at 500.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> jmap_search_emails(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::SearchRequest& request,
    const contracts::CancelToken& cancel);

// One page of 200 of the mailbox's emails, oldest first. The cursor (["<folder id>","<query state>",position])
// pins the listing's query state: a mailbox that changed during the walk, or a cursor of another folder or that
// cannot be read, is Conflict, and the walk starts again without a cursor.
[[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> jmap_migration_inventory(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& folder,
    const std::optional<std::string>& cursor, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
