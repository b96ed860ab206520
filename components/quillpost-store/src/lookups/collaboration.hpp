#pragma once
// Look-ups of shared address books and task lists, their items, contacts and tasks.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "lookups/events.hpp"
#include "quillpost/store/collaboration/collaboration_delta.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

[[nodiscard]] std::expected<FoundCollection, SqlError> find_collaboration_container(sqlite3& db, CollaborationKind kind,
                                                                                    contracts::LocalId account_id,
                                                                                    std::string_view remote_id);

struct FoundCollaborationItem {
    std::int64_t id = 0;
    std::optional<Bytes> content_hash;
    std::string uid;
};

[[nodiscard]] std::expected<FoundCollaborationItem, SqlError> find_collaboration_item(sqlite3& db,
                                                                                      CollaborationKind kind,
                                                                                      contracts::LocalId container_id,
                                                                                      std::string_view remote_id);

struct FoundContact {
    std::int64_t id = 0;
    Bytes vcard_blob_hash;
};

[[nodiscard]] std::expected<FoundContact, SqlError> find_contact_by_uid(sqlite3& db, contracts::LocalId addressbook_id,
                                                                        std::string_view uid);

[[nodiscard]] std::expected<std::string, SqlError> load_task_data(sqlite3& db, contracts::LocalId task_id);

}  // namespace quillpost::store
