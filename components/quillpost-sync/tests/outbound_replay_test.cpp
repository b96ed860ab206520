#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "outbound_fixture.hpp"
#include "quillpost/store/texts.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace outbound_replay_test {

using namespace testing;

// Mixed kinds go to the server one by one in queue order; a row the replay can never carry is failed with its
// reason, the rows behind it still go out in the same round, and the user is told of the row set aside.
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
    ASSERT_FALSE(replayed);
    const auto* notice = replayed.error().get<SyncError::Notice>();
    ASSERT_NE(notice, nullptr) << sync_store_error_text(replayed.error());
    EXPECT_EQ(notice->text,
              "A change made offline could not be sent to the server and was set aside: Outbound operation is not "
              "supported yet");
    // The reason stays a text of its own within the notice, so the page translates both.
    ASSERT_EQ(notice->text.values().size(), 1u);
    EXPECT_EQ(notice->text.values()[0].id(), "store.OutboundNotSupported");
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
    const auto second = queue_seen(b, std::chrono::seconds(0), true);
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

// A server that notes each flag change it is sent and the changes it is told the store did not keep.
class FlagNotingServer final : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<void> set_flags(std::span<const contracts::RemoteRef> messages,
                                              const contracts::FlagsPatch& patch,
                                              const contracts::CancelToken& cancel) override {
        if (on_change) on_change();
        changes.fetch_add(1);
        return FakeProvider::set_flags(messages, patch, cancel);
    }
    void disown_stored_flags(std::span<const contracts::RemoteRef> messages) override {
        disowned.fetch_add(messages.size());
    }
    std::function<void()> on_change;  // before the change is applied
    std::atomic<int> changes{0};
    std::atomic<std::size_t> disowned{0};
};

// A flag change claimed by the write that queued it goes to the server first, under the guard it was claimed under,
// with no write of the store between the write's commit and the server's call; its settling is the round's next
// write. Sent and failed, it is left in flight to the next round's claim, which sends it once more and settles it.
TEST_F(OutboundReplayTest, AFlagChangeClaimedByItsWriteReachesTheServerWithNoWriteBeforeItsCall) {
    auto server = std::make_shared<FlagNotingServer>(server_options());
    use_server(server);
    // The store's writer counts its commits, and the server notes that count as each flag change reaches it.
    static std::atomic<std::uint64_t> commits{0};
    ASSERT_TRUE(store::write_transaction(*store_.handle, [&](sqlite3& db, std::vector<store::StoreChange>&) {
        sqlite3_commit_hook(
            &db,
            [](void*) {
                commits.fetch_add(1);
                return 0;
            },
            nullptr);
        return std::expected<void, store::StoreError>{};
    }));
    std::vector<std::uint64_t> commits_at_calls;
    server->on_change = [&] { commits_at_calls.push_back(commits.load()); };
    const std::vector<LocalId> ids{add_message(), add_message()};
    const auto write = [&](contracts::FlagsPatch patch) {
        std::vector<store::OutboundGuard> guards;
        auto locked = store::lock_account_outbound(store_.handle, account_);
        EXPECT_TRUE(locked);
        if (locked) guards.push_back(std::move(*locked));
        auto queued = store::queue_message_flags(*store_.handle, ids, patch, std::move(guards));
        EXPECT_TRUE(queued && queued->claimed.size() == 1u);
        auto handed = std::make_unique<HandedFlagChanges>();
        if (queued && !queued->claimed.empty()) EXPECT_TRUE(handed->hand(std::move(queued->claimed.front())));
        return std::pair(std::move(handed), queued ? queued->last.value() : 0);
    };

    auto [handed, op] = write(contracts::FlagsPatch{.seen = true});
    const std::uint64_t written = commits.load();
    EXPECT_FALSE(lock_is_free());  // held by the handed change
    auto replayed = replay(20, handed.get());
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(*replayed, 1u);
    EXPECT_EQ(commits_at_calls, std::vector<std::uint64_t>{written});
    EXPECT_EQ(state(op), "done");
    EXPECT_EQ(attempts(op), 1);
    EXPECT_TRUE(seen_on_server(ids[0]) && seen_on_server(ids[1]));
    EXPECT_FALSE(handed->take());
    EXPECT_TRUE(lock_is_free());

    auto [failing, unsent] = write(contracts::FlagsPatch{.seen = false});
    server->fail_next("set_flags", ProviderError(ProviderError::Network{"down"}));
    auto failed = replay(20, failing.get());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_provider(ProviderErrorKind::Network));
    EXPECT_EQ(state(unsent), "inflight");
    EXPECT_TRUE(lock_is_free());
    auto again = replay(20, failing.get());
    ASSERT_TRUE(again) << sync_store_error_text(again.error());
    EXPECT_EQ(*again, 1u);
    EXPECT_EQ(state(unsent), "done");
    EXPECT_EQ(attempts(unsent), 2);
    EXPECT_FALSE(seen_on_server(ids[0]) || seen_on_server(ids[1]));
}

