#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/texts.hpp"
#include "startup_repairs.hpp"
#include "totals_check.hpp"

namespace quillpost::store::testing {
namespace batch_import_test {

using contracts::LocalId;

MessageImport message_import(std::string_view raw, std::string_view subject) {
    MessageImport message;
    message.projection.raw.assign(raw.begin(), raw.end());
    message.projection.fingerprint = contracts::Fingerprint::of(raw);
    message.projection.received_at = contracts::DateTime::from_unix(1'700'000'000, 0);
    message.envelope.subject = std::string(subject);
    message.document = records::SearchDocument{std::string(subject), "", "", std::string(raw), ""};
    return message;
}

// A batch of `count` distinct messages whose bodies are large enough to take more than one disk block.
std::vector<MessageImport> batch_of(int first, int count) {
    std::vector<MessageImport> batch;
    for (int i = first; i < first + count; ++i) {
        const std::string raw = "Subject: number " + std::to_string(i) + "\r\n\r\n" + std::string(6000, 'a' + i % 26);
        batch.push_back(message_import(raw, "number " + std::to_string(i)));
    }
    return batch;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

// A layer over SQLite's own file system that, once armed, stops the process at a chosen point of writing the
// write-ahead log: before its n-th write, or at its first flush after frames were written (the flush that makes a
// commit durable); or before the n-th write of the database file, which only a checkpoint makes. Installed in a
// child process only.
namespace commit_stop {

std::atomic<int> writes_left{-1};  // below 0: not armed for writes
std::atomic<bool> stop_at_flush{false};
sqlite3_vfs* lower = nullptr;
sqlite3_vfs layer;
sqlite3_io_methods methods;

struct File {
    sqlite3_file base;
    sqlite3_file* lower;
    bool log;
    bool database;
};

sqlite3_file* below(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->lower;
}
bool is_log(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->log;
}
// In write-ahead mode only a checkpoint writes the database file itself.
std::atomic<int> database_writes_left{-1};  // below 0: not armed

std::atomic<bool> frames_written{false};

int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (is_log(file) && writes_left.load() >= 0 && writes_left.fetch_sub(1) == 0) ::kill(::getpid(), SIGKILL);
    if (reinterpret_cast<File*>(file)->database && database_writes_left.load() >= 0 &&
        database_writes_left.fetch_sub(1) == 0) {
        ::kill(::getpid(), SIGKILL);
    }
    // A fresh log gets its header (at offset 0) flushed on its own before the frames.
    if (is_log(file) && offset > 0) frames_written.store(true);
    return below(file)->pMethods->xWrite(below(file), data, amount, offset);
}
int sync(sqlite3_file* file, int flags) {
    if (is_log(file) && stop_at_flush.load() && frames_written.load()) ::kill(::getpid(), SIGKILL);
    return below(file)->pMethods->xSync(below(file), flags);
}

void build_methods(const sqlite3_io_methods& real) {
    methods = real;
    methods.iVersion = std::min(real.iVersion, 3);
    methods.xClose = [](sqlite3_file* f) { return below(f)->pMethods->xClose(below(f)); };
    methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
        return below(f)->pMethods->xRead(below(f), d, n, o);
    };
    methods.xWrite = write;
    methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return below(f)->pMethods->xTruncate(below(f), size);
    };
    methods.xSync = sync;
    methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return below(f)->pMethods->xFileSize(below(f), size);
    };
    methods.xLock = [](sqlite3_file* f, int lock) { return below(f)->pMethods->xLock(below(f), lock); };
    methods.xUnlock = [](sqlite3_file* f, int lock) { return below(f)->pMethods->xUnlock(below(f), lock); };
    methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return below(f)->pMethods->xCheckReservedLock(below(f), out);
    };
    methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return below(f)->pMethods->xFileControl(below(f), op, arg);
    };
    methods.xSectorSize = [](sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); };
    methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return below(f)->pMethods->xDeviceCharacteristics(below(f));
    };
    methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return below(f)->pMethods->xShmMap(below(f), page, size, extend, out);
    };
    methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return below(f)->pMethods->xShmLock(below(f), offset, n, flags);
    };
    methods.xShmBarrier = [](sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); };
    methods.xShmUnmap = [](sqlite3_file* f, int remove) { return below(f)->pMethods->xShmUnmap(below(f), remove); };
    methods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
        return below(f)->pMethods->xFetch(below(f), offset, amount, out);
    };
    methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
        return below(f)->pMethods->xUnfetch(below(f), offset, page);
    };
}

