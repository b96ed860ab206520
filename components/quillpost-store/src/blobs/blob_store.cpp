#include "quillpost/store/blobs/blob_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "connections.hpp"
#include "lookups/blob_references.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

namespace {

using contracts::Fingerprint;

std::error_code last_error() {
    return {errno, std::system_category()};
}

using contracts::FileDescriptor;

// Closes now so that a failing close is seen; an interrupted close has closed the file all the same.
std::error_code close_blob_file(FileDescriptor& file) noexcept {
    if (file.close() || errno == EINTR) return {};
    return last_error();
}

std::string temporary_name(contracts::RandomSource& random) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    std::uint64_t draw = random.next_u64();
    for (int i = 0; i < 6; ++i, draw /= kAlphabet.size()) name += kAlphabet[draw % kAlphabet.size()];
    return name;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Renames without ever replacing an existing file. File systems without RENAME_NOREPLACE get a hard link and an
// unlink, which cannot replace either.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

// Makes the new directory entry itself durable; a failure here leaves a complete file, so it is not reported.
void sync_directory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Reads at most `limit` + 1 bytes (all of them for the largest limit).
[[nodiscard]] std::expected<Bytes, std::error_code> read_file(int fd, std::uint64_t limit) {
    Bytes bytes;
    std::array<std::uint8_t, 65536> buffer;
    const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    while (bytes.size() < cap) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), cap - bytes.size()));
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    return bytes;
}

// Makes the folder and its missing parents, each open to the user alone.
std::error_code make_private_directories(const std::filesystem::path& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT || directory == directory.parent_path()) return last_error();
    if (auto error = make_private_directories(directory.parent_path())) return error;
    if (::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return last_error();
}

