#pragma once
// The reference counts of stored contents.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <span>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

[[nodiscard]] std::expected<bool, SqlError> blob_is_referenced(sqlite3& db, const contracts::Fingerprint& hash);

// Gives back one reference on a blob; a count already at 0 stays 0. The number of changed rows, 0 or 1.
[[nodiscard]] std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db,
                                                                           const contracts::Fingerprint& hash);

[[nodiscard]] std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db,
                                                                           std::span<const std::uint8_t> hash);

}  // namespace quillpost::store
