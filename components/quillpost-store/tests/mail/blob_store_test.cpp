/*
 * Checks that blob contents and their reference counts stay in step between the rows of the blobs
 * table and the files below the blobs folder. The tests act through the store's calls and then
 * look at both sides themselves: refcount reads the row, files_under lists the files, and damage
 * spoils a file in place. Content is addressed by its fingerprint, so a test can work out the
 * address of something it never stored. Some tests go a level lower, to write_blob_file and
 * BlobBatchWrite, where a hook, a fixed random source or a forked process decides what happens
 * around the temporary name.
 */
#include "connections.hpp"
#include "quillpost/store/blobs/blob_store.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "mail_support.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace blob_store_test {

using contracts::Fingerprint;

// The span views the text without copying it, so the text has to outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Temporary files are listed along with the named ones, so a count of one after a store also shows
// that no temporary was left behind. Directories are passed over. The check for a missing root is
// needed because the iterator throws on a path that does not exist.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

class BlobStoreTest : public StoreFixture {
  protected:
    // Gives -1 when there is no row, which keeps a collected blob apart from one that is still
    // recorded with a count of 0.
    std::int64_t refcount(const Fingerprint& address) {
        auto value = query_value<std::int64_t>(db(), "SELECT refcount FROM blobs WHERE hash=?1", {address});
        return value.value_or(-1);
    }
    // Opening for both reading and writing keeps the file's length, where writing alone would
    // truncate it. Just the first byte changes: "precious" becomes "Xrecious", so the damage shows
    // in the content and not in the size. The content must not be empty or begin with X.
    void damage(const Fingerprint& address) {
        std::fstream file(blob_file_path(store(), address), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file.put('X');
    }
};

TEST_F(BlobStoreTest, SameBytesTwiceShareOneFileAndOneRow) {
    auto first = store_blob(store(), "hello");
    ASSERT_TRUE(first) << to_string(first.error());
    // A creation time no real store would write: if the second store replaced the row instead of
    // raising its count, the 1 would be gone.
    run("UPDATE blobs SET created_at=1");
    auto second = store_blob(store(), "hello");
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, Fingerprint::of(std::string_view("hello")));
    EXPECT_EQ(refcount(*first), 2);
    EXPECT_EQ(value("SELECT created_at FROM blobs"), 1);
    // Folds two columns into one number: size 5 and stored_size 5 give 5*10+5 = 55.
    EXPECT_EQ(value("SELECT size*10+stored_size FROM blobs"), 55);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);
    auto read = read_blob(store(), *first);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), "hello");
}

TEST_F(BlobStoreTest, LayoutIsTwoLevelsOfTwoDigits) {
    Fingerprint address;
    // A zero byte shows that the leading digit is kept, as the folder must be "00" and not "0".
    // With 0xff next, the path is blobs/00/ff/ followed by the full hex name, which repeats those
    // four digits.
    address.bytes[0] = 0x00;
    address.bytes[1] = 0xff;
    auto path = blob_file_path(store(), address);
    EXPECT_EQ(path.parent_path().filename(), "ff");
    EXPECT_EQ(path.parent_path().parent_path().filename(), "00");
    EXPECT_EQ(path.parent_path().parent_path().parent_path(), dir() / "blobs");
    EXPECT_EQ(path.filename().string(), contracts::fingerprint_to_hex(address));
}

TEST_F(BlobStoreTest, EmptyContentIsStored) {
    auto address = store_blob(store(), "");
    ASSERT_TRUE(address);
    // Empty content has a fingerprint like any other, and its file exists with a length of 0.
    EXPECT_EQ(*address, Fingerprint::of(std::string_view()));
    EXPECT_EQ(std::filesystem::file_size(blob_file_path(store(), *address)), 0u);
}

