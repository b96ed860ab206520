/*
 * Reads calendars and events through the provider and checks what comes out: which calendar
 * entries are kept and how they are named, how a series and its exceptions turn into one iCalendar
 * text, and how a checkpoint reveals deletions. CalendarListServer answers with whatever entries a
 * test puts in items, while CalendarFixture fills the fake Google server with a series, two
 * exceptions to it and a single event. The two-step sync tests hand the first step's checkpoint to
 * the next one, so their order matters. The remaining tests cover unreadable series, a failing
 * store, malformed input and the refused free/busy query.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "google_calendars.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/testing/https_server.hpp"
#include "readers.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// Unparsable text is reported as a failure here, but a default value is returned, so comparisons
// made with it afterwards may fail as well.
JsonValue cal_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

std::string cal_message(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t cal_count(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Looks through created alone and gives the first match, or null if there is none. The pointer
// leads into the delta, so it holds only as long as the delta lives and its list isn't changed.
const contracts::ResourceChange* cal_find(const contracts::ResourceDelta& delta, std::string_view uid) {
    const auto found = std::find_if(delta.created.begin(), delta.created.end(),
                                    [&](const contracts::ResourceChange& change) { return change.uid == uid; });
    return found == delta.created.end() ? nullptr : &*found;
}

// A calendar list served as written, for the entry shapes the fake server never produces.
struct CalendarListServer {
    // Has to stay ahead of server, which is constructed from it; members are initialised in the
    // order they are declared.
    quillpost::testing::TestCertificates certificates = quillpost::testing::make_test_certificates();
    std::string items;
    // The handler gives the same reply to any request and reads items at that moment, so a test
    // can fill items after construction. It keeps a pointer to this object, which therefore must
    // not move.
    quillpost::testing::HttpsTestServer server{
        certificates, [this](const quillpost::testing::TestRequest&) {
            return quillpost::testing::TestReply{
                200, {{"Content-Type", "application/json"}}, R"({"items":)" + items + "}"};
        }};
    std::shared_ptr<test_support::MemoryStateStore> state = std::make_shared<test_support::MemoryStateStore>();
    test_support::InstantPacingClock clock;
    std::shared_ptr<GmailProvider> provider;

    CalendarListServer() {
        GoogleTransportOptions options;
        options.endpoints = {server.origin(), server.origin(), server.origin(), server.origin()};
        options.extra_ca_pem = certificates.ca_pem;
        options.clock = &clock;
        auto tokens = std::make_shared<test_support::TestTokenSource>();
        auto transport = GoogleTransport::create(tokens, std::move(options));
        // If the transport can't be created the provider stays null, which is why the tests check
        // it before using it.
        if (transport) provider = std::make_shared<GmailProvider>(contracts::LocalId(7), *transport, state, true);
    }
};

TEST(GoogleCalendarList, EntriesAreFilteredNamedAndTheirDefaultRemindersKept) {
    CalendarListServer s;
    ASSERT_NE(s.provider, nullptr);
    s.items = R"([
        {"id": "own", "accessRole": "owner", "summary": "Mine", "primary": true, "etag": "\"e1\"",
         "backgroundColor": "#123456", "defaultReminders": [{"method": "email", "minutes": 30}]},
        {"id": "team", "accessRole": "writerWithoutPrivateAccess", "summaryOverride": "   ", "summary": "Team",
         "backgroundColor": "", "dataOwner": "boss@example.com"},
        {"id": "blank", "accessRole": "reader", "summaryOverride": " ", "summary": "\t"},
        {"id": "busy", "accessRole": "freeBusyReader", "summary": "Hidden"},
        {"id": "none", "summary": "No role"},
        {"id": "gone", "accessRole": "writer", "deleted": true}
    ])";
    auto calendars = s.provider->list_calendars({});
    ASSERT_TRUE(calendars.has_value()) << cal_message(calendars.error());
    // Six entries go in and three come out. A freeBusyReader role, a missing role and the deleted
    // flag each drop an entry, and the others keep the order they were served in.
    ASSERT_EQ(calendars->size(), 3U);

    const auto& own = (*calendars)[0];
    EXPECT_EQ(own.remote.remote_id, "own");
    EXPECT_EQ(own.remote.remote_rev, "\"e1\"");
    EXPECT_EQ(own.name, "Mine");
    EXPECT_EQ(own.colour, "#123456");
    EXPECT_TRUE(own.is_default);
    EXPECT_TRUE(own.can_write);
    EXPECT_FALSE(own.is_shared);
    // The entry has no dataOwner, so the calendar's own id is given as the owner.
    EXPECT_EQ(own.owner, "own");

    const auto& team = (*calendars)[1];
    // The override consists of blanks, so it is passed over and the summary is used.
    EXPECT_EQ(team.name, "Team");
    EXPECT_EQ(team.colour, "") << "an empty colour is kept";
    EXPECT_EQ(team.remote.remote_rev, "");
    // writerWithoutPrivateAccess counts as read-only, in spite of the word writer in the role.
    EXPECT_FALSE(team.can_write);
    EXPECT_TRUE(team.is_shared);
    EXPECT_EQ(team.owner, "boss@example.com");

    const auto& blank = (*calendars)[2];
    // Override and summary are both just white space, which leaves the id as the last choice for a
    // name.
    EXPECT_EQ(blank.name, "blank");
    EXPECT_EQ(blank.colour, "") << "the server gave it none";
    EXPECT_FALSE(blank.can_write);

    EXPECT_EQ(s.state->value("calendar-defaults:own"), cal_json(R"([{"method": "email", "minutes": 30}])"));
    // A listed calendar without default reminders gets an empty list saved, not a missing entry.
    // The calendar dropped from the listing gets no entry at all, as the next line checks.
    EXPECT_EQ(s.state->value("calendar-defaults:team"), cal_json("[]"));
    EXPECT_FALSE(s.state->value("calendar-defaults:busy").has_value());
}

TEST(GoogleCalendarList, AnEntryWithoutAnIdFailsTheListing) {
    CalendarListServer s;
    ASSERT_NE(s.provider, nullptr);
    // The role would be accepted, so it is the absent id that counts here. It fails the whole
    // listing, unlike the entries above that are quietly left out.
    s.items = R"([{"id": "", "accessRole": "owner"}])";
    auto calendars = s.provider->list_calendars({});
    ASSERT_FALSE(calendars.has_value());
    EXPECT_EQ(cal_message(calendars.error()).find("Incomplete Google response") != std::string::npos, true);
}

// The four strings hold bare event ids; a test pairs them with the calendar id to get a reference
// the provider accepts. The series is added first because both exceptions carry its id.
struct CalendarFixture : test_support::GoogleFixture {
    std::string series;
    std::string changed;
    std::string cancelled;
    std::string single;

    CalendarFixture() {
        google.add_calendar("work@example.com", "Work", true, "Europe/Berlin");
        // Ten daily occurrences at 09:00, from 4 to 13 March. The exceptions below replace the
        // second and the third.
        series = google.add_event("work@example.com", cal_json(R"({
            "summary": "Stand-up", "iCalUID": "standup@example.com",
            "start": {"dateTime": "2024-03-04T09:00:00+01:00", "timeZone": "Europe/Berlin"},
            "end": {"dateTime": "2024-03-04T09:15:00+01:00", "timeZone": "Europe/Berlin"},
            "recurrence": ["RRULE:FREQ=DAILY;COUNT=10"],
            "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 5},
                                                            {"method": "email", "minutes": 60}]}})"));
        // The occurrence of 5 March moves from 09:00 to 10:00; originalStartTime still names the
        // slot it replaces.
        changed = google.add_event("work@example.com", cal_json(R"({
            "summary": "Stand-up - moved", "iCalUID": "standup@example.com", "recurringEventId": ")" +
                                                                series + R"(",
            "originalStartTime": {"dateTime": "2024-03-05T09:00:00+01:00", "timeZone": "Europe/Berlin"},
            "start": {"dateTime": "2024-03-05T10:00:00+01:00", "timeZone": "Europe/Berlin"},
            "end": {"dateTime": "2024-03-05T10:15:00+01:00", "timeZone": "Europe/Berlin"}})"));
        // A cancelled occurrence is an event of its own with a status, not an exclusion date in
        // the series, and it reads back as a VEVENT with STATUS:CANCELLED.
        cancelled = google.add_event("work@example.com", cal_json(R"({
            "iCalUID": "standup@example.com", "recurringEventId": ")" +
                                                                  series + R"(", "status": "cancelled",
            "originalStartTime": {"dateTime": "2024-03-06T09:00:00+01:00", "timeZone": "Europe/Berlin"},
            "start": {"dateTime": "2024-03-06T09:00:00+01:00", "timeZone": "Europe/Berlin"},
            "end": {"dateTime": "2024-03-06T09:15:00+01:00", "timeZone": "Europe/Berlin"}})"));
        single = google.add_event("work@example.com", cal_json(R"({
            "summary": "Lunch", "iCalUID": "lunch@example.com",
            "start": {"dateTime": "2024-03-04T12:00:00Z"}, "end": {"dateTime": "2024-03-04T13:00:00Z"}})"));
    }

    contracts::RemoteRef calendar() const { return ref("work@example.com", "\"cal\""); }
};

TEST(GoogleEventSync, SeriesComeWholeWithTheirExceptionsAndDeletionsAreFoundAgainstTheCheckpoint) {
    CalendarFixture f;
    ASSERT_NE(f.provider, nullptr);
    // An occurrence whose series is not listed is dropped with no trace.
    f.google.add_event("work@example.com", cal_json(R"({
        "iCalUID": "orphan@example.com", "recurringEventId": "nosuchseries",
        "originalStartTime": {"dateTime": "2024-03-07T09:00:00Z"},
        "start": {"dateTime": "2024-03-07T09:00:00Z"}, "end": {"dateTime": "2024-03-07T10:00:00Z"}})"));

    auto first = f.provider->sync_events(f.calendar(), std::nullopt, {}, f.cancel);
    ASSERT_TRUE(first.has_value()) << cal_message(first.error());
    // Five events on the server make two entries: the stand-up together with its two exceptions,
    // and the lunch. The orphan appears nowhere, not even under skipped.
    ASSERT_EQ(first->created.size(), 2U);
    EXPECT_TRUE(first->updated.empty());
    EXPECT_TRUE(first->removed.empty());
    EXPECT_TRUE(first->skipped.empty());
    EXPECT_TRUE(first->checkpoint.starts_with("g1:"));
    // In ascending order of the Google event id.
    EXPECT_TRUE(std::is_sorted(first->created.begin(), first->created.end(),
                               [](const auto& a, const auto& b) { return a.remote.remote_id < b.remote.remote_id; }));

    const auto* standup = cal_find(*first, "standup@example.com");
    ASSERT_NE(standup, nullptr);
    EXPECT_EQ(standup->remote.remote_id, json_string_pair("work@example.com", f.series));
    EXPECT_FALSE(standup->remote.remote_rev.value_or("").empty());
    const auto& text = standup->body;
    EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Google//EN\r\n"));
    EXPECT_TRUE(text.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
    // One VEVENT each for the series, the moved occurrence and the cancelled one. They share a
    // UID, since that is what ties an override to its series in iCalendar.
    EXPECT_EQ(cal_count(text, "BEGIN:VEVENT\r\n"), 3U);
    EXPECT_EQ(cal_count(text, "UID:standup@example.com\r\n"), 3U);
    EXPECT_NE(text.find("RRULE:FREQ=DAILY;COUNT=10\r\n"), std::string::npos);
    EXPECT_NE(text.find("SUMMARY:Stand-up - moved\r\n"), std::string::npos);
    EXPECT_NE(text.find("STATUS:CANCELLED\r\n"), std::string::npos);
    // The master, then its exceptions in listing order.
    EXPECT_LT(text.find("RRULE:"), text.find("SUMMARY:Stand-up - moved"));
    EXPECT_LT(text.find("SUMMARY:Stand-up - moved"), text.find("STATUS:CANCELLED"));
    EXPECT_NE(text.find("TRIGGER:-PT5M"), std::string::npos) << text;
    EXPECT_EQ(text.find("orphan@example.com"), std::string::npos);

    // The master's fetch (and export) answer the same series text; the exception's own id is not a series.
    const auto standup_ref = f.ref(standup->remote.remote_id);
    auto fetched = f.provider->fetch_event(standup_ref, f.cancel);
    ASSERT_TRUE(fetched.has_value()) << cal_message(fetched.error());
    EXPECT_EQ(*fetched, text);
    auto exported = f.provider->export_event(standup_ref, f.cancel);
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(*exported, text);
    auto occurrence = f.provider->fetch_event(f.ref(json_string_pair("work@example.com", f.changed)), f.cancel);
    ASSERT_FALSE(occurrence.has_value());
    EXPECT_EQ(occurrence.error().kind(), contracts::ProviderErrorKind::NotFound);

    // The lunch is deleted on the server: the next step reports it removed, and its fetch is NotFound.
    const auto lunch_ref = f.ref(json_string_pair("work@example.com", f.single));
    ASSERT_TRUE(f.provider->delete_event(lunch_ref, false, f.cancel).has_value());
    auto second = f.provider->sync_events(f.calendar(), first->checkpoint, {}, f.cancel);
    ASSERT_TRUE(second.has_value()) << cal_message(second.error());
    EXPECT_EQ(second->removed, std::vector<std::string>{lunch_ref.remote_id});
    // The stand-up hasn't changed and is still listed under created. A step given a checkpoint
    // reports the events that are present again, so a caller must expect ones it already knows.
    ASSERT_EQ(second->created.size(), 1U);
    auto gone = f.provider->fetch_event(lunch_ref, f.cancel);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), contracts::ProviderErrorKind::NotFound);

    // The token of the step before stays usable, so a step can be repeated.
    auto repeated = f.provider->sync_events(f.calendar(), first->checkpoint, {}, f.cancel);
    ASSERT_TRUE(repeated.has_value()) << cal_message(repeated.error());
    // The second step must not use up what the first checkpoint refers to. A caller that fails
    // before storing the newer one can then run the step again and still learn of the deletion.
    EXPECT_EQ(repeated->removed, second->removed);
}

TEST(GoogleEventSync, ASeriesThatCannotBeReadIsSkippedAndReportedWhileTheRestSyncs) {
    CalendarFixture f;
    ASSERT_NE(f.provider, nullptr);
    // A weekly series starting at 02:30 on the night Berlin's clocks go back, in the second pass of that hour:
    // Google holds it, but no local time names that start.
    const auto bad = f.google.add_event("work@example.com", cal_json(R"({
        "summary": "Night shift", "iCalUID": "night@example.com",
        "start": {"dateTime": "2024-10-27T01:30:00Z", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-10-27T02:30:00Z", "timeZone": "Europe/Berlin"},
        "recurrence": ["RRULE:FREQ=WEEKLY"]})"));
    const auto bad_id = json_string_pair("work@example.com", bad);

    auto first = f.provider->sync_events(f.calendar(), std::nullopt, {}, f.cancel);
    ASSERT_TRUE(first.has_value()) << cal_message(first.error());
    EXPECT_EQ(first->created.size(), 2U);
    ASSERT_EQ(first->skipped.size(), 1U);
    // The skipped entry names the event by the same combined id a normal entry would carry, so the
    // caller can tell which one is affected.
    EXPECT_EQ(first->skipped[0].remote_id, bad_id);
    EXPECT_NE(cal_message(first->skipped[0].error).find("daylight-saving overlap"), std::string::npos);

    // Still unreadable on the next step: reported again, and not taken for deleted.
    auto second = f.provider->sync_events(f.calendar(), first->checkpoint, {}, f.cancel);
    ASSERT_TRUE(second.has_value()) << cal_message(second.error());
    // The event counts as present although it can't be read. Listing it as removed would make a
    // caller drop an event that Google still has.
    EXPECT_TRUE(second->removed.empty());
    EXPECT_EQ(second->skipped.size(), 1U);
    // Asked for by name, it answers its own error.
    auto fetched = f.provider->fetch_event(f.ref(bad_id), f.cancel);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().kind(), contracts::ProviderErrorKind::Unsupported);
}

TEST(GoogleEventSync, AStoreFailureOrABadCheckpointFailsTheStep) {
    CalendarFixture f;
    ASSERT_NE(f.provider, nullptr);
    f.state->fail_with(contracts::ProviderError::Network{"store down"});
    auto failed = f.provider->sync_events(f.calendar(), std::nullopt, {}, f.cancel);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (contracts::ProviderError::Network{"store down"}));
    // Lets the store work again, so that the errors below come from the checkpoint and the
    // references.
    f.state->fail_with(std::nullopt);

    // The prefix is the one real checkpoints start with, so looking at the prefix alone wouldn't
    // catch this.
    auto malformed = f.provider->sync_events(f.calendar(), std::string("g1:nothex"), {}, f.cancel);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_NE(cal_message(malformed.error()).find("Invalid Google checkpoint"), std::string::npos);

    // The first reference names a valid calendar but carries local id 8, which isn't the
    // provider's own, and that is enough for a refusal.
    for (const auto& ref : {contracts::RemoteRef{contracts::LocalId(8), "work@example.com", {}}, f.ref("")}) {
        auto refused = f.provider->sync_events(ref, std::nullopt, {}, f.cancel);
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(cal_message(refused.error()).find("Invalid Google resource reference"), std::string::npos);
    }
}

TEST(GoogleEventSync, FreeBusyIsRefusedWithoutARequest) {
    CalendarFixture f;
    ASSERT_NE(f.provider, nullptr);
    f.google.clear_requests();
    const std::vector<std::string> attendees{"a@example.com"};
    auto answer = f.provider->free_busy(attendees, {}, f.cancel);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), contracts::unsupported("Google free/busy is not enabled"));
    // Requests of any method count here, reads included, so the refusal has to be decided before
    // the server is contacted.
    EXPECT_TRUE(f.google.requests().empty());
}

}  // namespace
}  // namespace quillpost::gmail