int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* wrapped = reinterpret_cast<File*>(file);
    wrapped->lower = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    wrapped->log = (flags & SQLITE_OPEN_WAL) != 0;
    wrapped->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = lower->xOpen(lower, name, wrapped->lower, flags, out_flags);
    if (wrapped->lower->pMethods == nullptr) {
        wrapped->base.pMethods = nullptr;
        return rc;
    }
    if (methods.xWrite == nullptr) build_methods(*wrapped->lower->pMethods);
    wrapped->base.pMethods = &methods;
    return rc;
}

// Makes the layer the default for every connection the process opens from now on.
void install() {
    lower = sqlite3_vfs_find(nullptr);
    layer = *lower;
    layer.zName = "commit-stop";
    layer.szOsFile = static_cast<int>(sizeof(File)) + lower->szOsFile;
    layer.xOpen = open;
    sqlite3_vfs_register(&layer, 1);
}

}  // namespace commit_stop

class BatchImportTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        auto local = ensure_local_account(store(), {});
        ASSERT_TRUE(local);
        inbox_ = value("SELECT id FROM folders WHERE role='inbox'");
    }

    // What every store must show after any stop of an import: each message whole (its blob row held, its file
    // complete under its name, its full-text entry present), no complete file under a wrong name, and only whole
    // batches of `batch` messages.
    void expect_no_half_message(int batch) {
        auto reopened = open_store(dir());
        ASSERT_TRUE(reopened) << to_string(reopened.error());
        Store& opened = **reopened;
        const std::int64_t stored = value("SELECT count(*) FROM messages");
        EXPECT_EQ(stored % batch, 0) << stored << " messages";
        EXPECT_EQ(value("SELECT count(*) FROM messages m WHERE NOT EXISTS(SELECT 1 FROM messages_fts_map f "
                        "WHERE f.message_id=m.id)"),
                  0);
        EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), stored);
        EXPECT_EQ(value("SELECT count(*) FROM messages m WHERE NOT EXISTS(SELECT 1 FROM blobs b "
                        "WHERE b.hash=m.blob_hash AND b.refcount>0)"),
                  0);
        expect_blob_refs_match_holders(db());
        auto hashes = query_rows(db(), "SELECT hash FROM blobs", {}, [](const Row& row) { return row.get<Bytes>(0); });
        ASSERT_TRUE(hashes);
        for (const auto& hash : *hashes) {
            contracts::Fingerprint address;
            std::copy(hash.begin(), hash.end(), address.bytes.begin());
            auto read = read_blob(opened, address);
            EXPECT_TRUE(read) << "blob row without its whole file: " << contracts::fingerprint_to_hex(address);
        }
        for (const auto& file : files_under(dir() / "blobs")) {
            const std::string name = file.filename().string();
            if (name.starts_with(".tmp")) continue;
            auto address = contracts::fingerprint_from_hex(name);
            ASSERT_TRUE(address) << name;
            EXPECT_TRUE(read_blob(opened, *address)) << "file under its final name is not whole: " << name;
        }
    }

    // Runs `work` in a child process with a store of its own, which must end by SIGKILL; answers whether it did.
    // `prepare` runs in the child before its store opens.
    bool killed_in_child(const std::function<void(Store&)>& work, const std::function<void()>& prepare = {}) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (prepare) prepare();
            auto opened = Store::open_pools(dir(), std::make_shared<WriterQueue>());
            if (!opened) ::_exit(2);
            work(**opened);
            ::_exit(3);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return false;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::int64_t inbox_ = 0;
};

