// Identifiers inside stored records, the j1 form of JMAP server identifiers with its one-time upgrade, the two
// encodings of enumeration columns, and the writer's left-out members.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "records/enum_columns.hpp"
#include "records/identifiers.hpp"
#include "records/message_records.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace identifiers_enum_test {

using contracts::Folder;
using contracts::LocalId;
using contracts::json::JsonErrorKind;
using contracts::json::read_json_text;
using testing::StoredDatabase;

TEST(StoredLocalId, DecimalStringsOnly) {
    // An accepted identifier is positive, so 0 is free to mark the refused cases.
    struct Case {
        std::string_view json;
        std::int64_t value;             // 0: refused
        std::string_view message = "";  // the refusal's text, when fixed
    };
    // The limits sit at powers of two. The largest id is 2^63 - 1; 2^63 still fits an unsigned
    // number but not a positive id, so it is reported as not positive; 2^64 fits neither and is
    // out of range.
    const Case cases[] = {
        {R"("1")", 1},
        {R"("0042")", 42},
        {R"("9223372036854775807")", 9223372036854775807},
        {R"("0")", 0, contracts::kIdNotPositive},
        {R"("9223372036854775808")", 0, contracts::kIdNotPositive},
        {R"("18446744073709551616")", 0, contracts::kIdOutOfRange},
        {R"("")", 0, contracts::kIdNotDigits},
        {R"("-1")", 0, contracts::kIdNotDigits},
        {R"("+5")", 0, contracts::kIdNotDigits},
        {R"(" 7")", 0, contracts::kIdNotDigits},
        {R"("1e3")", 0, contracts::kIdNotDigits},
        {"7", 0},
    };
    for (const Case& c : cases) {
        auto id = read_json_text<LocalId>(c.json);
        if (c.value != 0) {
            ASSERT_TRUE(id) << c.json;
            EXPECT_EQ(id->value(), c.value);
            // The id is written in its plain form: "0042" is read as 42 and comes back as "42", so
            // leading zeros do not survive a rewrite.
            EXPECT_EQ(contracts::json::write_json(*id), "\"" + std::to_string(c.value) + "\"");
        } else {
            ASSERT_FALSE(id) << c.json;
            if (!c.message.empty()) {
                EXPECT_EQ(id.error().text, c.message) << c.json;
            } else {
                // A JSON number is refused by its type before its digits matter, so this case
                // checks the kind and not a fixed text.
                EXPECT_EQ(id.error().kind, JsonErrorKind::WrongType) << c.json;
            }
        }
    }
}

TEST(StoredRemoteRef, RevisionOptionalExtraKeysSkippedRepeatsRefused) {
    // The members may come in any order, and an unknown one is skipped whole, even when its value
    // is an object.
    auto without = read_json_text<contracts::RemoteRef>(R"({"remote_id":"x","account_id":"3","etag":{"a":1}})");
    ASSERT_TRUE(without);
    EXPECT_EQ(*without, testing::remote(3, "x"));
    auto with_null = read_json_text<contracts::RemoteRef>(R"({"account_id":"3","remote_id":"x","remote_rev":null})");
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->remote_rev);
    // With two values for one key there is no telling which is meant, so the record is refused.
    auto twice = read_json_text<contracts::RemoteRef>(R"({"account_id":"3","remote_id":"x","remote_id":"y"})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, JsonErrorKind::DuplicateKey);
    // The array form needs exactly three places. The revision can be left out of an object, but
    // here it must be given as null, and a fourth value is refused too.
    EXPECT_FALSE(read_json_text<contracts::RemoteRef>(R"(["3","x"])"));
    EXPECT_FALSE(read_json_text<contracts::RemoteRef>(R"(["3","x",null,1])"));
    EXPECT_EQ(contracts::json::write_json(testing::remote(3, "x", "r")),
              R"({"account_id":"3","remote_id":"x","remote_rev":"r"})");
}

