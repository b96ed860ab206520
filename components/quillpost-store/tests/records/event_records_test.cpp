// The appointment record as stored JSON and as an `events` row, its sub-records, the calendar record of a transfer
// plan and a contact's labelled value lists.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "lookups/events.hpp"
#include "records/event_record.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace event_records_test {

using contracts::Attendee;
using contracts::DateTime;
using contracts::EventStatus;
using contracts::Transparency;
using contracts::json::read_json_text;
using testing::digest;
using testing::digest_json;
using testing::remote;
using testing::StoredDatabase;

// A complete appointment of one hour. The values are mostly ones that a missing member would not
// produce by itself, so a member lost in writing or reading shows up as a difference.
Event sample_event() {
    Event event;
    event.id = LocalId(5);
    event.calendar_id = LocalId(2);
    event.remote = remote(1, "ev-1", "etag-1");
    event.uid = "uid-1";
    event.ical_blob_ref = digest(7);
    event.title = "Review";
    event.start = DateTime::from_unix(1714555800);
    event.end = DateTime::from_unix(1714559400);
    // Room and not Individual, because a missing kind is read as Individual and its loss would
    // otherwise go unnoticed.
    event.attendees = {Attendee{{std::string("Ann"), "ann@x.org"},
                                contracts::AttendeeKind::Room,
                                contracts::AttendeeRole::Chair,
                                contracts::PartStat::Accepted,
                                true}};
    event.reminders = {contracts::Reminder{-30, std::nullopt}};
    event.status = EventStatus::Cancelled;
    event.transparency = Transparency::Free;
    event.etag = "etag-1";
    event.os_index_state = contracts::OsIndexState::Stale;
    return event;
}

TEST(EventRecordJson, RoundTripWithEveryKey) {
    const Event event = sample_event();
    const std::string text = serialize_event_record(event);
    // Ids are written as strings, and the remote reference as an object with named members,
    // although an array is read as well.
    EXPECT_TRUE(text.starts_with(R"({"id":"5","calendar_id":"2","remote":{"account_id":"1","remote_id":"ev-1",)"));
    EXPECT_NE(text.find(R"("tz":null,"recurrence":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("start":"2024-05-01T09:30:00Z")"), std::string::npos);
    // Index states are written in lower case, unlike the capitalised names of status and
    // transparency. The closing brace in the searched text also pins os_index_at as the last
    // member.
    EXPECT_NE(text.find(R"("os_index_state":"stale","os_index_at":null})"), std::string::npos);
    EXPECT_EQ(deserialize_event_record(text).value(), event);
}

TEST(EventRecordJson, ReadingRules) {
    std::string text = serialize_event_record(sample_event());
    // Works on a copy of the same text, so the cases do not build on each other. The searched text
    // must occur in it, otherwise replace throws.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    auto extra = deserialize_event_record(replace(R"("title":)", R"("colour":"red","title":)"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->title, "Review");
    // The text occurs in the start alone, as the end is at 10:30. The two hours of offset are
    // taken off, which gives back the original instant.
    auto offset = deserialize_event_record(replace("2024-05-01T09:30:00Z", "2024-05-01T11:30:00+02:00"));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->start, DateTime::from_unix(1714555800));
    // A list is required even when it is empty: leaving it out is an error and does not mean
    // "none".
    auto missing = deserialize_event_record(replace(R"(,"attachments":[])", ""));
    ASSERT_FALSE(missing);
    EXPECT_NE(testing::error_text(missing.error()).find("`attachments`"), std::string::npos);
    // A repeated key is refused and not settled by first or last one wins, since either choice
    // could hide a damaged record.
    auto twice = deserialize_event_record(replace(R"("uid":"uid-1")", R"("uid":"uid-1","uid":"u")"));
    ASSERT_FALSE(twice);
    EXPECT_NE(testing::error_text(twice.error()).find("duplicate field `uid`"), std::string::npos);
    // A nullable member such as the zone may be left out, in contrast to the list above.
    auto few = deserialize_event_record(replace(R"(,"tz":null)", ""));
    EXPECT_TRUE(few);

    // The array form tells members apart by place alone, so the nullable ones are filled with null
    // and not skipped. Moving a member would change what such a stored array means.
    const std::string array = R"(["5","2",["1","e",null],"u",)" + digest_json(1) +
                              R"(,"t","","","2024-05-01T09:30:00Z","2024-05-01T10:00:00Z",false,null,null,null,null,)"
                              R"(null,[],null,[],"Confirmed","Busy",null,[],null,null,null])";
    EXPECT_TRUE(deserialize_event_record(array));
}

