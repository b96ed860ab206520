/*
 * Runs small literal SELECTs on a scratch database and feeds the rows to the column and row
 * readers, checking the decoded value or the kind of error that comes back. Shelf and Label exist
 * to give the generic enumeration and JSON readers something to decode. Shelf carries two sets of
 * names, one for JSON text and one for plain columns, and the tests keep the two apart. The
 * RemoteItems tests at the end call plain functions and need no database.
 */
#include <gtest/gtest.h>

#include "json_columns.hpp"
#include "remote_items.hpp"
#include "row_mapping.hpp"
#include "support.hpp"

namespace quillpost::store {
namespace row_mapping_test {

enum class Shelf { Inbox, Drafts, SentItems };
QUILLPOST_ENUM(Shelf, Inbox, Drafts, SentItems)

struct Label {
    std::string name;
    std::optional<std::uint32_t> limit;
};
QUILLPOST_RECORD(Label, (name, limit))

}  // namespace row_mapping_test
}  // namespace quillpost::store

// A specialisation has to stand in a namespace that encloses the primary template, hence the
// closed and reopened namespaces, and before the first read_store_enum<Shelf> that uses it.
template <>
struct quillpost::contracts::json::EnumTraits<quillpost::store::row_mapping_test::Shelf> {
    // Position is the only link to Shelf: entry 2, sent_items, stands for SentItems.
    static constexpr std::array<std::string_view, 3> store_names{"inbox", "drafts", "sent_items"};
};

namespace quillpost::store {
namespace row_mapping_test {

class RowMappingTest : public ::testing::Test {
  protected:
    void SetUp() override { db_ = testing::open_test_db(dir_.path() / "r.db"); }

    // The mapper's own error comes back as the result's error, so a test can inspect a failed read
    // in the same way as a good one.
    template <class F>
    auto one(std::string_view sql, F map) {
        return query_first_row(*db_, sql, {}, map);
    }

