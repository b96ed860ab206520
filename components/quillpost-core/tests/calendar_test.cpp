/*
 * Drives the calendar operations of the core (save, read, list a range, delete, add a meeting
 * link, list calendars) against a store and checks both the answers and the iCalendar text that
 * was stored. Each test that needs the core builds its own CalendarFixture, so no events are
 * shared between tests. The usual path is a draft saved with upsert_event, the revision it
 * returns, the stored text under that revision, and the range listing of its occurrences. A change
 * to an existing event has to carry the latest revision, so the order of the steps within a test
 * matters. Stored text and expanded start times are compared with libical as a second, independent
 * reader.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "calendar_support.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/ical/recurrence.hpp"

namespace quillpost::core::testing {
namespace calendar_test {

using contracts::EventDetail;

// Turns the starts into RFC 3339 text, so that a failed comparison prints readable times. The
// order of the listing is kept, so comparing the result also checks the sorting.
std::vector<std::string> starts_of(const std::vector<EventInstance>& instances) {
    std::vector<std::string> out;
    for (const auto& instance : instances) out.push_back(contracts::format_rfc3339(instance.start));
    return out;
}

// Both readers accept the text, with the number of VEVENTs each sees.
void expect_valid_calendar(std::string_view text, int vevents) {
    auto ours = ical::normalize_event_ical(text, ical::Zone::utc());
    // An ASSERT returns from this helper, not from the test that called it: after a failure here
    // the counts below are skipped, and the test goes on.
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(static_cast<int>(ours->events.size()), vevents) << text;
    // The count is of VEVENT components, not of occurrences: a series alone is 1 whatever its
    // COUNT, and a series with one moved occurrence is 2.
    EXPECT_EQ(libical_components(text, ICAL_VEVENT_COMPONENT), vevents) << text;
}

// Made as a plain local object in each test instead of through TEST_F, which lets helpers such as
// expect_starts take it by reference.
struct CalendarFixture : CoreFixture {
    CalendarFixture() {
        // The clock is set before started(), so whatever startup reads from it is already midnight
        // UTC on 1 March 2024, shortly before most of the dates used in the tests.
        clock.set_wall(std::chrono::sys_days(
            std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(1))));
        started();
        // Looked up after started(), because the calendar's id is read from the store of the
        // running core.
        calendar = local_calendar(store());
    }

    // Leaving ids out gives an empty optional, which means the visible calendars. An empty vector
    // is different: it chooses no calendar at all and lists nothing.
    std::expected<std::vector<EventInstance>, CoreError> range(std::string_view from, std::string_view to,
                                                               std::optional<std::vector<LocalId>> ids = {}) {
        // The listing is asynchronous; await runs it to its end, so tests can use the result as if
        // the call were a plain one.
        return await(list_event_instances(*core, at(from), at(to), std::move(ids)));
    }

    // The local calendar, which belongs to no server account; the tests save here unless they are
    // about accounts.
    LocalId calendar;
};

// The range listing of March and April and libical's own expansion of the stored text both give `expected`.
void expect_starts(CalendarFixture& f, std::string_view text, const std::vector<std::string>& expected) {
    // No calendar ids are given, so events of all visible calendars in these two months count. The
    // series under test must therefore be the only event there.
    auto instances = f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ASSERT_TRUE(instances) << instances.error().message;
    EXPECT_EQ(starts_of(*instances), expected);
    std::vector<std::string> independent;
    // This expansion sees just the text passed in, not the store, so the caller must pass the text
    // of the current revision or the two lists describe different states.
    for (std::int64_t start :
         libical_starts(text, at("2024-03-01T00:00:00Z").unix_seconds(), at("2024-05-01T00:00:00Z").unix_seconds())) {
        independent.push_back(contracts::format_rfc3339(DateTime::from_unix(start)));
    }
    EXPECT_EQ(independent, expected) << text;
}

// A weekly meeting at 09:00 Amsterdam time keeps its wall-clock time over the change to summer time, and one
// occurrence, then the series, can be deleted; every text on the way is read by both iCalendar readers.
TEST(CalendarEventsTest, WeeklySeriesAcrossDaylightSavingLifecycle) {
    CalendarFixture f;
    // 08:00Z on 19 March is 09:00 in Amsterdam, which is at UTC+1 until the change on 31 March
    // 2024.
    auto draft = new_draft(f.calendar, "Stand-up", at("2024-03-19T08:00:00Z"), at("2024-03-19T08:15:00Z"));
    // The zone makes the rule repeat in local time. In plain UTC the April occurrences would stay
    // at 08:00Z instead of going to 07:00Z.
    draft.tz = "Europe/Amsterdam";
    draft.recurrence = contracts::Recurrence{"FREQ=WEEKLY;COUNT=4", {}, {}};
    draft.reminders = {contracts::Reminder{10, std::nullopt}};
    auto saved = f.await(upsert_event(*f.core, draft, false));
    ASSERT_TRUE(saved) << saved.error().message;
    expect_valid_calendar(stored_text(f.store(), saved->revision), 1);

    auto read = f.await(get_event(*f.core, saved->event.id));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->revision, saved->revision);
    EXPECT_EQ(read->event.title, "Stand-up");
    EXPECT_EQ(read->event.tz, std::optional<std::string>("Europe/Amsterdam"));

    auto instances = f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ASSERT_TRUE(instances) << instances.error().message;
    // 09:00 local is 08:00Z at UTC+1 on 19 and 26 March, and 07:00Z at UTC+2 on 2 and 9 April.
    EXPECT_EQ(starts_of(*instances), (std::vector<std::string>{"2024-03-19T08:00:00Z", "2024-03-26T08:00:00Z",
                                                               "2024-04-02T07:00:00Z", "2024-04-09T07:00:00Z"}));
    // A copy, not a reference: instances is assigned again further down while third is still in
    // use, and a reference into the old vector would dangle.
    const EventInstance third = (*instances)[2];
    ASSERT_TRUE(third.recurrence_id);
    EXPECT_EQ(third.event.recurrence_id, third.recurrence_id);
    EXPECT_EQ(third.event.start, third.start);

    // Move the occurrence after the change to summer time from 09:00 to 14:00 Amsterdam time.
    auto move = edit_draft(*read);
    // The recurrence id makes this an edit of one occurrence; without it the draft would change
    // the series. It names the slot the rule produced, not the new time.
    move.recurrence_id = third.recurrence_id;
    move.start = at("2024-04-02T12:00:00Z");
    move.end = at("2024-04-02T12:15:00Z");
    auto moved = f.await(upsert_event(*f.core, move, false));
    ASSERT_TRUE(moved) << moved.error().message;
    // The identity stays at the original slot although the start has moved, so later edits and
    // deletions can still find this occurrence.
    EXPECT_EQ(moved->event.recurrence_id, third.recurrence_id);
    EXPECT_EQ(moved->event.start, at("2024-04-02T12:00:00Z"));
    std::string text = stored_text(f.store(), moved->revision);
    // Two components now: the series and one override for the moved occurrence.
    expect_valid_calendar(text, 2);
    // Both times are written in the zone of the series: the slot 07:00Z becomes 09:00 and the new
    // start 12:00Z becomes 14:00, at UTC+2.
    EXPECT_NE(text.find("RECURRENCE-ID;TZID=Europe/Amsterdam:20240402T090000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DTSTART;TZID=Europe/Amsterdam:20240402T140000\r\n"), std::string::npos) << text;
    // The override replaces the generated occurrence by carrying the same RECURRENCE-ID, so no
    // exclusion is written.
    EXPECT_EQ(text.find("EXDATE"), std::string::npos) << text;
    // The stored row keeps the series.
    auto series = f.await(get_event(*f.core, saved->event.id));
    ASSERT_TRUE(series);
    // Series and overrides share one revision, so moving a single occurrence also makes older
    // revisions of the series stale.
    EXPECT_EQ(series->revision, moved->revision);
    EXPECT_EQ(series->event.start, at("2024-03-19T08:00:00Z"));
    EXPECT_FALSE(series->event.recurrence_id);
    expect_starts(f, text,
                  {"2024-03-19T08:00:00Z", "2024-03-26T08:00:00Z", "2024-04-02T12:00:00Z", "2024-04-09T07:00:00Z"});

    // Editing the moved occurrence again changes its override, found by the same identity.
    instances = f.range("2024-04-02T00:00:00Z", "2024-04-03T00:00:00Z");
    ASSERT_TRUE(instances);
    // The moved occurrence is found by its new time, 12:00Z. Its old slot at 07:00Z lies in the
    // same day, so a size of 1 also shows that the slot is not listed a second time.
    ASSERT_EQ(instances->size(), 1u);
    EXPECT_EQ(instances->front().recurrence_id, third.recurrence_id);
    // A listed instance is given no revision here, so its event is paired with the revision of the
    // last save to form something that can be edited.
    auto again = edit_draft(EventDetail{instances->front().event, moved->revision});
    again.recurrence_id = instances->front().recurrence_id;
    again.title = "Stand-up (late)";
    again.start = at("2024-04-02T15:00:00Z");
    again.end = at("2024-04-02T15:30:00Z");
    auto edited = f.await(upsert_event(*f.core, again, false));
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(edited->event.title, "Stand-up (late)");
    text = stored_text(f.store(), edited->revision);
    // Still two: the second edit rewrites the existing override. A third component would mean that
    // another one was added for the same slot.
    expect_valid_calendar(text, 2);
    // 15:00Z is 17:00 in Amsterdam at UTC+2.
    EXPECT_NE(text.find("DTSTART;TZID=Europe/Amsterdam:20240402T170000\r\n"), std::string::npos) << text;
    instances = f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ASSERT_TRUE(instances);
    ASSERT_EQ(instances->size(), 4u);
    EXPECT_EQ((*instances)[2].event.title, "Stand-up (late)");
    // The new title belongs to the one override and does not spread to the occurrences that follow
    // it.
    EXPECT_EQ((*instances)[3].event.title, "Stand-up");
    expect_starts(f, text,
                  {"2024-03-19T08:00:00Z", "2024-03-26T08:00:00Z", "2024-04-02T15:00:00Z", "2024-04-09T07:00:00Z"});

    // A stale revision deletes nothing.
    const EventInstance second = (*instances)[1];
    // saved->revision is two saves old by now, after the move and the second edit, so the deletion
    // is refused with a conflict.
    auto refused =
        f.await(delete_event_or_occurrence(*f.core, saved->event.id, saved->revision, second.recurrence_id, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (CoreError{"Conflict", "Event changed in another editor; reload before deleting", false}));

    // Deleting another occurrence excludes it from the master and leaves the moved one alone.
    auto removed =
        f.await(delete_event_or_occurrence(*f.core, saved->event.id, edited->revision, second.recurrence_id, false));
    ASSERT_TRUE(removed) << removed.error().message;
    // The deletion changed the stored text, so the event is read again to get the revision that
    // the next edit must carry.
    auto after = f.await(get_event(*f.core, saved->event.id));
    ASSERT_TRUE(after);
    EXPECT_NE(after->revision, edited->revision);
    text = stored_text(f.store(), after->revision);
    expect_valid_calendar(text, 2);
    // 26 March lies before the change to summer time, so its 08:00Z is excluded as 09:00 local.
    // The exclusion has to match the start the rule generates, in the zone of the series.
    EXPECT_NE(text.find("EXDATE;TZID=Europe/Amsterdam:20240326T090000\r\n"), std::string::npos) << text;
    expect_starts(f, text, {"2024-03-19T08:00:00Z", "2024-04-02T15:00:00Z", "2024-04-09T07:00:00Z"});

    // Editing the series' title after the exclusion keeps both readers happy and the override as it was.
    auto retitle = edit_draft(*after);
    // after is the series itself, so this draft has no recurrence id and the title goes to the
    // master.
    retitle.title = "Daily stand-up";
    auto retitled = f.await(upsert_event(*f.core, retitle, false));
    ASSERT_TRUE(retitled) << retitled.error().message;
    expect_valid_calendar(stored_text(f.store(), retitled->revision), 2);
    instances = f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ASSERT_TRUE(instances);
    // Four occurrences of the rule less the excluded one; the moved one still counts.
    ASSERT_EQ(instances->size(), 3u);
    EXPECT_EQ((*instances)[0].event.title, "Daily stand-up");
    // The override carries its own title, so renaming the series leaves it alone.
    EXPECT_EQ((*instances)[1].event.title, "Stand-up (late)");

    // Without a recurrence id the whole event goes, override included, which is why the range
    // below is empty.
    auto gone = f.await(delete_event_or_occurrence(*f.core, saved->event.id, retitled->revision, std::nullopt, false));
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_TRUE(f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z")->empty());
    auto twice = f.await(delete_event_or_occurrence(*f.core, saved->event.id, retitled->revision, std::nullopt, false));
    ASSERT_FALSE(twice);
    // The same revision is passed again, yet the answer is NotFound and not a conflict, because
    // the event is gone.
    EXPECT_EQ(twice.error().code, "NotFound");
}

// An Exchange series with a Windows zone name, an exclusion and a moved occurrence, as synchronisation stores it.
TEST(CalendarEventsTest, WindowsZoneSeriesWithMovedOccurrence) {
    CalendarFixture f;
    const contracts::Event stored = store_resource(f.store(), f.calendar, read_fixture("exchange_weekly_series.ics"));
    auto instances = f.range("2024-03-01T00:00:00Z", "2024-05-01T00:00:00Z");
    ASSERT_TRUE(instances) << instances.error().message;
    // 09:00 W. Europe time: 08:00Z before the change, 07:00Z after; the 26th excluded, the 12th moved to the 13th.
    EXPECT_EQ(starts_of(*instances),
              (std::vector<std::string>{"2024-03-05T08:00:00Z", "2024-03-13T13:00:00Z", "2024-03-19T08:00:00Z",
                                        "2024-04-02T07:00:00Z", "2024-04-09T07:00:00Z", "2024-04-16T07:00:00Z",
                                        "2024-04-23T07:00:00Z", "2024-04-30T07:00:00Z"}));
    // A reference into instances, which must stay unchanged while moved is used; the later listing
    // therefore goes into a variable of its own, instances_now.
    const EventInstance& moved = (*instances)[1];
    EXPECT_EQ(moved.event.title, "Team sync (moved)");
    // The recurrence id still names the slot on the 12th, although the instance is listed on the
    // 13th; the deletion below depends on it.
    ASSERT_TRUE(moved.recurrence_id);
    EXPECT_EQ((*instances)[0].event.title, "Team sync");

    auto detail = f.await(get_event(*f.core, stored.id));
    ASSERT_TRUE(detail) << detail.error().message;
    // get_event answers with the series, not with the title of the override.
    EXPECT_EQ(detail->event.title, "Team sync");
    // Deleting the moved occurrence (its override goes, an EXDATE takes its place) and a regular one keeps the
    // resource readable by both readers.
    auto first = f.await(delete_event_or_occurrence(*f.core, stored.id, detail->revision, moved.recurrence_id, false));
    ASSERT_TRUE(first) << first.error().message;
    auto after_first = f.await(get_event(*f.core, stored.id));
    ASSERT_TRUE(after_first);
    // Back to one component: the override was removed with its occurrence and the series remains.
    expect_valid_calendar(stored_text(f.store(), after_first->revision), 1);
    // Index 3 in the first listing is the occurrence of 2 April. The revision must come from
    // after_first, since the deletion before it made the earlier one stale.
    auto second = f.await(
        delete_event_or_occurrence(*f.core, stored.id, after_first->revision, (*instances)[3].recurrence_id, false));
    ASSERT_TRUE(second) << second.error().message;
    auto after_second = f.await(get_event(*f.core, stored.id));
    ASSERT_TRUE(after_second);
    expect_valid_calendar(stored_text(f.store(), after_second->revision), 1);
    // The eight starts from above less 13 March and 2 April. 12 March must not come back once its
    // override is gone.
    expect_starts(f, stored_text(f.store(), after_second->revision),
                  {"2024-03-05T08:00:00Z", "2024-03-19T08:00:00Z", "2024-04-09T07:00:00Z", "2024-04-16T07:00:00Z",
                   "2024-04-23T07:00:00Z", "2024-04-30T07:00:00Z"});

    // Moving an occurrence of this series names the zone as the series does, so that its VTIMEZONE applies.
    auto instances_now = f.range("2024-04-16T00:00:00Z", "2024-04-17T00:00:00Z");
    ASSERT_TRUE(instances_now);
    ASSERT_EQ(instances_now->size(), 1u);
    auto move = edit_draft(EventDetail{instances_now->front().event, after_second->revision});
    move.recurrence_id = instances_now->front().recurrence_id;
    // The draft shows the IANA name, while the stored text keeps the Windows name, as the TZID
    // checks below confirm.
    EXPECT_EQ(move.tz, std::optional<std::string>("Europe/Berlin"));
    move.start = at("2024-04-17T08:00:00Z");
    move.end = at("2024-04-17T08:30:00Z");
    auto moved_again = f.await(upsert_event(*f.core, move, false));
    ASSERT_TRUE(moved_again) << moved_again.error().message;
    const std::string text = stored_text(f.store(), moved_again->revision);
    expect_valid_calendar(text, 2);
    // 16 April is in summer time at UTC+2, so the slot 07:00Z is written as 09:00 and the new
    // start 08:00Z on the 17th as 10:00.
    EXPECT_NE(text.find("RECURRENCE-ID;TZID=W. Europe Standard Time:20240416T090000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DTSTART;TZID=W. Europe Standard Time:20240417T100000\r\n"), std::string::npos) << text;
    expect_starts(f, text,
                  {"2024-03-05T08:00:00Z", "2024-03-19T08:00:00Z", "2024-04-09T07:00:00Z", "2024-04-17T08:00:00Z",
                   "2024-04-23T07:00:00Z", "2024-04-30T07:00:00Z"});
}

TEST(CalendarEventsTest, RangeArgumentsAndCalendarChoice) {
    CalendarFixture f;
    const LocalId account = add_account(f.store(), contracts::AccountKind::Gmail, "me@example.org");
    // The last argument makes the calendar not visible, so that a range without ids leaves it out.
    const LocalId hidden = add_calendar(f.store(), account, "Hidden", false);
    ASSERT_TRUE(f.await(upsert_event(
        *f.core, new_draft(f.calendar, "Shown", at("2024-03-02T10:00:00Z"), at("2024-03-02T11:00:00Z")), false)));
    // Placed at the same hour as the shown event, so the choice of calendar alone decides which of
    // the two is listed.
    store_resource(f.store(), hidden,
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:h1\r\nDTSTAMP:"
                   "20240301T000000Z\r\nDTSTART:20240302T100000Z\r\nDTEND:20240302T110000Z\r\nSUMMARY:Hidden\r\n"
                   "END:VEVENT\r\nEND:VCALENDAR\r\n");

    struct Case {
        std::string from;
        std::string to;
        bool ok;
    };
    // An empty and a reversed range are refused. 2024 is a leap year, so 1 January to 1 January is
    // exactly 366 days and allowed; one second more is refused, while half a second more passes,
    // so the limit counts whole seconds.
    for (const Case& c : std::vector<Case>{{"2024-03-01T00:00:00Z", "2024-03-01T00:00:00Z", false},
                                           {"2024-03-02T00:00:00Z", "2024-03-01T00:00:00Z", false},
                                           {"2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z", true},  // 366 days
                                           {"2024-01-01T00:00:00Z", "2025-01-01T00:00:01Z", false},
                                           {"2024-01-01T00:00:00Z", "2025-01-01T00:00:00.5Z", true}}) {
        auto result = f.range(c.from, c.to);
        EXPECT_EQ(result.has_value(), c.ok) << c.from << " " << c.to;
        if (!c.ok && !result) {
            // The three refused cases share one message, whether the range is empty, reversed or
            // too long.
            EXPECT_EQ(result.error().message, "Select a calendar range of at most 366 days");
        }
    }

    auto visible = f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z");
    ASSERT_TRUE(visible);
    ASSERT_EQ(visible->size(), 1u);
    EXPECT_EQ(visible->front().event.title, "Shown");
    // Naming a calendar lists it even when it is not visible, and naming it twice does not list
    // its events twice.
    auto named = f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z", std::vector<LocalId>{hidden, hidden});
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->front().event.title, "Hidden");
    // An empty list is a choice of no calendars and gives an empty answer; it does not fall back
    // to the visible ones.
    EXPECT_TRUE(f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z", std::vector<LocalId>{})->empty());
    // One unknown id fails the whole request instead of being skipped.
    EXPECT_EQ(f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z", std::vector<LocalId>{LocalId(999)}).error().code,
              "NotFound");
    // The limit applies to the list as given, before duplicates are dropped: 256 copies of one id
    // pass and 257 fail, though both name a single calendar.
    EXPECT_EQ(f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z", std::vector<LocalId>(256, hidden)).has_value(),
              true);
    EXPECT_EQ(
        f.range("2024-03-01T00:00:00Z", "2024-03-03T00:00:00Z", std::vector<LocalId>(257, hidden)).error().message,
        "Select at most 256 calendars");
}

// Two records of one UID in one calendar are listed side by side only when each carries its master; a record that
// holds only a moved occurrence of a series stored apart is left out, and the series still shows.
TEST(CalendarEventsTest, SeriesSplitAcrossRecordsLeavesTheStrayOut) {
    CalendarFixture f;
    const std::string master =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//"
        "EN\r\nBEGIN:VEVENT\r\nUID:split\r\nDTSTAMP:20240301T000000Z\r\n"
        "DTSTART:20240304T100000Z\r\nDTEND:20240304T110000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Daily\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    store_resource(f.store(), f.calendar, master);
    // COUNT=5 from 4 March gives the 4th to the 8th.
    ASSERT_EQ(f.range("2024-03-01T00:00:00Z", "2024-03-31T00:00:00Z")->size(), 5u);
    // Has the UID of the series and a RECURRENCE-ID, but no master with an RRULE. Its slot, 5
    // March at 10:00Z, is the second occurrence of that series.
    const std::string override_only =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//"
        "EN\r\nBEGIN:VEVENT\r\nUID:split\r\nDTSTAMP:20240301T000000Z\r\n"
        "RECURRENCE-ID:20240305T100000Z\r\nDTSTART:20240305T150000Z\r\nDTEND:20240305T160000Z\r\nSUMMARY:Later\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // A server may hold the moved occurrence as a resource of its own; synchronisation stores it as a second row.
    insert_raw_event(f.store(), f.calendar, "split", "20240305T100000Z", override_only);
    auto listed = f.range("2024-03-01T00:00:00Z", "2024-03-31T00:00:00Z");
    ASSERT_TRUE(listed) << listed.error().message;
    // The same five as before: the stray record neither adds a sixth entry nor makes the request
    // fail.
    EXPECT_EQ(listed->size(), 5u);
}

// Stored items that no range can expand (kept by an earlier build, or written by another client straight into the
// store's rows) are left out of every range, each alone: the other appointments of the week still show, and a
// request over its own limits still fails as a whole.
TEST(CalendarEventsTest, UnusableStoredItemsAreLeftOutOfEveryRange) {
    CalendarFixture f;
    // The uid serves as the summary too, so the titles in a listing tell which stored item each
    // instance came from.
    const auto text = [](std::string_view uid, std::string_view lines) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
               "\r\nDTSTAMP:20240301T000000Z\r\nSUMMARY:" + std::string(uid) + "\r\n" + std::string(lines) +
               "END:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    // No COUNT or UNTIL, so this series reaches into any later range; the month and year listings
    // below include it.
    store_resource(f.store(), f.calendar,
                   text("weekly", "DTSTART:20240304T090000Z\r\nDTEND:20240304T100000Z\r\nRRULE:FREQ=WEEKLY\r\n"));
    store_resource(f.store(), f.calendar, text("single", "DTSTART:20240306T120000Z\r\nDTEND:20240306T130000Z\r\n"));
    // Each entry is broken in a different way. All of them start on 5 March, inside the listed
    // week and between the two good events, so one that slipped through would show up in the
    // titles.
    const std::pair<const char*, const char*> unusable[] = {
        {"sometimes", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=SOMETIMES;INTERVAL=-3\r\n"},
        {"zero-interval", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n"},
        {"count-zero", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=DAILY;COUNT=0\r\n"},
        {"month-13", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=13\r\n"},
        {"exrule", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=DAILY\r\nEXRULE:FREQ=WEEKLY\r\n"},
        {"mars", "DTSTART;TZID=Mars/Olympus_Mons:20240305T090000\r\n"},
        {"period-exdate", "DTSTART:20240305T090000Z\r\nRRULE:FREQ=DAILY\r\nEXDATE:20240306T090000Z/PT1H\r\n"},
        {"backwards", "DTSTART:20240305T090000Z\r\nDTEND:20240305T080000Z\r\n"},
    };
    // Written as raw rows, as items that did not come through a normal save; the empty optional
    // means that the row is not for a single occurrence.
    for (const auto& [uid, lines] : unusable) insert_raw_event(f.store(), f.calendar, uid, std::nullopt, text(uid, lines));
    auto week = f.range("2024-03-04T00:00:00Z", "2024-03-11T00:00:00Z");
    ASSERT_TRUE(week) << week.error().message;
    std::vector<std::string> titles;
    for (const auto& instance : *week) titles.push_back(instance.event.title);
    // Ordered by start: the weekly event on 4 March, then the single one on the 6th.
    EXPECT_EQ(titles, (std::vector<std::string>{"weekly", "single"}));
    auto month = f.range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    ASSERT_TRUE(month) << month.error().message;
    // The weekly series falls on 4, 11, 18 and 25 March, and the single event makes five.
    EXPECT_EQ(month->size(), 5u);
    // Thirty daily series over a year are more than any answer holds: that is the request's, not an item's.
    for (int i = 0; i < 30; ++i) {
        // A UID of its own makes each a separate series that can be expanded without trouble, so
        // none of them is left out as unusable.
        const std::string uid = "daily-" + std::to_string(i);
        store_resource(f.store(), f.calendar, text(uid, "DTSTART:20240301T080000Z\r\nRRULE:FREQ=DAILY\r\n"));
    }
    // 365 days, within the limit on the length of a range, so the refusal comes from the number of
    // occurrences: 30 daily series give 10,950.
    auto year = f.range("2024-03-01T00:00:00Z", "2025-03-01T00:00:00Z");
    ASSERT_FALSE(year);
    EXPECT_EQ(year.error().message, "Invalid data or provider response: Recurrence limit reached; request a smaller range");
}

TEST(CalendarEventsTest, SavingRules) {
    CalendarFixture f;
    // The token has 16 bytes, the shortest length that is accepted.
    auto base =
        new_draft(f.calendar, "Review", at("2024-03-04T10:00:00Z"), at("2024-03-04T11:00:00Z"), "0123456789abcdef");
    auto first = f.await(upsert_event(*f.core, base, false));
    ASSERT_TRUE(first) << first.error().message;
    // The same token with the same content answers with the event already saved, so a client that
    // lost the first reply can send the creation again without making a duplicate.
    auto retried = f.await(upsert_event(*f.core, base, false));
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(retried->event.id, first->event.id);
    // The UID is derived from the calendar id and the token, which is how a repeated creation
    // finds the earlier event.
    EXPECT_EQ(first->event.uid, generated_uid("quillpost-event-v1:" + f.calendar.to_string() + ":0123456789abcdef"));
    auto changed = base;
    changed.title = "Review (changed)";
    // The token leads to the same UID, but the content differs, so this is a conflict and not a
    // silent overwrite.
    EXPECT_EQ(f.await(upsert_event(*f.core, changed, false)).error(),
              (CoreError{"Conflict", "An event with this UID already exists with different content", false}));

    // One refused draft: change spoils a valid draft in one respect, and an empty message means
    // that just the refusal is checked, not its wording.
    struct Case {
        std::string name;
        std::function<void(contracts::EventDraft&)> change;
        std::string message;
    };
    // The short token has 15 bytes. The one with a tab has 16, so its length is fine and the
    // control character is what gets it refused.
    const std::vector<Case> cases = {
        {"short token", [](auto& d) { d.creation_token = "0123456789abcde"; },
         "A new appointment requires a fresh creation token of 16 through 256 bytes"},
        {"token with tab", [](auto& d) { d.creation_token = "0123456789abcde\t"; },
         "A new appointment requires a fresh creation token of 16 through 256 bytes"},
        {"creation with revision", [&](auto& d) { d.expected_revision = first->revision; },
         "Create the appointment before editing a revision or occurrence"},
        {"plain http link",
         [](auto& d) {
             d.meet = contracts::MeetLink{contracts::MeetProvider::Other, "http://x.example/a", {}};
         },
         "Meeting links require HTTPS without embedded credentials"},
        {"link with user",
         [](auto& d) {
             // The scheme is right here; the user name before the @ is what gets the link refused.
             d.meet = contracts::MeetLink{contracts::MeetProvider::Other, "https://u@x.example/", {}};
         },
         "Meeting links require HTTPS without embedded credentials"},
        {"not a url",
         [](auto& d) {
             d.meet = contracts::MeetLink{contracts::MeetProvider::Other, "x y", {}};
         },
         "Invalid meeting link"},
        {"end before start", [](auto& d) { d.end = DateTime::from_unix(d.start.unix_seconds() - 60); }, ""},
    };
    for (const Case& c : cases) {
        auto draft = base;
        // A token per case keeps the draft from matching the event saved above, which would hide
        // the rule under test. It is set before change runs, so that the token cases can replace
        // it.
        draft.creation_token = "another-token-" + c.name;
        c.change(draft);
        auto result = f.await(upsert_event(*f.core, draft, false));
        ASSERT_FALSE(result) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
    auto update = edit_draft(*first);
    // A token belongs to a creation and a revision to an edit; a draft that carries both is
    // refused.
    update.creation_token = "0123456789abcdef";
    EXPECT_EQ(f.await(upsert_event(*f.core, update, false)).error().message,
              "Existing appointments require a revision and no creation token");
    update = edit_draft(*first);
    // The UID of a saved event is fixed; an edit cannot give it another one.
    update.uid = "other";
    EXPECT_EQ(f.await(upsert_event(*f.core, update, false)).error().message,
              "Event ownership, UID or revision changed; reload before saving");
    // A link whose scheme is written in capitals is accepted.
    update = edit_draft(*first);
    // The refused saves changed nothing, so the revision in first is still the current one and
    // this edit can succeed.
    update.meet = contracts::MeetLink{contracts::MeetProvider::Other, "HTTPS://meet.example.org/room", {}};
    auto capitals = f.await(upsert_event(*f.core, update, false));
    EXPECT_TRUE(capitals) << capitals.error().message;
}

// The link is made once and saved with the appointment; every other field of the appointment stays as it was.
TEST(CalendarEventsTest, MeetingLinkIsAddedOnceToTheAppointment) {
    CalendarFixture f;
    auto draft = new_draft(f.calendar, "Weekly", at("2024-03-04T10:00:00Z"), at("2024-03-04T11:00:00Z"),
                           "meet-creation-token-1");
    draft.description = "Agenda";
    draft.location = "Room 1";
    draft.recurrence = contracts::Recurrence{"FREQ=WEEKLY;COUNT=4", {}, {}};
    auto created = f.await(upsert_event(*f.core, draft, false));
    ASSERT_TRUE(created) << created.error().message;

    auto link = f.await(add_meet_link(*f.core, created->event.id));
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_EQ(link->provider, contracts::MeetProvider::Ruzuvir);
    ASSERT_TRUE(link->room_id);
    // The URL ends in the room id, so the two must agree.
    EXPECT_EQ(link->url, "https://meet.ruzuvir.app/" + *link->room_id);
    auto stored = f.await(get_event(*f.core, created->event.id));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->event.meet, *link);
    // The link is added below the existing text after a blank line; the agenda itself is not
    // replaced.
    EXPECT_EQ(stored->event.description, "Agenda\n\nJoin Vazedaz Azuz: " + link->url);
    // A location that is already filled in is kept; the link takes its place only where there is
    // none, as for the second appointment below.
    EXPECT_EQ(stored->event.location, "Room 1");
    EXPECT_EQ(stored->event.title, "Weekly");
    EXPECT_EQ(stored->event.start, created->event.start);
    EXPECT_NE(stored->revision, created->revision);
    // The weekly rule survived the save: 4, 11, 18 and 25 March.
    EXPECT_EQ(starts_of(*f.range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")).size(), 4u);

    // Asked again, it answers the stored link and saves nothing.
    EXPECT_EQ(f.await(add_meet_link(*f.core, created->event.id)), *link);
    // An unchanged revision is the proof that the second request did not write.
    EXPECT_EQ(f.await(get_event(*f.core, created->event.id))->revision, stored->revision);

    // Without a location the link becomes the location too.
    auto bare = f.await(upsert_event(
        *f.core,
        new_draft(f.calendar, "Bare", at("2024-03-05T10:00:00Z"), at("2024-03-05T11:00:00Z"), "meet-creation-token-2"),
        false));
    ASSERT_TRUE(bare) << bare.error().message;
    auto bare_link = f.await(add_meet_link(*f.core, bare->event.id));
    ASSERT_TRUE(bare_link) << bare_link.error().message;
    // Each appointment gets a room of its own.
    EXPECT_NE(bare_link->url, link->url);
    auto bare_stored = f.await(get_event(*f.core, bare->event.id));
    ASSERT_TRUE(bare_stored);
    // With no description before it, the line stands alone, without the blank line that separates
    // it from existing text.
    EXPECT_EQ(bare_stored->event.description, "Join Vazedaz Azuz: " + bare_link->url);
    EXPECT_EQ(bare_stored->event.location, bare_link->url);
}

// A link of another meeting service is kept: the request is refused and the appointment is not saved again.
TEST(CalendarEventsTest, MeetingLinkOfAnotherServiceIsKept) {
    CalendarFixture f;
    auto draft =
        new_draft(f.calendar, "Call", at("2024-03-04T10:00:00Z"), at("2024-03-04T11:00:00Z"), "meet-creation-token-3");
    // Built without a room id, which a link of another service does not have here.
    const contracts::MeetLink other{contracts::MeetProvider::Other, "https://video.example/r/1", {}};
    draft.meet = other;
    auto created = f.await(upsert_event(*f.core, draft, false));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(f.await(add_meet_link(*f.core, created->event.id)).error(),
              (CoreError{"Protocol", "This appointment already contains a meeting link", false}));
    auto stored = f.await(get_event(*f.core, created->event.id));
    ASSERT_TRUE(stored);
    // The refusal comes before any write, so the revision from the creation is still valid for the
    // next edit.
    EXPECT_EQ(stored->revision, created->revision);
    EXPECT_EQ(stored->event.meet, other);
    EXPECT_EQ(f.await(add_meet_link(*f.core, LocalId(999999))).error().code, "NotFound");
}

TEST(CalendarEventsTest, ServerAccountSaveWakesSyncEvenWhenRefused) {
    CalendarFixture f;
    const LocalId account = add_account(f.store(), contracts::AccountKind::Gmail, "me@example.org");
    const LocalId calendar = add_calendar(f.store(), account, "Work");
    // Throws away the wakes recorded during setup, so that the check below sees just those caused
    // by the save.
    f.sync->taken_wakes();
    // Makes the recording sync refuse this account. The save must succeed all the same, because
    // the event is already in the store when sync is asked to run.
    f.sync->refuse[account] = CoreError{"Conflict", "refused", false};
    auto saved = f.await(upsert_event(
        *f.core, new_draft(calendar, "Call", at("2024-03-04T10:00:00Z"), at("2024-03-04T10:30:00Z")), false));
    ASSERT_TRUE(saved) << saved.error().message;
    // Exactly one wake, for the account that owns the calendar. Taking the wakes empties the
    // record, which the check after the local save relies on.
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<RecordingSync::Wake>{{account, false}}));
    auto local = f.await(upsert_event(
        *f.core, new_draft(f.calendar, "Local", at("2024-03-04T10:00:00Z"), at("2024-03-04T10:30:00Z")), false));
    ASSERT_TRUE(local);
    // The local calendar has no server to send to, so saving there wakes nothing.
    EXPECT_TRUE(f.sync->taken_wakes().empty());
}

// The user's choice first (a calendar's own colour, then an account colour the user chose), then the server's,
// then a palette colour from the calendar's id: calendars of one account that no one gave a colour differ.
TEST(CalendarListTest, DisplayColours) {
    CalendarFixture f;
    // An account with the colour every new account starts with: its calendars keep their server colours.
    const LocalId plain = add_account(f.store(), contracts::AccountKind::CalDav, "me@example.org");
    const LocalId chosen = add_calendar(f.store(), plain, "Chosen");
    const LocalId served = add_calendar(f.store(), plain, "Served", false);
    const LocalId opaque = add_calendar(f.store(), plain, "With opacity");
    const LocalId none = add_calendar(f.store(), plain, "None");
    const LocalId stand_in = add_calendar(f.store(), plain, "Stored default");
    const LocalId garbled = add_calendar(f.store(), plain, "Garbled");
    // This calendar also gets a server colour in the next statement, so it shows that the user's
    // own colour wins over the server's.
    execute(f.store(), "UPDATE calendars SET colour_override='#0EE120' WHERE id=?1", {chosen});
    execute(f.store(), "UPDATE calendars SET colour='#8E44AD' WHERE id IN (?1,?2)", {chosen, served});
    execute(f.store(), "UPDATE calendars SET colour='#2E86C1FF' WHERE id=?1", {opaque});
    execute(f.store(), "UPDATE calendars SET colour='' WHERE id=?1", {none});
    // This stored value counts as no colour: the calendar is expected to take its palette colour,
    // just as the empty and the garbled one do.
    execute(f.store(), "UPDATE calendars SET colour='#0865b9' WHERE id=?1", {stand_in});
    execute(f.store(), "UPDATE calendars SET colour='blue' WHERE id=?1", {garbled});
    // An account whose colour the user chose: it is the colour of its calendars that have none of their own.
    const LocalId coloured = add_account(f.store(), contracts::AccountKind::Imap, "other@example.org");
    // Mixed case on purpose: the colour is expected back exactly as written.
    execute(f.store(), "UPDATE accounts SET colour='#aB12cD' WHERE id=?1", {coloured});
    const LocalId main = add_calendar(f.store(), coloured, "Main");
    const LocalId own = add_calendar(f.store(), coloured, "Own");
    execute(f.store(), "UPDATE calendars SET colour_override='#E1190E' WHERE id=?1", {own});
    // One whose colour is no colour takes the defaults.
    const LocalId broken = add_account(f.store(), contracts::AccountKind::Imap, "third@example.org");
    // Five digits after the # make no colour, so the account has nothing to hand down and its
    // calendar falls through to the palette.
    execute(f.store(), "UPDATE accounts SET colour='#12345' WHERE id=?1", {broken});
    const LocalId fallback = add_calendar(f.store(), broken, "Fallback");
    execute(f.store(), "UPDATE calendars SET colour='' WHERE id=?1", {fallback});

    auto views = f.await(list_calendars(*f.core));
    ASSERT_TRUE(views);
    // Returns a copy of the view. The id must be one that list_calendars returned.
    auto view_of = [&](LocalId id) {
        return *std::find_if(views->begin(), views->end(), [&](const auto& v) { return v.calendar.id == id; });
    };
    // Ids start at 1 and the palette index at 0: id 1 takes entry 0, id 64 takes entry 63, and id
    // 65 starts again at entry 0.
    const auto palette = [](LocalId id) {
        return std::string(contracts::kPaletteColours[static_cast<std::size_t>(id.value() - 1) % 64]);
    };
    // The eight-digit colour is shown without its last two digits, so #2E86C1FF becomes #2E86C1.
    const std::vector<std::pair<LocalId, std::string>> expected{
        {chosen, "#0EE120"},         {served, "#8E44AD"},  {opaque, "#2E86C1"}, {none, palette(none)},
        {stand_in, palette(stand_in)}, {garbled, palette(garbled)}, {main, "#aB12cD"},  {own, "#E1190E"},
        {fallback, palette(fallback)},
    };
    for (const auto& [id, colour] : expected) EXPECT_EQ(view_of(id).display_colour, colour) << view_of(id).calendar.name;
    EXPECT_NE(view_of(none).display_colour, view_of(stand_in).display_colour);
    // The server's colour stays as it said it.
    EXPECT_EQ(view_of(opaque).calendar.colour, "#2E86C1FF");
    // A calendar that is not visible is still in the list, marked as such, unlike in a range
    // listing without ids.
    EXPECT_FALSE(view_of(served).is_visible);
    // Local accounts come last.
    EXPECT_EQ(views->back().calendar.account_id, f.core->local_account_id());
}

TEST(CalendarRulesTest, CreationTokensAndZoneNames) {
    struct Case {
        std::optional<std::string> token;
        bool valid;
    };
    // The length is counted in bytes: eight two-byte characters make 16 and pass. Control
    // characters are refused at a sufficient length, both 0x7f and the two-byte U+0085, so the
    // check looks at characters and not just at single bytes.
    for (const Case& c :
         std::vector<Case>{{std::nullopt, false},
                           {std::string(15, 'a'), false},
                           {std::string(16, 'a'), true},
                           {std::string(256, 'a'), true},
                           {std::string(257, 'a'), false},
                           {std::string(15, 'a') + "\x7f", false},
                           {std::string(15, 'a') + "\xc2\x85", false},
                           {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true}}) {
        EXPECT_EQ(valid_creation_token(c.token).has_value(), c.valid) << c.token.value_or("(none)");
    }
    EXPECT_FALSE(has_named_time_zone(std::nullopt));
    // The exact spelling UTC counts as having no named zone, just like a missing zone. The
    // comparison is case-sensitive, and aliases such as Etc/UTC do count as named.
    EXPECT_FALSE(has_named_time_zone("UTC"));
    EXPECT_TRUE(has_named_time_zone("utc"));
    EXPECT_TRUE(has_named_time_zone("Etc/UTC"));
    EXPECT_TRUE(has_named_time_zone("Europe/Berlin"));
}

}  // namespace calendar_test
}  // namespace quillpost::core::testing
