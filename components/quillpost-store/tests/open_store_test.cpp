/*
 * Exercises open_store on real folders and SQLite files: creation, migration, the repairs made on
 * reopening, locking, permissions, and names taken by something that is not a regular file. The
 * tests share one fixture that supplies the paths, and usually bring the folder into some state,
 * open the store and then read the result back through a second connection. State is prepared
 * either through a store that is closed by the end of an inner block, or through a direct SQLite
 * connection that skips open_store. Those inner blocks matter, because a store that is still open
 * changes what the next open does to the same folder.
 */
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "connections.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/testing/planted_files.hpp"
#include "schema_support.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace open_store_test {

using namespace std::chrono_literals;
using testing::count;
using testing::exec;
using testing::text;

// Holds an exclusive flock on a file, as another process would.
class HeldLock {
  public:
    // flock belongs to the open file description, so this lock conflicts with one taken through
    // another open of the file even inside the same process. The folder must exist already, while
    // O_CREAT lets the lock be taken before a store has made the file. The call has no LOCK_NB, so
    // it waits if the lock is already held.
    explicit HeldLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT, 0644)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { release(); }
    void release() {
        // Closing the only descriptor drops the flock. The exchange leaves -1 behind, so the
        // destructor does nothing after an explicit release and cannot close a descriptor number
        // that was reused in the meantime.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

// The fixture outlives the locals of a test body, so stores and connections declared there are
// closed before dir_ is destroyed.
class OpenStoreTest : public ::testing::Test {
  protected:
    // Only names the folder and does not create it. A test that needs it before the first
    // open_store, for a direct connection or a lock file, has to create it.
    std::filesystem::path folder() const { return dir_.path() / "profile-default"; }
    std::filesystem::path database() const { return folder() / kDatabaseFileName; }
    // Reaches the database without open_store, so a test can lay down a schema of its own
    // beforehand, or see exactly what a refused open left behind.
    ConnectionHandle direct() { return testing::open_test_db(database()); }

    testing::TempDir dir_;
};

TEST_F(OpenStoreTest, MissingFolderGetsANewDatabaseAtTheCurrentVersion) {
    auto store = open_store(folder());
    ASSERT_TRUE(store) << to_string(store.error());
    EXPECT_TRUE(std::filesystem::exists(folder() / kStartupLockName));
    EXPECT_EQ((*store)->data_dir(), std::filesystem::canonical(folder()));
    auto reader = open_read_connection(**store);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_schema_version(**reader).value(), kCurrentSchemaVersion);
    // A new database has no folders, so the sequence starts at 0. The reopening test below sees it
    // become 8 once a folder with id 8 exists.
    EXPECT_EQ(load_setting_json(**reader, "internal.folder_sequence").value(), "0");
    EXPECT_EQ(count(**reader, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 15);
}

TEST_F(OpenStoreTest, ReopeningRunsTheRepairsButNoMigration) {
    std::string device;
    {
        auto store = open_store(folder());
        ASSERT_TRUE(store);
        auto written =
            write_transaction(**store, [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                // Sets up rows that disagree with each other: folder 8 claims 99 messages with 99
                // unread but holds two, one of them seen, and the sync markers name account 3,
                // which exists, and account 77, which does not.
                auto done = execute_batch(
                    db,
                    "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
                    " VALUES(3,'imap','A','a','#000000','{}',0);"
                    "INSERT INTO folders(id,account_id,name,full_path,total_count,unread_count) "
                    "VALUES(8,3,'I','I',99,99);"
                    "INSERT INTO messages(account_id,folder_id,received_at,from_json,seen) VALUES(3,8,0,'[]',0),"
                    " (3,8,0,'[]',1);"
                    "INSERT INTO settings "
                    "VALUES('internal.sync_staging.3','true'),('internal.sync_staging.77','true')");
                if (!done) return std::unexpected(done.error());
                return {};
            });
        ASSERT_TRUE(written) << to_string(written.error());
        auto reader = open_read_connection(**store);
        device = text(**reader, "SELECT device FROM configuration_meta");
    }
    auto store = open_store(folder());
    ASSERT_TRUE(store);
    auto reader = open_read_connection(**store);
    // The device value was read before the first store closed. Finding it unchanged shows that the
    // second open did not write this row anew.
    EXPECT_EQ(text(**reader, "SELECT device FROM configuration_meta"), device);
    // The counts are recomputed from the messages: two rows, of which one has seen=0, turn 99/99
    // into 2/1.
    EXPECT_EQ(text(**reader, "SELECT total_count||'/'||unread_count FROM folders WHERE id=8"), "2/1");
    // The marker of the existing account 3 is cleared, while the one for 77, which matches no
    // account row, stays.
    EXPECT_FALSE(setting_exists(**reader, "internal.sync_staging.3").value());
    EXPECT_TRUE(setting_exists(**reader, "internal.sync_staging.77").value());
    EXPECT_EQ(load_setting_json(**reader, "internal.folder_sequence").value(), "8");
}

TEST_F(OpenStoreTest, StringSettingsAreReadOnAReaderConnection) {
    auto store = open_store(folder());
    ASSERT_TRUE(store);
    auto written = write_transaction(
        **store, [](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            // The stored value is JSON text with spaces around it. The read below must give the
            // bare string, without the quotes or the spaces. A missing key reads as an empty
            // optional and not as an error, and a number is refused with a Json error.
            if (auto put = put_setting(db, "internal.drive.url.1", " \"https://drive.example\" "); !put) {
                return std::unexpected(put.error());
            }
            if (auto put = put_setting(db, "internal.number", "5"); !put) return std::unexpected(put.error());
            changes.push_back(settings_change());
            return {};
        });
    ASSERT_TRUE(written);
    EXPECT_EQ(read_setting_task(**store, "internal.drive.url.1").value(), "https://drive.example");
    EXPECT_EQ(read_setting_task(**store, "internal.drive.url.2").value(), std::nullopt);
    EXPECT_EQ(read_setting_task(**store, "internal.number").error().kind(), StoreErrorKind::Json);
}

TEST_F(OpenStoreTest, UnsupportedVersionsLeaveTheFileUnchanged) {
    // Covers values on both sides of the supported range: 0 and -1 below it, and one more than the
    // current version above it.
    for (const std::string& version :
         {std::string("0"), std::string("-1"), std::to_string(kCurrentSchemaVersion + 1)}) {
        // Starts again from an empty folder, as the CREATE TABLE below would fail on the table
        // left by the previous round.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        {
            auto db = direct();
            exec(*db, std::string("CREATE TABLE schema_version(version INTEGER NOT NULL); "
                                  "INSERT INTO schema_version VALUES(") +
                          version + ")");
        }
        auto store = open_store(folder());
        ASSERT_FALSE(store) << version;
        EXPECT_EQ(store.error().text(), texts::kUnsupportedSchemaVersion);
        auto db = direct();
        // The one entry is the schema_version table made above, so the refused open added no
        // table, index or trigger.
        EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master"), 1);
    }
}

