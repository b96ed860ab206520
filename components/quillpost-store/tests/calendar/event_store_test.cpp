/*
 * Saves, reads and deletes calendar events through the event store and checks both the fields that
 * come back and the reference count of the iCalendar body. A save returns the row's id and its
 * body's fingerprint, and the tests hand these to the next call to name the revision it starts
 * from. A local account changes the row at once, an ews account also queues a row in local_ops,
 * and an imap account is refused.
 */
#include "quillpost/store/calendar/event_store.hpp"

#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace event_store_test {

using calendar::EventBase;
using contracts::EventStatus;
using contracts::PartStat;
using contracts::Transparency;

// Used on the saved and on the re-read event, so both must carry the same details. A failed ASSERT
// in here returns from this helper alone, before an empty organizer is dereferenced; the calling
// test goes on.
void expect_invitation_details(const contracts::Event& event) {
    ASSERT_TRUE(event.organizer.has_value());
    EXPECT_EQ(event.organizer->email, "olga@example.net");
    EXPECT_EQ(event.organizer->name, "Olga Organiser");
    ASSERT_EQ(event.attendees.size(), 2u);
    // The capital A is kept as the body wrote it, while the account's address is in lower case, so
    // my_partstat below depends on a match that ignores case.
    EXPECT_EQ(event.attendees[0].address.email, "A@example.org");
    EXPECT_EQ(event.attendees[0].partstat, PartStat::Tentative);
    EXPECT_TRUE(event.attendees[0].rsvp);
    EXPECT_EQ(event.attendees[1].role, contracts::AttendeeRole::Optional);
    // The account's address is a@example.org: the first attendee's answer is the account holder's.
    EXPECT_EQ(event.my_partstat, PartStat::Tentative);
    EXPECT_EQ(event.status, EventStatus::Tentative);
    EXPECT_EQ(event.transparency, Transparency::Free);
    ASSERT_TRUE(event.recurrence.has_value());
    EXPECT_EQ(event.recurrence->rdates, std::vector{contracts::DateTime::from_unix(1798365600)});
}

class EventStoreTest : public CalendarFixture {};

TEST_F(EventStoreTest, SavedEventReadsBackWithItsInvitationDetails) {
    const auto account = add_account("local");
    const auto calendar_id = add_calendar(account);
    const std::string body = vevent_body("inv-1", kInvitationLines);

    auto saved = calendar::save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("inv-1"), body, true,
                                      false);
    ASSERT_TRUE(saved) << to_string(saved.error());
    expect_invitation_details(*saved);
    auto read = calendar::get_event_record(store(), saved->id);
    ASSERT_TRUE(read) << to_string(read.error());
    expect_invitation_details(*read);
    EXPECT_EQ(refcount(body), 1);

    // An update to a plain appointment clears the details and gives the old body back.
    const std::string plain = vevent_body("inv-1", "DESCRIPTION:no longer an invitation\r\n");
    // The base pairs the row's id with the body it holds now. The references then swap: the old
    // body goes from 1 to 0, the plain one from 0 to 1.
    auto updated = calendar::save_event(store(), LocalId(calendar_id), EventBase{saved->id, saved->ical_blob_ref},
                                        snapshot_of("inv-1"), plain, true, false);
    ASSERT_TRUE(updated) << to_string(updated.error());
    EXPECT_FALSE(updated->organizer.has_value());
    EXPECT_TRUE(updated->attendees.empty());
    EXPECT_EQ(updated->status, EventStatus::Confirmed);
    EXPECT_EQ(updated->transparency, Transparency::Busy);
    EXPECT_EQ(refcount(body), 0);
    EXPECT_EQ(refcount(plain), 1);

    // The editor's stale revision is refused and takes no reference.
    auto stale = calendar::save_event(store(), LocalId(calendar_id), EventBase{saved->id, saved->ical_blob_ref},
                                      snapshot_of("inv-1"), body, true, false);
    // The base still names the first body, but the row now holds the plain one. The same base was
    // accepted one save earlier.
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Event changed in another editor; reload before saving");
    EXPECT_EQ(refcount(body), 0);
}

TEST_F(EventStoreTest, RefusedSavesLeaveNothingBehind) {
    const auto account = add_account("local");
    const auto calendar_id = add_calendar(account);
    const std::string body = vevent_body("u1");
    // A body whose VEVENT is not the snapshot's.
    auto other = calendar::save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("u2"), body, true, false);
    // With snapshot u2 and a body for u1, the columns and the stored text would describe different
    // events.
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "Invalid event snapshot");
    // A calendar of an account that cannot keep the write for its server.
    const auto imap_calendar = add_calendar(add_account("imap"), "cal");
    // Snapshot and body agree this time, so the refusal comes from the calendar's account.
    auto imap = calendar::save_event(store(), LocalId(imap_calendar), std::nullopt, snapshot_of("u1"), body, true,
                                     false);
    ASSERT_FALSE(imap);
    EXPECT_EQ(imap.error().text(), "Remote calendar writes require durable synchronization");
    EXPECT_EQ(refcount(body), 0);
    EXPECT_EQ(value("SELECT count(*) FROM events"), 0);
}

TEST_F(EventStoreTest, ServerAccountSaveQueuesTheChangeAndDeleteWaitsForTheServer) {
    const auto account = add_account("ews");
    const auto calendar_id = add_calendar(account, "cal-1");
    const std::string body = vevent_body("srv-1", kInvitationLines);
    auto saved = calendar::save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("srv-1"), body, true,
                                      false);
    ASSERT_TRUE(saved) << to_string(saved.error());
    expect_invitation_details(*saved);
    // kind holds a JSON string, quotes included; json_extract with '$' unwraps it for the
    // comparison with the bare word.
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE json_extract(kind,'$')='UpsertEvent'"), 1);
    // The row and the queued change each hold a reference.
    EXPECT_EQ(refcount(body), 2);

    // The server acknowledged the upload with its revision.
    run("UPDATE local_ops SET state='done'");
    run("UPDATE events SET remote_rev='etag-1'");
    // No upload is waiting any more and the row has a server revision. The delete therefore adds
    // its own queue entry, and the row stays until the server has answered.
    auto deleted = calendar::delete_event(store(), saved->id, saved->ical_blob_ref, true, false);
    ASSERT_TRUE(deleted) << to_string(deleted.error());
    EXPECT_EQ(value("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE json_extract(kind,'$')='DeleteEvent'"), 1);
}

TEST_F(EventStoreTest, LocalDeleteRemovesTheRowAndItsReference) {
    const auto calendar_id = add_calendar(add_account("local"));
    const std::string body = vevent_body("d1");
    auto saved = calendar::save_event(store(), LocalId(calendar_id), std::nullopt, snapshot_of("d1"), body, true, false);
    ASSERT_TRUE(saved);
    // No fingerprint is passed here, and the row still goes at once together with its reference.
    ASSERT_TRUE(calendar::delete_event(store(), saved->id, std::nullopt, false, false));
    EXPECT_EQ(value("SELECT count(*) FROM events"), 0);
    EXPECT_EQ(refcount(body), 0);
    auto again = calendar::delete_event(store(), saved->id, std::nullopt, false, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), StoreErrorKind::NotFound);
}

}  // namespace event_store_test
}  // namespace quillpost::store::testing
