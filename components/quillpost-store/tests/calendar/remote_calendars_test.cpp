/*
 * Applies batches of server calendars and events to the store and checks which rows, body
 * references and checkpoints remain. The fixture builds a batch from the inside out: resource
 * makes an event, change wraps events with the previous and the next sync token, and apply sends
 * them with an optional catalog of calendars. A batch takes effect as a whole or not at all, and a
 * change must start from the token the last one left. The later tests mix in local edits, queued
 * uploads and complete listings, where the store has to decide whose copy of an event stays.
 */
#include "quillpost/store/calendar/remote_calendars.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "calendar_support.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace remote_calendars_test {

using calendar::RemoteCalendarChange;
using calendar::RemoteEventResource;
using contracts::RemoteCalendar;
using contracts::RemoteRef;

class RemoteCalendarsTest : public CalendarFixture {
  protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        account_ = add_account("ews");
    }
    RemoteCalendar listed(const std::string& id) {
        return RemoteCalendar{.remote = RemoteRef{LocalId(account_), id, "c-rev"},
                              .name = "Cal " + id,
                              .colour = "#00aa00",
                              .can_write = true};
    }
    // The revision depends on the id alone and the snapshot on the UID alone, so extra reaches
    // nothing but the body. Two versions of r1 both carry etag-r1 and can be told apart only by
    // their body's fingerprint.
    RemoteEventResource resource(const std::string& id, const std::string& uid, const std::string& extra = {}) {
        return RemoteEventResource{
            .remote = RemoteRef{LocalId(account_), id, "etag-" + id},
            .uid = uid,
            .body = vevent_body(uid, extra),
            .snapshot = snapshot_of(uid)};
    }
    // A first fill has no previous token and leaves t1 behind. A later change to the same calendar
    // therefore passes t1 as previous and a new token as its own.
    RemoteCalendarChange change(const std::string& calendar_id, std::vector<RemoteEventResource> events,
                                std::optional<std::string> previous = std::nullopt, std::string token = "t1") {
        return RemoteCalendarChange{.calendar = listed(calendar_id),
                                    .events = std::move(events),
                                    .sync_token = std::move(token),
                                    .previous_sync_token = std::move(previous)};
    }
    // A catalog is the full list of the account's calendars, and a stored calendar missing from it
    // is dropped. With nullopt only the calendars named in the changes are touched.
    std::expected<void, StoreError> apply(const std::optional<std::vector<RemoteCalendar>>& catalog,
                                          const std::vector<RemoteCalendarChange>& changes,
                                          const calendar::CalendarLimits& limits = {}) {
        return calendar::apply_remote_calendars(store(), LocalId(account_), catalog, changes, limits);
    }
    std::int64_t event_id(const std::string& remote_id) {
        return value("SELECT id FROM events WHERE remote_id='" + remote_id + "'");
    }
    std::int64_t event_id_or_zero(const std::string& remote_id) {
        // max over no rows gives NULL, which coalesce turns into 0, so a missing event can be
        // asked for without an error. event_id is for events that must exist.
        return value("SELECT coalesce(max(id),0) FROM events WHERE remote_id='" + remote_id + "'");
    }
    std::int64_t account_ = 0;
};

TEST_F(RemoteCalendarsTest, ServerEventReadsBackWithItsInvitationDetails) {
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {change("cal", {resource("r1", "inv-1", kInvitationLines)})}));
    auto event = calendar::get_event_record(store(), LocalId(event_id("r1")));
    ASSERT_TRUE(event) << to_string(event.error());
    ASSERT_TRUE(event->organizer.has_value());
    EXPECT_EQ(event->organizer->email, "olga@example.net");
    ASSERT_EQ(event->attendees.size(), 2u);
    EXPECT_EQ(event->my_partstat, contracts::PartStat::Tentative);
    EXPECT_EQ(event->status, contracts::EventStatus::Tentative);
    EXPECT_EQ(event->transparency, contracts::Transparency::Free);
    EXPECT_EQ(event->remote.remote_rev, "etag-r1");
    // The token is stored by the same call as the events; the next change is measured against it.
    EXPECT_EQ(value("SELECT count(*) FROM calendars WHERE remote_id='cal' AND sync_token='t1'"), 1);
}

