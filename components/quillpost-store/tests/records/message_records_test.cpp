// The message sidecar, flags and patches, transfer sources, address-list columns and the page cursor.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "records/message_records.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace message_records_test {

using contracts::Flags;
using contracts::FlagsPatch;
using contracts::TransferSource;
using contracts::json::read_json_text;
using testing::StoredDatabase;

// Checks the text forms in which message data is stored and handed on, mostly by comparing exact
// JSON and by reading it back into an equal record. The sidecar, flags, transfer sources and
// address lists each have their own rules for absent, null, unknown and repeated members, so
// leniency in one says nothing about another. Most tests work on plain strings; two open a
// database to see how the forms behave as columns. The last test covers a page cursor, which is
// accepted only for the list it was made for.
const SearchDocument document{"Hello", "ann@x", "bob@x", "body", "a.pdf"};

TEST(MessageSidecarRecord, WrittenForms) {
    // An empty record still writes received_at and index as null, while draft, submission and
    // sent_submission are left out when unset.
    EXPECT_EQ(serialize_message_sidecar({}), R"({"received_at":null,"index":null})");
    // The second argument is in nanoseconds: 500'000'000 is written as .500. The fraction grows in
    // groups of three digits, so the 1000 used further down becomes .000001, and a whole second
    // has no fraction.
    const DateTime received = DateTime::from_unix(1714555800, 500'000'000);
    EXPECT_EQ(serialize_draft_sidecar(received, document, DraftState{1, 3}),
              R"({"received_at":"2024-05-01T09:30:00.500Z","index":{"subject":"Hello","from_text":"ann@x",)"
              R"("to_text":"bob@x","body":"body","attachment_names":"a.pdf"},"draft":{"version":1,"revision":3}})");
    MessageSidecar linked{DateTime::from_unix(0, 1000), std::nullopt, std::nullopt, LocalId(4), LocalId(5)};
    const std::string text = serialize_message_sidecar(linked);
    EXPECT_EQ(text, R"({"received_at":"1970-01-01T00:00:00.000001Z","index":null,"submission":"4",)"
                    R"("sent_submission":"5"})");
    EXPECT_EQ(deserialize_message_sidecar(text).value(), linked);
}

TEST(MessageSidecarRecord, ReadingRules) {
    EXPECT_EQ(deserialize_message_sidecar(std::nullopt).value(), MessageSidecar{});
    EXPECT_EQ(deserialize_message_sidecar("{}").value(), MessageSidecar{});
    // An unknown member at the top level, here discarded, is skipped and the draft beside it is
    // still read. Inside draft the rule is stricter: the extra x below makes the whole text fail.
    auto discarded = deserialize_message_sidecar(R"({"discarded":1,"draft":{"version":1,"revision":2}})");
    ASSERT_TRUE(discarded);
    EXPECT_EQ(discarded->draft, (DraftState{1, 2}));
    // An offset is accepted on reading but not kept: 11:30 at +02:00 is written back as 09:30Z.
    auto east = deserialize_message_sidecar(R"({"received_at":"2024-05-01T11:30:00+02:00"})");
    ASSERT_TRUE(east);
    EXPECT_EQ(serialize_message_sidecar(*east), R"({"received_at":"2024-05-01T09:30:00Z","index":null})");
    EXPECT_FALSE(deserialize_message_sidecar(R"({"index":{"subject":"","from_text":"","to_text":"","body":""}})"));
    EXPECT_FALSE(deserialize_message_sidecar(R"({"draft":{"version":1,"revision":2,"x":0}})"));
    // The version has an upper bound below 256, so this number is refused and not cut down to fit.
    EXPECT_FALSE(deserialize_message_sidecar(R"({"draft":{"version":256,"revision":2}})"));
    EXPECT_TRUE(deserialize_message_sidecar(R"({"draft":null})").value().draft == std::nullopt);
    EXPECT_FALSE(deserialize_message_sidecar(R"({"submission":4})"));
    // A repeated member is an error here, even when both values are equal.
    EXPECT_FALSE(deserialize_message_sidecar(R"({"index":null,"index":null})"));
    EXPECT_FALSE(deserialize_message_sidecar("{} {}"));
    // The record may also be an array, read by position: received_at, index, draft. Later places
    // may be missing, but the first may not, so [null] is read and [] is refused. The nested index
    // and draft can take the same form, as the last case shows.
    EXPECT_TRUE(deserialize_message_sidecar(R"([null])"));
    EXPECT_FALSE(deserialize_message_sidecar(R"([])"));
    EXPECT_TRUE(deserialize_message_sidecar(R"([null,["a","b","c","d","e"],[1,2]])"));
}

