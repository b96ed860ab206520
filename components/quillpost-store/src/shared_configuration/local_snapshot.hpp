#pragma once
// The local mirror of the shared configuration read as one document.

#include <expected>

#include "quillpost/store/error.hpp"
#include "quillpost/store/shared_configuration.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// Every record on the caller's connection; version 2 when a profile record or profile removal is among them,
// else 1. Not checked.
[[nodiscard]] std::expected<Snapshot, StoreError> read_local_snapshot(sqlite3& db);

}  // namespace quillpost::store
