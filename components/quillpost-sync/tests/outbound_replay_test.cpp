#include <gtest/gtest.h>

#include "actor_fakes.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace {

using namespace testing;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::ProviderErrorKind;

constexpr std::int64_t kNow = 1'800'000'000;

// A real store with one IMAP account whose messages live on a fake server, and a round context over both.
class OutboundReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        account_ = add_imap_account(*store_.handle);
        contracts::fakes::FakeProviderOptions options;
        options.account = account_;
        options.kind = contracts::AccountKind::Imap;
        server_ = std::make_shared<contracts::fakes::FakeProvider>(options);
        server_->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        inbox_ = insert("INSERT INTO folders(account_id,name,full_path,role,remote_id) "
                        "VALUES(?1,'INBOX','INBOX','inbox','INBOX')",
                        {account_});
    }

    std::int64_t insert(std::string sql, std::initializer_list<store::SqlParam> params = {}) {
        return write_row(*store_.handle, sql, params);
    }
    template <class T>
    T value(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<T, store::StoreError> {
            auto got = store::query_value<T>(db, sql, params);
            if (!got) return std::unexpected(store::StoreError(got.error()));
            return *got;
        });
        EXPECT_TRUE(read) << sql;
        return read.value_or(T{});
    }

    // A message present both on the server and in the local cache; answers its local id.
    LocalId add_message() {
        const auto remote = server_->add_message("INBOX", "Subject: hi\r\n\r\nbody\r\n");
        return LocalId(add_indexed_message(*store_.handle, account_, inbox_, remote.remote_id, "hi"));
    }
    std::string remote_id(LocalId message) {
        return value<std::string>("SELECT remote_id FROM messages WHERE id=?1", {message});
    }
    // Queues a "mark read" of `message`, made `age` before now; answers the operation's id.
    std::int64_t queue_seen(LocalId message, std::chrono::seconds age = std::chrono::seconds(0)) {
        const std::array<LocalId, 1> ids{message};
        contracts::FlagsPatch patch;
        patch.seen = true;
        EXPECT_TRUE(store::set_message_flags(*store_.handle, ids, patch, true));
        const auto op = value<std::int64_t>("SELECT max(id) FROM local_ops");
        insert("UPDATE local_ops SET created_at=?2 WHERE id=?1", {op, kNow - age.count()});
        return op;
    }
    std::int64_t queue_deletion(LocalId message) {
        const std::array<LocalId, 1> ids{message};
        EXPECT_TRUE(store::delete_messages(*store_.handle, ids));
        return value<std::int64_t>("SELECT max(id) FROM local_ops");
    }
    // A kind the replay never carries: the claim sets it aside.
    std::int64_t queue_keywords() {
        return insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) "
                      "VALUES(?1,'\"SetKeywords\"','{}',0)",
                      {account_});
    }
    std::string state(std::int64_t op) { return value<std::string>("SELECT state FROM local_ops WHERE id=?1", {op}); }
    std::int64_t attempts(std::int64_t op) {
        return value<std::int64_t>("SELECT attempts FROM local_ops WHERE id=?1", {op});
    }
    std::string last_error(std::int64_t op) {
        return value<std::string>("SELECT coalesce(last_error,'') FROM local_ops WHERE id=?1", {op});
    }
    bool seen_on_server(LocalId message) { return server_->message(remote_id(message))->flags.seen; }
    bool lock_is_free() { return store::lock_account_outbound(store_.handle, account_).has_value(); }

    SyncResult<std::uint64_t> replay(std::uint64_t limit) {
        RoundContext round{worker_, server_, account_, publisher_, state_, ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        RoundSteps& steps = steps_;
        return await_on(runtime_, steps.RoundSteps::outbound_replay(round, limit));
    }

    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    contracts::runtime::ManualTimers timers_{clock_};
    StatusSender sender_{plain_status(LocalId(1), texts::kStateSyncing)};
    StatusPublisher publisher_{sender_};
    RoundState state_;
    ScriptedSteps steps_;  // only for the replay it inherits, called through the base class
    std::shared_ptr<contracts::fakes::FakeProvider> server_;
    LocalId account_;
    std::int64_t inbox_ = 0;
};

// Mixed kinds go to the server one by one in queue order; a row the replay can never carry is failed with its
// reason for the user and the rows behind it still go out in the same round.
TEST_F(OutboundReplayTest, QueuedChangesReachTheServerInOrderPastARowSetAside) {
    const auto read = add_message();
    const auto gone = add_message();
    const auto gone_on_server = remote_id(gone);
    const auto later = add_message();
    const auto first = queue_seen(read);
    const auto refused = queue_keywords();
    const auto deletion = queue_deletion(gone);
    const auto last = queue_seen(later);

    auto replayed = replay(20);
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(*replayed, 3u);
    EXPECT_EQ(server_->calls(), (std::vector<std::string>{"set_flags", "delete_messages", "set_flags"}));
    EXPECT_TRUE(seen_on_server(read));
    EXPECT_TRUE(seen_on_server(later));
    EXPECT_FALSE(server_->message(gone_on_server).has_value());
    EXPECT_EQ(state(first), "done");
    EXPECT_EQ(state(deletion), "done");
    EXPECT_EQ(state(last), "done");
    EXPECT_EQ(state(refused), "failed");
    EXPECT_EQ(last_error(refused), "Outbound operation is not supported yet");
    EXPECT_TRUE(lock_is_free());

    auto idle = replay(20);
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, 0u);
    EXPECT_EQ(server_->calls().size(), 3u);
}