TEST(StoredDigest, ExactlyThirtyTwoBytes) {
    // 255 is the largest value that one byte can hold, the edge of the too big case below.
    EXPECT_TRUE(read_json_text<contracts::Fingerprint>(testing::digest_json(255)));
    std::string short_form = testing::digest_json(1);
    short_form.replace(short_form.size() - 3, 3, "]");  // drop the last ",1"
    EXPECT_FALSE(read_json_text<contracts::Fingerprint>(short_form));
    std::string long_form = testing::digest_json(1);
    // Goes in just before the closing bracket, which makes 33 values.
    long_form.insert(long_form.size() - 1, ",1");
    EXPECT_FALSE(read_json_text<contracts::Fingerprint>(long_form));
    std::string too_big = testing::digest_json(1);
    // Index 1 is the first digit after the bracket, so the first value becomes 256, one more than
    // a byte holds. The count stays at 32, leaving the range as the one thing wrong.
    too_big.replace(1, 1, "256");
    EXPECT_FALSE(read_json_text<contracts::Fingerprint>(too_big));
}

TEST(StoredNames, UnitVariantsAsStringOrNullObject) {
    EXPECT_EQ(read_json_text<contracts::AttendeeKind>(R"({"Room":null})").value(), contracts::AttendeeKind::Room);
    // The object form of a plain name must hold null; a value there is refused and not ignored.
    EXPECT_FALSE(read_json_text<contracts::AttendeeKind>(R"({"Room":1})"));
    auto lower = read_json_text<contracts::AttendeeKind>(R"("room")");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().kind, JsonErrorKind::UnknownVariant);
    // A cursor key is stored under the name of its type, so the number 12 and the text "12" stay
    // different keys.
    EXPECT_EQ(read_json_text<PageCursorKey>(R"({"Integer":12})").value(), PageCursorKey(PageCursorInteger{12}));
    EXPECT_EQ(read_json_text<PageCursorKey>(R"({"Text":"b"})").value(), PageCursorKey(PageCursorText{"b"}));
    // A cursor key needs exactly one type with its value: the bare name, the empty object and an
    // object with two types are refused.
    EXPECT_FALSE(read_json_text<PageCursorKey>(R"("Text")"));
    EXPECT_FALSE(read_json_text<PageCursorKey>(R"({})"));
    EXPECT_FALSE(read_json_text<PageCursorKey>(R"({"Integer":1,"Text":"a"})"));
}

TEST(J1Form, RecognisedTexts) {
    // The number gives the length of the account that follows, and a colon must come right after
    // it. So "j1:3:ab" is too short, "j1:3:abc" lacks the colon, and "j1:3:abcd:1" has a d in its
    // place. A plus sign or a leading zero is accepted, a capital J is not.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"j1:3:abc:42", "abc"},
        {"j1:3:abc:", "abc"},
        {"j1:+3:abc:42", "abc"},
        {"j1:03:abc:42", "abc"},
        {"j1:0:x", std::nullopt},
        {"j1::abc:1", std::nullopt},
        {"j1:3:ab", std::nullopt},
        {"j1:3:abc", std::nullopt},
        {"j1:3:abcd:1", std::nullopt},
        {"j1:-3:abc:1", std::nullopt},
        {"j1:3", std::nullopt},
        {"J1:3:abc:1", std::nullopt},
        {"j1:18446744073709551616:abc:1", std::nullopt},
        {"j1:18446744073709551615:abc:1", std::nullopt},
    };
    // In the last two cases the length is 2^64, which does not fit, and 2^64 - 1, which does but
    // goes far beyond the text. A bounds check that adds to it would wrap round.
    for (const auto& [text, account] : cases) EXPECT_EQ(parse_j1_prefixed_number(text), account) << text;
    // The counterpart for writing: abc has three characters, hence the 3.
    EXPECT_EQ(j1_upgrade_prefix("abc"), "j1:3:abc:");
}

Folder server_folder(std::string remote_id, bool shared) {
    Folder folder;
    folder.remote = testing::remote(1, std::move(remote_id));
    folder.is_shared = shared;
    return folder;
}

