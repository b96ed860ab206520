// The calendar tools checked against libical, an independent iCalendar implementation: the recurrence examples of
// RFC 5545 section 3.8.5.3, written by an agent through events_upsert, are stored as iCalendar that libical reads
// without complaint, and events_list answers, for a 31-day window, exactly the occurrences libical's own recurrence
// iterator finds in the RFC's text of the example.

#include "mail_tools_fixture.hpp"
#include "quillpost-core/tests/calendar_support.hpp"
#include "quillpost/core/calendar.hpp"

namespace quillpost::agents {
namespace calendar_oracle_test {

using namespace testing;

// Checks the agent's calendar tools by running the same recurrence twice, once through the tools
// and once through libical, and comparing the start times. Each table row goes to both sides: the
// test turns it into a JSON draft for events_upsert, and rfc_text turns it into plain iCalendar
// text for libical to expand. new_york_instant links the two, since the draft needs instants where
// the rows hold New York wall-clock times. The fixture supplies one calendar and one grant, and
// the events created for earlier rows stay in that calendar while later rows run.
struct RfcExample {
    std::string_view name;
    std::string_view dtstart;  // local time in America/New_York, as the RFC writes it
    // Handed unchanged to both sides, so a difference in the results comes from the expansion and
    // not from two spellings of the rule.
    std::string_view rrule;
    std::string_view window_from;                // UTC; the window is the 31 days from here
    // Defaults to empty so that rows without exclusions can leave out the fifth initializer.
    std::vector<std::string_view> exdates = {};  // local times in America/New_York
};

// RFC 5545 section 3.8.5.3, each with DTSTART;TZID=America/New_York and the rule as the RFC gives them.
const RfcExample kExamples[] = {
    {"daily for 10 occurrences", "19970902T090000", "FREQ=DAILY;COUNT=10", "1997-09-01T00:00:00Z"},
    {"daily until December 24, 1997, across the end of summer time", "19970902T090000",
     "FREQ=DAILY;UNTIL=19971224T000000Z", "1997-10-20T00:00:00Z"},
    {"every other day, forever", "19970902T090000", "FREQ=DAILY;INTERVAL=2", "1997-10-15T00:00:00Z"},
    {"every 10 days, 5 occurrences", "19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5", "1997-09-01T00:00:00Z"},
    {"every day in January, for 3 years", "19980101T090000",
     "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA", "1999-01-01T00:00:00Z"},
    {"weekly for 10 occurrences", "19970902T090000", "FREQ=WEEKLY;COUNT=10", "1997-10-01T00:00:00Z"},
    {"weekly on Tuesday and Thursday for five weeks", "19970902T090000",
     "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH", "1997-09-10T00:00:00Z"},
    {"every other week on Monday, Wednesday and Friday", "19970901T090000",
     "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR", "1997-11-15T00:00:00Z"},
    {"monthly on the first Friday for 10 occurrences", "19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
     "1997-12-01T00:00:00Z"},
    {"monthly on the second-to-last Monday for 6 months", "19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
     "1998-01-15T00:00:00Z"},
    {"monthly on the third-to-the-last day", "19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3", "1998-02-01T00:00:00Z"},
    {"every Friday the 13th, the start excluded",
     "19970902T090000",
     "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
     "1998-02-01T00:00:00Z",
     {"19970902T090000"}},
    {"every 3 hours from 9:00 to 17:00 on one day", "19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z",
     "1997-09-01T00:00:00Z"},
    {"every 20 minutes from 9:00 to 16:40 every day", "19970902T090000",
     "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40", "1997-09-20T00:00:00Z"},
    {"the 15th and the 30th, where a month has no 30th", "20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
     "2007-02-01T00:00:00Z"},
    {"the US presidential election day", "19961105T090000",
     "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8", "2004-10-20T00:00:00Z"},
    {"the third Tuesday, Wednesday or Thursday of the month", "19970904T090000",
     "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3", "1997-10-01T00:00:00Z"},
    {"every other week on Tuesday and Sunday, weeks starting on Sunday", "19970805T090000",
     "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "1997-08-01T00:00:00Z"},
};

// The example as the RFC writes it, for libical to expand.
std::string rfc_text(const RfcExample& example) {
    // Lines end in CRLF, as iCalendar requires. The one-hour duration matches the end the test
    // gives its draft, 3,600 seconds after the start.
    std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//RFC 5545//Examples//EN\r\nBEGIN:VEVENT\r\n"
        "UID:rfc5545-example@example.com\r\nDTSTAMP:19970901T000000Z\r\nDTSTART;TZID=America/New_York:" +
        std::string(example.dtstart) + "\r\nDURATION:PT1H\r\nRRULE:" + std::string(example.rrule) + "\r\n";
    // Each exclusion gets its own line with the same TZID as DTSTART, because it has to name the
    // same instant as the occurrence it removes.
    for (const auto exdate : example.exdates) text += "EXDATE;TZID=America/New_York:" + std::string(exdate) + "\r\n";
    return text + "SUMMARY:Example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// "19970902T090000" in New York as an RFC 3339 instant with that day's offset, through libical's zone data.
std::string new_york_instant(std::string_view local) {
    icaltimezone* zone = icaltimezone_get_builtin_timezone("America/New_York");
    // The view is copied into a std::string because libical needs a terminated C string. With no
    // trailing Z, the parsed time carries no zone yet.
    icaltimetype time = icaltime_from_string(std::string(local).c_str());
    // This attaches the zone without moving the clock time; the next step does the conversion.
    // 19970902T090000 falls in summer time and becomes 13:00 UTC, while 19961105T090000 falls in
    // standard time and becomes 14:00 UTC.
    time = icaltime_set_timezone(&time, zone);
    const auto seconds = icaltime_as_timet_with_zone(time, zone);
    return contracts::format_rfc3339(contracts::DateTime::from_unix(seconds));
}

class CalendarOracleTest : public MailToolsTest {
  protected:
    // The base fixture is set up first, because the lines after it already use core_ and local_.
    void SetUp() override {
        MailToolsTest::SetUp();
        auto calendars = f_.await(core::list_calendars(*core_));
        // A failed ASSERT leaves SetUp here, so front() is not reached on an empty list, and
        // GoogleTest then skips the test body.
        ASSERT_TRUE(calendars && !calendars->empty());
        calendar_ = calendars->front().calendar.id;
        grant_ = grant_for({local_});
        // The flags are positional. Only the sixth is set, and it is enough for the events_ tools
        // called here.
        grant_.permissions = Permissions{false, false, false, false, false, true, false, false};
    }
    std::expected<JsonValue, CoreError> call_with_request(std::string_view name, const JsonValue& arguments,
                                                          std::string_view request_id) {
        // Takes the request id as a separate argument because a creation needs one; the listing
        // below goes through the fixture's plain call helper instead.
        return f_.await(tools_->dispatch_agent_tool(ToolDispatch{arguments, grant_, name, *journal_, request_id}));
    }

    LocalId calendar_;
    Grant grant_;
};

TEST_F(CalendarOracleTest, AgentWrittenRfcExamplesParseAndListAsLibicalExpandsThem) {
    // Numbers the request ids, oracle-request-1, oracle-request-2 and so on, so that no two rows
    // share one.
    int n = 0;
    for (const auto& example : kExamples) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // lines of the loop.
        SCOPED_TRACE(example.name);
        const std::string start = new_york_instant(example.dtstart);
        const auto start_time = *contracts::parse_rfc3339(start);
        JsonValue::Array exdates;
        // Exclusions take the same conversion as the start, so an exclusion equal to the start
        // yields an identical string.
        for (const auto exdate : example.exdates) exdates.emplace_back(new_york_instant(exdate));
        const JsonValue draft(JsonValue::Object{
            {"calendar_id", JsonValue(calendar_.to_string())},
            {"title", JsonValue(std::string(example.name))},
            {"description", JsonValue("")},
            {"location", JsonValue("")},
            {"start", JsonValue(start)},
            {"end",
             JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(start_time.unix_seconds() + 3'600)))},
            {"all_day", JsonValue(false)},
            {"tz", JsonValue("America/New_York")},
            {"recurrence", JsonValue(JsonValue::Object{{"rrule", JsonValue(std::string(example.rrule))},
                                                       {"rdates", JsonValue(JsonValue::Array{})},
                                                       {"exdates", JsonValue(std::move(exdates))}})},
            {"attendees", JsonValue(JsonValue::Array{})},
            {"reminders", JsonValue(JsonValue::Array{})},
            {"status", JsonValue("Confirmed")},
            {"transparency", JsonValue("Busy")},
            {"attachments", JsonValue(JsonValue::Array{})}});
        auto created = call_with_request("events_upsert", JsonValue(JsonValue::Object{{"draft", draft}}),
                                         "oracle-request-" + std::to_string(++n));
        // A failure here ends the whole test, not just this row, so later rows are not tried.
        ASSERT_TRUE(created) << outcome(created);
        const std::string id = *created->find("event")->find("id")->if_string();

        // What the agent wrote is iCalendar libical reads whole.
        auto detail = f_.await(core::get_event(*core_, LocalId(std::stoll(id))));
        ASSERT_TRUE(detail);
        const std::string stored = core::testing::stored_text(store(), detail->event.ical_blob_ref);
        EXPECT_EQ(core::testing::libical_components(stored, ICAL_VEVENT_COMPONENT), 1) << stored;

        const auto from = *contracts::parse_rfc3339(example.window_from);
        // 31 days are 2,678,400 seconds, the longest span events_list accepts. A window from 1
        // September 1997 ends on 2 October at 00:00 UTC, so the rule with INTERVAL=10;COUNT=5
        // shows its starts on 2, 12 and 22 September but not the one on 2 October at 13:00 UTC.
        const auto to = contracts::DateTime::from_unix(from.unix_seconds() + 31 * 86'400);
        auto listed = call("events_list",
                           R"({"calendar_id":")" + calendar_.to_string() + R"(","from":")" +
                               std::string(example.window_from) + R"(","to":")" + contracts::format_rfc3339(to) + "\"}",
                           grant_);
        ASSERT_TRUE(listed) << outcome(listed);
        // A truncated answer could lack occurrences, so completeness is checked before the starts
        // are compared.
        EXPECT_EQ(*listed->find("truncated"), JsonValue(false));
        std::vector<std::int64_t> starts;
        for (const auto& item : *listed->find("events")->if_array()) {
            // Events of earlier rows are still in the calendar, and an endless rule such as
            // FREQ=DAILY;INTERVAL=2 also reaches into later windows, so other ids are skipped.
            if (*item.find("event")->find("id")->if_string() != id) continue;
            // Comparing Unix seconds makes the result independent of the offset in which the tool
            // writes its times.
            starts.push_back(contracts::parse_rfc3339(*item.find("start")->if_string())->unix_seconds());
        }
        const auto expected = core::testing::libical_starts(rfc_text(example), from.unix_seconds(), to.unix_seconds());
        // Without this, two empty lists would compare equal and a badly chosen window would pass
        // unnoticed.
        EXPECT_FALSE(expected.empty()) << "the window should hold occurrences";
        // Vector equality also covers order and duplicates. In the daily rule that crosses the end
        // of summer time, the starts must move from 13:00 UTC on 25 October to 14:00 UTC on 26
        // October 1997.
        EXPECT_EQ(starts, expected);
        // And the stored text expands the same way.
        EXPECT_EQ(core::testing::libical_starts(stored, from.unix_seconds(), to.unix_seconds()), expected);
    }
}

}  // namespace calendar_oracle_test
}  // namespace quillpost::agents
