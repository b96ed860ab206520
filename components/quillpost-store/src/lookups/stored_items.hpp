#pragma once
// A stored appointment, contact or task row as the server deltas read it before replacing or removing it: its id,
// server identity and the body it holds a reference to.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "lookups/blob_references.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

struct StoredItem {
    std::int64_t id = 0;
    std::optional<std::string> remote_id;
    std::optional<Bytes> body;
};

// Reads `id, remote_id, body hash` in that order.
[[nodiscard]] inline std::expected<StoredItem, SqlError> read_stored_item(const Row& row) {
    auto id = row.get<std::int64_t>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto remote_id = row.get<std::optional<std::string>>(1);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto body = row.get<std::optional<Bytes>>(2);
    if (!body) return std::unexpected(std::move(body.error()));
    return StoredItem{*id, std::move(*remote_id), std::move(*body)};
}

// Gives back the reference of a row's body; a row without one has nothing to give back.
[[nodiscard]] inline std::expected<void, StoreError> give_back_stored_body(sqlite3& db,
                                                                           const std::optional<Bytes>& body) {
    if (!body) return {};
    auto released = release_blob_reference(db, std::span<const std::uint8_t>(*body));
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    return {};
}

[[nodiscard]] inline std::expected<contracts::LocalId, StoreError> positive_local_id(std::int64_t id) {
    if (id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    return contracts::LocalId(id);
}

}  // namespace quillpost::store