TEST(EventSubRecords, Rules) {
    // A missing kind has a default, Individual.
    EXPECT_EQ(read_json_text<Attendee>(R"({"address":{"email":"a"},"role":"Chair","partstat":"Accepted","rsvp":true})")
                  .value()
                  .kind,
              contracts::AttendeeKind::Individual);
    // The default is for a missing kind. An explicit null is refused, so null and absent are not
    // the same here.
    EXPECT_FALSE(read_json_text<Attendee>(
        R"({"address":{"email":"a"},"kind":null,"role":"Chair","partstat":"Accepted","rsvp":true})"));
    auto no_rsvp = read_json_text<Attendee>(R"({"address":{"email":"a"},"role":"Chair","partstat":"Accepted"})");
    EXPECT_EQ(no_rsvp.error().text, "missing field `rsvp`");
    // Both the address and the role are missing and the error names just the address, so the
    // reading reports one missing member and not a full list.
    auto no_address = read_json_text<Attendee>(R"({"partstat":"Accepted","rsvp":true})");
    EXPECT_EQ(no_address.error().text, "missing field `address`");
    // A name that carries no value may also come as an object with null; the exact case still
    // counts.
    EXPECT_EQ(read_json_text<contracts::PartStat>(R"({"Accepted":null})").value(), contracts::PartStat::Accepted);
    EXPECT_FALSE(read_json_text<contracts::PartStat>(R"("accepted")"));
    // The minutes are a signed 32-bit number: 2147483648 is one too many. Negative values are
    // valid and keep their sign.
    EXPECT_FALSE(read_json_text<contracts::Reminder>(R"({"minutes_before":2147483648})"));
    EXPECT_EQ(read_json_text<contracts::Reminder>(R"({"minutes_before":-30})").value().minutes_before, -30);
    EXPECT_FALSE(read_json_text<AttachmentMeta>(R"({"part_id":"1","mime_type":"a/b","size":-1})"));
    // File name, content id and blob are optional for an attachment; the refused case above fails
    // on its negative size.
    auto bare = read_json_text<AttachmentMeta>(R"({"part_id":"1","mime_type":"a/b","size":3})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->filename || bare->content_id || bare->blob_ref);
    EXPECT_TRUE(read_json_text<contracts::Recurrence>(R"({"rrule":null,"rdates":[],"exdates":[]})"));
    // Both the rule and the excluded dates are missing, and the error names the latter: the rule
    // may be absent, the two date lists may not.
    EXPECT_EQ(read_json_text<contracts::Recurrence>(R"({"rdates":[]})").error().text, "missing field `exdates`");
    EXPECT_TRUE(read_json_text<contracts::MeetLink>(R"({"provider":"Ruzuvir","url":"u"})"));
    EXPECT_FALSE(read_json_text<contracts::MeetLink>(R"({"provider":"ruzuvir","url":"u"})"));
    EXPECT_EQ(read_json_text<contracts::OsIndexState>(R"("indexed")").value(), contracts::OsIndexState::Indexed);
    EXPECT_FALSE(read_json_text<contracts::OsIndexState>(R"("Indexed")"));

    EXPECT_EQ(attachment_list_to_json({}), "[]");
    // White space after the list is accepted, other text is not. The failure comes as an SQL
    // conversion error, which lets a row read pass it on like its other errors.
    EXPECT_TRUE(parse_attachment_list("[] ").value().empty());
    auto trailing = parse_attachment_list("[] x");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().is<sql::Conversion>());
}

// Holds a database with what one event row needs, and writes and reads that row under the fixed id
// 42.
class EventRows : public ::testing::Test {
  protected:
    // The order follows the references: the calendar names account 1, and the event rows name
    // calendar 2 and take the blob's hash.
    void SetUp() override {
        store_.add_account(1);
        store_.add_blob(7);
        store_.exec("INSERT INTO calendars(id,account_id,name,colour,remote_id) VALUES(2,1,'Cal','#E1190E','cal')");
    }

    // Adds the given columns to the required ones; both lists must have the same length. Empty
    // lists add no comma, which would break the SQL. The hash comes from a subquery without a
    // condition, so it is definite while the table holds one blob.
    void insert(std::string_view columns, std::string_view values) {
        store_.exec("INSERT INTO events(id,calendar_id,uid,ical_blob_hash,start_utc,end_utc" +
                    std::string(columns.empty() ? "" : ",") + std::string(columns) +
                    ") VALUES(42,2,'u',(SELECT hash "
                    "FROM blobs),1714555800,1714559400" +
                    std::string(values.empty() ? "" : ",") + std::string(values) + ")");
    }

