/*
 * Pins how contacts, tasks and notes are written as JSON and what their readers accept or refuse.
 * Two sample builders supply records with many fields left at their defaults, which the writing
 * tests compare as text. Reading tests either complete a literal prefix with the value under test
 * or turn a sample into a JSON value and change single keys through with and without. Builders
 * return fresh records, so a change made in one test does not reach another.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace collaboration_records_test {

using json::JsonErrorKind;
using json::read_json_text;
using json::write_json;
using testing::at;
using testing::fails_with;
using testing::read_value;
using testing::to_value;
using testing::with;
using testing::without;

// Org, title, phones, addresses, notes, the photo, the etag and the vCard reference stay unset, so
// that the writing test shows the form of each default. Filling one in here changes the expected
// text there.
Contact sample_contact() {
    Contact c;
    c.id = LocalId(9);
    c.addressbook_id = LocalId(2);
    c.remote = RemoteRef{LocalId(1), "/ab/9.vcf", std::nullopt};
    c.uid = "c-9";
    c.display_name = "Ada Lovelace";
    c.given = "Ada";
    c.family = "Lovelace";
    c.emails = {Labelled{"work", "ada@example.org"}};
    return c;
}

TEST(ContactRecords, ContactWritesAbsentPhotoAndEtagAsNull) {
    // The two blob references differ when unset: vcard_blob_ref is written in full as the text
    // from zeros_array(32), while the optional photo_blob_ref becomes null.
    const std::string text = write_json(sample_contact());
    EXPECT_EQ(text, R"({"id":"9","addressbook_id":"2","remote":{"account_id":"1","remote_id":"/ab/9.vcf",)"
                    R"("remote_rev":null},"uid":"c-9","vcard_blob_ref":)" +
                        testing::zeros_array(32) +
                        R"(,"display_name":"Ada Lovelace","given":"Ada","family":"Lovelace","org":"","title":"",)"
                        R"("emails":[{"label":"work","value":"ada@example.org"}],"phones":[],"addresses":[],)"
                        R"("photo_blob_ref":null,"notes":"","etag":null})");
}

TEST(ContactRecords, AddressBookKindSpellings) {
    // The fields are given by position, so this list depends on the order in which AddressBook
    // declares them. The kind is written as the enumerator is spelled.
    const AddressBook book{LocalId(2),   LocalId(1), "Directory", RemoteRef{LocalId(1), "gal", std::nullopt},
                           std::nullopt, false,      false,       AddressBookKind::Directory};
    EXPECT_EQ(write_json(book), R"({"id":"2","account_id":"1","name":"Directory","remote":{"account_id":"1",)"
                                R"("remote_id":"gal","remote_rev":null},"sync_token":null,"is_default":false,)"
                                R"("can_write":false,"kind":"Directory"})");
}

TEST(ContactRecords, LabelledElementForms) {
    // The prefix stops right after the emails key, so a case supplies just that value and the
    // lambda adds the closing brace. The other required keys are already present and cannot cause
    // the error.
    const char* prefix = R"({"addressbook_id":"2","display_name":"","given":"","family":"","org":"","title":"",)"
                         R"("notes":"","phones":[],"addresses":[],"emails":)";
    auto draft = [&](const char* emails) { return read_value<ContactDraft>(std::string(prefix) + emails + "}"); };

    // An element may be an object or a two-item array of label and value, and one list may mix
    // both. The unknown key extra is ignored.
    auto both = draft(R"([{"label":"home","value":"a@example.org","extra":1},["work","b@example.org"]])");
    ASSERT_TRUE(both) << both.error().message();
    EXPECT_EQ(both->emails, (std::vector<Labelled>{{"home", "a@example.org"}, {"work", "b@example.org"}}));

    // Arrays are strict where objects are lenient: a third item is refused, not ignored. The error
    // gives the length found and then the length wanted, here "3" and "2".
    EXPECT_TRUE(fails_with(draft(R"([["a","b","c"]])"), JsonErrorKind::WrongLength, {"3", "2"}));
    EXPECT_TRUE(fails_with(draft(R"([["a"]])"), JsonErrorKind::WrongLength, {"1", "2"}));
    EXPECT_TRUE(fails_with(draft(R"([{"value":"x"}])"), JsonErrorKind::MissingKey, {"label"}));
    // Both keys are missing here, and the error names label.
    EXPECT_TRUE(fails_with(draft(R"([{}])"), JsonErrorKind::MissingKey, {"label"}));
    EXPECT_TRUE(fails_with(draft(R"(["a@example.org"])"), JsonErrorKind::WrongType, {"Labelled"}));
    // A single labelled object is not accepted in place of a list with one element.
    EXPECT_TRUE(fails_with(draft(R"({"label":"x","value":"y"})"), JsonErrorKind::WrongType));
}

TEST(ContactRecords, ContactDraftReading) {
    // This text covers a null expected_revision, which reads as no revision, an array-form phone
    // and an unknown key, which is skipped.
    auto full = read_value<ContactDraft>(
        R"({"id":"9","addressbook_id":"2","expected_revision":null,"creation_token":"t","display_name":"D",)"
        R"("given":"G","family":"F","org":"O","title":"T","notes":"N","emails":[],"phones":[["m","1"]],)"
        R"("addresses":[],"unknown":true})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->id, LocalId(9));
    EXPECT_FALSE(full->expected_revision);
    EXPECT_EQ(full->creation_token, "t");
    EXPECT_EQ(full->phones, (std::vector<Labelled>{{"m", "1"}}));

    // Many keys are missing here, and the one reported must be addressbook_id.
    EXPECT_TRUE(
        fails_with(read_value<ContactDraft>(R"({"display_name":"D"})"), JsonErrorKind::MissingKey, {"addressbook_id"}));
    // All the required keys are present, so the zero id is the one thing wrong. It fails the rule
    // for row ids and gives a Custom error.
    EXPECT_TRUE(fails_with(
        read_value<ContactDraft>(R"({"addressbook_id":"0","display_name":"","given":"","family":"","org":"",)"
                                 R"("title":"","notes":"","emails":[],"phones":[],"addresses":[]})"),
        JsonErrorKind::Custom, {"ID must be a positive SQLite row ID"}));
}

Task sample_task() {
    Task t;
    t.id = LocalId(3);
    t.list_id = LocalId(4);
    t.uid = "t-3";
    t.remote = RemoteRef{LocalId(1), "t-3.ics", "e1"};
    t.title = "Report";
    t.start = TaskDateDay{"2024-05-01"};
    t.status = TaskStatus::InProgress;
    // 100 percent together with InProgress is deliberate test data: the two fields are written as
    // set, and neither is adjusted to match the other.
    t.percent_complete = 100;
    return t;
}

TEST(TaskRecords, TaskDateForms) {
    Task t = sample_task();
    auto text = write_json(t);
    // A date is wrapped in an object whose key names its form, Date for a day and Instant for a
    // point in time. Unset due, tz and completed_at are written as null.
    EXPECT_NE(text.find(R"("start":{"Date":"2024-05-01"},"due":null,"tz":null,"status":"InProgress",)"
                        R"("percent_complete":100,"priority":0,"completed_at":null})"),
              std::string::npos)
        << text;

    t.due = TaskDateInstant{at("2024-05-02T17:00:00Z")};
    text = write_json(t);
    EXPECT_NE(text.find(R"("due":{"Instant":"2024-05-02T17:00:00Z"})"), std::string::npos) << text;

    auto back = read_json_text<Task>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, t);

    // The offset is applied while reading: 19:00 at +02:00 is 17:00 UTC. A space in place of the T
    // is accepted as well.
    auto shifted =
        read_value<Task>(with(to_value(t), "due", testing::parse(R"({"Instant":"2024-05-02 19:00:00+02:00"})")));
    ASSERT_TRUE(shifted) << shifted.error().message();
    EXPECT_EQ(shifted->due, TaskDate(TaskDateInstant{at("2024-05-02T17:00:00Z")}));
    // Looser spellings must reach the same instant: a space before an offset without a colon, and
    // a lower-case zone name followed by a space.
    for (const char* typed : {"2024-05-02T19:00:00 +0200", "2024-05-02 17:00:00 utc "}) {
        auto relaxed = read_value<Task>(
            with(to_value(t), "start", testing::parse(std::string(R"({"Instant":")") + typed + R"("})")));
        ASSERT_TRUE(relaxed) << typed << ": " << relaxed.error().message();
        EXPECT_EQ(relaxed->start, TaskDate(TaskDateInstant{at("2024-05-02T17:00:00Z")})) << typed;
    }
    // Only a task's start and due are read that way; its completion time is a plain date-time.
    EXPECT_TRUE(fails_with(read_value<Task>(with(to_value(t), "completed_at", "2024-05-02T17:00:00 UTC")),
                           JsonErrorKind::Custom, {datetime_error_message(DateTimeErrorKind::Invalid)}));

    // For an unknown form the error carries the name found, followed by the accepted names.
    EXPECT_TRUE(fails_with(read_value<Task>(with(to_value(t), "due", testing::parse(R"({"Day":"2024-05-02"})"))),
                           JsonErrorKind::UnknownVariant, {"Day", "Date", "Instant"}));
    // A bare text is taken as the name of a form, so a plain date is an unknown name. The next
    // case uses the known name Date but brings no value with it, which is a WrongType error
    // instead.
    EXPECT_TRUE(fails_with(read_value<Task>(with(to_value(t), "start", "2024-05-01")), JsonErrorKind::UnknownVariant,
                           {"Date", "Instant"}));
    EXPECT_TRUE(fails_with(read_value<Task>(with(to_value(t), "start", "Date")), JsonErrorKind::WrongType));
}

TEST(TaskRecords, StoredTaskReading) {
    const auto stored = to_value(sample_task());
    // The four optional keys may be absent altogether, and the added junk key does no harm.
    auto bare = read_value<Task>(without(with(stored, "junk", 1), {"start", "due", "tz", "completed_at"}));
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_FALSE(bare->start);
    EXPECT_EQ(bare->status, TaskStatus::InProgress);

    // Of the two keys removed, the error must name vtodo_blob_ref and not priority, so which
    // missing key gets reported is part of what is pinned.
    EXPECT_TRUE(fails_with(read_value<Task>(without(stored, {"priority", "vtodo_blob_ref"})), JsonErrorKind::MissingKey,
                           {"vtodo_blob_ref"}));
    // Status names are case-sensitive: "needsaction" does not match NeedsAction.
    EXPECT_TRUE(fails_with(read_value<Task>(with(stored, "status", "needsaction")), JsonErrorKind::UnknownVariant,
                           {"NeedsAction", "InProgress", "Completed", "Cancelled"}));
}

TEST(TaskRecords, PercentAndPriorityAreBytes) {
    const char* prefix = R"({"list_id":"4","title":"","description":"","status":"Completed","priority":0,)"
                         R"("percent_complete":)";
    // The reader's limit is the byte, not the percentage: 255 is accepted, so code that needs at
    // most 100 cannot rely on reading to enforce it.
    for (const char* ok : {"0", "100", "255"}) {
        auto read = read_value<TaskDraft>(std::string(prefix) + ok + "}");
        ASSERT_TRUE(read) << ok << ": " << read.error().message();
        EXPECT_EQ(read->percent_complete, std::stoi(ok));
    }
    // Integers outside 0 to 255 are WrongValue, while 50.0 is WrongType even though it equals a
    // whole number, because it is written as a fraction.
    EXPECT_TRUE(fails_with(read_value<TaskDraft>(std::string(prefix) + "256}"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<TaskDraft>(std::string(prefix) + "-1}"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<TaskDraft>(std::string(prefix) + "50.0}"), JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_value<TaskDraft>(R"({"list_id":"4","title":"","description":"","status":"Completed",)"
                                                 R"("percent_complete":1,"extra":[]})"),
                           JsonErrorKind::MissingKey, {"priority"}));
}

TEST(TaskRecords, TaskDetailNestsTheTask) {
    const TaskDetail detail{sample_task(), Fingerprint{}, "synced"};
    // The expected text is built with write_json itself, so this checks the nesting and the outer
    // keys; the form of the task is pinned in TaskDateForms.
    EXPECT_EQ(write_json(detail), R"({"task":)" + write_json(sample_task()) + R"(,"revision":)" +
                                      testing::zeros_array(32) + R"(,"sync_state":"synced"})");
}

TEST(NoteRecords, WritingAndDraftReading) {
    // Values are matched to fields by position. The first nullopt is source_message_id and the
    // second deleted_at, and the times are plain texts that come out unchanged.
    const Note note{"n-1",
                    LocalId(1),
                    "T",
                    "B",
                    {"a", "b"},
                    std::nullopt,
                    -3,
                    "pending",
                    std::nullopt,
                    "2024-05-01 10:00",
                    "2024-05-01 11:00"};
    EXPECT_EQ(write_json(note), R"({"id":"n-1","account_id":"1","title":"T","body":"B","labels":["a","b"],)"
                                R"("source_message_id":null,"revision":-3,"sync_state":"pending","deleted_at":null,)"
                                R"("created_at":"2024-05-01 10:00","updated_at":"2024-05-01 11:00"})");
    EXPECT_EQ(write_json(NoteVersion{7, "T", "B", {}, "x"}),
              R"({"revision":7,"title":"T","body":"B","labels":[],"changed_at":"x"})");

    // The base ends at the key expected_revision, so a case adds a number or null and the brace.
    // It has no id, which must read as unset.
    const std::string base = R"({"account_id":"1","title":"T","body":"B","labels":[],"other":0,"expected_revision":)";
    auto absent = read_value<NoteDraft>(base + "null}");
    ASSERT_TRUE(absent) << absent.error().message();
    EXPECT_FALSE(absent->expected_revision);
    EXPECT_FALSE(absent->id);
    // Revisions are signed: a negative one is read as it stands, in line with the -3 written
    // above.
    auto negative = read_value<NoteDraft>(base + "-2}");
    ASSERT_TRUE(negative) << negative.error().message();
    EXPECT_EQ(negative->expected_revision, -2);
    EXPECT_TRUE(fails_with(read_value<NoteDraft>(base + "1.5}"), JsonErrorKind::WrongType));
    // The key expected_revision is absent here too, but the error must name labels, the required
    // one.
    EXPECT_TRUE(fails_with(read_value<NoteDraft>(R"({"account_id":"1","title":"T","body":"B"})"),
                           JsonErrorKind::MissingKey, {"labels"}));
}

}  // namespace collaboration_records_test
}  // namespace quillpost::contracts
