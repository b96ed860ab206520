// The mail search preparation through the dispatcher: batches of uncached bodies of an IMAP account fetched through
// its live provider (a fake), walked under a cursor bound to the scope, within the message and byte budgets.

#include "fakes/fake_provider.hpp"
#include "mail_tools_fixture.hpp"

namespace quillpost::agents::testing {
namespace search_preparation_test {

// Fixture that puts the same three messages on both sides: in the fake provider's INBOX and, under
// the remote ids it gave them, in the store's inbox. The provider is then registered for the
// account, so a preparation started by a tool call has a live source to fetch the raw text from.
class SearchPreparationTest : public MailToolsTest {
  protected:
    void SetUp() override {
        MailToolsTest::SetUp();
        provider_ = std::make_shared<contracts::fakes::FakeProvider>(
            contracts::fakes::FakeProviderOptions{.account = imap_, .kind = contracts::AccountKind::Imap});
        provider_->add_folder("INBOX", "INBOX", FolderRole::Inbox);
        for (int i = 1; i <= 3; ++i) {
            const std::string raw = message_text("p" + std::to_string(i), "Part " + std::to_string(i), "Body", i);
            const auto remote = provider_->add_message("INBOX", raw);
            ids_.push_back(deliver_to(inbox_, remote.remote_id, raw, false));
        }
        f_.sync->providers[imap_] = provider_;
    }
    // The extra text is spliced in as raw JSON members without a leading comma: "max_messages":2
    // gives {"account_id":"...","max_messages":2}. Without a grant of its own, the call runs under
    // one that names just the IMAP account.
    std::expected<JsonValue, CoreError> prepare(std::string extra = "", std::optional<Grant> grant = std::nullopt) {
        std::string arguments = R"({"account_id":")" + imap_.to_string() + "\"";
        if (!extra.empty()) arguments += "," + extra;
        return call("mail_search_prepare", arguments + "}", grant ? *grant : grant_for({imap_}));
    }
    // Flattens the outcomes, in their order, into one comparable line: the status, then a colon
    // and the code where there is one, as in "failed:Forbidden cached". No outcomes give an empty
    // string.
    static std::string statuses(const JsonValue& answer) {
        std::string out;
        for (const auto& item : *answer.find("outcomes")->if_array()) {
            out += (out.empty() ? "" : " ") + *item.find("status")->if_string();
            if (const auto* code = item.find("code")) out += ":" + *code->if_string();
        }
        return out;
    }
    // An absent member, a JSON null and a value that is not a string all read as "null".
    static std::string text(const JsonValue& answer, std::string_view member) {
        const auto* value = answer.find(member);
        return value != nullptr && value->if_string() != nullptr ? *value->if_string() : std::string("null");
    }

