/*
 * These tests check what survives when an event is copied from one calendar to another. Most
 * inputs are kSource or an edited copy of it, made with replaced() so that each case differs from
 * the source in one known way. The tests cover listing the properties the event model does not
 * carry, judging whether a copy kept the details, writing events as canonical records, and merging
 * lost conference lines back into a calendar. Functions that take parsed calendars get them
 * through normalized(), while event_details_preserved takes the raw text.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/transfer.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace transfer_test {

using testing::failure_of;
using testing::normalized;

// Changes the first match only. Text that is not found is recorded as a test failure, since an
// edit that did nothing would leave a case comparing the source with itself.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The guard is needed because replacing at npos would throw and hide the failure recorded
    // above.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A series of five Mondays at 09:00 Berlin time, which is 07:00 UTC in June. The exclusions name
// 10 and 17 June by that UTC time, and the second event moves the 24 June occurrence from 07:00 to
// 08:00 UTC. The escaped line break after Notes, the unsorted parameters of X-CUSTOM and the two
// differing alarms are there for single cases further down.
const std::string kSource =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:abc\r\nDTSTAMP:20240101T000000Z\r\nSEQUENCE:1\r\n"
    "DTSTART;TZID=Europe/Berlin:20240603T090000\r\nDTEND;TZID=Europe/Berlin:20240603T100000\r\n"
    "SUMMARY:Plan\r\nDESCRIPTION:Notes\\n\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=5;BYDAY=MO\r\nEXDATE:20240610T070000Z,20240617T070000Z\r\n"
    "CATEGORIES:Work\r\nX-CUSTOM;B=2;A=1:value\r\n"
    "ATTENDEE;CN=Ann;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bob;PARTSTAT=TENTATIVE:mailto:bob@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:First\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:Second\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:abc\r\nRECURRENCE-ID:20240624T070000Z\r\nDTSTART:20240624T080000Z\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(CheckTransferableRecurrence, ListsThePropertiesTheModelDoesNotCarry) {
    std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:abc\r\nDTSTART:20240603T090000Z\r\nCATEGORIES:Work\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=END:-PT15M\r\nDTSTAMP:20240101T000000Z\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:abc\r\nRECURRENCE-ID:20240610T090000Z\r\nDTSTART:20240610T100000Z\r\n"
        "X-NOTE:moved\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto lines = check_transferable_recurrence(normalized(text));
    ASSERT_TRUE(lines.has_value()) << failure_of(lines);
    // Each entry holds the UID, the recurrence id or None, the path to the property, its
    // parameters and its value. The semicolon stays even when there are no parameters, as in
    // "CATEGORIES;:Work". UID, DTSTART and the DTSTAMP inside the alarm are not listed, but the
    // alarm's action and its trigger relative to the end are.
    EXPECT_EQ(*lines, (std::vector<std::string>{
                          "abc:None/CATEGORIES;:Work",
                          "abc:None/VALARM/ACTION;:DISPLAY",
                          "abc:None/VALARM/TRIGGER;RELATED=END:-PT15M",
                          "abc:Some(2024-06-10T09:00:00Z)/X-NOTE;:moved",
                      }));
    // An EXRULE makes the whole call fail instead of adding one more line to the list, even with
    // an ordinary RRULE beside it.
    std::string legacy = replaced(text, "CATEGORIES:Work\r\n", "RRULE:FREQ=DAILY\r\nEXRULE:FREQ=WEEKLY\r\n");
    EXPECT_EQ(failure_of(check_transferable_recurrence(normalized(legacy))),
              "Unsupported: Transferring this recurrence rule");
}

TEST(EventDetailsPreserved, JudgesCopies) {
    struct Case {
        const char* what;
        std::string copy;
        std::string expected;
    };
    // Cuts the text at the two BEGIN:VEVENT lines and at END:VCALENDAR, then joins the pieces with
    // the two event blocks exchanged. Searching from first + 1 keeps the second search from
    // finding the first event again.
    std::string reordered_events = kSource;
    {
        std::size_t first = reordered_events.find("BEGIN:VEVENT");
        std::size_t second = reordered_events.find("BEGIN:VEVENT", first + 1);
        std::size_t end = reordered_events.find("END:VCALENDAR");
        reordered_events = reordered_events.substr(0, first) + reordered_events.substr(second, end - second) +
                           reordered_events.substr(first, second - first) + reordered_events.substr(end);
    }
    // Exchanges the two alarms by swapping their descriptions and then their triggers. Since
    // replaced() changes only the first match, @ holds one value while the other is moved;
    // otherwise both alarms would read First for a moment and the next edit could hit the wrong
    // one. The result is 5 minutes with Second, followed by 15 minutes with First.
    std::string swapped_alarms =
        replaced(replaced(kSource, "DESCRIPTION:First", "DESCRIPTION:@"), "DESCRIPTION:Second", "DESCRIPTION:First");
    swapped_alarms =
        replaced(replaced(swapped_alarms, "TRIGGER:-PT15M", "TRIGGER:-PT@"), "TRIGGER:-PT5M", "TRIGGER:-PT15M");
    swapped_alarms =
        replaced(replaced(swapped_alarms, "TRIGGER:-PT@", "TRIGGER:-PT5M"), "DESCRIPTION:@", "DESCRIPTION:Second");
    // A copy may gain an X- property but may not lose a property or an event. The order of
    // parameters, rule parts, exclusions, attendees and events does not matter, while the order of
    // alarms does. DTSTAMP, SEQUENCE and LAST-MODIFIED may change freely, and so may a line break
    // at the end of the description.
    const Case cases[] = {
        {"identical", kSource, "true"},
        {"an added X- property", replaced(kSource, "CATEGORIES", "X-MINE:1\r\nCATEGORIES"), "true"},
        {"CATEGORIES dropped", replaced(kSource, "CATEGORIES:Work\r\n", ""), "false"},
        {"X- property dropped", replaced(kSource, "X-CUSTOM;B=2;A=1:value\r\n", ""), "false"},
        {"parameters reordered", replaced(kSource, "X-CUSTOM;B=2;A=1", "X-CUSTOM;A=1;B=2"), "true"},
        {"rule parts reordered", replaced(kSource, "FREQ=WEEKLY;COUNT=5;BYDAY=MO", "BYDAY=MO;FREQ=WEEKLY;COUNT=5"),
         "true"},
        {"exdates split and reordered",
         replaced(kSource, "EXDATE:20240610T070000Z,20240617T070000Z",
                  "EXDATE:20240617T070000Z\r\nEXDATE:20240610T070000Z"),
         "true"},
        {"attendees reordered",
         replaced(replaced(kSource, "ATTENDEE;CN=Ann;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n", ""),
                  "BEGIN:VALARM",
                  "ATTENDEE;CN=Ann;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\nBEGIN:VALARM"),
         "true"},
        {"events reordered", reordered_events, "true"},
        {"alarms reordered", swapped_alarms, "false"},
        {"trailing line break lost", replaced(kSource, "Notes\\n", "Notes"), "true"},
        {"stamps changed",
         replaced(replaced(kSource, "DTSTAMP:20240101T000000Z", "DTSTAMP:20250101T000000Z"), "SEQUENCE:1",
                  "SEQUENCE:9\r\nLAST-MODIFIED:20250101T000000Z"),
         "true"},
        {"one event fewer",
         replaced(kSource,
                  "BEGIN:VEVENT\r\nUID:abc\r\nRECURRENCE-ID:20240624T070000Z\r\n"
                  "DTSTART:20240624T080000Z\r\nEND:VEVENT\r\n",
                  ""),
         "false"},
        {"title changed", replaced(kSource, "SUMMARY:Plan", "SUMMARY:Plans"), "false"},
        {"copy with EXRULE", replaced(kSource, "CATEGORIES", "EXRULE:FREQ=YEARLY\r\nCATEGORIES"),
         "Unsupported: Transferring this recurrence rule"},
    };
    for (const Case& c : cases) {
        auto result = event_details_preserved(kSource, c.copy);
        // Folds the three outcomes, preserved, not preserved and refused, into one string so that
        // a single table can expect any of them.
        EXPECT_EQ(result ? (*result ? "true" : "false") : failure_of(result), c.expected) << c.what;
    }
    // The EXRULE is now in the source. Compared with kSource, which matches it otherwise, the call
    // is refused; compared with a copy that lacks CATEGORIES and has another title, it answers
    // false. A visible difference can therefore settle the result before the rule is refused.
    std::string legacy_source = replaced(kSource, "CATEGORIES", "EXRULE:FREQ=YEARLY\r\nCATEGORIES");
    std::string plain_copy = replaced(kSource, "CATEGORIES:Work\r\n", "");
    EXPECT_EQ(failure_of(event_details_preserved(legacy_source, kSource)),
              "Unsupported: Transferring this recurrence rule");
    auto differing = event_details_preserved(legacy_source, replaced(plain_copy, "SUMMARY:Plan", "SUMMARY:X"));
    ASSERT_TRUE(differing.has_value()) << failure_of(differing);
    EXPECT_FALSE(*differing);
}

TEST(EventDetailRecords, WritesTheCanonicalArray) {
    auto records = event_detail_records(normalized(kSource).events);
    ASSERT_TRUE(records.has_value()) << failure_of(records);
    ASSERT_EQ(records->size(), 2u);
    // The moved occurrence comes first although kSource lists it second, which agrees with text
    // order: after the shared UID, an empty title sorts before "Plan". It has no DTEND, so its end
    // equals its start.
    EXPECT_EQ((*records)[0],
              R"(["abc","","","","2024-06-24T08:00:00Z","2024-06-24T08:00:00Z",false,"2024-06-24T07:00:00Z",false,)"
              R"(null,[],[],"Confirmed","Busy",null,[],null,null])");
    // Times are written in UTC, with the zone name kept in the last field. The line break after
    // Notes is gone, and the rule parts stand in alphabetical order, so equal rules written
    // differently give the same text. Bob has no ROLE and is recorded as Required. Attendees are
    // JSON text inside strings, whereas alarms are plain objects. CATEGORIES and X-CUSTOM leave no
    // trace here, so a copy that drops them cannot be told apart by these records alone.
    EXPECT_EQ(
        (*records)[1],
        R"(["abc","Plan","Notes","","2024-06-03T07:00:00Z","2024-06-03T08:00:00Z",false,null,false,null,)"
        R"(["{\"address\":{\"name\":\"Ann\",\"email\":\"ann@example.com\"},\"kind\":\"Individual\",\"role\":\"Chair\",\"partstat\":\"Accepted\",\"rsvp\":false}",)"
        R"("{\"address\":{\"name\":\"Bob\",\"email\":\"bob@example.com\"},\"kind\":\"Individual\",\"role\":\"Required\",\"partstat\":\"Tentative\",\"rsvp\":false}"],)"
        R"([{"description":"First","minutes_before":15},{"description":"Second","minutes_before":5}],)"
        R"("Confirmed","Busy",null,[],)"
        R"({"exdates":["2024-06-10T07:00:00Z","2024-06-17T07:00:00Z"],"rdates":[],"rrule":"BYDAY=MO;COUNT=5;FREQ=WEEKLY"},)"
        R"("Europe/Berlin"])");
}

TEST(RestoreConferenceLines, PutsBackWhatTheServerDropped) {
    // The reference uses CRLF and a folded link, while the target uses bare LF, so the merge has
    // to cope with both line endings.
    std::string reference =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:c\r\nDTSTART:20240603T090000Z\r\n"
        "CONFERENCE;VALUE=URI;FEATURE=VIDEO:https://meet.example/a-rather-long-room-path-that-wil\r\n"
        " l-be-folded\r\nX-RUZUVIR-MEET-ROOM:room-9\r\nCONFERENCE:https://meet.example/second\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string target =
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:c\nDTSTART:20240603T090000Z\nSUMMARY:From server\n"
        "END:VEVENT\nEND:VCALENDAR\n";
    auto restored = merge_conference_lines(normalized(target), normalized(reference));
    ASSERT_TRUE(restored.has_value()) << failure_of(restored);
    // The lines go in just before END:VEVENT, in the order of the reference. They take on the LF
    // endings of the target but keep the fold where it was.
    EXPECT_EQ(*restored,
              "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:c\nDTSTART:20240603T090000Z\nSUMMARY:From server\n"
              "CONFERENCE;VALUE=URI;FEATURE=VIDEO:https://meet.example/a-rather-long-room-path-that-wil\n"
              " l-be-folded\nX-RUZUVIR-MEET-ROOM:room-9\nCONFERENCE:https://meet.example/second\n"
              "END:VEVENT\nEND:VCALENDAR\n");

    // One CONFERENCE line in the target is enough to leave it alone: neither the other links nor
    // the room line are added, and the text comes back unchanged.
    std::string has_link = replaced(target, "SUMMARY", "CONFERENCE:https://meet.example/kept\nSUMMARY");
    auto untouched = merge_conference_lines(normalized(has_link), normalized(reference));
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ(*untouched, has_link);
    // Lines are carried over only between matching events; with UID d against c nothing is added.
    std::string stranger = replaced(target, "UID:c", "UID:d");
    auto alone = merge_conference_lines(normalized(stranger), normalized(reference));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(*alone, stranger);
}

}  // namespace transfer_test
}  // namespace quillpost::ical