// A flag change handed on while its write still runs reaches the server before the write commits, and is settled
// as the write ends: committed with its claim, done as a change claimed at the commit is; not written at all (a
// full disk), told to the server as not kept, with nothing to settle and the lock let go; committed with its rows
// left queued, sent again by the claim behind it. One whose write failed before it went out is not sent.
TEST_F(OutboundReplayTest, AFlagChangeHandedOnBeforeItsWriteCommitsIsSettledAsTheWriteEnds) {
    auto server = std::make_shared<FlagNotingServer>(server_options());
    use_server(server);
    // The writer's commits fail while `failing` is set.
    static std::atomic<bool> failing{false};
    ASSERT_TRUE(store::write_transaction(*store_.handle, [&](sqlite3& db, std::vector<store::StoreChange>&) {
        sqlite3_commit_hook(&db, [](void*) { return failing.load() ? 1 : 0; }, nullptr);
        return std::expected<void, store::StoreError>{};
    }));
    const std::vector<LocalId> ids{add_message(), add_message()};
    const auto stored_seen = [&] {
        return value<std::int64_t>("SELECT count(*) FROM messages WHERE seen=1");
    };
    // Writes the change with the replay started from its sender, which waits until the server has the change.
    const auto write_ahead = [&](contracts::FlagsPatch patch, bool fail) {
        ReplayAhead replaying;
        const int before = server->changes.load();
        failing = fail;
        auto queued = write_flags_ahead(store_.handle, account_, ids, patch, [&](store::ClaimedFlagChange change) {
            replaying.start(std::move(change), [&](HandedFlagChanges& handed) { return replay(20, &handed); });
            for (int i = 0; i < 1000 && server->changes.load() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(server->changes.load(), before + 1) << "the change did not reach the server ahead of the commit";
            return true;
        });
        failing = false;
        replaying.join();
        EXPECT_EQ(queued.has_value(), !fail);
        return std::pair(std::move(replaying.replayed), queued ? queued->last.value() : 0);
    };

    auto [sent, op] = write_ahead(contracts::FlagsPatch{.seen = true}, false);
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE(*sent) << sync_store_error_text(sent->error());
    EXPECT_EQ(**sent, 1u);
    EXPECT_EQ(state(op), "done");
    EXPECT_EQ(attempts(op), 1);
    EXPECT_TRUE(seen_on_server(ids[0]) && seen_on_server(ids[1]));
    EXPECT_EQ(server->disowned.load(), 0u);
    EXPECT_TRUE(lock_is_free());

    const auto ops = value<std::int64_t>("SELECT count(*) FROM local_ops");
    auto [unkept, none] = write_ahead(contracts::FlagsPatch{.seen = false}, true);
    ASSERT_TRUE(unkept.has_value());
    ASSERT_TRUE(*unkept) << sync_store_error_text(unkept->error());
    EXPECT_FALSE(seen_on_server(ids[0]) || seen_on_server(ids[1]));
    EXPECT_EQ(stored_seen(), 2);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM local_ops"), ops);
    EXPECT_EQ(server->disowned.load(), 2u);
    EXPECT_TRUE(lock_is_free());

    // The write's end, as a write that committed without its claim reports it, once the change is out.
    const auto handed_ahead = [&] {
        auto locked = store::lock_account_outbound(store_.handle, account_);
        EXPECT_TRUE(locked);
        auto written = std::make_shared<store::FlagWriteOutcome>();
        store::claimed::FlagChange change{{contracts::RemoteRef{account_, remote_id(ids[0]), std::nullopt}},
                                          contracts::FlagsPatch{.flagged = true},
                                          contracts::DateTime::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kNow)))};
        auto handed = std::make_unique<HandedFlagChanges>();
        if (locked) EXPECT_TRUE(handed->hand(store::ClaimedFlagChange{std::move(*locked), std::move(change), written}));
        return std::pair(std::move(handed), written);
    };
    const auto queued = queue_seen(ids[0], std::chrono::seconds(0), true);
    auto [later, written] = handed_ahead();
    server->on_change = [written = written] { written->settle({store::FlagWriteEnd::Unclaimed, std::nullopt}); };
    const int before = server->changes.load();
    auto again = replay(20, later.get());
    server->on_change = nullptr;
    ASSERT_TRUE(again) << sync_store_error_text(again.error());
    EXPECT_EQ(server->changes.load(), before + 2);  // once ahead, once by the claim
    EXPECT_EQ(state(queued), "done");
    EXPECT_EQ(attempts(queued), 1);
    EXPECT_TRUE(lock_is_free());

    auto [unsent, failed] = handed_ahead();
    failed->settle({store::FlagWriteEnd::Failed, std::nullopt});
    auto idle = replay(20, unsent.get());
    ASSERT_TRUE(idle) << sync_store_error_text(idle.error());
    EXPECT_EQ(*idle, 0u);
    EXPECT_EQ(server->changes.load(), before + 2);
    EXPECT_TRUE(lock_is_free());
}

