/*
 * Checks how the compose records and the mail download policy are read from JSON and written back.
 * A read whose fields are inspected is asserted first, while refusals go through fails_with, which
 * is given the expected error kind and, in places, words that belong to the error. Records are
 * read from an object with named keys or from an array of values in field order, and the tests fix
 * how the two forms differ when something is left out. The Draft tests start from the text in
 * kDraft, and those that need other input edit a copy of it.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace compose_records_test {

using json::JsonErrorKind;
using testing::fails_with;
using testing::read_value;
using testing::zeros_array;

// An absent key is no error here: an empty object gives the same value as a default-constructed
// ComposeOptions.
TEST(ComposeOptions, EveryKeyHasADefault) {
    const auto empty = read_value<ComposeOptions>("{}");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, ComposeOptions{});
    EXPECT_EQ(empty->priority, Importance::Normal);
    EXPECT_EQ(empty->sender_mode, SenderMode::Own);

    // A variant may also be written as an object with its name as the key and null as the value,
    // so {"SendAs":null} means the same as "SendAs". Keys that are not given keep their defaults
    // beside those that are.
    const auto some = read_value<ComposeOptions>(
        R"({"sender_mode":{"SendAs":null},"delegated_owner":"boss@x","request_read_receipt":true})");
    ASSERT_TRUE(some) << some.error().message();
    EXPECT_EQ(some->sender_mode, SenderMode::SendAs);
    EXPECT_EQ(some->delegated_owner, "boss@x");
    EXPECT_TRUE(some->request_read_receipt);
    EXPECT_FALSE(some->request_delivery_receipt);
    EXPECT_EQ(some->priority, Importance::Normal);

    // The writer leaves nothing out: defaults are spelled out and absent optionals become null, in
    // a fixed key order.
    EXPECT_EQ(json::write_json(ComposeOptions{}),
              R"({"priority":"Normal","request_read_receipt":false,"request_delivery_receipt":false,)"
              R"("sender_mode":"Own","delegated_owner":null,"delegated_identity":null})");
}

TEST(ComposeOptions, Refusals) {
    // Variant names match by exact case, so "own" and "high" are unknown. The object form must
    // hold one name with null: a payload of 1 is a wrong type, and two names are a wrong value.
    // Null does not stand for the default of a boolean, as request_read_receipt shows.
    const std::pair<std::string_view, JsonErrorKind> cases[] = {
        {R"({"sender_mode":"own"})", JsonErrorKind::UnknownVariant},
        {R"({"sender_mode":{"SendAs":1}})", JsonErrorKind::WrongType},
        {R"({"sender_mode":{"SendAs":null,"Own":null}})", JsonErrorKind::WrongValue},
        {R"({"sender_mode":1})", JsonErrorKind::WrongType},
        {R"({"priority":"high"})", JsonErrorKind::UnknownVariant},
        {R"({"request_read_receipt":null})", JsonErrorKind::WrongType},
        {R"({"bcc_self":true})", JsonErrorKind::UnknownKey},
        {R"("Own")", JsonErrorKind::WrongType},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_TRUE(fails_with(read_value<ComposeOptions>(text), kind)) << text;
    }
    EXPECT_TRUE(fails_with(read_value<ComposeOptions>(R"({"sender_mode":"Delegate"})"), JsonErrorKind::UnknownVariant,
                           {"Delegate", "Own", "OnBehalf", "SendAs"}));
    EXPECT_TRUE(fails_with(read_value<ComposeOptions>(R"({"bcc_self":true})"), JsonErrorKind::UnknownKey,
                           {"bcc_self", "priority", "request_read_receipt", "request_delivery_receipt", "sender_mode",
                            "delegated_owner", "delegated_identity"}));
}

// Array values are taken by position and the rest default, so ["High",true] sets priority and
// request_read_receipt and leaves sender_mode at Own.
TEST(ComposeOptions, ArrayFormMayStopEarly) {
    EXPECT_EQ(read_value<ComposeOptions>("[]"), ComposeOptions{});
    const auto two = read_value<ComposeOptions>(R"(["High",true])");
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(two->priority, Importance::High);
    EXPECT_TRUE(two->request_read_receipt);
    EXPECT_EQ(two->sender_mode, SenderMode::Own);
    EXPECT_TRUE(read_value<ComposeOptions>(R"(["Low",false,false,"SendAs","boss@x","ann@x"])"));
    // A seventh value is refused even though it is null: six is the upper limit, whatever the
    // extra value holds.
    EXPECT_TRUE(fails_with(read_value<ComposeOptions>(R"(["Low",false,false,"SendAs","boss@x","ann@x",null])"),
                           JsonErrorKind::WrongLength, {"7", "6"}));
}

TEST(SenderMode, Spellings) {
    const std::pair<SenderMode, std::string_view> cases[] = {
        {SenderMode::Own, "Own"}, {SenderMode::OnBehalf, "OnBehalf"}, {SenderMode::SendAs, "SendAs"}};
    for (const auto& [mode, spelling] : cases) {
        EXPECT_EQ(json::write_json(mode), "\"" + std::string(spelling) + "\"");
        EXPECT_EQ(read_value<SenderMode>("\"" + std::string(spelling) + "\""), mode);
        EXPECT_EQ(read_value<SenderMode>("{\"" + std::string(spelling) + "\":null}"), mode);
    }
    // An object without a key names no variant, which counts as a wrong value and not as a missing
    // key.
    EXPECT_TRUE(fails_with(read_value<SenderMode>("{}"), JsonErrorKind::WrongValue));
}

// The keys options, id, revision, html and in_reply_to are absent, so the tests can see what the
// reader fills in. Tests that add a key insert it at index 1, which works only while the text
// begins with an opening brace directly followed by a key.
constexpr std::string_view kDraft =
    R"({"account_id":"3","identity_email":"ann@x","to":[{"email":"bob@x"}],"cc":[],"bcc":[],"subject":"Hi",)"
    R"("text":"Hello","references":["<a@x>"],"attachments":[]})";

TEST(Draft, ReadsWithDefaultOptionsAndAbsentIds) {
    const auto draft = read_value<Draft>(kDraft);
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(draft->options, ComposeOptions{});
    EXPECT_EQ(draft->id, std::nullopt);
    EXPECT_EQ(draft->revision, std::nullopt);
    EXPECT_EQ(draft->account_id, LocalId{3});
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(draft->to, (std::vector<Address>{{std::nullopt, "bob@x"}}));
    EXPECT_EQ(draft->html, std::nullopt);

    // The output is longer than kDraft, since the absent options, ids, html, in_reply_to and
    // address name now appear explicitly.
    EXPECT_EQ(json::write_json(*draft),
              R"({"options":{"priority":"Normal","request_read_receipt":false,"request_delivery_receipt":false,)"
              R"("sender_mode":"Own","delegated_owner":null,"delegated_identity":null},"id":null,"revision":null,)"
              R"("account_id":"3","identity_email":"ann@x","to":[{"name":null,"email":"bob@x"}],"cc":[],"bcc":[],)"
              R"("subject":"Hi","text":"Hello","html":null,"in_reply_to":null,"references":["<a@x>"],)"
              R"("attachments":[]})");
}

TEST(Draft, OptionsInArrayFormMayStopEarly) {
    std::string text(kDraft);
    // The inserted text ends in a comma so that it joins the key after it. Its three values fill
    // priority, request_read_receipt and request_delivery_receipt, and sender_mode falls back to
    // Own just as it does outside a draft.
    text.insert(1, R"("options":["High",false,true],)");
    const auto draft = read_value<Draft>(text);
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(draft->options.priority, Importance::High);
    EXPECT_TRUE(draft->options.request_delivery_receipt);
    EXPECT_EQ(draft->options.sender_mode, SenderMode::Own);
}

TEST(Draft, RoundTripsAStoredDraftWithAttachments) {
    Draft draft;
    draft.options.priority = Importance::High;
    draft.options.sender_mode = SenderMode::OnBehalf;
    draft.options.delegated_owner = "boss@x";
    draft.id = LocalId{77};
    // This is the largest unsigned 32-bit value, so a detour through a signed 32-bit number would
    // break the comparison at the end.
    draft.revision = 4294967295U;
    draft.account_id = LocalId{3};
    draft.identity_email = "ann@x";
    draft.html = "<p>Hello</p>";
    draft.in_reply_to = "<q@x>";
    // The values are positional: source id, fingerprint, part id, filename, MIME type, size and
    // content id.
    draft.attachments = {DraftAttachment{LocalId{70}, Fingerprint{}, "2", "a.txt", "text/plain", 5, std::nullopt}};
    const auto text = json::write_json(draft);
    EXPECT_TRUE(text.starts_with(R"({"options":{"priority":"High",)")) << text;
    EXPECT_EQ(read_value<Draft>(text), draft);
}

TEST(Draft, Refusals) {
    std::string unknown(kDraft);
    unknown.insert(1, R"("from":"x",)");
    EXPECT_TRUE(fails_with(read_value<Draft>(unknown), JsonErrorKind::UnknownKey, {"from"}));
    std::string without_cc(kDraft);
    // 8 is the length of the key with its value and trailing comma, so valid JSON remains. The
    // leading quote in the search text keeps it from matching inside "bcc".
    without_cc.erase(without_cc.find(R"("cc":[],)"), 8);
    EXPECT_TRUE(fails_with(read_value<Draft>(without_cc), JsonErrorKind::MissingKey, {"cc"}));
    std::string bad_options(kDraft);
    // The bad key sits in the nested object, and its error must come out of the read of the whole
    // draft.
    bad_options.insert(1, R"("options":{"importance":"High"},)");
    EXPECT_TRUE(fails_with(read_value<Draft>(bad_options), JsonErrorKind::UnknownKey, {"importance"}));
}

TEST(DraftAttachment, RefusesUnknownKeysAndTakesSevenElementArrays) {
    const std::string object = R"({"source_id":"70","fingerprint":)" + zeros_array(32) +
                               R"(,"part_id":"2","mime_type":"text/plain","size":5})";
    const auto read = read_value<DraftAttachment>(object);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->filename, std::nullopt);
    EXPECT_EQ(read->content_id, std::nullopt);

    std::string extra = object;
    extra.insert(1, R"("inline":true,)");
    EXPECT_TRUE(fails_with(read_value<DraftAttachment>(extra), JsonErrorKind::UnknownKey, {"inline"}));

    const auto seven =
        read_value<DraftAttachment>(R"(["70",)" + zeros_array(32) + R"(,"2","a.png","image/png",5,"cid1"])");
    ASSERT_TRUE(seven) << seven.error().message();
    EXPECT_EQ(seven->content_id, "cid1");
    // Only content_id is missing, which the object form above allows, yet an array must carry all
    // seven values. A null keeps a place filled, as it does for the filename.
    EXPECT_TRUE(fails_with(read_value<DraftAttachment>(R"(["70",)" + zeros_array(32) + R"(,"2",null,"t/p",5])"),
                           JsonErrorKind::WrongLength, {"6", "7"}));
}

TEST(MailDownloadPolicy, BothKeysRequiredAndNoOthers) {
    const MailDownloadPolicy policy{true, SyncWindowDays{90}};
    // A window variant with data is written as an object, {"Days":90}, while the one without data
    // is the bare string "All".
    EXPECT_EQ(json::write_json(policy), R"({"download_on_open":true,"window":{"Days":90}})");
    EXPECT_EQ(json::read_json_text<MailDownloadPolicy>(json::write_json(policy)), policy);
    EXPECT_EQ(read_value<MailDownloadPolicy>(R"([false,"All"])"), (MailDownloadPolicy{false, SyncWindowAll{}}));

    EXPECT_TRUE(fails_with(read_value<MailDownloadPolicy>(R"({"download_on_open":true})"), JsonErrorKind::MissingKey,
                           {"window"}));
    EXPECT_TRUE(fails_with(read_value<MailDownloadPolicy>(R"({"download_on_open":true,"window":"All","wifi":true})"),
                           JsonErrorKind::UnknownKey, {"wifi", "download_on_open", "window"}));
    // download_on_open is missing as well, but the unknown key is the error that gets reported.
    EXPECT_TRUE(fails_with(json::read_json_text<MailDownloadPolicy>(R"({"window":"All","extra":1})"),
                           JsonErrorKind::UnknownKey, {"extra"}));
}

}  // namespace compose_records_test
}  // namespace quillpost::contracts