TEST(J1Form, FirstNonSharedFolderInTheForm) {
    // The one folder in the form is shared and may belong to another account, so it is passed
    // over; INBOX is not in the form, which leaves nothing to find.
    const std::vector<Folder> only_shared{server_folder("j1:1:a:1", true), server_folder("INBOX", false)};
    EXPECT_EQ(find_j1_server_folder(only_shared), nullptr);
    const std::vector<Folder> mixed{server_folder("old", false), server_folder("j1:1:a:2", false),
                                    server_folder("j1:1:b:3", false)};
    // The result points into the given list and is valid as long as that list is. With two matches
    // the earlier one decides.
    EXPECT_EQ(find_j1_server_folder(mixed), &mixed[1]);
}

// Sets up two accounts with stored folders and messages, and a server list that already uses the
// new form, which is the sign that an upgrade is due.
class JmapUpgrade : public ::testing::Test {
  protected:
    // Each row stands for a case: an ordinary id, a virtual folder, one already prefixed with a
    // capital J, one without an id, and one of another account. The messages repeat the ordinary,
    // the missing and the foreign case.
    void SetUp() override {
        store_.add_account(1);
        store_.add_account(2);
        store_.exec(
            "INSERT INTO folders(id,account_id,name,full_path,remote_id,sync_token,is_virtual) VALUES"
            "(1,1,'Inbox','Inbox','inbox-id','tok',0),(2,1,'Outbox','Outbox','outbox',NULL,1),"
            "(3,1,'Done','Done','J1:1:q:done','tok',0),(4,1,'Local','Local',NULL,NULL,0),"
            "(5,2,'Other','Other','other',NULL,0);"
            "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json) VALUES"
            "(1,1,1,'m1',0,'[]'),(2,1,1,NULL,0,'[]'),(3,2,5,'m3',0,'[]');");
    }

    // Joins the ids of a table in row order, with a dash for NULL, so one comparison also shows
    // the rows that must not change.
    std::string remote_ids(std::string_view table) {
        return store::testing::text(store_.db(),
                                    "SELECT group_concat(coalesce(remote_id,'-'),' ') FROM (SELECT "
                                    "remote_id FROM " +
                                        std::string(table) + " ORDER BY id)");
    }

    StoredDatabase store_;
    const std::vector<Folder> list_{server_folder("inbox-id", false), server_folder("j1:3:abc:inbox-id", false)};
};

TEST_F(JmapUpgrade, PrefixesOlderIdentifiersOnce) {
    auto upgraded = upgrade_jmap_identifiers(store_.db(), LocalId(1), list_);
    ASSERT_TRUE(upgraded) << testing::error_text(upgraded.error());
    // True means that something was rewritten; the second run below succeeds with false.
    EXPECT_TRUE(*upgraded);
    // Just the ordinary folder of account 1 gets the prefix. The id with the capital J is left
    // alone although parse_j1_prefixed_number would refuse it; prefixing it again would give an id
    // unknown to the server.
    EXPECT_EQ(remote_ids("folders"), "j1:3:abc:inbox-id outbox J1:1:q:done - other");
    EXPECT_EQ(remote_ids("messages"), "j1:3:abc:m1 - m3");
    // The renamed folder loses its sync token, as a token obtained under the old id no longer
    // fits. The folder that kept its id keeps its token.
    EXPECT_EQ(store::testing::text(store_.db(), "SELECT coalesce(sync_token,'none') FROM folders WHERE id=1"), "none");
    EXPECT_EQ(store::testing::text(store_.db(), "SELECT sync_token FROM folders WHERE id=3"), "tok");

    // The ids now start with the prefix, so a second run must not add it again.
    auto again = upgrade_jmap_identifiers(store_.db(), LocalId(1), list_);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(remote_ids("messages"), "j1:3:abc:m1 - m3");
}

