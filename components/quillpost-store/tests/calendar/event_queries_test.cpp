/*
 * Checks the reading side of the calendar store: pages of a time range, the display query with its
 * limits, the lighter identity query, and the lookup of an invitation by UID. Rows, jobs and
 * queued operations are inserted with SQL so that exact states and edge times can be tested. The
 * display and identity queries combine these tables, so an event can be shown in another calendar
 * than its row names, or not at all. Most expectations compare complete ordered lists, so a change
 * in sorting fails as surely as a missing row.
 */
#include "quillpost/store/calendar/event_queries.hpp"

#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/blobs/blob_store.hpp"

namespace quillpost::store::testing {
namespace event_queries_test {

using calendar::find_invitation_event;
using calendar::page_calendar_events;
using calendar::read_events_with_ical;
using contracts::DateTime;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kStart = 1797724800;  // 2026-12-20T00:00:00Z

class EventQueriesTest : public CalendarFixture {
  protected:
    // Defaults describe a one-hour event at the start of the day. Optional members left empty
    // become NULL, so a row is a plain event unless a test names a rule, an occurrence or a remote
    // id.
    struct Row {
        std::string uid;
        std::int64_t start = kStart;
        std::int64_t end = kStart + 3600;
        std::optional<std::string> rrule;
        std::optional<std::string> recurrence_id;
        std::optional<std::string> remote_id;
    };
    // An event row whose body is in the blob store; the body's size is the UID's length plus a fixed frame.
    std::int64_t add_event(std::int64_t calendar, const Row& row) {
        // The body must be stored first because the row refers to it by address. Its times are
        // fixed by vevent_body whatever the row says, so the range tests depend on the start_utc
        // and end_utc columns.
        auto address = store_blob(store(), vevent_body(row.uid));
        EXPECT_TRUE(address);
        run("INSERT INTO events(calendar_id,uid,start_utc,end_utc,rrule,recurrence_id,remote_id,ical_blob_hash) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
            {calendar, row.uid, row.start, row.end, row.rrule, row.recurrence_id, row.remote_id, *address});
        return last_id();
    }
    static std::vector<std::string> uids(const std::vector<contracts::Event>& events) {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.uid);
        return out;
    }
    // Pairs each UID with the calendar the event is shown in, which may differ from the
    // calendar_id in its row while a move is under way.
    static std::vector<std::pair<std::string, std::int64_t>> shown(const std::vector<calendar::DisplayedEvent>& rows) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& row : rows) out.emplace_back(row.event.uid, row.event.calendar_id.value());
        return out;
    }
};

TEST_F(EventQueriesTest, ARangePageHoldsWhatOverlapsAndEverySeriesMaster) {
    const auto account = add_account("local");
    const auto calendar_id = add_calendar(account);
    const auto other = add_calendar(account);
    const std::int64_t from = kStart + kDay;
    const std::int64_t to = kStart + 2 * kDay;
    add_event(calendar_id, {.uid = "late", .start = from + 7200, .end = from + 9000});
    // Ending exactly at the start of the range still counts as overlapping, while starting exactly
    // at its end does not. The row "before" ends one second earlier than this one and is left out.
    add_event(calendar_id, {.uid = "ends-at-start", .start = from - 3600, .end = from});
    add_event(calendar_id, {.uid = "starts-at-end", .start = to, .end = to + 3600});
    add_event(calendar_id, {.uid = "early", .start = from - 600, .end = from + 600});
    // This series started 31 days before the range. It is returned because it has a rule: the page
    // holds the master itself, with its original times, and does not expand it into occurrences.
    add_event(calendar_id, {.uid = "weekly", .start = kStart - 30 * kDay, .end = kStart - 30 * kDay + 3600,
                            .rrule = "FREQ=WEEKLY"});
    add_event(calendar_id, {.uid = "before", .start = from - 7200, .end = from - 1});
    add_event(other, {.uid = "elsewhere", .start = from, .end = from + 60});

    // The 999 lies below the whole second. It must not push the range start past "ends-at-start",
    // whose end equals the same whole second.
    auto page = page_calendar_events(store(), LocalId(calendar_id), DateTime::from_unix(from, 999),
                                     DateTime::from_unix(to), 0, 100);
    ASSERT_TRUE(page) << to_string(page.error());
    // Sorted by start: weekly a month earlier, then one hour, then ten minutes before the range,
    // and late two hours into it.
    EXPECT_EQ(uids(*page), (std::vector<std::string>{"weekly", "ends-at-start", "early", "late"}));
    // Skipping one and taking two from that order leaves the middle pair, so the offset applies
    // after sorting.
    EXPECT_EQ(uids(page_calendar_events(store(), LocalId(calendar_id), DateTime::from_unix(from),
                                        DateTime::from_unix(to), 1, 2)
                       .value()),
              (std::vector<std::string>{"ends-at-start", "early"}));

    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')", {account_removal_key(LocalId(account))});
    // An account marked for removal gives an empty page and not an error.
    EXPECT_TRUE(page_calendar_events(store(), LocalId(calendar_id), DateTime::from_unix(from), DateTime::from_unix(to),
                                     0, 100)
                    ->empty());
}