// A version table with no row is a different case from an unsupported number: the open fails with
// an Sql error, and the count of 1 shows that whatever it began to create was not kept.
TEST_F(OpenStoreTest, VersionTableWithoutRowFailsAtCreation) {
    std::filesystem::create_directories(folder());
    {
        auto db = direct();
        exec(*db, "CREATE TABLE schema_version(version INTEGER NOT NULL)");
    }
    auto store = open_store(folder());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StoreErrorKind::Sql);
    auto db = direct();
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(OpenStoreTest, FailedStepIsResumedByTheNextOpen) {
    OpenOptions failing;
    // Replaces one step that the migrations call with a failure. Its Json error must come out of
    // open_store as it is, which the kind check below relies on.
    failing.migrations.list_profile_ids = [](sqlite3&) -> std::expected<void, StoreError> {
        return std::unexpected(StoreError::json("broken"));
    };
    auto failed = open_store(folder(), failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreErrorKind::Json);
    {
        auto db = direct();
        // The steps finished before the failing one stay committed, so the file stands at version
        // 19 and the next open, with default options, goes on from there.
        EXPECT_EQ(read_schema_version(*db).value(), 19);
    }
    // Every lock was released: the next open neither waits nor fails.
    auto store = open_store(folder());
    ASSERT_TRUE(store) << to_string(store.error());
    auto reader = open_read_connection(**store);
    EXPECT_EQ(read_schema_version(**reader).value(), kCurrentSchemaVersion);
}