TEST_F(JmapUpgrade, RefusedWhileMailWorkIsPending) {
    // Checks that the upgrade is refused as a conflict, with a text for the user. The inner
    // condition keeps error() from being called if the upgrade wrongly succeeds.
    auto refused = [&] {
        auto result = upgrade_jmap_identifiers(store_.db(), LocalId(1), list_);
        EXPECT_FALSE(result);
        if (!result) {
            EXPECT_EQ(result.error().kind(), StoreErrorKind::Conflict);
            EXPECT_EQ(result.error().text(), "Finish pending mail work before the JMAP ID upgrade");
        }
    };
    // A failed operation still counts as pending: it may be tried again and its payload may hold
    // the old ids.
    store_.exec(
        "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) "
        "VALUES(1,1,'\"SetFlags\"','{}','failed',0)");
    refused();
    // Finishing the operation leaves a paused job as the one obstacle. Account 1 is just its
    // target here, and that is enough to block.
    store_.exec(
        "UPDATE local_ops SET state='done';"
        "INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES('\"Migrate\"',"
        "'{\"account_id\":\"2\"}','{\"account_id\":\"1\"}','paused',0,0)");
    refused();
    // The refusals left the stored ids as they were, so no half-done upgrade remains.
    EXPECT_EQ(remote_ids("folders"), "inbox-id outbox J1:1:q:done - other");
    // A cancelled job will not run again, and the operation is done, so the upgrade goes through.
    store_.exec("UPDATE jobs SET state='cancelled'");
    EXPECT_TRUE(upgrade_jmap_identifiers(store_.db(), LocalId(1), list_).value_or(false));
}

// Job records name accounts as text or as numbers; an unfinished job of the account blocks the upgrade in both.
TEST_F(JmapUpgrade, AnUnfinishedJobBlocksTheUpgradeWhicheverWayItSpellsTheAccount) {
    // Covers four combinations, the account as text or as number, on the source or the target
    // side. A comparison that respects the JSON type would miss one of the spellings.
    for (const std::string_view account : {"\"1\"", "1"}) {
        SCOPED_TRACE(account);
        for (const std::string_view side : {"source_json", "target_json"}) {
            SCOPED_TRACE(side);
            // Leaves the job of this round as the only one, so an earlier one cannot cause the
            // refusal.
            store_.exec("DELETE FROM jobs");
            const std::string mine = "'{\"account_id\":" + std::string(account) + "}'";
            // The other side names account 2, so a refusal can come from the side under test
            // alone.
            const std::string other = "'{\"account_id\":2}'";
            const bool source = side == "source_json";
            store_.exec("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES("
                        "'\"Migrate\"'," + (source ? mine : other) + "," + (source ? other : mine) + ",'failed',0,0)");
            auto result = upgrade_jmap_identifiers(store_.db(), LocalId(1), list_);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), "Finish pending mail work before the JMAP ID upgrade");
            EXPECT_EQ(remote_ids("folders"), "inbox-id outbox J1:1:q:done - other");
        }
    }
    // The job from the last round is still there, with the account as a number on the target side.
    // Done, it no longer blocks.
    store_.exec("UPDATE jobs SET state='done'");
    EXPECT_TRUE(upgrade_jmap_identifiers(store_.db(), LocalId(1), list_).value_or(false));
}

TEST(EnumColumns, QuotedAndBareTexts) {
    EXPECT_EQ(serialize_job_kind(JobKind::MoveEvents), "\"MoveEvents\"");
    // 12 letters and 2 quotes make 14, so the quotes are part of the stored text.
    EXPECT_EQ(serialize_job_kind(JobKind::CopyMessages).size(), 14U);
    EXPECT_EQ(serialize_local_op_kind(LocalOpKind::Send), "\"Send\"");
    // A job state has both encodings: quoted as JSON here, bare below for its column. Which one a
    // query needs depends on the column.
    EXPECT_EQ(serialize_job_state(JobState::Cancelled), "\"cancelled\"");
    EXPECT_EQ(bare_column_text(JobState::Cancelled), "cancelled");
    EXPECT_EQ(folder_role_to_sql(FolderRole::Trash), "trash");
    // The single quotes belong to the SQL and the double ones to the value. The bare literal lacks
    // the inner pair.
    EXPECT_EQ(quoted_sql_literal(JobKind::MoveEvents), "'\"MoveEvents\"'");
    EXPECT_EQ(bare_sql_literal(JobState::Queued), "'queued'");

    // The text is read as JSON, which explains what is accepted: space around it and the object
    // form with null. A bare word is not JSON and is refused.
    EXPECT_EQ(parse_quoted_column_text<JobKind>("  \"MoveEvents\" ").value(), JobKind::MoveEvents);
    EXPECT_EQ(parse_quoted_column_text<JobKind>(R"({"SaveDrive":null})").value(), JobKind::SaveDrive);
    EXPECT_FALSE(parse_quoted_column_text<JobKind>("MoveEvents"));
    EXPECT_FALSE(parse_quoted_column_text<LocalOpKind>("\"Sync\""));
    EXPECT_FALSE(parse_quoted_column_text<LocalOpKind>("\"send\""));
    EXPECT_EQ(parse_job_state_text("cancelled").value(), JobState::Cancelled);
    // Bare texts are compared with their case, and states and roles are in lower case.
    EXPECT_FALSE(parse_job_state_text("Queued"));
    EXPECT_EQ(parse_folder_role_text("inbox").value(), FolderRole::Inbox);
    auto capital = parse_folder_role_text("Inbox");
    ASSERT_FALSE(capital);
    // An unknown text gives an SQL conversion error, the same kind as other bad column values.
    EXPECT_TRUE(capital.error().is<sql::Conversion>());
}

