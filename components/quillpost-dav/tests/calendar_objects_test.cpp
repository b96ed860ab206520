#include <gtest/gtest.h>

#include <string>

#include "calendar_objects.hpp"
#include "error_text.hpp"

namespace quillpost::dav {
namespace calendar_objects_test {

using testing::outcome;

std::string calendar(std::string_view events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//EN\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

std::string event(std::string_view uid, std::string_view extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + std::string(uid) +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:Plan\r\n" +
           std::string(extra) + "END:VEVENT\r\n";
}

TEST(CalDavEventUid, OneUidPerResource) {
    EXPECT_EQ(caldav_event_uid(calendar(event("u1"))), "u1");
    EXPECT_EQ(caldav_event_uid(calendar(event("u1") + event("u1", "RECURRENCE-ID:20260105T100000Z\r\n"))), "u1");
    EXPECT_EQ(outcome(caldav_event_uid(calendar(event("u1") + event("u2")))), "Calendar resource contains mixed UIDs");
    EXPECT_EQ(outcome(caldav_event_uid(calendar("BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n"))),
              "Calendar resource has no event");
    EXPECT_EQ(outcome(caldav_event_uid("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n")), "Invalid calendar resource");
    EXPECT_EQ(outcome(caldav_event_uid("not a calendar")), "Invalid calendar resource");
}

TEST(CalDavReadBack, ComparesWhatTheObjectSaysNotItsBytes) {
    const auto sent = calendar(event("u1",
                                     "DESCRIPTION:A long line that a server may well fold at seventy-five "
                                     "octets when it writes the object out again\r\n"));
    EXPECT_TRUE(same_calendar_object(sent, sent));
    // Re-folded, LF line ends, other PRODID, new DTSTAMP, CREATED and LAST-MODIFIED added, properties reordered.
    const std::string stored =
        "BEGIN:VCALENDAR\nPRODID:-//Server//EN\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:Plan\nUID:u1\n"
        "DTSTAMP:20261218T020000Z\nCREATED:20261218T020000Z\nLAST-MODIFIED:20261218T020000Z\n"
        "DTSTART:20260105T100000Z\nDTEND:20260105T110000Z\nDESCRIPTION:A long line that a server may well fold at s\n"
        " eventy-five octets when it writes the object out again\nEND:VEVENT\nEND:VCALENDAR\n";
    EXPECT_TRUE(same_calendar_object(sent, stored));
    EXPECT_TRUE(same_calendar_object(calendar(event("u1", "ATTENDEE;CN=\"A\";ROLE=CHAIR:mailto:a@x\r\n")),
                                     calendar(event("u1", "ATTENDEE;ROLE=CHAIR;CN=A:mailto:a@x\r\n"))));

    EXPECT_FALSE(same_calendar_object(sent, calendar(event("u1"))));
    EXPECT_FALSE(same_calendar_object(calendar(event("u1")), calendar(event("u2"))));
    EXPECT_FALSE(same_calendar_object(calendar(event("u1")), calendar(event("u1", "LOCATION:Room\r\n"))));
    EXPECT_FALSE(
        same_calendar_object(calendar(event("u1")), calendar(event("u1") + event("u1", "RECURRENCE-ID:1\r\n"))));
    EXPECT_FALSE(same_calendar_object("garbage", "garbage "));
}

}  // namespace calendar_objects_test
}  // namespace quillpost::dav