TEST_F(OpenStoreTest, AbandonedStagingIsReclaimedAndCollectedUnlessItsLockIsHeld) {
    // The same address appears in three forms: 64 hex digits as the file name, 32 bytes of 0xaa in
    // the fingerprint, and the x'...' literals in the SQL. They must agree, or the row and the
    // file would describe different blobs.
    const std::string hash(64, 'a');
    {
        auto store = open_store(folder());
        ASSERT_TRUE(store);
        contracts::Fingerprint address;
        address.bytes.fill(0xaa);
        const auto file = blob_file_path(**store, address);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "content";
        auto written =
            write_transaction(**store, [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                // The blob row gives size 7, the length of "content", and a refcount of 1, which
                // stands for the staging row 'r1'. Once that row is reclaimed nothing refers to
                // the blob, so its row and its file can both go.
                auto done = execute_batch(db, "INSERT INTO blobs VALUES(x'" + std::string(64, 'a') +
                                                  "',7,7,0,1,0);"
                                                  "INSERT INTO cache_staging VALUES('r1',x'" +
                                                  std::string(64, 'a') + "',0)");
                if (!done) return std::unexpected(done.error());
                return {};
            });
        ASSERT_TRUE(written);
    }
    {
        // While the staging lock is held the staged row counts as in use, so this open must leave
        // it and the refcount alone. Declared before the store, the lock is released only after
        // the store has closed.
        HeldLock staging(folder() / kContentStagingLockName);
        auto store = open_store(folder());
        ASSERT_TRUE(store);
        auto reader = open_read_connection(**store);
        EXPECT_EQ(count(**reader, "SELECT count(*) FROM cache_staging"), 1);
        EXPECT_EQ(count(**reader, "SELECT refcount FROM blobs"), 1);
    }
    auto store = open_store(folder());
    ASSERT_TRUE(store);
    auto reader = open_read_connection(**store);
    EXPECT_EQ(count(**reader, "SELECT count(*) FROM cache_staging"), 0);
    EXPECT_EQ(count(**reader, "SELECT count(*) FROM blobs"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder() / "blobs" / "aa" / "aa" / hash));
}

TEST_F(OpenStoreTest, SecondOpenerWaitsForTheStartupLock) {
    std::filesystem::create_directories(folder());
    HeldLock other(folder() / kStartupLockName);
    // The open has to run on another thread, since it blocks until this one releases the lock. Put
    // nothing that may return early between here and release(): the future is destroyed before the
    // lock, and its destructor waits for the thread, so the test would hang.
    auto opening = std::async(std::launch::async, [&] { return open_store(folder()); });
    EXPECT_EQ(opening.wait_for(100ms), std::future_status::timeout);
    other.release();
    auto store = opening.get();
    ASSERT_TRUE(store) << to_string(store.error());
    // Both stores of the folder share one writer queue.
    auto again = open_store(folder());
    ASSERT_TRUE(again);
    EXPECT_EQ((*store)->writer_queue().get(), (*again)->writer_queue().get());
}

TEST_F(OpenStoreTest, FolderIsKnownByItsCanonicalPathAndAnUncreatableOneFailsWithIo) {
    auto store = open_store(folder());
    ASSERT_TRUE(store) << to_string(store.error());
    const auto link = dir_.path() / "link";
    std::filesystem::create_directory_symlink(folder(), link);
    // A roundabout spelling of the same folder: link/. is the folder, .. is its parent, and link
    // leads back into it. Both the data directory and the shared writer queue must come out the
    // same, and the first store stays open so that there is a queue to share.
    auto linked = open_store(link / "." / ".." / "link");
    ASSERT_TRUE(linked) << to_string(linked.error());
    EXPECT_EQ((*linked)->data_dir(), (*store)->data_dir());
    EXPECT_EQ((*linked)->writer_queue().get(), (*store)->writer_queue().get());

    const auto file = dir_.path() / "plain-file";
    std::ofstream(file) << "x";
    // The parent is a regular file, so the directory cannot be made. The exists() check below does
    // not throw, because a path that runs through a non-directory counts as not found.
    auto refused = open_store(file / "profile-default");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(file / "profile-default"));
}