TEST_F(BlobStoreTest, ReleaseBelowZeroOrOfUnknownContentIsRefused) {
    auto address = store_blob(store(), "x");
    ASSERT_TRUE(address);
    EXPECT_TRUE(release_blob(store(), *address));
    // The last release leaves the row in place with a count of 0; removing the row and the file is
    // left to the collection.
    EXPECT_EQ(refcount(*address), 0);
    auto again = release_blob(store(), *address);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kBlobNotRetained);
    // The refused release must not have taken the count to -1.
    EXPECT_EQ(refcount(*address), 0);
    auto unknown = release_blob(store(), Fingerprint::of(std::string_view("never")));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), StoreErrorKind::Conflict);
}

TEST_F(BlobStoreTest, DamagedFileFailsReadsAndNewStores) {
    auto address = store_blob(store(), "precious");
    ASSERT_TRUE(address);
    damage(*address);
    auto read = read_blob(store(), *address);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), texts::kBlobIntegrityFailed);
    // Storing known content again does not trust the file already under its name. The bytes
    // differ, so the store is refused and the count stays at 1 instead of gaining a reference to
    // damaged content.
    auto stored = store_blob(store(), "precious");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text(), texts::kBlobContentMismatch);
    EXPECT_EQ(refcount(*address), 1);
}

TEST_F(BlobStoreTest, LimitedReadRefusesFromTheSizeAlone) {
    auto address = store_blob(store(), "0123456789");
    ASSERT_TRUE(address);
    // The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9.
    auto exact = read_blob_limited(store(), *address, 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 10u);
    auto over = read_blob_limited(store(), *address, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), texts::kResourceExceedsLimit);
    // The limit of 100 is generous so that the error can come from nothing but the absent file.
    auto missing = read_blob_limited(store(), Fingerprint::of(std::string_view("none")), 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::Io);
}

TEST_F(BlobStoreTest, CollectionSkipsHeldAndReferencedContentsAndCountsMissingFiles) {
    // Each content stands for one case: "held" keeps its count of 1, "referenced" falls to 0 but
    // is named by a message row, and "gone" falls to 0 and has lost its file.
    auto held = store_blob(store(), "held");
    auto referenced = store_blob(store(), "referenced");
    auto gone = store_blob(store(), "gone");
    ASSERT_TRUE(held && referenced && gone);
    ASSERT_TRUE(release_blob(store(), *referenced));
    ASSERT_TRUE(release_blob(store(), *gone));
    std::filesystem::remove(blob_file_path(store(), *gone));
    const auto account = add_account();
    const auto folder = add_folder(account);
    // Inserting the message directly leaves the count at 0, so the row itself is the one thing
    // that keeps this content from being collected.
    run("INSERT INTO messages(account_id,folder_id,blob_hash,received_at,from_json) VALUES(?1,?2,?3,0,'[]')",
        {account, folder, *referenced});

    // The first round collects "gone" although its file is already missing, and counts it. The
    // second finds nothing, which shows that its row went too.
    for (int round = 0; round < 2; ++round) {
        auto collected = collect_unreferenced_blobs(store());
        ASSERT_TRUE(collected) << to_string(collected.error());
        EXPECT_EQ(*collected, round == 0 ? 1u : 0u);
    }
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 2);
    EXPECT_TRUE(std::filesystem::exists(blob_file_path(store(), *referenced)));
    EXPECT_TRUE(read_blob(store(), *held));
}

TEST_F(BlobStoreTest, CollectionRunsInBatchesUntilEmpty) {
    // The number in the text makes 130 different contents; equal ones would share a row and the
    // collected count would fall short.
    for (int i = 0; i < 130; ++i) {
        auto address = store_blob(store(), "content " + std::to_string(i));
        ASSERT_TRUE(address);
        ASSERT_TRUE(release_blob(store(), *address));
    }
    auto collected = collect_unreferenced_blobs(store());
    ASSERT_TRUE(collected);
    EXPECT_EQ(*collected, 130u);
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 0);
    EXPECT_TRUE(files_under(dir() / "blobs").empty());
}

