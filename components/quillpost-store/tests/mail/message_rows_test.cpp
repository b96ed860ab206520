/*
 * Checks the text helpers for sort names and full-text queries, then the mapping of a stored row
 * to a MessageRow. The row tests insert a message through the builders, rewrite its columns with
 * plain SQL and read it back through row(), so the mapper also meets odd and broken values.
 * Because row() has no WHERE clause and takes the first row, the table must hold a single message
 * whenever it is called.
 */
#include "mail/message_rows.hpp"

#include "message_builders.hpp"

namespace quillpost::store::testing {
namespace message_rows_test {

TEST(MessageSort, NamesParseToTheirExpressions) {
    auto received = parse_message_sort("received_desc");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->expression, "received_at");
    EXPECT_EQ(received->direction, "DESC");
    EXPECT_FALSE(received->text_key);
    auto attachments = parse_message_sort("attachments_asc");
    ASSERT_TRUE(attachments);
    EXPECT_EQ(attachments->expression, "has_attachments");
    EXPECT_EQ(attachments->direction, "ASC");
    EXPECT_TRUE(parse_message_sort("from_asc")->text_key);
    // The whole name has to match, case included: a missing or unknown direction, a trailing space
    // or letter, an unknown column and an empty column part are refused.
    for (std::string_view refused :
         {"Received_desc", "received", "received_up", "received_desc ", "received_descx", "colour_asc", "", "_asc"}) {
        EXPECT_FALSE(parse_message_sort(refused)) << refused;
    }
}

TEST(FtsMatchQuery, WordsBecomeQuotedTermsJoinedWithAnd) {
    EXPECT_FALSE(build_fts_match_query(std::nullopt));
    EXPECT_FALSE(build_fts_match_query(" \t \n"));
    // The bytes are U+3000 and U+00A0, so wide and no-break spaces count as blank and leave no
    // term.
    EXPECT_FALSE(build_fts_match_query("\xe3\x80\x80\xc2\xa0"));
    // A quote inside a word is doubled, which stops it from ending the quoted term early.
    EXPECT_EQ(*build_fts_match_query("one sa\"y three"), "\"one\" AND \"sa\"\"y\" AND \"three\"");
    // U+2003 and U+0085 separate words too. The literal is split because a hex escape would
    // otherwise swallow the following b or c as another digit.
    EXPECT_EQ(*build_fts_match_query("a\xe2\x80\x83"
                                     "b\xc2\x85"
                                     "c"),
              "\"a\" AND \"b\" AND \"c\"");
    // Quoted, OR is a word to look for; bare, FTS would read it as an operator.
    EXPECT_EQ(*build_fts_match_query("caf\xc3\xa9 OR"), "\"caf\xc3\xa9\" AND \"OR\"");
}

class MessageRowTest : public StoreFixture {
  protected:
    std::expected<contracts::MessageRow, SqlError> row(std::string_view columns = kMessageRowColumns) {
        return query_first_row(db(), "SELECT " + std::string(columns) + " FROM messages", {}, map_message_row);
    }
};

TEST_F(MessageRowTest, ReceivedTimeComesFromTheSidecarWhenItHasOne) {
    const auto account = add_account();
    const auto folder = add_folder(account);
    ASSERT_TRUE(insert_test_message(db(), account, folder, TestMessage{.received = 1000, .nanos = 250'000'000}));
    auto precise = row();
    ASSERT_TRUE(precise) << to_string(precise.error());
    EXPECT_EQ(precise->received_at, contracts::DateTime::from_unix(1000, 250'000'000));
    // Selecting * sends a different column list through the same mapper, and both lists must give
    // the same time.
    auto from_sidecar = row("*");
    ASSERT_TRUE(from_sidecar) << to_string(from_sidecar.error());
    EXPECT_EQ(from_sidecar->received_at, precise->received_at);

    // Without the member, the time falls back to the whole seconds of the received_at column, here
    // 1000.
    run("UPDATE messages SET sidecar_json='{}'");
    EXPECT_EQ(row()->received_at, contracts::DateTime::from_unix(1000));
    EXPECT_EQ(row("*")->received_at, contracts::DateTime::from_unix(1000));
    // A time that is present but unreadable fails the row; it does not fall back to the column.
    run("UPDATE messages SET sidecar_json='{\"received_at\":\"yesterday\"}'");
    EXPECT_FALSE(row());
    EXPECT_FALSE(row("*"));
}

// The member cut from the sidecar's start is the one json_extract reads, in every form a sidecar takes.
TEST_F(MessageRowTest, ThePreciseTimeIsTheSidecarsMemberInEveryForm) {
    const auto account = add_account();
    const auto folder = add_folder(account);
    ASSERT_TRUE(insert_test_message(db(), account, folder, TestMessage{.received = 1000, .nanos = 250'000'000}));
    const std::string body(20000, 'x');
    // The forms vary what a cut from the start could get wrong: an escaped plus sign, an empty or
    // null value, a member that is not first, extra spaces, a longer name with the same beginning,
    // a value of 20000 characters and the name quoted inside another string.
    const std::vector<std::string> sidecars{
        R"({"received_at":"2026-02-01T10:00:00.25+01:00","index":{"body":")" + body + R"("}})",
        R"({"received_at":"2026-02-01T10:00:00Z"})",
        R"({"received_at":"2026-02-01T10:00:00\u002B01:00","x":1})",
        R"({"received_at":"","x":1})",
        R"({"received_at":null,"x":"\"a\""})",
        R"({"submission":3,"received_at":"2026-02-01T10:00:00Z"})",
        R"({ "received_at": "2026-02-01T10:00:00Z"})",
        R"({"received_atx":"2026-02-01T10:00:00Z"})",
        R"({"received_at":")" + body + R"("})",
        R"({"index":{"body":"\"received_at\":\"x\""}})",
        R"({})"};
    for (const std::string& sidecar : sidecars) {
        run("UPDATE messages SET sidecar_json=?1", {sidecar});
        // coalesce turns NULL into a visible text, so a null or absent member can be compared like
        // the others.
        EXPECT_EQ(text(db(), "SELECT coalesce(" + std::string(kSidecarReceivedAt) + ",'(none)') FROM messages"),
                  text(db(), "SELECT coalesce(json_extract(sidecar_json,'$.received_at'),'(none)') FROM messages"))
            << sidecar.substr(0, 80);
    }
    run("UPDATE messages SET sidecar_json=NULL");
    EXPECT_EQ(row()->received_at, contracts::DateTime::from_unix(1000));
    run("UPDATE messages SET sidecar_json=?1",
        {std::string(R"({"received_at":"2026-02-01T10:00:00.25+01:00","index":{}})")});
    // 10:00:00.25 at +01:00 is 09:00:00.25 UTC, which is 1769936400 seconds and 250,000,000
    // nanoseconds.
    EXPECT_EQ(row()->received_at, contracts::DateTime::from_unix(1769936400, 250'000'000));
}

