/*
 * Sends the message list commands to the bridge as JSON argument text and checks what comes back,
 * as whole text where the exact form matters and by member elsewhere. ListFixture fills a local
 * inbox with four messages and leaves the archive empty. query() builds the usual arguments, while
 * calls that need a cursor or an odd shape spell theirs out. subjects() reduces a page to the
 * values whose order is compared with kNewestFirst, so offset pages, cursor pages and sorted lists
 * are held against the same order.
 */
#include <gtest/gtest.h>

#include "mail_commands_fixture.hpp"
#include "mail_corpus.hpp"

namespace quillpost::ipc {
namespace message_list_commands_test {

using contracts::JsonValue;
using contracts::LocalId;
using testing::json_text;
using testing::MailCommands;
using testing::member;

// The message is pasted in unescaped, so it must not hold a quote or a backslash. Member order and
// spacing are part of the expected text.
Answer protocol_error(std::string_view message) {
    return Answer{false, R"({"code":"Protocol","message":")" + std::string(message) + R"(","retryable":false})"};
}

// `more` lands right behind the folder id, so it must be empty or begin with a comma: folder 7
// with `,"limit":2` gives {"query":{"folder_id":"7","limit":2}}. Both objects are closed here, so
// an argument beside the query, such as a cursor, cannot be passed this way.
std::string query(LocalId folder, std::string_view more) {
    return R"({"query":{"folder_id":")" + folder.to_string() + "\"" + std::string(more) + "}}";
}

// A page without a "rows" array gives an empty list, which then fails against the expected
// subjects. Each row must carry a string subject.
std::vector<std::string> subjects(const JsonValue& page) {
    std::vector<std::string> out;
    if (const auto* rows = member(page, "rows").if_array())
        for (const auto& row : *rows) out.push_back(*member(row, "subject").if_string());
    return out;
}

struct ListFixture : MailCommands {
    ListFixture() {
        inbox = local_folder("inbox");
        archive = local_folder("archive");
        ids = import_through_bridge(
            inbox, {testing::kPlainReply, testing::kNewsletter, testing::kInvoice, testing::kBareLineFeeds});
    }
    LocalId inbox;
    LocalId archive;
    // In the order of the import list, not by date: ids[1] is the newsletter and ids[2] the
    // invoice, which GetRendersTheStoredMessage relies on.
    std::vector<LocalId> ids;
};

// Newest first by default: the four imported messages in the order of their dates.
const std::vector<std::string> kNewestFirst{"photos from the trip", "Your invoice for February",
                                            "Spring reading list 📚", "Re: [dev] quarterly planning notes"};

TEST(MessageListCommands, OffsetPagesCountAndCursorPagesAgree) {
    ListFixture m;
    auto first = m.ok("messages.list", query(m.inbox, R"(,"limit":2)"));
    // The total covers the whole folder, not the two rows of this page.
    EXPECT_EQ(json_text(member(first, "total")), "4");
    auto second = m.ok("messages.list", query(m.inbox, R"(,"limit":2,"offset":2)"));
    std::vector<std::string> listed = subjects(first);
    // Rows 1 and 2 followed by rows 3 and 4 must give the full order, so a row repeated or skipped
    // where the pages meet fails here.
    for (auto& s : subjects(second)) listed.push_back(s);
    EXPECT_EQ(listed, kNewestFirst);
    // A limit of 1 does not cap the count.
    EXPECT_EQ(m.call("messages.count", query(m.inbox, R"(,"limit":1)")), (Answer{true, "4"}));
    EXPECT_EQ(m.call("messages.count", query(m.archive, R"(,"limit":1)")), (Answer{true, "0"}));
    // The ids alone, as Ctrl+A reads them: the list's rows in its order, from any offset, up to 100,000 at once.
    std::string listed_ids;
    const auto whole_page = m.ok("messages.list", query(m.inbox, R"(,"limit":10)"));
    if (const auto* rows = member(whole_page, "rows").if_array())
        for (const auto& row : *rows) listed_ids += (listed_ids.empty() ? "" : ",") + json_text(member(row, "id"));
    EXPECT_EQ(m.call("messages.ids", query(m.inbox, R"(,"limit":100000)")), (Answer{true, "[" + listed_ids + "]"}));
    // Offset 3 skips three of the four messages. With listed ids a,b,c,d the last comma stands
    // before d, so the expected answer is [d].
    EXPECT_EQ(m.call("messages.ids", query(m.inbox, R"(,"limit":1,"offset":3)")),
              (Answer{true, "[" + listed_ids.substr(listed_ids.rfind(',') + 1) + "]"}));
    // One above the largest accepted limit, which the call with 100000 has just used.
    EXPECT_EQ(m.call("messages.ids", query(m.inbox, R"(,"limit":100001)")),
              protocol_error("Select between 1 and 100000 messages"));

    // Cursor pages walk the same order; the page that holds the last rows has no next cursor.
    auto page = m.ok("messages.page", query(m.inbox, R"(,"limit":3)"));
    EXPECT_EQ(subjects(page), std::vector<std::string>(kNewestFirst.begin(), kNewestFirst.begin() + 3));
    const auto* cursor = member(page, "next_cursor").if_string();
    // Asserted, because the next call dereferences the cursor.
    ASSERT_NE(cursor, nullptr);
    // The cursor goes back through JsonValue so that it is quoted and escaped again. Folder and
    // limit are those of the first page.
    auto last = m.ok("messages.page", R"({"query":{"folder_id":")" + m.inbox.to_string() + R"(","limit":3},"cursor":)" +
                                          json_text(JsonValue(*cursor)) + "}");
    EXPECT_EQ(subjects(last), std::vector<std::string>{kNewestFirst.back()});
    EXPECT_TRUE(member(last, "next_cursor").is_null());
    // Exactly as many rows as the limit: one page, no cursor. The keys come in this order.
    auto whole =
        m.call("messages.page", R"({"query":{"folder_id":")" + m.inbox.to_string() + R"(","limit":4},"cursor":null})");
    EXPECT_TRUE(whole.resolved);
    // The rows themselves are not compared here. The two ends of the text fix the key order and
    // show that the missing cursor is written as null, not left out.
    EXPECT_TRUE(whole.json.starts_with(R"({"rows":[)")) << whole.json;
    EXPECT_TRUE(whole.json.ends_with(R"(],"next_cursor":null})")) << whole.json;
    EXPECT_EQ(m.call("messages.page", query(m.archive, R"(,"limit":4)")),
              (Answer{true, R"({"rows":[],"next_cursor":null})"}));

    // Filters and another order.
    auto with_attachments =
        m.ok("messages.list", query(m.inbox, R"(,"limit":10,"sort":"received_asc","filters":{"attachments":true})"));
    // The limit would admit all four messages, so the filter alone leaves the invoice.
    EXPECT_EQ(subjects(with_attachments), std::vector<std::string>{"Your invoice for February"});
    auto oldest_first = m.ok("messages.list", query(m.inbox, R"(,"limit":10,"sort":"received_asc")"));
    EXPECT_EQ(subjects(oldest_first), std::vector<std::string>(kNewestFirst.rbegin(), kNewestFirst.rend()));
}

// The page's query as its generated type has it, every part named and null where unset, reads as the same query
// with those parts left out.
TEST(MessageListCommands, AQueryWithEveryPartNamedReadsAsOneWithThemLeftOut) {
    ListFixture m;
    const std::string folder = m.inbox.to_string();
    const std::string full = R"({"query":{"filters":null,"profile_id":null,"folder_id":")" + folder +
                             R"(","virtual":null,"search":null,"sort":"received_desc","group_by":null,)"
                             R"("conversation":false,"offset":0,"limit":3},"cursor":null})";
    const std::string partial =
        R"({"query":{"folder_id":")" + folder + R"(","sort":"received_desc","offset":0,"limit":3},"cursor":null})";
    // Asserted to be resolved first, since two identical refusals would also compare equal.
    const auto answered = m.call("messages.page", full);
    ASSERT_TRUE(answered.resolved) << answered.json;
    EXPECT_EQ(answered, m.call("messages.page", partial));
    // The same comparison one level down: a filter named as null must read like one that is not
    // named.
    const std::string filtered = R"({"query":{"filters":{"unread":true,"flagged":null,"attachments":null},)"
                                 R"("folder_id":")" +
                                 folder + R"(","limit":3},"cursor":null})";
    EXPECT_EQ(m.call("messages.page", filtered),
              m.call("messages.page", R"({"query":{"filters":{"unread":true},"folder_id":")" + folder +
                                          R"(","limit":3},"cursor":null})"));
}

