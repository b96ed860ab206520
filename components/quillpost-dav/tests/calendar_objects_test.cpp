#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The title of a resource too large to keep, read in pieces however the bytes are cut: the first VEVENT's SUMMARY
// (a task's first VTODO's, a card's FN), unfolded and unescaped, wherever it stands; none when the item's component
// ends without one; nothing read after it.
TEST(CalDavTitleScanner, ReadsTheFirstItemsTitleFromPieces) {
    const std::string long_line = "DESCRIPTION:" + std::string(TitleScanner::kMaxKeptLineBytes * 2, 'x');
    struct Case {
        std::string text;
        std::string title;
        TitledItem item = TitledItem::Event;
    };
    const std::vector<Case> cases{
        // Sorted properties: a description longer than a kept line before the title.
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\n" + long_line + "\r\nSUMMARY:Board retreat\\, Oslo\r\n",
         "Board retreat, Oslo"},
        // Folded (a fold splitting a character), lower case, a parameter quoting a colon, LF line ends, a BOM.
        {"\xEF\xBB\xBF"
         "BEGIN:VCALENDAR\nbegin:vevent\nsummary;X-A=\"a:b\";LANGUAGE=de:Gr\xC3\n \xBC\xC3\x9F"
         "e\\; alle\nEND:VEVENT\n",
         "Grüße; alle"},
        // A VALARM's SUMMARY is the alarm's; a second VEVENT's is not the first one's.
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nBEGIN:VALARM\r\nSUMMARY:Alarm\r\nEND:VALARM\r\nSUMMARY:Own\r\n", "Own"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Second\r\n", ""},
        // A title the text ends in, with no line end after it.
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Last", "Last"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:A task\r\nEND:VTODO\r\n", ""},
        // A task's own: its VALARM's is not, nor an event's beside it.
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Event\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nBEGIN:VALARM\r\n"
         "SUMMARY:Alarm\r\nEND:VALARM\r\n" + long_line + "\r\nSUMMARY:File the report\\, today\r\n",
         "File the report, today", TitledItem::Task},
        // A card's FN: in a group, folded, with parameters; none in a card without one.
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:" + long_line + "\r\nitem1.FN;CHARSET=UTF-8:Dana\\, the\r\n  Elder\r\n",
         "Dana, the Elder", TitledItem::Card},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nN:Lee;Ann\r\nEND:VCARD\r\nFN:After the card\r\n", "", TitledItem::Card},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Not a card\r\n", "", TitledItem::Card},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.text.size()}) {
            TitleScanner scanner(c.item);
            bool wants_more = true;
            for (std::size_t at = 0; at < c.text.size() && wants_more; at += piece) {
                wants_more = scanner.feed(std::string_view(c.text).substr(at, piece));
            }
            if (wants_more) scanner.finish();
            EXPECT_EQ(scanner.title(), c.title) << c.text.substr(0, 80) << " in pieces of " << piece;
        }
        EXPECT_EQ(item_title(c.text, c.item), c.title) << c.text.substr(0, 80);
    }

    // It stops at the title: what follows is never needed.
    TitleScanner scanner;
    EXPECT_FALSE(scanner.feed("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Early\r\nDESCRIPTION:"));
    EXPECT_EQ(scanner.title(), "Early");
}

}  // namespace calendar_objects_test
}  // namespace quillpost::dav