    // Declared before db_, so it is destroyed after the connection handle.
    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(RowMappingTest, IdentifiersMustBePositiveAndFailAtPositionZero) {
    EXPECT_EQ(one("SELECT 'x', 42", [](const Row& r) { return read_local_id(r, 1); }).value(), LocalId(42));
    for (std::string_view sql : {"SELECT 'x', 0", "SELECT 'x', -5"}) {
        auto id = one(sql, [](const Row& r) { return read_local_id(r, 1); });
        ASSERT_FALSE(id) << sql;
        const auto* range = id.error().get<sql::IntegerRange>();
        ASSERT_NE(range, nullptr) << sql;
        // The id is in column 1, yet the range error reports position 0.
        EXPECT_EQ(range->position, 0);
    }
    EXPECT_EQ(
        one("SELECT NULL AS parent_id", [](const Row& r) { return read_optional_local_id(r, "parent_id"); }).value(),
        std::nullopt);
    EXPECT_FALSE(one("SELECT 0 AS parent_id", [](const Row& r) { return read_optional_local_id(r, "parent_id"); }));
    EXPECT_TRUE(
        one("SELECT 1 AS id", [](const Row& r) { return read_local_id(r, "nope"); }).error().is<sql::UnknownColumn>());
}

TEST_F(RowMappingTest, DigestsAreExactly32Bytes) {
    for (int length : {31, 33}) {
        auto digest = one("SELECT randomblob(" + std::to_string(length) + ")",
                          [](const Row& r) { return read_fingerprint(r, 0); });
        ASSERT_FALSE(digest) << length;
        EXPECT_TRUE(digest.error().is<sql::InvalidQuery>()) << to_string(digest.error());
    }
    // 62 zeros and FF make 64 hex digits, so 32 bytes, with FF landing in bytes[31].
    auto exact = one("SELECT x'" + std::string(62, '0') + "FF'", [](const Row& r) { return read_fingerprint(r, 0); });
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes[31], 0xFF);
    EXPECT_EQ(exact->bytes[0], 0x00);
    EXPECT_EQ(one("SELECT NULL", [](const Row& r) { return read_optional_fingerprint(r, 0); }).value(), std::nullopt);
}

TEST_F(RowMappingTest, InstantsFromUnixSeconds) {
    auto instant = one("SELECT 1714555800", [](const Row& r) { return read_instant(r, 0); });
    EXPECT_EQ(instant.value().unix_seconds(), 1714555800);
    // The largest signed 64-bit integer is a valid column value but lies too far out for an
    // instant; the error keeps the value.
    auto far = one("SELECT 9223372036854775807", [](const Row& r) { return read_instant(r, 0); });
    ASSERT_FALSE(far);
    ASSERT_NE(far.error().get<sql::IntegerRange>(), nullptr);
    EXPECT_EQ(far.error().get<sql::IntegerRange>()->value, 9223372036854775807);
    // Text made of digits is a type error; it is not converted.
    EXPECT_TRUE(one("SELECT '2024'", [](const Row& r) { return read_instant(r, 0); }).error().is<sql::ColumnType>());
}

TEST_F(RowMappingTest, LowerCaseEnumerationsAcceptOnlyTheirStoreNames) {
    EXPECT_EQ(one("SELECT 'sent_items'", [](const Row& r) { return read_store_enum<Shelf>(r, 0); }).value(),
              Shelf::SentItems);
    // Inbox is the enumerator's own spelling; the plain column wants inbox, and case counts.
    auto capital = one("SELECT 'Inbox'", [](const Row& r) { return read_store_enum<Shelf>(r, 0); });
    ASSERT_FALSE(capital);
    const auto* conversion = capital.error().get<sql::Conversion>();
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(conversion->position, 0);
    EXPECT_NE(conversion->inner.find("`inbox`, `drafts`, `sent_items`"), std::string::npos) << conversion->inner;
    EXPECT_EQ(one("SELECT NULL", [](const Row& r) { return read_optional_store_enum<Shelf>(r, 0); }).value(),
              std::nullopt);
}

TEST_F(RowMappingTest, JsonColumnsFailAsSqlInsideARowAndAsJsonOutside) {
    auto label = one(R"(SELECT '{"name":"a","limit":3}')", [](const Row& r) { return read_json_column<Label>(r, 0); });
    ASSERT_TRUE(label);
    EXPECT_EQ(label->limit, 3U);
    auto missing = one(R"(SELECT '{"limit":3}')", [](const Row& r) { return read_json_column<Label>(r, 0); });
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().get<sql::Conversion>(), nullptr);
    EXPECT_NE(missing.error().get<sql::Conversion>()->inner.find("name"), std::string::npos);
    // The same document as above, but with no row around it there is no column to report, so the
    // error is Json instead of a Conversion.
    auto outside = decode_json_column<Label>(R"({"limit":3})");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind(), StoreErrorKind::Json);
    // An enumeration kept as JSON text, quotation marks included.
    EXPECT_EQ(one(R"(SELECT '"Drafts"')", [](const Row& r) { return read_json_column<Shelf>(r, 0); }).value(),
              Shelf::Drafts);
    // Without its quotation marks Drafts is not valid JSON.
    EXPECT_FALSE(one("SELECT 'Drafts'", [](const Row& r) { return read_json_column<Shelf>(r, 0); }));
}