TEST_F(BatchImportTest, ABatchStoresEachMessageOnceWithItsReferenceAndIndexEntry) {
    const auto earlier = message_import("From: a\r\n\r\nkept", "kept");
    auto single =
        import_message_into_folder(store(), LocalId(inbox_), earlier.projection, earlier.envelope, earlier.document);
    ASSERT_TRUE(single) << to_string(single.error());

    auto receiver = store().changes().subscribe();
    std::vector<MessageImport> batch{message_import("From: b\r\n\r\nfirst words", "first"), earlier,
                                     message_import("From: c\r\n\r\nsecond words", "second"),
                                     message_import("From: b\r\n\r\nfirst words", "first")};
    auto imported = import_messages_into_folder(store(), LocalId(inbox_), batch);
    ASSERT_TRUE(imported) << to_string(imported.error());

    ASSERT_EQ(imported->size(), 4u);
    EXPECT_EQ((*imported)[1], single->remote_id);
    EXPECT_EQ((*imported)[3], (*imported)[0]);
    EXPECT_NE((*imported)[0], (*imported)[2]);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 3);
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount=1"), 3);
    expect_blob_refs_match_holders(db());
    EXPECT_EQ(value("SELECT total_count*10+unread_count FROM folders WHERE id=" + std::to_string(inbox_)), 33);
    EXPECT_EQ(text(db(), "SELECT remote_id FROM messages WHERE subject='second'"), (*imported)[2]);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE remote_id<>CAST(id AS TEXT)"), 0);
    EXPECT_EQ(value("SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'second'"),
              value("SELECT id FROM messages WHERE subject='second'"));
    EXPECT_EQ(value("SELECT count(*) FROM messages m JOIN threads t ON t.id=m.thread_id"), 3);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 3u);

    std::vector<StoreChange> seen;
    while (auto event = receiver.try_next()) {
        if (const auto* change = std::get_if<StoreChange>(&*event)) seen.push_back(*change);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].ids.size(), 2u);
    EXPECT_EQ(seen[0].folder_id, LocalId(inbox_));
}

TEST_F(BatchImportTest, ABatchOfHundredsOfMessagesIsStoredWhole) {
    auto imported = import_messages_into_folder(store(), LocalId(inbox_), batch_of(0, 300));
    ASSERT_TRUE(imported) << to_string(imported.error());
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 300);
    expect_no_half_message(300);
}

// A batch's entries reach the full-text index as one segment, each found under its own message: the index writes
// out what it holds at every statement transaction, and entries written between each row's other statements left
// one segment per message for it to merge.
TEST_F(BatchImportTest, ABatchsIndexEntriesGoInAsOneSegment) {
    // Without merges, every write of what the index held stays a segment of its own.
    run("INSERT INTO messages_fts(messages_fts,rank) VALUES('automerge',0)");
    auto imported = import_messages_into_folder(store(), LocalId(inbox_), batch_of(0, 40));
    ASSERT_TRUE(imported) << to_string(imported.error());
    EXPECT_EQ(value("SELECT count(DISTINCT segid) FROM messages_fts_idx"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map WHERE fts_rowid=message_id"), 40);
    for (int i : {0, 7, 39}) {
        EXPECT_EQ(value("SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'subject:" + std::to_string(i) + "'"),
                  value("SELECT id FROM messages WHERE subject='number " + std::to_string(i) + "'"))
            << i;
    }
    run("INSERT INTO messages_fts(messages_fts,rank) VALUES('integrity-check',1)");
}

TEST_F(BatchImportTest, AFailingBatchStoresNothingAndLeavesNoFileItMade) {
    const auto earlier = message_import("From: a\r\n\r\nkept", "kept");
    ASSERT_TRUE(
        import_message_into_folder(store(), LocalId(inbox_), earlier.projection, earlier.envelope, earlier.document));
    run("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject='refused' BEGIN SELECT "
        "RAISE(ABORT,'refused'); END");
    std::vector<MessageImport> batch{message_import("From: b\r\n\r\nnew", "new"), earlier,
                                     message_import("From: c\r\n\r\nrefused", "refused")};
    batch[1].envelope.subject = "other";
    batch.push_back(message_import("From: a\r\n\r\nkept", "again"));
    auto refused = import_messages_into_folder(store(), LocalId(inbox_), batch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 1);
    expect_blob_refs_match_holders(db());
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);
    EXPECT_TRUE(read_blob(store(), earlier.projection.fingerprint));

    auto mismatch = message_import("From: d\r\n\r\nbytes", "bytes");
    mismatch.projection.fingerprint = contracts::Fingerprint::of(std::string_view("other bytes"));
    std::vector<MessageImport> wrong{message_import("From: e\r\n\r\nfine", "fine"), mismatch};
    auto refused_digest = import_messages_into_folder(store(), LocalId(inbox_), wrong);
    ASSERT_FALSE(refused_digest);
    EXPECT_EQ(refused_digest.error().text(), contracts::kMimeFingerprintMismatch);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);

    const std::int64_t outbox =
        add_folder(value("SELECT account_id FROM folders WHERE id=" + std::to_string(inbox_)), "outbox", true);
    auto virtual_folder = import_messages_into_folder(store(), LocalId(outbox), wrong);
    ASSERT_FALSE(virtual_folder);
    EXPECT_EQ(virtual_folder.error().text(), texts::kImportIntoVirtualFolder);
}