// A failure that can pass ends the call and leaves its operation in flight; the next round claims it again with
// one more attempt and carries on behind it.
TEST_F(OutboundReplayTest, ARetryableFailureLeavesTheOperationForTheNextRound) {
    const auto a = add_message();
    const auto b = add_message();
    const auto c = add_message();
    const auto first = queue_seen(a);
    const auto second = queue_seen(b);
    const auto third = queue_seen(c);
    server_->fail_next("set_flags", ProviderError(ProviderError::Network{"down"}));

    auto replayed = replay(20);
    ASSERT_FALSE(replayed);
    EXPECT_TRUE(replayed.error().is_provider(ProviderErrorKind::Network));
    EXPECT_EQ(state(first), "inflight");
    EXPECT_EQ(attempts(first), 1);
    EXPECT_EQ(state(second), "pending");
    EXPECT_TRUE(lock_is_free());

    auto next = replay(2);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(*next, 2u);
    EXPECT_EQ(state(first), "done");
    EXPECT_EQ(attempts(first), 2);
    EXPECT_EQ(state(second), "done");
    EXPECT_EQ(state(third), "pending");
    EXPECT_TRUE(seen_on_server(a));
    EXPECT_FALSE(seen_on_server(c));
}

TEST_F(OutboundReplayTest, ABatchSizeOutsideOneToAHundredIsRefusedBeforeTheQueueIsRead) {
    const auto op = queue_seen(add_message());
    for (const std::uint64_t limit : {0u, 101u}) {
        auto refused = replay(limit);
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().is_store(store::StoreErrorKind::Invalid));
        EXPECT_EQ(refused.error().store()->text(), texts::kInvalidOutboundBatch);
    }
    EXPECT_EQ(state(op), "pending");
    EXPECT_TRUE(server_->calls().empty());
    auto full = replay(100);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, 1u);
}

// How the server's answer to a flag change settles it: applied, refused for good (failed, the sentence for the
// user, the account rereads the server's flags), or left in flight for the next round.
TEST_F(OutboundReplayTest, AFlagChangeAnswerIsSortedIntoFinalOrRetryable) {
    struct Case {
        const char* name;
        ProviderError answer;
        std::chrono::seconds age;
        std::optional<std::string_view> notice;  // none: retryable
    };
    const std::vector<Case> cases{
        {"gone", ProviderError(ProviderError::NotFound{}), std::chrono::seconds(0), texts::kFlagChangeTargetsGone},
        {"fresh conflict", ProviderError(ProviderError::Conflict{}), std::chrono::seconds(59), std::nullopt},
        {"settled conflict", ProviderError(ProviderError::Conflict{}), std::chrono::seconds(60),
         texts::kFlagChangeConflicted},
        {"forbidden", ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}),
         std::chrono::seconds(0), texts::kFlagChangeForbidden},
        {"expired sign-in", ProviderError(ProviderError::Auth{contracts::AuthReason::TokenExpired}),
         std::chrono::seconds(0), std::nullopt},
        {"unsupported", ProviderError(ProviderError::Unsupported{"flags"}), std::chrono::seconds(0),
         texts::kFlagChangeUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert("UPDATE local_ops SET state='done' WHERE state<>'done'");
        insert("UPDATE folders SET sync_token='t'");
        const auto op = queue_seen(add_message(), c.age);
        const auto behind = queue_seen(add_message());
        server_->fail_next("set_flags", c.answer);

        auto replayed = replay(20);
        ASSERT_FALSE(replayed);
        EXPECT_EQ(state(behind), "pending");
        EXPECT_TRUE(lock_is_free());
        if (c.notice) {
            const auto* notice = replayed.error().get<SyncError::Notice>();
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(notice->text, *c.notice);
            EXPECT_EQ(state(op), "failed");
            EXPECT_EQ(last_error(op), *c.notice);
            EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 0);
        } else {
            EXPECT_EQ(replayed.error().provider()->kind(), c.answer.kind());
            EXPECT_EQ(state(op), "inflight");
        }
    }
}

// A deletion the server no longer finds is done; one it refuses shows the messages again; a dropped connection
// leaves it for the next round.
TEST_F(OutboundReplayTest, ADeletionAnswerIsSortedIntoDoneRefusedOrRetryable) {
    struct Case {
        const char* name;
        ProviderError answer;
        std::string_view state;
        std::optional<std::string_view> notice;
    };
    const std::vector<Case> cases{
        {"already gone", ProviderError(ProviderError::NotFound{}), "done", std::nullopt},
        {"refused", ProviderError(ProviderError::Unsupported{"expunge"}), "failed", texts::kDeletionRejected},
        {"protocol on imap", ProviderError(ProviderError::Protocol{"BAD"}), "inflight", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert("UPDATE local_ops SET state='done' WHERE state<>'done'");
        const auto message = add_message();
        const auto op = queue_deletion(message);
        server_->fail_next("delete_messages", c.answer);

        auto replayed = replay(20);
        EXPECT_EQ(state(op), c.state);
        EXPECT_TRUE(lock_is_free());
        const auto shown = value<std::int64_t>("SELECT count(*) FROM messages WHERE id=?1 AND pending_purge IS NULL",
                                               {message});
        if (c.state == "done") {
            ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
            EXPECT_EQ(*replayed, 1u);
            EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM messages WHERE id=?1", {message}), 0);
        } else if (c.notice) {
            ASSERT_FALSE(replayed);
            const auto* notice = replayed.error().get<SyncError::Notice>();
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(notice->text, *c.notice);
            EXPECT_EQ(shown, 1);
        } else {
            ASSERT_FALSE(replayed);
            EXPECT_TRUE(replayed.error().is_provider(ProviderErrorKind::Protocol));
            EXPECT_EQ(shown, 0);
        }
    }
}

}  // namespace
}  // namespace quillpost::sync
