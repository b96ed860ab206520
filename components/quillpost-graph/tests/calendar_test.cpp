/*
 * Drives a GraphProvider's calendar calls against a fake Graph server and checks both what the
 * provider returns and what the server received. The fixture owns the server, the token source and
 * the state store, and a provider made from it shares them. Reading tests hand the checkpoint of
 * one sync_events call to the next, since the checkpoint carries the window and the known event
 * ids. The default calendar is followed by delta once list_calendars has run on that provider;
 * before that it is listed whole. Writing tests count POST requests and look at the server's
 * events, so a duplicate or a needless request shows up.
 */
#include <gtest/gtest.h>

#include <string>

#include "cursors.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_state_store.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::graph {
namespace calendar_test {

using contracts::DateRange;
using contracts::DateTime;
using contracts::JsonValue;
using contracts::ProviderError;
using contracts::RemoteRef;
using fakes::FakeEvent;
using fakes::FakeGraph;

const contracts::LocalId kAccount{11};
// The answer of calendar calls on a provider made without full access. Free/busy is the exception:
// it has its own refusal.
const ProviderError kReadOnly = contracts::unsupported("Read-only Microsoft migration source");
// Returned when a checkpoint or a revision does not fit the call, so the caller has to start
// afresh or refresh instead of continuing.
const ProviderError kConflict = ProviderError::Conflict{};

// Midnight UTC at the start of the given day. The result of from_civil is dereferenced unchecked,
// so the arguments must form a real date.
DateTime at(std::int32_t year, unsigned month, unsigned day) {
    return *DateTime::from_civil(
        contracts::CivilDateTime{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day), 0, 0, 0, 0});
}

// Keeps the order of `created`, so comparing the result with a list checks the order as well as
// the members.
std::vector<std::string> ids(const contracts::ResourceDelta& delta) {
    std::vector<std::string> out;
    for (const auto& e : delta.created) out.push_back(e.remote.remote_id);
    return out;
}

// The constructor adds the calendars after accepting the token. The default calendar goes in
// first, and the listing test relies on that order when it reads entries 0 and 1.
class GraphCalendarTest : public ::testing::Test {
  protected:
    GraphCalendarTest() : fake_("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com") {
        fake_.accept_token("token-1");
        main_ = fake_.add_calendar("Calendar", true);
        team_ = fake_.add_calendar("Team");
    }
    // Makes a new provider at each call, but with the same token source and state store, so event
    // UIDs saved through one provider can be found by another. Passing false gives the read-only
    // form, whose calendar() is null.
    std::shared_ptr<GraphProvider> provider(bool full_access = true) {
        GraphProviderOptions options;
        options.base_url = fake_.base_url();
        options.extra_trust_anchors_pem = {fake_.ca_pem()};
        auto made = GraphProvider::make(
            GraphSignIn{kAccount, "87d349ed-44d7-43e1-9a83-5f2406dee5bd", tokens_, full_access, store_}, options);
        EXPECT_TRUE(made);
        return *made;
    }
    // A reference without a revision, for calls that name an event or calendar but not a
    // particular version of it. Writes that must match a version use the reference that
    // write_event returned.
    RemoteRef ref(const std::string& id) const { return RemoteRef{kAccount, id, std::nullopt}; }

    FakeGraph fake_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::shared_ptr<fakes::FakeStateStore> store_ = std::make_shared<fakes::FakeStateStore>();
    std::string main_, team_;
    // Must stay above `cancel_`, whose initialiser takes its token from this member; members are
    // initialised in declaration order. No test requests a stop, so the token stays unsignalled.
    std::stop_source stop_;
    std::stop_token cancel_ = stop_.get_token();
};

