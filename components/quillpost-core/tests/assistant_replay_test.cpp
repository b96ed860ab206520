// A request whose plan is gone is answered from the receipts alone: the stored outcome as it was, "review required"
// where the outcome is unknown, a refusal for a key of another plan, and "expired" when nothing was ever started.

#include <gtest/gtest.h>

#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace assistant_replay_test {

using contracts::AssistantActionOutcome;
using contracts::JsonValue;

const std::string kRequest = "request-replay-0001";

class AssistantReplayTest : public ::testing::Test {
  protected:
    CoreFixture fx;
    void SetUp() override { fx.started(); }

    void claim(std::uint8_t index, std::string plan = "plan-a") {
        ASSERT_TRUE(store::claim_assistant_action(fx.store(), assistant_request_key(kRequest, index), plan, index,
                                                  "save_draft", std::nullopt, 0)
                        .value());
    }
    void resolve(std::uint8_t index, std::string_view state, const JsonValue& result) {
        ASSERT_TRUE(store::resolve_assistant_action(fx.store(), assistant_request_key(kRequest, index), state, result));
    }
    std::expected<contracts::AssistantReceipt, CoreError> replay(
        std::optional<std::vector<std::uint8_t>> indices = std::nullopt, std::string plan = "plan-a") {
        return fx.await(replay_assistant_receipts(*fx.core, std::move(plan), kRequest, std::move(indices)));
    }
};

TEST_F(AssistantReplayTest, KeyIsTheRequestIdAndThePlace) {
    EXPECT_EQ(assistant_request_key("abc", 0), "abc:0");
    EXPECT_EQ(assistant_request_key("abc", 2), "abc:2");
    EXPECT_EQ(assistant_request_key("abc", 255), "abc:255");
}

TEST_F(AssistantReplayTest, NothingStartedMeansTheRequestExpired) {
    const auto receipt = replay();
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().code, "Protocol");
    EXPECT_EQ(receipt.error().message, ai::texts::kAssistantPlanExpired);
    EXPECT_FALSE(replay(std::vector<std::uint8_t>{}));
}

TEST_F(AssistantReplayTest, StoredOutcomesComeBackAsTheyWereAndUnknownOnesNeedReview) {
    AssistantActionOutcome saved;
    saved.index = 0;
    saved.status = "draft_created";
    saved.message = "Draft saved";
    saved.draft_id = contracts::LocalId{41};
    claim(0);
    resolve(0, "completed", ai::outcome_to_json(saved));
    claim(1);  // started, never finished
    claim(2);
    resolve(2, "uncertain", JsonValue(JsonValue::Object{{"status", JsonValue(std::int64_t{7})}}));

    const auto receipt = replay();
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->plan_id, "plan-a");
    EXPECT_EQ(receipt->request_id, kRequest);
    ASSERT_EQ(receipt->outcomes.size(), 3U);
    EXPECT_EQ(receipt->outcomes[0], saved);
    for (const std::uint8_t i : {1, 2}) {
        EXPECT_EQ(receipt->outcomes[i].index, i);
        EXPECT_EQ(receipt->outcomes[i].status, "review_required");
        EXPECT_EQ(receipt->outcomes[i].message, ai::texts::kPreviousActionMayHaveCompleted);
        EXPECT_FALSE(receipt->outcomes[i].draft_id);
    }

    // The asked places in their order; places without a receipt are left out. (The execution of a live plan
    // answers in the plan's order; the page always asks for its places in that order, so both answer alike.)
    const auto some = replay(std::vector<std::uint8_t>{2, 5, 0});
    ASSERT_TRUE(some);
    ASSERT_EQ(some->outcomes.size(), 2U);
    EXPECT_EQ(some->outcomes[0].index, 2);
    EXPECT_EQ(some->outcomes[1], saved);

    // Reading changed nothing: the same request answers the same.
    EXPECT_EQ(replay(), receipt);
}

TEST_F(AssistantReplayTest, AKeyOfAnotherPlanRefusesTheWholeRequest) {
    claim(0);
    claim(1, "plan-b");
    const auto receipt = replay();
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().message, ai::texts::kRequestKeyOfAnotherPlan);
    EXPECT_TRUE(replay(std::vector<std::uint8_t>{0}));
}

}  // namespace assistant_replay_test
}  // namespace quillpost::core::testing