TEST_F(EventQueriesTest, ARangePageNeverHoldsMoreThanFiveHundred) {
    const auto calendar_id = add_calendar(add_account("local"));
    add_event(calendar_id, {.uid = "e0"});
    // The recursion yields 1 to 500, which makes 501 events together with e0. All start within the
    // first nine minutes of the day and share e0's body, so only the cap can shorten the page.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) INSERT INTO "
        "events(calendar_id,uid,start_utc,end_utc,ical_blob_hash) SELECT ?1,'e'||i,?2+i,?2+i+60,"
        "(SELECT ical_blob_hash FROM events WHERE uid='e0') FROM n",
        {calendar_id, kStart});
    // Asks for 1000, more than both the cap and the rows present. The request is cut down to 500
    // and not refused.
    auto page = page_calendar_events(store(), LocalId(calendar_id), DateTime::from_unix(kStart),
                                     DateTime::from_unix(kStart + kDay), 0, 1000);
    ASSERT_TRUE(page) << to_string(page.error());
    EXPECT_EQ(page->size(), 500u);
}

TEST_F(EventQueriesTest, TheDisplayQueryFailsWholeBeyondItsLimits) {
    const auto calendar_id = add_calendar(add_account("local"));
    const LocalId id(calendar_id);
    add_event(calendar_id, {.uid = "a"});
    add_event(calendar_id, {.uid = "b"});
    // Both UIDs have one character, so both bodies have the same size and the total is exactly
    // twice this value.
    const std::uint64_t each = vevent_body("a").size();

    // With no calendars there is nothing to add up, so even a limit of one byte succeeds.
    EXPECT_TRUE(read_events_with_ical(store(), {}, 10000, 1).value().empty());
    // 256 is the largest number of calendars accepted. The list repeats one id, and its two events
    // still come back once each.
    EXPECT_EQ(read_events_with_ical(store(), std::vector<LocalId>(256, id), 10000, 1 << 20).value().size(), 2u);
    struct Case {
        std::size_t calendars;
        std::size_t max_events;
        std::uint64_t max_bytes;
        std::string text;
    };
    // Each case breaks one limit by the smallest step: 257 ids, 10001 events asked for, room for
    // one event when two exist, and one byte too few for both bodies. The ids are counted as
    // passed, repeats included.
    const std::vector<Case> refused{
        {257, 10000, 1 << 20, "Calendar query exceeds resource limits"},
        {1, 10001, 1 << 20, "Calendar query exceeds resource limits"},
        {1, 1, 1 << 20, "Calendar query exceeds resource limits"},
        {1, 2, 2 * each - 1, "Calendar query exceeds resource limits"},
    };
    for (const auto& c : refused) {
        auto read = read_events_with_ical(store(), std::vector<LocalId>(c.calendars, id), c.max_events, c.max_bytes);
        ASSERT_FALSE(read) << c.calendars << " " << c.max_events << " " << c.max_bytes;
        EXPECT_EQ(read.error().kind(), StoreErrorKind::Invalid);
        EXPECT_EQ(read.error().text(), c.text);
    }
    // Limits are inclusive: two events and exactly their total size still fit.
    auto exact = read_events_with_ical(store(), {id}, 2, 2 * each);
    ASSERT_TRUE(exact) << to_string(exact.error());
    EXPECT_EQ(shown(*exact), (std::vector<std::pair<std::string, std::int64_t>>{{"a", calendar_id}, {"b", calendar_id}}));
    EXPECT_EQ((*exact)[0].ical_bytes, each);

    // A body that is not in the blob store.
    run("INSERT INTO events(calendar_id,uid,start_utc,end_utc) VALUES(?1,'bare',0,0)", {calendar_id});
    EXPECT_EQ(read_events_with_ical(store(), {id}, 10, 1 << 20).error().text(), "Calendar body is not cached");
}

