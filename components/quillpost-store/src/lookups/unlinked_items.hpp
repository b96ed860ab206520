#pragma once
// The local copy of an appointment, contact or task that the server now lists although the store never learnt its
// server identity: an upload whose answer (or whose record of it) was lost, then listed by the next sync under the
// same UID. The server deltas adopt that row instead of adding a second copy beside it.
// One fixed statement on the caller's connection, inside the caller's transaction; it neither begins nor ends one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

enum class SyncedItemKind : std::uint8_t { Event, Contact, Task };

struct UnlinkedItem {
    std::int64_t id = 0;
    std::optional<Bytes> body;  // the hash of the body the row holds a reference to
};

// The collection's item without a server identity that carries `uid` (an appointment also `recurrence_id`, none
// matching none), or none. An item made here counts as without one while it holds its own id as a stand-in, without
// a revision.
[[nodiscard]] std::expected<std::optional<UnlinkedItem>, SqlError> find_unlinked_item(
    sqlite3& db, SyncedItemKind kind, contracts::LocalId collection_id, std::string_view uid,
    const std::optional<std::string>& recurrence_id = std::nullopt);

}  // namespace quillpost::store
