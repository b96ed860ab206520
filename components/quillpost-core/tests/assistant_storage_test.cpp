// The assistant's storage steps over the receipt table: an appointment action is claimed once, never under a key
// that could not become the event's creation token, and a claimed action can be marked uncertain once.

#include <gtest/gtest.h>

#include "quillpost/core/assistant_rules.hpp"
#include "assistant/assistant_storage.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "quillpost/store/texts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace assistant_storage_test {

using contracts::JsonValue;

// Starts with no saved rules, which is why a claim under generation 0, the default of claim(), is
// accepted until a test saves some.
class AssistantStorageTest : public ::testing::Test {
  protected:
    CoreFixture fx;
    void SetUp() override { fx.started(); }

    // Claims the action at place 0 of the plan. True means this call made the receipt, false means
    // the key was already claimed, and an error means the claim was refused.
    std::expected<bool, CoreError> claim(std::string key, std::uint64_t generation = 0, std::string plan = "plan-1") {
        return fx.await(claim_create_event_action(*fx.core, std::move(key), std::move(plan), 0, generation));
    }
    // An absent receipt is an empty optional. A failing store read throws from value() and so
    // cannot pass for "no receipt".
    std::optional<store::AssistantActionReceipt> receipt(std::string_view key) {
        return store::get_assistant_action_receipt(fx.store(), key).value();
    }
};

TEST_F(AssistantStorageTest, AnAppointmentActionIsClaimedOnce) {
    const std::string key(40, 'k');
    EXPECT_EQ(claim(key).value(), true);
    // A second claim of the key is an ordinary false, not an error, even when it names another
    // plan. The receipt keeps the first plan, as the checks below show.
    EXPECT_EQ(claim(key, 0, "another plan").value(), false);
    const auto stored = receipt(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->plan_id, "plan-1");
    EXPECT_EQ(stored->action_kind, "create_event");
    EXPECT_EQ(stored->state, "claimed");
}

// Accepted lengths run from 16 to 256 bytes inclusive; 15 and 257 are the nearest refused ones.
TEST_F(AssistantStorageTest, KeysThatCannotBecomeCreationTokensAreRefusedBeforeAnyReceipt) {
    struct Case {
        std::size_t bytes;
        bool claimed;
    };
    for (const auto& c : {Case{15, false}, Case{16, true}, Case{256, true}, Case{257, false}, Case{258, false}}) {
        // The fill letter follows from the length: 16 bytes gives 'q', and 256 gives 'w' because
        // 256 % 26 is 22.
        const std::string key(c.bytes, 'a' + static_cast<char>(c.bytes % 26));
        const auto result = claim(key);
        if (c.claimed) {
            EXPECT_EQ(result.value(), true) << c.bytes;
        } else {
            ASSERT_FALSE(result) << c.bytes;
            EXPECT_EQ(result.error().message, store::texts::kInvalidAssistantActionKey);
            EXPECT_EQ(receipt(key), std::nullopt) << c.bytes;
            // A repeat is refused the same way: nothing was recorded that it could replay.
            EXPECT_FALSE(claim(key));
        }
    }
}

TEST_F(AssistantStorageTest, ClaimUnderOlderRulesIsRefused) {
    contracts::AssistantRules rules;
    // Saving even default rules moves the generation from 0 to 1, so a plan made under generation
    // 0 is now out of date.
    ASSERT_TRUE(fx.await(change_assistant_rules(*fx.core, rules)));
    const std::string key(20, 'r');
    const auto refused = claim(key, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "Conflict");
    EXPECT_EQ(refused.error().message, store::texts::kAssistantRulesChangedReviewPlan);
    EXPECT_EQ(receipt(key), std::nullopt);
    // The same key still works under the current generation, because the refused claim left no
    // receipt to block it.
    EXPECT_EQ(claim(key, 1).value(), true);
}

TEST_F(AssistantStorageTest, MarkUncertainOnceAndOnlyAfterAClaim) {
    const std::string key(20, 'u');
    const JsonValue outcome = JsonValue::Object{{"status", "review_required"}};
    // No claim exists yet. The answer is the same error as for an action that is already resolved,
    // so callers cannot tell the two apart by the message.
    const auto never = fx.await(mark_action_uncertain(*fx.core, key, outcome));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().message, store::texts::kAssistantActionAlreadyResolved);
    ASSERT_EQ(claim(key).value(), true);
    ASSERT_TRUE(fx.await(mark_action_uncertain(*fx.core, key, outcome)));
    const auto stored = receipt(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, "uncertain");
    EXPECT_EQ(stored->result, outcome);
    // Only a receipt in the claimed state can be marked. The first marking moved it to uncertain,
    // so even the identical outcome is refused now.
    const auto again = fx.await(mark_action_uncertain(*fx.core, key, outcome));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, store::texts::kAssistantActionAlreadyResolved);
}

// Finding nobody is a success with two empty lists, whereas a one-letter term is refused as
// invalid.
TEST_F(AssistantStorageTest, RecipientLookup) {
    const auto empty = fx.await(lookup_recipient_candidates(*fx.core, "piet"));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->contacts.empty());
    EXPECT_TRUE(empty->recent_senders.empty());
    const auto short_term = fx.await(lookup_recipient_candidates(*fx.core, "p"));
    ASSERT_FALSE(short_term);
    EXPECT_EQ(short_term.error().message, store::texts::kInvalidAssistantRecipientSearch);
}

}  // namespace assistant_storage_test
}  // namespace quillpost::core::testing