// The parts of several import jobs in one transaction: each job gets its own items, options and final state; a job
// after the first that is no longer queued at the commit (the user paused or cancelled it) refuses the whole batch.
TEST_F(BatchImportTest, TheFilesOfSeveralJobsGoInTogetherOrNotAtAll) {
    const LocalId account(value("SELECT account_id FROM folders WHERE id=" + std::to_string(inbox_)));
    const contracts::Scope source{account, {}, {}, {}, false};
    const contracts::Scope target{account, {LocalId(inbox_)}, {}, {}, false};
    const auto options = contracts::json::parse_json_value(R"({"files":[]})");
    ASSERT_TRUE(options);
    std::vector<LocalId> jobs;
    for (int j = 0; j < 3; ++j) {
        auto job = insert_job(store(), contracts::JobKind::ImportFile, source, target, *options, 2);
        ASSERT_TRUE(job);
        jobs.push_back(job->id);
    }
    ASSERT_TRUE(update_job_state(store(), jobs[0], contracts::JobState::Running, {2, 0, 0, 0}, std::nullopt));
    auto files_of = [](int first) {
        std::vector<JobFileImport> files;
        auto batch = batch_of(first, 2);
        for (std::uint32_t seq = 0; seq < 2; ++seq) files.push_back(JobFileImport{seq, std::move(batch[seq]), {}});
        return files;
    };
    const auto first = files_of(0), second = files_of(2), third = files_of(4);
    const auto done = contracts::json::parse_json_value(R"({"files":["done"]})");
    ASSERT_TRUE(done);
    const JobFinish finish{contracts::JobState::Done, {2, 2, 0, 0}, std::nullopt};
    const std::vector<JobImportPart> parts{{jobs[0], first, &*done, finish},
                                           {jobs[1], second, &*done, finish},
                                           {jobs[2], third, &*done, finish}};

    ASSERT_TRUE(update_job_state(store(), jobs[2], contracts::JobState::Paused, {2, 0, 0, 0}, std::nullopt));
    auto refused = import_jobs_messages(store(), LocalId(inbox_), parts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM job_items"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM jobs WHERE state='done'"), 0);
    EXPECT_TRUE(files_under(dir() / "blobs").empty());

    ASSERT_TRUE(update_job_state(store(), jobs[2], contracts::JobState::Queued, {2, 0, 0, 0}, std::nullopt));
    auto imported = import_jobs_messages(store(), LocalId(inbox_), parts);
    ASSERT_TRUE(imported) << to_string(imported.error());
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 6);
    for (int j = 0; j < 3; ++j) {
        const std::string id = std::to_string(jobs[j].value());
        EXPECT_EQ(value("SELECT count(*) FROM job_items i JOIN messages m ON m.id=i.local_id WHERE i.job_id=" + id +
                        " AND m.subject='number '||(i.seq+" + std::to_string(2 * j) + ")"),
                  2)
            << "job " << j;
        EXPECT_EQ(text(db(), "SELECT state||done||options_json FROM jobs WHERE id=" + id), R"(done2{"files":["done"]})");
    }
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount=1"), 6);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 6u);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 6);
}