TEST_F(RemoteCalendarsTest, AnInvalidMemberRefusesTheWholeBatch) {
    using Edit = std::function<void(std::optional<std::vector<RemoteCalendar>>&, std::vector<RemoteCalendarChange>&)>;
    // Each edit breaks one thing in a valid batch of calendars a and b with one event each. The
    // repeated entry case ends up as a, a: it still has two entries, so the duplicate is reported
    // and not the limit. The last two cases that add an event both reach three: r2 twice within
    // one change is an invalid resource, while r2 in both changes is allowed as such and runs into
    // the limit of two, which counts across changes.
    const struct {
        const char* name;
        Edit edit;
        std::string_view text;
    } cases[] = {
        {"catalog over its limit", [](auto& catalog, auto&) { catalog->push_back(catalog->front()); },
         "Calendar catalog exceeds limits"},
        {"catalog entry repeated",
         [](auto& catalog, auto&) { catalog->push_back(catalog->front()); catalog->erase(catalog->begin() + 1); },
         "Invalid calendar catalog"},
        {"change outside the catalog", [](auto& catalog, auto&) { catalog->pop_back(); }, "Invalid calendar catalog"},
        {"change of another account",
         [](auto&, auto& changes) { changes[1].calendar.remote.account_id = LocalId(99); }, "Invalid calendar catalog"},
        {"resource without revision", [](auto&, auto& changes) { changes[1].events[0].remote.remote_rev.reset(); },
         "Invalid remote calendar resource"},
        {"resource UID differs", [](auto&, auto& changes) { changes[1].events[0].uid = "other"; },
         "Invalid remote calendar resource"},
        {"empty body", [](auto&, auto& changes) { changes[1].events[0].body.clear(); },
         "Invalid remote calendar resource"},
        {"body the calendar reader refuses",
         [](auto&, auto& changes) { changes[1].events[0].body = "BEGIN:VCALENDAR\r\n"; },
         "Invalid remote calendar resource"},
        {"repeated resource in one change",
         [](auto&, auto& changes) { changes[1].events.push_back(changes[1].events[0]); },
         "Invalid remote calendar resource"},
        {"end before start",
         [](auto&, auto& changes) { changes[1].events[0].snapshot.end = contracts::DateTime::from_unix(0); },
         "Invalid remote calendar resource"},
        {"too many resources",
         [](auto&, auto& changes) { changes[0].events.push_back(changes[1].events[0]); },
         "Calendar synchronization exceeds limits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Catalog and changes are built anew for each case, because the edits alter them in place.
        std::optional<std::vector<RemoteCalendar>> catalog = std::vector{listed("a"), listed("b")};
        std::vector<RemoteCalendarChange> changes{change("a", {resource("r1", "u1")}),
                                                  change("b", {resource("r2", "u2")})};
        c.edit(catalog, changes);
        // The limits equal the size of the unedited batch, so one more entry or event is enough to
        // pass them.
        auto applied = apply(catalog, changes, {.catalog = 2, .changes = 2, .resources = 2});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().text(), c.text);
        // The first change is valid in several of the cases, but nothing of it may be stored when
        // the second one is refused.
        EXPECT_EQ(value("SELECT count(*) FROM calendars"), 0);
        EXPECT_EQ(value("SELECT count(*) FROM events"), 0);
        EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount>0"), 0);
    }
    // The same identifier in two calendars is two resources.
    EXPECT_TRUE(apply(std::nullopt, {}));
    ASSERT_TRUE(apply(std::vector{listed("a"), listed("b")},
                      {change("a", {resource("r1", "u1")}), change("b", {resource("r1", "u1")})}));
    // Even the UID and the body are the same in both calendars, so a resource is identified by its
    // calendar together with its identifier.
    EXPECT_EQ(value("SELECT count(*) FROM events"), 2);
}

TEST_F(RemoteCalendarsTest, AFailedWriteGivesEveryReferenceBack) {
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {change("cal", {resource("r1", "u1")})}));
    const std::string kept = vevent_body("u1");
    // This is the state the refused batch has to restore: one reference, held by the row of r1.
    ASSERT_EQ(refcount(kept), 1);
    // Computed from a checkpoint the calendar no longer has.
    auto stale = apply(std::nullopt, {change("cal", {resource("r1", "u1"), resource("r2", "u2")}, "t0", "t2")});
    // The calendar holds t1 from the first call, while this change claims to start from t0. Its
    // events are valid, so the references they need are what has to be given back.
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Calendar checkpoint changed");
    EXPECT_EQ(refcount(kept), 1);
    EXPECT_EQ(refcount(vevent_body("u2")), 0);
    // The refused batch takes away the file it made, and leaves the one the stored event holds.
    EXPECT_FALSE(std::filesystem::exists(blob_file_path(store(), contracts::Fingerprint::of(vevent_body("u2")))));
    // The refused batch carried the u1 body too. Cleaning up each body it mentions, and not just
    // those it created, would take the file away from the stored event.
    auto held = read_blob(store(), contracts::Fingerprint::of(kept));
    ASSERT_TRUE(held);
    EXPECT_EQ(std::string(held->begin(), held->end()), kept);
}

