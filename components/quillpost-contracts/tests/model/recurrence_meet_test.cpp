/*
 * Pins down the JSON form of recurrence rules and meeting links by writing records, comparing the
 * text byte for byte, and reading texts back. Readings take two routes: read_value first parses
 * the text into a JsonValue and reads the record from that, while read_json_text goes from the
 * text to the record directly. Refused inputs are mostly checked through fails_with, which looks
 * at the error's kind and at words its text must carry. The tests share no state and can run in
 * any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/recurrence.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace recurrence_meet_test {

using json::JsonErrorKind;
using json::read_json_text;
using json::write_json;
using testing::at;
using testing::fails_with;
using testing::read_value;

// An absent rule is written as null and an empty date list as [], so the three keys appear in the
// output whether or not they hold anything.
TEST(RecurrenceRecord, Writing) {
    EXPECT_EQ(write_json(Recurrence{"FREQ=WEEKLY;BYDAY=MO", {}, {at("2024-05-06T09:00:00Z")}}),
              R"({"rrule":"FREQ=WEEKLY;BYDAY=MO","rdates":[],"exdates":["2024-05-06T09:00:00Z"]})");
    EXPECT_EQ(write_json(Recurrence{std::nullopt, {at("2024-05-06T09:00:00Z")}, {}}),
              R"({"rrule":null,"rdates":["2024-05-06T09:00:00Z"],"exdates":[]})");
}

TEST(RecurrenceRecord, Reading) {
    // Only rrule may be left out of the object. Both date lists must be present even when empty,
    // as the MissingKey checks below show.
    auto dates_only = read_value<Recurrence>(R"({"rdates":[],"exdates":[]})");
    ASSERT_TRUE(dates_only) << dates_only.error().message();
    EXPECT_EQ(*dates_only, (Recurrence{std::nullopt, {}, {}}));

    // A space in place of the T and an offset other than Z are both accepted. 11:00 at +02:00 is
    // 09:00 UTC, so the value equals the Z form and is written back as it.
    auto shifted = read_json_text<Recurrence>(R"({"rrule":null,"rdates":[],"exdates":["2024-05-06 11:00:00+02:00"]})");
    ASSERT_TRUE(shifted) << shifted.error().message();
    ASSERT_EQ(shifted->exdates.size(), 1U);
    EXPECT_EQ(shifted->exdates[0], at("2024-05-06T09:00:00Z"));
    EXPECT_EQ(write_json(*shifted), R"({"rrule":null,"rdates":[],"exdates":["2024-05-06T09:00:00Z"]})");

    EXPECT_TRUE(fails_with(read_value<Recurrence>(R"({"rrule":"FREQ=DAILY","rdates":[]})"), JsonErrorKind::MissingKey,
                           {"exdates"}));
    EXPECT_TRUE(fails_with(read_value<Recurrence>(R"({"rrule":"FREQ=DAILY","exdates":[]})"), JsonErrorKind::MissingKey,
                           {"rdates"}));
    EXPECT_TRUE(fails_with(read_value<Recurrence>(R"({"rdates":[],"exdates":[20240506]})"), JsonErrorKind::WrongType));
    // A date without a time is refused as well; only the failure is checked here, not its kind.
    EXPECT_FALSE(read_value<Recurrence>(R"({"rdates":[],"exdates":["2024-05-06"]})"));
    // An array needs a value for each of the three fields, and the error must name both the length
    // found, 2, and the length expected, 3.
    EXPECT_TRUE(fails_with(read_value<Recurrence>(R"(["FREQ=DAILY",[]])"), JsonErrorKind::WrongLength, {"2", "3"}));

    auto array_form = read_value<Recurrence>(R"(["FREQ=DAILY",[],[]])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->rrule, "FREQ=DAILY");
}

TEST(MeetLinkRecord, RoundTripAndReading) {
    const MeetLink link{MeetProvider::Ruzuvir, "https://meet.example.org/r/1", "r1"};
    EXPECT_EQ(write_json(link), R"({"provider":"Ruzuvir","url":"https://meet.example.org/r/1","room_id":"r1"})");
    auto back = read_json_text<MeetLink>(write_json(link));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, link);

    // A missing room_id reads as no value and is then written as an explicit null, so the output
    // holds one key more than the input did.
    auto no_room = read_value<MeetLink>(R"({"provider":"Other","url":"https://x.example"})");
    ASSERT_TRUE(no_room) << no_room.error().message();
    EXPECT_FALSE(no_room->room_id);
    EXPECT_EQ(write_json(*no_room), R"({"provider":"Other","url":"https://x.example","room_id":null})");

    // A variant may also come as an object with the variant's name as its one key and null as its
    // value; it reads the same as the plain string.
    auto object_variant = read_value<MeetLink>(R"({"provider":{"Ruzuvir":null},"url":"u"})");
    ASSERT_TRUE(object_variant) << object_variant.error().message();
    EXPECT_EQ(object_variant->provider, MeetProvider::Ruzuvir);

    // Variant names are case-sensitive. The error must name the refused word and both accepted
    // ones.
    EXPECT_TRUE(fails_with(read_value<MeetLink>(R"({"provider":"ruzuvir","url":"u"})"), JsonErrorKind::UnknownVariant,
                           {"ruzuvir", "Ruzuvir", "Other"}));
    EXPECT_TRUE(fails_with(read_value<MeetLink>(R"({"url":"u"})"), JsonErrorKind::MissingKey, {"provider"}));
    EXPECT_TRUE(fails_with(read_value<MeetLink>(R"({"provider":"Other"})"), JsonErrorKind::MissingKey, {"url"}));
    // Although room_id may be left out of an object, an array still has to hold all three values.
    EXPECT_TRUE(fails_with(read_value<MeetLink>(R"(["Other","u"])"), JsonErrorKind::WrongLength, {"2", "3"}));
}

}  // namespace recurrence_meet_test
}  // namespace quillpost::contracts