// While a change of the user's is announced as being written, a round's replay neither claims nor ends, as the
// write may yet hand the change on under the lock that a claim would take: it sends the change handed to it then
// and settles it once the write has committed, or, the change withdrawn unhanded, claims what is queued as ever.
TEST_F(OutboundReplayTest, AReplayWaitsForAnAnnouncedChangeToBeHandedOrWithdrawn) {
    auto server = std::make_shared<FlagNotingServer>(server_options());
    use_server(server);
    const std::vector<LocalId> ids{add_message(), add_message()};
    for (const bool handing : {false, true}) {
        SCOPED_TRACE(handing ? "handed" : "withdrawn");
        const std::optional<std::int64_t> queued =
            handing ? std::nullopt : std::optional(queue_seen(ids[0], std::chrono::seconds(0)));
        HandedFlagChanges handed;
        handed.announce();
        const int before = server->changes.load();
        std::optional<SyncResult<std::uint64_t>> replayed;
        std::thread replaying([&] { replayed.emplace(replay(20, &handed)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(server->changes.load(), before);
        EXPECT_FALSE(replayed.has_value());
        std::int64_t op = 0;
        if (handing) {
            const std::array<LocalId, 1> flagged{ids[1]};
            auto written =
                write_flags_ahead(store_.handle, account_, flagged, contracts::FlagsPatch{.flagged = true},
                                  [&](store::ClaimedFlagChange change) { return handed.hand(std::move(change)); });
            EXPECT_TRUE(written.has_value());
            if (written) {
                EXPECT_TRUE(written->claimed.empty());
                op = written->last.value();
            }
        } else {
            op = *queued;
        }
        handed.withdraw();
        replaying.join();
        ASSERT_TRUE(replayed.has_value());
        ASSERT_TRUE(*replayed) << sync_store_error_text(replayed->error());
        EXPECT_EQ(**replayed, 1u);
        EXPECT_EQ(server->changes.load(), before + 1);
        EXPECT_EQ(state(op), "done");
        EXPECT_EQ(attempts(op), 1);
        EXPECT_TRUE(lock_is_free());
    }
    EXPECT_TRUE(seen_on_server(ids[0]));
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
        {"gone", ProviderError(ProviderError::NotFound{}), std::chrono::seconds(0), store::texts::kFlagNotFound},
        {"fresh conflict", ProviderError(ProviderError::Conflict{}), std::chrono::seconds(59), std::nullopt},
        {"settled conflict", ProviderError(ProviderError::Conflict{}), std::chrono::seconds(60),
         store::texts::kFlagConflict},
        {"forbidden", ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}),
         std::chrono::seconds(0), store::texts::kFlagForbidden},
        {"expired sign-in", ProviderError(ProviderError::Auth{contracts::AuthReason::TokenExpired}),
         std::chrono::seconds(0), std::nullopt},
        {"unsupported", ProviderError(ProviderError::Unsupported{"flags"}), std::chrono::seconds(0),
         store::texts::kFlagUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert("UPDATE local_ops SET state='done' WHERE state<>'done'");
        insert("UPDATE folders SET sync_token='t'");
        const auto op = queue_seen(add_message(), c.age);
        const auto behind = queue_seen(add_message(), std::chrono::seconds(0), true);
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

}  // namespace outbound_replay_test
}  // namespace quillpost::sync