TEST_F(MessageRowTest, ColumnsAreStrict) {
    const auto account = add_account();
    const auto folder = add_folder(account);
    ASSERT_TRUE(insert_test_message(db(), account, folder, TestMessage{}));
    // An importance outside the known values, such as 5, reads as Normal and does not fail the
    // row.
    for (auto [value, importance] : {std::pair{-1, contracts::Importance::Low},
                                     {1, contracts::Importance::High},
                                     {5, contracts::Importance::Normal}}) {
        run("UPDATE messages SET importance=?1", {value});
        EXPECT_EQ(row()->importance, importance);
    }
    // A missing remote id is replaced by the message's own id as text, and the repeated keyword
    // collapses in the set.
    run("UPDATE messages SET remote_id=NULL, keywords_json='[\"b\",\"a\",\"b\"]'");
    auto mapped = row();
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->remote.remote_id, mapped->id.to_string());
    EXPECT_EQ(mapped->keywords, (contracts::KeywordSet{"a", "b"}));
    // 4294967296 is 2^32, which a cut to 32 bits would turn into 0; it has to be refused, not
    // wrapped.
    for (std::string_view broken :
         {"UPDATE messages SET importance=4294967296", "UPDATE messages SET size=-1",
          "UPDATE messages SET subject=NULL", "UPDATE messages SET to_json='[{'", "UPDATE messages SET cc_json=NULL"}) {
        ASSERT_TRUE(insert_test_message(db(), account, folder, TestMessage{.raw = std::string(broken)}));
        // Drops the message broken in the previous pass, so row() reads the new one and a failure
        // comes from this pass's change.
        run("DELETE FROM messages WHERE id<(SELECT max(id) FROM messages)");
        run(broken);
        EXPECT_FALSE(row()) << broken;
    }
}

}  // namespace message_rows_test
}  // namespace quillpost::store::testing
