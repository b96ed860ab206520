// A program killed (SIGKILL) while its removal worker deletes a large account: the next start of the program finds
// the marker, goes on where the dead one stopped and leaves nothing of the account, while another account's mail
// stays whole. The first program is a child process; real timers, so the worker's own pauses between batches run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "quillpost/core/account_lists.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/transaction.hpp"
#include "killed_programs.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_removal_kill_test {

constexpr std::int64_t kMessages = 3000;
constexpr std::int64_t kKeptMessages = 20;
constexpr std::int64_t kBatch = 128;

bool await_removal(KilledProgram& program, LocalId account) {
    auto marked = await_on(program.runtime, begin_account_removal(*program.core, account));
    EXPECT_TRUE(marked) << (marked ? "" : marked.error().message);
    return marked.has_value();
}

// `count` messages in the account's inbox, each with its own content and search entry.
void fill(store::Store& store, LocalId account, std::int64_t count) {
    LocalId inbox;
    execute(store,
            "INSERT INTO folders(account_id,name,full_path,role,remote_id) VALUES(?1,'Inbox','Inbox','inbox',"
            "'INBOX')",
            {account});
    inbox = LocalId(read_number(store, "SELECT max(id) FROM folders WHERE account_id=?1", {account}));
    auto inserted = store::write_transaction(
        store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            for (std::int64_t i = 0; i < count; ++i) {
                const std::string raw = "From: a@example.org\r\nSubject: Message " + std::to_string(i) +
                                        "\r\nMessage-ID: <" + account.to_string() + "." + std::to_string(i) +
                                        "@example.org>\r\n\r\nBody " + std::to_string(i) + "\r\n";
                store::MessageProjection projection;
                projection.received_at = contracts::DateTime::from_unix(1'700'000'000 + i);
                projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
                projection.raw.assign(raw.begin(), raw.end());
                store::MessageEnvelope envelope;
                envelope.subject = "Message " + std::to_string(i);
                if (auto held = store::add_blob_reference(db, projection.fingerprint, raw.size()); !held)
                    return std::unexpected(store::StoreError(held.error()));
                auto id = store::insert_message(db, inbox, account, projection, envelope,
                                                store::records::SearchDocument{envelope.subject, "a", "", raw, ""});
                if (!id) return std::unexpected(id.error());
            }
            return {};
        });
    ASSERT_TRUE(inserted) << store::to_string(inserted.error());
}

std::int64_t messages_of(store::Store& store, LocalId account) {
    return read_number(store, "SELECT count(*) FROM messages WHERE account_id=?1", {account});
}

// The child: the program, killed by SIGKILL from a watcher of its own once a few batches are gone, wherever the
// worker then is. It never ends otherwise; 3 if the removal never got that far.
[[noreturn]] void run_until_killed(const std::filesystem::path& dir, LocalId account) {
    KilledProgram program(dir, false, std::nullopt, true);
    if (!program.core) ::_exit(2);
    std::thread watcher([&] {
        for (;;) {
            if (messages_of(program.store(), account) <= kMessages - 2 * kBatch) ::raise(SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    watcher.detach();
    program.runtime.run_until([] { return false; }, std::chrono::seconds(60));
    ::_exit(3);
}

TEST(AccountRemovalKill, AProgramKilledHalfwayIsFinishedByTheNextStart) {
    TempDir dir;
    LocalId removed;
    LocalId kept;
    {
        KilledProgram program(dir.path(), false);
        ASSERT_TRUE(program.core);
        removed = add_account(program.store(), contracts::AccountKind::Imap, "removed@example.org");
        kept = add_account(program.store(), contracts::AccountKind::Imap, "kept@example.org");
        fill(program.store(), removed, kMessages);
        fill(program.store(), kept, kKeptMessages);
        ASSERT_TRUE(await_removal(program, removed));
    }

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) run_until_killed(dir.path(), removed);
    ASSERT_TRUE(ended_by_kill(child)) << "the first program was not killed halfway through the removal";

    KilledProgram next(dir.path(), false);
    ASSERT_TRUE(next.core);
    // Killed halfway: part of the mail is gone, the rest and the marker wait.
    const auto left = messages_of(next.store(), removed);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, kMessages - 2 * kBatch);
    EXPECT_EQ(
        read_number(next.store(), "SELECT count(*) FROM settings WHERE key=?1", {store::account_removal_key(removed)}),
        1);
    next.core.reset();

    KilledProgram resumed(dir.path(), false, std::nullopt, true);
    ASSERT_TRUE(resumed.core);
    auto marker_gone = [&] {
        return read_number(resumed.store(), "SELECT count(*) FROM settings WHERE key=?1",
                           {store::account_removal_key(removed)}) == 0;
    };
    ASSERT_TRUE(resumed.runtime.run_until(marker_gone, std::chrono::seconds(60)));
    EXPECT_EQ(messages_of(resumed.store(), removed), 0);
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM accounts WHERE id=?1", {removed}), 0);
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM folders WHERE account_id=?1", {removed}), 0);
    EXPECT_EQ(read_number(resumed.store(),
                          "SELECT count(*) FROM messages_fts_map WHERE message_id NOT IN (SELECT id FROM messages)"),
              0);
    // The removed account's content was collected; the other account's mail and content are whole.
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM blobs"), kKeptMessages);
    EXPECT_EQ(messages_of(resumed.store(), kept), kKeptMessages);
}

}  // namespace account_removal_kill_test
}  // namespace quillpost::core::testing