unsigned mode_of(const std::filesystem::path& path) {
    // lstat reports on the name itself and not on what a link leads to. The mask drops the file
    // type and keeps the permission bits together with setuid, setgid and sticky.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(OpenStoreTest, TheFolderIsTheUsersAloneNewOrEarlier) {
    // With this mask, files and folders made with ordinary modes would come out as 0644 and 0755,
    // so the private modes checked below cannot be owed to a strict umask. The mask belongs to the
    // whole process, hence the restore at the end.
    const auto old_mask = ::umask(022);
    // An earlier folder as the program used to leave it: open to all, its database readable by all.
    const auto earlier = dir_.path() / "earlier";
    {
        auto store = open_store(earlier);
        ASSERT_TRUE(store) << to_string(store.error());
    }
    std::filesystem::permissions(earlier, std::filesystem::perms(0755));
    std::filesystem::permissions(earlier / kDatabaseFileName, std::filesystem::perms(0644));

    // The loop variable hides the fixture's folder() inside the body, but the list is evaluated
    // outside its scope and still calls the method.
    for (const auto& folder : {folder(), earlier}) {
        auto store = open_store(folder);
        ASSERT_TRUE(store) << to_string(store.error());
        auto stored = store_blob(**store, std::string_view("private"));
        ASSERT_TRUE(stored) << to_string(stored.error());
        // The writer stays open during the walk below, because SQLite removes the -wal file when
        // the last connection closes, and that file's mode is to be checked too.
        auto writer = open_write_connection(**store);
        ASSERT_TRUE(writer);
        exec(**writer, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");

        EXPECT_EQ(mode_of(folder), 0700U) << folder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            // Folders and files alike must give nothing to group or others. Regular files must in
            // addition be exactly 0600.
            EXPECT_EQ(mode_of(entry.path()) & 077, 0U) << entry.path();
            if (entry.is_regular_file()) {
                EXPECT_EQ(mode_of(entry.path()), 0600U) << entry.path();
            }
        }
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(kDatabaseFileName) + "-wal")));
    }
    ::umask(old_mask);
}