// A folder's counts are those of its visible messages, whatever imports add to it: one discarded message stays
// out of them, and a message already in the folder is not counted again. The account's totals count every stored
// message, hidden ones apart, as a count of the messages would.
TEST_F(BatchImportTest, ImportsKeepTheFolderCountsAndTheAccountTotals) {
    auto first = message_import("From: a\r\n\r\ngone", "gone");
    ASSERT_TRUE(import_message_into_folder(store(), LocalId(inbox_), first.projection, first.envelope, first.document));
    run("UPDATE messages SET discarded=1");
    const LocalId account(value("SELECT account_id FROM folders WHERE id=" + std::to_string(inbox_)));
    ASSERT_TRUE(recount_folder_counts(db(), account));
    const std::string counts = "SELECT total_count*100+unread_count FROM folders WHERE id=" + std::to_string(inbox_);
    ASSERT_EQ(value(counts), 0);

    auto batch = batch_of(0, 3);
    batch[1].projection.flags.seen = true;
    batch.push_back(batch[0]);
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), batch));
    EXPECT_EQ(value(counts), 302);
    expect_totals_match_messages(db(), "a batch");

    // A batch counts what it stored once at its end, a row of totals for each read flag and each combination of
    // flags: messages of every combination, several of most, in another folder too.
    auto mixed = batch_of(10, 24);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        auto& message = mixed[i];
        message.projection.flags.seen = i % 2 == 0;
        message.projection.flags.flagged = i % 3 == 0;
        message.envelope.has_attachments = i % 4 < 2;
        message.projection.flags.draft = i % 8 == 5;
        message.projection.flags.junk = i % 8 == 6;
        message.projection.flags.deleted = i == 7;
    }
    const auto archive = value("SELECT id FROM folders WHERE role='archive'");
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), std::span(mixed).first(16)));
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(archive), std::span(mixed).subspan(16)));
    expect_totals_match_messages(db(), "batches of messages with every combination of flags");
    EXPECT_EQ(value(counts), 1910);
    ASSERT_TRUE(recount_folder_counts(db(), account));
    EXPECT_EQ(value(counts), 1910);
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), std::span(mixed).first(16)));
    // The same messages again are copies of those stored, but for the one marked deleted, which stands for none.
    EXPECT_EQ(value(counts), 2011);
    expect_totals_match_messages(db(), "a batch of copies");
    auto single = message_import("From: b\r\n\r\none more", "one more");
    ASSERT_TRUE(
        import_message_into_folder(store(), LocalId(inbox_), single.projection, single.envelope, single.document));
    ASSERT_TRUE(
        import_message_into_folder(store(), LocalId(inbox_), single.projection, single.envelope, single.document));
    EXPECT_EQ(value(counts), 2112);
    expect_totals_match_messages(db(), "single imports");
    ASSERT_TRUE(recount_folder_counts(db(), account));
    EXPECT_EQ(value(counts), 2112);
}

// A stop at each stage of a batch: with the files written but not yet named, with every file named but
// the names not flushed, and with the files durable and the rows written but not committed.
TEST_F(BatchImportTest, AKillAtAnyStageOfABatchLeavesNoHalfMessage) {
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), batch_of(0, 4)));
    struct Stage {
        std::string_view name;
        MessageImportHooks hooks;
        std::int64_t files_under_final_names;
    };
    const auto kill_self = [] { ::kill(::getpid(), SIGKILL); };
    const std::vector<Stage> stages{
        {"files written, not renamed", {.files = {.before_renames = kill_self}}, 4},
        {"files renamed, names not flushed", {.files = {.before_names_flushed = kill_self}}, 12},
        {"rows written, not committed", {.before_commit = kill_self}, 12},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        const bool killed = killed_in_child([&](Store& child) {
            (void)import_messages_into_folder(child, LocalId(inbox_), batch_of(4, 8), stage.hooks);
        });
        ASSERT_TRUE(killed);
        expect_no_half_message(4);
        EXPECT_EQ(value("SELECT count(*) FROM messages"), 4);
        std::int64_t named = 0;
        for (const auto& file : files_under(dir() / "blobs")) named += !file.filename().string().starts_with(".tmp");
        EXPECT_EQ(named, stage.files_under_final_names);
    }
    // The batch that was cut off goes in whole afterwards, next to the files it left.
    auto again = import_messages_into_folder(store(), LocalId(inbox_), batch_of(4, 8));
    ASSERT_TRUE(again) << to_string(again.error());
    expect_no_half_message(4);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 12);
}

