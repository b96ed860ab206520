// The assistant's receipts: an action runs at most once, within the rules and the daily send limit it was planned
// under, and an execution that stopped before resolving its receipt reads as an outcome unknown.

#include "quillpost/store/assistant/action_receipts.hpp"

#include "../mail/mail_support.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace action_receipts_test {

using contracts::JsonValue;

class ActionReceiptsTest : public StoreFixture {
  protected:
    // There are three outcomes to tell apart: true when this call took the key, false when the key
    // already has a receipt, and an error when the claim is refused.
    std::expected<bool, StoreError> claim(std::string key, std::string_view kind = "draft_mail",
                                          std::optional<std::uint16_t> limit = std::nullopt,
                                          std::uint64_t generation = 0, std::string plan = "plan") {
        return claim_assistant_action(store(), key, plan, 1, kind, limit, generation);
    }
    // The claims in these tests pass their send limit as an argument; what matters in this object
    // is its generation.
    JsonValue rules(std::uint64_t generation) {
        return contracts::json::parse_json_value(R"({"generation":)" + std::to_string(generation) +
                                                 R"(,"daily_send_limit":3})")
            .value();
    }
    // The outer result reports a failed read and the inner one a missing receipt. Either fails the
    // test and returns a text that matches no state.
    std::string state_of(std::string_view key) {
        auto receipt = get_assistant_action_receipt(store(), key);
        EXPECT_TRUE(receipt && *receipt);
        return receipt && *receipt ? (*receipt)->state : "";
    }
};

TEST_F(ActionReceiptsTest, AnActionIsClaimedOnceAndResolvedOnce) {
    EXPECT_EQ(claim("k1"), true);
    // A limit of 0 and a generation of 7 would each be refused for a new key. The answer is still
    // false and not an error, so an existing receipt takes precedence over both checks.
    EXPECT_EQ(claim("k1", "send_mail", 0, 7, "another plan"), false);  // whatever else differs
    auto claimed = get_assistant_action_receipt(store(), "k1").value();
    ASSERT_TRUE(claimed);
    // The repeated claim changed nothing: plan and kind are those of the first one, and there is
    // no result until the receipt is resolved.
    EXPECT_EQ(*claimed, (AssistantActionReceipt{"k1", "plan", 1, "draft_mail", "claimed", std::nullopt}));

    // A receipt cannot be resolved back to "claimed", and the spelling of a state is
    // case-sensitive.
    for (const std::string_view bad : {"claimed", "Completed", ""}) {
        EXPECT_EQ(resolve_assistant_action(store(), "k1", bad, JsonValue()).error().text(),
                  texts::kInvalidAssistantReceiptState);
    }
    const JsonValue first = contracts::json::parse_json_value(R"({"draft":"12"})").value();
    ASSERT_TRUE(resolve_assistant_action(store(), "k1", "completed", first));
    EXPECT_EQ(resolve_assistant_action(store(), "k1", "uncertain", JsonValue()).error().text(),
              texts::kAssistantActionAlreadyResolved);
    // A key that was never claimed gets the same text as one already resolved, so the error does
    // not tell the two apart.
    EXPECT_EQ(resolve_assistant_action(store(), "never", "completed", JsonValue()).error().text(),
              texts::kAssistantActionAlreadyResolved);
    auto resolved = get_assistant_action_receipt(store(), "k1").value();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->state, "completed");
    EXPECT_EQ(resolved->result, first);
    EXPECT_EQ(get_assistant_action_receipt(store(), "never").value(), std::nullopt);

    ASSERT_EQ(claim("k2"), true);
    ASSERT_TRUE(resolve_assistant_action(store(), "k2", "uncertain", JsonValue()));
    // An empty optional never equals a JsonValue, so this also shows that a result was stored,
    // unlike for an open claim.
    EXPECT_EQ(get_assistant_action_receipt(store(), "k2").value()->result, JsonValue());
}

TEST_F(ActionReceiptsTest, KeyLimits) {
    struct Case {
        std::string key;
        std::string plan;
        std::string kind;
        bool accepted;
    };
    // The accepted case sits at all three upper limits together: 300 for the key, 256 for the plan
    // and 40 for the kind. It also shows that the kind is not held to a fixed list. The long
    // refused cases are each one character over a single limit.
    const Case cases[] = {
        {std::string(300, 'k'), std::string(256, 'p'), std::string(40, 'd'), true},
        {"", "p", "draft_mail", false},
        {std::string(301, 'k'), "p", "draft_mail", false},
        {"k", std::string(257, 'p'), "draft_mail", false},
        {"k", "p", std::string(41, 'd'), false},
    };
    for (const auto& c : cases) {
        auto claimed = claim_assistant_action(store(), c.key, c.plan, 0, c.kind, std::nullopt, 0);
        EXPECT_EQ(claimed.has_value(), c.accepted) << c.key.size() << " " << c.plan.size() << " " << c.kind.size();
        if (!c.accepted) {
            EXPECT_EQ(claimed.error().text(), texts::kInvalidAssistantActionKey);
        }
    }
}