TEST_F(EventQueriesTest, MovesAndDeletionsUnderWayShowAsTheyWillEnd) {
    const auto account = add_account("ews");
    const auto source = add_calendar(account, "src");
    const auto target = add_calendar(account, "dst");
    const auto moved = add_event(source, {.uid = "moved", .remote_id = "m-1"});
    // Its remote id is the one the job item records as target_remote_id below. That link lets the
    // query recognise the copy and show the event once.
    add_event(target, {.uid = "moved", .remote_id = "copy-1"});  // the copy the move already made
    add_event(target, {.uid = "resident", .remote_id = "r-1"});
    const auto deleted = add_event(source, {.uid = "deleted", .remote_id = "d-1"});
    const std::vector<LocalId> both{LocalId(source), LocalId(target)};

    // The target calendar is read from the job's options, while its items name the events being
    // moved.
    run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) "
        "VALUES(1,'\"MoveEvents\"','{}','{}',?1,'running',0,0)",
        {R"({"target":{"id":)" + std::to_string(target) + "}}"});
    run("INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint,state,target_remote_id) "
        "VALUES(1,0,'event',?1,zeroblob(32),'imported','copy-1')",
        {moved});
    // The queued deletion names the event by its local id, written as a string in the payload.
    // While it is pending, the event is hidden although its row still exists.
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"DeleteEvent\"',?2,"
        "'pending',0)",
        {account, R"({"item":")" + std::to_string(deleted) + R"("})"});

    using Shown = std::vector<std::pair<std::string, std::int64_t>>;
    // Two rows carry the UID "moved", one in each calendar, but a single entry in the target is
    // expected.
    EXPECT_EQ(shown(read_events_with_ical(store(), both, 100, 1 << 20).value()),
              (Shown{{"moved", target}, {"resident", target}}));
    // Asking for the source calendar alone no longer shows the event on its way out.
    EXPECT_TRUE(read_events_with_ical(store(), {LocalId(source)}, 100, 1 << 20).value().empty());

    // The server refused the deletion, and the move's item is finished.
    run("UPDATE local_ops SET state='failed'");
    run("UPDATE job_items SET state='done'");
    // With nothing under way, each row is shown where it is stored: the move's source and its copy
    // both appear, and the refused deletion brings its event back. All starts are equal, and the
    // rows come in the order they were added.
    EXPECT_EQ(shown(read_events_with_ical(store(), both, 100, 1 << 20).value()),
              (Shown{{"moved", source}, {"moved", target}, {"resident", target}, {"deleted", source}}));

    // Paused moves hold the event too; failed jobs do not.
    run("UPDATE job_items SET state='pending'");
    run("UPDATE jobs SET state='paused'");
    // The one event left is "deleted". "moved" is missing because the paused job still counts as
    // taking it away.
    EXPECT_EQ(read_events_with_ical(store(), {LocalId(source)}, 100, 1 << 20).value().size(), 1u);
    run("UPDATE jobs SET state='failed'");
    // The item is still pending, but its job has failed, so "moved" returns to the source calendar
    // beside "deleted".
    EXPECT_EQ(read_events_with_ical(store(), {LocalId(source)}, 100, 1 << 20).value().size(), 2u);
}

