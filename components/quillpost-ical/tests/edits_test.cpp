/*
 * Checks edits made directly in calendar text, where everything outside the touched lines has to
 * stay byte for byte the same. An event is chosen by its zero-based position, and its direct lines
 * are listed with their offsets into the given text. The next sequence number is worked out from
 * such a list, and stamping an edit replaces or adds the bookkeeping lines of the chosen event.
 * Text that is badly nested or has a repeated stamp line is refused rather than edited.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/edits.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace edits_test {

using testing::failure_of;

const Instant kNow = Instant::from_unix(1714564800);  // 2024-05-01T12:00:00Z

// The event inside the time zone is a decoy that must not be counted, or each index would be off
// by one. The two real events share a UID, so the position alone tells them apart. The second has
// a folded property and a nested alarm.
const std::string kResource =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:VEVENT\r\nUID:not-counted\r\nEND:VEVENT\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:m\r\n"
    "DTSTART:20240101T090000Z\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:m\r\n"
    "RECURRENCE-ID:20240108T090000Z\r\n"
    "DESCRIPTION:one\r\n two\r\n three\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
    "SEQUENCE:2\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(LocateEventLines, ListsTheDirectLinesOfTheChosenEvent) {
    auto located = locate_event_lines(kResource, 1);
    ASSERT_TRUE(located.has_value()) << failure_of(located);
    std::vector<std::string> texts;
    for (const EditableLine& line : located->lines) texts.push_back(line.text);
    // Unfolding removes each line break together with the one blank after it, hence onetwothree.
    // The nested alarm is one entry under its component name; its inner lines are not listed.
    EXPECT_EQ(texts, (std::vector<std::string>{"UID:m", "RECURRENCE-ID:20240108T090000Z", "DESCRIPTION:onetwothree",
                                               "VALARM", "SEQUENCE:2"}));
    // The offsets refer to the text as stored, still folded. The range runs up to but not
    // including end and takes in the final CRLF, so cutting it removes the whole property.
    const EditableLine& description = located->lines[2];
    EXPECT_EQ(kResource.substr(description.start, description.end - description.start),
              "DESCRIPTION:one\r\n two\r\n three\r\n");
    // For a nested component the range runs from its BEGIN line through its END line, so it can be
    // handled as one unit.
    const EditableLine& alarm = located->lines[3];
    EXPECT_EQ(kResource.substr(alarm.start, alarm.end - alarm.start),
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n");
    // This offset is the start of the END line, the place where new lines still fall inside the
    // event.
    EXPECT_EQ(kResource.substr(located->end_line_start, 12), "END:VEVENT\r\n");
    EXPECT_EQ(editable_line_name("DTSTART;TZID=X:1"), "DTSTART");
    // Names come back in upper case, so they can be compared whatever the spelling in the text.
    EXPECT_EQ(editable_line_name("x-thing:1"), "X-THING");
}

TEST(LocateEventLines, Refusals) {
    EXPECT_EQ(failure_of(locate_event_lines(kResource, 2)), "Protocol: Calendar component not found for edit");
    // The END:VALARM has no matching BEGIN; guessing which component it closes could put an edit
    // in the wrong event.
    std::string bad = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    EXPECT_EQ(failure_of(locate_event_lines(bad, 0)), "Protocol: Invalid calendar nesting for edit");
}

TEST(LocateEventLines, HandlesBareLineFeedsAndLowerCaseKeywords) {
    // The last line has no line break, and the first event is in lower case. If that event were
    // missed, index 1 would not exist.
    std::string text =
        "BEGIN:VCALENDAR\nbegin:vevent\nUID:a\nend:vevent\nBEGIN:VEVENT\nUID:b\nEND:VEVENT\nEND:VCALENDAR";
    auto located = locate_event_lines(text, 1);
    ASSERT_TRUE(located.has_value()) << failure_of(located);
    ASSERT_EQ(located->lines.size(), 1u);
    EXPECT_EQ(located->lines[0].text, "UID:b");
}

// Blanks after a component name do not count for the parser, so they must not for the edits either: the index
// would point at another event than the normalised calendar's.
TEST(LocateEventLines, ReadsComponentNamesAsTheParserDoes) {
    std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT \r\nUID:a\r\nEND:VEVENT\t\r\n"
        "BEGIN:VEVENT\r\nUID:b\r\nBEGIN:VALARM \r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto located = locate_event_lines(text, 1);
    ASSERT_TRUE(located.has_value()) << failure_of(located);
    ASSERT_EQ(located->lines.size(), 2u);
    EXPECT_EQ(located->lines[0].text, "UID:b");
    EXPECT_EQ(editable_line_name(located->lines[1].text), "VALARM");
    // The blank after VALARM is ignored for the name but stays within the range, as the offsets
    // describe the text exactly as given.
    EXPECT_EQ(text.substr(located->lines[1].start, located->lines[1].end - located->lines[1].start),
              "BEGIN:VALARM \r\nACTION:DISPLAY\r\nEND:VALARM\r\n");
    EXPECT_EQ(failure_of(locate_event_lines(text, 2)), "Protocol: Calendar component not found for edit");
}

TEST(EventSequence, FollowsTheStoredValue) {
    struct Case {
        const char* line;
        std::string expected;
    };
    // A missing SEQUENCE counts as 0, so the next one is 1. A plus sign, leading zeros and
    // parameters are accepted. 2147483646 can still go up by one, but 2147483647, the largest
    // signed 32-bit value, has no successor and is refused.
    const Case cases[] = {
        {nullptr, "1"},
        {"SEQUENCE:+7", "8"},
        {"SEQUENCE:007", "8"},
        {"SEQUENCE:2147483646", "2147483647"},
        {"SEQUENCE;X-A=1:3", "4"},
        {"SEQUENCE:2147483647", "Protocol: Invalid or exhausted event sequence"},
        {"SEQUENCE:-1", "Protocol: Invalid or exhausted event sequence"},
        {"SEQUENCE:", "Protocol: Invalid or exhausted event sequence"},
        {"SEQUENCE:1a", "Protocol: Invalid or exhausted event sequence"},
    };
    for (const Case& c : cases) {
        std::vector<EditableLine> lines{{"UID:a", 0, 0}};
        if (c.line) lines.push_back({c.line, 0, 0});
        auto next = next_event_sequence("", lines);
        // Numbers and failures are both turned into text, so one column can hold either outcome.
        EXPECT_EQ(next ? std::to_string(*next) : failure_of(next), c.expected) << (c.line ? c.line : "none");
    }
}

TEST(StampEventEdit, CancelsOnlyTheChosenEvent) {
    // Without an extra line the edit is a cancellation, which is what adds the STATUS line.
    auto result = stamp_event_edit(kResource, 1, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    std::string expected = kResource;
    // The expected text is the whole resource with one replacement, so a change anywhere else
    // fails the test. SEQUENCE is replaced where it stands; the three lines the event lacks are
    // added before its END.
    expected.replace(expected.find("SEQUENCE:2\r\n"), 12,
                     "SEQUENCE:3\r\nDTSTAMP:20240501T120000Z\r\nLAST-MODIFIED:20240501T120000Z\r\n"
                     "STATUS:CANCELLED\r\n");
    EXPECT_EQ(*result, expected);
}

TEST(StampEventEdit, AddsTheExtraLineLastAndKeepsStatus) {
    std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSTATUS:CONFIRMED\r\nLAST-MODIFIED:x\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // With an extra line the event is not cancelled, so CONFIRMED remains. LAST-MODIFIED is
    // replaced in place although its old value is unreadable; DTSTAMP and SEQUENCE are added, and
    // the extra line follows them.
    auto result = stamp_event_edit(text, 0, "EXDATE:20240101T000000Z", kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    EXPECT_EQ(*result,
              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSTATUS:CONFIRMED\r\nLAST-MODIFIED:20240501T120000Z\r\n"
              "DTSTAMP:20240501T120000Z\r\nSEQUENCE:1\r\nEXDATE:20240101T000000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

TEST(StampEventEdit, RefusesDuplicateStampLines) {
    // With two DTSTAMP lines there is no telling which one to replace, so the edit fails and
    // returns no text.
    std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTAMP:1\r\nDTSTAMP:2\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    EXPECT_EQ(failure_of(stamp_event_edit(text, 0, std::nullopt, kNow)),
              "Protocol: Duplicate event property prevents safe editing");
}

}  // namespace edits_test
}  // namespace quillpost::ical
