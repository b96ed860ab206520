#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::contracts {
namespace provider_records_test {

TEST(MessageBytes, CopiesShareOneBufferAndCompareByContent) {
    const MessageBytes original(std::string("Subject: hi\r\n\r\nbody"));
    const MessageBytes copy = original;  // NOLINT: the copy is the point
    EXPECT_EQ(copy.view().data(), original.view().data());
    EXPECT_EQ(copy.size(), 19u);
    EXPECT_EQ(MessageBytes(std::string("Subject: hi\r\n\r\nbody")), original);
    EXPECT_NE(MessageBytes(std::string("other")), original);
    EXPECT_TRUE(MessageBytes().empty());
    EXPECT_EQ(original.bytes().size(), original.size());
}

TEST(SubmissionRecords, KeepTheirQueuedJsonForm) {
    const SmtpEnvelope envelope{true, "me@example.com", {"a@example.com", "b@example.com"}};
    const auto text = json::write_json(envelope);
    EXPECT_EQ(text,
              R"({"request_delivery_receipt":true,"from":"me@example.com","to":["a@example.com","b@example.com"]})");
    EXPECT_EQ(json::read_json_text<SmtpEnvelope>(text), envelope);

    const SendReceipt receipt{std::nullopt, RemoteRef{LocalId(4), "Sent/17", std::string("rev")}};
    const auto receipt_text = json::write_json(receipt);
    EXPECT_EQ(receipt_text,
              R"({"message_id":null,"remote":{"account_id":"4","remote_id":"Sent/17","remote_rev":"rev"}})");
    EXPECT_EQ(json::read_json_text<SendReceipt>(receipt_text), receipt);
}

TEST(OofSettings, ReadsMissingWindowAndHtmlAsAbsentAndWritesThemAsNull) {
    const auto read = json::read_json_text<OofSettings>(R"({"enabled":true,"subject":"Away","text":"Back soon"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->enabled);
    EXPECT_FALSE(read->from.has_value());
    EXPECT_FALSE(read->to.has_value());
    EXPECT_FALSE(read->html.has_value());
    EXPECT_EQ(json::write_json(*read),
              R"({"enabled":true,"from":null,"to":null,"subject":"Away","text":"Back soon","html":null})");
    EXPECT_FALSE(json::read_json_text<OofSettings>(R"({"enabled":true,"text":"x"})").has_value());
}

TEST(DirectoryEntry, WritesAnAbsentOrganisationAsNull) {
    EXPECT_EQ(json::write_json(DirectoryEntry{"Ann Lee", {"ann@example.com"}, {}, std::nullopt}),
              R"({"display_name":"Ann Lee","emails":["ann@example.com"],"phones":[],"org":null})");
}

TEST(ImportOutcome, NamesTheCopyInEitherVariant) {
    const RemoteRef copy{LocalId(2), "INBOX/9", std::nullopt};
    const ImportOutcome stored = ImportStored{copy};
    const ImportOutcome existing = ImportExisting{copy};
    EXPECT_TRUE(stored.stored());
    EXPECT_FALSE(existing.stored());
    EXPECT_EQ(stored.remote(), copy);
    EXPECT_EQ(existing.remote(), copy);
    EXPECT_NE(stored, existing);
}

TEST(RemoteFolder, DefaultsToTheRightsOfAServiceThatReportsNone) {
    const RemoteFolder folder;
    EXPECT_TRUE(folder.can_write && folder.can_mark_seen && folder.can_mark_keywords && folder.can_add_items &&
                folder.can_submit && folder.can_remove_items && folder.can_create_child && folder.can_rename &&
                folder.can_delete && folder.is_subscribed);
    EXPECT_FALSE(folder.is_shared || folder.is_virtual);
    EXPECT_FALSE(folder.role.has_value());
}

}  // namespace provider_records_test
}  // namespace quillpost::contracts