TEST_F(GraphCalendarTest, CalendarsAreListedAndTheDefaultIsRecorded) {
    auto p = provider();
    ASSERT_NE(p->calendar(), nullptr);
    // Nothing is known about the default calendar until list_calendars has read it from the
    // server; the same call gives main_ after the listing below.
    EXPECT_EQ(p->default_calendar(), std::nullopt);
    auto calendars = p->list_calendars(cancel_);
    ASSERT_TRUE(calendars) << contracts::provider_error_message(calendars.error());
    ASSERT_EQ(calendars->size(), 2U);
    EXPECT_EQ((*calendars)[0].remote, ref(main_));
    EXPECT_TRUE((*calendars)[0].is_default && (*calendars)[0].can_write);
    EXPECT_EQ((*calendars)[0].colour, "") << "no colour of its own (\"auto\")";
    EXPECT_EQ((*calendars)[1].colour, "#e3008c");
    EXPECT_EQ((*calendars)[1].owner, std::optional<std::string>("AdeleV@contoso.onmicrosoft.com"));
    EXPECT_EQ(p->default_calendar(), main_);

    // Without full access calendar() returns null, yet the methods can still be called directly,
    // and they refuse by themselves instead of relying on the caller to check the pointer.
    auto ro = provider(false);
    EXPECT_EQ(ro->calendar(), nullptr);
    EXPECT_EQ(ro->list_calendars(cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->free_busy({}, DateRange{at(2026, 1, 1), at(2026, 2, 1)}, cancel_).error(),
              contracts::unsupported("Microsoft free/busy"));
}

TEST_F(GraphCalendarTest, OtherCalendarsAreListedWholeInSlicesWithRemovalsFromTheCheckpoint) {
    // With two events to a page, a slice holding more than two events needs further pages. The
    // second slice ends at 2029-12-29, so the five events of May 2029 fall into it together and
    // paging is exercised.
    fake_.set_page_cap(2);
    // A window of 4000 days: slices of 1825, 1825 and 350 days; one event across the first border.
    const DateRange window{at(2020, 1, 1), at(2030, 12, 14)};
    const auto border = fake_.add_event(
        team_, FakeEvent{.subject = "Across", .start = "2024-12-30T23:00:00", .end = "2024-12-31T01:00:00"});
    const auto early = fake_.add_event(
        team_, FakeEvent{.subject = "Early", .start = "2020-01-02T09:00:00", .end = "2020-01-02T10:00:00"});
    std::vector<std::string> many;
    for (int i = 0; i < 5; ++i) {
        many.push_back(fake_.add_event(team_, FakeEvent{.subject = "Weekly " + std::to_string(i),
                                                        .start = "2029-05-0" + std::to_string(i + 1) + "T09:00:00",
                                                        .end = "2029-05-0" + std::to_string(i + 1) + "T10:00:00"}));
    }
    // Lies in the default calendar, so it must not appear in the listing of team_.
    fake_.add_event(main_, FakeEvent{.subject = "Other calendar"});
    auto p = provider();
    auto first = p->sync_events(ref(team_), std::nullopt, window, cancel_);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    // "Across", "Early" and the five weekly events make 7. An event met in two slices or on two
    // pages would raise the count if it were not merged.
    EXPECT_EQ(first->created.size(), 7U);
    EXPECT_TRUE(first->removed.empty());
    auto cursor = read_calendar_cursor(first->checkpoint);
    ASSERT_TRUE(cursor);
    // Reading a cursor gives its ids sorted and without duplicates, so this equality also requires
    // `created` to be in id order with no event repeated.
    EXPECT_EQ(cursor->ids, ids(*first));
    EXPECT_EQ(cursor->from, "2020-01-01T00:00:00+00:00");
    // One fresh request per slice (further pages follow Graph's own links, in key form).
    EXPECT_EQ(fake_.requests_with_path_prefix("/me/calendars/" + team_ + "/calendarView"), 3U);

    fake_.delete_event(early);
    auto second = p->sync_events(ref(team_), first->checkpoint, window, cancel_);
    ASSERT_TRUE(second);
    // This path has no change feed: the removal is found because the id is in the checkpoint but
    // not in the new listing. For the same reason `created` again holds the six remaining events,
    // changed or not.
    EXPECT_EQ(second->removed, std::vector<std::string>{early});
    EXPECT_EQ(second->created.size(), 6U);

    // The checkpoint was made for a window ending 2030-12-14. With a shorter window, events
    // outside it would look removed, so the call answers a conflict instead.
    EXPECT_EQ(p->sync_events(ref(team_), first->checkpoint, DateRange{at(2020, 1, 1), at(2030, 1, 1)}, cancel_).error(),
              kConflict);
    // A window whose start equals its end is refused as invalid, even without a checkpoint.
    EXPECT_EQ(p->sync_events(ref(team_), std::nullopt, DateRange{at(2020, 1, 1), at(2020, 1, 1)}, cancel_).error(),
              contracts::protocol_error("Invalid Microsoft Graph response or continuation"));
    (void)border;
}

TEST_F(GraphCalendarTest, DefaultCalendarFollowsTheDeltaOnceKnown) {
    fake_.set_page_cap(2);
    const DateRange window{at(2026, 1, 1), at(2026, 4, 1)};
    const auto a = fake_.add_event(main_, FakeEvent{.subject = "Standup"});
    const auto b = fake_.add_event(
        main_, FakeEvent{.subject = "Review", .start = "2026-03-03T09:00:00", .end = "2026-03-03T10:00:00"});
    const auto c = fake_.add_event(
        main_, FakeEvent{.subject = "Planning", .start = "2026-03-04T09:00:00", .end = "2026-03-04T10:00:00"});
    // Starts after the window ends on 2026-04-01, so it must stay out of the results below.
    fake_.add_event(main_,
                    FakeEvent{.subject = "Outside", .start = "2027-01-01T09:00:00", .end = "2027-01-01T10:00:00"});
    // The state store maps a Graph event id to the UID the app knows it by. Sync must report that
    // UID, or the same appointment would appear under a second identity.
    store_->set("calendar-uid:" + b, JsonValue("app-uid-review"));
    auto p = provider();
    // Before a calendar listing the default calendar is not known: listed whole.
    auto listed = p->sync_events(ref(main_), std::nullopt, window, cancel_);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(p->list_calendars(cancel_));
    // That listing's checkpoint cannot continue a delta: the engine starts the delta afresh.
    EXPECT_EQ(p->sync_events(ref(main_), listed->checkpoint, window, cancel_).error(), kConflict);

    auto first = p->sync_events(ref(main_), std::nullopt, window, cancel_);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_EQ(ids(*first), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(first->created[1].uid, "app-uid-review");
    // The call is the same as before the listing, but the checkpoint now reads as a delta cursor,
    // which proves that the provider switched paths.
    ASSERT_TRUE(read_delta_cursor(first->checkpoint));

    fake_.update_event(a, "Standup (moved)");
    fake_.delete_event(c);
    auto second = p->sync_events(ref(main_), first->checkpoint, window, cancel_);
    ASSERT_TRUE(second) << contracts::provider_error_message(second.error());
    // Unlike a whole listing, the delta carries the changed event alone: b was not touched and is
    // absent from both lists.
    EXPECT_EQ(ids(*second), std::vector<std::string>{a});
    EXPECT_NE(second->created[0].body.find("SUMMARY:Standup (moved)"), std::string::npos);
    EXPECT_EQ(second->removed, std::vector<std::string>{c});

    // Continuing from the second checkpoint must not repeat the update of a or the removal of c.
    // Reusing the first checkpoint here would not show that.
    auto nothing = p->sync_events(ref(main_), second->checkpoint, window, cancel_);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->created.empty() && nothing->removed.empty());
    // A delta belongs to the window it was started with, so moving the end from April to March
    // needs a fresh start, not a continuation.
    EXPECT_EQ(
        p->sync_events(ref(main_), second->checkpoint, DateRange{at(2026, 1, 1), at(2026, 3, 1)}, cancel_).error(),
        kConflict);
}

// Fetching is more lenient than exporting: an occurrence can be fetched with a marker line but not
// exported, while a series master is already refused by fetch_event.
TEST_F(GraphCalendarTest, SingleEventsReadAsIcalendarAndSeriesPartsAreNotExported) {
    const auto single = fake_.add_event(team_, FakeEvent{.subject = "One", .app_uid = "app-uid-1"});
    const auto master = fake_.add_event(team_, FakeEvent{.subject = "Series", .type = "seriesMaster"});
    const auto occurrence = fake_.add_event(team_, FakeEvent{.subject = "Series", .type = "occurrence"});
    const auto with_file = fake_.add_event(team_, FakeEvent{.subject = "File", .has_attachments = true});
    auto p = provider();
    auto text = p->fetch_event(ref(single), cancel_);
    ASSERT_TRUE(text) << contracts::provider_error_message(text.error());
    EXPECT_NE(text->find("UID:app-uid-1\r\n"), std::string::npos);
    // For a plain single event both calls must give identical text, so exporting adds refusals but
    // no different format.
    EXPECT_EQ(*p->export_event(ref(single), cancel_), *text);
    EXPECT_EQ(p->fetch_event(ref(master), cancel_).error(),
              contracts::unsupported("Microsoft recurring series export"));
    auto part = p->fetch_event(ref(occurrence), cancel_);
    ASSERT_TRUE(part);
    // The marker also protects the way back: write_event refuses text that carries it, so a
    // fetched occurrence cannot be stored as an independent appointment.
    EXPECT_NE(part->find("X-QUILLPOST-GRAPH-OCCURRENCE:TRUE"), std::string::npos);
    EXPECT_EQ(p->export_event(ref(occurrence), cancel_).error(),
              contracts::unsupported("Export the complete recurring series in Outlook"));
    EXPECT_EQ(p->export_event(ref(with_file), cancel_).error(),
              contracts::unsupported("Microsoft event attachment or recurring series export"));
    // An id the server does not know becomes NotFound, distinct from the unsupported answers
    // above.
    EXPECT_EQ(p->fetch_event(ref("AAMkAGgone"), cancel_).error(), ProviderError(ProviderError::NotFound{}));

    EXPECT_EQ(provider(false)->fetch_event(ref(single), cancel_).error(), kReadOnly);
}

// `extra` goes between DTEND and the alarm, so it must consist of whole lines ending in CRLF, or
// be empty. The text already has one alarm; an alarm passed in `extra` is therefore the second.
std::string appointment(std::string_view uid, std::string_view summary, std::string_view extra = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Quillpost//EN\r\nBEGIN:VEVENT\r\nUID:" +
           std::string(uid) + "\r\nDTSTAMP:20260301T080000Z\r\nSUMMARY:" + std::string(summary) +
           "\r\nDESCRIPTION:Bring the figures\\, please\r\nLOCATION:Room 4\r\nDTSTART:20260310T090000Z\r\n"
           "DTEND:20260310T100000Z\r\n" +
           std::string(extra) +
           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_F(GraphCalendarTest, CreatedEventReadsBackWithItsUidAndIsCreatedOnce) {
    auto p = provider();
    const auto text = appointment("quillpost-1@example.test", "Budget review");
    auto created = p->write_event(ref(team_), text, std::nullopt, false, cancel_);
    ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
    ASSERT_TRUE(created->remote_rev);
    // Writing the same text again without an earlier reference must return the first event,
    // revision included. The POST count of 1 below shows that the repeat was answered without
    // another creation.
    auto again = p->write_event(ref(team_), text, std::nullopt, false, cancel_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *created);
    EXPECT_EQ(fake_.requests("POST", "/events"), 1U);
    // The mapping is saved under the new Graph id, which lets later reads restore the app's UID.
    EXPECT_EQ(store_->values().at("calendar-uid:" + created->remote_id), JsonValue("quillpost-1@example.test"));

    auto back = p->fetch_event(*created, cancel_);
    ASSERT_TRUE(back);
    for (const auto* line :
         {"UID:quillpost-1@example.test", "SUMMARY:Budget review", "DTSTART:20260310T090000Z", "DTEND:20260310T100000Z",
          "DESCRIPTION:Bring the figures\\, please", "LOCATION:Room 4", "TRIGGER:-PT15M"}) {
        // The CRLF is part of the search, so a longer value does not pass: "LOCATION:Room 42"
        // would not match "LOCATION:Room 4".
        EXPECT_NE(back->find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << *back;
    }
    // Same calendar and UID, other content: not silently replaced.
    EXPECT_EQ(p->write_event(ref(team_), appointment("quillpost-1@example.test", "Other"), std::nullopt, false, cancel_)
                  .error(),
              kConflict);

    // An update goes to the version it was made from.
    auto stale = *created;
    // Same event id with a revision the server never gave out, as if another client had changed
    // the event in between. The write must fail and not overwrite that change.
    stale.remote_rev = "CQAAABYAAA000000";
    EXPECT_EQ(
        p->write_event(ref(team_), appointment("quillpost-1@example.test", "Moved"), stale, false, cancel_).error(),
        kConflict);
    // Uses the revision returned by the creation, which is still current because the stale attempt
    // changed nothing. The answer carries a new revision, and a later update has to use that one.
    auto updated =
        p->write_event(ref(team_), appointment("quillpost-1@example.test", "Moved"), *created, false, cancel_);
    ASSERT_TRUE(updated) << contracts::provider_error_message(updated.error());
    EXPECT_EQ(fake_.event(created->remote_id)->subject, "Moved");
    EXPECT_NE(updated->remote_rev, created->remote_rev);

    // The reference still has the revision from before the update, and the response goes through
    // all the same: unlike a content update, it is not tied to a version.
    ASSERT_TRUE(p->respond_to_invitation(*created, contracts::PartStat::Tentative, std::nullopt, cancel_));
    EXPECT_EQ(fake_.event(created->remote_id)->responses, std::vector<std::string>{"tentativelyAccept"});
    // Graph offers accept, decline and tentative responses but none for "needs action", so the
    // status is refused.
    EXPECT_EQ(p->respond_to_invitation(*created, contracts::PartStat::NeedsAction, std::nullopt, cancel_).error(),
              contracts::unsupported("Microsoft participation status"));

    // The event is now called "Moved" while `text` still says "Budget review". Import matches on
    // the UID, leaves the event alone and points to it with stored() false, where write_event
    // would answer a conflict for differing content.
    auto imported = p->import_event(ref(team_), text, "quillpost-1@example.test", cancel_);
    ASSERT_TRUE(imported);
    EXPECT_FALSE(imported->stored());
    EXPECT_EQ(imported->remote().remote_id, created->remote_id);

    ASSERT_TRUE(p->delete_event(ref(created->remote_id), false, cancel_));
    EXPECT_FALSE(fake_.event(created->remote_id));
    // Deleting an event that is already gone succeeds, so a deletion can be repeated when its
    // first answer was lost.
    ASSERT_TRUE(p->delete_event(ref(created->remote_id), false, cancel_));
}

// A pending creation receipt is settled by the event's UID property in the calendar: the event found is adopted, and
// one that never arrived is created again (with the same transactionId, which Graph uses to drop a repeated
// creation), instead of refusing that appointment for good after one lost answer or one throttled attempt.
TEST_F(GraphCalendarTest, CreationAfterALostAnswerOrAThrottleNeitherDuplicatesNorSticks) {
    auto p = provider();
    const auto lost = appointment("lost-1@example.test", "Lost answer");
    // The fake creates the event but the answer does not arrive, so the provider cannot tell
    // success from failure and must say so instead of reporting either.
    fake_.lose_next_answer("POST", "/events");
    auto first = p->write_event(ref(team_), lost, std::nullopt, false, cancel_);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(),
              contracts::protocol_error("Microsoft change could not be confirmed. Refresh before trying again"));
    // The retry finds the event by its UID. One event and still one POST show that it was adopted,
    // not created a second time.
    auto adopted = p->write_event(ref(team_), lost, std::nullopt, false, cancel_);
    ASSERT_TRUE(adopted) << contracts::provider_error_message(adopted.error());
    EXPECT_EQ(fake_.event_ids(team_), std::vector<std::string>{adopted->remote_id});
    EXPECT_EQ(fake_.requests("POST", "/events"), 1U);

    const auto throttled = appointment("throttled-1@example.test", "Throttled");
    // Here the request is turned away, so there is nothing to adopt. The pending receipt must not
    // block the retry, which creates the event and brings the calendar to two.
    fake_.throttle_next(1, "2");
    auto refused = p->write_event(ref(team_), throttled, std::nullopt, false, cancel_);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().get_if<ProviderError::Throttled>(), nullptr);
    auto created = p->write_event(ref(team_), throttled, std::nullopt, false, cancel_);
    ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
    EXPECT_EQ(fake_.event_ids(team_).size(), 2U);
}

// The refusals have to come before the POST: a partly supported appointment sent anyway would lose
// data on the server or send invitations.
TEST_F(GraphCalendarTest, WritesGraphCannotCarryAreRefusedBeforeAnyRequest) {
    auto p = provider();
    struct Case {
        std::string text;
        std::string refusal;
    };
    // Each case adds one feature to an otherwise acceptable appointment, so the refusal can be
    // traced to it. A single alarm is accepted, as the creation test shows; the second one causes
    // the refusal.
    const std::vector<Case> cases = {
        // A series is not written through Graph's event JSON: its rule is a property Graph does not take.
        {appointment("r@x.test", "Weekly", "RRULE:FREQ=WEEKLY;COUNT=4\r\n"), "Microsoft event property"},
        {appointment("two@x.test", "Two alarms", "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"),
         "Microsoft recurrence, attachment or online meeting changes"},
        {appointment("c@x.test", "Categorised", "CATEGORIES:Work\r\n"), "Microsoft event property"},
        {appointment("x@x.test", "Cancelled", "STATUS:CANCELLED\r\n"),
         "Use cancellation to remove a Microsoft appointment"},
        {appointment("a@x.test", "Meeting", "ATTENDEE;CN=Alex:mailto:alexw@contoso.onmicrosoft.com\r\n"),
         "Microsoft cannot suppress invitations on a meeting write"},
        {appointment("o@x.test", "Occurrence", "X-QUILLPOST-GRAPH-OCCURRENCE:TRUE\r\n"),
         "Microsoft recurring occurrence copy"},
    };
    for (const auto& c : cases) {
        auto written = p->write_event(ref(team_), c.text, std::nullopt, false, cancel_);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), contracts::unsupported(contracts::UserText(c.refusal)))
            << contracts::provider_error_message(written.error());
    }
    // Counted after the loop, so one creation request from any of the cases fails the test.
    EXPECT_EQ(fake_.requests("POST"), 0U);
    // This text would also be refused for its RRULE. Getting the read-only error shows that access
    // is checked before the content.
    EXPECT_EQ(provider(false)->write_event(ref(team_), cases[0].text, std::nullopt, false, cancel_).error(), kReadOnly);
}

}  // namespace calendar_test
}  // namespace quillpost::graph
