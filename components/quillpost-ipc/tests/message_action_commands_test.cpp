/*
 * Runs the search, flag, delete and not-junk commands through the MailCommands fixture and checks
 * both the answer and the rows left behind. A test first fills folders with imported or server
 * messages, then calls a command with hand-written JSON arguments, and last reads the store with
 * SQL. The commands of a test share one store and run in order, so an expectation builds on what
 * the calls before it left. Answers are compared as whole values, which fixes the error code, the
 * message and the retryable flag.
 */
#include <gtest/gtest.h>

#include "mail_commands_fixture.hpp"
#include "mail_corpus.hpp"

namespace quillpost::ipc {
namespace message_action_commands_test {

using contracts::LocalId;
using testing::json_text;
using testing::MailCommands;
using testing::member;

// Refusal for an empty or too long selection, used by the delete and not-junk tests. The leading
// false means the call was rejected.
const Answer kSelectionSize{false,
                            R"({"code":"Protocol","message":"Select between 1 and 100000 messages","retryable":false})"};

// Ids travel as JSON strings, not numbers: ids 5 and 7 give ["5","7"]. The comma is put before
// each element but the first, so an empty vector gives [].
std::string ids_json(const std::vector<LocalId>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? ",\"" : "\"") + ids[i].to_string() + "\"";
    return out + "]";
}

// The number goes into the subject and the Message-ID, so no two notes are the same message. The
// minute wraps at 60 and is padded to two digits: note 63 is dated 10:03. The word lighthouse
// stands in the body alone, so finding it takes a search of body text.
std::string lighthouse_note(int n) {
    return "From: keeper@example.org\r\nTo: me@example.net\r\nSubject: log " + std::to_string(n) +
           "\r\nDate: Mon, 02 Mar 2026 10:" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
           ":00 +0000\r\nMessage-ID: <log-" + std::to_string(n) +
           "@example.org>\r\n\r\nThe lighthouse lamp was checked.\r\n";
}

// The search reads the first hundred matches with the number of all of them, in every folder or in one.
TEST(MessageActionCommands, SearchAnswersTheFirstHundredMatchesAndTheirTotal) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    const LocalId archive = m.local_folder("archive");
    std::vector<std::string> notes;
    for (int i = 0; i < 103; ++i) notes.push_back(lighthouse_note(i));
    // The views point into the strings of notes, so notes must be complete before this line and
    // stay alive until the import is done.
    std::vector<std::string_view> views(notes.begin(), notes.end());
    m.import_through_bridge(inbox, views);
    m.import_through_bridge(archive, {testing::kPlainReply, testing::kInvoice});

    auto everywhere = m.ok("messages.search", R"({"query":"lighthouse"})");
    EXPECT_EQ(member(everywhere, "rows").if_array()->size(), 100u);
    EXPECT_EQ(json_text(member(everywhere, "total")), "103");
    // The scope narrows the total as well as the rows: all 103 matches lie in the inbox, so the
    // archive gives 0 and not a count from elsewhere.
    auto in_archive = m.ok("messages.search", R"({"query":"lighthouse","scope":")" + archive.to_string() + "\"}");
    EXPECT_EQ(json_text(in_archive), R"({"rows":[],"total":0})");
    // A null scope searches every folder, as leaving the key out does. The subject expected below
    // does not hold the word budget, so the match comes from another part of the message.
    auto budget = m.ok("messages.search", R"({"query":"budget","scope":null})");
    ASSERT_EQ(member(budget, "rows").if_array()->size(), 1u);
    EXPECT_EQ(json_text(member(member(budget, "rows").if_array()->front(), "subject")),
              "\"Re: [dev] quarterly planning notes\"");
    // A word of the decoded attachment name.
    auto rechnung = m.ok("messages.search", R"({"query":"invoice","scope":")" + archive.to_string() + "\"}");
    EXPECT_EQ(json_text(member(rechnung, "total")), "1");
    // The expected text is written as it stands inside a JSON string, which is why the quotes
    // around the command name carry a backslash of their own.
    EXPECT_EQ(m.call("messages.search", R"({"scope":"1"})"),
              testing::rejected_text("invalid args `query` for command `\\\"messages.search\\\"`: command "
                                     "\\\"messages.search\\\" missing required key query"));
}

