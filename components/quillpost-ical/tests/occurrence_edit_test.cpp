/*
 * Edits single occurrences of recurring events and checks the result both as text and as a
 * schedule. A stored calendar is normalized, one event's content is taken as an editable copy,
 * changed, and handed to update_event_ical together with a recurrence identity. The returned text
 * is then normalized and expanded again, so an edit must write the right lines and also leave the
 * right times. In the longest test each step works on the text the previous step returned, so its
 * order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/update.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace occurrence_edit_test {

using testing::calendar;
using testing::failure_of;
using testing::normalized;
using testing::utc;

// The edit time handed to the updates. It reaches the output as DTSTAMP:20240501T120000Z, which a
// test below looks for.
const Instant kNow = utc(2024, 5, 1, 12);

// Berlin runs at +01:00 until the last Sunday of March and at +02:00 from then on. 09:00 is
// therefore 08:00Z on 26 March 2024 but 07:00Z on 2 April, and the expected instants below depend
// on that.
const std::string kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19810329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19961027T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// A weekly meeting at 09:00 Berlin time from before the change to summer time (31 March 2024) to after it.
const std::string kBerlinSeries =
    calendar(kBerlinZone +
             "BEGIN:VEVENT\r\nUID:berlin\r\nDTSTAMP:20240101T000000Z\r\nSEQUENCE:2\r\n"
             "DTSTART;TZID=Europe/Berlin:20240319T090000\r\nDTEND;TZID=Europe/Berlin:20240319T093000\r\n"
             "SUMMARY:Stand-up\r\nCATEGORIES:Team\r\nX-OTHER-CLIENT:kept\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
             "EXDATE;TZID=Europe/Berlin:20240409T090000\r\n"
             "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nDESCRIPTION:Soon\r\nEND:VALARM\r\n"
             "END:VEVENT\r\n");

// A failure is recorded and an empty content returned, because ASSERT cannot be used in a function
// that returns a value.
EventContent content_of(const NormalizedEvent& event) {
    auto content = event_content_of(event);
    EXPECT_TRUE(content.has_value()) << failure_of(content);
    return content.value_or(EventContent{});
}

// Flattens a window of the schedule into strings of start seconds, title and identity, so that
// whole schedules can be compared, searched and erased from as plain vectors. An occurrence
// without an identity shows as "-".
std::vector<std::string> described(const NormalizedCalendar& cal, const Instant& from, const Instant& to) {
    auto occurrences = expand_recurrence(cal, from, to, 100);
    EXPECT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    std::vector<std::string> out;
    // EXPECT does not leave the function, so the loop below needs this check before it
    // dereferences.
    if (!occurrences) return out;
    for (const EventOccurrence& o : *occurrences) {
        out.push_back(std::to_string(o.start.unix_seconds()) + " " + o.title + " " + o.recurrence_id.value_or("-"));
    }
    return out;
}

// Builds the string that described makes for one occurrence. The two formats must change together:
// otherwise the checks that an entry is absent would pass without meaning anything.
std::string entry(const Instant& start, std::string_view title, std::string_view identity) {
    return std::to_string(start.unix_seconds()) + " " + std::string(title) + " " + std::string(identity);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One move of one occurrence. The identity passed in and the line written can differ: in the case
// with the Windows zone name the caller says Europe/Berlin, while the override must say W. Europe
// Standard Time.
struct MoveCase {
    const char* name;
    std::string stored;
    std::string identity;
    // The occurrence as the rule generates it, and where it goes.
    Instant old_start;
    // For events with a zone these are true UTC instants: 12:00Z on 2 April is written as 14:00 in
    // Berlin. Floating and all-day times are taken as if they were UTC, so a floating 11:00 is
    // utc(..., 11).
    Instant new_start;
    Instant new_end;
    // Must follow BEGIN:VEVENT directly, whereas start_line may stand anywhere in the override.
    std::string recurrence_line;
    std::string start_line;
};

// Moving one occurrence adds an override after the last VEVENT and leaves every byte before it as stored: no
// EXDATE, the master untouched. The moved occurrence keeps its identity and shows only at its new time.
TEST(UpdateEventOccurrence, MovingOneOccurrenceAddsAnOverride) {
    // The written time follows the offset of the day the occurrence moves to. In the move across
    // the change, the slot of 26 March is 09:00 at +01:00, or 08:00Z; its target, 07:00Z on 3
    // April, is 09:00 again at +02:00. With the offset of the old day it would come out as 08:00.
    const std::vector<MoveCase> cases = {
        {"utc",
         calendar("BEGIN:VEVENT\r\nUID:utc\r\nDTSTART:20240603T070000Z\r\nDTEND:20240603T080000Z\r\n"
                  "SUMMARY:Weekly\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\nEND:VEVENT\r\n"),
         "RECURRENCE-ID:20240610T070000Z", utc(2024, 6, 10, 7), utc(2024, 6, 11, 9), utc(2024, 6, 11, 10),
         "RECURRENCE-ID:20240610T070000Z\r\n", "DTSTART:20240611T090000Z\r\n"},
        {"berlin after the change to summer time", kBerlinSeries, "RECURRENCE-ID;TZID=Europe/Berlin:20240402T090000",
         utc(2024, 4, 2, 7), utc(2024, 4, 2, 12), utc(2024, 4, 2, 12, 30),
         "RECURRENCE-ID;TZID=Europe/Berlin:20240402T090000\r\n", "DTSTART;TZID=Europe/Berlin:20240402T140000\r\n"},
        {"berlin moved across the change", kBerlinSeries, "RECURRENCE-ID;TZID=Europe/Berlin:20240326T090000",
         utc(2024, 3, 26, 8), utc(2024, 4, 3, 7), utc(2024, 4, 3, 7, 30),
         "RECURRENCE-ID;TZID=Europe/Berlin:20240326T090000\r\n", "DTSTART;TZID=Europe/Berlin:20240403T090000\r\n"},
        {"windows zone name", testing::read_fixture("exchange_weekly_series.ics"),
         "RECURRENCE-ID;TZID=Europe/Berlin:20240409T090000", utc(2024, 4, 9, 7), utc(2024, 4, 10, 8),
         utc(2024, 4, 10, 8, 30), "RECURRENCE-ID;TZID=W. Europe Standard Time:20240409T090000\r\n",
         "DTSTART;TZID=W. Europe Standard Time:20240410T100000\r\n"},
        {"floating",
         calendar("BEGIN:VEVENT\r\nUID:float\r\nDTSTART:20240603T090000\r\nDURATION:PT1H\r\nSUMMARY:Daily\r\n"
                  "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"),
         "RECURRENCE-ID:20240604T090000", utc(2024, 6, 4, 9), utc(2024, 6, 4, 11), utc(2024, 6, 4, 12),
         "RECURRENCE-ID:20240604T090000\r\n", "DTSTART:20240604T110000\r\n"},
        {"all day",
         calendar("BEGIN:VEVENT\r\nUID:day\r\nDTSTART;VALUE=DATE:20240603\r\nDTEND;VALUE=DATE:20240604\r\n"
                  "SUMMARY:Trip\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n"),
         "RECURRENCE-ID;VALUE=DATE:20240610", utc(2024, 6, 10), utc(2024, 6, 12), utc(2024, 6, 13),
         "RECURRENCE-ID;VALUE=DATE:20240610\r\n", "DTSTART;VALUE=DATE:20240612\r\n"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = normalized(c.stored);
        const std::size_t events = stored.events.size();
        // The first event has to be the master, since its content is the base of the edit and its
        // title is what the slot shows.
        ASSERT_FALSE(stored.events[0].recurrence_instant);
        const std::string title = stored.events[0].title;
        const Instant from = utc(2024, 3, 1);
        const Instant to = utc(2024, 7, 1);
        auto before = described(stored, from, to);
        // The slot must exist before the edit, or its absence afterwards would prove nothing.
        ASSERT_NE(std::ranges::find(before, entry(c.old_start, title, c.identity)), before.end());

        // The master's content carries the times of the first slot, so both start and end are
        // replaced by those of the moved occurrence.
        EventContent content = content_of(stored.events[0]);
        content.start = c.new_start;
        content.end = c.new_end;
        auto moved = update_event_ical(stored, content, c.identity, kNow);
        ASSERT_TRUE(moved.has_value()) << failure_of(moved);
        // The index points at the edited component. A new override is the last event, so its index
        // equals the old number of events.
        EXPECT_EQ(moved->master_index, events);

        // The override goes in just before END:VCALENDAR, so this whole prefix has to survive byte
        // for byte.
        const std::string untouched = c.stored.substr(0, c.stored.rfind("END:VCALENDAR"));
        EXPECT_TRUE(moved->text.starts_with(untouched)) << moved->text;
        std::string added = moved->text.substr(untouched.size());
        EXPECT_TRUE(added.starts_with("BEGIN:VEVENT\r\n" + c.recurrence_line)) << added;
        EXPECT_NE(added.find(c.start_line), std::string::npos) << added;
        // An override stands for a single slot, so it must not take over the master's rule or its
        // exclusions, although it copies other lines.
        EXPECT_EQ(added.find("RRULE"), std::string::npos) << added;
        EXPECT_EQ(added.find("EXDATE"), std::string::npos) << added;
        EXPECT_EQ(count_of(moved->text, "EXDATE"), count_of(c.stored, "EXDATE"));

        auto read = normalized(moved->text);
        ASSERT_EQ(read.events.size(), events + 1);
        auto after = described(read, from, to);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_NE(std::ranges::find(after, entry(c.new_start, title, c.identity)), after.end());
        EXPECT_EQ(std::ranges::find(after, entry(c.old_start, title, c.identity)), after.end());
        // A move can change an occurrence's place in the list, as from 26 March to 3 April, past 2
        // April. It is therefore taken out of both lists before the rest are compared in order.
        std::erase(before, entry(c.old_start, title, c.identity));
        std::erase(after, entry(c.new_start, title, c.identity));
        EXPECT_EQ(after, before) << "the other occurrences stay where they were";
    }
}

// The override copies what the master carries beyond the model, so the occurrence keeps it; a second edit of the
// same occurrence changes that override in place.
TEST(UpdateEventOccurrence, EditingTheOverrideAgainReplacesIt) {
    auto stored = normalized(kBerlinSeries);
    const std::string identity = "RECURRENCE-ID;TZID=Europe/Berlin:20240402T090000";
    EventContent content = content_of(stored.events[0]);
    content.start = utc(2024, 4, 2, 12);
    content.end = utc(2024, 4, 2, 12, 30);
    auto first = update_event_ical(stored, content, identity, kNow);
    ASSERT_TRUE(first.has_value()) << failure_of(first);
    // Cuts out the last VEVENT, so that the same lines in the master cannot satisfy the searches
    // below.
    const std::string added = first->text.substr(first->text.rfind("BEGIN:VEVENT"));
    // The category, the unknown property and the alarm come from the master. SEQUENCE goes from
    // the master's 2 to 3, and DTSTAMP is kNow.
    for (std::string_view kept : {"CATEGORIES:Team\r\n", "X-OTHER-CLIENT:kept\r\n", "TRIGGER:-PT10M\r\n",
                                  "SEQUENCE:3\r\n", "DTSTAMP:20240501T120000Z\r\n"}) {
        EXPECT_NE(added.find(kept), std::string::npos) << kept << " in\n" << added;
    }

    // This edit starts from the override as read back, at index 1, and not from the master.
    auto once = normalized(first->text);
    content = content_of(once.events[1]);
    content.title = "Stand-up (late)";
    content.start = utc(2024, 4, 2, 15);
    content.end = utc(2024, 4, 2, 16);
    auto second = update_event_ical(once, content, identity, utc(2024, 5, 2));
    ASSERT_TRUE(second.has_value()) << failure_of(second);
    EXPECT_EQ(second->master_index, 1u);
    EXPECT_EQ(count_of(second->text, "BEGIN:VEVENT"), 2u);
    EXPECT_EQ(count_of(second->text, "RECURRENCE-ID"), 1u);
    EXPECT_TRUE(second->text.starts_with(first->text.substr(0, first->text.rfind("BEGIN:VEVENT"))));
    // 15:00Z and 16:00Z are 17:00 and 18:00 in Berlin. SEQUENCE counts on from the override's own
    // 3; counting from the master's 2 would give 3 a second time.
    for (std::string_view changed :
         {"DTSTART;TZID=Europe/Berlin:20240402T170000\r\n", "DTEND;TZID=Europe/Berlin:20240402T180000\r\n",
          "SUMMARY:Stand-up (late)\r\n", "SEQUENCE:4\r\n"}) {
        EXPECT_NE(second->text.find(changed), std::string::npos) << changed << " in\n" << second->text;
    }
    auto twice = normalized(second->text);
    // That day holds the moved occurrence alone: the slot at 07:00Z is gone, while the identity
    // still names the original 09:00.
    EXPECT_EQ(described(twice, utc(2024, 4, 2), utc(2024, 4, 3)),
              std::vector<std::string>{entry(utc(2024, 4, 2, 15), "Stand-up (late)", identity)});

    // Saved again unchanged: the text stays as it is.
    auto unchanged = update_event_ical(twice, content_of(twice.events[1]), identity, kNow);
    ASSERT_TRUE(unchanged.has_value()) << failure_of(unchanged);
    // Comparing the whole text shows that neither SEQUENCE nor DTSTAMP moved, although kNow
    // differs from the time of the last edit.
    EXPECT_EQ(unchanged->text, second->text);

    // The series' title still changes; its times no longer may, now that an override hangs on them.
    content = content_of(twice.events[0]);
    content.title = "Daily stand-up";
    // Without an identity the edit addresses the series. The override has a SUMMARY of its own,
    // which must outlive the new title.
    auto retitled = update_event_ical(twice, content, std::nullopt, kNow);
    ASSERT_TRUE(retitled.has_value()) << failure_of(retitled);
    EXPECT_NE(retitled->text.find("SUMMARY:Stand-up (late)\r\n"), std::string::npos);
    // An hour's shift would move the slots to 10:00, and the override's RECURRENCE-ID at 09:00
    // would no longer name one of them.
    content.start = Instant::from_unix(content.start.unix_seconds() + 3600);
    content.end = Instant::from_unix(content.end.unix_seconds() + 3600);
    EXPECT_EQ(failure_of(update_event_ical(twice, content, std::nullopt, kNow)),
              "Unsupported: Changing a recurrence pattern with existing detached overrides");

    // Deleting the moved occurrence removes its override and excludes its slot: it shows neither at its old nor at
    // its new time, and the series' times may change again.
    auto deleted = delete_occurrence_ical(twice, identity, kNow);
    ASSERT_TRUE(deleted.has_value()) << failure_of(deleted);
    auto without = normalized(*deleted);
    EXPECT_EQ(without.events.size(), 1u);
    EXPECT_TRUE(described(without, utc(2024, 4, 2), utc(2024, 4, 3)).empty());
    // COUNT=4 gives 19 and 26 March, 2 and 9 April. 9 April was excluded from the start and 2
    // April is now deleted, which leaves two.
    EXPECT_EQ(described(without, utc(2024, 3, 1), utc(2024, 5, 1)).size(), 2u);
    EXPECT_EQ(failure_of(update_event_ical(without, content_of(twice.events[1]), identity, kNow)), "NotFound");
    // The content still holds the shifted times refused above; with the override gone they are
    // accepted.
    auto moved_series = update_event_ical(without, content, std::nullopt, kNow);
    ASSERT_TRUE(moved_series.has_value()) << failure_of(moved_series);
    EXPECT_EQ(normalized(moved_series->text).events.front().start, content.start);
}

// Saving an occurrence just as the rule generates it returns the stored text and the master's
// index. 26 March lies before the change to summer time, so 09:00 to 09:30 in Berlin is 08:00Z to
// 08:30Z.
TEST(UpdateEventOccurrence, UnchangedOccurrenceNeedsNoOverride) {
    auto stored = normalized(kBerlinSeries);
    EventContent content = content_of(stored.events[0]);
    content.start = utc(2024, 3, 26, 8);
    content.end = utc(2024, 3, 26, 8, 30);
    auto result = update_event_ical(stored, content, "RECURRENCE-ID;TZID=Europe/Berlin:20240326T090000", kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    EXPECT_EQ(result->text, kBerlinSeries);
    EXPECT_EQ(result->master_index, 0u);
}

TEST(UpdateEventOccurrence, Refusals) {
    auto stored = normalized(kBerlinSeries);
    EventContent content = content_of(stored.events[0]);
    content.title = "Changed";
    // A well-formed identity that names no slot is NotFound; one that is malformed or of the wrong
    // form is a Protocol failure. 20240402T070000Z is the very instant of a slot, yet it is
    // refused because the series is written with a TZID. 02:30 on 31 March does not exist in
    // Berlin, where the clocks go from 02:00 to 03:00.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RECURRENCE-ID;TZID=Europe/Berlin:20240403T090000", "NotFound"},  // not a day of the rule
        {"RECURRENCE-ID;TZID=Europe/Berlin:20240409T090000", "NotFound"},  // excluded
        {"RECURRENCE-ID;TZID=Europe/Berlin:20240402T093000", "NotFound"},  // not a time of the rule
        {"RECURRENCE-ID:20240402T070000Z", "Protocol: Recurrence identity uses the wrong value type or timezone"},
        {"RECURRENCE-ID;TZID=Europe/Berlin:2024040", "Protocol: Invalid recurrence date"},
        {"RECURRENCE-ID;TZID=Europe/Berlin:20240331T023000",
         "Protocol: Recurrence date falls in a daylight-saving gap"},
        {"RECURRENCE-ID\x01", "Protocol: Invalid recurrence identity"},
        {std::string(513, 'R'), "Protocol: Invalid recurrence identity"},
    };
    for (const auto& [identity, failure] : cases) {
        EXPECT_EQ(failure_of(update_event_ical(stored, content, identity, kNow)), failure) << identity;
    }

    // An event without a rule has no occurrence to edit, even when the identity equals its
    // DTSTART.
    auto single =
        normalized(calendar("BEGIN:VEVENT\r\nUID:one\r\nDTSTART:20240603T070000Z\r\nSUMMARY:Once\r\nEND:VEVENT\r\n"));
    content = content_of(single.events[0]);
    content.title = "Changed";
    EXPECT_EQ(failure_of(update_event_ical(single, content, "RECURRENCE-ID:20240603T070000Z", kNow)), "NotFound");
    // The identity is the same as before but the failure is another one: the UID is checked before
    // the occurrence is looked up.
    content.uid = "other";
    EXPECT_EQ(failure_of(update_event_ical(single, content, "RECURRENCE-ID:20240603T070000Z", kNow)),
              "Unsupported: Editing unsupported or mixed-UID calendar resources");
}

}  // namespace occurrence_edit_test
}  // namespace quillpost::ical
