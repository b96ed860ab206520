/*
 * Checks how an accepted assistant plan is stored and looked up. The first two tests go through
 * record_assistant_plan, which stamps the times from a ManualClock, draws the id from a
 * SeededRandom and stores the plan unless the AI choice is switched off. The other two drive
 * AssistantPlanTable directly with hand-made plans, so that ids and expiry times can be picked to
 * force eviction, expiry, replacement and taking. The table keeps no clock: store is told the
 * current time, and that call is also where expired plans leave.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ai/assistant_plans.hpp"

namespace quillpost::ai {
namespace assistant_plans_test {

using contracts::AssistantPlan;
using contracts::DateTime;

// The plans made here share one request id, so a table holding fifty of them shows that plans are
// kept apart by id alone.
AssistantPlan plan_with(std::string id, std::int64_t expires_unix) {
    AssistantPlan plan;
    plan.id = std::move(id);
    plan.request_id = "request-0000000001";
    plan.expires_at = DateTime::from_unix(expires_unix);
    return plan;
}

// Zero padding to the 48 characters of a real id makes byte order equal numeric order: padded, 2
// sorts before 10, while the bare texts "2" and "10" sort the other way round. The eviction test
// relies on this. n must not be negative, or the minus sign would end up after the zeros.
std::string id_of(int n) {
    std::string id = std::to_string(n);
    return std::string(48 - id.size(), '0') + id;
}

TEST(AssistantPlans, RecordedPlanExpiresFifteenMinutesLaterAndKeepsTheInstructionAsTyped) {
    // The extra 250 ms give the creation time a fraction, so the nanosecond comparison below can
    // show that adding the lifetime keeps it.
    contracts::ManualClock clock(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'765'000'000) +
                                 std::chrono::milliseconds(250));
    contracts::SeededRandom random(7);
    AssistantPlanTable table;
    PlannedActions planned{"request-0000000001", "  reply to Anna that Thursday works \n", 4, {}};
    planned.actions.emplace_back().kind = contracts::AssistantActionKind::ReplyMail;

    const auto plan = record_assistant_plan(table, contracts::AiChoice::Enabled, clock, random, planned);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->instruction, "  reply to Anna that Thursday works \n");
    // A ManualClock stands still until told otherwise, so reading it again here gives the same
    // instant that the plan was stamped with.
    EXPECT_EQ(plan->created_at, DateTime::from_sys(clock.now()));
    EXPECT_EQ(plan->expires_at.unix_seconds() - plan->created_at.unix_seconds(), 900);
    EXPECT_EQ(plan->expires_at.nanosecond(), plan->created_at.nanosecond());
    EXPECT_EQ(plan->rule_generation, 4U);
    ASSERT_EQ(plan->id.size(), 48U);
    EXPECT_EQ(plan->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(table.find(plan->id), plan.value());

    // A second plan gets another id.
    const auto other = record_assistant_plan(table, contracts::AiChoice::Enabled, clock, random, planned);
    ASSERT_TRUE(other.has_value());
    // Clock and input are the same for both calls, so the difference can only come from the random
    // source moving on.
    EXPECT_NE(other->id, plan->id);
    EXPECT_EQ(table.size(), 2U);
}

TEST(AssistantPlans, SwitchedOffDuringPlanningStoresNothing) {
    contracts::ManualClock clock;
    contracts::SeededRandom random(1);
    AssistantPlanTable table;
    for (const auto choice : {contracts::AiChoice::Never, contracts::AiChoice::Later, contracts::AiChoice::Undecided}) {
        const auto plan = record_assistant_plan(table, choice, clock, random, PlannedActions{"r", "i", 0, {}});
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().code, "Protocol");
        EXPECT_EQ(plan.error().message, "AI was disabled during planning");
        EXPECT_EQ(plan.error().text, "ai.DisabledDuringPlanning");
    }
    // The three refused calls share this table, so one size check at the end covers them.
    EXPECT_EQ(table.size(), 0U);
}

TEST(AssistantPlans, FullTableDropsTheSmallestIdAndExpiredPlansGoFirst) {
    AssistantPlanTable table;
    const auto now = DateTime::from_unix(10'000);
    for (int i = 1; i <= 50; ++i) table.store(plan_with(id_of(i), 20'000), now);
    ASSERT_EQ(table.size(), 50U);

    // The table holds at most 50 plans. The 51st id pushes out the smallest one, here id 1,
    // although none has expired.
    table.store(plan_with(id_of(99), 20'000), now);
    EXPECT_EQ(table.size(), 50U);
    EXPECT_FALSE(table.find(id_of(1)).has_value());  // first in byte order, not the oldest
    EXPECT_TRUE(table.find(id_of(2)).has_value());
    EXPECT_TRUE(table.find(id_of(99)).has_value());

    // Storing a plan again under its id replaces it without evicting another.
    auto again = plan_with(id_of(99), 20'000);
    again.instruction = "edited";
    table.store(again, now);
    EXPECT_EQ(table.size(), 50U);
    EXPECT_EQ(table.find(id_of(99))->instruction, "edited");
    EXPECT_TRUE(table.find(id_of(2)).has_value());

    // Plans expiring exactly now are removed by the next store; with room made, nothing else is evicted.
    AssistantPlanTable timed;
    // At time 10'000 the first plan has just expired and the second has one second left, which
    // pins the boundary: expiry equal to now counts as expired.
    timed.store(plan_with(id_of(1), 10'000), DateTime::from_unix(9'000));
    timed.store(plan_with(id_of(2), 10'001), DateTime::from_unix(9'000));
    timed.store(plan_with(id_of(3), 20'000), DateTime::from_unix(10'000));
    EXPECT_FALSE(timed.find(id_of(1)).has_value());
    EXPECT_TRUE(timed.find(id_of(2)).has_value());
    EXPECT_TRUE(timed.find(id_of(3)).has_value());
}

TEST(AssistantPlans, TakenPlanIsGoneAndAnEditCannotReviveIt) {
    AssistantPlanTable table;
    table.store(plan_with(id_of(5), 20'000), DateTime::from_unix(1));
    // This is a copy, so the edit stays outside the table until replace puts it back.
    auto edited = table.find(id_of(5)).value();
    edited.instruction = "changed";
    EXPECT_TRUE(table.replace(edited));
    EXPECT_EQ(table.find(id_of(5))->instruction, "changed");

    const auto taken = table.take(id_of(5));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->instruction, "changed");
    EXPECT_FALSE(table.take(id_of(5)).has_value());
    // replace updates only an id that is still present. If it inserted instead, a late edit could
    // bring back a plan that was already taken for execution.
    EXPECT_FALSE(table.replace(edited));
    EXPECT_EQ(table.size(), 0U);
}

}  // namespace assistant_plans_test
}  // namespace quillpost::ai
