// The agents' mail search through the dispatcher, against a real store and its full-text index: literal matching
// of hostile search text, paging folder by folder under a cursor bound to its scope, and the coverage report.

#include "mail_tools_fixture.hpp"
#include "tools/mail_search.hpp"

namespace quillpost::agents {
namespace mail_search_test {

using namespace testing;

class MailSearchTest : public MailToolsTest {
  protected:
    std::string search(std::string_view extra) const {
        return R"({"account_id":")" + imap_.to_string() + "\"" + std::string(extra) + "}";
    }
    static std::vector<std::string> subjects(const JsonValue& answer) {
        std::vector<std::string> out;
        for (const auto& row : *answer.find("rows")->if_array()) out.push_back(*row.find("subject")->if_string());
        return out;
    }
    static std::string query_of(std::string_view text) {
        return R"(,"query":)" + contracts::json::write_json(JsonValue(text));
    }
};

// Each term of the agent's text is one quoted phrase of the index: quotes, stars, NEAR, column filters and minus
// signs are searched as text and never steer the query.
TEST_F(MailSearchTest, HostileSearchTextMatchesLiterallyOnly) {
    const struct {
        std::string subject;
        std::string body;
    } mail[] = {
        {"secret plans", "nothing here"},
        {"notes", "the subject:secret was shared"},
        {"planning", "alpha one two three four five six seven eight nine ten eleven twelve beta"},
        {"near", "near alpha beta"},
        {"quoted", "she said \"hello\" twice"},
        {"minus", "results minus costs"},
    };
    int n = 0;
    for (const auto& m : mail) {
        deliver_to(inbox_, "s" + std::to_string(n),
                   message_text("s" + std::to_string(n), m.subject, m.body, 1 + n));
        ++n;
    }
    const Grant grant = grant_for({imap_});
    const struct {
        std::string query;
        std::vector<std::string> expected;
    } cases[] = {
        {"subject:secret", {"notes"}},        // not a column filter
        {"plan*", {}},                         // not a prefix query ("plans", "planning" stay out)
        {"NEAR(alpha beta)", {"near"}},       // not the proximity operator
        {"\"hello\"", {"quoted"}},            // quotes are text, and do not break the query
        {"hello\"", {"quoted"}},
        {"-costs", {"minus"}},                // not an exclusion
        {"alpha OR gamma", {}},               // OR is a word: every term is required
        {"secret", {"notes", "secret plans"}},
    };
    for (const auto& c : cases) {
        auto answer = call("mail_search", search(query_of(c.query)), grant);
        ASSERT_TRUE(answer) << c.query << ": " << outcome(answer);
        auto found = subjects(*answer);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.query;
    }
}

TEST_F(MailSearchTest, PagesFolderByFolderUnderACursorBoundToItsScope) {
    // Three in the Inbox, two in the Archive (folders are visited in ascending id order), none in the Trash; one
    // body of the Archive is not cached, so only its headers are searched.
    for (int i = 0; i < 3; ++i)
        deliver_to(inbox_, "i" + std::to_string(i), message_text("i" + std::to_string(i),
                                                                 "report in " + std::to_string(i), "report", 1 + i));
    for (int i = 0; i < 2; ++i)
        deliver_to(archive_, "a" + std::to_string(i),
                   message_text("a" + std::to_string(i), "report ar " + std::to_string(i), "report", 10 + i),
                   i == 0);
    const Grant grant = grant_for({imap_});
    const std::string query = query_of("report");

    auto first = call("mail_search", search(query + R"(,"limit":2)"), grant);
    ASSERT_TRUE(first) << outcome(first);
    EXPECT_EQ(subjects(*first), (std::vector<std::string>{"report in 2", "report in 1"}));  // newest received first
    const std::string cursor = *first->find("next_cursor")->if_string();
    EXPECT_EQ(*first->find("order")->if_string(), "folder traversal, newest first within each folder");
    const auto& coverage = *first->find("content_coverage");
    EXPECT_EQ(*coverage.find("known_messages"), JsonValue(5));
    EXPECT_EQ(*coverage.find("cached_mime"), JsonValue(4));
    EXPECT_EQ(*coverage.find("remaining_missing"), JsonValue(1));
    EXPECT_EQ(*coverage.find("all_known_mime_cached"), JsonValue(false));
    EXPECT_EQ(*coverage.find("server_history_complete"), JsonValue(false));

    // The cursor goes on with another page size; the rest of the Inbox and the Archive follow, then nothing.
    const std::string with_cursor = query + R"(,"cursor":)" + contracts::json::write_json(JsonValue(cursor));
    auto second = call("mail_search", search(with_cursor + R"(,"limit":5)"), grant);
    ASSERT_TRUE(second) << outcome(second);
    EXPECT_EQ(subjects(*second), (std::vector<std::string>{"report in 0", "report ar 1", "report ar 0"}));
    EXPECT_TRUE(second->find("next_cursor")->is_null());

    // The same cursor under another query, folder, grant or folder scope belongs to another search.
    Grant rotated = grant;
    rotated.token_generation = 1;
    const std::string folder = R"(,"folder_id":")" + inbox_.id.to_string() + "\"";
    const struct {
        std::string arguments;
        Grant grant;
        std::string expected;
    } cases[] = {
        {search(with_cursor), grant, "ok"},
        {search(query_of("other") + R"(,"cursor":)" + contracts::json::write_json(JsonValue(cursor))), grant,
         "Protocol: Search cursor belongs to another query"},
        {search(with_cursor + folder), grant, "Protocol: Search cursor belongs to another query"},
        {search(with_cursor), rotated, "Protocol: Search cursor belongs to another query"},
        {search(with_cursor), grant_for({imap_}, {inbox_.id, archive_.id}),
         "Protocol: Search cursor belongs to another query"},
        {search(query + R"(,"cursor":"word")"), grant, "Protocol: Invalid search cursor"},
        {search(query + R"(,"cursor":"[1]")"), grant, "Protocol: Search cursor belongs to another query"},
        {search(query + R"(,"cursor":"")"), grant, "Protocol: cursor: String field must not be empty"},
        {search(R"(,"query":"")"), grant, "Protocol: query: String field must not be empty"},
        {search(R"(,"query":null)"), grant, "ok"},
        {search(R"(,"folder_id":null)"), grant, "Protocol: Invalid tool arguments: folder_id"},
        {search(R"(,"folder_id":")" + local_inbox_.id.to_string() + "\""), grant, kForbidden},
        {search(R"(,"folder_id":")" + trash_.id.to_string() + "\""), grant_for({imap_}, {inbox_.id}), kForbidden},
        {search(R"(,"limit":0)"), grant, "Protocol: limit must be between 1 and 100"},
        {search(R"(,"sort":"x")"), grant, "Protocol: Unknown tool argument"},
        {search(""), grant_for({local_}), kForbidden},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(call("mail_search", c.arguments, c.grant)), c.expected) << c.arguments;

    // Hand-made cursors of this very scope: the position is checked against the bounds.
    auto scope = call("mail_search", search(query), grant);
    ASSERT_TRUE(scope);
    const std::string digest = cursor.substr(cursor.find("\"scope\":\"") + 9, 64);
    const auto made = [&](std::string_view index, std::string_view offset) {
        const std::string text =
            R"({"index":)" + std::string(index) + R"(,"offset":)" + std::string(offset) + R"(,"scope":")" + digest + "\"}";
        return search(query + R"(,"cursor":)" + contracts::json::write_json(JsonValue(text)));
    };
    const struct {
        std::string index, offset, expected;
    } positions[] = {
        {"3", "0", "ok"},  // every folder done: an empty last page
        {"4", "0", "Protocol: Invalid search cursor"},
        {"0", "100000", "ok"},
        {"0", "100001", "Protocol: Invalid search cursor"},
        {"0", "4294967296", "Protocol: Invalid cursor"},
        {"0", "-1", "Protocol: Invalid cursor"},
        {"1.5", "0", "Protocol: Invalid cursor"},
    };
    for (const auto& p : positions) {
        auto answer = call("mail_search", made(p.index, p.offset), grant);
        EXPECT_EQ(outcome(answer), p.expected) << p.index << "/" << p.offset;
        if (answer && p.index == "3") {
            EXPECT_TRUE(answer->find("rows")->if_array()->empty());
            EXPECT_TRUE(answer->find("next_cursor")->is_null());
        }
    }
}