// Stores made before the discard mark had its own column may hold it as a member of the sidecar: the record reads
// past it, and a rewrite of the column drops it without touching the row's mark.
TEST(MessageSidecarRecord, AnOldDiscardMemberIsReadPastAndTheMarkIsTheColumn) {
    StoredDatabase store;
    store.add_account(1);
    // The mark is stored twice, in the discarded column and as a member of the JSON text, so that
    // the rewrite can be seen to remove one and leave the other. Submission 9 shows that the
    // members around it survive.
    store.exec(
        "INSERT INTO folders(id,account_id,name,full_path) VALUES(1,1,'Drafts','Drafts');"
        "INSERT INTO messages(id,account_id,folder_id,received_at,from_json,sidecar_json,discarded) "
        "VALUES(1,1,1,0,'[]','{\"received_at\":null,\"index\":null,\"discarded\":1,\"submission\":\"9\"}',1)");
    auto old_text = query_value<std::string>(store.db(), "SELECT sidecar_json FROM messages", {});
    ASSERT_TRUE(old_text);
    auto sidecar = deserialize_message_sidecar(*old_text);
    ASSERT_TRUE(sidecar) << sidecar.error().text();
    EXPECT_EQ(sidecar->submission, LocalId(9));
    sidecar->draft = DraftState{1, 4};
    const std::string rewritten = serialize_message_sidecar(*sidecar);
    ASSERT_TRUE(run_statement(store.db(), "UPDATE messages SET sidecar_json=?1", {rewritten}));
    // The three parts are the column's mark, the type of the JSON member and the new revision.
    // Joining NULL with || would make the whole text NULL, so the coalesce shows a missing member
    // as a dash, giving 1,-,4.
    EXPECT_EQ(store::testing::text(store.db(),
                                   "SELECT discarded||','||coalesce(json_type(sidecar_json,'$.discarded'),'-')||','||"
                                   "json_extract(sidecar_json,'$.draft.revision') FROM messages"),
              "1,-,4");
    EXPECT_EQ(deserialize_message_sidecar(rewritten).value(), *sidecar);
}

TEST(MessageFlagRecords, FlagsAndPatches) {
    // Flags needs all seven members and the error names the absent one, while an extra member such
    // as pinned is ignored.
    auto missing = read_json_text<Flags>(
        R"({"seen":true,"flagged":false,"answered":false,"forwarded":false,"draft":false,"deleted":false})");
    EXPECT_EQ(missing.error().text, "missing field `junk`");
    EXPECT_TRUE(read_json_text<Flags>(R"({"seen":true,"flagged":false,"answered":false,"forwarded":false,)"
                                      R"("draft":false,"deleted":false,"junk":false,"pinned":true})"));
    EXPECT_EQ(read_json_text<FlagsPatch>("{}").value(), FlagsPatch{});
    // In a patch, null and absent mean the same: both leave the flag unset, so this text equals
    // the empty patch.
    EXPECT_EQ(read_json_text<FlagsPatch>(R"({"seen":null,"flagged":null,"answered":null,"forwarded":null,)"
                                         R"("draft":null,"deleted":null,"junk":null})")
                  .value(),
              FlagsPatch{});
    // Names are matched with their case: the transfer source below uses High, and a lower-case
    // name is refused.
    EXPECT_FALSE(read_json_text<contracts::Importance>(R"("normal")"));
}

