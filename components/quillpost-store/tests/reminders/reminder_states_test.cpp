/*
 * Drives saving and reading reminder states, recording owners and claiming notifications through
 * the fixture's store, then checks both the returned values and the rows left in the tables. The
 * calls build on one another: a claim succeeds only for a key with a recorded owner, and its
 * generation has to match the snooze time saved last. A clock moved by hand makes the stored times
 * exact.
 */
#include "quillpost/store/reminders/reminder_states.hpp"

#include <thread>

#include "../accounts/account_fixture.hpp"

namespace quillpost::store::testing {
namespace reminder_states_test {

using contracts::DateTime;
using contracts::LocalId;

class ReminderStatesTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        account_ = add_account("imap");
    }
    // An error is recorded as a test failure and then turned into false, so
    // EXPECT_FALSE(claim(...)) cannot hide a failed call.
    bool claim(std::string_view key, std::string_view generation, std::string_view action = "open") {
        auto claimed = claim_reminder_notification(store(), clock_, key, generation, action);
        EXPECT_TRUE(claimed) << to_string(claimed.error());
        return claimed.value_or(false);
    }
    // A missing row makes the inner SELECT NULL, which becomes 'none'. An empty generation leaves
    // a leading bar, as in "|open|". The key is spliced into the SQL, so it must hold no quote.
    std::string receipt(std::string_view key) {
        return text(db(), "SELECT coalesce((SELECT generation||'|'||action_key||'|'||claimed_at FROM "
                          "reminder_notification_receipts WHERE key='" +
                              std::string(key) + "'),'none')");
    }

    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
    std::int64_t account_ = 0;
};

TEST_F(ReminderStatesTest, TimesAreWrittenInUtcWithTheShortestExactFraction) {
    EXPECT_EQ(reminder_time_text(DateTime::from_unix(1'700'000'000, 0)), "2023-11-14T22:13:20+00:00");
    // The fraction is given in nanoseconds and printed with three or six digits: 500'000'000 gives
    // .500, while 1'000 is one microsecond and needs .000001.
    EXPECT_EQ(reminder_time_text(DateTime::from_unix(1'700'000'000, 500'000'000)), "2023-11-14T22:13:20.500+00:00");
    EXPECT_EQ(reminder_time_text(DateTime::from_unix(1'700'000'000, 1'000)), "2023-11-14T22:13:20.000001+00:00");
}

TEST_F(ReminderStatesTest, GroupsChangeTogetherWithinTheirSizeLimit) {
    std::vector<std::string> keys;
    // One key over the limit: 101 are refused, and after pop_back the 100 from event:0 to event:99
    // are accepted.
    for (int i = 0; i < 101; ++i) keys.push_back("event:" + std::to_string(i));
    auto refused = save_reminder_states(store(), clock_, keys, std::nullopt, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid reminder group size");
    EXPECT_FALSE(save_reminder_states(store(), clock_, std::span<const std::string>(), std::nullopt, true));
    EXPECT_EQ(value("SELECT count(*) FROM reminder_states"), 0);

    keys.pop_back();
    // One hour past the clock, with a quarter second added so that the round trip through the
    // store must keep the fraction.
    const DateTime until = DateTime::from_unix(1'700'003'600, 250'000'000);
    ASSERT_TRUE(save_reminder_states(store(), clock_, keys, until, false));
    EXPECT_EQ(value("SELECT count(*) FROM reminder_states WHERE dismissed=0"), 100);
    auto state = read_reminder_state(store(), "event:99");
    ASSERT_TRUE(state);
    ASSERT_TRUE(*state);
    EXPECT_EQ(**state, (ReminderState{until, false}));

    // A dismissal replaces the snooze.
    ASSERT_TRUE(save_reminder_state(store(), clock_, "event:99", std::nullopt, true));
    EXPECT_EQ(read_reminder_state(store(), "event:99").value(), (ReminderState{std::nullopt, true}));
    EXPECT_EQ(read_reminder_state(store(), "never").value(), std::nullopt);

    // Written straight into the table; reading such text is an error, not a missing snooze.
    run("UPDATE reminder_states SET snoozed_until='tomorrow' WHERE key='event:1'");
    auto unreadable = read_reminder_state(store(), "event:1");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(), "Invalid stored reminder time");
}

TEST_F(ReminderStatesTest, TheFirstOwnerStays) {
    const std::int64_t other = add_account("imap");
    ASSERT_TRUE(record_reminder_owner(store(), "task:7", LocalId(account_)));
    ASSERT_TRUE(record_reminder_owner(store(), "task:7", LocalId(other)));
    ASSERT_TRUE(record_reminder_owner(store(), "task:8", LocalId(9999)));  // no such account: nothing written
    EXPECT_EQ(text(db(), "SELECT group_concat(key||'='||value_json) FROM settings WHERE key LIKE "
                         "'internal.reminder_owner.%'"),
              "internal.reminder_owner.task:7=" + std::to_string(account_));
}

TEST_F(ReminderStatesTest, ClaimsTakeEffectOncePerGenerationAndAction) {
    ASSERT_TRUE(record_reminder_owner(store(), "event:1", LocalId(account_)));
    EXPECT_FALSE(claim("no-owner", ""));
    EXPECT_TRUE(claim("event:1", ""));
    EXPECT_FALSE(claim("event:1", ""));
    EXPECT_EQ(receipt("event:1"), "|open|2023-11-14T22:13:20+00:00");
    clock_.advance(std::chrono::seconds(5));
    EXPECT_TRUE(claim("event:1", "", "snooze"));  // another action replaces the receipt
    EXPECT_EQ(receipt("event:1"), "|snooze|2023-11-14T22:13:25+00:00");

    const DateTime until = DateTime::from_unix(1'700'003'600);
    ASSERT_TRUE(save_reminder_state(store(), clock_, "event:1", until, false));
    // A snoozed reminder's generation is the text of its snooze time, here
    // 2023-11-14T23:13:20+00:00; without a snooze it is empty.
    const std::string generation = reminder_time_text(until);
    EXPECT_FALSE(claim("event:1", "", "snooze"));  // the old generation no longer holds
    EXPECT_TRUE(claim("event:1", generation, "snooze"));
    EXPECT_FALSE(claim("event:1", generation, "snooze"));

    ASSERT_TRUE(save_reminder_state(store(), clock_, "event:1", std::nullopt, true));
    // The last receipt has another generation and action, so it is the dismissal that refuses this
    // claim.
    EXPECT_FALSE(claim("event:1", "", "open"));

    ASSERT_TRUE(record_reminder_owner(store(), "event:2", LocalId(account_)));
    // An owner whose account is marked for removal no longer counts, and the refused claim writes
    // no receipt.
    mark_for_removal(account_);
    EXPECT_FALSE(claim("event:2", ""));
    EXPECT_EQ(receipt("event:2"), "none");
}

TEST_F(ReminderStatesTest, TwoNotifiersClaimingTogetherActOnce) {
    ASSERT_TRUE(record_reminder_owner(store(), "event:9", LocalId(account_)));
    std::atomic<int> wins{0};
    std::vector<std::thread> notifiers;
    for (int i = 0; i < 4; ++i) {
        notifiers.emplace_back([&] {
            auto claimed = claim_reminder_notification(store(), clock_, "event:9", "", "open");
            if (claimed && *claimed) ++wins;
        });
    }
    // The threads hold references to wins and the fixture, so all must finish before the count is
    // read.
    for (auto& notifier : notifiers) notifier.join();
    EXPECT_EQ(wins.load(), 1);
}

}  // namespace reminder_states_test
}  // namespace quillpost::store::testing