    std::shared_ptr<contracts::fakes::FakeProvider> provider_;
    // In order of delivery, which the tests expect to be the order of the walk: after two messages
    // the cursor stands at ids_[1].
    std::vector<LocalId> ids_;
};

TEST_F(SearchPreparationTest, ABatchStopsAtItsMessageBudgetAndTheCursorResumesAfterIt) {
    auto first = prepare(R"("max_messages":2)");
    ASSERT_TRUE(first) << outcome(first);
    EXPECT_EQ(statuses(*first), "cached cached");
    EXPECT_EQ(text(*first, "stop_reason"), "message_budget");
    EXPECT_EQ(*first->find("traversal_complete"), JsonValue(false));
    EXPECT_EQ(*first->find("downloaded"), JsonValue(2));
    EXPECT_EQ(*first->find("restart_search_pagination"), JsonValue(true));
    const std::string cursor = text(*first, "next_cursor");
    // Nine is the length of {"after": so the comparison covers the position and leaves out the
    // scope that follows it. The cursor is itself JSON text, which is why it goes through
    // write_json before it is put back into an argument.
    EXPECT_EQ(cursor.substr(0, 9 + ids_[1].to_string().size()), R"({"after":)" + ids_[1].to_string());

    // Another folder list is another scope; the bounds are not part of it.
    EXPECT_EQ(outcome(prepare(R"("folder_id":")" + archive_.id.to_string() + R"(","cursor":)" +
                              contracts::json::write_json(JsonValue(cursor)))),
              "Protocol: Preparation cursor belongs to another scope");
    // Five is more than the one message left, so this batch ends because the walk is over and not
    // because of its budget.
    auto rest = prepare(R"("max_messages":5,"cursor":)" + contracts::json::write_json(JsonValue(cursor)));
    ASSERT_TRUE(rest) << outcome(rest);
    EXPECT_EQ(statuses(*rest), "cached");
    EXPECT_EQ(text(*rest, "stop_reason"), "traversal_complete");
    EXPECT_EQ(text(*rest, "next_cursor"), "null");
    const JsonValue& coverage = *rest->find("content_coverage");
    EXPECT_EQ(*coverage.find("remaining_missing"), JsonValue(0));

    // Nothing left: an empty, complete batch.
    auto again = prepare();
    // Without a cursor the walk starts from the beginning again. It finds nothing because the two
    // batches before it left all three bodies cached.
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_EQ(statuses(*again), "");
    EXPECT_EQ(*again->find("admitted_bytes"), JsonValue(0));
    EXPECT_EQ(*again->find("traversal_complete"), JsonValue(true));
}

TEST_F(SearchPreparationTest, BoundsAndCursorsAreReadStrictly) {
    // Well-formed, with a position and a scope, so it passes the parsing that "not json" fails and
    // is refused at the comparison of scopes.
    const std::string digest_of_nothing = R"("cursor":"{\"after\":1,\"scope\":\"0\"}")";
    const struct {
        std::string extra;
        std::string expected;
    } cases[] = {
        {R"("max_messages":0)", "Protocol: Preparation bound exceeds its limit"},
        {R"("max_messages":26)", "Protocol: Preparation bound exceeds its limit"},
        {R"("max_messages":2.5)", "Protocol: Invalid preparation bound"},
        {R"("max_messages":"5")", "Protocol: Invalid preparation bound"},
        {R"("max_bytes":26214401)", "Protocol: Preparation bound exceeds its limit"},
        {R"("timeout_seconds":21)", "Protocol: Preparation bound exceeds its limit"},
        {R"("timeout_seconds":null)", "Protocol: Invalid preparation bound"},
        {R"("cursor":"")", "Protocol: cursor: String field must not be empty"},
        {R"("cursor":5)", "Protocol: cursor: Required string field is missing"},
        {R"("cursor":"not json")", "Protocol: Invalid preparation cursor"},
        {digest_of_nothing, "Protocol: Preparation cursor belongs to another scope"},
        {R"("folder_id":5)", "Protocol: Invalid tool arguments: folder_id"},
        {R"("query":"x")", "Protocol: Unknown tool argument"},
    };
    // The code and the message are compared as one text, which tells a value of the wrong type
    // (2.5, "5", null) from a number out of range. 26214401 is 25 MiB plus one byte.
    for (const auto& c : cases) EXPECT_EQ(outcome(prepare(c.extra)), c.expected) << c.extra;
    EXPECT_EQ(outcome(call("mail_search_prepare", "{}", grant_for({imap_}))), "Protocol: Required ID is missing");
    EXPECT_EQ(outcome(prepare("", grant_for({local_}))), kForbidden);
    // The refusals above all came before the provider was asked for anything.
    EXPECT_TRUE(provider_->calls().empty());
}

TEST_F(SearchPreparationTest, AMessageLargerThanTheBytesLeftIsPassedOverAndASmallerOneStillFetched) {
    // The budget is held against the size the store has recorded, so raising that column to 5,000
    // is enough to exceed 4,000 while the raw text stays short.
    core::testing::execute(store(), "UPDATE messages SET size=?1 WHERE id=?2", {std::int64_t{5'000}, ids_[0]});
    auto answer = prepare(R"("max_bytes":4000)");
    ASSERT_TRUE(answer) << outcome(answer);
    EXPECT_EQ(statuses(*answer), "size_exceeds_remaining_budget cached cached");
    EXPECT_EQ(text(*answer, "stop_reason"), "traversal_complete");
    EXPECT_EQ(*answer->find("downloaded"), JsonValue(2));
    // A walk can be complete and still leave a body missing: two were fetched, and the one passed
    // over is still counted here.
    EXPECT_EQ(*answer->find("content_coverage")->find("remaining_missing"), JsonValue(1));
}

TEST_F(SearchPreparationTest, AMessageShownOutsideTheGrantIsRefusedAndTheTraversalMovesOn) {
    // The first message is shown in the Archive, outside the grant, though it also lies in the Inbox.
    core::testing::execute(store(), "UPDATE messages SET folder_id=?1 WHERE id=?2", {archive_.id, ids_[0]});
    // This row keeps the message within the walk of the Inbox, while the changed folder_id is what
    // the grant is checked against.
    core::testing::execute(store(), "INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)",
                           {ids_[0], inbox_.id});
    const Grant inbox_only = grant_for({imap_}, {inbox_.id});
    auto answer = prepare(R"("max_messages":2)", inbox_only);
    ASSERT_TRUE(answer) << outcome(answer);
    // The refused message uses up one of the two places in the batch, so the third message is left
    // for the cursor.
    EXPECT_EQ(statuses(*answer), "failed:Forbidden cached");
    EXPECT_EQ(text(*answer, "stop_reason"), "message_budget");
    auto rest =
        prepare(R"("cursor":)" + contracts::json::write_json(JsonValue(text(*answer, "next_cursor"))), inbox_only);
    ASSERT_TRUE(rest) << outcome(rest);
    // The cursor stands after the refused message, so it is not tried again and one outcome
    // remains.
    EXPECT_EQ(statuses(*rest), "cached");
    EXPECT_EQ(*rest->find("traversal_complete"), JsonValue(true));
}

}  // namespace search_preparation_test
}  // namespace quillpost::agents::testing