TEST(MessageListCommands, RefuseWhatTheViewsCannotShow) {
    ListFixture m;
    const Answer grouped{
        false,
        R"({"code":"Unsupported","message":"Not supported: Conversation and grouped queries are not available yet","retryable":false})"};
    // messages.ids is not among these commands, as it takes limits up to 100000 and the 501 case
    // would not hold for it.
    for (std::string name : {"messages.list", "messages.page", "messages.count"}) {
        struct Case {
            std::string args;
            Answer answer;
        };
        // Built anew for each command because the last expected answer contains the command's
        // name. The limits 0 and 501 lie just outside the range of 1 to 500. The last case fails
        // while its arguments are read, so it gets the bridge's text and not a Protocol error.
        const Case cases[] = {
            {query(m.inbox, R"(,"limit":5,"conversation":true)"), grouped},
            {query(m.inbox, R"(,"limit":5,"group_by":"")"), grouped},
            {query(m.inbox, R"(,"limit":0)"), protocol_error("Page size must be between 1 and 500")},
            {query(m.inbox, R"(,"limit":501)"), protocol_error("Page size must be between 1 and 500")},
            {query(m.inbox, R"(,"limit":5,"virtual":"flagged")"),
             protocol_error("Choose a folder or a virtual view, not both")},
            {R"({"query":{"virtual":"everything_but","limit":5}})", protocol_error("Unknown virtual view")},
            {query(m.inbox, R"(,"limit":5,"sort":"size_sideways")"), protocol_error("Unknown message sort")},
            {R"({"query":{"folder_id":"1"}})",
             testing::rejected_text("invalid args `query` for command `\\\"" + name + "\\\"`: missing field `limit`")},
        };
        for (const auto& c : cases) EXPECT_EQ(m.call(name, c.args), c.answer) << name << " " << c.args;
    }

    auto first = m.ok("messages.page", query(m.inbox, R"(,"limit":1)"));
    // Already JSON text, so the cases below insert it without adding quotes.
    const std::string cursor = json_text(member(first, "next_cursor"));
    // An offset is refused with or without a cursor. The third case takes the inbox's cursor to
    // the archive with the same limit, so the folder is what differs. An overlong cursor and a
    // short unreadable one get the same answer.
    const struct {
        std::string args;
        Answer answer;
    } cursor_cases[] = {
        {query(m.inbox, R"(,"limit":1,"offset":1)"), protocol_error("Cursor pages require offset zero")},
        {R"({"query":{"folder_id":")" + m.inbox.to_string() + R"(","limit":1,"offset":1},"cursor":)" + cursor + "}",
         protocol_error("Cursor pages require offset zero")},
        {R"({"query":{"folder_id":")" + m.archive.to_string() + R"(","limit":1},"cursor":)" + cursor + "}",
         protocol_error("Page cursor does not match this view")},
        {R"({"query":{"folder_id":")" + m.inbox.to_string() + R"(","limit":1},"cursor":")" + std::string(16385, 'a') +
             "\"}",
         protocol_error("Invalid page cursor")},
        {R"({"query":{"folder_id":")" + m.inbox.to_string() + R"(","limit":1},"cursor":"not a cursor"})",
         protocol_error("Invalid page cursor")},
    };
    // The printed arguments are cut to 200 characters, since one case carries a cursor of 16385.
    for (const auto& c : cursor_cases) EXPECT_EQ(m.call("messages.page", c.args), c.answer) << c.args.substr(0, 200);
}

