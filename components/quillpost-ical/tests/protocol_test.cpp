/*
 * Checks two operations on normalized calendars: refreshing a stored event record from its
 * iCalendar content, and rewriting the zone names in the text as IANA names. The first group shows
 * which fields come from the content, which stay with the record, and when the two are refused as
 * a pair. The second compares the complete text, so that nothing but the zone references and the
 * folding of their lines may change.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/protocol.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace protocol_test {

using contracts::PartStat;
using testing::failure_of;
using testing::normalized;

// Two attendee lines hold the same address in different letter case with different answers, which
// shows which of them wins.
const std::string kMeeting =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:Meet-1\r\nSUMMARY:Plan\r\n"
    "DTSTART;TZID=Europe/Berlin:20240603T090000\r\nDTEND;TZID=Europe/Berlin:20240603T100000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=4\r\n"
    "ATTENDEE;PARTSTAT=DECLINED:mailto:Other@Example.com\r\n"
    "ATTENDEE;PARTSTAT=TENTATIVE:mailto:Me@Example.COM\r\n"
    "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(EventFromStoredRecord, ReplacesContentAndKeepsIdentity) {
    auto calendar = normalized(kMeeting);
    contracts::Event record;
    record.id = contracts::LocalId{42};
    record.uid = "Meet-1";
    record.etag = "\"7\"";
    record.title = "stale";
    record.attendees.resize(9);
    record.my_partstat = PartStat::Declined;
    auto refreshed = event_from_stored_record(calendar.events[0], record, {"nobody@example.com", "me@example.com"});
    ASSERT_TRUE(refreshed.has_value()) << failure_of(refreshed);
    EXPECT_EQ(refreshed->id, record.id);
    EXPECT_EQ(refreshed->etag, record.etag);
    EXPECT_EQ(refreshed->title, "Plan");
    EXPECT_EQ(refreshed->tz, "Europe/Berlin");
    EXPECT_EQ(refreshed->attendees.size(), 3u);
    EXPECT_EQ(refreshed->reminders.size(), 1u);
    ASSERT_TRUE(refreshed->recurrence.has_value());
    EXPECT_EQ(refreshed->recurrence->rrule, "FREQ=WEEKLY;COUNT=4");
    EXPECT_EQ(refreshed->my_partstat, PartStat::Tentative);  // the first match, letter case aside

    // When no address matches, the answer is cleared; the Declined in the record is not carried
    // over.
    auto stranger = event_from_stored_record(calendar.events[0], record, {"nobody@example.com"});
    ASSERT_TRUE(stranger.has_value());
    EXPECT_FALSE(stranger->my_partstat.has_value());
}

TEST(EventFromStoredRecord, Refusals) {
    auto calendar = normalized(kMeeting);
    contracts::Event record;
    // Differs from Meet-1 in letter case alone. UIDs are compared exactly, unlike the mail
    // addresses above.
    record.uid = "meet-1";
    EXPECT_EQ(failure_of(event_from_stored_record(calendar.events[0], record, {})),
              "Protocol: Stored event UID does not match its content");
    std::string group = kMeeting;
    // 26 is the length of "ATTENDEE;PARTSTAT=DECLINED", so the address after it stays.
    group.replace(group.find("ATTENDEE;PARTSTAT=DECLINED"), 26, "ATTENDEE;CUTYPE=GROUP");
    auto with_group = normalized(group);
    record.uid = "Meet-1";
    auto refused = event_from_stored_record(with_group.events[0], record, {});
    ASSERT_FALSE(refused.has_value());
    ASSERT_FALSE(with_group.events[0].metadata.has_value());
    // The calendar still normalizes, and the error sits in the event's metadata. It must be handed
    // on as it is.
    EXPECT_EQ(refused.error(), with_group.events[0].metadata.error());
}

// Nothing in the name My Zone points to Berlin; the offsets and the change dates do. The event
// holds a quoted TZID, a quoted value that merely looks like one, a lower-case tzid on a folded
// line, and a folded line without a zone.
const std::string kCustomZone =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:My Zone\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:z\r\n"
    "DTSTART;TZID=\"My Zone\";X-NOTE=\"TZID=My Zone\":20240603T090000\r\n"
    "DTEND;X-A-RATHER-LONG-PARAMETER-NAME=with-a-long-value-too;tzid=My Zone:2024\r\n"
    " 0603T100000\r\n"
    "DESCRIPTION:A folded description that has nothing to do with zones and stay\r\n"
    " s as it is\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(RewriteZoneReferences, RenamesRecognisedZonesAndRefoldsRewrittenLines) {
    auto rewritten = rewrite_zone_references(normalized(kCustomZone));
    ASSERT_TRUE(rewritten.has_value()) << failure_of(rewritten);
    std::string expected = kCustomZone;
    // The 22 characters include the quotes, which go with the old name. The text inside X-NOTE
    // stays, since it is a value and not a reference.
    expected.replace(expected.find("DTSTART;TZID=\"My Zone\""), 22, "DTSTART;TZID=Europe/Berlin");
    std::size_t dtend = expected.find("DTEND;");
    // The folded line is joined, renamed and folded afresh. Its first part is exactly 75
    // characters long, so the break falls inside the zone name, after "Europe/Berl".
    expected.replace(dtend, expected.find("DESCRIPTION") - dtend,
                     "DTEND;X-A-RATHER-LONG-PARAMETER-NAME=with-a-long-value-too;tzid=Europe/Berl\r\n"
                     " in:20240603T100000\r\n");
    EXPECT_EQ(*rewritten, expected);
    // Measures each line without its line break. The loop relies on the text ending in CRLF, which
    // brings start to the size of the text.
    for (std::size_t start = 0; start < rewritten->size();) {
        std::size_t end = rewritten->find("\r\n", start);
        EXPECT_LE(end - start, 75u) << rewritten->substr(start, end - start);
        start = end + 2;
    }
    // UTC is passed as the zone, so Europe/Berlin can only come from the rewritten text.
    auto again = normalize_event_ical(*rewritten, Zone::utc());
    ASSERT_TRUE(again.has_value()) << failure_of(again);
    EXPECT_EQ(again->events[0].tz, "Europe/Berlin");
}

// Zones already under their IANA names leave nothing to rewrite, so the text comes back byte for
// byte, even without a VTIMEZONE.
TEST(RewriteZoneReferences, LeavesIanaNamesAlone) {
    auto rewritten = rewrite_zone_references(normalized(kMeeting));
    ASSERT_TRUE(rewritten.has_value()) << failure_of(rewritten);
    EXPECT_EQ(*rewritten, kMeeting);
}

}  // namespace protocol_test
}  // namespace quillpost::ical