TEST_F(RemoteCalendarsTest, DeltasReplaceRemoveAndDropCalendarsTheServerNoLongerLists) {
    ASSERT_TRUE(apply(std::vector{listed("cal"), listed("old")},
                      {change("cal", {resource("r1", "u1"), resource("r2", "u2")}),
                       change("old", {resource("r9", "u9")})}));
    auto next = change("cal", {resource("r1", "u1", "LOCATION:Room 4\r\n")}, "t1", "t2");
    // This change is not marked complete, so r2 goes because it is named here and not because it
    // is absent from the events.
    next.removed = {"r2"};
    // The catalog leaves out old, which drops that calendar and its event r9. Together with the
    // removal of r2, three events become one.
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {next}));
    EXPECT_EQ(value("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(refcount(vevent_body("u1")), 0);
    EXPECT_EQ(refcount(vevent_body("u1", "LOCATION:Room 4\r\n")), 1);
    EXPECT_EQ(refcount(vevent_body("u2")), 0);
    EXPECT_EQ(refcount(vevent_body("u9")), 0);
    EXPECT_EQ(value("SELECT count(*) FROM calendars WHERE remote_id='old'"), 0);
}

TEST_F(RemoteCalendarsTest, AFailedUploadNoLongerBlocksInboundSync) {
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {change("cal", {resource("r1", "u1"), resource("r2", "u2")})}));
    const auto mine = event_id("r1");
    auto stored = calendar::get_event_record(store(), LocalId(mine));
    ASSERT_TRUE(stored);
    const std::string edited = vevent_body("u1", "LOCATION:My edit\r\n");
    // Saving on a server account writes the edit into the row at once and queues the upload. That
    // queue entry is what holds up the next apply.
    auto saved = calendar::save_event(store(), stored->calendar_id, calendar::EventBase{stored->id, stored->ical_blob_ref},
                                      snapshot_of("u1"), edited, true, false);
    ASSERT_TRUE(saved) << to_string(saved.error());

    // While the change waits for the server, inbound sync waits for it.
    auto waiting = apply(std::nullopt, {change("cal", {resource("r2", "u2", "LOCATION:x\r\n")}, "t1", "t2")});
    // The delta concerns r2 alone, yet the edit waiting on r1 is enough to refuse it. The stored
    // token stays at t1, so the same step from t1 to t2 can be tried again below.
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().text(), "Pending calendar changes must finish before inbound synchronization");

    // The upload conflicted: the next delta applies, and the user's edit stays visible over the server's copy.
    run("UPDATE local_ops SET state='failed',last_error='Collaboration revision conflict; local content retained'");
    // The server's version of r1 has its own body, so its reference count shows whether it was
    // taken in or passed over.
    auto server = resource("r1", "u1", "LOCATION:Server copy\r\n");
    auto other = resource("r2", "u2", "LOCATION:Moved\r\n");
    ASSERT_TRUE(apply(std::nullopt, {change("cal", {server, other}, "t1", "t2")}));
    auto kept = calendar::get_event_record(store(), LocalId(mine));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->location, "");  // the snapshot of the edit carries no location; its body does
    EXPECT_EQ(kept->ical_blob_ref, contracts::Fingerprint::of(edited));
    // The copy that was passed over must not keep a reference, as no row points to it.
    EXPECT_EQ(refcount(server.body), 0);
    auto moved = calendar::get_event_record(store(), LocalId(event_id("r2")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->ical_blob_ref, contracts::Fingerprint::of(other.body));
    // The checkpoint moves on although r1 was not overwritten; one failed upload does not hold
    // back the rest of the calendar.
    EXPECT_EQ(value("SELECT count(*) FROM calendars WHERE remote_id='cal' AND sync_token='t2'"), 1);
}

