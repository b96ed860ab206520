#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/messages.hpp"
#include "quillpost/store/open_store.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store::testing {
namespace {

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
    bool killed_in_child(const std::function<void(Store&)>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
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
    EXPECT_EQ(refused_digest.error().text(), messages::kMimeFingerprintMismatch);
    EXPECT_EQ(files_under(dir() / "blobs").size(), 1u);

    const std::int64_t outbox =
        add_folder(value("SELECT account_id FROM folders WHERE id=" + std::to_string(inbox_)), "outbox", true);
    auto virtual_folder = import_messages_into_folder(store(), LocalId(outbox), wrong);
    ASSERT_FALSE(virtual_folder);
    EXPECT_EQ(virtual_folder.error().text(), messages::kImportIntoVirtualFolder);
}

// A folder's counts are those of its visible messages, whatever imports add to it: one discarded message stays
// out of them, and a message already in the folder is not counted again.
TEST_F(BatchImportTest, ImportsKeepTheFolderCountsOfVisibleMessages) {
    auto first = message_import("From: a\r\n\r\ngone", "gone");
    ASSERT_TRUE(import_message_into_folder(store(), LocalId(inbox_), first.projection, first.envelope, first.document));
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.discarded',1)");
    const LocalId account(value("SELECT account_id FROM folders WHERE id=" + std::to_string(inbox_)));
    ASSERT_TRUE(recount_folder_counts(db(), account));
    const std::string counts = "SELECT total_count*100+unread_count FROM folders WHERE id=" + std::to_string(inbox_);
    ASSERT_EQ(value(counts), 0);

    auto batch = batch_of(0, 3);
    batch[1].projection.flags.seen = true;
    batch.push_back(batch[0]);
    ASSERT_TRUE(import_messages_into_folder(store(), LocalId(inbox_), batch));
    EXPECT_EQ(value(counts), 302);
    auto single = message_import("From: b\r\n\r\none more", "one more");
    ASSERT_TRUE(
        import_message_into_folder(store(), LocalId(inbox_), single.projection, single.envelope, single.document));
    ASSERT_TRUE(
        import_message_into_folder(store(), LocalId(inbox_), single.projection, single.envelope, single.document));
    EXPECT_EQ(value(counts), 403);
    ASSERT_TRUE(recount_folder_counts(db(), account));
    EXPECT_EQ(value(counts), 403);
}

// A stop at each stage of a batch: with the files written and flushed but not yet named, with every file named but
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
        {"files flushed, not renamed", {.files = {.before_renames = kill_self}}, 4},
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

}  // namespace
}  // namespace quillpost::store::testing