TEST_F(OpenStoreTest, TemporaryBlobFilesAreRemovedOnceNoStoreHoldsTheFolder) {
    const auto blobs = folder() / "blobs" / "3f" / "a2";
    const auto left = blobs / ".tmpAb3dE9";
    // Near misses that must survive: five characters after .tmp where the removed file has six, an
    // unrelated name, and a matching name directly under blobs instead of two levels further down.
    const auto kept = {blobs / ".tmpAb3dE", blobs / "notes.txt", folder() / "blobs" / ".tmpAb3dE9"};
    {
        auto first = open_store(folder());
        ASSERT_TRUE(first) << to_string(first.error());
        std::filesystem::create_directories(blobs);
        for (const auto& path : kept) std::ofstream(path) << "x";
        std::ofstream(left) << "half a body";
        // Another store of the folder is open: a writer of it may be between creating and renaming.
        auto second = open_store(folder());
        ASSERT_TRUE(second) << to_string(second.error());
        EXPECT_TRUE(std::filesystem::exists(left));
    }
    auto alone = open_store(folder());
    ASSERT_TRUE(alone) << to_string(alone.error());
    EXPECT_FALSE(std::filesystem::exists(left));
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// A FIFO, socket or folder where the database, its log, its shared memory, its rollback journal or the start-up lock
// should be: the open is refused at once with an error that names the file, and once the name is free the store
// opens. A blob's file is read the same way.
TEST_F(OpenStoreTest, SomethingPlantedAtAFileOfTheStoreIsRefusedAtOnce) {
    using quillpost::testing::ends_within;
    using quillpost::testing::kPlantedStepBound;
    using quillpost::testing::plant;
    const std::string database(kDatabaseFileName);
    const std::string names[] = {database, database + "-wal", database + "-shm", database + "-journal",
                                 std::string(kStartupLockName)};
    for (const auto& name : names) {
        for (const auto kind : quillpost::testing::kPlantedKinds) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(kind) << " at " << name);
            // The returned store is a temporary that dies at the end of this statement, so the
            // folder holds a complete but closed store when something is planted in it.
            ASSERT_TRUE(open_store(folder()));
            const auto path = folder() / name;
            plant(path, kind);
            // Starts out holding a value, a null pointer, so the ASSERT_FALSE below passes only if
            // the open really ran and returned an error. The time bound is there because opening a
            // FIFO can block until the other end is opened.
            std::expected<std::shared_ptr<Store>, StoreError> opened;
            ASSERT_TRUE(ends_within([&] { opened = open_store(folder()); }, kPlantedStepBound, {path}));
            ASSERT_FALSE(opened);
            // The start-up lock and the database files are refused along different paths: the lock
            // gives an Io error with a code, the SQLite files an Sql error whose text carries the
            // path.
            if (name == kStartupLockName) {
                ASSERT_EQ(opened.error().kind(), StoreErrorKind::Io);
                EXPECT_EQ(opened.error().get<store_error::Io>()->code, contracts::RegularFileError::NotARegularFile);
            } else {
                ASSERT_EQ(opened.error().kind(), StoreErrorKind::Sql) << to_string(opened.error());
                EXPECT_NE(to_string(opened.error()).find(path.string() + " is not a regular file"), std::string::npos)
                    << to_string(opened.error());
            }
            // remove_all and not remove, since one of the planted kinds is a folder.
            std::filesystem::remove_all(path);
            auto reopened = open_store(folder());
            ASSERT_TRUE(reopened) << to_string(reopened.error());
        }
    }

    auto store = open_store(folder());
    ASSERT_TRUE(store) << to_string(store.error());
    auto stored = store_blob(**store, std::string_view("a body"));
    ASSERT_TRUE(stored) << to_string(stored.error());
    const auto blob = blob_file_path(**store, *stored);
    // A blob's path is longer than a socket's name may be.
    for (const auto kind : {quillpost::testing::Planted::Fifo, quillpost::testing::Planted::Folder}) {
        SCOPED_TRACE(::testing::PrintToString(kind));
        plant(blob, kind);
        std::expected<Bytes, StoreError> read;
        ASSERT_TRUE(ends_within([&] { read = read_blob(**store, *stored); }, kPlantedStepBound, {blob}));
        ASSERT_FALSE(read);
        ASSERT_EQ(read.error().kind(), StoreErrorKind::Io);
        EXPECT_EQ(read.error().get<store_error::Io>()->code, contracts::RegularFileError::NotARegularFile);
    }
}

// A link where the database, its log, its shared memory or its rollback journal should be, to a file of another
// folder or to nothing: the open is refused with an error that names the file, the file it leads to keeps its mode
// and nothing is made where a dangling one leads.
TEST_F(OpenStoreTest, ALinkAtAFileOfTheStoreIsRefusedAndLeavesItsTargetAlone) {
    const std::string base(kDatabaseFileName);
    const auto outside = dir_.path() / "elsewhere";
    std::filesystem::create_directories(outside);
    for (const auto& name : {base, base + "-wal", base + "-shm", base + "-journal"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(name + (dangling ? ", dangling" : ", to a file"));
            // Each combination begins with a new store, so nothing from the previous link or
            // refusal affects it.
            std::filesystem::remove_all(folder());
            ASSERT_TRUE(open_store(folder()));
            const auto path = folder() / name;
            const auto target = outside / (name + (dangling ? ".absent" : ".kept"));
            if (!dangling) {
                // The store's own database, as a copy kept elsewhere would be.
                std::filesystem::copy_file(database(), target, std::filesystem::copy_options::overwrite_existing);
                ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
            }
            // Clears the name, as create_symlink fails on an existing one. For a log or journal
            // that is not there this does nothing.
            std::filesystem::remove(path);
            std::filesystem::create_symlink(target, path);
            auto opened = open_store(folder());
            ASSERT_FALSE(opened);
            EXPECT_NE(to_string(opened.error()).find(path.string() + " is not a regular file"), std::string::npos)
                << to_string(opened.error());
            if (dangling) {
                // symlink_status looks at the name without following it, so anything created at
                // the target would be noticed, even a link that leads nowhere.
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << target;
            } else {
                struct stat info {};
                ASSERT_EQ(::stat(target.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0644U);
            }
            // Removes the link and not the file it leads to, which is why the target is removed
            // separately.
            std::filesystem::remove(path);
            std::filesystem::remove(target);
        }
    }
}

}  // namespace open_store_test
}  // namespace quillpost::store
