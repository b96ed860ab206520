// The occurrence listing as the calendar views use it again and again: parsed contents kept between calls must
// never show an old version of an event, and reading only the rows that can show in the range must not lose an
// appointment that began earlier, a series that began years ago, or a moved occurrence.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "calendar/event_content_cache.hpp"
#include "calendar_support.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::core::testing {
namespace occurrence_reading_test {

struct OccurrenceFixture : CoreFixture {
    OccurrenceFixture() {
        clock.set_wall(std::chrono::sys_days(
            std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(1))));
        started();
        calendar = local_calendar(store());
    }

    std::expected<std::vector<EventInstance>, CoreError> range(std::string_view from, std::string_view to) {
        return await(list_event_instances(*core, at(from), at(to), std::nullopt));
    }
    // "title@start" of each occurrence of March 2024, in display order.
    std::vector<std::string> march() { return shown(range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")); }

    static std::vector<std::string> shown(const std::expected<std::vector<EventInstance>, CoreError>& listed) {
        EXPECT_TRUE(listed) << listed.error().message;
        std::vector<std::string> out;
        if (!listed) return out;
        for (const auto& instance : *listed) {
            out.push_back(instance.event.title + "@" + contracts::format_rfc3339(instance.start));
        }
        return out;
    }

    LocalId calendar;
};

std::string resource(std::string_view uid, std::string_view body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
           "\r\nDTSTAMP:20240101T000000Z\r\n" + std::string(body) + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Replaces a stored event's content the way synchronisation applies a server's change: new text, new columns.
void replace_content(store::Store& store, const contracts::Event& stored, std::string_view text) {
    auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
    ASSERT_TRUE(parsed);
    auto snapshot = store::calendar::snapshot_of_event(parsed->events.front());
    auto saved = store::calendar::save_event(store, stored.calendar_id,
                                             store::calendar::EventBase{stored.id, stored.ical_blob_ref}, snapshot,
                                             text, true, false);
    ASSERT_TRUE(saved) << store::to_string(saved.error());
}

// An edit made in the app and one applied by synchronisation both show on the very next listing, although the
// listing before had read and kept the old content.
TEST(OccurrenceReadingTest, ChangedEventsShowTheirNewContentOnTheNextCall) {
    OccurrenceFixture f;
    auto saved = f.await(upsert_event(
        *f.core, new_draft(f.calendar, "Review", at("2024-03-04T10:00:00Z"), at("2024-03-04T11:00:00Z")), false));
    ASSERT_TRUE(saved) << saved.error().message;
    const contracts::Event synced = store_resource(
        f.store(), f.calendar,
        resource("synced-1", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\nSUMMARY:Planning\r\n"));
    EXPECT_EQ(f.march(), (std::vector<std::string>{"Review@2024-03-04T10:00:00Z", "Planning@2024-03-05T09:00:00Z"}));
    EXPECT_EQ(f.march(), (std::vector<std::string>{"Review@2024-03-04T10:00:00Z", "Planning@2024-03-05T09:00:00Z"}));

    // Moved and renamed in the app.
    auto read = f.await(get_event(*f.core, saved->event.id));
    ASSERT_TRUE(read);
    auto move = edit_draft(*read);
    move.title = "Review (moved)";
    move.start = at("2024-03-20T14:00:00Z");
    move.end = at("2024-03-20T15:00:00Z");
    ASSERT_TRUE(f.await(upsert_event(*f.core, move, false)));
    // Changed on the server: a weekly series now, from the same row.
    replace_content(f.store(), synced,
                    resource("synced-1",
                             "DTSTART:20240312T090000Z\r\nDTEND:20240312T093000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"
                             "SUMMARY:Planning weekly\r\n"));
    EXPECT_EQ(f.march(),
              (std::vector<std::string>{"Planning weekly@2024-03-12T09:00:00Z", "Planning weekly@2024-03-19T09:00:00Z",
                                        "Review (moved)@2024-03-20T14:00:00Z"}));

    // Moved out of the month, then deleted.
    auto again = f.await(get_event(*f.core, saved->event.id));
    ASSERT_TRUE(again);
    auto away = edit_draft(*again);
    away.start = at("2024-04-02T14:00:00Z");
    away.end = at("2024-04-02T15:00:00Z");
    ASSERT_TRUE(f.await(upsert_event(*f.core, away, false)));
    EXPECT_EQ(f.march(), (std::vector<std::string>{"Planning weekly@2024-03-12T09:00:00Z",
                                                   "Planning weekly@2024-03-19T09:00:00Z"}));
    auto series = f.await(get_event(*f.core, synced.id));
    ASSERT_TRUE(series);
    ASSERT_TRUE(f.await(delete_event_or_occurrence(*f.core, synced.id, series->revision, std::nullopt, false)));
    EXPECT_TRUE(f.march().empty());
}

// Which single appointments a month shows, whatever rows the store leaves out: the month is [03-01, 04-01).
TEST(OccurrenceReadingTest, SinglesOverlappingTheRangeAreListed) {
    OccurrenceFixture f;
    struct Case {
        std::string name;
        std::string times;
        bool listed;
    };
    const std::vector<Case> cases{
        {"ends-before", "DTSTART:20240228T100000Z\r\nDTEND:20240228T110000Z\r\n", false},
        {"ends-at-start", "DTSTART:20240229T230000Z\r\nDTEND:20240301T000000Z\r\n", false},
        {"runs-into", "DTSTART:20240228T220000Z\r\nDTEND:20240301T010000Z\r\n", true},
        {"spans-month", "DTSTART:20231215T000000Z\r\nDTEND:20240415T000000Z\r\n", true},
        {"all-day-first", "DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\n", true},
        {"all-day-before", "DTSTART;VALUE=DATE:20240229\r\nDTEND;VALUE=DATE:20240301\r\n", false},
        {"all-day-week-into", "DTSTART;VALUE=DATE:20240226\r\nDTEND;VALUE=DATE:20240304\r\n", true},
        {"floating-last", "DTSTART:20240331T230000\r\nDTEND:20240331T233000\r\n", true},
        {"zoned-last-evening",
         "DTSTART;TZID=America/New_York:20240331T210000\r\nDTEND;TZID=America/New_York:20240331T220000\r\n", false},
        {"zoned-first-dawn",  // still February in UTC
         "DTSTART;TZID=Asia/Tokyo:20240301T060000\r\nDTEND;TZID=Asia/Tokyo:20240301T070000\r\n", false},
        {"zoned-first-morning", "DTSTART;TZID=Asia/Tokyo:20240301T100000\r\nDTEND;TZID=Asia/Tokyo:20240301T110000\r\n",
         true},
        {"starts-at-end", "DTSTART:20240401T000000Z\r\nDTEND:20240401T010000Z\r\n", false},
        {"instant-at-start", "DTSTART:20240301T000000Z\r\n", true},
        {"with-duration", "DTSTART:20240229T200000Z\r\nDURATION:PT6H\r\n", true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        store_resource(f.store(), f.calendar, resource(c.name, c.times + "SUMMARY:" + c.name + "\r\n"));
        if (c.listed) expected.push_back(c.name);
    }
    auto listed = f.range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    ASSERT_TRUE(listed) << listed.error().message;
    std::vector<std::string> titles;
    for (const auto& instance : *listed) titles.push_back(instance.event.title);
    std::sort(titles.begin(), titles.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(titles, expected);
}

// Series whose first occurrence lies far before the month, and occurrences moved into and out of it.
TEST(OccurrenceReadingTest, SeriesAndMovedOccurrencesFromOutsideTheRange) {
    OccurrenceFixture f;
    // Every first Friday since 2019, in New York time.
    store_resource(f.store(), f.calendar,
                   resource("old-series",
                            "DTSTART;TZID=America/New_York:20190104T090000\r\n"
                            "DTEND;TZID=America/New_York:20190104T100000\r\nRRULE:FREQ=MONTHLY;BYDAY=1FR\r\n"
                            "SUMMARY:Board\r\n"));
    // Four Mondays of January; the second one moved to March 6.
    store_resource(f.store(), f.calendar,
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:january\r\n"
                   "DTSTAMP:20240101T000000Z\r\nDTSTART:20240101T100000Z\r\nDTEND:20240101T110000Z\r\n"
                   "RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Course\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:january\r\n"
                   "DTSTAMP:20240101T000000Z\r\nRECURRENCE-ID:20240108T100000Z\r\nDTSTART:20240306T100000Z\r\n"
                   "DTEND:20240306T110000Z\r\nSUMMARY:Course (catch-up)\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Two Tuesdays of March; the first one moved to April.
    store_resource(f.store(), f.calendar,
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:march\r\n"
                   "DTSTAMP:20240101T000000Z\r\nDTSTART:20240312T150000Z\r\nDTEND:20240312T160000Z\r\n"
                   "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:Clinic\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:march\r\n"
                   "DTSTAMP:20240101T000000Z\r\nRECURRENCE-ID:20240312T150000Z\r\nDTSTART:20240402T150000Z\r\n"
                   "DTEND:20240402T160000Z\r\nSUMMARY:Clinic (postponed)\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

    auto march = f.range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    EXPECT_EQ(OccurrenceFixture::shown(march),
              (std::vector<std::string>{"Board@2024-03-01T14:00:00Z", "Course (catch-up)@2024-03-06T10:00:00Z",
                                        "Clinic@2024-03-19T15:00:00Z"}));
    ASSERT_TRUE(march);
    ASSERT_EQ(march->size(), 3u);
    EXPECT_EQ((*march)[1].recurrence_id, std::optional<std::string>("RECURRENCE-ID:20240108T100000Z"));
    EXPECT_EQ((*march)[1].event.recurrence_id, (*march)[1].recurrence_id);
    EXPECT_EQ(OccurrenceFixture::shown(f.range("2024-04-01T00:00:00Z", "2024-05-01T00:00:00Z")),
              (std::vector<std::string>{"Clinic (postponed)@2024-04-02T15:00:00Z", "Board@2024-04-05T13:00:00Z"}));
    EXPECT_EQ(OccurrenceFixture::shown(f.range("2024-01-01T00:00:00Z", "2024-01-16T00:00:00Z")),
              (std::vector<std::string>{"Course@2024-01-01T10:00:00Z", "Board@2024-01-05T14:00:00Z",
                                        "Course@2024-01-15T10:00:00Z"}));
}

// An occurrence carries the event exactly as reading the event gives it, but for its own times and identity:
// participants, own answer, reminders, organizer and the server's revision all come through.
TEST(OccurrenceReadingTest, OccurrencesCarryTheWholeEvent) {
    OccurrenceFixture f;
    const LocalId account = add_account(f.store(), contracts::AccountKind::Gmail, "me@example.org");
    const LocalId work = add_calendar(f.store(), account, "Work");
    const contracts::Event stored = store_resource(f.store(), work, read_fixture("exchange_weekly_series.ics"));
    const contracts::Event own = store_resource(
        f.store(), work,
        resource("invited",
                 "DTSTART:20240307T120000Z\r\nDTEND:20240307T130000Z\r\nSUMMARY:Lunch\r\n"
                 "DESCRIPTION:Bring notes\r\nLOCATION:Canteen\r\nORGANIZER;CN=Sam:mailto:sam@example.org\r\n"
                 "ATTENDEE;PARTSTAT=TENTATIVE;CN=Me:mailto:ME@example.org\r\nTRANSP:TRANSPARENT\r\n"
                 "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"));
    execute(f.store(), "UPDATE events SET remote_id='server/lunch.ics',remote_rev='\"etag-7\"' WHERE id=?1", {own.id});

    auto listed = f.range("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    ASSERT_TRUE(listed) << listed.error().message;
    std::size_t compared = 0;
    for (const EventInstance& instance : *listed) {
        auto detail = f.await(get_event(*f.core, instance.event.id));
        ASSERT_TRUE(detail) << detail.error().message;
        contracts::Event expected = detail->event;
        if (instance.recurrence_id && instance.event.title != expected.title) {
            // A moved occurrence presents its own VEVENT; only the parts it shares are compared.
            EXPECT_EQ(instance.event.uid, expected.uid);
            EXPECT_EQ(instance.event.remote, expected.remote);
            continue;
        }
        expected.start = instance.start;
        expected.end = instance.end;
        expected.recurrence_id = instance.recurrence_id;
        EXPECT_EQ(instance.event, expected) << instance.event.title;
        ++compared;
    }
    EXPECT_GE(compared, 2u);
    const auto lunch = std::find_if(listed->begin(), listed->end(),
                                    [&](const EventInstance& instance) { return instance.event.id == own.id; });
    ASSERT_NE(lunch, listed->end());
    EXPECT_EQ(lunch->event.my_partstat, std::optional(contracts::PartStat::Tentative));
    EXPECT_EQ(lunch->event.etag, std::optional<std::string>("\"etag-7\""));
    EXPECT_EQ(lunch->event.remote.remote_id, "server/lunch.ics");
    EXPECT_EQ(lunch->event.calendar_id, work);
    ASSERT_EQ(lunch->event.reminders.size(), 1u);
    EXPECT_EQ(lunch->event.reminders[0].minutes_before, 5);
    EXPECT_NE(stored.id, own.id);
}

// Least recently used entries go first, within both bounds; what is larger than the whole budget is never kept.
TEST(OccurrenceReadingTest, ContentCacheStaysWithinItsBounds) {
    auto parsed = [](std::size_t bytes) {
        auto calendar = std::make_shared<ical::NormalizedCalendar>();
        calendar->source.assign(bytes, 'x');
        return std::shared_ptr<const ical::NormalizedCalendar>(std::move(calendar));
    };
    auto address = [](std::uint8_t n) {
        contracts::Fingerprint out;
        out.bytes[0] = n;
        return out;
    };

    calendar::EventContentCache cache(3, 100);
    cache.keep(address(1), parsed(10));
    cache.keep(address(2), parsed(10));
    cache.keep(address(3), parsed(10));
    ASSERT_TRUE(cache.find(address(1)));  // 1 is now the most recently used, 2 the least
    cache.keep(address(4), parsed(10));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find(address(2)));
    EXPECT_TRUE(cache.find(address(1)));

    cache.keep(address(5), parsed(101));  // over the whole budget
    EXPECT_FALSE(cache.find(address(5)));
    EXPECT_TRUE(cache.find(address(3)));
    cache.keep(address(6), parsed(85));  // 10 + 10 + 10 + 85 > 100: the two least recently used go
    EXPECT_TRUE(cache.find(address(6)));
    EXPECT_TRUE(cache.find(address(3)));
    EXPECT_FALSE(cache.find(address(4)));
    EXPECT_FALSE(cache.find(address(1)));
    EXPECT_EQ(cache.size(), 2u);

    // The same address again keeps the first entry: an address names one content.
    const auto first = cache.find(address(6));
    cache.keep(address(6), parsed(85));
    EXPECT_EQ(cache.find(address(6)), first);
}

}  // namespace occurrence_reading_test
}  // namespace quillpost::core::testing