// Both forms of a flag change set the named flags and leave the others; a malformed change or selection touches
// nothing.
TEST(MessageActionCommands, SetFlagsTakesTheObjectAndTheArrayForm) {
    MailCommands m;
    const auto ids = m.import_through_bridge(m.local_folder("inbox"), {testing::kPlainReply, testing::kNewsletter});
    // SQLite joins the five columns into one text, so a single comparison covers them all: 01000
    // means flagged and nothing else.
    auto flags_of = [&](LocalId id) {
        return m.text("SELECT seen||flagged||answered||forwarded||junk FROM messages WHERE id=?1", {id});
    };
    const std::string all = ids_json(ids);
    struct Case {
        std::string args;
        Answer answer;
        std::string flags;  // of both messages afterwards: seen, flagged, answered, forwarded, junk
    };
    // The rows run top to bottom on the same two messages, so flags is the state built up so far.
    // Seen gives 10000; a null and an unknown key change nothing; the array clears seen and sets
    // flagged, 01000; the next patch gives 00110. After the refused patches it must still be
    // 00110.
    const Case cases[] = {
        {R"({"ids":)" + all + R"(,"patch":{"seen":true}})", {true, "null"}, "10000"},
        {R"({"ids":)" + all + R"(,"patch":{"seen":null,"colour":"red"}})", {true, "null"}, "10000"},
        {R"({"ids":)" + all + R"(,"patch":[false,true,null,null,null,null,null]})", {true, "null"}, "01000"},
        {R"({"ids":)" + all + R"(,"patch":{"answered":true,"forwarded":true,"flagged":false}})",
         {true, "null"},
         "00110"},
        // Every flag named, as the page's generated type has it: null leaves a flag as it is.
        {R"({"ids":)" + all +
             R"(,"patch":{"seen":true,"flagged":null,"answered":null,"forwarded":null,"draft":null,"deleted":null,)"
             R"("junk":null}})",
         {true, "null"},
         "10110"},
        {R"({"ids":)" + all +
             R"(,"patch":{"seen":false,"flagged":null,"answered":null,"forwarded":null,"draft":null,"deleted":null,)"
             R"("junk":null}})",
         {true, "null"},
         "00110"},
        {R"({"ids":)" + all + R"(,"patch":[true,null,null,null,null,null]})",
         testing::rejected_text("invalid args `patch` for command `\\\"messages.set_flags\\\"`: invalid length 6, "
                                "expected 7 elements"),
         "00110"},
        {R"({"ids":)" + all + R"(,"patch":"seen"})",
         testing::rejected_text("invalid args `patch` for command `\\\"messages.set_flags\\\"`: invalid type: string "
                                "\\\"seen\\\", expected struct FlagsPatch"),
         "00110"},
        {R"({"ids":[],"patch":{"seen":true}})",
         {false, R"({"code":"Protocol","message":"Select between 1 and 100000 messages","retryable":false})"},
         "00110"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.call("messages.set_flags", c.args), c.answer) << c.args;
        // Both messages are read after each case, so a change that reached only the first id of
        // the selection would show.
        EXPECT_EQ(flags_of(ids[0]), c.flags) << c.args;
        EXPECT_EQ(flags_of(ids[1]), c.flags) << c.args;
    }
}

// Three inbox messages are traced by folder counts: the move leaves two in the trash and one in
// the inbox, and the permanent delete then empties the inbox.
TEST(MessageActionCommands, DeleteMovesToTheTrashOrDeletesForGood) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    const LocalId trash = m.local_folder("trash");
    const auto ids = m.import_through_bridge(inbox, {testing::kPlainReply, testing::kNewsletter, testing::kInvoice});

    EXPECT_EQ(m.call("messages.delete", R"({"ids":)" + ids_json({ids[0], ids[1]}) + R"(,"permanent":false})"),
              (Answer{true, "null"}));
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE folder_id=?1", {trash}), 2);
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE folder_id=?1", {inbox}), 1);
    EXPECT_EQ(m.call("messages.delete", R"({"ids":)" + ids_json({ids[2]}) + R"(,"permanent":true})"),
              (Answer{true, "null"}));
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE folder_id=?1", {inbox}), 0);

    EXPECT_EQ(m.call("messages.delete", R"({"ids":[],"permanent":true})"), kSelectionSize);
    // Leaving out permanent is an argument error. No default is assumed, so a caller has to say
    // which kind of delete it wants.
    EXPECT_EQ(m.call("messages.delete", R"({"ids":["1"]})"),
              testing::rejected_text("invalid args `permanent` for command `\\\"messages.delete\\\"`: command "
                                     "\\\"messages.delete\\\" missing required key permanent"));
}

