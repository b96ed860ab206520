/*
 * Maps content hashes to file paths and removes contents that nothing refers to any more, file and
 * row together, in batches that each have their own lock, connection and transaction.
 */
#include "quillpost/store/blobs.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include "connections.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "remote_items.hpp"

namespace quillpost::store {

namespace {

// A refcount of 0 is not enough by itself: the tables that store hashes are asked as well. A new
// column that refers to blobs needs a line here, or its contents will be collected.
constexpr std::string_view kUnreferencedBatch =
    "SELECT hash FROM blobs b WHERE refcount=0"
    " AND NOT EXISTS(SELECT 1 FROM messages WHERE blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM events WHERE ical_blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM contacts WHERE vcard_blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM contacts WHERE photo_blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM tasks WHERE vtodo_blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM job_items WHERE fingerprint=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM message_images WHERE image_blob_hash=b.hash)"
    " AND NOT EXISTS(SELECT 1 FROM message_images WHERE message_blob_hash=b.hash)"
    " LIMIT 64";

// One batch inside its own transaction; the number of contents removed.
[[nodiscard]] std::expected<std::uint64_t, StoreError> collect_batch(Store& store) {
    // Taken before the connection, in the same order as in store_blob. While it is held,
    // store_blob cannot be between writing a file and adding its row.
    auto blob_guard = store.blob_lock().acquire();
    if (!blob_guard) return std::unexpected(std::move(blob_guard.error()));
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite3& db = **connection;
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(StoreError(begun.error()));
    auto body = [&]() -> std::expected<std::uint64_t, StoreError> {
        auto hashes = query_rows(db, kUnreferencedBatch, {}, [](const Row& row) { return row.get<Bytes>(0); });
        if (!hashes) return std::unexpected(StoreError(std::move(hashes.error())));
        for (const auto& hash : *hashes) {
            auto address = fingerprint_from_column(hash);
            if (!address) return std::unexpected(StoreError::invalid(texts::kBlobHashLength));
            std::error_code error;
            // A file that is already gone is no error, so a batch rolled back after removing files
            // can be run again.
            std::filesystem::remove(blob_file_path(store, *address), error);
            if (error) return std::unexpected(StoreError(error));
            if (auto deleted = run_statement(db, "DELETE FROM blobs WHERE hash=?1", {*address}); !deleted) {
                return std::unexpected(StoreError(std::move(deleted.error())));
            }
        }
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
        return hashes->size();
    };
    auto removed = body();
    // A failed commit may have ended the transaction already; ROLLBACK is sent only while one is
    // open.
    if (!removed && !in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
    return removed;
}

}  // namespace

// A hash starting abcd12 lies under blobs/ab/cd/, in a file named by the full hash.
std::filesystem::path blob_file_path(const Store& store, const contracts::Fingerprint& address) {
    const std::string hex = contracts::fingerprint_to_hex(address);
    return store.data_dir() / "blobs" / hex.substr(0, 2) / hex.substr(2, 2) / hex;
}

// Goes on until a batch finds nothing: 130 loose contents take batches of 64, 64, 2 and 0. After
// an error, earlier batches stay removed though their count is not returned.
std::expected<std::uint64_t, StoreError> collect_unreferenced_blobs(Store& store) {
    std::uint64_t total = 0;
    for (;;) {
        auto removed = collect_batch(store);
        if (!removed) return std::unexpected(std::move(removed.error()));
        if (*removed == 0) return total;
        total += *removed;
        std::this_thread::yield();
    }
}

}  // namespace quillpost::store