// A stop inside the commit: part way through writing the log, the batch is not there at all; at the log's flush,
// with every frame written, it is there whole, every file under its name (the last stop, as it keeps the batch).
TEST_F(BatchImportTest, AKillInsideTheCommitLeavesTheBatchWholeOrAbsent) {
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), batch_of(0, 4)));
    struct Stop {
        std::string_view name;
        int writes_before = -1;
        bool at_flush = false;
        std::int64_t messages;
    };
    const std::vector<Stop> stops{{"before the log's first write", 0, false, 4},
                                  {"after three writes of the log", 3, false, 4},
                                  {"at the log's flush", -1, true, 12}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        close_connections();
        const bool killed = killed_in_child(
            [&](Store& child) {
                MessageImportHooks hooks;
                hooks.before_commit = [&] {
                    commit_stop::frames_written.store(false);
                    commit_stop::stop_at_flush.store(stop.at_flush);
                    commit_stop::writes_left.store(stop.writes_before);
                };
                (void)import_messages_into_folder(child, LocalId(inbox_), batch_of(4, 8), hooks);
            },
            commit_stop::install);
        open_connections();
        ASSERT_TRUE(killed);
        expect_no_half_message(4);
        EXPECT_EQ(value("SELECT count(*) FROM messages"), stop.messages);
    }
}

// The store copies the log into the database file on a thread of its own while imports go on; a kill in the middle of
// that copy loses no batch that was committed.
TEST_F(BatchImportTest, AKillWhileTheLogIsCopiedIntoTheDatabaseKeepsEveryCommittedBatch) {
    constexpr int kBatch = 50;
    for (const int writes_before : {0, 25}) {
        SCOPED_TRACE(writes_before);
        int committed[2] = {-1, -1};
        ASSERT_EQ(::pipe(committed), 0);
        const std::int64_t before = value("SELECT count(*) FROM messages");
        close_connections();
        const bool killed = killed_in_child(
            [&](Store& child) {
                commit_stop::database_writes_left.store(writes_before);
                for (int round = 0; round < 400; ++round) {
                    const int first = 100'000 * (writes_before + 1) + kBatch * round;
                    if (!import_messages_into_folder(child, LocalId(inbox_), batch_of(first, kBatch))) continue;
                    const char done = 1;
                    (void)::write(committed[1], &done, 1);
                }
                // The copy may still be under way.
                std::this_thread::sleep_for(std::chrono::seconds(10));
            },
            commit_stop::install);
        ::close(committed[1]);
        int batches = 0;
        char done = 0;
        while (::read(committed[0], &done, 1) == 1) ++batches;
        ::close(committed[0]);
        open_connections();
        ASSERT_TRUE(killed);
        EXPECT_GT(batches, 0);
        expect_no_half_message(kBatch);
        EXPECT_GE(value("SELECT count(*) FROM messages"), before + std::int64_t{kBatch} * batches);
        EXPECT_EQ(query_value<std::string>(db(), "PRAGMA integrity_check", {}).value_or(""), "ok");
    }
}

TEST_F(BatchImportTest, AKillAtARandomMomentOfRunningImportsLeavesNoHalfMessage) {
    for (const int delay_ms : {3, 11, 29, 60}) {
        SCOPED_TRACE(delay_ms);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto opened = Store::open_pools(dir(), std::make_shared<WriterQueue>());
            if (!opened) ::_exit(2);
            for (int round = 0;; ++round) {
                (void)import_messages_into_folder(**opened, LocalId(inbox_), batch_of(1000 * delay_ms + 5 * round, 5));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        expect_no_half_message(5);
    }
}

}  // namespace batch_import_test
}  // namespace quillpost::store::testing
