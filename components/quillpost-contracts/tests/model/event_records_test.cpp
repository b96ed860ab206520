/*
 * Checks the JSON form of events and the records around them: attendees, reminders, calendars and
 * free/busy answers. Two fixtures carry the event tests: bare_event shows how absent values are
 * written, and full_event is written, read back and altered to provoke errors. Input reaches the
 * records in two ways, as text through read_json_text and as a value or text through read_value,
 * and both are expected to give the same result. Exact strings are compared where key order and
 * spelling matter.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace event_records_test {

using json::JsonErrorKind;
using json::read_json_text;
using json::write_json;
using testing::at;
using testing::fails_with;
using testing::parse;
using testing::read_value;
using testing::to_array;
using testing::to_value;
using testing::with;
using testing::without;

// An appointment no server knows yet, with nothing optional set.
Event bare_event() {
    // The exact text expected in the first test is built from these values, so a change here must
    // be repeated there.
    Event e;
    e.id = LocalId(42);
    e.calendar_id = LocalId(7);
    e.remote = RemoteRef{LocalId(3), "42", std::nullopt};
    e.uid = "u1";
    e.start = at("2024-05-01T10:00:00Z");
    e.end = at("2024-05-01T11:00:00Z");
    e.status = EventStatus::Confirmed;
    e.transparency = Transparency::Busy;
    return e;
}

// Fields not set here, such as recurrence_id and all_day, stay as bare_event left them.
Event full_event() {
    Event e = bare_event();
    // The quotes are part of the value, and the description below holds a line break, so a round
    // trip succeeds only if the writer escapes both and the readers undo it.
    e.remote.remote_rev = "\"etag-1\"";
    e.ical_blob_ref = Fingerprint::of(std::string_view("BEGIN:VCALENDAR"));
    e.title = "Planning";
    e.description = "Line one\nline two";
    e.location = "Room 4";
    e.tz = "Europe/Berlin";
    // The date in the last list, 6 May 2024, is a Monday and so falls on a day the weekly rule
    // produces.
    e.recurrence = Recurrence{"FREQ=WEEKLY;BYDAY=MO", {}, {at("2024-05-06T09:00:00Z")}};
    e.master_id = LocalId(40);
    e.organizer = Address{"Ada", "ada@example.org"};
    e.attendees = {
        Attendee{{std::nullopt, "room@example.org"},
                 AttendeeKind::Room,
                 AttendeeRole::NonParticipant,
                 PartStat::Accepted,
                 false},
        Attendee{
            {"Bo", "bo@example.org"}, AttendeeKind::Individual, AttendeeRole::Required, PartStat::NeedsAction, true}};
    e.my_partstat = PartStat::Tentative;
    // The two reminders cover both signs of the minutes and both a present and an absent
    // description.
    e.reminders = {Reminder{15, "Soon"}, Reminder{-5, std::nullopt}};
    e.status = EventStatus::Tentative;
    e.transparency = Transparency::Free;
    e.meet = MeetLink{MeetProvider::Other, "https://meet.example.org/x", "x"};
    e.attachments = {AttachmentMeta{"1", "a.pdf", "application/pdf", 10, std::nullopt, std::nullopt}};
    e.etag = "\"etag-1\"";
    e.os_index_state = OsIndexState::Stale;
    // The seconds stand for 2024-05-01T10:00:00Z and the second argument counts nanoseconds, so
    // the written text ends in 10:00:00.250Z.
    e.os_index_at = DateTime::from_unix(1714557600, 250'000'000);
    return e;
}

TEST(EventRecord, WritesEveryKeyInOrderWithNullsAndEmptyLists) {
    // Optional keys are written as null and empty lists as [], so an event has the same 26 keys
    // however little is set.
    const std::string expected =
        R"({"id":"42","calendar_id":"7","remote":{"account_id":"3","remote_id":"42","remote_rev":null},"uid":"u1",)"
        R"("ical_blob_ref":)" +
        testing::zeros_array(32) +
        R"(,"title":"","description":"","location":"","start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z",)"
        R"("all_day":false,"tz":null,"recurrence":null,"recurrence_id":null,"master_id":null,"organizer":null,)"
        R"("attendees":[],"my_partstat":null,"reminders":[],"status":"Confirmed","transparency":"Busy","meet":null,)"
        R"("attachments":[],"etag":null,"os_index_state":null,"os_index_at":null})";
    EXPECT_EQ(write_json(bare_event()), expected);
}

// An all-day event keeps full timestamps instead of bare dates: the one day of 1 May runs from its
// midnight to that of 2 May, and all_day alone marks it.
TEST(EventRecord, AllDayEventWritesMidnightAndNullZone) {
    Event e = bare_event();
    e.start = at("2024-05-01T00:00:00Z");
    e.end = at("2024-05-02T00:00:00Z");
    e.all_day = true;
    const auto text = write_json(e);
    // Only this fragment is compared, which also proves that the four keys are neighbours in this
    // order.
    EXPECT_NE(text.find(R"("start":"2024-05-01T00:00:00Z","end":"2024-05-02T00:00:00Z","all_day":true,"tz":null)"),
              std::string::npos)
        << text;
}

TEST(EventRecord, RoundTripsThroughBothReaders) {
    const Event e = full_event();
    const auto text = write_json(e);
    // The index state is spelled in lower case, unlike the status, transparency and participation
    // names checked below.
    EXPECT_NE(text.find(R"("os_index_state":"stale","os_index_at":"2024-05-01T10:00:00.250Z")"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("my_partstat":"Tentative")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("status":"Tentative","transparency":"Free")"), std::string::npos) << text;

    auto from_text = read_json_text<Event>(text);
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(*from_text, e);
    // This read starts from a JsonValue tree and not from text, so the second reader is tested on
    // the same event.
    auto from_value = read_value<Event>(to_value(e));
    ASSERT_TRUE(from_value) << from_value.error().message();
    EXPECT_EQ(*from_value, e);
}

TEST(EventRecord, MissingOptionalKeysReadAsAbsent) {
    const auto value =
        without(to_value(full_event()), {"tz", "recurrence", "recurrence_id", "master_id", "organizer", "my_partstat",
                                         "meet", "etag", "os_index_state", "os_index_at"});
    // The resets below must name the same keys as the list above; a key dropped from only one side
    // makes the comparison fail, unless full_event leaves that field unset anyway.
    Event expected = full_event();
    expected.tz.reset();
    expected.recurrence.reset();
    expected.recurrence_id.reset();
    expected.master_id.reset();
    expected.organizer.reset();
    expected.my_partstat.reset();
    expected.meet.reset();
    expected.etag.reset();
    expected.os_index_state.reset();
    expected.os_index_at.reset();
    auto read = read_value<Event>(value);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, expected);
}

TEST(EventRecord, ReadingFailures) {
    const JsonValue event = to_value(full_event());
    // Each case changes one thing in a valid event, so the error can have only one cause. Ids are
    // text in JSON, which is why the number 42 is refused where "42" reads. A variant without data
    // accepts null as its payload but not true.
    const testing::ReadFailure cases[] = {
        {"no uid", without(event, {"uid"}), JsonErrorKind::MissingKey, {"uid"}},
        {"no attendees", without(event, {"attendees"}), JsonErrorKind::MissingKey, {"attendees"}},
        {"remote null", with(event, "remote", nullptr), JsonErrorKind::WrongType, {}},
        {"transparency lower case",
         with(event, "transparency", "free"),
         JsonErrorKind::UnknownVariant,
         {"free", "Free", "Busy"}},
        {"partstat lower case",
         with(event, "my_partstat", "needsaction"),
         JsonErrorKind::UnknownVariant,
         {"NeedsAction", "Accepted", "Declined", "Tentative", "Delegated"}},
        {"unit variant with data", with(event, "status", parse(R"({"Confirmed":true})")), JsonErrorKind::WrongType, {}},
        {"id as number", with(event, "id", 42), JsonErrorKind::WrongType, {}},
        {"os index upper case", with(event, "os_index_state", "Indexed"), JsonErrorKind::UnknownVariant, {"indexed"}},
        {"not an object", JsonValue("event"), JsonErrorKind::WrongType, {"Event"}},
    };
    testing::expect_read_failures<Event>(cases);
}

// Both keys are gone, but uid comes before title in the record, so the error names uid alone. A
// reader that gathered all missing keys would fail the last check.
TEST(EventRecord, FirstMissingKeyInDeclarationOrderIsReported) {
    auto read = read_value<Event>(without(to_value(full_event()), {"title", "uid"}));
    ASSERT_TRUE(fails_with(read, JsonErrorKind::MissingKey, {"uid"}));
    EXPECT_EQ(read.error().text.find("title"), std::string::npos) << read.error().text;
}

TEST(EventRecord, EnumerationObjectFormSelectsTheVariant) {
    // full_event has Transparency::Free, so reading Busy proves that the object form was used.
    auto read = read_value<Event>(with(to_value(full_event()), "transparency", parse(R"({"Busy":null})")));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->transparency, Transparency::Busy);
}

// The last two of the 26 values, os_index_state and os_index_at, may be cut from the end, so
// lengths 24, 25 and 26 read and 23 and 27 do not.
TEST(EventRecord, ArrayFormMayLeaveOffOnlyTheIndexKeys) {
    const Event e = full_event();
    JsonValue::Array all = to_array(e);
    ASSERT_EQ(all.size(), 26U);
    auto whole = read_value<Event>(JsonValue(all));
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*whole, e);

    // Copies the first n values of the full array. n must not exceed the size of that array, or
    // the end iterator would lie outside it.
    auto of_size = [&](std::size_t n) { return JsonValue(JsonValue::Array(all.begin(), all.begin() + n)); };
    auto without_at = read_value<Event>(of_size(25));
    ASSERT_TRUE(without_at) << without_at.error().message();
    EXPECT_EQ(without_at->os_index_state, OsIndexState::Stale);
    EXPECT_FALSE(without_at->os_index_at);
    auto without_index = read_value<Event>(of_size(24));
    ASSERT_TRUE(without_index) << without_index.error().message();
    // At 24 values etag is the last one left, so this shows that nothing before the index keys was
    // lost or shifted.
    EXPECT_EQ(without_index->etag, e.etag);
    EXPECT_FALSE(without_index->os_index_state);
    EXPECT_FALSE(without_index->os_index_at);

    // The value cut here is etag. An object may omit that key, but an array must keep its place,
    // with null if need be.
    EXPECT_TRUE(fails_with(read_value<Event>(of_size(23)), JsonErrorKind::WrongLength, {"23", "26"}));
    all.push_back(nullptr);
    EXPECT_TRUE(fails_with(read_value<Event>(JsonValue(all)), JsonErrorKind::WrongLength, {"27"}));
}

// The braces at the call let E be deduced, so the values in one call must share one enumeration.
// The results keep their JSON quotes, which is why the expected strings contain them.
template <class E>
std::vector<std::string> json_names_of(std::initializer_list<E> values) {
    std::vector<std::string> out;
    for (E v : values) out.push_back(write_json(v));
    return out;
}

TEST(EventEnumerations, JsonNamesAreTheVariantNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(json_names_of({AttendeeKind::Individual, AttendeeKind::Room, AttendeeKind::Resource}),
              (V{R"("Individual")", R"("Room")", R"("Resource")"}));
    EXPECT_EQ(json_names_of(
                  {AttendeeRole::Chair, AttendeeRole::Required, AttendeeRole::Optional, AttendeeRole::NonParticipant}),
              (V{R"("Chair")", R"("Required")", R"("Optional")", R"("NonParticipant")"}));
    EXPECT_EQ(json_names_of({PartStat::NeedsAction, PartStat::Accepted, PartStat::Declined, PartStat::Tentative,
                             PartStat::Delegated}),
              (V{R"("NeedsAction")", R"("Accepted")", R"("Declined")", R"("Tentative")", R"("Delegated")"}));
    EXPECT_EQ(json_names_of({EventStatus::Tentative, EventStatus::Confirmed, EventStatus::Cancelled}),
              (V{R"("Tentative")", R"("Confirmed")", R"("Cancelled")"}));
    EXPECT_EQ(json_names_of({Transparency::Free, Transparency::Busy}), (V{R"("Free")", R"("Busy")"}));

    // The store keeps these as their quoted JSON names and reads them back with the text reader.
    EXPECT_EQ(read_json_text<PartStat>(R"("NeedsAction")"), PartStat::NeedsAction);
    EXPECT_EQ(read_json_text<EventStatus>(R"("Tentative")"), EventStatus::Tentative);
    // The text reader is as strict about case as the value reader, so a stored name in lower case
    // would not load.
    EXPECT_TRUE(fails_with(read_json_text<PartStat>(R"("needsaction")"), JsonErrorKind::UnknownVariant,
                           {"NeedsAction", "Accepted", "Declined", "Tentative", "Delegated"}));
}

TEST(EventDetailRecord, WritesEventThenRevision) {
    EventDetail detail{bare_event(), Fingerprint{}};
    // Setting the last of the 32 bytes to 255 shows the byte order in the output and that bytes
    // are written as unsigned numbers, 255 and not -1.
    detail.revision.bytes[31] = 255;
    const auto text = write_json(detail);
    const std::string revision = R"(,"revision":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]})";
    // The nested event must be written exactly as it is on its own, so the expected text reuses
    // write_json.
    EXPECT_EQ(text, R"({"event":)" + write_json(bare_event()) + revision);
}

TEST(AttendeeRecord, CanonicalTextIsExact) {
    // The values differ from the ones a reader might fill in, such as Individual for kind, so a
    // field the writer ignored would show up in the text.
    const Attendee a{{"Bo", "bo@example.org"}, AttendeeKind::Resource, AttendeeRole::Chair, PartStat::Delegated, true};
    EXPECT_EQ(write_json(a), R"({"address":{"name":"Bo","email":"bo@example.org"},"kind":"Resource","role":"Chair",)"
                             R"("partstat":"Delegated","rsvp":true})");
}

// kind is the one key of an attendee that the tests allow to be absent, and it then means
// Individual. The same input goes through both readers, so the default cannot depend on which one
// is used.
TEST(AttendeeRecord, KindDefaultsToIndividualAndOthersAreRequired) {
    const std::string address = R"({"name":null,"email":"a@example.org"})";
    auto no_kind =
        read_value<Attendee>(R"({"address":)" + address + R"(,"role":"Optional","partstat":"Declined","rsvp":false})");
    ASSERT_TRUE(no_kind) << no_kind.error().message();
    EXPECT_EQ(no_kind->kind, AttendeeKind::Individual);
    EXPECT_EQ(no_kind->role, AttendeeRole::Optional);

    auto from_text = read_json_text<Attendee>(R"({"address":)" + address +
                                              R"(,"role":"Optional","partstat":"Declined","rsvp":false})");
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(from_text->kind, AttendeeKind::Individual);

    // The three refusals separate the errors: an absent rsvp is a missing key, "yes" for it is a
    // wrong type, and "chair" is an unknown variant because names match by case.
    EXPECT_TRUE(fails_with(
        read_value<Attendee>(R"({"address":)" + address + R"(,"kind":"Room","role":"Chair","partstat":"Accepted"})"),
        JsonErrorKind::MissingKey, {"rsvp"}));
    EXPECT_TRUE(fails_with(
        read_value<Attendee>(R"({"address":)" + address + R"(,"role":"Chair","partstat":"Accepted","rsvp":"yes"})"),
        JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(
        read_value<Attendee>(R"({"address":)" + address + R"(,"role":"chair","partstat":"Accepted","rsvp":true})"),
        JsonErrorKind::UnknownVariant, {"Chair", "Required", "Optional", "NonParticipant"}));
}

// Negative minutes are valid and must keep their sign through reading and writing.
TEST(ReminderRecord, MinutesBeforeIsASigned32BitInteger) {
    auto negative = read_json_text<Reminder>(R"({"minutes_before":-15})");
    ASSERT_TRUE(negative) << negative.error().message();
    EXPECT_EQ(negative->minutes_before, -15);
    EXPECT_FALSE(negative->description);
    EXPECT_EQ(write_json(*negative), R"({"minutes_before":-15,"description":null})");

    // 2147483648 is one above the largest signed 32-bit integer, so the type fits but the value
    // does not. 15.0 is refused by type although it is a whole number, because it is written with
    // a fraction.
    EXPECT_TRUE(fails_with(read_value<Reminder>(R"({"minutes_before":2147483648})"), JsonErrorKind::WrongValue));
    EXPECT_TRUE(fails_with(read_value<Reminder>(R"({"minutes_before":15.0})"), JsonErrorKind::WrongType));
    // The lowest 32-bit value still reads, so the range check must not cut off the negative end by
    // one.
    auto lowest = read_value<Reminder>(R"({"minutes_before":-2147483648,"description":"x"})");
    ASSERT_TRUE(lowest) << lowest.error().message();
    EXPECT_EQ(lowest->minutes_before, INT32_MIN);
}

TEST(CalendarRecord, RoundTripsAndReadsOptionalKeysAsAbsent) {
    // The values are positional, and the three booleans in a row are all true, so the exact text
    // below proves their key names but would not notice two of them swapped.
    const Calendar c{LocalId(5),         LocalId(1), "Work", "#E1190E", RemoteRef{LocalId(1), "/cal/work/", "rev"},
                     std::string("tok"), true,       true,   true,      std::string("owner@example.org")};
    EXPECT_EQ(write_json(c),
              R"({"id":"5","account_id":"1","name":"Work","colour":"#E1190E",)"
              R"("remote":{"account_id":"1","remote_id":"/cal/work/","remote_rev":"rev"},"sync_token":"tok",)"
              R"("is_default":true,"can_write":true,"is_shared":true,"owner":"owner@example.org"})");
    auto back = read_value<Calendar>(to_value(c));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);

    // Without these two keys the calendar still reads; colour, removed further down, is required.
    auto bare = read_value<Calendar>(without(to_value(c), {"owner", "sync_token"}));
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_FALSE(bare->owner);
    EXPECT_FALSE(bare->sync_token);

    EXPECT_TRUE(
        fails_with(read_value<Calendar>(without(to_value(c), {"colour"})), JsonErrorKind::MissingKey, {"colour"}));
    // The value dropped is owner, which an object may omit, but the array form of a calendar needs
    // all ten values.
    auto short_array = to_array(c);
    short_array.pop_back();
    EXPECT_TRUE(fails_with(read_value<Calendar>(JsonValue(short_array)), JsonErrorKind::WrongLength, {"9", "10"}));
}

// Each busy window is an object with the keys from and to, and an attendee with no busy time gets
// an empty list, not null or a missing key.
TEST(FreeBusyRecord, WritesBusyWindowsAsFromTo) {
    const FreeBusy fb{"ada@example.org", {DateRange{at("2024-05-01T10:00:00Z"), at("2024-05-01T10:30:00Z")}}};
    EXPECT_EQ(write_json(fb),
              R"({"attendee":"ada@example.org","busy":[{"from":"2024-05-01T10:00:00Z","to":"2024-05-01T10:30:00Z"}]})");
    EXPECT_EQ(write_json(FreeBusy{"b@example.org", {}}), R"({"attendee":"b@example.org","busy":[]})");
}

}  // namespace event_records_test
}  // namespace quillpost::contracts
