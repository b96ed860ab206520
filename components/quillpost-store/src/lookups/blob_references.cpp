/*
 * Reads and lowers the reference counts in the blobs table; a blob's row stays in place when its
 * count reaches 0.
 */
#include "lookups/blob_references.hpp"

namespace quillpost::store {

using contracts::LocalId;

// A row whose count is 0 answers false, just like a hash with no row.
std::expected<bool, SqlError> blob_is_referenced(sqlite3& db, const contracts::Fingerprint& hash) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM blobs WHERE hash=?1 AND refcount>0)", {hash});
}

std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, const contracts::Fingerprint& hash) {
    return release_blob_reference(db, std::span<const std::uint8_t>(hash.bytes));
}

std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, std::span<const std::uint8_t> hash) {
    return run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {hash});
}

}  // namespace quillpost::store
