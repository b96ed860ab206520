// Send approvals in a real journal: their content kept only while pending, the global limit of pending ones, and
// the owner's refusal, also of an approval whose grant no longer allows sending.

#include <gtest/gtest.h>

#include <optional>

#include "fakes/test_runtime.hpp"
#include "quillpost/agents/approvals.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/query.hpp"
#include "core_journal_fixture.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace approvals_test {

using contracts::CoreError;
using contracts::JsonValue;

// Each test starts with a saved grant g1 that may send, and body() names the same grant. Tests
// that need a weaker grant save a changed copy over that row.
class ApprovalsTest : public testing::CoreJournalTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_agent_access(nullptr, "k"));
        grant_.id = "g1";
        grant_.name = "Claude";
        grant_.permissions.send = true;
        ASSERT_TRUE(save_grant_row(db(), grant_, sha256_hex("token")));
    }

    // The content members are present whatever the status, so a test that finds them gone knows
    // that saving removed them. The default request id is the one the receipt test uses.
    static JsonValue body(std::string_view status, std::string_view request_id = "request-0001") {
        // Dereferenced unchecked because the text is a fixed, valid literal.
        auto value = contracts::json::parse_json_value(
            R"({"grant_id":"g1","subject":"Figures","text":"secret body","html":"<p>x</p>","to":[{"email":"a@example.org"}],)"
            R"("cc":[],"bcc":[],"attachments":[],"draft_id":"5"})");
        value->if_object()->insert_or_assign("status", JsonValue(status));
        value->if_object()->insert_or_assign("request_id", JsonValue(request_id));
        return *value;
    }

    // Runs the review on the test runtime and blocks until it has answered. The outer optional
    // tells whether the coroutine finished, the inner expected what it returned.
    std::expected<JsonValue, CoreError> review(std::string id, bool approve) {
        std::optional<std::expected<JsonValue, CoreError>> answer;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto reviewing = review_agent_send_approval(*core_, access_, id, approve);
            answer.emplace(co_await std::move(reviewing));
        });
        EXPECT_TRUE(runtime_.run_until([&] { return answer.has_value(); }));
        // Without an answer the caller gets an error to report, instead of this helper reading an
        // empty optional.
        return answer ? *answer : std::unexpected(CoreError{"Test", "no answer", false});
    }

    Grant grant_;
};