bool is_temporary_name(std::string_view name) {
    return name.size() == 10 && name.starts_with(".tmp") && std::all_of(name.begin() + 4, name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// Opens a fresh temporary file in the folder, making the folder (and its parents) when missing; the caller's
// flushes make new folders durable with the files.
[[nodiscard]] std::expected<std::pair<std::filesystem::path, FileDescriptor>, StoreError> open_temporary(
    const Store& store, const std::filesystem::path& directory) {
    bool made_directory = false;
    for (int attempt = 0; attempt < 65536; ++attempt) {
        std::filesystem::path temporary = directory / temporary_name(*store.options().random);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return std::pair{std::move(temporary), FileDescriptor(fd)};
        if (errno == ENOENT && !made_directory) {
            made_directory = true;
            if (auto created = make_private_directories(directory)) return std::unexpected(StoreError(created));
            continue;
        }
        if (errno != EEXIST) return std::unexpected(StoreError(last_error()));
    }
    return std::unexpected(StoreError::io(std::make_error_code(std::errc::file_exists), texts::kTooManyTemporaryFiles,
                                          directory.string()));
}

Fingerprint digest_of(std::span<const std::uint8_t> bytes) {
    return Fingerprint::of(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

[[nodiscard]] std::expected<Bytes, StoreError> read_whole(const std::filesystem::path& path, std::uint64_t limit,
                                                          bool limited) {
    // A FIFO planted where a blob should be would hold the reader until something wrote to it.
    auto opened = contracts::open_regular_file(path, O_RDONLY);
    if (!opened) return std::unexpected(StoreError(opened.error()));
    FileDescriptor fd = std::move(*opened);
    if (limited) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return std::unexpected(StoreError(last_error()));
        if (static_cast<std::uint64_t>(info.st_size) > limit) {
            return std::unexpected(StoreError::invalid(texts::kResourceExceedsLimit));
        }
    }
    auto bytes = read_file(fd.get(), limit);
    if (!bytes) return std::unexpected(StoreError(bytes.error()));
    if (limited && bytes->size() > limit) return std::unexpected(StoreError::invalid(texts::kResourceExceedsLimit));
    return std::move(*bytes);
}

[[nodiscard]] std::expected<void, StoreError> verify_in_place(const std::filesystem::path& path,
                                                              const Fingerprint& address) {
    auto bytes = read_whole(path, std::numeric_limits<std::uint64_t>::max(), false);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (digest_of(*bytes) != address) return std::unexpected(StoreError::conflict(texts::kBlobContentMismatch));
    return {};
}

[[nodiscard]] std::expected<Bytes, StoreError> read_verified(const Store& store, const Fingerprint& address,
                                                             std::uint64_t limit, bool limited) {
    auto bytes = read_whole(blob_file_path(store, address), limit, limited);
    if (!bytes) return bytes;
    if (digest_of(*bytes) != address) return std::unexpected(StoreError::conflict(texts::kBlobIntegrityFailed));
    return bytes;
}

}  // namespace

std::expected<Fingerprint, StoreError> write_blob_file(const Store& store, std::span<const std::uint8_t> content,
                                                       const BlobWriteHooks& hooks) {
    const Fingerprint address = digest_of(content);
    const std::filesystem::path path = blob_file_path(store, address);
    if (!path.has_parent_path()) return std::unexpected(StoreError::invalid(texts::kBlobPath));
    const std::filesystem::path directory = path.parent_path();
    if (auto created = make_private_directories(directory)) return std::unexpected(StoreError(created));

    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (auto verified = verify_in_place(path, address); !verified) return std::unexpected(verified.error());
        return address;
    }

    auto opened = open_temporary(store, directory);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path temporary = std::move(opened->first);
    FileDescriptor file = std::move(opened->second);

    auto discard = [&](std::error_code error) -> std::expected<Fingerprint, StoreError> {
        file.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(StoreError(error));
    };
    if (auto error = write_all(file.get(), content)) return discard(error);
    if (::fsync(file.get()) != 0) return discard(last_error());
    if (auto error = close_blob_file(file)) return discard(error);
    if (hooks.before_rename) hooks.before_rename(temporary);

    if (auto error = rename_no_replace(temporary, path)) {
        ::unlink(temporary.c_str());
        if (error != std::errc::file_exists) return std::unexpected(StoreError(error));
    } else {
        sync_directory(directory);
    }
    if (auto verified = verify_in_place(path, address); !verified) return std::unexpected(verified.error());
    return address;
}

namespace {

// Threads that write the files of a batch beside the caller: enough to keep the disk's queue and the digests busy
// without crowding the machine.
constexpr std::size_t kBatchWriters = 3;
// Up to this many new files are named by the batch's own thread alone: starting the others would cost more.
constexpr std::ptrdiff_t kNamedByOneThread = 16;

// One content of a batch, as its writer left it.
struct BatchItem {
    Fingerprint address;
    std::filesystem::path final_path;
    bool present = false;               // a file with this content was under the final name already
    bool replaces = false;              // a file under the final name holds other bytes: the new one takes its place
    std::filesystem::path temporary;    // written and closed under this name, waiting for its rename
    std::optional<StoreError> failure;  // what stopped its writing
    std::error_code renamed;            // what its rename answered: nothing, file_exists, or what stopped it
    bool named = false;                 // its rename was tried
};

// Gives the written file its final name; a file the name holds already stays, for the caller to check. Written
// ahead, the file's final name was not looked at before: one found taken is verified now, and one whose bytes differ
// from its name is replaced, as write_item replaces it.
void name_item(BatchItem& item, bool written_ahead) {
    if (item.temporary.empty()) return;
    if (written_ahead) {
        item.renamed = rename_no_replace(item.temporary, item.final_path);
        if (item.renamed == std::errc::file_exists && !verify_in_place(item.final_path, item.address))
            item.renamed =
                ::rename(item.temporary.c_str(), item.final_path.c_str()) != 0 ? last_error() : std::error_code();
    } else if (item.replaces) {
        if (::rename(item.temporary.c_str(), item.final_path.c_str()) != 0) item.renamed = last_error();
    } else {
        item.renamed = rename_no_replace(item.temporary, item.final_path);
    }
    if (item.renamed) ::unlink(item.temporary.c_str());
    item.temporary.clear();
    item.named = true;
}

void write_item(const Store& store, std::span<const std::uint8_t> content, const Fingerprint* known, BatchItem& item,
                bool written_ahead) {
    item.address = known != nullptr ? *known : digest_of(content);
    item.final_path = blob_file_path(store, item.address);
    struct stat present {};
    if (!written_ahead && ::stat(item.final_path.c_str(), &present) == 0) {
        // Names are flushed together with the bytes, so a crash before that flush can leave a file under its final
        // name without all of its bytes. No row ever holds such a file (rows are committed after the flush), and a
        // file whose bytes differ from its name is of no use to anyone: the right bytes replace it.
        if (verify_in_place(item.final_path, item.address)) {
            item.present = true;
            return;
        }
        item.replaces = true;
    }
    auto opened = open_temporary(store, item.final_path.parent_path());
    if (!opened) {
        item.failure = std::move(opened.error());
        return;
    }
    item.temporary = std::move(opened->first);
    FileDescriptor file = std::move(opened->second);
    if (auto error = write_all(file.get(), content)) {
        item.failure = StoreError(error);
        return;
    }
    // Starts the write-back now, so that the batch's one flush finds most of it done.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (auto error = close_blob_file(file)) item.failure = StoreError(error);
}

}  // namespace

struct BlobBatchWrite::State {
    const Store* store = nullptr;
    std::vector<std::span<const std::uint8_t>> contents;
    // The contents' addresses when the caller has them already; else each writer takes the digest.
    std::vector<Fingerprint> addresses;
    BlobBatchHooks hooks;
    std::vector<BatchItem> items;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> dropped{false};
    // Written ahead: the names wait for `may_name` (or the batch dropped).
    bool written_ahead = false;
    contracts::Mutex gate;
    std::condition_variable gate_opened;
    bool may_name QUILLPOST_GUARDED_BY(gate) = false;
    bool gate_dropped QUILLPOST_GUARDED_BY(gate) = false;
    // Plain threads rather than tasks of the runtime: the store sits below it, and these only block on the disk.
    // The first one writes, then waits for the others and puts the batch in place; the caller joins it.
    std::thread coordinator;
    bool joined = false;
    std::optional<std::expected<WrittenBlobs, StoreError>> outcome;

    // Takes contents one by one until none is left.
    void write_items() {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= items.size()) return;
            write_item(*store, contents[index], addresses.empty() ? nullptr : &addresses[index], items[index],
                       written_ahead);
        }
    }

    void remove_temporaries() {
        for (auto& item : items) {
            if (item.temporary.empty()) continue;
            ::unlink(item.temporary.c_str());
            item.temporary.clear();
        }
    }

    // Runs `work` on this thread and up to kBatchWriters - 1 more, until each has taken what it can.
    void on_writers(void (State::*work)()) {
        std::vector<std::thread> helpers;
        try {
            for (std::size_t i = 1; i < std::min(kBatchWriters, items.size()); ++i) {
                helpers.emplace_back([this, work] { (this->*work)(); });
            }
        } catch (const std::system_error&) {
            // Fewer helpers, or none: this thread does what they would have.
        }
        (this->*work)();
        for (auto& helper : helpers) helper.join();
    }

    void run() {
        on_writers(&State::write_items);
        if (written_ahead) {
            contracts::MutexLock lock(gate);
            while (!may_name && !gate_dropped) lock.wait(gate_opened);
        }
        outcome = put_in_place();
    }

    // Lets a batch written ahead go on to its names; `drop`: only to see that it was dropped.
    void open_gate(bool drop) {
        {
            const contracts::MutexLock lock(gate);
            (drop ? gate_dropped : may_name) = true;
        }
        gate_opened.notify_all();
    }

    // Takes written files one by one and names them, until none is left: renames in different folders do not wait
    // for each other, so the batch's names take a third of the time one thread takes.
    void name_items() {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= items.size()) return;
            name_item(items[index], written_ahead);
        }
    }

    // Names the written files and flushes bytes and names together, once for the whole batch (a flush costs the
    // same for one file as for a hundred); on failure nothing it created is left. The caller commits rows that hold
    // the files only after this returns, so a row never points at a file a crash could have cut.
    [[nodiscard]] std::expected<WrittenBlobs, StoreError> put_in_place() {
        WrittenBlobs written;
        written.addresses.reserve(items.size());
        for (const auto& item : items) written.addresses.push_back(item.address);
        auto fail = [&](StoreError error) -> std::expected<WrittenBlobs, StoreError> {
            remove_temporaries();
            discard_created_blob_files(*store, written.created);
            return std::unexpected(std::move(error));
        };
        if (dropped.load()) return fail(StoreError::invalid(texts::kBlobBatchFinished));
        std::vector<Fingerprint> existing;  // put there by another writer meanwhile: checked like any file found
        for (auto& item : items) {
            if (item.failure) return fail(std::move(*item.failure));
        }
        // A file found in place may be one a killed process named but never flushed: it is flushed with the rest.
        if (items.empty()) return written;

        FileDescriptor root(::open((store->data_dir() / "blobs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) return fail(StoreError(last_error()));
        {
            if (hooks.before_renames) hooks.before_renames();
            next.store(0);
            const auto to_name =
                std::ranges::count_if(items, [](const BatchItem& item) { return !item.temporary.empty(); });
            if (to_name > kNamedByOneThread) {
                on_writers(&State::name_items);
            } else {
                name_items();
            }
            // In the batch's order, so that what is created and what is found is told as one thread named them.
            std::optional<std::error_code> stopped;
            for (auto& item : items) {
                if (!item.named) continue;
                if (!item.renamed) {
                    written.created.push_back(item.address);
                } else if (item.renamed == std::errc::file_exists) {
                    // The same content came twice in the batch, or another writer put it there first: its file is
                    // checked like any existing one.
                    existing.push_back(item.address);
                } else if (!stopped) {
                    stopped = item.renamed;
                }
            }
            if (stopped) return fail(StoreError(*stopped));
            // Dropped while its files were named (the caller's rows failed meanwhile): the dropping ended the naming
            // where it was, so both the files named and the temporaries not yet named go.
            if (dropped.load()) return fail(StoreError::invalid(texts::kBlobBatchFinished));
            if (hooks.before_names_flushed) hooks.before_names_flushed();
            if (::syncfs(root.get()) != 0) return fail(StoreError(last_error()));
        }
        std::sort(existing.begin(), existing.end());
        existing.erase(std::unique(existing.begin(), existing.end()), existing.end());
        for (const auto& address : existing) {
            if (auto verified = verify_in_place(blob_file_path(*store, address), address); !verified) {
                return fail(std::move(verified.error()));
            }
        }
        return written;
    }

    void join() {
        if (joined) return;
        joined = true;
        if (coordinator.joinable()) {
            coordinator.join();
        } else {
            run();  // no thread could be started: the work is done here
        }
    }
};

BlobBatchWrite::BlobBatchWrite(const Store& store, std::span<const std::span<const std::uint8_t>> contents,
                               BlobBatchHooks hooks, std::span<const Fingerprint> addresses, BlobBatchStart start)
    : state_(std::make_unique<State>()) {
    state_->store = &store;
    state_->written_ahead = start == BlobBatchStart::WrittenAhead;
    state_->contents.assign(contents.begin(), contents.end());
    if (addresses.size() == contents.size()) state_->addresses.assign(addresses.begin(), addresses.end());
    state_->hooks = std::move(hooks);
    state_->items.resize(contents.size());
    try {
        state_->coordinator = std::thread([state = state_.get()] { state->run(); });
    } catch (const std::system_error&) {
        // finish() does it all on the caller's thread.
    }
}

BlobBatchWrite::~BlobBatchWrite() {
    if (!state_ || state_->joined) return;
    state_->dropped.store(true);
    state_->open_gate(true);
    state_->next.store(state_->items.size());
    state_->join();
    // The files it put in place were for rows that will not be written.
    if (state_->outcome && *state_->outcome) discard_created_blob_files(*state_->store, (*state_->outcome)->created);
}

BlobBatchWrite::BlobBatchWrite(BlobBatchWrite&&) noexcept = default;
BlobBatchWrite& BlobBatchWrite::operator=(BlobBatchWrite&& other) noexcept {
    if (this != &other) {
        BlobBatchWrite dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

void BlobBatchWrite::name_files() {
    if (state_ && state_->written_ahead) state_->open_gate(false);
}

bool BlobBatchWrite::finished() const noexcept {
    return !state_ || state_->joined;
}

std::expected<WrittenBlobs, StoreError> BlobBatchWrite::finish() {
    if (!state_ || state_->joined) return std::unexpected(StoreError::invalid(texts::kBlobBatchFinished));
    name_files();
    state_->join();
    return std::move(*state_->outcome);
}

namespace {

std::atomic<std::uint64_t> flushes_asked{0};

}  // namespace

void start_blob_file_system_flush(const Store& store) {
    static std::atomic<bool> flushing{false};
    flushes_asked.fetch_add(1);
    if (flushing.exchange(true)) return;  // the one under way writes back what waits now as well
    // The blobs' folder may not exist yet in a new store; the store's own folder is on the same file system.
    FileDescriptor root(::open((store.data_dir() / "blobs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) root = FileDescriptor(::open(store.data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        flushing.store(false);
        return;
    }
    try {
        // Detached: a quit never waits for it, and it holds nothing of the store's but its own descriptor.
        std::thread([fd = std::move(root)]() mutable {
            (void)::syncfs(fd.get());
            fd.reset();
            flushing.store(false);
        }).detach();
    } catch (const std::system_error&) {
        flushing.store(false);  // no thread: the batches' own flushes do it all
    }
}

std::uint64_t blob_file_system_flushes_asked() noexcept {
    return flushes_asked.load();
}

std::expected<WrittenBlobs, StoreError> write_blob_files(const Store& store,
                                                         std::span<const std::span<const std::uint8_t>> contents,
                                                         const BlobBatchHooks& hooks) {
    BlobBatchWrite batch(store, contents, hooks);
    return batch.finish();
}

void discard_created_blob_files(const Store& store, std::span<const Fingerprint> created) {
    for (const auto& address : created) ::unlink(blob_file_path(store, address).c_str());
}

void discard_unheld_blob_files(Store& store, std::span<const Fingerprint> created) {
    if (created.empty()) return;
    auto unheld = read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Fingerprint>, StoreError> {
        std::vector<Fingerprint> orphans;
        for (const auto& address : created) {
            auto held = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM blobs WHERE hash=?1)", {address});
            if (!held) return std::unexpected(StoreError(std::move(held.error())));
            if (!*held) orphans.push_back(address);
        }
        return orphans;
    });
    // Where the rows cannot be read, every file stays: a stray file costs space, a removed held one loses content.
    if (unheld) discard_created_blob_files(store, *unheld);
}

std::expected<std::int64_t, SqlError> add_blob_reference(sqlite3& db, const Fingerprint& address, std::uint64_t size) {
    return run_statement(db,
                         "INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES (?1,?2,?2,1,unixepoch())"
                         " ON CONFLICT(hash) DO UPDATE SET refcount=refcount+1",
                         {address, static_cast<std::int64_t>(size)});
}

std::expected<Fingerprint, StoreError> store_blob(Store& store, std::span<const std::uint8_t> content) {
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto address = write_blob_file(store, content);
    if (!address) return address;
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto added = add_blob_reference(**connection, *address, content.size());
    if (!added) return std::unexpected(StoreError(std::move(added.error())));
    return address;
}

std::expected<Bytes, StoreError> read_blob(const Store& store, const Fingerprint& address) {
    return read_verified(store, address, std::numeric_limits<std::uint64_t>::max(), false);
}

std::expected<Bytes, StoreError> read_blob_limited(const Store& store, const Fingerprint& address,
                                                   std::uint64_t limit) {
    return read_verified(store, address, limit, true);
}

std::expected<void, StoreError> release_blob(Store& store, const Fingerprint& address) {
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto changed = release_blob_reference(**connection, address);
    if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
    if (*changed == 0) return std::unexpected(StoreError::conflict(texts::kBlobNotRetained));
    return {};
}

std::string store_directory_digest(const Store& store) {
    return contracts::fingerprint_to_hex(Fingerprint::of(std::string_view(store.data_dir().native())));
}

std::expected<std::uint64_t, StoreError> remove_temporary_blob_files(const std::filesystem::path& data_dir) {
    std::uint64_t removed = 0;
    std::error_code error;
    const auto root = data_dir / "blobs";
    if (!std::filesystem::exists(root, error)) return removed;
    // Only the two levels of folders the store makes, so that nothing else under the folder is ever touched.
    for (const auto& first : std::filesystem::directory_iterator(root, error)) {
        if (!first.is_directory() || first.path().filename().string().size() != 2) continue;
        for (const auto& second : std::filesystem::directory_iterator(first.path(), error)) {
            if (!second.is_directory() || second.path().filename().string().size() != 2) continue;
            for (const auto& entry : std::filesystem::directory_iterator(second.path(), error)) {
                if (!is_temporary_name(entry.path().filename().string()) || !entry.is_regular_file()) continue;
                if (::unlink(entry.path().c_str()) == 0) ++removed;
            }
            if (error) return std::unexpected(StoreError(error));
        }
        if (error) return std::unexpected(StoreError(error));
    }
    if (error) return std::unexpected(StoreError(error));
    return removed;
}

}  // namespace quillpost::store