// "Not spam" clears the junk flag of every selected message of a writable JMAP account and moves only those
// outside its Inbox; other accounts and mixed selections change nothing.
TEST(MessageActionCommands, MarkNotJunkOnlyForOneWritableJmapAccount) {
    MailCommands m;
    // Both accounts are of the same kind, so a selection across them can be refused only for
    // spanning two accounts.
    const LocalId jmap = m.add_server_account(contracts::AccountKind::Ruzuvir, "me@ruzuvir.example");
    const LocalId other = m.add_server_account(contracts::AccountKind::Ruzuvir, "two@ruzuvir.example");
    contracts::Flags junk;
    junk.junk = true;
    // The three server messages start with the junk flag set. The one in INBOX needs its flag
    // cleared but no move, while the one in Junk needs both.
    const LocalId spam = m.add_server_message(jmap, "Junk", "s1", 500, "Win", junk);
    const LocalId ham = m.add_server_message(jmap, "INBOX", "h1", 500, "Hi", junk);
    const LocalId elsewhere = m.add_server_message(other, "Junk", "s2", 500, "Prize", junk);
    const auto local = m.import_through_bridge(m.local_folder("inbox"), {testing::kPlainReply});

    // One id repeated 100001 times is one entry over the limit, so the size rule counts entries
    // and not distinct messages.
    const std::vector<LocalId> too_many(100'001, spam);
    struct Case {
        std::string ids;
        Answer answer;
    };
    const Case refused[] = {
        {"[]", kSelectionSize},
        {ids_json(too_many), kSelectionSize},
        {ids_json(local),
         {false,
          R"({"code":"Unsupported","message":"Not supported: Not spam requires a writable JMAP account","retryable":false})"}},
        {ids_json({spam, elsewhere}),
         {false, R"({"code":"Protocol","message":"Select messages from one account","retryable":false})"}},
        {ids_json({spam, LocalId(999999)}),
         {false, R"({"code":"NotFound","message":"Item not found","retryable":false})"}},
    };
    for (const auto& c : refused) EXPECT_EQ(m.call("messages.mark_not_junk", R"({"ids":)" + c.ids + "}"), c.answer);
    // Read once after all refusals: the sum stays 3 only if none of them cleared a flag, not even
    // for the valid id in a mixed selection.
    EXPECT_EQ(m.number("SELECT SUM(junk) FROM messages"), 3);
    // The kind column holds JSON text, so the SQL literal includes the double quotes.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM jobs WHERE kind='\"MoveMessages\"'"), 0);

    EXPECT_EQ(m.call("messages.mark_not_junk", R"({"ids":)" + ids_json({spam, ham}) + "}"), (Answer{true, "null"}));
    EXPECT_EQ(m.number("SELECT junk FROM messages WHERE id=?1", {spam}), 0);
    EXPECT_EQ(m.number("SELECT junk FROM messages WHERE id=?1", {ham}), 0);
    EXPECT_EQ(m.number("SELECT junk FROM messages WHERE id=?1", {elsewhere}), 1);
    // Two messages were selected, but the single move job has a single item, because the one
    // already in INBOX stays where it is.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM jobs WHERE kind='\"MoveMessages\"'"), 1);
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM job_items WHERE job_id=(SELECT id FROM jobs WHERE "
                       "kind='\"MoveMessages\"')"),
              1);
    // The account must be woken at least once after the change; the exact number is left open.
    EXPECT_GE(m.sync->wakes(jmap), 1u);
}

}  // namespace message_action_commands_test
}  // namespace quillpost::ipc