// A folder with exactly `limit` matches as the last of the scope ends the traversal; one more leaves a cursor.
TEST_F(MailSearchTest, AFullLastFolderEndsWithoutACursor) {
    for (int i = 0; i < 3; ++i)
        deliver_to(trash_, "t" + std::to_string(i), message_text("t" + std::to_string(i), "t", "budget", 1 + i));
    const Grant grant = grant_for({imap_}, {trash_.id});
    auto exact = call("mail_search", search(query_of("budget") + R"(,"limit":3)"), grant);
    ASSERT_TRUE(exact) << outcome(exact);
    EXPECT_EQ(exact->find("rows")->if_array()->size(), 3U);
    EXPECT_TRUE(exact->find("next_cursor")->is_null());
    auto short_page = call("mail_search", search(query_of("budget") + R"(,"limit":2)"), grant);
    ASSERT_TRUE(short_page);
    EXPECT_NE(short_page->find("next_cursor")->if_string()->find(R"("index":0,"offset":2)"), std::string::npos);

    // A scope whose folders hold nothing answers an empty, fully covered report.
    auto none = call("mail_search", search(""), grant_for({imap_}, {inbox_.id}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->find("rows")->if_array()->empty());
    EXPECT_EQ(*none->find("content_coverage")->find("known_messages"), JsonValue(0));
    EXPECT_EQ(*none->find("content_coverage")->find("all_known_mime_cached"), JsonValue(true));
}

}  // namespace mail_search_test
}  // namespace quillpost::agents