TEST(MessageTransferSource, DefaultsAndRequiredMembers) {
    // The flags are given by position, as seven booleans without names; the remote reference in
    // the next text uses the array form too.
    const std::string meta = R"({"received_at":"2024-05-01T09:30:00Z","flags":[false,false,false,false,false,)"
                             R"(false,false],"keywords":["$x"]})";
    const std::string minimal = R"({"id":"1","remote":["1","m",null],"folder_id":"2","size":10,"meta":)" + meta +
                                R"(,"importance":"High","categories":["3"],"followup_done":false})";
    auto source = read_json_text<TransferSource>(minimal);
    ASSERT_TRUE(source) << source.error().message();
    // Subject, cached and followup_due are absent from the minimal text and take their defaults.
    // The edits below show that followup_done has no default.
    EXPECT_EQ(source->subject, "");
    EXPECT_FALSE(source->cached || source->followup_due);
    EXPECT_EQ(read_json_text<TransferSource>(contracts::json::write_json(*source)).value(), *source);
    std::string no_done = minimal;
    // The count 22 is the length of the removed text with its comma, so what remains is valid JSON
    // and the error can only be about the member. Change the literal and the count together.
    no_done.erase(no_done.find(R"(,"followup_done":false)"), 22);
    EXPECT_EQ(read_json_text<TransferSource>(no_done).error().text, "missing field `followup_done`");
    std::string null_time = minimal;
    // Replaces the quoted time, 20 characters and two quotes, with null. A transfer source must
    // have a received time, unlike the sidecar, where null is allowed.
    null_time.replace(null_time.find(R"("2024-05-01T09:30:00Z")"), 22, "null");
    EXPECT_FALSE(read_json_text<TransferSource>(null_time));
}

TEST(MessageAddressLists, ColumnsHoldArrays) {
    EXPECT_TRUE(deserialize_address_list("[]").value().empty());
    EXPECT_EQ(deserialize_address_list(R"([{"name":null,"email":"a@x"}])").value().at(0).email, "a@x");
    EXPECT_EQ(deserialize_address_list(R"({"email":"a@x"})").error().kind(), StoreErrorKind::Json);
    StoredDatabase store;
    // Selects a single object under a column name the reader expects. The same mistake that gives
    // a Json error when parsed directly comes out of a row read as a conversion error.
    auto row = query_first_row(store.db(), R"(SELECT '{"email":"a"}' AS to_json)", {},
                               [](const Row& r) { return read_address_list_column(r, "to_json"); });
    ASSERT_FALSE(row);
    EXPECT_TRUE(row.error().is<sql::Conversion>());
}

TEST(MessagePageCursor, HonouredOnlyForItsOwnList) {
    const PageCursor cursor{"folder:3|received_desc", 42, PageCursorInteger{1714555800}};
    const std::string text = serialize_page_cursor(cursor);
    EXPECT_EQ(text, R"({"scope":"folder:3|received_desc","id":42,"key":{"Integer":1714555800}})");
    // The last argument says which key the list sorts by: false wants an integer, true wants text.
    // The same cursor is therefore refused with true, and also when the scope differs by one
    // letter.
    EXPECT_EQ(accept_page_cursor(text, cursor.scope, false), cursor);
    EXPECT_FALSE(accept_page_cursor(text, cursor.scope, true));
    EXPECT_FALSE(accept_page_cursor(text, "folder:3|received_des", false));
    const PageCursor by_subject{"s", 7, PageCursorText{"Re: x"}};
    EXPECT_EQ(serialize_page_cursor(by_subject), R"({"scope":"s","id":7,"key":{"Text":"Re: x"}})");
    EXPECT_TRUE(accept_page_cursor(serialize_page_cursor(by_subject), "s", true));
    // A cursor needs a non-zero id, written as a JSON number; the string "7" on the next line is
    // refused, though the sidecar writes its identifiers as strings.
    EXPECT_FALSE(accept_page_cursor(serialize_page_cursor({"s", 0, PageCursorText{"a"}}), "s", true));
    EXPECT_FALSE(accept_page_cursor(R"({"scope":"s","id":"7","key":{"Text":"a"}})", "s", true));
    // The key alone fills the byte limit, so the scope, id and punctuation around it push the text
    // over, and the cursor is refused although its parts are well formed.
    const std::string huge = serialize_page_cursor({"s", 7, PageCursorText{std::string(kMaxPageCursorBytes, 'a')}});
    EXPECT_FALSE(accept_page_cursor(huge, "s", true));
}

}  // namespace message_records_test
}  // namespace quillpost::store::records
