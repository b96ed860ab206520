#pragma once
// The page-by-page inventory of a Gmail folder for a mail migration, and the answer to a request for push.

#include <optional>
#include <string>

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kGmailInventoryPageSize = 200;

// One listing request per call. The cursor is the compact JSON pair [folder id, page token]; one made for another
// folder, or that is no such pair, fails with Conflict before any request.
[[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> gmail_migration_inventory(
    GmailProvider& provider, const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
    const contracts::CancelToken& cancel);

// Gmail notifies only through a server subscription (Cloud Pub/Sub), which a desktop client cannot hold.
[[nodiscard]] contracts::ProviderError gmail_push_refusal();

}  // namespace quillpost::gmail
