/*
 * Follows a CalDAV calendar from the resources a server lists to the rows of the store.
 * check_remote_calendar_resources turns the listed bodies into checked events or one provider
 * error for the whole list; the checked events then travel in a RemoteCalendarChange to
 * apply_calendar_delta_step, after apply_calendar_catalog_step has stored the calendar they belong
 * to. The check runs without a store, so its test stands alone, while the other tests share a
 * fixture with a fresh store, one account and a storage worker. The last test covers the account's
 * outbound lock, which open_calendar_outbound needs and must not take from another holder.
 */
#include "quillpost/sync/calendar_steps.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "quillpost/ical/event.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace calendar_steps_test {

using namespace testing;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;
using contracts::ResourceChange;

// A recurring meeting with one moved occurrence, as a CalDAV server of a phone and desktop calendar returns it.
constexpr std::string_view kSeriesUid = "B8A3C2F0-7D1E-4F3A-9C55-2E6D1A0B4F77";
// With the defaults the two VEVENTs belong together: a weekly master on Tuesday 5 January 2027 at
// 09:30, and the occurrence of 12 January (its RECURRENCE-ID) moved to 13 January at 10:30. Each
// argument changes one thing. Another occurrence_uid splits the series, and an rsvp other than
// TRUE or FALSE spoils an attendee detail of the master without touching the rest.
std::string series_body(std::string_view uid = kSeriesUid, std::string_view occurrence_uid = kSeriesUid,
                        std::string_view rsvp = "TRUE") {
    // A string literal cannot be joined to a string_view with +, so the views are turned into
    // strings first.
    const std::string master_uid(uid);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Apple Inc.//macOS 14.2//EN\r\nCALSCALE:GREGORIAN\r\n"
           "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=3;"
           "BYDAY=-1SU\r\nDTSTART:19810329T020000\r\nTZNAME:CEST\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nDTSTART:19961027T030000"
           "\r\nTZNAME:CET\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
           "BEGIN:VEVENT\r\nCREATED:20261201T081500Z\r\nUID:" +
           master_uid +
           "\r\nDTEND;TZID=Europe/Berlin:20270105T100000\r\nRRULE:FREQ=WEEKLY;INTERVAL=1\r\nTRANSP:OPAQUE\r\n"
           "SUMMARY:Standup\r\nLAST-MODIFIED:20261201T081600Z\r\nDTSTAMP:20261201T081600Z\r\n"
           "DTSTART;TZID=Europe/Berlin:20270105T093000\r\nSEQUENCE:0\r\nSTATUS:CONFIRMED\r\n"
           "ORGANIZER;CN=\"Jonas Weber\";EMAIL=jonas@example.net:mailto:jonas@example.net\r\n"
           "ATTENDEE;CN=\"Jonas Weber\";CUTYPE=INDIVIDUAL;PARTSTAT=ACCEPTED;ROLE=CHAIR:mailto:jonas@example.net\r\n"
           "ATTENDEE;CN=\"A\";CUTYPE=INDIVIDUAL;PARTSTAT=TENTATIVE;ROLE=REQ-PARTICIPANT;RSVP=" +
           std::string(rsvp) +
           ":mailto:me@example.org\r\n"
           "BEGIN:VALARM\r\nX-WR-ALARMUID:0C6E4A57-1B1F-4D7E-8E2C-5B7C9E1D2A33\r\nUID:0C6E4A57-1B1F-4D7E-8E2C-5B7C9E1D2A33"
           "\r\nTRIGGER:-PT5M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nCREATED:20261201T081500Z\r\nUID:" +
           std::string(occurrence_uid) +
           "\r\nDTEND;TZID=Europe/Berlin:20270113T110000\r\nTRANSP:OPAQUE\r\nSUMMARY:Standup (later)\r\n"
           "DTSTART;TZID=Europe/Berlin:20270113T103000\r\nDTSTAMP:20261201T090000Z\r\nSEQUENCE:1\r\n"
           "RECURRENCE-ID;TZID=Europe/Berlin:20270112T093000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The single VEVENT has a RECURRENCE-ID and no master beside it. It is otherwise complete, and its
// UID det-1 is the one the test lists it under, so the missing master is what the check has to
// refuse.
std::string occurrence_only_body() {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//CalDAV Server//EN\r\nBEGIN:VEVENT\r\nUID:det-1"
           "\r\nRECURRENCE-ID:20270112T083000Z\r\nDTSTAMP:20261201T090000Z\r\nDTSTART:20270113T093000Z\r\n"
           "DTEND:20270113T100000Z\r\nSUMMARY:Invited to one occurrence\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The account id 1 needs no row behind it, because these resources go to the check alone and not
// to a store.
ResourceChange resource(std::string remote_id, std::string uid, std::string body) {
    return ResourceChange{RemoteRef{LocalId(1), std::move(remote_id), "\"etag-1\""}, std::move(uid),
                          std::move(body)};
}

TEST(CheckRemoteCalendarResources, AcceptsSeriesWithTheirMastersFieldsAndRefusesWholeListsThatDoNotHoldTogether) {
    // An empty list is a success with no events, not an error.
    EXPECT_TRUE(check_remote_calendar_resources({}).value().empty());

    auto accepted = check_remote_calendar_resources({resource("a.ics", std::string(kSeriesUid), series_body())});
    ASSERT_TRUE(accepted) << sync_store_error_text(accepted.error());
    // Two VEVENTs of one UID make one entry: the moved occurrence stays inside the body and is not
    // counted as a resource of its own.
    ASSERT_EQ(accepted->size(), 1u);
    const auto& first = accepted->front();
    EXPECT_EQ(first.body, series_body());
    EXPECT_EQ(first.remote.remote_id, "a.ics");
    EXPECT_EQ(first.snapshot.uid, kSeriesUid);
    EXPECT_EQ(first.snapshot.title, "Standup");
    // The snapshot must come from the master. Had the occurrence been taken, there would be a
    // recurrence id here and the title would be "Standup (later)".
    EXPECT_FALSE(first.snapshot.recurrence_id.has_value());
    EXPECT_EQ(first.snapshot.rrule, "FREQ=WEEKLY;INTERVAL=1");
    // The body says 09:30 in Europe/Berlin, which is one hour ahead of UTC in January, hence 08:30
    // UTC.
    EXPECT_EQ(first.snapshot.start, contracts::DateTime::from_unix(1799137800));  // 2027-01-05T08:30:00Z
    EXPECT_EQ(first.snapshot.tz, "Europe/Berlin");

    std::string lower_uid(kSeriesUid);
    // std::tolower is defined only for unsigned char values and EOF, so a plain char is cast
    // before the call.
    for (auto& c : lower_uid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Protocol is expected where a body does not parse or its UIDs disagree; Unsupported where
    // there is no master or the master's details cannot be read.
    const auto protocol = [](std::string_view text) { return ProviderError(ProviderError::Protocol{quillpost::contracts::UserText::verbatim(text)}); };
    const auto unsupported = [](std::string_view text) {
        return ProviderError(ProviderError::Unsupported{quillpost::contracts::UserText::verbatim(text)});
    };
    // Each case spoils one thing and leaves the rest as in the accepted series. In the first,
    // valid resources stand before and after the broken one, so the check may neither return what
    // it has already read nor skip the bad entry.
    const struct {
        const char* name;
        std::vector<ResourceChange> resources;
        ProviderError error;
    } cases[] = {
        {"second of three does not parse",
         {resource("a.ics", std::string(kSeriesUid), series_body()), resource("b.ics", "b", "BEGIN:VCALENDAR\r\n"),
          resource("c.ics", std::string(kSeriesUid), series_body())},
         protocol(texts::kUnparsableCalendarResource)},
        {"occurrence UID differs in case only",
         {resource("a.ics", std::string(kSeriesUid), series_body(kSeriesUid, lower_uid))},
         protocol(texts::kCalendarResourceUidMismatch)},
        {"resource listed under another UID",
         {resource("a.ics", "other", series_body())},
         protocol(texts::kCalendarResourceUidMismatch)},
        {"only a detached occurrence", {resource("d.ics", "det-1", occurrence_only_body())},
         unsupported(texts::kDetachedCalendarResource)},
        {"master details unreadable",
         {resource("a.ics", std::string(kSeriesUid), series_body(kSeriesUid, kSeriesUid, "MAYBE"))},
         unsupported(texts::kRemoteCalendarMetadata)},
    };
    for (const auto& c : cases) {
        // All cases share the assertions below, so the trace tells which one failed.
        SCOPED_TRACE(c.name);
        auto refused = check_remote_calendar_resources(c.resources);
        ASSERT_FALSE(refused);
        // The pointer is null if the error did not come from the provider side, so it is tested
        // before it is dereferenced. The comparison after it covers the kind of error as well as
        // its text.
        ASSERT_NE(refused.error().provider(), nullptr);
        EXPECT_EQ(*refused.error().provider(), c.error);
    }
}

// Gives each test its own store with one CalDAV account, and a worker that runs the steps on the
// runtime's pool.
class CalendarStepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto id = write_row(*store_.handle,
                                  "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                  "VALUES('caldav','A','me@example.org','#123456','{}',0)");
        ASSERT_NE(id, 0);
        account_ = LocalId(id);
    }
    template <class T>
    T await(rt::Awaitable<T> awaitable) {
        return await_on(runtime_, std::move(awaitable));
    }
    // Calendars made here differ in their remote id only, so two of them can be compared without
    // other causes for a difference.
    contracts::RemoteCalendar calendar(std::string remote_id) const {
        return contracts::RemoteCalendar{.remote = RemoteRef{account_, std::move(remote_id), std::nullopt},
                                          .name = "Home",
                                          .colour = "#1BADF8",
                                          .is_default = true,
                                          .can_write = true};
    }

    // Declaration order matters: worker_ is built from store_.handle and the executor of runtime_,
    // so both must come before it, and it is destroyed before them.
    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    LocalId account_;
};

TEST_F(CalendarStepsTest, CheckedServerResourcesAreAppliedAndReadBackWithTheirInvitationDetails) {
    // The catalog goes first so that the calendar named by the delta already has its row.
    auto catalog = await(apply_calendar_catalog_step(worker_, account_, {calendar("/cal/home/")}));
    ASSERT_TRUE(catalog) << sync_store_error_text(catalog.error());

    auto checked = check_remote_calendar_resources(
        {ResourceChange{RemoteRef{account_, "/cal/home/a.ics", "\"e1\""}, std::string(kSeriesUid), series_body()}});
    ASSERT_TRUE(checked);
    // The events are moved out of checked, which is not used again. token-1 is the checkpoint the
    // calendar stands at once this delta is applied.
    store::calendar::RemoteCalendarChange delta{.calendar = calendar("/cal/home/"),
                                                .events = std::move(*checked),
                                                .sync_token = "token-1"};
    // The delta is passed without std::move because the same one is sent a second time below.
    auto applied = await(apply_calendar_delta_step(worker_, account_, delta));
    ASSERT_TRUE(applied) << sync_store_error_text(applied.error());

    auto opened = await(open_calendar_outbound(worker_, account_));
    ASSERT_TRUE(opened) << sync_store_error_text(opened.error());
    ASSERT_EQ(opened->second.size(), 1u);
    EXPECT_EQ(opened->second.front().remote.remote_id, "/cal/home/");
    // The store is fresh, so the id found can only belong to the delta's series.
    auto events = store::read_with(*store_.handle, [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto id = store::query_value<std::int64_t>(db, "SELECT id FROM events", {});
        if (!id) return std::unexpected(store::StoreError(id.error()));
        return *id;
    });
    ASSERT_TRUE(events);
    auto event = store::calendar::get_event_record(*store_.handle, LocalId(*events));
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->organizer.has_value());
    EXPECT_EQ(event->organizer->email, "jonas@example.net");
    // The organizer is listed as an attendee too, with the role CHAIR, so the count is two.
    EXPECT_EQ(event->attendees.size(), 2u);
    // The organizer's line says ACCEPTED and the account's own says TENTATIVE, so this value shows
    // that the right attendee was picked.
    EXPECT_EQ(event->my_partstat, contracts::PartStat::Tentative);
    ASSERT_TRUE(event->recurrence.has_value());
    EXPECT_EQ(event->recurrence->rrule, "FREQ=WEEKLY;INTERVAL=1");

    // The same delta again names a checkpoint the calendar has moved past: the store refuses it whole.
    auto stale = await(apply_calendar_delta_step(worker_, account_, delta));
    ASSERT_FALSE(stale);
    ASSERT_NE(stale.error().store(), nullptr);
    EXPECT_EQ(stale.error().store()->text(), "Calendar checkpoint changed");
}

// The store takes an event's details from the events the check read; a body the store reads itself must give the
// same rows, on every calendar file of the components' tests that the check accepts.
TEST_F(CalendarStepsTest, EventsStoredFromTheCheckedReadingEqualThoseStoredFromTheirBodies) {
    std::vector<ResourceChange> resources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUILLPOST_COMPONENTS_DIR)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || path.extension() != ".ics" ||
            path.string().find("/tests/fixtures/") == std::string::npos) {
            continue;
        }
        // Binary mode keeps the line ends as they are in the file.
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function named body.
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // This first reading only finds the UID, which the check wants to be given along with the
        // body.
        auto read = ical::normalize_event_ical(body, ical::Zone::utc());
        if (!read) continue;
        const std::string uid = read->events.front().uid;
        // The same file in two components' fixtures is one event of the calendar.
        if (std::ranges::any_of(resources, [&](const ResourceChange& taken) { return taken.uid == uid; })) continue;
        ResourceChange change{
            RemoteRef{account_, std::filesystem::relative(path, QUILLPOST_COMPONENTS_DIR).string(), "\"e1\""}, uid,
            body};
        // Each file is checked on its own, since one refused resource would make the check of the
        // whole list below fail.
        if (!check_remote_calendar_resources({change})) continue;  // several UIDs, no master, unreadable details
        resources.push_back(std::move(change));
    }
    resources.push_back(ResourceChange{RemoteRef{account_, "series.ics", "\"e1\""}, std::string(kSeriesUid),
                                       series_body()});
    // Guards against a search that finds hardly any files, where the comparison would pass without
    // proving much.
    ASSERT_GE(resources.size(), 8u);

    auto checked = check_remote_calendar_resources(resources);
    ASSERT_TRUE(checked);
    // Both lists start from the same check; only the copy loses its read_events below, so the
    // store has to read those bodies itself.
    auto from_bodies = *checked;
    for (std::size_t i = 0; i < checked->size(); ++i) {
        SCOPED_TRACE((*checked)[i].remote.remote_id);
        ASSERT_NE((*checked)[i].read_events, nullptr);
        (*checked)[i].remote.remote_id = "/read/" + (*checked)[i].remote.remote_id;
        // The prefix keeps the remote ids of the two calendars apart within one account, and
        // equals the calendar's own remote id so that the query can cut it off again.
        from_bodies[i].remote.remote_id = "/bodies/" + from_bodies[i].remote.remote_id;
        from_bodies[i].read_events.reset();
    }
    auto catalog = await(apply_calendar_catalog_step(worker_, account_, {calendar("/read/"), calendar("/bodies/")}));
    ASSERT_TRUE(catalog) << sync_store_error_text(catalog.error());
    // Both pairs have the same type, because the literals decay to const char* whatever their
    // length; the braced list needs that.
    for (auto [id, events] : {std::pair{"/read/", std::move(*checked)}, std::pair{"/bodies/", std::move(from_bodies)}}) {
        store::calendar::RemoteCalendarChange delta{
            .calendar = calendar(id), .events = std::move(events), .sync_token = "token-1"};
        auto applied = await(apply_calendar_delta_step(worker_, account_, std::move(delta)));
        ASSERT_TRUE(applied) << sync_store_error_text(applied.error());
    }

    // Turns each event of a calendar into one string, so that two calendars can be compared as
    // plain lists. The remote id loses the calendar's prefix ("/read/series.ics" becomes
    // "series.ics") and leads the string, which gives both lists the same order. quote() writes a
    // NULL as the word NULL; joined bare with ||, it would make the whole string NULL.
    auto rows_of = [&](std::string_view calendar_id) {
        auto rows = store::read_with(
            *store_.handle, [&](sqlite3& db) -> std::expected<std::vector<std::string>, store::StoreError> {
            auto found = store::query_rows(
                db,
                "SELECT substr(e.remote_id,length(c.remote_id)+1)||'|'||quote(e.uid)||'|'||quote(e.title)||'|'||"
                "quote(e.description)||'|'||quote(e.location)||'|'||e.start_utc||'|'||e.end_utc||'|'||e.all_day||'|'||"
                "quote(e.tz)||'|'||quote(e.rrule)||'|'||quote(e.rdates_json)||'|'||quote(e.exdates_json)||'|'||"
                "quote(e.organizer_json)||'|'||quote(e.attendees_json)||'|'||quote(e.my_partstat)||'|'||"
                "quote(e.status)||'|'||quote(e.transparency)||'|'||quote(e.reminders_json)||'|'||"
                "quote(e.meet_json)||'|'||quote(e.attachments_json)||'|'||quote(e.ical_blob_hash) "
                "FROM events e JOIN calendars c ON c.id=e.calendar_id WHERE c.remote_id=?1 ORDER BY 1",
                {std::string(calendar_id)}, [](const store::Row& row) { return row.get<std::string>(0); });
            if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
            return std::move(*found);
        });
        // An ASSERT cannot be used in a lambda that returns a value, so a failed query is recorded
        // here and yields an empty list.
        EXPECT_TRUE(rows);
        return rows.value_or(std::vector<std::string>{});
    };
    const auto read = rows_of("/read/");
    // Without the count, two empty lists would pass as equal.
    EXPECT_EQ(read.size(), resources.size());
    EXPECT_EQ(read, rows_of("/bodies/"));
}

TEST_F(CalendarStepsTest, OpeningWhileAnotherWorkerHoldsTheLockFailsAtOnceAndLeavesTheLockAlone) {
    auto held = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(held);
    auto busy = await(open_calendar_outbound(worker_, account_));
    ASSERT_FALSE(busy);
    ASSERT_NE(busy.error().store(), nullptr);
    EXPECT_EQ(busy.error().store()->kind(), store::StoreErrorKind::Busy);
    // If the refused opening had released the lock, this attempt would get it.
    EXPECT_FALSE(store::lock_account_outbound(store_.handle, account_));  // still held by the first
    { auto released = std::move(*held); }
    // The block above moved the lock into a local that ends at once, which frees it although held
    // is still in scope.
    auto opened = await(open_calendar_outbound(worker_, account_));
    ASSERT_TRUE(opened) << sync_store_error_text(opened.error());
    // No catalog was applied in this test, so opening succeeds with no calendars.
    EXPECT_TRUE(opened->second.empty());
}

}  // namespace calendar_steps_test
}  // namespace quillpost::sync
