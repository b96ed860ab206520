// The mail reading tools through the dispatcher, against a real Core and store.

#include "quillpost/core/message_detail.hpp"
#include "tools/mail_reading.hpp"
#include "tools/records.hpp"
#include "mail_tools_fixture.hpp"

namespace quillpost::agents {
namespace mail_tools_test {

using namespace testing;
using core::testing::import_local;

// Asks first with a grant for one account, then with one whose scope is every account, and then
// lists folders with and without a folder list in the grant.
TEST_F(MailToolsTest, AccountsAndFoldersAreThoseTheGrantCovers) {
    auto selected = call("mail_accounts", "{}", grant_for({imap_}));
    ASSERT_TRUE(selected) << outcome(selected);
    const auto& accounts = *selected->find("accounts")->if_array();
    ASSERT_EQ(accounts.size(), 1U);
    EXPECT_EQ(*accounts[0].find("id")->if_string(), imap_.to_string());
    EXPECT_EQ(*accounts[0].find("email")->if_string(), "bob@example.net");
    // The exact number of members makes the test fail as soon as a field is added to what an agent
    // sees, so that an addition has to be a decision.
    EXPECT_EQ(accounts[0].if_object()->size(), 4U);  // nothing of credentials, identities or status
    EXPECT_EQ(accounts[0].find("capabilities")->if_object()->size(), 24U);

    Grant all = grant_for({});
    // The account list stays empty here. The scope alone covers both accounts of the fixture, the
    // IMAP one and Local Folders, hence the two rows below.
    all.account_scope = GrantAccountScope::All;
    auto every = call("mail_accounts", "{}", all);
    ASSERT_TRUE(every);
    EXPECT_EQ(every->find("accounts")->if_array()->size(), 2U);
    // The tool takes no arguments, and an unknown one is an error even under a grant that covers
    // every account.
    EXPECT_EQ(outcome(call("mail_accounts", R"({"account_id":"1"})", all)), "Protocol: Unknown tool argument");

    const std::string imap_folders = R"({"account_id":")" + imap_.to_string() + R"("})";
    auto folders = call("mail_folders", imap_folders, grant_for({imap_}));
    ASSERT_TRUE(folders) << outcome(folders);
    ASSERT_EQ(folders->if_array()->size(), 3U);
    const auto& first = folders->if_array()->front();
    EXPECT_EQ(*first.find("role")->if_string(), "inbox");
    EXPECT_TRUE(first.find("parent_id")->is_null());
    EXPECT_EQ(first.if_object()->size(), 6U);

    // A folder list narrows every covered account to the named folders; an uncovered account is refused.
    auto narrowed = call("mail_folders", imap_folders, grant_for({imap_}, {archive_.id}));
    ASSERT_TRUE(narrowed);
    ASSERT_EQ(narrowed->if_array()->size(), 1U);
    EXPECT_EQ(*narrowed->if_array()->front().find("role")->if_string(), "archive");
    // The account exists but lies outside the grant. It gets a refusal, not an empty list.
    EXPECT_EQ(outcome(call("mail_folders", R"({"account_id":")" + local_.to_string() + R"("})", grant_for({imap_}))),
              kForbidden);
}

TEST_F(MailToolsTest, ReadAnswersCachedTextAsUntrustedAndWaitsForUncachedBodies) {
    const LocalId cached = deliver_to(inbox_, "u1", core::testing::kPlainMessage);
    auto read = call("mail_read", id_arg(cached), grant_for({imap_}));
    ASSERT_TRUE(read) << outcome(read);
    EXPECT_EQ(*read->find("headers")->find("subject")->if_string(), "Lunch on Friday");
    // The two escaped bytes are an é in UTF-8, the encoding in which the tool hands out text.
    EXPECT_NE(read->find("text")->if_string()->find("caf\xC3\xA9 at noon"), std::string::npos);
    EXPECT_EQ(*read->find("text_truncated"), JsonValue(false));
    EXPECT_EQ(*read->find("content_is_untrusted"), JsonValue(true));
    EXPECT_EQ(*read->find("remote_images_loaded"), JsonValue(false));
    EXPECT_TRUE(read->find("attachments")->if_array()->empty());

    // Reading marks nothing read.
    auto row = f_.await(core::load_message_detail(*core_, cached));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->headers.flags.seen);

    // Stored without its body, so the tool has headers to find but no text to answer with.
    const LocalId waiting = deliver_to(inbox_, "u2", core::testing::kHtmlMessage, false);
    auto refused = call("mail_read", id_arg(waiting), grant_for({imap_}));
    ASSERT_FALSE(refused);
    // The whole error is compared, its bool included, which outcome would leave out.
    EXPECT_EQ(refused.error(), (CoreError{"BodyNotCached", "This message is waiting for its body to download", true}));

