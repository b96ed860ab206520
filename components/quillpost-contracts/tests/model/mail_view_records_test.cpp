/*
 * Checks how the mail view, transfer and drive option records are read from JSON and written back
 * to it. Reading tests parse a literal text through read_value and compare members, or pass a
 * refused text to fails_with for its error kind and the names in its message. Writing tests
 * compare whole texts, or just the start and end where a record is long. The cases dwell on the
 * borders between absent, null and empty, on number limits, and on the array form, in which a
 * record is given as its values in field order.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/drive_options.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace mail_view_records_test {

using json::JsonErrorKind;
using testing::fails_with;
using testing::read_value;

TEST(MessageQuery, OnlyLimitGivesTheDefaults) {
    const auto query = read_value<MessageQuery>(R"({"limit":50})");
    ASSERT_TRUE(query) << query.error().message();
    MessageQuery expected;
    // limit is the one key that must be given, so the other members have to equal those of a
    // default-constructed query.
    expected.limit = 50;
    EXPECT_EQ(*query, expected);
}

TEST(MessageQuery, ReadsEveryField) {
    // 4294967295 is 2^32 - 1, the largest offset and limit accepted; one more is refused in the
    // Refusals test. The "future" key shows that a query skips a key it does not know, together
    // with its nested value.
    const auto query = read_value<MessageQuery>(
        R"({"filters":{"unread":true,"flagged":null},"profile_id":"2","folder_id":"12","virtual":"flagged",)"
        R"("search":"invoice","sort":"size_asc","group_by":"day","conversation":true,"offset":4294967295,)"
        R"("limit":4294967295,"future":{"x":[1,2]}})");
    ASSERT_TRUE(query) << query.error().message();
    EXPECT_EQ(query->filters, (MessageFilters{true, std::nullopt, std::nullopt}));
    EXPECT_EQ(query->profile_id, LocalId{2});
    EXPECT_EQ(query->folder_id, LocalId{12});
    // The JSON key is "virtual", which is a reserved word in C++, so the member has another name.
    EXPECT_EQ(query->virtual_view, "flagged");
    EXPECT_EQ(query->search, "invoice");
    EXPECT_EQ(query->sort, "size_asc");
    EXPECT_EQ(query->group_by, "day");
    EXPECT_TRUE(query->conversation);
    EXPECT_EQ(query->offset, 4294967295U);
    EXPECT_EQ(query->limit, 4294967295U);
    const std::string written = json::write_json(*query);
    EXPECT_NE(written.find(R"("folder_id":"12","virtual":"flagged","search")"), std::string::npos) << written;
    // The round trip compares queries and not texts, because the skipped "future" key and the
    // absent filter are not written back the way they came in.
    EXPECT_EQ(read_value<MessageQuery>(written), query);

    // The ten positions follow the written key order: filters, profile_id, folder_id, virtual,
    // search, sort, group_by, conversation, offset, limit. Thus "12" in third place is the folder
    // and 20 in last place is the limit. One value fewer is a wrong length, reported as 9 found
    // and 10 wanted, even though most keys may be left out of the object form.
    const auto array = read_value<MessageQuery>(R"([null,null,"12","unified_inbox",null,null,null,false,0,20])");
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->folder_id, LocalId{12});
    EXPECT_EQ(array->virtual_view, "unified_inbox");
    EXPECT_EQ(array->limit, 20U);
    EXPECT_TRUE(fails_with(read_value<MessageQuery>(R"([null,null,"12",null,null,null,null,false,0])"),
                           JsonErrorKind::WrongLength, {"9", "10"}));
}

TEST(MessageQuery, Refusals) {
    // The kinds split by cause. A value of another JSON type is WrongType, and 50.0 counts as such
    // because it is not an integer. An integer outside the range is WrongValue, as with -1 and
    // 4294967296, which is 2^32. Null is refused for offset and conversation although both keys
    // may be absent, so absent and null are not interchangeable for them.
    const std::pair<std::string_view, JsonErrorKind> cases[] = {
        {R"({"limit":50,"offset":null})", JsonErrorKind::WrongType},
        {R"({"limit":50.0})", JsonErrorKind::WrongType},
        {R"({"limit":-1})", JsonErrorKind::WrongValue},
        {R"({"limit":4294967296})", JsonErrorKind::WrongValue},
        {R"({"limit":"50"})", JsonErrorKind::WrongType},
        {R"({"offset":0})", JsonErrorKind::MissingKey},
        {R"({"limit":50,"conversation":null})", JsonErrorKind::WrongType},
        {R"({"limit":50,"folder_id":12})", JsonErrorKind::WrongType},
        {R"({"limit":50,"search":7})", JsonErrorKind::WrongType},
        {R"({"limit":50,"filters":{"unread":true,"starred":true}})", JsonErrorKind::UnknownKey},
        {R"({"limit":50,"filters":{"unread":"yes"}})", JsonErrorKind::WrongType},
        {R"({"limit":50,"filters":[true,null]})", JsonErrorKind::WrongLength},
        {R"(null)", JsonErrorKind::WrongType},
        {R"("limit")", JsonErrorKind::WrongType},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_TRUE(fails_with(read_value<MessageQuery>(text), kind)) << text;
    }
    // The message names the offending key first and then the accepted ones in field order, which
    // is the order fails_with searches in.
    EXPECT_TRUE(fails_with(read_value<MessageQuery>(R"({"limit":50,"filters":{"unread":true,"starred":true}})"),
                           JsonErrorKind::UnknownKey, {"starred", "unread", "flagged", "attachments"}));
}

// An empty object gives filters that are present but hold no condition, while null gives no
// filters at all. Inside the filters, false is a condition of its own and differs from null:
// [null,false,true] leaves unread open, asks for flagged to be false and for attachments to be
// true.
TEST(MessageFilters, EmptyAndNullMeanNoCondition) {
    const auto empty = read_value<MessageQuery>(R"({"limit":1,"filters":{},"conversation":false})");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->filters, MessageFilters{});
    const auto none = read_value<MessageQuery>(R"({"limit":1,"filters":null})");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(none->filters, std::nullopt);
    EXPECT_EQ(read_value<MessageFilters>("[null,false,true]"), (MessageFilters{std::nullopt, false, true}));
}

MessageRow sample_row() {
    MessageRow row;
    row.id = LocalId{11};
    row.account_id = LocalId{1};
    row.folder_id = LocalId{2};
    row.remote = RemoteRef{LocalId{1}, "u7", std::nullopt};
    row.thread_id = LocalId{11};
    row.size = 2048;
    row.received_at = DateTime::from_unix(1714557600);
    row.from = {Address{"Ann", "ann@x"}};
    row.subject = "Hi";
    // The keywords are given out of order on purpose: the set is written as "$Label1", "$label2"
    // whatever the order here.
    row.keywords = make_keyword_set({"$label2", "$Label1"});
    return row;
}

TEST(MessageRow, WrittenWithNullsAndEmptyLists) {
    // Unset members appear as null and empty lists as [], so a reader of the page finds the same
    // keys in each row.
    EXPECT_EQ(json::write_json(MessagePage{{sample_row()}, 1}),
              R"({"rows":[{"id":"11","account_id":"1","folder_id":"2","remote":{"account_id":"1","remote_id":"u7",)"
              R"("remote_rev":null},"message_id":null,"thread_id":"11","size":2048,)"
              R"("received_at":"2024-05-01T10:00:00Z","sent_at":null,"from":[{"name":"Ann","email":"ann@x"}],)"
              R"("to":[],"cc":[],"subject":"Hi","snippet":"","flags":{"seen":false,"flagged":false,)"
              R"("answered":false,"forwarded":false,"draft":false,"deleted":false,"junk":false},)"
              R"("keywords":["$Label1","$label2"],"importance":"Normal","has_attachments":false,)"
              R"("body_cached":false}],"total":1})");
    EXPECT_EQ(json::write_json(CursorMessagePage{{}, std::nullopt}), R"({"rows":[],"next_cursor":null})");
    EXPECT_EQ(json::write_json(CursorMessagePage{{}, "c2"}), R"({"rows":[],"next_cursor":"c2"})");
}

TEST(MessageDetail, WrapsTheWholeMessageUnderHeaders) {
    MessageDetail detail;
    detail.headers.id = LocalId{5};
    detail.body_text = "hello\n";
    detail.remote_content_blocked = true;
    detail.image_summary = ImageSummary{3, 1};
    detail.inline_parts_shown = {"1.2"};
    const auto text = json::write_json(detail);
    // Only both ends of the text are compared. The tail starts at "os_index_state" because that
    // and "os_index_at" are the last keys of the message, which proves that "headers" closes right
    // before "body_html_sanitised".
    EXPECT_TRUE(text.starts_with(R"({"headers":{"id":"5",)")) << text;
    EXPECT_TRUE(text.ends_with(R"("os_index_state":null,"os_index_at":null},"body_html_sanitised":null,)"
                               R"("body_text":"hello\n","attachments":[],"remote_content_blocked":true,)"
                               R"("image_summary":{"total":3,"cached":1},"inline_parts_shown":["1.2"]})"))
        << text;
}

TEST(FolderNode, WrittenRecursively) {
    FolderNode leaf;
    leaf.folder.id = LocalId{2};
    FolderNode root;
    root.folder.id = LocalId{1};
    // leaf has to be filled before it goes in here, since the list receives a copy.
    root.children = {leaf};
    const auto text = json::write_json(std::vector<FolderNode>{root});
    EXPECT_TRUE(text.starts_with(R"([{"folder":{"id":"1",)")) << text;
    EXPECT_NE(text.find(R"("children":[{"folder":{"id":"2",)"), std::string::npos) << text;
    // Read from the left, the brackets close the leaf's folder, give its empty children, then
    // close the leaf, the root's children, the root and the outer list. A leaf therefore still
    // carries "children":[].
    EXPECT_TRUE(text.ends_with(R"("is_virtual":false},"children":[]}]}])")) << text;
    EXPECT_EQ(json::write_json(std::vector<FolderNode>{}), "[]");
}

TEST(MailInvitation, UnknownConflictsAreNullAndNoneAreEmpty) {
    MailInvitation invitation;
    invitation.title = "Review";
    invitation.start = DateTime::from_unix(1714557600);
    invitation.end = DateTime::from_unix(1714561200);
    invitation.organizer = Address{std::nullopt, "boss@x"};
    invitation.can_respond = true;
    // The shared text stops right after "conflicts": so that each step below adds just the part
    // that changes.
    const std::string head =
        R"({"title":"Review","start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z",)"
        R"("organizer":{"name":null,"email":"boss@x"},"already_in_calendar":false,"already_accepted":false,)"
        R"("can_respond":true,"conflicts":)";
    EXPECT_EQ(json::write_json(invitation), head + R"(null,"conflict_count":0})");
    // From here the list is present but empty and is written as [], which says that no conflict
    // was found. The null before it says that conflicts are unknown.
    invitation.conflicts.emplace();
    EXPECT_EQ(json::write_json(invitation), head + R"([],"conflict_count":0})");
    invitation.conflicts->push_back(InvitationConflict{"Lunch", invitation.start, invitation.end, "Home"});
    invitation.conflict_count = 1;
    EXPECT_EQ(json::write_json(invitation),
              head + R"([{"title":"Lunch","start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z",)"
                     R"("calendar":"Home"}],"conflict_count":1})");
}

TEST(DriveOptions, StoredWithSortedKeysAndReadBackWithAllFiveRequired) {
    // The ids stay in the order given, 10 before 9; sorting applies to the keys alone.
    DriveOptions options{{LocalId{10}, LocalId{9}}, "drv-folder", 0, 0, {}};
    const auto text = json::write_json(options);
    EXPECT_EQ(text, R"({"completed":0,"duplicates":0,"errors":[],"folder_id":"drv-folder","ids":["10","9"]})");
    EXPECT_EQ(json::read_json_text<DriveOptions>(text), options);

    // 18446744073709551615 is 2^64 - 1 and would be rounded if it passed through a double, so this
    // round trip needs exact integers. The error list may hold null entries beside texts.
    options.completed = 18446744073709551615ULL;
    options.duplicates = 4294967295U;
    options.errors = {std::nullopt, "Quota exceeded"};
    EXPECT_EQ(read_value<DriveOptions>(json::write_json(options)), options);

    EXPECT_TRUE(fails_with(read_value<DriveOptions>(R"({"completed":0,"duplicates":0,"folder_id":"f","ids":[]})"),
                           JsonErrorKind::MissingKey, {"errors"}));
}

TEST(DriveOptions, JobAdvancesThroughItsValueObject) {
    JsonValue stored = drive_save_options_to_json(DriveOptions{{LocalId{3}}, "f", 0, 0, {}});
    // The pointer leads into stored, so the assignments below change that value in place. It is
    // null for a value that is not an object, hence the assertion first.
    auto* object = stored.if_object();
    ASSERT_NE(object, nullptr);
    object->insert_or_assign("completed", JsonValue(std::uint64_t{18446744073709551615ULL}));
    object->insert_or_assign("duplicates", JsonValue(std::uint32_t{4294967295U}));
    EXPECT_EQ(json::write_json(stored),
              R"({"completed":18446744073709551615,"duplicates":4294967295,"errors":[],"folder_id":"f","ids":["3"]})");
    const auto advanced = json::read_json_value<DriveOptions>(stored);
    ASSERT_TRUE(advanced) << advanced.error().message();
    EXPECT_EQ(advanced->completed, 18446744073709551615ULL);
    EXPECT_EQ(advanced->duplicates, 4294967295U);
}

// Subject and remote_rev are left out to exercise the defaults, and the keywords are not in sorted
// order. The unknown "planner" key comes last, so that each known key is followed by a comma and
// another key, which the without helper below relies on.
constexpr std::string_view kTransferSource =
    R"({"id":"31","remote":{"account_id":"1","remote_id":"u9"},"folder_id":"4","size":900,"cached":null,)"
    R"("meta":{"received_at":"2024-05-01T12:00:00+02:00","flags":{"seen":true,"flagged":false,)"
    R"("answered":false,"forwarded":false,"draft":false,"deleted":false,"junk":false},"keywords":["z","a"]},)"
    R"("importance":"Low","categories":["3"],"followup_due":-86400,"followup_done":false,"planner":"v2"})";

TEST(TransferSource, ReadsWithDefaultsAndKeepsStoredOrder) {
    const auto sources = read_value<std::vector<TransferSource>>("[" + std::string(kTransferSource) + "]");
    ASSERT_TRUE(sources) << sources.error().message();
    ASSERT_EQ(sources->size(), 1U);
    const auto& source = sources->front();
    EXPECT_EQ(source.subject, "");
    EXPECT_EQ(source.id, LocalId{31});
    EXPECT_EQ(source.remote.remote_rev, std::nullopt);
    EXPECT_EQ(source.cached, std::nullopt);
    // 12:00 at +02:00 is 10:00 UTC, so the offset is applied on reading.
    EXPECT_EQ(source.meta.received_at, DateTime::from_unix(1714557600));
    EXPECT_TRUE(source.meta.flags.seen);
    // Here the keywords are a plain list that keeps "z" before "a", unlike the ordered set of a
    // message row.
    EXPECT_EQ(source.meta.keywords, (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(source.importance, Importance::Low);
    EXPECT_EQ(source.categories, std::vector<LocalId>{LocalId{3}});
    EXPECT_EQ(source.followup_due, -86400);
}

TEST(TransferSource, Refusals) {
    // Cuts from the key's opening quote through the next comma that a quote follows:
    // "followup_done":false, goes and "planner" moves up. This suits a simple value with another
    // key behind it; a nested object or a list of strings would be cut at its first inner comma.
    const auto without = [](std::string_view key) {
        std::string text(kTransferSource);
        const auto at = text.find("\"" + std::string(key) + "\":");
        const auto comma = text.find(",\"", at);
        text.erase(at, comma + 1 - at);
        return text;
    };
    EXPECT_TRUE(
        fails_with(read_value<TransferSource>(without("followup_done")), JsonErrorKind::MissingKey, {"followup_done"}));
    EXPECT_TRUE(fails_with(read_value<std::vector<TransferSource>>(R"({"sources":[]})"), JsonErrorKind::WrongType));

    std::string fraction(kTransferSource);
    // The counts 6 and 3 are the lengths of the replaced texts. A fraction is a wrong type, while
    // -1 is an integer that a size cannot hold.
    fraction.replace(fraction.find("-86400"), 6, "1.5");
    EXPECT_TRUE(fails_with(read_value<TransferSource>(fraction), JsonErrorKind::WrongType));
    std::string negative(kTransferSource);
    negative.replace(negative.find("900"), 3, "-1");
    EXPECT_TRUE(fails_with(read_value<TransferSource>(negative), JsonErrorKind::WrongValue));

    // One bad source fails the whole list.
    const auto two =
        read_value<std::vector<TransferSource>>("[" + std::string(kTransferSource) + "," + without("importance") + "]");
    EXPECT_TRUE(fails_with(two, JsonErrorKind::MissingKey, {"importance"}));
}

TEST(TransferSource, ArrayForms) {
    // Nested records take the array form too: remote has three values, and meta holds the date,
    // seven flags and the keywords. Keys that an object may omit, such as "cached", still need
    // their place here, so five values are refused as 5 out of 11.
    const auto eleven =
        read_value<TransferSource>(R"(["S","31",["1","u9",null],"4",900,null,["2024-05-01T10:00:00Z",)"
                                   R"([false,false,false,false,false,false,false],[]],"High",[],null,true])");
    ASSERT_TRUE(eleven) << eleven.error().message();
    EXPECT_EQ(eleven->subject, "S");
    EXPECT_TRUE(eleven->followup_done);
    EXPECT_TRUE(fails_with(read_value<TransferSource>(R"(["S","31",["1","u9",null],"4",900])"),
                           JsonErrorKind::WrongLength, {"5", "11"}));
}

TEST(MessageMeta, MissingKeysAreReportedInFieldOrder) {
    EXPECT_TRUE(fails_with(read_value<MessageMeta>("{}"), JsonErrorKind::MissingKey, {"received_at"}));
    // keywords and received_at are given, so flags is the first missing field. The empty object
    // above lacks all three and reports received_at, the first in field order.
    EXPECT_TRUE(fails_with(read_value<MessageMeta>(R"({"keywords":[],"received_at":"2024-05-01T10:00:00Z"})"),
                           JsonErrorKind::MissingKey, {"flags"}));
    EXPECT_TRUE(fails_with(read_value<MessageMeta>(R"(["2024-05-01T10:00:00Z",[true,true,true,true,true,true,true]])"),
                           JsonErrorKind::WrongLength, {"2", "3"}));
}

}  // namespace mail_view_records_test
}  // namespace quillpost::contracts
