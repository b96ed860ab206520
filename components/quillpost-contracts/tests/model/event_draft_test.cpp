/*
 * Checks how an EventDraft is read from JSON: which keys it needs, which texts its start and end
 * accept, and which error wins when several apply. The tests build on a matched pair, the JSON of
 * required_only and the struct of required_only_draft, and vary the JSON with the helpers with and
 * without. The reader is expected to judge each value by itself and not to compare start with end.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace event_draft_test {

using json::JsonErrorKind;
using testing::at;
using testing::fails_with;
using testing::parse;
using testing::read_value;
using testing::to_array;
using testing::with;
using testing::without;

// The twelve required keys and nothing else.
JsonValue required_only() {
    // This must stay in step with required_only_draft: several tests read this value and compare
    // the result with that struct, so a change to one needs the same change in the other.
    return parse(
        R"({"calendar_id":"7","title":"Standup","description":"","location":"","start":"2024-05-01T10:00:00Z",)"
        R"("end":"2024-05-01T10:15:00Z","all_day":false,"attendees":[],"reminders":[],"status":"Confirmed",)"
        R"("transparency":"Busy","attachments":[]})");
}

// The fields not set here, such as description, location, all_day and the lists, rely on the
// defaults of EventDraft being equal to the empty and false values in required_only.
EventDraft required_only_draft() {
    EventDraft d;
    d.calendar_id = LocalId(7);
    d.title = "Standup";
    d.start = at("2024-05-01T10:00:00Z");
    d.end = at("2024-05-01T10:15:00Z");
    d.status = EventStatus::Confirmed;
    d.transparency = Transparency::Busy;
    return d;
}

TEST(EventDraftRecord, RequiredKeysAloneRead) {
    auto read = read_value<EventDraft>(required_only());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, required_only_draft());
}

TEST(EventDraftRecord, EveryFieldReads) {
    // The helper with returns the changed value and does not edit its argument, so each result has
    // to be assigned back. It adds a key such as "id" and replaces one already present, such as
    // "attendees".
    auto value = required_only();
    value = with(value, "id", "12");
    value = with(value, "expected_revision", parse(testing::zeros_array(32)));
    value = with(value, "creation_token", "tok-1");
    value = with(value, "uid", "uid-1");
    // No such time zone exists, so this holds only while the reader takes the name as plain text
    // without looking it up.
    value = with(value, "tz", "Mars/Olympus");
    value = with(value, "recurrence", parse(R"({"rrule":"FREQ=DAILY","rdates":[],"exdates":[]})"));
    value = with(value, "recurrence_id", "20240501T100000Z");
    value = with(value, "organizer", parse(R"({"name":"Ada","email":"ada@example.org"})"));
    // The attendee has no "kind" and its address no "name"; the expected value below has
    // Individual and an empty optional in their places.
    value =
        with(value, "attendees",
             parse(R"([{"address":{"email":"b@example.org"},"role":"Required","partstat":"Accepted","rsvp":true}])"));
    value = with(value, "reminders", parse(R"([{"minutes_before":10}])"));
    value = with(value, "meet", parse(R"({"provider":"Other","url":"https://m.example"})"));

    EventDraft expected = required_only_draft();
    expected.id = LocalId(12);
    expected.expected_revision = Fingerprint{};
    expected.creation_token = "tok-1";
    expected.uid = "uid-1";
    expected.tz = "Mars/Olympus";
    expected.recurrence = Recurrence{"FREQ=DAILY", {}, {}};
    expected.recurrence_id = "20240501T100000Z";
    expected.organizer = Address{"Ada", "ada@example.org"};
    expected.attendees = {Attendee{
        {std::nullopt, "b@example.org"}, AttendeeKind::Individual, AttendeeRole::Required, PartStat::Accepted, true}};
    expected.reminders = {Reminder{10, std::nullopt}};
    expected.meet = MeetLink{MeetProvider::Other, "https://m.example", std::nullopt};

    auto read = read_value<EventDraft>(value);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, expected);
}

TEST(EventDraftRecord, OptionalKeysGivenAsNullReadAsMissing) {
    // These nine optional keys and the twelve required ones make up the 21 values of the array
    // form tested at the end.
    for (const char* key : {"id", "expected_revision", "creation_token", "uid", "tz", "recurrence", "recurrence_id",
                            "organizer", "meet"}) {
        auto read = read_value<EventDraft>(with(required_only(), key, nullptr));
        ASSERT_TRUE(read) << key << ": " << read.error().message();
        EXPECT_EQ(*read, required_only_draft()) << key;
    }
}

TEST(EventDraftRecord, ReadingFailures) {
    const auto base = required_only();
    // Keys match by exact case, so "Title" is unknown even beside a valid "title". The number
    // given for start is the Unix time of 2024-05-01T10:00:00Z, the right instant, yet only text
    // is accepted. Values are judged before absent keys are reported: with calendar_id gone and
    // title set to 5, the wrong type wins. An empty object reports calendar_id, the first required
    // key.
    const testing::ReadFailure cases[] = {
        {"empty object", parse("{}"), JsonErrorKind::MissingKey, {"calendar_id"}},
        {"no location", without(base, {"location"}), JsonErrorKind::MissingKey, {"location"}},
        {"no attachments", without(base, {"attachments"}), JsonErrorKind::MissingKey, {"attachments"}},
        {"title null", with(base, "title", nullptr), JsonErrorKind::WrongType, {}},
        {"attendees null", with(base, "attendees", nullptr), JsonErrorKind::WrongType, {}},
        {"all_day as text", with(base, "all_day", "true"), JsonErrorKind::WrongType, {}},
        {"start as number", with(base, "start", 1714557600), JsonErrorKind::WrongType, {}},
        {"capitalised key",
         with(base, "Title", "x"),
         JsonErrorKind::UnknownKey,
         {"Title", "id", "calendar_id", "expected_revision", "recurrence_id", "attachments"}},
        {"wrong value beats missing key",
         with(without(base, {"calendar_id"}), "title", 5),
         JsonErrorKind::WrongType,
         {}},
        {"end is visited before start",
         with(with(base, "start", "2024-13-01T10:00:00Z"), "end", 5),
         JsonErrorKind::WrongType,
         {}},
        {"neither object nor array", JsonValue("draft"), JsonErrorKind::WrongType, {"EventDraft"}},
    };
    testing::expect_read_failures<EventDraft>(cases);
}

TEST(EventDraftRecord, StartAndEndTexts) {
    struct Case {
        const char* text;
        std::optional<const char*> utc;  // the instant read, or a failure
        // Only rows without an instant use this; the default lets the other rows leave it out.
        DateTimeErrorKind error = DateTimeErrorKind::Invalid;
    };
    // The offset is subtracted to get UTC: 10:00 at +02:00 is 08:00, and 10:00 at +23:59 is 10:01
    // on the day before. Text that ends before the offset is complete is too short, and anything
    // but whitespace after a complete offset is too long. The bytes E2 88 92 are the Unicode minus
    // sign, so 10:00:00.5 at -01:30 becomes 11:30:00.5. That literal is split because the hex
    // escape would otherwise swallow the digits 0130.
    const Case cases[] = {
        {"2024-05-01 10:00:00+02:00", "2024-05-01T08:00:00Z"},
        {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00UTC", "2024-05-01T10:00:00Z"},
        {"2024-05-01", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00Zx", std::nullopt, DateTimeErrorKind::TooLong},
        {"2024-13-01T10:00:00Z", std::nullopt, DateTimeErrorKind::OutOfRange},
        {"2024-05-01TAB:00:00Z", std::nullopt, DateTimeErrorKind::Invalid},
        {"2024-05-01T10:00:00 UTC", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00uTc", "2024-05-01T10:00:00Z"},
        {"2024-05-01T12:00:00+0200", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.5\xE2\x88\x92"
         "0130",
         "2024-05-01T11:30:00.5Z"},
        {"2024-05-01T12:00:00\t +02:00 \n", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00 z ", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00+23:59", "2024-04-30T10:01:00Z"},
        {"2024-05-01T10:00:00+24:00", std::nullopt, DateTimeErrorKind::OutOfRange},
        {"2024-05-01T10:00:00-2400", std::nullopt, DateTimeErrorKind::OutOfRange},
        {"2024-05-01T10:00:00+02:60", std::nullopt, DateTimeErrorKind::OutOfRange},
        {"2024-05-01T10:00:00 ", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00+02", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00+02:", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00 UTC x", std::nullopt, DateTimeErrorKind::TooLong},
        {"2024-05-01T10:00:00+020", std::nullopt, DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00+2:00", std::nullopt, DateTimeErrorKind::Invalid},
        {"2024-05-01T10:00:00 GMT", std::nullopt, DateTimeErrorKind::Invalid},
        {"2024-05-01  10:00:00Z", std::nullopt, DateTimeErrorKind::Invalid},
        {" 2024-05-01T10:00:00Z", std::nullopt, DateTimeErrorKind::Invalid},
    };
    for (const auto& c : cases) {
        auto read = read_value<EventDraft>(with(required_only(), "start", c.text));
        if (c.utc) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message();
            EXPECT_EQ(read->start, at(*c.utc)) << c.text;
            // The same text goes into both fields, which shows that end follows the same rules as
            // start.
            auto end = read_value<EventDraft>(with(with(required_only(), "end", c.text), "start", c.text));
            ASSERT_TRUE(end) << c.text << ": " << end.error().message();
            EXPECT_EQ(end->end, at(*c.utc)) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            // The date error is looked for inside the longer JSON error text, so the wording
            // around it is free to change.
            EXPECT_NE(read.error().text.find(datetime_error_message(c.error)), std::string::npos)
                << c.text << ": " << read.error().text;
        }
    }
}

// An end at 09:00 with a start at 10:00 still reads, so code that receives a draft cannot take the
// order of the two for granted.
TEST(EventDraftRecord, EndBeforeStartIsNotTheReadersBusiness) {
    auto read = read_value<EventDraft>(with(required_only(), "end", "2024-05-01T09:00:00Z"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_LT(read->end, read->start);
}

// Unlike the object form, the array form has no optional places: an absent value must be given as
// null, and 20 or 22 values are refused.
TEST(EventDraftRecord, ArrayShapeNeedsExactlyTwentyOneValues) {
    auto values = to_array(required_only_draft());
    ASSERT_EQ(values.size(), 21U);
    auto read = read_value<EventDraft>(JsonValue(values));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, required_only_draft());

    auto shorter = values;
    shorter.pop_back();
    EXPECT_TRUE(fails_with(read_value<EventDraft>(JsonValue(shorter)), JsonErrorKind::WrongLength, {"20", "21"}));
    auto longer = values;
    // The added null carries no data but still counts towards the length.
    longer.push_back(nullptr);
    EXPECT_TRUE(fails_with(read_value<EventDraft>(JsonValue(longer)), JsonErrorKind::WrongLength, {"22"}));
}

}  // namespace event_draft_test
}  // namespace quillpost::contracts
