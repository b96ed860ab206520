#pragma once
// The content-addressed blob store: every stored body is an immutable file named after the SHA-256 digest of its
// bytes, under "blobs/<2 hex>/<2 hex>/<64 hex>" of the store directory, and one `blobs` row counting its holders.
//
// All calls block (run them on the storage worker). store_blob, release_blob and collect_unreferenced_blobs each
// take the writer connection themselves: a caller that holds it must not call them, or it waits for itself. Store
// contents before the write transaction, record the address inside it, and release unused references after it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Observation points of the file write, for tests that stop the process between writing and renaming.
struct BlobWriteHooks {
    // Called with the temporary file's path once its bytes are flushed and before it is renamed.
    std::function<void(const std::filesystem::path&)> before_rename;
};

// Puts the content's file in place (exclusive temporary file, flushed, renamed without replacing) and verifies
// what is under the final name. Touches no row.
[[nodiscard]] std::expected<contracts::Fingerprint, StoreError> write_blob_file(const Store& store,
                                                                                std::span<const std::uint8_t> content,
                                                                                const BlobWriteHooks& hooks = {});

// Observation points of a batch of file writes, for tests that stop the process between its stages.
struct BlobBatchHooks {
    // Called once every new file of the batch is written under its temporary name, before any rename; the bytes and
    // the names are flushed together after the renames.
    std::function<void()> before_renames;
    // Called once every new file has its final name, before the names are flushed.
    std::function<void()> before_names_flushed;
};

// What write_blob_files put in place: the address of each content in order, and which files the call itself
// created (the others were there already and were verified).
struct WrittenBlobs {
    std::vector<contracts::Fingerprint> addresses;
    std::vector<contracts::Fingerprint> created;
};

// A batch of blob files put in place on worker threads while the caller goes on with other work (typically the
// rows that are to point at them, left uncommitted until finish() returns). Every new file is written under a
// temporary name (its write-back started as it is closed); then all are renamed without replacing and the file
// system is flushed once: per-file and per-folder flushes would each wait for a journal commit of their own. A file
// that a crash leaves under its final name unflushed is verified by the next batch that finds it. When finish()
// succeeds, every file is whole and durable under its final name. A batch dropped without finish(), or one whose
// finish() fails, leaves no file that it created: only for a caller that holds the blob lock from before the batch
// starts until the rows are committed, so that nothing else can take one of its files meanwhile. Touches no row.
// The contents must outlive the batch.
//
// A batch written ahead (`BlobBatchStart::WrittenAhead`) may begin before its caller takes the blob lock: its writers
// put every content under a temporary name, which nothing but the batch itself ever touches, looking at no final name
// meanwhile, and the batch waits there until name_files() (or finish()) is called, from under the lock, before it
// names the files (a name found taken is verified then, and one whose bytes differ from its name is replaced) and
// flushes them. The files' writing then goes on while the batch before it is committed, and only their names and the
// flush are left for the caller's rows to wait for.
enum class BlobBatchStart { Now, WrittenAhead };

class BlobBatchWrite {
  public:
    // `addresses`, when given, are the contents' own (Fingerprint::of each), which the writers then need not take.
    BlobBatchWrite(const Store& store, std::span<const std::span<const std::uint8_t>> contents,
                   BlobBatchHooks hooks = {}, std::span<const contracts::Fingerprint> addresses = {},
                   BlobBatchStart start = BlobBatchStart::Now);
    ~BlobBatchWrite();
    BlobBatchWrite(BlobBatchWrite&&) noexcept;
    BlobBatchWrite& operator=(BlobBatchWrite&&) noexcept;
    BlobBatchWrite(const BlobBatchWrite&) = delete;
    BlobBatchWrite& operator=(const BlobBatchWrite&) = delete;

    // A batch written ahead goes on to name its files once they are written: the caller holds the blob lock from
    // now until the rows that hold them are committed. Nothing for any other batch.
    void name_files();
    // Waits until the files are durable under their final names (or the batch failed); only the first call works.
    // A batch written ahead names its files first, as name_files() does.
    [[nodiscard]] std::expected<WrittenBlobs, StoreError> finish();
    // Whether finish() was called already (the batch is of no further use).
    [[nodiscard]] bool finished() const noexcept;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Starts writing back everything that waits for the blob store's file system, on a thread of its own, and returns
// at once; nothing ever waits for it. A batch's flush covers every program's pending writes to the same file system,
// so one that follows soon after finds little left to write. At most one runs at a time. Durability rests on the
// batches' own flushes alone: this only moves part of their wait earlier.
void start_blob_file_system_flush(const Store& store);
// How many times this process has asked for start_blob_file_system_flush, whether or not one was under way: what
// tests of the callers count.
std::uint64_t blob_file_system_flushes_asked() noexcept;

// A BlobBatchWrite finished at once.
[[nodiscard]] std::expected<WrittenBlobs, StoreError> write_blob_files(
    const Store& store, std::span<const std::span<const std::uint8_t>> contents, const BlobBatchHooks& hooks = {});
// Removes files that write_blob_files created when the rows that were to hold them were not written. Only for a
// caller that has held the blob lock since the files were written, so that nothing else can have taken them.
void discard_created_blob_files(const Store& store, std::span<const contracts::Fingerprint> created);
// Of the files a batch created, removes those that no blob row holds once the batch's transaction has ended (the
// batch refused or failed); a file whose row exists (a commit reported as failed that went through) stays. Under the
// same blob lock as discard_created_blob_files.
void discard_unheld_blob_files(Store& store, std::span<const contracts::Fingerprint> created);

// Adds one reference (creating the row at refcount 1) on the caller's connection; the number of changed rows.
[[nodiscard]] std::expected<std::int64_t, SqlError> add_blob_reference(sqlite3& db,
                                                                       const contracts::Fingerprint& address,
                                                                       std::uint64_t size);

// Writes the content and takes one reference, owned by the caller from then on.
[[nodiscard]] std::expected<contracts::Fingerprint, StoreError> store_blob(Store& store,
                                                                           std::span<const std::uint8_t> content);
inline std::expected<contracts::Fingerprint, StoreError> store_blob(Store& store, std::string_view content) {
    return store_blob(store, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// The whole content, verified against its address.
[[nodiscard]] std::expected<Bytes, StoreError> read_blob(const Store& store, const contracts::Fingerprint& address);
// As read_blob, refusing a file larger than `limit` bytes from its size alone; never reads more than limit + 1.
[[nodiscard]] std::expected<Bytes, StoreError> read_blob_limited(const Store& store,
                                                                 const contracts::Fingerprint& address,
                                                                 std::uint64_t limit);

// Gives back one reference; nothing is deleted here.
[[nodiscard]] std::expected<void, StoreError> release_blob(Store& store, const contracts::Fingerprint& address);

// Removes the files a write left under the temporary names (a process killed between creating and renaming
// them), answering how many. Only while no process holds the store: store opening calls it when it is the first.
[[nodiscard]] std::expected<std::uint64_t, StoreError> remove_temporary_blob_files(
    const std::filesystem::path& data_dir);

// The SHA-256 of the store directory path's bytes exactly as given, as 64 lower-case hex digits.
std::string store_directory_digest(const Store& store);

}  // namespace quillpost::store
