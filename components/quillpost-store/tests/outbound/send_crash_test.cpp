// A send killed at every step of its submission and started again is delivered at most once, and reaches its
// confirmed receipt at most once: a submission that began is never submitted again.

#include <csignal>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "../mail/message_builders.hpp"
#include "../schema_support.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store::testing {
namespace send_crash_test {

using contracts::LocalId;
using contracts::RemoteRef;

constexpr std::string_view kWire = "From: me@example.org\r\nTo: you@example.org\r\nSubject: Crash\r\n\r\nHi\r\n";

// Where the driver stops itself with SIGKILL: after the step of that number.
enum class Step { Claimed = 0, Prepared, Delivered, Confirmed, Completed, Never };

std::shared_ptr<Store> open_store(const std::filesystem::path& dir) {
    auto opened = Store::open_pools(dir, std::make_shared<WriterQueue>());
    if (!opened) return nullptr;
    return std::move(*opened);
}

// A fake server's record of what it did, one line per event, flushed before the driver goes on.
void note(const std::filesystem::path& file, std::string_view line) {
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
    out.flush();
}

std::size_t lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

SentProjection sent_projection() {
    SentProjection sent;
    sent.projection.raw.assign(kWire.begin(), kWire.end());
    sent.projection.fingerprint = contracts::Fingerprint::of(kWire);
    sent.projection.received_at = contracts::DateTime::from_unix(1'700'000'100);
    sent.envelope.from = {{"Me", "me@example.org"}};
    sent.envelope.to = {{std::nullopt, "you@example.org"}};
    sent.envelope.subject = "Crash";
    sent.document = records::SearchDocument{"Crash", "Me me@example.org", "you@example.org", "Hi", ""};
    return sent;
}

// The replay of one account as the sync engine runs it, with the server replaced by the two record files. Returns
// false when a store call failed.
bool drive(const std::filesystem::path& dir, LocalId account, Step stop) {
    auto store = open_store(dir);
    if (!store) return false;
    auto locked = lock_account_outbound(store, account);
    if (!locked) return false;
    OutboundGuard session = std::move(*locked);
    const auto stop_after = [&](Step step) {
        if (step == stop) ::raise(SIGKILL);
    };
    for (;;) {
        auto claimed = claim_next_local_op(session);
        if (!claimed) return false;
        if (!*claimed) return true;
        stop_after(Step::Claimed);
        auto* submission = std::get_if<claimed::Submission>(&**claimed);
        if (!submission) continue;  // failed as unconfirmed: never sent again
        if (submission->submission.progress == records::SendProgressState::Preparing) {
            if (!record_submission_prepared(session, RemoteRef{account, "prepared-1", std::nullopt})) return false;
            stop_after(Step::Prepared);
            note(dir / "delivered", "delivered");
            stop_after(Step::Delivered);
            if (!record_submission_receipt(session, records::SendReceipt{"<crash@example.org>", std::nullopt})) {
                return false;
            }
            note(dir / "confirmed", "confirmed");
            stop_after(Step::Confirmed);
        }
        if (!complete_submission(session, sent_projection())) return false;
        stop_after(Step::Completed);
    }
}

class SendCrashTest : public ::testing::TestWithParam<Step> {};

TEST_P(SendCrashTest, AKilledSendIsConfirmedAtMostOnceAfterTheRestart) {
    TempDir folder;
    const auto dir = folder.path();
    LocalId account;
    LocalId draft;
    std::int64_t operation = 0;
    {
        auto db = database_at(dir / kDatabaseFileName, kCurrentSchemaVersion);
        exec(*db, "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                  "VALUES('imap','A','me@example.org','#123456','{}',0)");
        account = LocalId(count(*db, "SELECT max(id) FROM accounts"));
        exec(*db, "INSERT INTO identities(account_id,email) VALUES(1,'me@example.org')");
        exec(*db, "INSERT INTO folders(account_id,name,full_path,role,remote_id) VALUES(1,'Drafts','Drafts','drafts',"
                  "'Drafts'),(1,'Sent','Sent','sent','Sent')");
        auto inserted = insert_test_message(*db, 1, 1, TestMessage{.from_name = "Me", .from_email = "me@example.org",
                                                                  .raw = "draft bytes", .remote_id = "srv-draft"});
        ASSERT_TRUE(inserted);
        exec(*db, "UPDATE messages SET draft=1,seen=1,sidecar_json=json_set(sidecar_json,'$.draft',"
                  "json_object('version',1,'revision',1))");
        draft = LocalId(1);
        auto store = open_store(dir);
        ASSERT_TRUE(store);
        auto queued = queue_prepared_submission(
            *store, SubmissionRequest{draft, 1, {false, "me@example.org", {"you@example.org"}}, 0, true, std::nullopt},
            {reinterpret_cast<const std::uint8_t*>(kWire.data()), kWire.size()}, std::nullopt);
        ASSERT_TRUE(queued) << to_string(queued.error());
        operation = queued->submission.operation_id.value();
    }

    // The first process dies at the chosen step; nothing of it is left but the files.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) ::_exit(drive(dir, account, GetParam()) ? 0 : 3);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The program starts again and replays what is left.
    ASSERT_TRUE(drive(dir, account, Step::Never));

    const std::size_t delivered = lines(dir / "delivered");
    const std::size_t confirmed = lines(dir / "confirmed");
    EXPECT_LE(delivered, 1u);
    EXPECT_EQ(confirmed, GetParam() == Step::Prepared || GetParam() == Step::Delivered ? 0u : 1u);
    auto store = open_store(dir);
    ASSERT_TRUE(store);
    auto result = get_send_result(*store, LocalId(operation));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->ok, confirmed == 1);
    if (confirmed == 0) {
        EXPECT_EQ((*result)->error, std::string(texts::kDeliveryNotConfirmed));
    } else {
        EXPECT_EQ(delivered, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SendCrashTest,
                         ::testing::Values(Step::Claimed, Step::Prepared, Step::Delivered, Step::Confirmed,
                                           Step::Completed));

}  // namespace send_crash_test
}  // namespace quillpost::store::testing
