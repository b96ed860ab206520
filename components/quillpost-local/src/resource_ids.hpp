#pragma once
// How local items are named and handed out: a resource's remote id is its row id in decimal, and stored item
// texts must be UTF-8.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::local {

// The row id a remote id names: ASCII digits only (leading zeros allowed), 1 to 2^63-1; none for anything else.
std::optional<contracts::LocalId> row_id_of(std::string_view remote_id) noexcept;

// The stored bytes as text; Protocol "Stored item is not UTF-8" when they are not.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> stored_item_text(
    std::span<const std::uint8_t> bytes);

// The reference of a resource written into a local collection: the account, the row id in decimal, no revision.
contracts::RemoteRef resource_ref(contracts::LocalId account_id, contracts::LocalId row_id);

}  // namespace quillpost::local
