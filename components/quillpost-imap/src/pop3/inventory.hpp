#pragma once
// The maildrop as one session sees it: every message's unique-id with its message number and size, in byte order
// of the unique-ids. Message numbers are valid only on the session that listed them.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/session.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

inline constexpr std::uint64_t kPop3ListingLimit = 16777216;
inline constexpr std::size_t kPop3InventoryLimit = 100000;
inline constexpr std::size_t kPop3UniqueIdLimit = 70;

struct Pop3InventoryEntry {
    std::uint32_t index = 0;
    std::uint64_t size = 0;

    friend bool operator==(const Pop3InventoryEntry&, const Pop3InventoryEntry&) = default;
};

// std::less<> on std::string compares bytes as unsigned: the order the checkpoint and cursor rely on.
using Pop3Inventory = std::map<std::string, Pop3InventoryEntry, std::less<>>;

// The inventory from the two replies' data, as UIDL and LIST return it.
[[nodiscard]] contracts::ProviderResult<Pop3Inventory> parse_pop3_inventory(std::string_view uidl,
                                                                           std::string_view list);

// Sends UIDL, then LIST, and reads both in full before parsing either.
[[nodiscard]] contracts::ProviderResult<Pop3Inventory> pop3_inventory(Pop3Session& session);

// The inventory signature: SHA-256 (64 lower-case hex digits) of the compact JSON array of the unique-ids in
// ascending byte order.
[[nodiscard]] contracts::ProviderResult<std::string> pop3_inventory_digest(const Pop3Inventory& inventory);
// The same digest over the unique-ids up to and including `last` only.
[[nodiscard]] std::string pop3_prefix_digest(const Pop3Inventory& inventory, std::string_view last);

// The JSON string form used by the digest, the checkpoint and the cursor: quotation mark, reverse solidus and
// control characters escaped, everything else as its bytes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillpost::imap