TEST_F(RowMappingTest, ProjectionReaders) {
    // The middle column may be NULL; the third may not, as the second read of this shape shows.
    auto purge = one("SELECT 5, NULL, 9", map_purge_candidate_row);
    ASSERT_TRUE(purge);
    EXPECT_EQ(purge->message_id, LocalId(5));
    EXPECT_FALSE(purge->blob_hash.has_value());
    EXPECT_TRUE(one("SELECT 5, NULL, NULL", map_purge_candidate_row).error().is<sql::ColumnType>());
    auto signature = one("SELECT 'a@example.org', '<b>A</b>', NULL", map_identity_signature_row);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->signature_html, "<b>A</b>");
    EXPECT_EQ(signature->signature_text, std::nullopt);
    EXPECT_TRUE(one("SELECT 0, '#fff'", map_colour_override_row).error().is<sql::IntegerRange>());
    EXPECT_EQ(one("SELECT 3, 1700000000", map_eviction_candidate_row).value().used_at, 1700000000);
    EXPECT_EQ(one("SELECT 'u', 4", map_configuration_account_row).value().account_id, LocalId(4));
    EXPECT_TRUE(one("SELECT 4, NULL", map_message_size_row).error().is<sql::ColumnType>());
    // With two bad columns, the first one read is the failure.
    EXPECT_TRUE(one("SELECT 0, NULL", map_message_size_row).error().is<sql::IntegerRange>());
    EXPECT_EQ(one("SELECT 7, 'pending', '{}'", map_task_op_row).value().state, "pending");
}

TEST_F(RowMappingTest, IdListStopsAtTheFirstBadRow) {
    testing::exec(*db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, v); INSERT INTO t VALUES(1,0),(2,0),(3,0)");
    EXPECT_EQ(read_id_rows(*db_, "SELECT id FROM t ORDER BY id", {}).value(),
              (std::vector<LocalId>{LocalId(1), LocalId(2), LocalId(3)}));
    // The CASE turns id 3 into 0, and ORDER BY id takes the alias, so the rows arrive as 0, 1, 2.
    // The call returns the error and none of the good ids.
    auto bad = read_id_rows(*db_, "SELECT CASE id WHEN 3 THEN 0 ELSE id END AS id FROM t ORDER BY id", {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is<sql::IntegerRange>());
}

TEST(RemoteItems, RemovedWhenReportedDeletedOrMissingFromACompleteSet) {
    const std::vector<std::string> removed{"gone"};
    // std::less<> allows look-up by string view without building a std::string.
    const std::set<std::string, std::less<>> listed{"a", "b"};
    EXPECT_TRUE(remote_item_removed(removed, false, listed, "gone"));
    EXPECT_TRUE(remote_item_removed(removed, true, listed, "gone"));
    // Absence proves nothing unless the listing was complete: c is kept with false and removed
    // with true.
    EXPECT_FALSE(remote_item_removed(removed, false, listed, "c"));
    EXPECT_TRUE(remote_item_removed(removed, true, listed, "c"));
    EXPECT_FALSE(remote_item_removed(removed, true, listed, "a"));
    EXPECT_TRUE(remote_item_removed(removed, true, listed, "A"));
    // A complete but empty listing removes everything, so a caller must pass true only for a
    // listing known to be whole.
    EXPECT_TRUE(remote_item_removed({}, true, {}, "anything"));
}

TEST(RemoteItems, UnreadableItemsAreInvalidWithTheirSentence) {
    EXPECT_EQ(remote_task_unreadable().kind(), StoreErrorKind::Invalid);
    EXPECT_EQ(remote_task_unreadable().text(), "Cannot parse remote VTODO");
    EXPECT_EQ(remote_contact_unreadable().text(), "Cannot parse remote vCard");
}

TEST(RemoteItems, DigestColumnKeepsItsBytes) {
    Bytes bytes(32);
    // The largest value is 31 * 7 = 217, so nothing wraps and all 32 bytes differ; a moved byte
    // would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto digest = fingerprint_from_column(bytes);
    ASSERT_TRUE(digest);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), digest->bytes.begin()));
    EXPECT_TRUE(fingerprint_from_column(Bytes(31)).error().is<sql::InvalidQuery>());
    EXPECT_TRUE(fingerprint_from_column(Bytes(33)).error().is<sql::InvalidQuery>());
}

}  // namespace row_mapping_test
}  // namespace quillpost::store
