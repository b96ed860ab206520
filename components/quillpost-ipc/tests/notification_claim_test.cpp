/*
 * Drives core::claim_notifications_now against rows written straight into the store by SQL. The
 * fixture inserts an unread inbox message with a pending notification, then runs one claim on the
 * test runtime and hands back the announced message ids in order. State carries over between calls
 * in the database: what one claim takes, the next no longer returns. Time comes from the clock
 * passed to each claim, so ages are exact to the second.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "quillpost/core/mail_list.hpp"

namespace quillpost::ipc {
namespace notification_claim_test {

using contracts::LocalId;

struct ClaimFixture : testing::CoreFixture {
    static constexpr std::int64_t kNow = 1'800'000'000;

    // An unread message of the Local Folders inbox with a pending notification made `age` seconds before now.
    LocalId notified(std::int64_t age, std::int64_t created_at = 0) {
        // The thread has to go in first: the message takes max(id) of threads as its thread, and
        // the notification then takes max(id) of messages. Another insert between these steps
        // would tie the rows to the wrong parent.
        execute("INSERT INTO threads(account_id) VALUES(?1)", {core->local_account_id()});
        execute(
            "INSERT INTO messages(thread_id,account_id,folder_id,received_at,from_json,to_json,cc_json,bcc_json,"
            "reply_to_json,subject,snippet,size,seen) SELECT (SELECT max(id) FROM threads),?1,id,?2,'[]','[]',"
            "'[]','[]','[]','New mail','',100,0 FROM folders WHERE account_id=?1 AND role='inbox'",
            {core->local_account_id(), kNow - age});
        // Zero stands for "not given", so created_at falls back to kNow - age. A test can pass
        // negative times but not the exact time 0.
        execute("INSERT INTO mail_notifications(message_id,created_at) SELECT max(id),?1 FROM messages",
                {created_at != 0 ? created_at : kNow - age});
        auto id = store::read_with(store(), [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, "SELECT max(id) FROM messages", {});
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        EXPECT_TRUE(id);
        return LocalId(id.value_or(0));
    }

    std::vector<LocalId> claim(const contracts::Clock& at) {
        std::optional<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>> result;
        // The coroutine writes to locals of this function by reference, so the runtime must be
        // driven until the result is there before returning.
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto step = core::claim_notifications_now(*core, at);
            result.emplace(co_await std::move(step));
        });
        EXPECT_TRUE(runtime.run_until([&] { return result.has_value(); }));
        EXPECT_TRUE(*result) << (*result ? "" : (*result).error().message);
        std::vector<LocalId> ids;
        // A failed claim also gives an empty list, but the expectation above has then already
        // failed the test.
        if (*result)
            for (const auto& row : **result) ids.push_back(row.id);
        return ids;
    }
};

TEST(NotificationClaim, ClaimsTwentyAtATimeOldestFirstAndDropsTheStale) {
    ClaimFixture f;
    // 25 hours is one hour over the day's limit. Being the oldest row, it would come first in the
    // first batch if it were announced.
    const LocalId stale = f.notified(25 * 3600);
    std::vector<LocalId> fresh;
    // Ages run from 3600 seconds down to 2160, one minute apart, so insertion order is oldest
    // first and the batches can be compared as slices: 20, then the remaining 5.
    for (int i = 0; i < 25; ++i) fresh.push_back(f.notified(3600 - i * 60));
    const contracts::ManualClock now{std::chrono::system_clock::time_point(std::chrono::seconds(ClaimFixture::kNow))};

    EXPECT_EQ(f.claim(now), std::vector<LocalId>(fresh.begin(), fresh.begin() + 20));
    EXPECT_EQ(f.claim(now), std::vector<LocalId>(fresh.begin() + 20, fresh.end()));
    EXPECT_TRUE(f.claim(now).empty());
    auto claimed = store::read_with(f.store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value =
            store::query_value<std::int64_t>(db, "SELECT claimed FROM mail_notifications WHERE message_id=?1", {stale});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, 1) << "the stale notification is claimed without being announced";
}

TEST(NotificationClaim, AClockBefore1970CountsAs1970) {
    ClaimFixture f;
    // With the clock read as 0 the ages are 86401 and 86399 seconds, either side of the 86400 in a
    // day. Unclamped, -500000 would lie before both creation times and neither would count as old.
    f.notified(0, -86401);
    const LocalId recent = f.notified(0, -86399);
    const contracts::ManualClock before{std::chrono::system_clock::time_point(std::chrono::seconds(-500'000))};
    // Read as 0: the first is more than a day old then, the second is not.
    EXPECT_EQ(f.claim(before), std::vector<LocalId>{recent});
}

}  // namespace notification_claim_test
}  // namespace quillpost::ipc