// An event whose upload reached the server without its answer reaching the store meets the server's copy by its UID:
// that copy is written into it, instead of a second event beside it. One whose upload the server refused keeps its
// own content, and the server's copy is passed over.
TEST_F(RemoteCalendarsTest, AnEventWhoseUploadLostItsAnswerIsAdoptedByItsUid) {
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {change("cal", {resource("r1", "u1")})}));
    // As an event made here is kept: its own id stands in for the server's, without a revision.
    run("INSERT INTO events(calendar_id,uid,start_utc,end_utc,title) SELECT id,'u2',0,3600,'Mine' FROM calendars");
    run("UPDATE events SET remote_id=CAST(id AS TEXT) WHERE uid='u2'");
    run("INSERT INTO events(calendar_id,uid,start_utc,end_utc,title) SELECT id,'u4',0,3600,'Here' FROM calendars");
    run("UPDATE events SET remote_id=CAST(id AS TEXT) WHERE uid='u4'");
    // Unlike u2 and u4, this event gets no remote_id. The failed upload added below is tied to it
    // through the payload's item, which holds the row id as text.
    run("INSERT INTO events(calendar_id,uid,start_utc,end_utc,title) SELECT id,'u3',0,3600,'Refused' FROM calendars");
    const auto mine = value("SELECT id FROM events WHERE uid='u2'");
    const auto refused = value("SELECT id FROM events WHERE uid='u3'");
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"UpsertEvent\"',"
        "json_object('item',CAST(?2 AS TEXT)),'failed',0)",
        {account_, refused});

    // The server now lists a copy for the UIDs u2 and u3 but none for u4, so each of the three
    // local events meets a different outcome.
    auto next = change("cal", {resource("r1", "u1"), resource("r2", "u2", "LOCATION:Room 1\r\n"), resource("r3", "u3")},
                       "t1", "t2");
    // A complete listing makes absence count as deletion, which puts u4 to the test.
    next.complete = true;
    ASSERT_TRUE(apply(std::nullopt, {next}));
    // The one the server does not list stays too, although the listing is complete: it never reached the server.
    EXPECT_EQ(value("SELECT count(*) FROM events"), 4);
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE uid='u4'"), 1);
    // The row id is unchanged, so the server's copy was written into the local event and did not
    // replace it with a new one.
    EXPECT_EQ(event_id("r2"), mine);
    // SQLite's hex() writes capital letters, so the expected fingerprint is raised to upper case
    // before the comparison.
    EXPECT_EQ(
        value("SELECT count(*) FROM events WHERE id=" + std::to_string(mine) +
              " AND remote_rev='etag-r2' AND hex(ical_blob_hash)=upper('" +
              contracts::fingerprint_to_hex(contracts::Fingerprint::of(vevent_body("u2", "LOCATION:Room 1\r\n"))) +
              "')"),
        1);
    EXPECT_EQ(refcount(vevent_body("u2", "LOCATION:Room 1\r\n")), 1);
    // The refused event stays as it was: it is not given the identity r3, and its title is still
    // the user's.
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE id=" + std::to_string(refused) +
                    " AND remote_id IS NULL AND title='Refused'"),
              1);
    // The server's body for u3 was not stored with any row, so it has no reference.
    EXPECT_EQ(refcount(vevent_body("u3")), 0);

    // The next listing finds it by its server identity: nothing more is added.
    auto again = next;
    again.previous_sync_token = "t2";
    again.sync_token = "t3";
    ASSERT_TRUE(apply(std::nullopt, {again}));
    // The four are r1, the adopted r2, the refused u3 and the local u4. r3 is passed over a second
    // time and not added beside u3.
    EXPECT_EQ(value("SELECT count(*) FROM events"), 4);
}

// An event the server still lists but could not hand over stays through a complete listing; once it is no longer
// listed at all, it goes.
TEST_F(RemoteCalendarsTest, AnEventTheServerListsButCannotHandOverSurvivesACompleteListing) {
    ASSERT_TRUE(apply(std::vector{listed("cal")}, {change("cal", {resource("r1", "u1"), resource("r2", "u2")})}));
    auto unreadable = change("cal", {resource("r1", "u1")}, "t1", "t2");
    // kept names events that exist on the server but come without a body. In a complete listing, a
    // stored event found neither here nor among the events is deleted.
    unreadable.kept = {"r2"};
    unreadable.complete = true;
    ASSERT_TRUE(apply(std::nullopt, {unreadable}));
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE remote_id='r2'"), 1);
    EXPECT_EQ(refcount(vevent_body("u2")), 1);
    // r2 is now in neither list and is not named as removed either; the complete flag alone takes
    // it away with its reference.
    auto gone = change("cal", {resource("r1", "u1")}, "t2", "t3");
    gone.complete = true;
    ASSERT_TRUE(apply(std::nullopt, {gone}));
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE remote_id='r2'"), 0);
    EXPECT_EQ(refcount(vevent_body("u2")), 0);
}