// The child process dies inside the hook, when the temporary file is written but not yet renamed.
// A real process is needed because an error return or an exception would let the writer clean up
// after itself.
TEST_F(BlobStoreTest, CrashBeforeRenameLeavesNoFileUnderTheFinalName) {
    const std::string content(1 << 20, 'q');
    const Fingerprint address = Fingerprint::of(std::string_view(content));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends the child without running destructors or exit handlers, so the temporary file stays
        // as a crash would leave it. Status 0 means the hook was reached; the 1 further down means
        // the write returned without stopping there.
        BlobWriteHooks hooks{.before_rename = [](const std::filesystem::path&) { ::_exit(0); }};
        (void)write_blob_file(store(), bytes_of(content), hooks);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto final_path = blob_file_path(store(), address);
    EXPECT_FALSE(std::filesystem::exists(final_path));
    auto left = files_under(dir() / "blobs");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with(".tmp"));
    // Four characters of ".tmp" and six drawn ones make ten.
    EXPECT_EQ(left[0].filename().string().size(), 10u);

    // The leftover must not get in the way of a later store of the same content.
    auto stored = store_blob(store(), content);
    ASSERT_TRUE(stored) << to_string(stored.error());
    auto read = read_blob(store(), address);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), content.size());
}

// Draws the same name every time.
class FixedRandom : public contracts::RandomSource {
  public:
    // Zero bytes come out as the name ".tmpAAAAAA", the one the test below occupies beforehand.
    void fill(std::span<std::byte> out) override { std::fill(out.begin(), out.end(), std::byte{0}); }
};

TEST_F(BlobStoreTest, EveryTemporaryNameTakenFailsWithTheStoresTextAndFolder) {
    FixedRandom fixed;
    // A second store over the same directory, with its own writer queue. It is given a pointer to
    // the random source, so the source is declared first and destroyed last.
    auto opened = Store::open_pools(dir(), std::make_shared<WriterQueue>(), StoreOptions{.random = &fixed});
    ASSERT_TRUE(opened) << to_string(opened.error());
    const std::string content = "crowded";
    const auto folder = blob_file_path(**opened, Fingerprint::of(std::string_view(content))).parent_path();
    // Nothing has been stored here yet, and opening a file for writing does not create its
    // folders.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".tmpAAAAAA") << "taken";

    auto written = write_blob_file(**opened, bytes_of(content));
    ASSERT_FALSE(written);
    const auto* io = written.error().get<store_error::Io>();
    ASSERT_NE(io, nullptr) << to_string(written.error());
    EXPECT_EQ(io->code, std::errc::file_exists);
    EXPECT_EQ(written.error().text().english(), "too many temporary files exist");
    // The message names the folder, not one temporary file, since no single name is at fault.
    EXPECT_EQ(to_string(written.error()), "Io(too many temporary files exist: " + folder.string() + ")");
}