    std::expected<Event, SqlError> read() {
        return store::load_event_row(store_.db(), LocalId(42));
    }

    StoredDatabase store_;
};

TEST_F(EventRows, MissingEventIsNoRow) {
    auto event = read();
    ASSERT_FALSE(event);
    // A missing event is an error of its own kind and not an empty value, so callers have to test
    // for NoRow to tell it from a failed read.
    EXPECT_TRUE(event.error().is<sql::NoRow>());
}

TEST_F(EventRows, StoreWrittenRowReadsWithTheNullRules) {
    insert("", "");
    auto event = read();
    ASSERT_TRUE(event) << to_string(event.error());
    // The row has no remote id, so its own id, 42, is used as text. The account, 1, is that of the
    // calendar, because the insert gives none for the event.
    EXPECT_EQ(event->remote, remote(1, "42"));
    EXPECT_EQ(event->ical_blob_ref, digest(7));
    EXPECT_EQ(event->title, "");
    EXPECT_FALSE(event->organizer || event->my_partstat || event->meet || event->recurrence || event->etag);
    EXPECT_TRUE(event->attendees.empty() && event->reminders.empty() && event->attachments.empty());
    // A status or transparency not given in the row reads as Confirmed and Busy, and the lists
    // above as empty. An event written with the required columns alone is thus complete.
    EXPECT_EQ(event->status, EventStatus::Confirmed);
    EXPECT_EQ(event->transparency, Transparency::Busy);
}

TEST_F(EventRows, DetailColumnsDecode) {
    // The details come in two encodings. Status, transparency and participation hold JSON text
    // with its quotes, the index state holds the bare word, and its time is a number of seconds.
    insert(
        "remote_id,remote_rev,rrule,rdates_json,exdates_json,organizer_json,attendees_json,my_partstat,status,"
        "transparency,reminders_json,meet_json,attachments_json,os_index_state,os_index_at",
        R"('r','e',NULL,'[]','["2024-05-02T09:30:00Z"]','{"email":"o@x"}',)"
        R"('[{"address":{"email":"a"},"role":"Required","partstat":"Declined","rsvp":false}]',)"
        R"('"Tentative"',' "Cancelled" ','"Free"','[[10,null]]','{"provider":"Other","url":"u"}',)"
        R"('[{"part_id":"2","mime_type":"a/b","size":1}]','indexed',100)");
    auto event = read();
    ASSERT_TRUE(event) << to_string(event.error());
    // The rule is NULL but the date lists are given, and that is enough for a recurrence. Without
    // any of these columns there is none, as the test before shows.
    ASSERT_TRUE(event->recurrence);
    EXPECT_FALSE(event->recurrence->rrule);
    // 1714642200 is 86400 seconds after the start, the same time on the next day.
    EXPECT_EQ(event->recurrence->exdates, std::vector<DateTime>{DateTime::from_unix(1714642200)});
    EXPECT_EQ(event->organizer->email, "o@x");
    EXPECT_EQ(event->attendees.at(0).partstat, contracts::PartStat::Declined);
    EXPECT_EQ(event->my_partstat, contracts::PartStat::Tentative);
    // The stored text has spaces around the quoted word, which the reading has to tolerate.
    EXPECT_EQ(event->status, EventStatus::Cancelled);
    EXPECT_EQ(event->transparency, Transparency::Free);
    // The reminder was stored as an array, minutes first, so the array form is accepted inside a
    // column too.
    EXPECT_EQ(event->reminders.at(0).minutes_before, 10);
    EXPECT_EQ(event->meet->provider, contracts::MeetProvider::Other);
    EXPECT_EQ(event->attachments.size(), 1U);
    // The etag is taken from the column of the remote revision, as the insert names no etag.
    EXPECT_EQ(event->etag, "e");
    EXPECT_EQ(event->os_index_state, contracts::OsIndexState::Indexed);
    EXPECT_EQ(event->os_index_at, DateTime::from_unix(100));
}