// A large calendar comes in steps, as a first synchronisation hands it over, and each later step finds every event
// it changes by its server identity among all those stored: each keeps its one row, and every body is held once.
TEST_F(RemoteCalendarsTest, ALargeCalendarFilledInStepsKeepsEachEventInItsOneRow) {
    constexpr int kEvents = 2500;
    constexpr int kStep = 500;
    const auto id_of = [](int i) { return "r" + std::to_string(i); };
    const auto uid_of = [](int i) { return "u" + std::to_string(i); };
    std::optional<std::string> token;
    for (int first = 0; first < kEvents; first += kStep) {
        std::vector<RemoteEventResource> events;
        for (int i = first; i < first + kStep; ++i) events.push_back(resource(id_of(i), uid_of(i)));
        // With first at 1000 the step is 1000 / 500 + 1, so it leaves t3. Five steps end at t5.
        const std::string next = "t" + std::to_string(first / kStep + 1);
        // Only the first step has no token yet, so it alone brings the catalog that creates the
        // calendar. The later ones pass nullopt and build on the token before them.
        const auto catalog = token ? std::nullopt : std::optional(std::vector{listed("cal")});
        ASSERT_TRUE(apply(catalog, {change("cal", std::move(events), token, next)}));
        token = next;
    }
    ASSERT_EQ(value("SELECT count(*) FROM events"), kEvents);
    // One row from each group is remembered: 2000 is divisible by 5 and will change, 2001 will
    // only be listed as kept. Both lie below 2400 and so survive.
    const auto changed_row = event_id(id_of(2000));
    const auto unchanged_row = event_id(id_of(2001));

    // Every fifth event changed, the last hundred gone from a complete listing, the rest listed as they were.
    std::vector<RemoteEventResource> changed;
    std::vector<std::string> kept;
    // Of the indexes 0 to 2399, 480 are sent with a new body and 1920 go into kept. The indexes
    // from 2400 on appear nowhere and must be deleted.
    for (int i = 0; i < kEvents - 100; ++i) {
        if (i % 5 == 0) {
            changed.push_back(resource(id_of(i), uid_of(i), "LOCATION:Room " + std::to_string(i) + "\r\n"));
        } else {
            kept.push_back(id_of(i));
        }
    }
    auto last = change("cal", std::move(changed), token, "t-last");
    last.kept = std::move(kept);
    last.complete = true;
    ASSERT_TRUE(apply(std::nullopt, {last}));
    EXPECT_EQ(value("SELECT count(*) FROM events"), kEvents - 100);
    EXPECT_EQ(value("SELECT count(DISTINCT remote_id) FROM events"), kEvents - 100);
    std::int64_t gone_ids = 0;
    for (int i = kEvents - 100; i < kEvents; ++i) gone_ids += event_id_or_zero(id_of(i));
    // Row ids are positive, so a sum of 0 means that not one of the hundred events is left.
    EXPECT_EQ(gone_ids, 0);
    // Equal ids show that the change was written into the existing row and not done by deleting
    // and adding.
    EXPECT_EQ(event_id(id_of(2000)), changed_row);
    EXPECT_EQ(event_id(id_of(2001)), unchanged_row);
    EXPECT_EQ(refcount(vevent_body(uid_of(2000))), 0);
    EXPECT_EQ(refcount(vevent_body(uid_of(2000), "LOCATION:Room 2000\r\n")), 1);
    EXPECT_EQ(refcount(vevent_body(uid_of(2001))), 1);
    // Each of the 2400 remaining events holds its own body once, counting changed and unchanged
    // ones alike.
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount=1"), kEvents - 100);
    // The unreferenced bodies are the 480 old versions of the changed events and the 100 of the
    // deleted ones, 580 in all. Their rows stay in blobs with a count of 0 after this call.
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount=0"), (kEvents - 100) / 5 + 100);
}

}  // namespace remote_calendars_test
}  // namespace quillpost::store::testing
