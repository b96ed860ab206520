// Exchange calendars against the fake: calendars listed, a recurring series written, synchronised and changed
// both ways with the same occurrences as the project's own expansion, and the recurrence patterns Exchange can
// hold, each rule turned into its pattern or refused with the reason.

#include <gtest/gtest.h>

#include <algorithm>

#include "calendar.hpp"
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "recurrence_xml.hpp"

namespace quillpost::ews {
namespace calendar_test {

using contracts::ProviderErrorKind;
using testing::FakeAppointment;
using testing::FakeAuth;
using testing::FakeEwsServer;

// References carry the account they belong to, and the provider under test is signed in for
// account 7. The foreign reference further down uses account 8 and is refused with an Auth error.
const contracts::LocalId kAccount{7};

// Text passed in must end with its own CRLF, because END:VCALENDAR follows directly. Several
// components can be passed in one string, or added later just before the closing line.
std::string calendar(std::string_view events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// The UID is fixed on purpose: an override built here joins the series built here, and a second
// create meets an item the server already knows. The lines need a closing CRLF, since END:VEVENT
// follows straight after them.
std::string event(std::string_view lines) {
    return "BEGIN:VEVENT\r\nUID:series-1@contoso.example\r\nDTSTAMP:20240101T000000Z\r\n" + std::string(lines) +
           "END:VEVENT\r\n";
}

// Gives the whole message including the prefix for its kind, such as "Not supported: ", so a
// comparison with this text checks the kind and the reason together.
std::string error_text(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

// The occurrence starts of a text by the project's own expansion, written as the fake writes them.
std::vector<std::string> expanded_starts(std::string_view text) {
    // UTC is the zone handed to the normaliser; times that name their own TZID still end up as the
    // right instants, for example 09:30 in Asia/Kolkata comes out as 04:00Z.
    auto normalized = ical::normalize_event_ical(text, ical::Zone::utc());
    EXPECT_TRUE(normalized.has_value());
    // EXPECT records a failure but lets the function run on, so this return keeps the missing
    // value from being dereferenced.
    if (!normalized) return {};
    // Only 2024 is expanded. A test series with occurrences outside that year would lose them here
    // and no longer match the list the fake gives.
    auto occurrences = ical::expand_recurrence(*normalized, *contracts::parse_rfc3339("2024-01-01T00:00:00Z"),
                                               *contracts::parse_rfc3339("2025-01-01T00:00:00Z"), 1000);
    EXPECT_TRUE(occurrences.has_value());
    std::vector<std::string> out;
    // A failed expansion has been recorded above and gives an empty list here, so the caller's
    // comparison fails too instead of reading a missing value.
    for (const auto& occurrence : occurrences.value_or(std::vector<ical::EventOccurrence>{}))
        out.push_back(contracts::format_rfc3339(occurrence.start));
    return out;
}

// Gives each test its own fake server, a provider signed in to it and a reference to the default
// calendar. The server is declared before the provider, so it is built first and destroyed last,
// and the provider never outlives it.
class EwsCalendar : public ::testing::Test {
  protected:
    EwsCalendar() : server_(FakeAuth::Basic, "alice", "pw") {
        provider_ = testing::signed_in_provider(server_, kAccount, {}, "#336699");
        // The reference to the calendar folder has no revision; only the references to events
        // returned by writes and syncs carry one in these tests.
        calendar_ = {kAccount, server_.folder_id("calendar"), std::nullopt};
    }
    // Checks after every test of the fixture that the fake recorded no violation, so a test can
    // fail here although its own expectations held. The message is streamed only on failure, which
    // means front() is not called on an empty list.
    ~EwsCalendar() override { EXPECT_TRUE(server_.violations().empty()) << server_.violations().front(); }

    FakeEwsServer server_;
    std::shared_ptr<EwsProvider> provider_;
    contracts::RemoteRef calendar_;
};

// The mailbox ends up with three calendar folders, the default one and the two added here, but two
// are expected: Birthdays has a more specific folder class and is left out of the listing.
TEST_F(EwsCalendar, ListsCalendarFoldersWithTheDefaultMarked) {
    const auto team =
        server_.add_folder(server_.folder_id("msgfolderroot"), "Team", "IPF.Appointment", "CalendarFolder");
    // Taking away the delete right alone is enough for the folder to be listed with can_write
    // false.
    server_.deny_delete(team);
    server_.add_folder(server_.folder_id("msgfolderroot"), "Birthdays", "IPF.Appointment.Birthday", "CalendarFolder");
    auto listed = provider_->list_calendars({});
    ASSERT_TRUE(listed.has_value()) << error_text(listed.error());
    // An ASSERT, because the lines below index both entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "Calendar");
    EXPECT_TRUE((*listed)[0].is_default);
    EXPECT_TRUE((*listed)[0].can_write);
    EXPECT_EQ((*listed)[1].name, "Team");
    EXPECT_FALSE((*listed)[1].is_default);
    EXPECT_FALSE((*listed)[1].can_write);
    for (const auto& entry : *listed) {
        EXPECT_EQ(entry.colour, "") << "EWS gives a calendar folder no colour";
        EXPECT_EQ(entry.owner, "alice@contoso.example");
        EXPECT_FALSE(entry.is_shared);
    }
}

// A weekly series goes to Exchange as a pattern; an occurrence deleted and one moved on the server come back as
// EXDATE and override, and the same changes made here reach the server as occurrence deletions and updates. Each
// time the server's occurrences are the ones the project's expansion gives for the text.
TEST_F(EwsCalendar, AWeeklySeriesWithAMovedAndADeletedOccurrenceRoundTripsBothWays) {
    // 4 March 2024 is a Monday, so the eight occurrences fall on 4, 6, 11, 13, 18, 20, 25 and 27
    // March. The positions used below (3rd, 4th, 6th, 7th) count along this list.
    const std::string series = calendar(event(
        "SUMMARY:Standup\r\nDTSTART:20240304T090000Z\r\nDTEND:20240304T093000Z\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=8\r\nCONFERENCE;VALUE=URI:https://meet.contoso.example/standup\r\n"));
    // Without an earlier reference the write is a create; the reference it returns carries the id
    // by which the fake is asked for the item afterwards.
    auto created = provider_->write_event(calendar_, series, std::nullopt, false, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    const auto appointment = server_.appointment(created->remote_id);
    ASSERT_TRUE(appointment.has_value());
    EXPECT_EQ(appointment->pattern, "Weekly");
    EXPECT_EQ(appointment->days, (std::vector<std::string>{"Monday", "Wednesday"}));
    EXPECT_EQ(appointment->count, 8u);
    // Compares two independent expansions, the fake's from the stored pattern and the project's
    // from the text, so a wrongly translated rule shows up as a different list of starts.
    EXPECT_EQ(server_.occurrence_starts(created->remote_id), expanded_starts(series));

    // No checkpoint means a first sync, which reports what the folder holds; the later syncs pass
    // the checkpoint of the one before and see only what changed since.
    auto first = provider_->sync_events(calendar_, std::nullopt, {}, {});
    ASSERT_TRUE(first.has_value()) << error_text(first.error());
    ASSERT_EQ(first->created.size(), 1u);
    EXPECT_EQ(first->created[0].uid, "series-1@contoso.example");
    EXPECT_EQ(first->created[0].remote.remote_id, created->remote_id);
    // Exchange's rendering, with the conference line it dropped put back from the text written here.
    EXPECT_NE(first->created[0].body.find("PRODID:Microsoft Exchange"), std::string::npos);
    EXPECT_NE(first->created[0].body.find("CONFERENCE"), std::string::npos);
    // The body is Exchange's own rendering and need not match the written text line by line, so
    // the occurrences are compared rather than the strings.
    EXPECT_EQ(expanded_starts(first->created[0].body), expanded_starts(series));

    // On the server: the 3rd occurrence deleted, the 4th moved by two hours.
    server_.delete_occurrence(created->remote_id, 3);
    // Positions refer to the original series: with the 3rd occurrence (11 March) already deleted,
    // 13 March is still number 4.
    server_.move_occurrence(created->remote_id, 4, "2024-03-13T11:00:00Z", "2024-03-13T11:30:00Z");
    // A change to one occurrence brings back the whole series as a single entry, and a changed
    // series is listed under created just like a new one.
    auto second = provider_->sync_events(calendar_, first->checkpoint, {}, {});
    ASSERT_TRUE(second.has_value()) << error_text(second.error());
    ASSERT_EQ(second->created.size(), 1u);
    const auto from_server = expanded_starts(second->created[0].body);
    EXPECT_EQ(from_server, server_.occurrence_starts(created->remote_id));
    // Eight occurrences less the deleted one; the moved one still counts, only at its new time.
    EXPECT_EQ(from_server.size(), 7u);
    EXPECT_TRUE(std::find(from_server.begin(), from_server.end(), "2024-03-13T11:00:00Z") != from_server.end());

    // Here: the 6th occurrence (Wednesday 20 March) deleted, the 7th (Monday 25 March) moved to the afternoon.
    std::string changed = second->created[0].body;
    // The first END:VEVENT closes the master, which the rendering puts before its overrides. An
    // EXDATE belongs to the master, so searching from the back would place it in the override of
    // 13 March instead.
    const auto end_of_master = changed.find("END:VEVENT\r\n");
    changed.insert(end_of_master, "EXDATE:20240320T090000Z\r\n");
    const auto end_of_calendar = changed.rfind("END:VCALENDAR");
    // RECURRENCE-ID names the original start, 09:00 on 25 March, while DTSTART gives the new one.
    // The override goes after the last component, just before the calendar closes.
    changed.insert(end_of_calendar, event("RECURRENCE-ID:20240325T090000Z\r\nSUMMARY:Standup (late)\r\n"
                                          "DTSTART:20240325T150000Z\r\nDTEND:20240325T153000Z\r\n"));
    // Counted beforehand so that the check below sees this write alone. The text now leaves out
    // both 11 and 20 March, yet one deletion is expected: the one of 11 March is already on the
    // server and must not be sent again.
    const auto deletions = server_.requests("DeleteItem");
    auto written = provider_->write_event(calendar_, changed, second->created[0].remote, false, {});
    ASSERT_TRUE(written.has_value()) << error_text(written.error());
    EXPECT_EQ(server_.requests("DeleteItem"), deletions + 1);
    EXPECT_EQ(server_.occurrence_starts(created->remote_id), expanded_starts(changed));
    // Changed occurrences are keyed by position in the original series, so 25 March is number 7
    // although two earlier ones are gone.
    EXPECT_EQ(server_.appointment(created->remote_id)->modified.at(7).subject, "Standup (late)");

    // The provider's own write comes back through the next sync, and the rendering must still
    // expand to the occurrences that were written.
    auto third = provider_->sync_events(calendar_, second->checkpoint, {}, {});
    ASSERT_TRUE(third.has_value());
    ASSERT_EQ(third->created.size(), 1u);
    EXPECT_EQ(expanded_starts(third->created[0].body), expanded_starts(changed));

    // Bringing a deleted occurrence back cannot be written occurrence by occurrence: refused, nothing sent.
    const auto updates = server_.requests("UpdateItem");
    // The original text has no EXDATE, so writing it would restore 11 and 20 March. The reference
    // comes from the latest sync, so the refusal is due to the content and not to an outdated
    // revision.
    auto refused = provider_->write_event(calendar_, series, third->created[0].remote, false, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Unsupported);
    EXPECT_EQ(server_.requests("UpdateItem"), updates);
}

// A create whose UID is already on the server (its first answer lost) writes the caller's content over the
// item, under its current ChangeKey, instead of answering as if it had been written.
TEST_F(EwsCalendar, ACreateOfAKnownUidWritesTheCallersContent) {
    // Both texts get the same UID from event(), which is what makes the second create below meet
    // the first item.
    const std::string first =
        calendar(event("SUMMARY:Draft title\r\nDTSTART:20240601T100000Z\r\n"
                       "DTEND:20240601T110000Z\r\n"));
    auto created = provider_->write_event(calendar_, first, std::nullopt, false, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    const std::string edited =
        calendar(event("SUMMARY:Final title\r\nDTSTART:20240601T100000Z\r\n"
                       "DTEND:20240601T120000Z\r\nLOCATION:Room 4\r\n"));
    // Again no reference is passed, as by a caller who never got the first answer and does not
    // know that the item exists.
    auto again = provider_->write_event(calendar_, edited, std::nullopt, false, {});
    ASSERT_TRUE(again.has_value()) << error_text(again.error());
    EXPECT_EQ(again->remote_id, created->remote_id);
    // Still one CreateItem after two creates: the second write found the item by its UID and
    // updated it without trying to create another.
    EXPECT_EQ(server_.requests("CreateItem"), 1u);
    const auto stored = server_.appointment(created->remote_id);
    EXPECT_EQ(stored->subject, "Final title");
    EXPECT_EQ(stored->location, "Room 4");
    EXPECT_EQ(stored->end, "2024-06-01T12:00:00Z");

    // An import, unlike a create, leaves an item with a known UID alone: the call succeeds but
    // reports that nothing was stored.
    auto imported = provider_->import_event(calendar_, edited, "series-1@contoso.example", {});
    ASSERT_TRUE(imported.has_value());
    EXPECT_FALSE(imported->stored());
    // The UID argument must be the one in the text; here the text says series-1, so the import is
    // rejected.
    EXPECT_EQ(provider_->import_event(calendar_, edited, "other@contoso.example", {}).error().kind(),
              ProviderErrorKind::Protocol);

    // A delete with a revision the item no longer has is a conflict and leaves it.
    contracts::RemoteRef stale = *created;
    // The reference from the first create still holds the revision from before the second write,
    // which is why this delete conflicts. The reference returned by the second write is current,
    // and the delete with it goes through.
    EXPECT_EQ(provider_->delete_event(stale, false, {}).error().kind(), ProviderErrorKind::Conflict);
    EXPECT_TRUE(server_.appointment(created->remote_id).has_value());
    ASSERT_TRUE(provider_->delete_event(*again, false, {}).has_value());
    EXPECT_FALSE(server_.appointment(created->remote_id).has_value());
    // The folder id is a real one and only the account differs, so the Auth error comes from the
    // account check.
    const contracts::RemoteRef foreign{contracts::LocalId{8}, calendar_.remote_id, std::nullopt};
    EXPECT_EQ(provider_->write_event(foreign, first, std::nullopt, false, {}).error().kind(), ProviderErrorKind::Auth);
}

// The master is updated before its occurrences; when an occurrence then fails, the retry with the reference the
// caller still holds goes on instead of meeting a conflict for ever.
TEST_F(EwsCalendar, ARetryAfterAFailedOccurrenceStepGoesOn) {
    // Four Mondays: 4, 11, 18 and 25 March. The override built below is meant for the third.
    const std::string series =
        calendar(event("SUMMARY:Review\r\nDTSTART:20240304T090000Z\r\n"
                       "DTEND:20240304T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"));
    auto created = provider_->write_event(calendar_, series, std::nullopt, false, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    // Changes the master's title and adds an override moved to 14:00 on 18 March. The recurrence
    // id is the only thing that varies, so the failing write and the retry differ in nothing else.
    // The length 14 is that of "SUMMARY:Review".
    auto renamed = [&](std::string_view recurrence_id) {
        std::string text = series;
        text.replace(text.find("SUMMARY:Review"), 14, "SUMMARY:Review 2");
        text.insert(text.rfind("END:VCALENDAR"),
                    event("RECURRENCE-ID:" + std::string(recurrence_id) +
                          "\r\nSUMMARY:Moved\r\nDTSTART:20240318T140000Z\r\nDTEND:20240318T150000Z\r\n"));
        return text;
    };
    // 10:00 is no instance of the series: the master is written, the occurrence is not.
    auto failed = provider_->write_event(calendar_, renamed("20240318T100000Z"), *created, false, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(error_text(failed.error()),
              "Invalid data or provider response: Occurrence does not belong to the recurrence");
    // The call failed, but the new title is already on the server, so the item's revision has
    // moved past the one the caller holds.
    EXPECT_EQ(server_.appointment(created->remote_id)->subject, "Review 2");

    // Uses the reference from the create on purpose. Its revision is older than the half-finished
    // write, and a plain revision check would answer with a conflict on every retry.
    auto retried = provider_->write_event(calendar_, renamed("20240318T090000Z"), *created, false, {});
    ASSERT_TRUE(retried.has_value()) << error_text(retried.error());
    // 18 March is the third occurrence, and its new start is the one from the override.
    EXPECT_EQ(server_.appointment(created->remote_id)->modified.at(3).start, "2024-03-18T14:00:00Z");
}

// A series in India's zone, named by its current IANA name, goes to Exchange under the Windows name; Exchange
// renders it in that zone's local time, and the text read back, its zone now the older alias, keeps the same
// occurrences. Changing the series with the current name again is no change of zone.
TEST_F(EwsCalendar, ASeriesInIndiaRoundTripsUnderItsWindowsZone) {
    const std::string series =
        calendar(event("SUMMARY:Sync with Bengaluru\r\nDTSTART;TZID=Asia/Kolkata:20240304T093000\r\n"
                       "DTEND;TZID=Asia/Kolkata:20240304T103000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH;COUNT=6\r\n"));
    auto created = provider_->write_event(calendar_, series, std::nullopt, false, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    const auto appointment = server_.appointment(created->remote_id);
    ASSERT_TRUE(appointment.has_value());
    EXPECT_EQ(appointment->start_zone, "India Standard Time");
    // India is five and a half hours ahead of UTC, so 09:30 local time is stored as 04:00Z.
    EXPECT_EQ(appointment->start, "2024-03-04T04:00:00Z");
    EXPECT_EQ(appointment->days, (std::vector<std::string>{"Monday", "Thursday"}));
    EXPECT_EQ(server_.occurrence_starts(created->remote_id), expanded_starts(series));

    // The series runs on 4, 7, 11, 14, 18 and 21 March, so this removes Thursday 7 March.
    server_.delete_occurrence(created->remote_id, 2);
    auto synced = provider_->sync_events(calendar_, std::nullopt, {}, {});
    ASSERT_TRUE(synced.has_value()) << error_text(synced.error());
    ASSERT_EQ(synced->created.size(), 1u);
    const std::string& body = synced->created[0].body;
    // The rendering names the zone by its Windows name with local time, so reading it back depends
    // on the normaliser mapping that name to an IANA zone.
    EXPECT_NE(body.find("DTSTART;TZID=India Standard Time:20240304T093000"), std::string::npos) << body;
    auto read = ical::normalize_event_ical(body, ical::Zone::utc());
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(read->events.empty());
    EXPECT_EQ(read->events.front().tz, "Asia/Calcutta");
    const auto starts = expanded_starts(body);
    EXPECT_EQ(starts, server_.occurrence_starts(created->remote_id));
    // Five of six remain, and with 7 March gone the second start is Monday 11 March.
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(starts[1], "2024-03-11T04:00:00Z");

    // Starts from the caller's own text, which says Asia/Kolkata, while the synced body resolves
    // to Asia/Calcutta. The two names must count as the same zone. Twelve is the length of
    // "SUMMARY:Sync", so the rest of the title stays.
    std::string changed = series;
    changed.replace(changed.find("SUMMARY:Sync"), 12, "SUMMARY:Call");
    // Repeats the deletion already made on the server. Without this line the text would ask for 7
    // March back, and restoring a deleted occurrence is refused.
    changed.insert(changed.find("END:VEVENT"), "EXDATE;TZID=Asia/Kolkata:20240307T093000\r\n");
    auto written = provider_->write_event(calendar_, changed, synced->created[0].remote, false, {});
    ASSERT_TRUE(written.has_value()) << error_text(written.error());
    EXPECT_EQ(server_.appointment(created->remote_id)->subject, "Call with Bengaluru");
    EXPECT_EQ(server_.appointment(created->remote_id)->start_zone, "India Standard Time");
    EXPECT_EQ(server_.occurrence_starts(created->remote_id), expanded_starts(changed));
}

// An item of the calendar folder that cannot be read as an appointment is reported as passed over with its reason,
// and the rest of the calendar still comes through in the same step.
TEST_F(EwsCalendar, AnItemThatIsNoAppointmentIsSkippedAndTheRestOfTheCalendarComesThrough) {
    FakeAppointment standup;
    standup.uid = "standup-1@contoso.example";
    standup.subject = "Standup";
    standup.start = "2024-03-04T09:00:00Z";
    standup.end = "2024-03-04T09:30:00Z";
    const auto appointment = server_.add_appointment(calendar_.remote_id, standup);
    // A plain mail message placed in the calendar folder, so the sync meets an item that has no
    // appointment data.
    const auto note = server_.add_item(calendar_.remote_id, "Filed here by a rule",
                                       "From: a@contoso.example\r\nSubject: Filed here by a rule\r\n\r\nHello\r\n");
    auto synced = provider_->sync_events(calendar_, std::nullopt, {}, {});
    ASSERT_TRUE(synced.has_value()) << error_text(synced.error());
    ASSERT_EQ(synced->created.size(), 1u);
    EXPECT_EQ(synced->created[0].remote.remote_id, appointment);
    EXPECT_EQ(synced->created[0].uid, "standup-1@contoso.example");
    ASSERT_EQ(synced->skipped.size(), 1u);
    // The skipped entry carries the id of the message, so the caller can tell which item was
    // passed over.
    EXPECT_EQ(synced->skipped[0].remote_id, note);
    EXPECT_EQ(synced->skipped[0].error.kind(), ProviderErrorKind::Protocol);
    EXPECT_EQ(error_text(synced->skipped[0].error),
              "Invalid data or provider response: Expected an Exchange appointment");
    // A skipped item must not be reported as removed, since it still exists on the server. The
    // checkpoint is given all the same, so one unreadable item does not hold up later syncs.
    EXPECT_TRUE(synced->removed.empty());
    EXPECT_FALSE(synced->checkpoint.empty());
}

// Covers a response with a comment, one without, and an answer that is not a choice. The last is
// refused and leaves no trace in the server's list of responses.
TEST_F(EwsCalendar, AnswersAnInvitationWithItsComment) {
    const std::string invitation =
        calendar(event("SUMMARY:Planning\r\nDTSTART:20240601T100000Z\r\n"
                       "DTEND:20240601T110000Z\r\n"));
    auto item = provider_->write_event(calendar_, invitation, std::nullopt, false, {});
    ASSERT_TRUE(item.has_value()) << error_text(item.error());
    // A response must also work with a reference that has no revision, so the first answer is sent
    // without one and the second with it.
    auto unrevised = *item;
    unrevised.remote_rev.reset();
    // The angle brackets have to be escaped in the request XML; the fake must read back exactly
    // the same text.
    ASSERT_TRUE(provider_->respond_to_invitation(unrevised, contracts::PartStat::Tentative,
                                                 std::string("Running late <10 min>"), {}));
    ASSERT_TRUE(provider_->respond_to_invitation(*item, contracts::PartStat::Declined, std::nullopt, {}));
    EXPECT_EQ(
        error_text(provider_->respond_to_invitation(*item, contracts::PartStat::NeedsAction, std::nullopt, {}).error()),
        "Invalid data or provider response: Choose accept, tentative or decline");
    // The responses are listed in the order they were sent, and a missing comment arrives as an
    // empty string.
    EXPECT_EQ(server_.meeting_responses(),
              (std::vector<std::pair<std::string, std::string>>{{"TentativelyAcceptItem", "Running late <10 min>"},
                                                                {"DeclineItem", ""}}));
}

// 250 people are asked for in three requests of 100, 100 and 50. The entries checked are the first
// and the last, so a result that lost its place when the chunks were joined would be noticed.
TEST_F(EwsCalendar, AvailabilityComesInChunksOfAHundredWithFreeTimeLeftOut) {
    // These times have no zone suffix and must be read as UTC, as the expected 09:00Z shows; the
    // entry for a249 has the suffix, and both forms have to work.
    server_.add_availability("a0@contoso.example", "2024-03-04T09:00:00", "2024-03-04T10:00:00", "Busy");
    server_.add_availability("a0@contoso.example", "2024-03-04T11:00:00", "2024-03-04T12:00:00", "Free");
    server_.add_availability("a249@contoso.example", "2024-03-04T13:00:00Z", "2024-03-04T13:30:00Z", "Tentative");
    std::vector<std::string> people;
    for (int i = 0; i < 250; ++i) people.push_back("a" + std::to_string(i) + "@contoso.example");
    const contracts::DateRange window{*contracts::parse_rfc3339("2024-03-04T00:00:00Z"),
                                      *contracts::parse_rfc3339("2024-03-05T00:00:00Z")};
    auto busy = provider_->free_busy(people, window, {});
    ASSERT_TRUE(busy.has_value()) << error_text(busy.error());
    EXPECT_EQ(server_.availability_batches(), (std::vector<std::size_t>{100, 100, 50}));
    // One result for each person asked about, in the order of the request, including the 248 for
    // whom the server was given no entries.
    ASSERT_EQ(busy->size(), 250u);
    EXPECT_EQ((*busy)[0].attendee, "a0@contoso.example");
    // The Free period from 11:00 to 12:00 is dropped, which leaves only the busy hour from 09:00.
    ASSERT_EQ((*busy)[0].busy.size(), 1u);
    EXPECT_EQ((*busy)[0].busy[0].from, *contracts::parse_rfc3339("2024-03-04T09:00:00Z"));
    ASSERT_EQ((*busy)[249].busy.size(), 1u);
    EXPECT_EQ((*busy)[249].busy[0].to, *contracts::parse_rfc3339("2024-03-04T13:30:00Z"));

    // One address the server does not know fails the call with the server's error code, instead of
    // passing for a person who is free.
    const std::vector<std::string> stranger{"someone@elsewhere.example"};
    auto unknown = provider_->free_busy(stranger, window, {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(error_text(unknown.error()).find("ErrorMailRecipientNotFound"), std::string::npos)
        << error_text(unknown.error());
    const auto requests = server_.requests("GetUserAvailabilityRequest");
    // A range that ends where it starts is empty and is refused before any request goes out, which
    // the unchanged request count below confirms.
    EXPECT_EQ(error_text(provider_->free_busy(people, {window.from, window.from}, {}).error()),
              "Invalid data or provider response: Invalid availability range");
    EXPECT_EQ(server_.requests("GetUserAvailabilityRequest"), requests);
}

// Builds a one-hour event with the given rule and returns its normalised master. The start is
// passed without a line ending, while extra lines must bring their own. The default start, 7 March
// 2024, is a Thursday. When the text is rejected, the failure is recorded and an empty event is
// returned.
ical::NormalizedEvent master_of(std::string_view rule, std::string_view start = "DTSTART:20240307T100000Z",
                                std::string_view extra = "") {
    auto normalized = ical::normalize_event_ical(calendar(event(std::string(start) + "\r\nDURATION:PT1H\r\nRRULE:" +
                                                                std::string(rule) + "\r\n" + std::string(extra))),
                                                 ical::Zone::utc());
    EXPECT_TRUE(normalized.has_value()) << rule;
    return normalized ? normalized->events.front() : ical::NormalizedEvent{};
}

// Each rule is compared with the complete XML or the complete error text, so a change in element
// order or wording shows up here as well.
TEST(EwsRecurrence, WritesThePatternExchangeHoldsOrSaysWhyNot) {
    struct Case {
        std::string rule;
        std::string expected;  // the element, or the error text
    };
    // The rows also pin down the defaults and choices: interval 1 and Monday as first day of the
    // week when not given, day 7 of the month taken from the start, COUNT winning when UNTIL is
    // there too, and -1FR giving the same pattern as FR with BYSETPOS=-1.
    const std::vector<Case> cases = {
        {"FREQ=DAILY",
         "<t:Recurrence><t:DailyRecurrence><t:Interval>1</t:Interval></t:DailyRecurrence><t:NoEndRecurrence>"
         "<t:StartDate>2024-03-07</t:StartDate></t:NoEndRecurrence></t:Recurrence>"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10",
         "<t:Recurrence><t:WeeklyRecurrence><t:Interval>2</t:Interval><t:DaysOfWeek>Monday Wednesday</t:DaysOfWeek>"
         "<t:FirstDayOfWeek>Monday</t:FirstDayOfWeek></t:WeeklyRecurrence><t:NumberedRecurrence><t:StartDate>"
         "2024-03-07</t:StartDate><t:NumberOfOccurrences>10</t:NumberOfOccurrences></t:NumberedRecurrence>"
         "</t:Recurrence>"},
        // Without BYDAY the start's own weekday (a Thursday).
        {"FREQ=WEEKLY;WKST=SU",
         "<t:Recurrence><t:WeeklyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Thursday</t:DaysOfWeek>"
         "<t:FirstDayOfWeek>Sunday</t:FirstDayOfWeek></t:WeeklyRecurrence><t:NoEndRecurrence><t:StartDate>"
         "2024-03-07</t:StartDate></t:NoEndRecurrence></t:Recurrence>"},
        {"FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20240331",
         "<t:Recurrence><t:RelativeMonthlyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Friday</t:DaysOfWeek>"
         "<t:DayOfWeekIndex>Last</t:DayOfWeekIndex></t:RelativeMonthlyRecurrence><t:EndDateRecurrence>"
         "<t:StartDate>2024-03-07</t:StartDate><t:EndDate>2024-03-31</t:EndDate></t:EndDateRecurrence>"
         "</t:Recurrence>"},
        {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;COUNT=3;UNTIL=20240331T000000Z",
         "<t:Recurrence><t:RelativeMonthlyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Friday</t:DaysOfWeek>"
         "<t:DayOfWeekIndex>Last</t:DayOfWeekIndex></t:RelativeMonthlyRecurrence><t:NumberedRecurrence>"
         "<t:StartDate>2024-03-07</t:StartDate><t:NumberOfOccurrences>3</t:NumberOfOccurrences>"
         "</t:NumberedRecurrence></t:Recurrence>"},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
         "<t:Recurrence><t:AbsoluteYearlyRecurrence><t:DayOfMonth>29</t:DayOfMonth><t:Month>February</t:Month>"
         "</t:AbsoluteYearlyRecurrence><t:NoEndRecurrence><t:StartDate>2024-03-07</t:StartDate>"
         "</t:NoEndRecurrence></t:Recurrence>"},
        {"FREQ=MONTHLY",
         "<t:Recurrence><t:AbsoluteMonthlyRecurrence><t:Interval>1</t:Interval><t:DayOfMonth>7</t:DayOfMonth>"
         "</t:AbsoluteMonthlyRecurrence><t:NoEndRecurrence><t:StartDate>2024-03-07</t:StartDate>"
         "</t:NoEndRecurrence></t:Recurrence>"},
        {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "Not supported: This recurrence cannot be represented by Exchange"},
        {"FREQ=DAILY;BYHOUR=9", "Not supported: This recurrence cannot be represented by Exchange"},
        {"FREQ=HOURLY", "Not supported: This recurrence cannot be represented by Exchange"},
        {"FREQ=MONTHLY;BYDAY=FR", "Invalid data or provider response: Missing monthly week index"},
        {"FREQ=MONTHLY;BYDAY=5FR", "Invalid data or provider response: Unsupported recurrence week index"},
        {"FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=1", "Not supported: Multiple relative monthly weekdays"},
        {"FREQ=MONTHLY;BYMONTHDAY=-1", "Invalid data or provider response: Unsupported recurrence month days"},
        {"FREQ=YEARLY;INTERVAL=2", "Not supported: Exchange yearly recurrence requires an interval of one"},
    };
    for (const auto& c : cases) {
        // There are three outcomes: an element, success with no element, and an error. The
        // placeholder "(none)" matches no row, so a rule that was silently dropped fails the
        // comparison.
        auto written = ews_recurrence_xml(master_of(c.rule));
        const std::string got = written ? written->value_or("(none)") : error_text(written.error());
        EXPECT_EQ(got, c.expected) << c.rule;
    }
    // Rules no range can expand never reach Exchange: reading the appointment refuses them.
    for (std::string_view rule : {"FREQ=MONTHLY;BYMONTHDAY=32", "FREQ=WEEKLY;BYMONTH=13", "FREQ=DAILY;COUNT=0"}) {
        // Calls the normaliser directly, because master_of expects it to succeed and would record
        // a failure for these rules.
        EXPECT_FALSE(ical::normalize_event_ical(calendar(event("DTSTART:20240307T100000Z\r\nDURATION:PT1H\r\nRRULE:" +
                                                               std::string(rule) + "\r\n")),
                                                ical::Zone::utc()))
            << rule;
    }
}

// The end date Exchange holds is a plain date, so an UNTIL given in UTC must first be turned into
// the series' own zone; taking the date straight from the text would end this series a day early.
TEST(EwsRecurrence, EndsOnTheLocalDateAndLeavesRdatesOut) {
    // 23:00 UTC on 31 March is already 1 April two hours east of UTC.
    auto east = ews_recurrence_xml(
        master_of("FREQ=DAILY;UNTIL=20240331T230000Z", "DTSTART;TZID=Africa/Cairo:20240307T100000", ""));
    ASSERT_TRUE(east.has_value()) << error_text(east.error());
    EXPECT_NE(east->value_or("").find("<t:EndDate>2024-04-01</t:EndDate>"), std::string::npos) << east->value_or("");
    // The strict side of the helpers: a trailing semicolon leaves an empty part, a week index may
    // not carry a plus sign, and weekday names must be in capitals.
    EXPECT_EQ(ews_rrule_parts("FREQ=DAILY;").error().kind(), ProviderErrorKind::Protocol);
    EXPECT_EQ(ews_week_index_name("+1").error().kind(), ProviderErrorKind::Protocol);
    EXPECT_EQ(ews_weekday_name("mo").error().kind(), ProviderErrorKind::Protocol);

    // An event that repeats through RDATE alone has no rule to translate.
    auto only_rdates = ical::normalize_event_ical(
        calendar(event("DTSTART:20240307T100000Z\r\nDURATION:PT1H\r\nRDATE:20240310T100000Z\r\n")), ical::Zone::utc());
    ASSERT_TRUE(only_rdates.has_value());
    auto none = ews_recurrence_xml(only_rdates->events.front());
    ASSERT_TRUE(none.has_value());
    // No element is a success and not an error: the outer result has a value, and the optional
    // inside it is empty.
    EXPECT_FALSE(none->has_value());
}

}  // namespace calendar_test
}  // namespace quillpost::ews
