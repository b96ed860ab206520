/*
 * Checks how a new event's UID is reserved, bound to the first saved event and protected against
 * reuse, and when an existing event may be changed. import_event_with_uid writes a creation record
 * into the settings, and save_event later fills in the event's id there. The tests compare that
 * record, the events table and the body's reference count after each step. The order matters: a
 * retry, a deletion or a queued server change alters what the next call may do.
 */
#include <gtest/gtest.h>

#include "calendar/event_creation.hpp"
#include "calendar_support.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace event_creation_test {

using calendar::EventBase;
using calendar::import_event_with_uid;
using calendar::save_event;
using contracts::DateTime;

constexpr std::int64_t kNow = 1797760800;  // 2026-12-20T10:00:00Z

class EventCreationTest : public CalendarFixture {
  protected:
    // The clock starts 900 milliseconds past the full second. Rounding would give 10:00:01, so the
    // expected 10:00:00 shows that the fraction is cut off.
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow)) +
                                  std::chrono::milliseconds(900)};
    std::string record_of(std::int64_t calendar, const std::string& uid) {
        auto text = query_value<std::string>(db(), "SELECT value_json FROM settings WHERE key=?1",
                                             {calendar::event_creation_key(LocalId(calendar), uid)});
        return text ? *text : std::string("(none)");
    }
};

TEST_F(EventCreationTest, KeysHashTheUidPerCalendar) {
    // SHA-256 of "abc".
    EXPECT_EQ(calendar::event_creation_key(LocalId(7), "abc"),
              "internal.event_creation.7.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The calendar id stands in plain digits before the hash, and the hash covers the UID alone.
    // Both keys therefore end in the same 64 characters and differ only in 7 against 8.
    EXPECT_NE(calendar::event_creation_key(LocalId(7), "abc"), calendar::event_creation_key(LocalId(8), "abc"));
}

TEST_F(EventCreationTest, AReservedCreationKeepsItsStampAndBindsToTheFirstEvent) {
    const auto calendar_id = add_calendar(add_account("local"));
    auto stamp = import_event_with_uid(store(), LocalId(calendar_id), "new-1", clock_);
    ASSERT_TRUE(stamp) << to_string(stamp.error());
    EXPECT_EQ(*stamp, DateTime::from_unix(kNow));  // the fraction is dropped
    EXPECT_EQ(record_of(calendar_id, "new-1"), R"({"stamp":"2026-12-20T10:00:00Z","id":null})");

    clock_.advance(std::chrono::hours(3));
    // Three hours later the answer is still 10:00:00 and not 13:00:00, because the stored record
    // decides and not the clock. A caller can thus repeat the reservation and build the same body
    // again.
    EXPECT_EQ(import_event_with_uid(store(), LocalId(calendar_id), "new-1", clock_).value(), *stamp);

    const std::string body = vevent_body("new-1");
    // Passing no base asks for a new event. The save finds the reservation by calendar and UID,
    // and replaces the null id in it with the new event's id as a JSON string.
    auto first = save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("new-1"), body, true, false);
    ASSERT_TRUE(first) << to_string(first.error());
    const std::string bound = record_of(calendar_id, "new-1");
    EXPECT_EQ(bound, R"({"stamp":"2026-12-20T10:00:00Z","id":")" + first->id.to_string() + R"("})");

    // The retried save finds the same event, takes no second reference and leaves the record as it is.
    auto retry = save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("new-1"), body, true, false);
    ASSERT_TRUE(retry) << to_string(retry.error());
    EXPECT_EQ(retry->id, first->id);
    EXPECT_EQ(value("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(refcount(body), 1);
    EXPECT_EQ(record_of(calendar_id, "new-1"), bound);

    // Another body under the same UID is another event.
    auto changed = save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("new-1"),
                              vevent_body("new-1", "LOCATION:Room 2\r\n"), true, false);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "An event with this UID already exists with different content");

    // Once the event is gone, the record sends the user to a new draft.
    ASSERT_TRUE(calendar::delete_event(store(), first->id, first->ical_blob_ref, true, false));
    // Both calls run once, in the order written, before the loop body starts. The reservation and
    // the save must each refuse by themselves, even though no events row is left to collide with.
    for (const auto& refused :
         {import_event_with_uid(store(), LocalId(calendar_id), "new-1", clock_).error(),
          save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("new-1"), body, true, false).error()}) {
        EXPECT_EQ(refused.kind(), StoreErrorKind::Conflict);
        EXPECT_EQ(refused.text(), "The original created event was removed; start a new draft");
    }
    EXPECT_EQ(value("SELECT count(*) FROM events"), 0);
    // The refused save must not leave a reference to the body behind.
    EXPECT_EQ(refcount(body), 0);
}