TEST_F(EventRows, MalformedColumnsFailTheRowRead) {
    // Each pair spoils one column: a status without quotes, a wrong case, text after the list, the
    // word null where SQL NULL is meant, an object for a list, a number for a date, and a number
    // for a status.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"status", "'Confirmed'"},
        {"status", R"('"confirmed"')"},
        {"attendees_json", "'[] x'"},
        {"organizer_json", "'null'"},
        {"reminders_json", "'{}'"},
        {"rdates_json", "'[1]'"},
        {"status", "1"},
    };
    for (const auto& [column, value] : cases) {
        // The id is fixed at 42, so the row of the previous case has to go before the next insert.
        store_.exec("DELETE FROM events");
        insert(column, value);
        auto event = read();
        ASSERT_FALSE(event) << column << " " << value;
        // Two kinds of error are accepted: the value may have the wrong SQL type, or be text that
        // does not decode. Neither may be replaced by a default.
        EXPECT_TRUE(event.error().is<sql::Conversion>() || event.error().is<sql::ColumnType>()) << column;
    }
    store_.exec("DELETE FROM events");
    // The counterpart: the same insert with a well-formed status reads, so the failures above come
    // from the values and not from the helper.
    insert("status", R"('"Confirmed"')");
    EXPECT_TRUE(read());
    store_.exec("DELETE FROM events");
    // A digest has 32 bytes, so 31 must fail the row read. The blob goes in first to give the
    // event's hash a match, and the event is written out in full because insert would pick its
    // hash from two blobs.
    store_.exec("INSERT INTO blobs(hash,size,stored_size,created_at) VALUES(zeroblob(31),1,1,0)");
    store_.exec(
        "INSERT INTO events(id,calendar_id,uid,ical_blob_hash,start_utc,end_utc) "
        "VALUES(42,2,'u',zeroblob(31),0,0)");
    EXPECT_FALSE(read());
}

TEST(CalendarRecord, StoredTargetRules) {
    // The values are set by position, so the three flags in a row are easy to swap. Just the
    // first, is_default, is true, which makes a swap with it show in the text below.
    const Calendar calendar{LocalId(8),   LocalId(1), "Work", "#E1190E", remote(1, "cal", "r"),
                            std::nullopt, true,       false,  false,     std::nullopt};
    const std::string text = serialize_calendar_record(calendar);
    EXPECT_EQ(text, R"({"id":"8","account_id":"1","name":"Work","colour":"#E1190E","remote":{"account_id":"1",)"
                    R"("remote_id":"cal","remote_rev":"r"},"sync_token":null,"is_default":true,"can_write":false,)"
                    R"("is_shared":false,"owner":null})");
    EXPECT_EQ(deserialize_calendar_record(text).value(), calendar);
    auto without_optional = deserialize_calendar_record(
        R"({"id":"8","account_id":"1","name":"W","colour":"c","remote":["1","x",null],"is_default":true,)"
        R"("can_write":true,"is_shared":false})");
    ASSERT_TRUE(without_optional);
    EXPECT_FALSE(without_optional->owner || without_optional->sync_token);
    // Several members are missing here, and the error names the colour, the first of them in the
    // record's order.
    EXPECT_NE(testing::error_text(deserialize_calendar_record(R"({"id":"8","account_id":"1","name":"W"})").error())
                  .find("`colour`"),
              std::string::npos);
    // A flag must be a JSON true or false; 1 is refused and not converted.
    EXPECT_FALSE(deserialize_calendar_record(
        R"({"id":"8","account_id":"1","name":"W","colour":"c","remote":["1","x",null],"is_default":1,)"
        R"("can_write":true,"is_shared":false})"));
    // In the array form the owner cannot be left out, although it can in the object form: nine
    // values are refused, ten with a closing null are read.
    EXPECT_FALSE(deserialize_calendar_record(R"(["8","1","W","c",["1","x",null],null,true,true,false])"));
    EXPECT_TRUE(deserialize_calendar_record(R"(["8","1","W","c",["1","x",null],null,true,true,false,null])"));
}

TEST(ContactLists, LabelledColumns) {
    StoredDatabase store;
    auto decode = [&](std::string_view literal) {
        return query_first_row(store.db(), "SELECT " + std::string(literal) + " AS emails_json", {},
                               [](const Row& row) { return decode_labelled_list_column(row, "emails_json"); });
    };
    // NULL gives success without a list, so it stays distinct from a stored empty list.
    EXPECT_FALSE(decode("NULL").value());
    // The entries may mix both forms, and the unknown member pref is skipped.
    auto list = decode(R"('[{"label":"work","value":"a@x","pref":1},["home","b@x"]]')");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value(), (std::vector<contracts::Labelled>{{"work", "a@x"}, {"home", "b@x"}}));
    auto missing = decode(R"('[{"label":"work"}]')");
    ASSERT_FALSE(missing);
    EXPECT_NE(to_string(missing.error()).find("`value`"), std::string::npos);
    // A single entry that is not wrapped in a list is refused and not taken as a list of one.
    EXPECT_FALSE(decode(R"('{"label":"w","value":"v"}')"));
}

}  // namespace event_records_test
}  // namespace quillpost::store::records
