// Flag changes and permanent deletions made in the store reach Gmail through the sync engine's outbound replay,
// each once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "gmail_mailbox.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace writes_replay_test {

using namespace sync::testing;
using fakes::FakeGmailMessage;
using sync_testing::mailbox_raw;

// Runs the engine's steps by hand, without an actor. A test first synchronises, so that the
// messages have local rows, then changes the store, and only then replays; nothing reaches the
// fake in between.
class GmailWritesReplay : public ::testing::Test {
  protected:
    void SetUp() override {
        // A permanent deletion renews the sign-in first: the token after it is accepted too.
        for (const auto* token : {"token-1", "token-2", "token-3"}) fake_.accept_token(token);
        // Stops the setup, and with it the test, when the store did not open and the pointer is
        // null.
        ASSERT_TRUE(store_);
        account_ = sync_testing::add_gmail_account(*store_);
        auto provider = sync_testing::gmail_provider_on_fake(fake_, store_, account_, pacing_, false);
        ASSERT_TRUE(provider);
        provider_ = std::move(*provider);
    }

    // Only builds the context and runs nothing. The callers keep it in a local variable so that it
    // lives until await_on has the result.
    sync::RoundContext round() {
        return sync::RoundContext{worker_,  provider_,
                                  account_, publisher_,
                                  state_,   sync::ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
    }
    // Brings the fake's messages into the store. A failure is reported but ends this helper only,
    // not the test that called it.
    void sync_mail() {
        auto context = round();
        auto done = await_on(runtime_, steps_.reconcile_mail(context));
        ASSERT_TRUE(done) << sync::sync_store_error_text(done.error());
    }
    sync::SyncResult<std::uint64_t> replay() {
        auto context = round();
        return await_on(runtime_, steps_.outbound_replay(context, 100));
    }
    // The message's local id in the store, by the Gmail id it was synchronised with.
    contracts::LocalId local_id(const std::string& remote_id) {
        auto id = store::read_with(*store_, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            // Should a message have several rows, min(id) settles on the lowest one, so the same
            // message gives the same id each time. The message must have been synchronised before.
            auto got = store::query_value<std::int64_t>(
                db, "SELECT min(id) FROM messages WHERE account_id=?1 AND remote_id=?2", {account_, remote_id});
            if (!got) return std::unexpected(store::StoreError(got.error()));
            return *got;
        });
        EXPECT_TRUE(id);
        // A failed query has already failed the test; the id 0 merely lets the call return.
        return contracts::LocalId(id.value_or(0));
    }
    // Reads the message from the fake without checking that it exists, so it must not be used for
    // one that has been deleted.
    std::vector<std::string> labels(const std::string& id) const { return fake_.message(id)->label_ids; }
    static bool has(const std::vector<std::string>& labels, std::string_view label) {
        return std::ranges::find(labels, label) != labels.end();
    }

    fakes::FakeGoogleApi fake_;
    TempDir dir_;
    // Opened inside dir_, which therefore has to be declared first.
    std::shared_ptr<store::Store> store_ = store::open_store(dir_.path()).value_or(nullptr);
    contracts::LocalId account_;
    test_support::InstantPacingClock pacing_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    Runtime runtime_;
    store::StorageWorker worker_{store_, runtime_.pool.get_executor()};
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
    sync::StatusSender sender_{sync::plain_status(contracts::LocalId(1), sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher_{sender_};
    sync::RoundState state_;
    sync::RoundSteps steps_;
};

TEST_F(GmailWritesReplay, FlagChangesReachGmailOnceAsLabels) {
    const auto first = fake_.add_message(FakeGmailMessage{mailbox_raw("first"), {"INBOX", "UNREAD"}});
    const auto second = fake_.add_message(FakeGmailMessage{mailbox_raw("second"), {"INBOX", "UNREAD"}});
    sync_mail();
    const std::array ids{local_id(first), local_id(second)};
    // The three flags travel in different ways: seen takes the UNREAD label away, flagged adds
    // STARRED, and answered, for which Gmail has no label of its own, adds a label that Quillpost
    // creates.
    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    patch.answered = true;
    ASSERT_TRUE(store::set_message_flags(*store_, ids, patch, true));

    auto replayed = replay();
    ASSERT_TRUE(replayed) << sync::sync_store_error_text(replayed.error());
    const auto all = fake_.labels();
    // Messages carry label ids and not names, so the id of the created label has to be looked up
    // by its name first.
    const auto answered = std::ranges::find_if(all, [](const auto& l) { return l.name == "Quillpost/Answered"; });
    ASSERT_NE(answered, all.end());
    for (const auto& id : {first, second}) {
        EXPECT_FALSE(has(labels(id), "UNREAD")) << id;
        EXPECT_TRUE(has(labels(id), "STARRED")) << id;
        EXPECT_TRUE(has(labels(id), answered->id)) << id;
    }
    const auto changes = fake_.count_requests("POST", "/messages/batchModify");
    // Both messages get the same change, so a single request covers the two of them with all three
    // flags.
    EXPECT_EQ(changes, 1U);

    // Nothing is left to replay: a second pass sends nothing.
    auto again = replay();
    ASSERT_TRUE(again);
    EXPECT_EQ(fake_.count_requests("POST", "/messages/batchModify"), changes);
    // The count covers both passes: the label was created once, in the first.
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 1U);
}

TEST_F(GmailWritesReplay, APermanentDeletionReachesGmailOnce) {
    const auto trashed = fake_.add_message(FakeGmailMessage{mailbox_raw("trashed"), {"TRASH"}});
    // Stays untouched throughout, to show that the deletion removes the chosen message and no
    // other.
    const auto kept = fake_.add_message(FakeGmailMessage{mailbox_raw("kept"), {"INBOX"}});
    sync_mail();
    const std::array ids{local_id(trashed)};
    auto queued = store::delete_messages(*store_, ids);
    ASSERT_TRUE(queued);
    // The answer names the account that now has work to send, once, and not the messages.
    EXPECT_EQ(*queued, std::vector<contracts::LocalId>{account_});

    // Drops the requests of the synchronisation, so that the count below covers the replays alone.
    fake_.clear_requests();
    auto replayed = replay();
    ASSERT_TRUE(replayed) << sync::sync_store_error_text(replayed.error());
    EXPECT_FALSE(fake_.message(trashed));
    EXPECT_TRUE(fake_.message(kept));
    EXPECT_EQ(fake_.count_requests("POST", "batchDelete"), 1U);

    auto again = replay();
    ASSERT_TRUE(again);
    // Still one after two replays: the finished deletion has left the queue and is not sent again.
    EXPECT_EQ(fake_.count_requests("POST", "batchDelete"), 1U);
}

}  // namespace writes_replay_test
}  // namespace quillpost::gmail