TEST_F(EventCreationTest, ReservationsAreRefusedForBadUidsTakenUidsAndCalendarsThatCannotKeepTheWrite) {
    const auto calendar_id = add_calendar(add_account("local"));
    // This event is saved without a reservation, so it gets no creation record. The count of zero
    // records further down relies on that as well as on the refusals.
    ASSERT_TRUE(save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("old"), vevent_body("old"), true,
                           false));
    const auto other_calendar = add_calendar(add_account("local"));
    const auto imap_calendar = add_calendar(add_account("imap"), "remote");
    run("UPDATE calendars SET can_write=0 WHERE id=?1", {other_calendar});

    struct Case {
        std::int64_t calendar;
        std::string uid;
        StoreErrorKind kind;
        std::string text;
    };
    // The length limit is 1024, so 1025 is the first length refused. Control characters are
    // refused both as one byte (tab) and as a two-byte sequence, and a lone \xC3 is an unfinished
    // UTF-8 character.
    const std::vector<Case> cases{
        {calendar_id, "", StoreErrorKind::Invalid, "Invalid event UID"},
        {calendar_id, std::string(1025, 'u'), StoreErrorKind::Invalid, "Invalid event UID"},
        {calendar_id, "tab\there", StoreErrorKind::Invalid, "Invalid event UID"},
        {calendar_id, "next\xC2\x85line", StoreErrorKind::Invalid, "Invalid event UID"},  // U+0085
        {calendar_id, "broken\xC3", StoreErrorKind::Invalid, "Invalid event UID"},
        {calendar_id, "old", StoreErrorKind::Conflict, "An imported event already uses this UID; open it for editing"},
        {other_calendar, "fresh", StoreErrorKind::Forbidden, ""},
        {imap_calendar, "fresh", StoreErrorKind::Unsupported, "Remote calendar writes require durable synchronization"},
        {999, "fresh", StoreErrorKind::NotFound, ""},
    };
    for (const auto& c : cases) {
        auto refused = import_event_with_uid(store(), LocalId(c.calendar), c.uid, clock_);
        ASSERT_FALSE(refused) << c.uid;
        EXPECT_EQ(refused.error().kind(), c.kind) << c.uid;
        // An empty text in the table means that only the kind of error is compared.
        if (!c.text.empty()) {
            EXPECT_EQ(refused.error().text(), c.text) << c.uid;
        }
    }
    // A refusal must come before anything is written, or a rejected UID would stay reserved.
    EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key LIKE 'internal.event_creation.%'"), 0);

    // The longest UID and one with characters beyond ASCII are fine; the same UID is reserved per calendar.
    EXPECT_TRUE(import_event_with_uid(store(), LocalId(calendar_id), std::string(1024, 'u'), clock_));
    // Each \xC3\xA9 pair is one complete character, in contrast to the cut-off \xC3 in the refused
    // cases.
    EXPECT_TRUE(import_event_with_uid(store(), LocalId(calendar_id), "rendez-vous-\xC3\xA9t\xC3\xA9", clock_));
    const auto second_calendar = add_calendar(add_account("local"));
    EXPECT_TRUE(import_event_with_uid(store(), LocalId(second_calendar), "old", clock_));
}

TEST_F(EventCreationTest, EventsHeldByATransferOrAChangeOnItsWayCannotBeEditedOrDeleted) {
    const auto account = add_account("ews");
    // An ews account with a remote id makes save_event queue an upload next to the row. The local
    // accounts in the other tests have no such queue entry to wait for.
    const auto calendar_id = add_calendar(account, "cal-1");
    const std::string body = vevent_body("held");
    auto saved = save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("held"), body, true, false);
    ASSERT_TRUE(saved) << to_string(saved.error());
    // The base pairs the event's id with the body the edit started from. A successful save changes
    // the body, so a new base has to be built after it.
    const EventBase base{saved->id, saved->ical_blob_ref};
    const std::string edited = vevent_body("held", "LOCATION:Room 2\r\n");

    // The upload is still waiting.
    for (const auto& refused : {save_event(store(), LocalId(calendar_id), base, snapshot_of("held"), edited, true, false)
                                    .error(),
                                calendar::delete_event(store(), saved->id, saved->ical_blob_ref, true, false).error()}) {
        EXPECT_EQ(refused.text(), "This item has a pending server change; synchronize before editing again");
    }

    // The server refused it: the user may act on the event again.
    run("UPDATE local_ops SET state='failed'");
    auto after_refusal = save_event(store(), LocalId(calendar_id), base, snapshot_of("held"), edited, true, false);
    ASSERT_TRUE(after_refusal) << to_string(after_refusal.error());
    // Finishing the queued upload removes the first obstacle. Otherwise the next refusals could
    // come from the pending change and not from the transfer job.
    run("UPDATE local_ops SET state='done'");

    // A transfer job holds it.
    run("INSERT INTO jobs(id,kind,source_json,target_json,created_at,updated_at) VALUES(1,'\"MoveEvents\"','{}','{}',0,0)");
    // The item names the event by its local id and carries the fingerprint of its current body.
    // The job keeps its default state, which is enough to hold the event.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint) VALUES(1,0,'event',?1,?2)",
        {saved->id, after_refusal->ical_blob_ref});
    const EventBase current{saved->id, after_refusal->ical_blob_ref};
    for (const auto& refused :
         {save_event(store(), LocalId(calendar_id), current, snapshot_of("held"), body, true, false).error(),
          calendar::delete_event(store(), saved->id, after_refusal->ical_blob_ref, true, false).error()}) {
        EXPECT_EQ(refused.kind(), StoreErrorKind::Conflict);
        EXPECT_EQ(refused.text(), "Appointment is being transferred; wait or cancel its job");
    }
    // The accepted edit moved the row to the new body, and the refused save tried to bring the old
    // one back. Zero shows that neither kept a reference to it.
    EXPECT_EQ(refcount(body), 0);
    EXPECT_EQ(refcount(edited), 2);  // the row and the queued upload
}

}  // namespace event_creation_test
}  // namespace quillpost::store::testing