    const LocalId archived = deliver_to(archive_, "a1", core::testing::kPlainMessage);
    // Three different causes give one and the same answer, so an agent cannot learn from a refusal
    // whether a message it may not see exists.
    const struct {
        LocalId id;
        Grant grant;
        std::string expected;
    } refusals[] = {
        {archived, grant_for({imap_}, {inbox_.id}), kForbidden},  // a folder outside the folder list
        {cached, grant_for({local_}), kForbidden},                // an account outside the grant
        {LocalId(999'999), grant_for({imap_}), kForbidden},                 // a message that does not exist
    };
    for (const auto& c : refusals) EXPECT_EQ(outcome(call("mail_read", id_arg(c.id), c.grant)), c.expected);
}

// The tool reads the view without its HTML: its headers, text and attachments are the page's for plain, HTML and
// multipart mail with inline parts, and for plain text read straight from its bytes (UTF-8 in 8 bits, no type at all,
// flowed US-ASCII) as for plain text that needs the parse (quoted-printable, Latin-1).
TEST_F(MailToolsTest, ReadAnswersWhatThePageShowsForEveryKindOfBody) {
    const std::string_view messages[] = {
        core::testing::kPlainMessage, core::testing::kHtmlMessage, core::testing::kInlineImageMessage,
        "From: Ann <ann@example.org>\r\nSubject: Caf\xC3\xA9\r\nMIME-Version: 1.0\r\nContent-Type: text/plain;\r\n"
        " charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nD\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94 \r\n\r\n"
        "two lines\r\nand a tab\there\r\n",
        "From: Ann <ann@example.org>\r\nSubject: No type\r\n\r\nJust text,\r\nno MIME at all.\r\n",
        "From: Ann <ann@example.org>\nSubject: Flowed\nContent-Type: text/plain; charset=us-ascii; format=flowed\n\n"
        "A line that flows \non to the next.\n-- \nAnn\n",
        "From: Ann <ann@example.org>\r\nSubject: Latin\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\nCaf\xE9 cr\xE8me\r\n"};
    // Gives each message a remote id of its own, k1 to k7, and names the failing body in the
    // output of the checks below.
    int n = 0;
    for (const auto raw : messages) {
        const LocalId id = deliver_to(inbox_, "k" + std::to_string(++n), raw);
        auto read = call("mail_read", id_arg(id), grant_for({imap_}));
        ASSERT_TRUE(read) << outcome(read);
        auto view = f_.await(core::load_message_detail(*core_, id));
        ASSERT_TRUE(view);
        // Without this check, two empty texts would agree and the comparison below would prove
        // nothing.
        EXPECT_FALSE(view->body_text.empty());
        // The page's text is uncut, so it goes through the same cut as the tool's before they are
        // compared. The first of the pair is the text, the second tells whether anything was
        // dropped.
        EXPECT_EQ(*read->find("text"), JsonValue(cut_text(view->body_text, kReadTextLimit).first)) << n;
        EXPECT_EQ(*read->find("headers"), message_to_json(view->headers)) << n;
        EXPECT_EQ(*read->find("attachments"), JsonValue(attachment_meta_to_json(view->attachments))) << n;
    }
}

// The limit counts characters as Unicode scalar values. Text of exactly the limit comes back whole
// with false, and one value more is dropped with true.
TEST(MailToolTextTest, TextIsCutAtScalarValuesNotBytes) {
    const std::string exact(kReadTextLimit, 'a');
    EXPECT_EQ(cut_text(exact, kReadTextLimit), std::pair(exact, false));
    EXPECT_EQ(cut_text(exact + "b", kReadTextLimit), std::pair(exact, true));
    std::string wide;
    // Each é takes two bytes, so this text is twice the limit in bytes and still exactly at it in
    // scalar values. A cut by bytes would halve it.
    for (std::size_t i = 0; i < kReadTextLimit; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(cut_text(wide, kReadTextLimit), std::pair(wide, false));
    // The added emoji is one scalar value of four bytes. It has to go as a whole, since a part of
    // it would leave invalid UTF-8 at the end.
    EXPECT_EQ(cut_text(wide + "\xF0\x9F\x98\x80", kReadTextLimit), std::pair(wide, true));
}

// Goes through the states in order: no live provider, a message over the limit, a download that
// succeeds, and a cached body with the provider gone again. Each step builds on the state the one
// before left in the store.
TEST_F(MailToolsTest, DownloadFetchesThroughTheLiveProviderWithinTheAdmissionLimit) {
    auto provider = std::make_shared<contracts::fakes::FakeProvider>(
        contracts::fakes::FakeProviderOptions{.account = imap_, .kind = contracts::AccountKind::Imap});
    provider->add_folder("INBOX", "INBOX", FolderRole::Inbox);
    // The fake provider chooses the remote id. The stored message below must carry the same one,
    // or the download would ask the provider for a message it does not have.
    const auto remote = provider->add_message("INBOX", std::string(core::testing::kHtmlMessage));
    const LocalId id = deliver_to(inbox_, remote.remote_id, core::testing::kHtmlMessage, false);
    const Grant grant = grant_for({imap_});

    // The provider exists by now but is not yet registered with the sync engine's fake, so the
    // account counts as offline.
    auto offline = call("mail_download", id_arg(id), grant);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), (CoreError{"Offline", "Connect this account to download the message.", true}));

    f_.sync->providers[imap_] = provider;
    // The true size is kept so that it can be put back once the refusal has been seen.
    const std::int64_t size = core::testing::read_number(store(), "SELECT size FROM messages WHERE id=?1", {id});
    // One byte above the limit of 100 MiB: 100 × 1'048'576 is 104'857'600.
    core::testing::execute(store(), "UPDATE messages SET size=?1 WHERE id=?2", {std::int64_t{104'857'601}, id});
    EXPECT_EQ(outcome(call("mail_download", id_arg(id), grant)), "TooLarge: Message exceeds the limit of 104857600 bytes");
    // No recorded call means that the size in the store decided, before anything was fetched.
    EXPECT_TRUE(provider->calls().empty());

    core::testing::execute(store(), "UPDATE messages SET size=?1 WHERE id=?2", {size, id});
    auto downloaded = call("mail_download", id_arg(id), grant);
    ASSERT_TRUE(downloaded) << outcome(downloaded);
    // The answer holds the id and a status but no content. The text still has to be asked for with
    // mail_read, as the next step does.
    EXPECT_EQ(*downloaded, JsonValue(JsonValue::Object{{"id", JsonValue(id.to_string())}, {"status", "cached"}}));
    auto read = call("mail_read", id_arg(id), grant);
    ASSERT_TRUE(read) << outcome(read);
    EXPECT_FALSE(read->find("text")->if_string()->empty());

    // A cached body is answered without the provider.
    f_.sync->providers.erase(imap_);
    EXPECT_EQ(outcome(call("mail_download", id_arg(id), grant)), "ok");
    // A body that is already cached does not get round the grant: an account outside it is refused
    // as before.
    EXPECT_EQ(outcome(call("mail_download", id_arg(id), grant_for({local_}))), kForbidden);
}

// Puts 103 messages in one conversation, one of them in a folder the grant leaves out. That leaves
// 102 the agent may see, more than the 100 rows the tool answers with.
TEST_F(MailToolsTest, ThreadListsTheAuthorisedMessagesOfTheConversation) {
    std::vector<LocalId> ids;
    for (int i = 0; i < 103; ++i) {
        const auto& folder = i == 1 ? trash_ : inbox_;
        ids.push_back(deliver_to(folder, "t" + std::to_string(i),
                                 message_text("thread-" + std::to_string(i), "Plan", "x", 1 + i % 27), false));
    }
    for (const LocalId id : ids) {
        // Gives every message the thread of the first, so the test does not depend on how delivery
        // groups mail. For the first message itself the update changes nothing.
        core::testing::execute(store(), "UPDATE messages SET thread_id=(SELECT thread_id FROM messages WHERE id=?1) "
                                        "WHERE id=?2", {ids[0], id});
    }
    auto thread = call("mail_thread", id_arg(ids[0]), grant_for({imap_}, {inbox_.id}));
    ASSERT_TRUE(thread) << outcome(thread);
    const auto& rows = *thread->find("rows")->if_array();
    EXPECT_EQ(rows.size(), 100U);
    // The message in Trash belongs to the conversation but must not show up in it, since the grant
    // names the Inbox alone.
    for (const auto& row : rows) EXPECT_NE(*row.find("id")->if_string(), ids[1].to_string());
    EXPECT_EQ(*thread->find("limit"), JsonValue(100));
    EXPECT_EQ(*thread->find("coverage")->if_string(), "locally known authorized messages");
    EXPECT_EQ(rows.front().if_object()->size(), 19U);

    // The message asked about must itself be covered. That the rest of its thread lies in the
    // Inbox does not help.
    EXPECT_EQ(outcome(call("mail_thread", id_arg(ids[1]), grant_for({imap_}, {inbox_.id}))), kForbidden);
}

TEST_F(MailToolsTest, AttachmentReadAnswersAtMostFourMebibytesAsBase64) {
    const Grant grant = grant_for({imap_});
    const LocalId photo = deliver_to(inbox_, "p1", core::testing::kInlineImageMessage);
    auto detail = f_.await(core::load_message_detail(*core_, photo));
    ASSERT_TRUE(detail);
    // The part id is looked up by file name, so the test does not rely on how parts are numbered.
    // If it stays empty, the attachment was not found.
    std::string invoice_part;
    for (const auto& meta : detail->attachments)
        if (meta.filename == "invoice.pdf") invoice_part = meta.part_id;
    ASSERT_FALSE(invoice_part.empty());

    const std::string arguments = R"({"id":")" + photo.to_string() + R"(","part_id":")" + invoice_part + R"("})";
    auto read = call("attachment_read", arguments, grant);
    ASSERT_TRUE(read) << outcome(read);
    EXPECT_EQ(*read->find("filename")->if_string(), "invoice.pdf");
    EXPECT_EQ(*read->find("mime_type")->if_string(), "application/pdf");
    EXPECT_EQ(*read->find("data_base64")->if_string(),
              "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDw+PgplbmRvYmoKdHJhaWxlcgo8PD4+CiUlRU9GCg==");
    EXPECT_EQ(*read->find("content_is_untrusted"), JsonValue(true));

    // The part is inserted as raw JSON, its quotes included, so that a case can also send a number
    // or an escape: "\"9.9\"" gives a string, while "7" gives a number.
    const auto with_part = [&](LocalId id, std::string_view part) {
        return R"({"id":")" + id.to_string() + R"(","part_id":)" + std::string(part) + "}";
    };
    // 4 × 1'048'576 is 4'194'304, so this attachment fills the limit exactly and the next one is a
    // single byte over it. Both lie in Local Folders, which is why they are read with a grant for
    // that account.
    const LocalId exact = import_local(store(), local_inbox_, message_with_attachment("exact", 4'194'304));
    const LocalId over = import_local(store(), local_inbox_, message_with_attachment("over", 4'194'305));
    // Answers the part id already quoted for with_part. If the message has no attachment, the
    // check fails and a quoted empty string is returned, so nothing is read from an empty list.
    const auto part_of = [&](LocalId id) {
        auto record = f_.await(core::load_message_detail(*core_, id));
        EXPECT_TRUE(record && !record->attachments.empty());
        return record && !record->attachments.empty() ? "\"" + record->attachments.back().part_id + "\"" : "\"\"";
    };
    const Grant local = grant_for({local_});
    const std::string over_part = part_of(over);
    // A recorded size that understates the part: the bytes read are what count.
    core::testing::execute(store(), "UPDATE messages SET attachments_json=json_set(attachments_json,'$[0].size',10) "
                                    "WHERE id=?1", {over});
    auto whole = call("attachment_read", with_part(exact, part_of(exact)), local);
    ASSERT_TRUE(whole) << outcome(whole);
    // The limit applies to the decoded bytes. The base64 text itself is a third longer and may
    // exceed 4 MiB.
    EXPECT_EQ(contracts::text::decode_base64(*whole->find("data_base64")->if_string())->size(), 4'194'304U);

    // The malformed ids are refused as protocol errors that name the field, while a well-formed id
    // of a part that is not there gets the same answer as forbidden mail. An id with a NUL in it
    // is only three characters long but draws the same message as one of 257.
    const struct {
        std::string arguments;
        const Grant* grant;
        std::string expected;
    } cases[] = {
        // Refused by the bytes read as well as by the recorded size.
        {with_part(over, over_part), &local, "Protocol: Attachment exceeds the 4 MiB agent limit"},
        {with_part(photo, "\"9.9\""), &grant, kForbidden},  // a part the message does not have
        {with_part(photo, "\"\""), &grant, "Protocol: part_id: String field must not be empty"},
        {with_part(photo, "\"a\\u0000b\""), &grant, "Protocol: part_id: String field exceeds its limit"},
        {with_part(photo, "\"" + std::string(257, '1') + "\""), &grant, "Protocol: part_id: String field exceeds its limit"},
        {with_part(photo, "7"), &grant, "Protocol: part_id: Required string field is missing"},
        {id_arg(photo), &grant, "Protocol: part_id: Required string field is missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(call("attachment_read", c.arguments, *c.grant)), c.expected) << c.arguments;
    // The same arguments succeeded above. The message lies in the Inbox, and this grant names
    // Trash alone.
    EXPECT_EQ(outcome(call("attachment_read", arguments, grant_for({imap_}, {trash_.id}))), kForbidden);
}

}  // namespace mail_tools_test
}  // namespace quillpost::agents
