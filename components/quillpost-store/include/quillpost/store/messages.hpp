#pragma once
// The store's fixed user-facing sentences. Each text lives here once; the error kinds that carry a sentence take
// these constants, never a text built at run time.

#include <string_view>

namespace quillpost::store::messages {

inline constexpr std::string_view writer_registry_unavailable = "Writer registry unavailable";
inline constexpr std::string_view writer_queue_unavailable = "Writer queue unavailable";
inline constexpr std::string_view writer_sequence_exhausted = "Writer sequence exhausted";
inline constexpr std::string_view storage_worker_stopped = "Storage worker stopped";
inline constexpr std::string_view remote_task_unreadable = "Cannot parse remote VTODO";
inline constexpr std::string_view remote_contact_unreadable = "Cannot parse remote vCard";
inline constexpr std::string_view account_migration_broke_references = "Account migration broke references";
inline constexpr std::string_view incomplete_shared_folder_migration = "Incomplete shared folder migration";
inline constexpr std::string_view unsupported_schema_version = "Unsupported schema version";
inline constexpr std::string_view configuration_revision_limit = "Configuration revision limit reached";
inline constexpr std::string_view local_ids_exhausted = "Local IDs exhausted";
inline constexpr std::string_view account_ids_exhausted = "Account IDs exhausted";
inline constexpr std::string_view positive_row_id = "ID must be a positive SQLite row ID";

}  // namespace quillpost::store::messages
