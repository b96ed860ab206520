/*
 * Drives the compose commands with JSON arguments and checks the JSON answers, on a new
 * MailFixture in each test. One helper writes the raw text of the messages that get delivered, the
 * other reduces a list of rows to its subjects so that content and order are compared in one
 * assertion. Successful answers are followed member by member, while refusals are compared as a
 * whole Answer. Steps inside a test depend on each other: a draft must be saved before it has an
 * id to send, and the delivery order settles the ids the thread order rests on.
 */
#include <gtest/gtest.h>

#include "mail_fixture.hpp"

namespace quillpost::ipc {
namespace compose_commands_test {

using contracts::FolderRole;
using contracts::JsonValue;
using testing::bad_argument;
using testing::core_error;
using testing::quoted;

// Ids are passed without angle brackets, which are added here. An empty `parent` leaves out both
// In-Reply-To and References, so the headers tie the message to no other. The values go in
// unescaped, so a line break in one of them would end its header early. The sender is fixed, which
// is why the reply test expects Carol as recipient.
std::string mail(std::string_view id, std::string_view subject, std::string_view date, std::string_view parent) {
    std::string out = "From: Carol <carol@example.com>\r\nTo: bob@example.net\r\nSubject: " + std::string(subject) +
                      "\r\nDate: " + std::string(date) + "\r\nMessage-ID: <" + std::string(id) + ">\r\n";
    if (!parent.empty())
        out += "In-Reply-To: <" + std::string(parent) + ">\r\nReferences: <" + std::string(parent) + ">\r\n";
    return out + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText of " + std::string(id) +
           "\r\n";
}

// Keeps the order of the rows, and an empty array gives an empty list. The pointers are followed
// unchecked, so call it with an array whose rows hold a string "subject".
std::vector<std::string> subjects(const JsonValue& rows) {
    std::vector<std::string> out;
    for (const auto& row : *rows.if_array()) out.push_back(*row.find("subject")->if_string());
    return out;
}

// With Local Folders alone there is nothing to send from, but a draft is written and kept in its Drafts folder,
// through the same JSON the composer sends back.
TEST(ComposeCommands, WithOnlyLocalFoldersADraftIsKeptThere) {
    testing::MailFixture f;
    EXPECT_EQ(f.call("compose.accounts", "{}"), (Answer{true, "[]"}));
    const std::string local = f.core->local_account_id().to_string();
    auto started = f.call("compose.new", R"({"kind":"New","sourceId":null,"accountId":null})");
    ASSERT_TRUE(started.resolved) << started.json;
    auto draft = contracts::json::parse_json_value(started.json);
    ASSERT_TRUE(draft);
    EXPECT_EQ(*draft->find("account_id")->if_string(), local);
    EXPECT_EQ(*draft->find("identity_email")->if_string(), "");

    // The draft is edited as text instead of being rebuilt, so members this test does not mention
    // go back exactly as they came. The searches rely on the compact form `"subject":""` without
    // spaces. The asserts before each replace matter: replacing at npos would throw
    // std::out_of_range instead of showing the text that failed to match.
    std::string edited = started.json;
    const std::string subject = R"("subject":"")";
    ASSERT_NE(edited.find(subject), std::string::npos) << edited;
    edited.replace(edited.find(subject), subject.size(), R"("subject":"Kept locally")");
    const std::string to = R"("to":[])";
    ASSERT_NE(edited.find(to), std::string::npos) << edited;
    edited.replace(edited.find(to), to.size(), R"("to":[{"name":"Carol","email":"carol@example.com"}])");
    // `edited` is already a complete JSON object, so it is inserted without quotes.
    const auto saved = f.value("compose.save", R"({"draft":)" + edited + "}");
    EXPECT_EQ(*saved.find("subject")->if_string(), "Kept locally");
    EXPECT_EQ(*saved.find("account_id")->if_string(), local);
    // The draft is looked up through the message list of the folder, which shows that saving filed
    // it there and not just that the answer echoed the edit.
    const auto drafts = f.local_folder(FolderRole::Drafts);
    const auto page = f.value("messages.page",
                              R"({"query":{"folder_id":")" + drafts.id.to_string() + R"(","limit":20},"cursor":null})");
    EXPECT_EQ(subjects(*page.find("rows")), std::vector<std::string>{"Kept locally"});
    // The id comes from the saved answer, because a draft fresh from compose.new can have a null
    // id, as the reply test checks.
    const std::string id = *saved.find("id")->if_string();
    EXPECT_EQ(f.call("compose.send", R"({"draftId":")" + id + R"(","options":{}})"),
              core_error("Unsupported", "Not supported: Sending requires a connected account with server drafts"));

    // An account asked for by name that cannot compose is not replaced by Local Folders.
    EXPECT_EQ(f.call("compose.new", R"({"kind":"New","sourceId":null,"accountId":"9999"})"),
              core_error("Protocol", "Add an email account before composing"));
}

// A reply is addressed from the message replied to; the thread below it lists the conversation oldest first, equal
// times in id order, the source message included.
TEST(ComposeCommands, StartAReplyAndShowItsThread) {
    testing::MailFixture f;
    const auto account = f.add_account(contracts::AccountKind::Imap, "bob@example.net");
    const auto folders = f.add_folders(
        account, {{"INBOX", FolderRole::Inbox}, {"Drafts", FolderRole::Drafts}, {"Sent", FolderRole::Sent}});
    const auto& inbox = folders[0];
    const auto start =
        f.deliver(inbox, "1", mail("a@example.com", "Plans", "Mon, 02 Mar 2026 09:00:00 +0000", ""), "plans");
    const auto reply = f.deliver(
        inbox, "2", mail("b@example.com", "Re: Plans", "Tue, 03 Mar 2026 09:00:00 +0000", "a@example.com"), "plans");
    const auto same_time = f.deliver(
        inbox, "3", mail("c@example.com", "Re: Plans again", "Tue, 03 Mar 2026 09:00:00 +0000", "a@example.com"),
        "plans");
    // This message lies in the same folder and is an hour older than "Plans", so it would come
    // first in the thread if the history were not limited to the conversation.
    f.deliver(inbox, "4", mail("d@example.com", "Other", "Mon, 02 Mar 2026 08:00:00 +0000", ""));
    // The two replies carry the same date, so their expected order rests on the ids alone. This
    // pins that premise: the earlier delivery has the lower id.
    ASSERT_LT(reply.value(), same_time.value());

    const auto accounts = f.value("compose.accounts", "{}");
    ASSERT_EQ(accounts.if_array()->size(), 1u);
    EXPECT_EQ(*accounts.if_array()->at(0).find("id")->if_string(), account.to_string());

    // No accountId is sent, and the draft still gets the account that holds the source message.
    // The source subject already starts with "Re: " and gets no second prefix, and in_reply_to
    // holds the source's Message-ID without its angle brackets.
    const auto draft = f.value("compose.new", R"({"kind":"Reply","sourceId":)" + quoted(reply) + "}");
    EXPECT_EQ(*draft.find("subject")->if_string(), "Re: Plans");
    EXPECT_EQ(*draft.find("account_id")->if_string(), account.to_string());
    EXPECT_EQ(*draft.find("in_reply_to")->if_string(), "b@example.com");
    EXPECT_EQ(*draft.find("to")->if_array()->at(0).find("email")->if_string(), "carol@example.com");
    EXPECT_TRUE(draft.find("id")->is_null());

    const std::vector<std::string> thread{"Plans", "Re: Plans", "Re: Plans again"};
    // Asking from the first, a middle or the last message gives the same list, so the history is
    // neither cut off at the source nor dependent on which message was opened.
    for (auto source : {start, reply, same_time})
        EXPECT_EQ(subjects(f.value("compose.thread_history", R"({"sourceId":)" + quoted(source) + "}")), thread);
    EXPECT_EQ(f.call("compose.thread_history", R"({"sourceId":"999"})"), (Answer{true, "[]"}));
}

// These calls fail while their arguments are read. A well-formed id that matches nothing is a
// different matter: compose.thread_history answers "999" with an empty list in the test above, but
// refuses null here.
TEST(ComposeCommands, RefuseUnreadableArguments) {
    testing::MailFixture f;
    struct Case {
        std::string name;
        std::string args;
        std::string key;
        std::string detail;
    };
    // The details are written as they stand inside the JSON answer, so a quote in the text appears
    // as a backslash and a quote. The sourceId "0" is refused even for kind "New", while the
    // accountId case leaves sourceId out and gets past it: the key may be absent, but a given
    // value must be valid.
    const Case cases[] = {
        {"compose.new", "{}", "kind", "command \\\"compose.new\\\" missing required key kind"},
        {"compose.new", R"({"kind":"Draft"})", "kind",
         "unknown variant `Draft`, expected one of `New`, `Reply`, `ReplyAll`, `Forward`"},
        {"compose.new", R"({"kind":"New","sourceId":"0"})", "sourceId", "ID must be a positive SQLite row ID"},
        {"compose.new", R"({"kind":"New","accountId":5})", "accountId",
         "invalid type: integer `5`, expected a string of decimal digits"},
        {"compose.thread_history", "{}", "sourceId",
         "command \\\"compose.thread_history\\\" missing required key sourceId"},
        {"compose.thread_history", R"({"sourceId":null})", "sourceId",
         "invalid type: null, expected a string of decimal digits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call(c.name, c.args), bad_argument(c.name, c.key, c.detail)) << c.name << " " << c.args;
}

}  // namespace compose_commands_test
}  // namespace quillpost::ipc
