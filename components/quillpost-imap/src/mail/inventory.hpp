#pragma once
// A folder's messages in pages of 200 references, in ascending UID order, for a migration. The cursor is the JSON
// array of mailbox, UIDVALIDITY and the page's last UID, ["Archive",7,812], and ties a sequence to one mailbox
// and one UIDVALIDITY.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

inline constexpr std::size_t kInventoryPageSize = 200;

struct InventoryCursor {
    std::string mailbox;
    std::uint32_t validity = 0;
    std::uint32_t last_uid = 0;
};
// Exactly one array of a string and two unsigned 32-bit integers; none for anything else.
[[nodiscard]] std::optional<InventoryCursor> read_inventory_cursor(std::string_view text);

[[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> imap_migration_inventory(
    const ImapAccount& account, const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
