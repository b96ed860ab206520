/*
 * Checks how message JSON from Microsoft Graph is read into a summary, and which defects make the
 * read fail as a whole. The summary tests start from one complete sample, overlay a small JSON
 * patch on it, pass the result to the reader, and compare either the fields or the returned error.
 * The last test calls the smaller helpers for dates, message ids, change keys and references
 * directly. Nothing here needs a server, and the shared constants are not modified, so the tests
 * do not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"

namespace quillpost::graph {
namespace readers_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;

const LocalId kAccount{7};
// The id matches the sample's parentFolderId. A patch that names another folder therefore makes
// the read end in Conflict.
const RemoteRef kFolder{kAccount, "F1", std::nullopt};
const ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");

// A message as Graph's reference shows one listed with the summary $select.
JsonValue message(std::string_view overrides = "{}") {
    // Several values are chosen to be awkward: the message id has doubled angle brackets, the
    // received time has an offset, one recipient has an empty name and the next has none, and a
    // category occurs twice.
    auto value = contracts::json::parse_json_value(R"({
      "id": "AAMkAGI2TG93AAA=", "changeKey": "CQAAABYAAAB", "parentFolderId": "F1",
      "internetMessageId": "<<DM6PR11MB@namprd11.prod.outlook.com>>", "conversationId": "AAQkAGI2",
      "receivedDateTime": "2024-03-01T10:15:00+02:00", "sentDateTime": "2024-03-01T08:14:58Z",
      "from": {"emailAddress": {"name": "Megan Bowen", "address": "MeganB@contoso.onmicrosoft.com"}},
      "toRecipients": [{"emailAddress": {"name": "", "address": "AlexW@contoso.onmicrosoft.com"}},
                       {"emailAddress": {"address": "team@contoso.onmicrosoft.com"}}],
      "ccRecipients": [], "bccRecipients": null,
      "subject": "Quarterly review", "bodyPreview": "Hi all,",
      "isRead": false, "isDraft": false, "flag": {"flagStatus": "flagged"},
      "categories": ["Red category", "Red category"], "importance": "high", "hasAttachments": true
    })");
    auto patch = contracts::json::parse_json_value(overrides);
    // The patch must be a JSON object and is applied at the top level only, so patching "flag"
    // replaces that whole nested object instead of merging into it.
    for (auto& [key, value_of] : *patch->if_object()) {
        // The marker string removes the member, because a JSON null would keep the key and test
        // something else: {"id": "<absent>"} drops id, while {"hasAttachments": null} leaves the
        // key with a null value.
        if (value_of.if_string() != nullptr && *value_of.if_string() == "<absent>") {
            value->if_object()->erase(key);
        } else {
            (*value->if_object())[key] = value_of;
        }
    }
    return *value;
}

TEST(GraphReadMessage, ReadsEveryMemberOfTheSummary) {
    auto summary = graph_read_message(kAccount, kFolder, message());
    ASSERT_TRUE(summary) << contracts::provider_error_message(summary.error());
    EXPECT_EQ(summary->remote, (RemoteRef{kAccount, "AAMkAGI2TG93AAA=", "CQAAABYAAAB"}));
    EXPECT_EQ(summary->folder, kFolder);
    EXPECT_EQ(summary->message_id, "DM6PR11MB@namprd11.prod.outlook.com");
    EXPECT_EQ(summary->thread_id, "AAQkAGI2");
    // 10:15 at offset +02:00 is 08:15 UTC, so this fails if the offset is dropped.
    EXPECT_EQ(summary->received_at, *contracts::parse_rfc3339("2024-03-01T08:15:00Z"));
    EXPECT_EQ(summary->sent_at, contracts::parse_rfc3339("2024-03-01T08:14:58Z").value());
    ASSERT_EQ(summary->from.size(), 1U);
    EXPECT_EQ(summary->from[0].name, "Megan Bowen");
    ASSERT_EQ(summary->to.size(), 2U);
    // An empty name stays an empty string and a missing name becomes nullopt; the two must not be
    // merged.
    EXPECT_EQ(summary->to[0].name, "");
    EXPECT_EQ(summary->to[1].name, std::nullopt);
    EXPECT_TRUE(summary->cc.empty());
    // The sample has a null bccRecipients and no replyTo at all, and both read as an empty list.
    EXPECT_TRUE(summary->bcc.empty());
    EXPECT_TRUE(summary->reply_to.empty());
    EXPECT_EQ(summary->subject, "Quarterly review");
    EXPECT_EQ(summary->snippet, "Hi all,");
    EXPECT_FALSE(summary->flags.seen);
    EXPECT_TRUE(summary->flags.flagged);
    // Duplicates are kept, in the order received.
    EXPECT_EQ(summary->keywords, (std::vector<std::string>{"Red category", "Red category"}));
    EXPECT_EQ(summary->importance, contracts::Importance::High);
    EXPECT_TRUE(summary->has_attachments);
    EXPECT_EQ(summary->size, 0U);
}

TEST(GraphReadMessage, OptionalMembersFallBack) {
    // Wrong types and unknown values in these members give a default instead of an error. "High"
    // with a capital reads as Normal because the match is case-sensitive, "complete" does not
    // count as flagged, and a replyTo holding one object instead of an array still gives one
    // recipient.
    auto summary = graph_read_message(
        kAccount, kFolder,
        message(R"({"internetMessageId": "<>><", "conversationId": 5, "sentDateTime": null, "subject": 3,
                    "bodyPreview": "<absent>", "flag": {"flagStatus": "complete"}, "importance": "High",
                    "categories": [], "from": "<absent>", "replyTo": {"emailAddress": {"address": "r@x.test"}}})"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->message_id, "");
    EXPECT_EQ(summary->thread_id, std::nullopt);
    EXPECT_EQ(summary->sent_at, std::nullopt);
    EXPECT_EQ(summary->subject, "");
    EXPECT_EQ(summary->snippet, "");
    EXPECT_FALSE(summary->flags.flagged);
    EXPECT_EQ(summary->importance, contracts::Importance::Normal);
    EXPECT_TRUE(summary->keywords.empty());
    EXPECT_TRUE(summary->from.empty());
    ASSERT_EQ(summary->reply_to.size(), 1U);
}

TEST(GraphReadMessage, DefectsAreRefused) {
    struct Case {
        const char* patch;
        ProviderError expected;
    };
    // A different folder is a Conflict, but an empty folder id is malformed. Dates need an
    // explicit offset and a real calendar day, so 30 February fails. An empty sentDateTime is
    // refused although a null one is accepted as having no date.
    const Case cases[] = {
        {R"({"parentFolderId": "F2"})", ProviderError::Conflict{}},
        {R"({"parentFolderId": ""})", kInvalid},
        {R"({"id": "<absent>"})", kInvalid},
        {R"({"changeKey": ""})", kInvalid},
        {R"({"receivedDateTime": "2024-03-01T10:15:00"})", kInvalid},
        {R"({"receivedDateTime": "2024-03-01T10:15:00 UTC"})", kInvalid},
        {R"({"receivedDateTime": "2024-02-30T10:15:00Z"})", kInvalid},
        {R"({"sentDateTime": ""})", kInvalid},
        {R"({"toRecipients": [{"emailAddress": {"name": "x", "address": ""}}]})", kInvalid},
        {R"({"ccRecipients": [{"name": "x"}]})", kInvalid},
        {R"({"isRead": "false"})", kInvalid},
        {R"({"isDraft": "<absent>"})", kInvalid},
        {R"({"categories": "<absent>"})", kInvalid},
        {R"({"categories": ["a", 1]})", kInvalid},
        {R"({"hasAttachments": null})", kInvalid},
    };
    for (const auto& c : cases) {
        auto read = graph_read_message(kAccount, kFolder, message(c.patch));
        ASSERT_FALSE(read) << c.patch;
        EXPECT_EQ(read.error(), c.expected) << c.patch;
    }
    EXPECT_EQ(graph_read_message(kAccount, kFolder, JsonValue("x")).error(), kInvalid);
}

TEST(GraphReaders, DateTimesAndSmallRules) {
    // A leap second, lower-case separators, seven fractional digits and a space in place of the T
    // are accepted; a leading plus sign or a date without a time is not.
    EXPECT_TRUE(read_graph_date_time("2016-12-31T23:59:60Z"));
    EXPECT_TRUE(read_graph_date_time("2024-03-01t10:15:00.1234567z"));
    EXPECT_TRUE(read_graph_date_time("2024-03-01 10:15:00-05:30"));
    EXPECT_FALSE(read_graph_date_time("+2024-03-01T10:15:00Z"));
    EXPECT_FALSE(read_graph_date_time("2024-03-01"));
    // Brackets are trimmed from the two ends only, so the inner pair around b survives.
    EXPECT_EQ(trim_message_id_brackets("<<a<b>c>>"), "a<b>c");
    // With no expected key there is nothing to compare, so no difference is reported whatever the
    // JSON holds.
    EXPECT_FALSE(change_key_differs(std::nullopt, JsonValue()));
    const auto event = *contracts::json::parse_json_value(R"({"changeKey": "k1"})");
    EXPECT_FALSE(change_key_differs("k1", event));
    EXPECT_TRUE(change_key_differs("k1 ", event));
    // Once a key is expected, an answer without changeKey counts as different. The comparison is
    // exact too, so a trailing space is enough to differ.
    EXPECT_TRUE(change_key_differs("k1", JsonValue(JsonValue::Object{})));
    EXPECT_EQ(graph_read_message_ref(kAccount, *contracts::json::parse_json_value(R"({"id": "m1"})")),
              (RemoteRef{kAccount, "m1", std::nullopt}));
    EXPECT_FALSE(graph_read_message_ref(kAccount, *contracts::json::parse_json_value(R"({"id": ""})")));
    EXPECT_FALSE(graph_string_field(*contracts::json::parse_json_value(R"({"id": 4})"), "id"));
}

}  // namespace readers_test
}  // namespace quillpost::graph