TEST_F(ApprovalsTest, ContentStaysOnlyWhilePendingAndAtMostAHundredWait) {
    ASSERT_TRUE(save_send_approval(db(), "a1", body("pending")));
    auto pending = load_approval(db(), "a1");
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending->find("text")->if_string(), "secret body");

    // The same id is saved again with its content still in the body, so the row has to be replaced
    // and stripped.
    ASSERT_TRUE(save_send_approval(db(), "a1", body("rejected")));
    auto rejected = load_approval(db(), "a1");
    ASSERT_TRUE(rejected);
    for (const std::string_view member : {"text", "html", "to", "cc", "bcc", "attachments"}) {
        EXPECT_EQ(rejected->find(member), nullptr) << member;
    }
    EXPECT_EQ(*rejected->find("subject")->if_string(), "Figures");
    // load_approval() could merely leave the members out of what it returns, so the stored text
    // itself is searched as well.
    auto raw = store::query_value<std::string>(db(), "SELECT body FROM approvals WHERE id='a1'", {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("secret body"), std::string::npos);

    // a1 is rejected by now and takes no slot: p0 to p99 fill the limit exactly and p100 is one
    // too many.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(save_send_approval(db(), "p" + std::to_string(i), body("pending")));
    auto refused = save_send_approval(db(), "p100", body("pending"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, texts::kTooManyPending);
    // Rewriting one of the hundred, and storing any other status, is no new pending approval.
    EXPECT_TRUE(save_send_approval(db(), "p7", body("pending")));
    EXPECT_TRUE(save_send_approval(db(), "x", body("rejected")));
    auto listed = list_pending_approvals(db());
    ASSERT_TRUE(listed);
    // Still 100: neither the refused p100 nor the rejected a1 and x are listed, and p7 is there
    // once.
    EXPECT_EQ(listed->size(), 100U);

    // An unknown id is an error with the journal's general text, not an empty success.
    auto missing = load_approval(db(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, texts::kJournalUnavailable);
}

TEST_F(ApprovalsTest, RefusalAnswersTheWaitingCallAndIsAudited) {
    // The receipt has the grant and request id that body() puts into the approval; this shared
    // pair links the review to the waiting call.
    ASSERT_TRUE(begin_receipt(db(), "g1", "request-0001", "digest"));
    ASSERT_TRUE(save_send_approval(db(), "a1", body("pending")));
    auto refused = review("a1", false);
    ASSERT_TRUE(refused) << refused.error().message;
    const JsonValue expected(JsonValue::Object{{"approval_id", JsonValue("a1")}, {"status", JsonValue("rejected")}});
    EXPECT_EQ(*refused, expected);
    EXPECT_EQ(*load_approval(db(), "a1")->find("status")->if_string(), "rejected");
    EXPECT_EQ(load_approval(db(), "a1")->find("text"), nullptr);

    auto replayed = load_receipt(db(), "g1", "request-0001", "digest");
    // Two checks: the lookup succeeded, and it found a receipt. The variant inside then has to
    // hold a finished result, so repeating the request yields the refusal.
    ASSERT_TRUE(replayed && *replayed);
    ASSERT_TRUE(std::holds_alternative<StoredResult>(**replayed));
    EXPECT_EQ(std::get<StoredResult>(**replayed).value, expected);

    auto audit = list_agent_audit(db());
    ASSERT_TRUE(audit);
    // Read before the second review, so the single entry belongs to the first refusal.
    ASSERT_EQ(audit->size(), 1U);
    EXPECT_EQ(*audit->front().find("tool")->if_string(), "send.review");
    EXPECT_EQ(*audit->front().find("status")->if_string(), "rejected");
    EXPECT_EQ(*audit->front().find("request_id")->if_string(), "request-0001");

    // The first refusal already decided a1. Repeating the same decision is a conflict too, not a
    // silent success.
    auto again = review("a1", false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, texts::kConflictCode);
    EXPECT_EQ(again.error().message, texts::kNoLongerPending);
}

TEST_F(ApprovalsTest, AnApprovalWhoseGrantLostSendingCanStillBeRefused) {
    ASSERT_TRUE(save_send_approval(db(), "a1", body("pending")));
    // As a failed invalidation would leave it: the grant revoked, the approval still pending.
    Grant revoked = grant_;
    revoked.revoked = true;
    revoked.permissions.send = false;
    ASSERT_TRUE(save_grant_row(db(), revoked, std::nullopt));
    auto refused = review("a1", false);
    ASSERT_TRUE(refused) << refused.error().message;
    auto pending = list_pending_approvals(db());
    ASSERT_TRUE(pending);
    // An empty list shows that the refusal was stored and not just answered.
    EXPECT_TRUE(pending->empty());
}

TEST_F(ApprovalsTest, ApprovingNeedsAPendingApprovalOfAGrantThatStillSends) {
    ASSERT_TRUE(save_send_approval(db(), "a1", body("pending")));
    Grant revoked = grant_;
    // The send permission stays true, so the revocation alone has to block the approval.
    revoked.revoked = true;
    ASSERT_TRUE(save_grant_row(db(), revoked, std::nullopt));
    auto approved = review("a1", true);
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error(), agent_forbidden_error());
    // A forbidden approval changes nothing: a1 stays pending and can still be refused.
    EXPECT_EQ(*load_approval(db(), "a1")->find("status")->if_string(), "pending");

    // The grant is still revoked here, yet the answer is the conflict and not the forbidden error:
    // the approval's status takes precedence over its grant.
    ASSERT_TRUE(save_send_approval(db(), "a2", body("rejected")));
    auto decided = review("a2", true);
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error(), agent_conflict_error(texts::kNoLongerPending));
    // The unknown id likewise gets its own error although approving is requested.
    auto unknown = review("nope", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, texts::kJournalUnavailable);
}

}  // namespace approvals_test
}  // namespace quillpost::agents