// The identity read of a range names the same rows as the whole read, with the same identity, place and server
// state, and keeps its limits.
TEST_F(EventQueriesTest, RangeIdentitiesMatchTheWholeRows) {
    const auto account = add_account("ews");
    const auto source = add_calendar(account, "src");
    const auto target = add_calendar(account, "dst");
    const std::int64_t from = kStart + kDay;
    const std::int64_t to = kStart + 2 * kDay;
    const auto moved = add_event(source, {.uid = "moved", .start = from, .end = from + 60, .remote_id = "m-1"});
    add_event(source, {.uid = "local-only", .start = from - 600, .end = from + 600});
    const auto master = add_event(
        source, {.uid = "series", .start = kStart - 90 * kDay, .end = kStart - 90 * kDay + 60, .rrule = "FREQ=DAILY"});
    // A changed occurrence of the series, 90 days before the range and without a rule of its own.
    // It is still expected in the result, as the fourth row, so its own times do not decide
    // whether it is returned.
    const auto detached = add_event(source, {.uid = "series",
                                             .start = kStart - 89 * kDay,
                                             .end = kStart - 89 * kDay + 60,
                                             .recurrence_id = "20260922T000000Z"});
    add_event(source, {.uid = "outside", .start = to + 60, .end = to + 120});
    // Fills the revision and index columns with real values, so the comparison below would notice
    // if one of the two reads left them out.
    run("UPDATE events SET remote_rev='\"7\"',os_index_state='stale',os_index_at=?1 WHERE id=?2", {kStart, moved});
    run("UPDATE events SET master_id=?1 WHERE id=?2", {master, detached});
    run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) "
        "VALUES(1,'\"MoveEvents\"','{}','{}',?1,'queued',0,0)",
        {R"({"target":{"id":)" + std::to_string(target) + "}}"});
    // Nothing has been copied yet, so the item has no target_remote_id. A queued job with a
    // pending item is already enough to show the event in the target calendar.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint,state) VALUES(1,0,'event',?1,zeroblob(32),"
        "'pending')",
        {moved});

    const std::vector<LocalId> both{LocalId(source), LocalId(target)};
    auto whole = calendar::read_range_events_with_ical(store(), both, DateTime::from_unix(from),
                                                       DateTime::from_unix(to), 100, 1 << 20);
    auto identities = calendar::read_range_event_identities(store(), both, DateTime::from_unix(from),
                                                            DateTime::from_unix(to), 100, 1 << 20);
    ASSERT_TRUE(whole) << to_string(whole.error());
    ASSERT_TRUE(identities) << to_string(identities.error());
    ASSERT_EQ(identities->size(), 4u);
    ASSERT_EQ(whole->size(), identities->size());
    // Rows are compared by position, so both reads must also agree on the order. It is not by
    // start: "moved" comes first although it starts last of the four.
    for (std::size_t i = 0; i < whole->size(); ++i) {
        const contracts::Event& event = (*whole)[i].event;
        const calendar::EventIdentity& identity = (*identities)[i];
        EXPECT_EQ(identity.id, event.id);
        EXPECT_EQ(identity.calendar_id, event.calendar_id) << event.uid;
        EXPECT_EQ(identity.remote, event.remote) << event.uid;
        EXPECT_EQ(identity.uid, event.uid);
        EXPECT_EQ(identity.ical_blob_ref, event.ical_blob_ref);
        EXPECT_EQ(identity.master_id, event.master_id);
        EXPECT_EQ(identity.os_index_state, event.os_index_state);
        EXPECT_EQ(identity.os_index_at, event.os_index_at);
        EXPECT_EQ(identity.ical_bytes, (*whole)[i].ical_bytes);
    }
    EXPECT_EQ((*identities)[0].calendar_id, LocalId(target));  // shown where the move takes it
    // An event without a remote id reports its own local id in that place, so the field is not
    // empty.
    EXPECT_EQ((*identities)[1].remote.remote_id, (*identities)[1].id.to_string());
    EXPECT_EQ((*identities)[3].master_id, std::optional(LocalId(master)));

    // Room for three where four match: the read is refused and not cut short.
    auto refused = calendar::read_range_event_identities(store(), both, DateTime::from_unix(from),
                                                         DateTime::from_unix(to), 3, 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Calendar query exceeds resource limits");

    // A row whose content is not stored refuses the whole read, unless the reader asks to have such rows counted.
    run("UPDATE events SET ical_blob_hash=NULL WHERE id=?1", {moved});
    auto uncached = calendar::read_range_event_identities(store(), both, DateTime::from_unix(from),
                                                          DateTime::from_unix(to), 100, 1 << 20);
    ASSERT_FALSE(uncached);
    // Passing a counter changes the outcome from an error to a shorter list: three identities
    // returned and one row counted, which together account for the four.
    std::size_t left_out = 0;
    auto counted = calendar::read_range_event_identities(store(), both, DateTime::from_unix(from),
                                                         DateTime::from_unix(to), 100, 1 << 20, &left_out);
    ASSERT_TRUE(counted) << to_string(counted.error());
    EXPECT_EQ(counted->size(), 3u);
    EXPECT_EQ(left_out, 1u);
}

TEST_F(EventQueriesTest, InvitationLookupPrefersTheDefaultCalendarAndSkipsOccurrences) {
    const auto account = add_account("ews");
    const auto older = add_calendar(account, "old");
    const auto preferred = add_calendar(account, "default");
    run("UPDATE calendars SET is_default=1 WHERE id=?1", {preferred});
    // Added before the event in the default calendar, so plain insertion order would put this one
    // first. The expected result is the reverse.
    const auto first = add_event(older, {.uid = "inv"});
    // Same UID and calendar, but the recurrence id marks it as a single occurrence, so it must not
    // appear as a third match.
    add_event(older, {.uid = "inv", .recurrence_id = "20261227T100000Z"});
    const auto second = add_event(preferred, {.uid = "inv"});
    // The same UID under another account must stay out, since the lookup is bound to the account
    // it is given.
    add_event(add_calendar(add_account("ews"), "foreign"), {.uid = "inv"});

    auto found = find_invitation_event(store(), LocalId(account), "inv");
    ASSERT_TRUE(found) << to_string(found.error());
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].id.value(), second);
    EXPECT_EQ((*found)[1].id.value(), first);
    // add_event writes no account into the row, so the account reported here has to come from the
    // event's calendar.
    EXPECT_EQ((*found)[0].remote.account_id.value(), account);

    // 1024 characters is the longest UID accepted, and an unknown one gives an empty list. The
    // empty UID and one of 1025 characters are errors instead.
    EXPECT_TRUE(find_invitation_event(store(), LocalId(account), std::string(1024, 'x')).value().empty());
    for (const std::string& uid : {std::string(), std::string(1025, 'x')}) {
        EXPECT_EQ(find_invitation_event(store(), LocalId(account), uid).error().text(), "Invalid invitation UID");
    }
}

}  // namespace event_queries_test
}  // namespace quillpost::store::testing