TEST(EnumColumns, NamesListedOnFailure) {
    EXPECT_EQ(job_kind_from_name("SaveDrive").value(), JobKind::SaveDrive);
    EXPECT_EQ(local_op_kind_from_name("SetOof").value(), LocalOpKind::SetOof);
    auto unknown = job_state_from_name("Queued");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, JsonErrorKind::UnknownVariant);
    // The message lists the accepted states in a fixed order, so adding or moving one changes this
    // text.
    EXPECT_NE(unknown.error().text.find("`queued`, `running`, `paused`, `failed`, `done`, `cancelled`"),
              std::string::npos);
    EXPECT_FALSE(folder_role_from_name("Inbox"));
}

// Stores a kind quoted and a state bare, as the two columns expect, and then checks that SQL and
// the row readers agree on both.
TEST(EnumColumns, SqlLiteralsMatchOnlyTheirOwnEncoding) {
    StoredDatabase store;
    auto id = run_statement(store.db(),
                            "INSERT INTO jobs(kind,source_json,target_json,created_at,updated_at) "
                            "VALUES(?1,'{}','{}',0,0)",
                            {serialize_job_kind(JobKind::MoveEvents)});
    ASSERT_TRUE(id);
    // Has no condition, which is harmless as the table holds one job.
    auto set = run_statement(store.db(), "UPDATE jobs SET state=?1", {bare_column_text(JobState::Cancelled)});
    ASSERT_TRUE(set) << to_string(set.error());
    const std::string quoted = "SELECT count(*) FROM jobs WHERE kind=" + quoted_sql_literal(JobKind::MoveEvents) +
                               " AND state=" + bare_sql_literal(JobState::Cancelled);
    EXPECT_EQ(store::testing::count(store.db(), quoted), 1);
    // The word without its inner quotes matches no row and raises no error, so a query with the
    // wrong literal would silently find nothing.
    EXPECT_EQ(store::testing::count(store.db(), "SELECT count(*) FROM jobs WHERE kind='MoveEvents'"), 0);
    auto row = query_first_row(store.db(), "SELECT kind,state FROM jobs", {},
                               [](const Row& r) -> std::expected<std::pair<JobKind, JobState>, SqlError> {
                                   // The indexes follow the order of the SELECT. The first column
                                   // that cannot be read ends the row with its error, so a pair is
                                   // returned only when both are valid.
                                   auto kind = read_quoted_enum_column<JobKind>(r, 0);
                                   if (!kind) return std::unexpected(kind.error());
                                   auto state = read_bare_enum_column<JobState>(r, 1);
                                   if (!state) return std::unexpected(state.error());
                                   return std::pair{*kind, *state};
                               });
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first, JobKind::MoveEvents);
    EXPECT_EQ(row->second, JobState::Cancelled);
}

}  // namespace identifiers_enum_test
}  // namespace quillpost::store::records