TEST_F(ActionReceiptsTest, DailySendLimitCountsEveryTodaysSend) {
    EXPECT_EQ(claim("draft", "draft_mail"), true);
    // A limit of 0 refuses even the first send of the day.
    EXPECT_EQ(claim("s0", "send_mail", 0).error().text(), texts::kAssistantSendLimitReached);
    // With a limit of 3, the claims s1, s2 and s3 find 0, 1 and 2 earlier sends and pass, and s4
    // finds 3. The draft claimed above is not counted, or s3 would already be refused.
    ASSERT_EQ(claim("s1", "send_mail", 3), true);
    ASSERT_EQ(claim("s2", "send_mail", 3), true);
    // A send with an unknown outcome may have gone out, so it keeps its place in the day's count.
    ASSERT_TRUE(resolve_assistant_action(store(), "s2", "uncertain", JsonValue()));
    ASSERT_EQ(claim("s3", "send_mail", 3), true);
    ASSERT_EQ(claim("e1", "create_event", std::nullopt), true);
    EXPECT_EQ(claim("s4", "send_mail", 3).error().text(), texts::kAssistantSendLimitReached);
    // The refusal above left no receipt, otherwise this claim of the same key would answer false.
    EXPECT_EQ(claim("s4", "send_mail", std::nullopt), true);  // the caller decides which sends are limited
    // Yesterday's sends do not count.
    run("UPDATE assistant_action_receipts SET claimed_at=datetime('now','-1 day')");
    // Four sends are on record by now, more than the limit, but all of them have been moved back
    // by a day.
    EXPECT_EQ(claim("s5", "send_mail", 3), true);
}

TEST_F(ActionReceiptsTest, RulesGenerationGuardsClaimsAndSaves) {
    // Without stored rules the generation is 0, which is why the claims in the other tests pass
    // with their default.
    EXPECT_EQ(read_assistant_rules(db()).value(), 0U);
    // The second argument is the generation the caller believes is stored. It must match for the
    // save to go through, so of two editors who both started from generation 0 only the first
    // succeeds.
    EXPECT_EQ(save_assistant_rules(store(), 1, rules(2)).error().text(), texts::kAssistantRulesChangedReload);
    ASSERT_TRUE(save_assistant_rules(store(), 0, rules(1)));
    EXPECT_EQ(read_assistant_rules(db()).value(), 1U);
    EXPECT_EQ(save_assistant_rules(store(), 0, rules(1)).error().text(), texts::kAssistantRulesChangedReload);
    EXPECT_EQ(claim("fresh", "draft_mail", std::nullopt, 0).error().text(), texts::kAssistantRulesChangedReviewPlan);
    // The refused claim did not use up the key, so it can be claimed once the plan carries the
    // current generation.
    EXPECT_EQ(claim("fresh", "draft_mail", std::nullopt, 1), true);
    // All of these are valid JSON without a usable generation and read as 0. A fraction is not
    // rounded and a number in quotes is not converted.
    for (const std::string_view stored : {R"({"generation":-1})", R"({"generation":2.5})", R"({"generation":"3"})",
                                          R"([1])", R"({})"}) {
        run("UPDATE settings SET value_json=?1 WHERE key=?2", {stored, kAssistantRulesKey});
        EXPECT_EQ(read_assistant_rules(db()).value(), 0U) << stored;
    }
    run("UPDATE settings SET value_json='not json' WHERE key=?1", {kAssistantRulesKey});
    // Text that is not JSON fails the claim, even though its generation of 0 would match a missing
    // or unusable one.
    EXPECT_EQ(claim("other").error().kind(), StoreErrorKind::Json);
}

TEST_F(ActionReceiptsTest, AClaimLeftByAStoppedExecutionBecomesUncertain) {
    ASSERT_EQ(claim("stopped", "send_mail"), true);
    ASSERT_EQ(claim("running", "send_mail"), true);
    ASSERT_EQ(claim("done", "send_mail"), true);
    ASSERT_TRUE(resolve_assistant_action(store(), "done", "completed", JsonValue(true)));
    // Only "stopped" is now both older than the one-hour limit and still claimed. "running" is too
    // recent, and "done" shows that a resolved receipt is left alone whatever its age.
    run("UPDATE assistant_action_receipts SET claimed_at=datetime('now','-2 hours') WHERE request_key IN "
        "('stopped','done')");

    EXPECT_EQ(settle_abandoned_assistant_claims(store(), std::chrono::hours(1)).value(), 1U);
    EXPECT_EQ(state_of("stopped"), "uncertain");
    EXPECT_EQ(get_assistant_action_receipt(store(), "stopped").value()->result, JsonValue());
    EXPECT_EQ(state_of("running"), "claimed");
    EXPECT_EQ(state_of("done"), "completed");
    // The execution that is still running resolves its own receipt; the settled one cannot be claimed again.
    EXPECT_TRUE(resolve_assistant_action(store(), "running", "completed", JsonValue(true)));
    // Settling keeps the receipt, so the key stays taken and a send that may have gone out is not
    // run a second time.
    EXPECT_EQ(claim("stopped", "send_mail"), false);
    // A second pass finds nothing left to settle, so it can be repeated without effect.
    EXPECT_EQ(settle_abandoned_assistant_claims(store(), std::chrono::hours(1)).value(), 0U);
}

}  // namespace action_receipts_test
}  // namespace quillpost::store::testing