// A batch written ahead writes every content under a temporary name and looks at no final name until it is told to
// name them: a whole file found under its name then stays, and a torn one (a crash before its flush) is replaced.
// Dropped before that, it leaves nothing it wrote.
TEST_F(BlobStoreTest, ABatchWrittenAheadNamesNothingUntilToldAndLeavesNothingDropped) {
    const std::string whole = "already whole", torn = "torn by a crash", fresh = "never stored";
    auto kept = store_blob(store(), whole);
    auto damaged = store_blob(store(), torn);
    ASSERT_TRUE(kept && damaged);
    damage(*damaged);
    const auto fresh_path = blob_file_path(store(), Fingerprint::of(std::string_view(fresh)));
    // Adds a bool for each file, so the sum is the number of names that begin with ".tmp".
    const auto temporaries = [&] {
        std::size_t count = 0;
        for (const auto& file : files_under(dir() / "blobs")) count += file.filename().string().starts_with(".tmp");
        return count;
    };
    // The batch writes while the test goes on, so the files have to be waited for. After ten
    // seconds the count is returned as it is, and a stalled writer fails the assertion instead of
    // hanging the test.
    const auto written = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (temporaries() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return temporaries();
    };
    // The spans point into the three strings above, which must live as long as both batches. Their
    // order is the order of the addresses in the result.
    const std::vector<std::span<const std::uint8_t>> contents{bytes_of(whole), bytes_of(torn), bytes_of(fresh)};
    {
        BlobBatchWrite dropped(store(), contents, {}, {}, BlobBatchStart::WrittenAhead);
        ASSERT_EQ(written(), 3u);
    }
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_FALSE(std::filesystem::exists(fresh_path));
    // Still unreadable, so the dropped batch did not replace the torn file.
    EXPECT_FALSE(read_blob(store(), *damaged));

    BlobBatchWrite batch(store(), contents, {}, {}, BlobBatchStart::WrittenAhead);
    ASSERT_EQ(written(), 3u);
    EXPECT_FALSE(std::filesystem::exists(fresh_path));
    EXPECT_FALSE(read_blob(store(), *damaged));
    batch.name_files();
    auto finished = batch.finish();
    ASSERT_TRUE(finished) << to_string(finished.error());
    EXPECT_EQ(finished->addresses,
              (std::vector<Fingerprint>{*kept, *damaged, Fingerprint::of(std::string_view(fresh))}));
    // The whole file is absent from this list because it stayed as it was; the torn one counts as
    // created because it was replaced.
    EXPECT_EQ(finished->created, (std::vector<Fingerprint>{*damaged, Fingerprint::of(std::string_view(fresh))}));
    EXPECT_EQ(temporaries(), 0u);
    for (const auto& content : {whole, torn, fresh}) {
        auto read = read_blob(store(), Fingerprint::of(std::string_view(content)));
        ASSERT_TRUE(read) << content;
        EXPECT_EQ(std::string(read->begin(), read->end()), content);
    }
}

TEST_F(BlobStoreTest, LoserOfARaceKeepsTheWinnersFile) {
    const std::string content = "raced";
    const Fingerprint address = Fingerprint::of(std::string_view(content));
    std::filesystem::path temporary;
    // The hook plays the other writer: it puts the finished file under the final name after this
    // write's temporary is complete and before it is renamed. The write must then succeed and
    // remove its own temporary.
    BlobWriteHooks hooks{.before_rename = [&](const std::filesystem::path& path) {
        temporary = path;
        std::ofstream(blob_file_path(store(), address), std::ios::binary) << content;
    }};
    auto written = write_blob_file(store(), bytes_of(content), hooks);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);
}

// Four threads with ten stores each must leave a count of 40 on one row and one file. A lost
// update would show as a smaller count.
TEST_F(BlobStoreTest, ConcurrentStoresOfOneContentCountEveryReference) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (!store_blob(store(), "shared body")) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(refcount(Fingerprint::of(std::string_view("shared body"))), 40);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);
}

TEST_F(BlobStoreTest, DirectoryDigestIsTheDigestOfThePathText) {
    EXPECT_EQ(store_directory_digest(store()),
              contracts::fingerprint_to_hex(Fingerprint::of(std::string_view(dir().native()))));
}

TEST_F(BlobStoreTest, AHolderEndingByAnExceptionBreaksTheBlobLockForGood) {
    {
        // An ordinary release at the end of a scope must leave the lock usable, which the store of
        // "before" then confirms.
        auto released = store().blob_lock().acquire();
        ASSERT_TRUE(released);
    }
    ASSERT_TRUE(store_blob(store(), "before"));
    try {
        auto held = store().blob_lock().acquire();
        ASSERT_TRUE(held);
        // The guard is destroyed while the exception unwinds, and that is what marks the lock as
        // broken.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(store().blob_lock().poisoned());
    auto stored = store_blob(store(), "after");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind(), StoreErrorKind::Conflict);
    EXPECT_EQ(stored.error().text(), texts::kBlobLockPoisoned);
    // The one row is "before": the refused store recorded nothing.
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 1);
    auto collected = collect_unreferenced_blobs(store());
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error().text(), texts::kBlobLockPoisoned);
    EXPECT_EQ(store().blob_lock().acquire().error().text(), texts::kBlobLockPoisoned);
}

}  // namespace blob_store_test
}  // namespace quillpost::store::testing