// Opening a message renders it from the stored body: the HTML without its remote pictures, the attachments with
// their decoded names; a missing message is not found and an unreadable id is the frame's.
TEST(MessageListCommands, GetRendersTheStoredMessage) {
    ListFixture m;
    auto newsletter = m.ok("messages.get", R"({"id":")" + m.ids[1].to_string() + "\"}");
    EXPECT_EQ(*member(member(newsletter, "headers"), "subject").if_string(), "Spring reading list 📚");
    const auto* html = member(newsletter, "body_html_sanitised").if_string();
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->find("Spring reading list"), std::string::npos);
    // The picture host must be gone from the HTML while the text checked above stays.
    EXPECT_EQ(html->find("cdn.harbour-books.example"), std::string::npos) << *html;
    EXPECT_EQ(json_text(member(newsletter, "remote_content_blocked")), "true");
    // Both remote pictures are counted, though neither has been fetched.
    EXPECT_EQ(json_text(member(newsletter, "image_summary")), R"({"cached":0,"total":2})");

    auto invoice = m.ok("messages.get", R"({"id":")" + m.ids[2].to_string() + "\"}");
    const auto* attachments = member(invoice, "attachments").if_array();
    ASSERT_NE(attachments, nullptr);
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(json_text(member(attachments->front(), "filename")), "\"Rechnung Februar ü.pdf\"");
    EXPECT_NE(member(invoice, "body_text").if_string()->find("Amount due: 48.20."), std::string::npos);

    EXPECT_EQ(m.call("messages.get", R"({"id":"987654"})"),
              (Answer{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"}));
    // The literal yields a backslash before each quote around the command name, which is how a
    // quote stands inside a JSON string.
    EXPECT_EQ(m.call("messages.get", R"({"id":"12a"})"),
              testing::rejected_text("invalid args `id` for command `\\\"messages.get\\\"`: ID must contain decimal "
                                     "digits"));
}

}  // namespace message_list_commands_test
}  // namespace quillpost::ipc
