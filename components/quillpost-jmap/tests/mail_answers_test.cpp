// The readers the mail changes rely on: one change of a set answer, the folder of a role in an account, and one
// email read with the Email state that guards a later change of it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_jmap_server.hpp"
#include "folders.hpp"
#include "identifiers.hpp"
#include "mail_reads.hpp"
#include "method_errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace mail_answers_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;
using testing::FakeJmapServer;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};

JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

ProviderError protocol_error(std::string text) {
    return ProviderError(ProviderError::Protocol{contracts::UserText(std::move(text))});
}

TEST(SetAnswers, OneChangeIsConfirmedRefusedOrLeftUnanswered) {
    const ProviderError unconfirmed = protocol_error("Server did not confirm all requested changes");
    const ProviderError rejected = protocol_error("JMAP server rejected the operation");
    struct Case {
        const char* answer;
        const char* confirm;
        const char* refusal;
        std::optional<std::string_view> id;
        bool tolerate_not_found;
        std::optional<ProviderError> error;  // none: confirmed
    };
    const Case cases[] = {
        {R"({"destroyed":["M1","M2"]})", "destroyed", "notDestroyed", "M2", false, std::nullopt},
        {R"({"updated":{"M1":null}})", "updated", "notUpdated", "M1", false, std::nullopt},
        {R"({"created":{"qp":{"id":"Mnew"}}})", "created", "notCreated", "qp", false, std::nullopt},
        // Either shape confirms for every member.
        {R"({"updated":["M1"]})", "updated", "notUpdated", "M1", false, std::nullopt},
        {R"({"destroyed":{"M1":true}})", "destroyed", "notDestroyed", "M1", false, std::nullopt},
        {R"({"notUpdated":null,"updated":{"M2":null}})", "updated", "notUpdated", "M1", false, unconfirmed},
        {R"({"updated":"M1"})", "updated", "notUpdated", "M1", false, unconfirmed},
        {R"({})", "created", "notCreated", "qp", false, unconfirmed},
        {R"([])", "created", "notCreated", "qp", false, unconfirmed},
        {R"({"notDestroyed":{"M1":{"type":"notFound"}}})", "destroyed", "notDestroyed", "M1", true, std::nullopt},
        {R"({"notDestroyed":{"M1":{"type":"notFound"}}})", "destroyed", "notDestroyed", "M1", false,
         ProviderError(ProviderError::NotFound{})},
        {R"({"notUpdated":{"M1":{"type":"stateMismatch"}}})", "updated", "notUpdated", "M1", false,
         ProviderError(ProviderError::Conflict{})},
        {R"({"notCreated":{"qp":{"type":"overQuota"}}})", "created", "notCreated", "qp", false,
         protocol_error("Account storage quota is exceeded")},
        {R"({"notCreated":{"qp":{"description":"no type"}}})", "created", "notCreated", "qp", false, rejected},
        {R"({"notCreated":{"qp":{"type":"OverQuota"}}})", "created", "notCreated", "qp", false, rejected},
        // A refusal of another change says nothing of this one.
        {R"({"notUpdated":{"M2":{"type":"forbidden"}},"updated":{"M1":null}})", "updated", "notUpdated", "M1", false,
         std::nullopt},
        // Refused and confirmed at once: the refusal holds.
        {R"({"notUpdated":{"M1":{"type":"forbidden"}},"updated":{"M1":null}})", "updated", "notUpdated", "M1", false,
         ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})},
        // A tolerated "notFound" must still be a SetError object.
        {R"({"notDestroyed":{"M1":"notFound"}})", "destroyed", "notDestroyed", "M1", true, rejected},
        // Without an id nothing is looked at.
        {R"({"notCreated":{"qp":{"type":"forbidden"}}})", "created", "notCreated", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = check_set_answer(parse(c.answer), c.confirm, c.refusal, c.id, c.tolerate_not_found);
        if (c.error) {
            ASSERT_FALSE(checked) << c.answer;
            EXPECT_EQ(checked.error(), *c.error) << c.answer;
        } else {
            EXPECT_TRUE(checked) << c.answer << ": " << contracts::provider_error_message(checked.error());
        }
    }
}

class MailAnswersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
        connection_ = *provider_->session();
    }

    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
    std::shared_ptr<const JmapConnection> connection_;
};

TEST_F(MailAnswersTest, RoleFolderOfEachAccount) {
    auto own = jmap_find_role_mailbox(kLocal, *connection_, "A13824", contracts::FolderRole::Inbox, kNoCancel);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->remote_id, qualified_jmap_id("A13824", "MB23cfa8094c0f41e6"));
    // The shared account's Inbox carries its role as the owner's role, and is found for that account only.
    auto shared = jmap_find_role_mailbox(kLocal, *connection_, "A97813", contracts::FolderRole::Inbox, kNoCancel);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->remote_id, qualified_jmap_id("A97813", "MBshared1"));
    EXPECT_EQ(jmap_find_role_mailbox(kLocal, *connection_, "A13824", contracts::FolderRole::Trash, kNoCancel).error(),
              protocol_error("The account is missing a required role folder"));
    EXPECT_EQ(jmap_find_role_mailbox(kLocal, *connection_, "A00000", contracts::FolderRole::Inbox, kNoCancel).error(),
              protocol_error("The account is missing a required role folder"));
    // Every call reads the folders afresh.
    EXPECT_EQ(server_.calls_of("Mailbox/get").size(), 8u);
}

TEST_F(MailAnswersTest, EmailWithItsState) {
    const RemoteRef message{kLocal, qualified_jmap_id("A13824", "M1"), std::nullopt};
    const std::string record =
        R"({"id":"M1","blobId":"b","threadId":"t","mailboxIds":{"MB23cfa8094c0f41e6":true},"keywords":{},)"
        R"("size":10,"receivedAt":"2024-01-01T00:00:00Z","hasAttachment":false})";
    std::string answer = R"({"state":"s7","list":[)" + record + "]}";
    server_.on_method("Email/get", [&](const JsonValue&) { return parse(answer); });
    auto read = jmap_get_email_with_state(kLocal, *connection_, message, kNoCancel);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->email);
    EXPECT_EQ(read->email->id, "M1");
    EXPECT_EQ(read->state, "s7");
    const auto calls = server_.calls_of("Email/get");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(*calls.front().find("ids"), parse(R"(["M1"])"));
    EXPECT_EQ(calls.front().find("properties")->if_array()->size(), 18u);

    answer = R"({"state":"s8","list":[],"notFound":["M1"]})";
    read = jmap_get_email_with_state(kLocal, *connection_, message, kNoCancel);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->email);
    EXPECT_EQ(read->state, "s8");

    const ProviderError replacement = protocol_error("Email/get returned an unexpected replacement record");
    const ProviderError no_state = protocol_error("JMAP result field is missing");
    struct Case {
        std::string answer;
        ProviderError error;
    };
    const Case refused[] = {
        {R"({"list":[)" + record + "]}", no_state},
        {R"({"state":7,"list":[]})", no_state},
        {R"({"state":"s","list":[)" + record + "," + record + "]}", replacement},
        {R"({"state":"s","list":[{"id":"M2","blobId":"b","threadId":"t","mailboxIds":{},"keywords":{},)"
         R"("size":1,"receivedAt":"2024-01-01T00:00:00Z","hasAttachment":false}]})",
         replacement},
        {R"({"state":"s"})", protocol_error("JMAP result list is missing")},
    };
    for (const auto& c : refused) {
        answer = c.answer;
        auto failed = jmap_get_email_with_state(kLocal, *connection_, message, kNoCancel);
        ASSERT_FALSE(failed) << c.answer;
        EXPECT_EQ(failed.error(), c.error) << c.answer;
    }
    // A reference of another local account is refused before anything is sent.
    const auto before = server_.calls_of("Email/get").size();
    EXPECT_EQ(jmap_get_email_with_state(kLocal, *connection_, RemoteRef{LocalId(2), message.remote_id, std::nullopt},
                                        kNoCancel)
                  .error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_EQ(server_.calls_of("Email/get").size(), before);
}

}  // namespace mail_answers_test
}  // namespace quillpost::jmap
