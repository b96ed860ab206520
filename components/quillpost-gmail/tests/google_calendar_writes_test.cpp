/*
 * Sends event writes, imports, deletions and invitation replies through a provider connected to a
 * fake Google server. Each outcome is judged from up to three sides: the reference or error
 * returned, the requests the fake recorded, and the event it holds afterwards. iCalendar text from
 * evw_calendar goes in, and evw_requests picks recorded requests by method and target. Each test
 * builds its own fixture, but the steps inside a test depend on their order: later ones reuse
 * references returned by earlier ones, and clear_requests marks where counting starts again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "google_calendars.hpp"
#include "google_task_lists.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ical/event.hpp"
#include "readers.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// Text that doesn't parse fails the test, yet the helper still returns a default value and the
// test runs on. ASSERT can't be used here, since it needs a function returning void.
JsonValue evw_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

std::string evw_message(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

// The last of vevent_lines must end in CRLF too, because END:VEVENT is appended straight after it
// and would otherwise join that line.
std::string evw_calendar(std::string_view vevent_lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\n" + std::string(vevent_lines) +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A weekly series in Berlin with one occurrence left out and a reminder 15 minutes before.
const std::string kEvwSeries = evw_calendar(
    "UID:review@example.com\r\nDTSTAMP:20250101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20250301T093000\r\nDTEND;TZID=Europe/Berlin:20250301T103000\r\n"
    "SUMMARY:Weekly review\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEXDATE;TZID=Europe/Berlin:20250308T093000\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n");

// The requests of this method whose target contains `part`, newest last.
std::vector<fakes::FakeGoogleRequest> evw_requests(const test_support::GoogleFixture& f, std::string_view method,
                                                   std::string_view part = {}) {
    std::vector<fakes::FakeGoogleRequest> found;
    for (auto& request : f.google.requests()) {
        // An empty part is found at position 0 of any target, so the default filters by method
        // alone. Matches are copied, which keeps them usable after a later clear_requests.
        if (request.method == method && request.target.find(part) != std::string::npos) found.push_back(request);
    }
    return found;
}

// Names are compared byte for byte, so callers have to use the spelling the fake records, which is
// lower case for "if-match".
bool evw_has_header(const fakes::FakeGoogleRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& header) { return header.first == name; });
}

// Adds the calendar the tests write into, in the same time zone as kEvwSeries. A calendar
// reference holds the plain calendar id, while an event reference holds the calendar id and event
// id together, as json_string_pair builds them.
struct EventWritesFixture : test_support::GoogleFixture {
    EventWritesFixture() { google.add_calendar("work@example.com", "Work", true, "Europe/Berlin"); }
    contracts::RemoteRef calendar() const { return ref("work@example.com"); }
};

TEST(GoogleEventWrites, ARecurringEventWithAnExclusionAndAReminderRoundTrips) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // With no reference the write is a create, unless the UID turns out to exist already. The
    // fourth argument decides about notifying attendees: true gives sendUpdates=all here, false
    // gives sendUpdates=none in the update test further down.
    auto written = f.provider->write_event(f.calendar(), kEvwSeries, std::nullopt, true, f.cancel);
    ASSERT_TRUE(written.has_value()) << evw_message(written.error());
    const auto posts = evw_requests(f, "POST", "/events");
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_NE(posts[0].target.find("sendUpdates=all"), std::string::npos);
    // The text names no organizer, and the request must not make one up.
    EXPECT_EQ(posts[0].body.find("\"organizer\""), std::string::npos);

    auto synced = f.provider->sync_events(f.calendar(), std::nullopt, {}, f.cancel);
    ASSERT_TRUE(synced.has_value()) << evw_message(synced.error());
    ASSERT_EQ(synced->created.size(), 1U);
    const auto& back = synced->created[0];
    EXPECT_EQ(back.remote.remote_id, written->remote_id);
    EXPECT_EQ(back.uid, "review@example.com");
    // Each line is searched for with its CRLF, so COUNT=60 wouldn't pass for COUNT=6. The times
    // have to come back as Berlin local time with their TZID, not converted to UTC.
    for (const auto* line :
         {"DTSTART;TZID=Europe/Berlin:20250301T093000\r\n", "RRULE:FREQ=WEEKLY;COUNT=6\r\n",
          "EXDATE;TZID=Europe/Berlin:20250308T093000\r\n", "SUMMARY:Weekly review\r\n", "TRIGGER:-PT15M\r\n"}) {
        EXPECT_NE(back.body.find(line), std::string::npos) << line << back.body;
    }

    // Written again without a reference: found by its UID, nothing posted.
    f.google.clear_requests();
    auto again = f.provider->write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    ASSERT_TRUE(again.has_value()) << evw_message(again.error());
    EXPECT_EQ(again->remote_id, written->remote_id);
    EXPECT_EQ(evw_requests(f, "POST").size(), 0U);

    // The text read back is written back as an update of the same event.
    auto updated = f.provider->write_event(f.calendar(), back.body, back.remote, false, f.cancel);
    ASSERT_TRUE(updated.has_value()) << evw_message(updated.error());
    EXPECT_EQ(updated->remote_id, written->remote_id);
}

// A series with one occurrence changed on Google reads back as one object, the series and its override, each with
// its reminder; writing that object back (or importing it elsewhere) is refused whole, since Google would take the
// override for an event of its own, and nothing is sent.
TEST(GoogleEventWrites, ASeriesWithAChangedOccurrenceReadsBackWholeAndIsRefusedWhenWrittenBack) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // The import further down goes to a second calendar, where the UID is new. In the work
    // calendar the UID exists already, and an import could be answered with that event instead of
    // being refused.
    f.google.add_calendar("home@example.com", "Home", false, "Europe/Berlin");
    auto written = f.provider->write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    ASSERT_TRUE(written.has_value()) << evw_message(written.error());
    // The returned remote_id covers both calendar and event. recurringEventId needs the bare event
    // id, which parse_google_ref gives as item.
    const auto series = parse_google_ref(*f.provider, *written);
    ASSERT_TRUE(series.has_value());
    // The series runs weekly from 1 March at 09:30, so its slots are 1 March, 8 March (left out by
    // EXDATE) and 15 March. originalStartTime names that third slot, and start moves it to 11:00.
    // The reminder is 30 minutes instead of the series' 15, so the checks can tell whose alarm
    // ended up where.
    f.google.add_event("work@example.com", evw_json(R"({
        "summary": "Weekly review, moved", "iCalUID": "review@example.com", "recurringEventId": ")" +
                                                    series->item +
                                                    R"(",
        "originalStartTime": {"dateTime": "2025-03-15T09:30:00+01:00", "timeZone": "Europe/Berlin"},
        "start": {"dateTime": "2025-03-15T11:00:00+01:00", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2025-03-15T12:00:00+01:00", "timeZone": "Europe/Berlin"},
        "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 30}]}})"));

    auto synced = f.provider->sync_events(f.calendar(), std::nullopt, {}, f.cancel);
    ASSERT_TRUE(synced.has_value()) << evw_message(synced.error());
    // Google holds two events here, but the override is folded into its series, and the single
    // entry carries the reference of the series.
    ASSERT_EQ(synced->created.size(), 1U);
    const auto& back = synced->created[0];
    EXPECT_EQ(back.remote.remote_id, written->remote_id);
    // The second BEGIN:VEVENT is the first one after an END:VEVENT, and the text is cut there into
    // series and override. If either marker is missing the result is npos, which the next line
    // catches before substr is called.
    const auto override_at = back.body.find("BEGIN:VEVENT", back.body.find("END:VEVENT"));
    ASSERT_NE(override_at, std::string::npos) << back.body;
    const auto master = back.body.substr(0, override_at);
    const auto changed = back.body.substr(override_at);
    for (const auto* line : {"DTSTART;TZID=Europe/Berlin:20250301T093000\r\n", "RRULE:FREQ=WEEKLY;COUNT=6\r\n",
                             "EXDATE;TZID=Europe/Berlin:20250308T093000\r\n", "TRIGGER:-PT15M\r\n"}) {
        EXPECT_NE(master.find(line), std::string::npos) << line << master;
    }
    // RECURRENCE-ID keeps the slot being replaced, 09:30, while DTSTART holds the new time, 11:00.
    // The comma in the summary comes back escaped with a backslash, as iCalendar text requires.
    for (const auto* line : {"UID:review@example.com\r\n", "RECURRENCE-ID;TZID=Europe/Berlin:20250315T093000\r\n",
                             "DTSTART;TZID=Europe/Berlin:20250315T110000\r\n", "SUMMARY:Weekly review\\, moved\r\n",
                             "TRIGGER:-PT30M\r\n"}) {
        EXPECT_NE(changed.find(line), std::string::npos) << line << changed;
    }
    // The text parses as two events, so the refusals that follow concern the detached override and
    // not unreadable input.
    auto parsed = ical::normalize_event_ical(back.body, ical::Zone::utc());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->events.size(), 2U);

    // Creating the series has already posted once, so the log is emptied for the closing checks
    // that nothing was sent.
    f.google.clear_requests();
    auto rewritten = f.provider->write_event(f.calendar(), back.body, back.remote, false, f.cancel);
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error(),
              contracts::unsupported("Editing or importing a Google series with detached exceptions"));
    auto imported = f.provider->import_event(f.ref("home@example.com"), back.body, "review@example.com", f.cancel);
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error(),
              contracts::unsupported("Editing or importing a Google series with detached exceptions"));
    EXPECT_TRUE(evw_requests(f, "PATCH").empty());
    EXPECT_TRUE(evw_requests(f, "POST").empty());
}

TEST(GoogleEventWrites, AClaimLeftByACreateThatNeverArrivedOrWhoseEventIsGoneNoLongerBlocksTheUid) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // Puts the state entry for this calendar and UID into the condition an interrupted create
    // leaves behind: claimed as pending, with no event on the server. Were the claim taken at its
    // word, the UID could never be written again.
    const auto key = google_event_import_key("work@example.com", "review@example.com");
    ASSERT_TRUE(f.state->save_state(key, google_pending_marker()).has_value());
    auto written = f.provider->write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    ASSERT_TRUE(written.has_value()) << evw_message(written.error());

    // Deleted on Google since: the UID can be created in that calendar again.
    ASSERT_TRUE(f.provider->delete_event(*written, false, f.cancel).has_value());
    // By now the provider has created this UID once, and that event is deleted. The write must
    // find that out and create a new event instead of answering with the old reference.
    auto recreated = f.provider->write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    ASSERT_TRUE(recreated.has_value()) << evw_message(recreated.error());
    // A different id proves a new event was made. The log was not cleared in between, so the two
    // POSTs below are one for each create.
    EXPECT_NE(recreated->remote_id, written->remote_id);
    EXPECT_EQ(evw_requests(f, "POST", "/events").size(), 2U);
}

// Fails saves under one key prefix only, as a store that breaks after the server wrote.
class EvwFailingStore final : public GoogleProviderStateStore {
  public:
    explicit EvwFailingStore(std::shared_ptr<GoogleProviderStateStore> inner) : inner_(std::move(inner)) {}
    contracts::ProviderResult<std::optional<JsonValue>> load_state(std::string_view key) override {
        return inner_->load_state(key);
    }
    contracts::ProviderResult<void> save_state(std::string_view key, const JsonValue& value) override {
        // The key has to begin with this prefix: a save under "calendar-source:" fails, while one
        // under "calendar-defaults:" still reaches the inner store.
        if (key.starts_with("calendar-source:")) return std::unexpected(contracts::ProviderError::Network{"down"});
        return inner_->save_state(key, value);
    }
    contracts::ProviderResult<bool> claim_state(std::string_view key, const JsonValue& value) override {
        return inner_->claim_state(key, value);
    }

  private:
    std::shared_ptr<GoogleProviderStateStore> inner_;
};

TEST(GoogleEventWrites, AStoreFailureAfterGoogleWroteIsNoFailureAndMakesNoDuplicate) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // The fixture's provider isn't used for the writes here, so a second transport is set up for
    // one with the failing store. All four endpoints point at the fake server, and its CA
    // certificate is passed in so that the TLS connection is accepted.
    GoogleTransportOptions options;
    options.endpoints = {f.google.origin(), f.google.origin(), f.google.origin(), f.google.origin()};
    options.extra_ca_pem = f.google.ca_pem();
    options.clock = &f.clock;
    auto transport = GoogleTransport::create(f.tokens, std::move(options));
    ASSERT_TRUE(transport.has_value());
    // The local id has to match the one inside the references that f.calendar() builds, since a
    // reference with another local id is refused. The wrapper shares f.state, so saves under other
    // keys land in the fixture's own store.
    GmailProvider provider(contracts::LocalId(7), *transport, std::make_shared<EvwFailingStore>(f.state), true);

    auto written = provider.write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    // Google already holds the event when the save fails. Reporting an error would lead the caller
    // to try again, although the write itself went through.
    ASSERT_TRUE(written.has_value()) << evw_message(written.error());
    // The second write can't rely on what the failed save would have recorded, and still has to
    // arrive at the same event. The count on the server below confirms there is just one.
    auto again = provider.write_event(f.calendar(), kEvwSeries, std::nullopt, false, f.cancel);
    ASSERT_TRUE(again.has_value()) << evw_message(again.error());
    EXPECT_EQ(again->remote_id, written->remote_id);
    EXPECT_EQ(f.google.event_ids("work@example.com").size(), 1U);
}

TEST(GoogleEventWrites, AnUpdateKeepsWhatGoogleHoldsBeyondTheText) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // Holds details that the text written below doesn't carry: Ann's self flag and comment, and an
    // e-mail reminder at 60 minutes. Her address is also spelled with capitals here and in lower
    // case in the text.
    const auto id = f.google.add_event("work@example.com", evw_json(R"({
        "summary": "Planning", "iCalUID": "plan@example.com",
        "start": {"dateTime": "2025-03-01T09:00:00Z"}, "end": {"dateTime": "2025-03-01T10:00:00Z"},
        "attendees": [{"email": "Ann@Example.com", "self": true, "comment": "on my way", "responseStatus": "accepted"},
                      {"email": "bob@example.com", "responseStatus": "needsAction"}],
        "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 10},
                                                        {"method": "email", "minutes": 60}]}})"));
    const auto stored = f.google.event("work@example.com", id);
    ASSERT_TRUE(stored.has_value());
    // Built by hand with the event's present etag as revision, so the first update below starts
    // from a current reference.
    const auto event_ref = f.ref(json_string_pair("work@example.com", id), *stored->find("etag")->if_string());
    // Builds the same event each time apart from the alarm trigger and the summary, so differences
    // between the updates come from those two. "-PT10M" equals the popup stored on the server,
    // "-PT30M" changes it.
    const auto text = [](std::string_view trigger, std::string_view summary) {
        return evw_calendar(
            "UID:plan@example.com\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250301T090000Z\r\n"
            "DTEND:20250301T100000Z\r\nSUMMARY:" +
            std::string(summary) +
            "\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
            "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:bob@example.com\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:" +
            std::string(trigger) + "\r\nDESCRIPTION:x\r\nEND:VALARM\r\n");
    };

    // The popup unchanged: no "reminders" sent, so the e-mail reminder stays as it was.
    auto kept =
        f.provider->write_event(f.calendar(), text("-PT10M", "Planning with agenda"), event_ref, false, f.cancel);
    ASSERT_TRUE(kept.has_value()) << evw_message(kept.error());
    auto patches = evw_requests(f, "PATCH");
    ASSERT_EQ(patches.size(), 1U);
    // Sending reminders built from the text would name the popup alone and so lose the e-mail one.
    // An unchanged popup therefore leaves the whole key out of the PATCH.
    EXPECT_EQ(patches[0].body.find("\"reminders\""), std::string::npos) << patches[0].body;
    EXPECT_EQ(patches[0].body.find("\"organizer\""), std::string::npos);
    EXPECT_NE(patches[0].target.find("sendUpdates=none"), std::string::npos);
    auto after = f.google.event("work@example.com", id);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after->find("summary")->if_string(), "Planning with agenda");
    // The PATCH sends attendees as a list that replaces the stored one. Ann's self flag and
    // comment survive only if the server's entry for her is matched and carried over into it.
    const auto& ann = after->find("attendees")->if_array()->at(0);
    ASSERT_NE(ann.find("self"), nullptr);
    EXPECT_EQ(*ann.find("self"), JsonValue(true));
    ASSERT_NE(ann.find("comment"), nullptr) << "the server's details of an attendee matched ignoring case survive";
    EXPECT_EQ(*ann.find("comment")->if_string(), "on my way");

    // A changed popup goes with the server's e-mail reminder.
    auto changed = f.provider->write_event(f.calendar(), text("-PT30M", "Planning"), *kept, false, f.cancel);
    ASSERT_TRUE(changed.has_value()) << evw_message(changed.error());
    after = f.google.event("work@example.com", id);
    // The whole reminders value is compared: the popup moves from 10 to 30 minutes, and the e-mail
    // entry at 60 has to be sent along with it to remain.
    EXPECT_EQ(*after->find("reminders"), evw_json(R"({"useDefault": false, "overrides": [
        {"method": "popup", "minutes": 30}, {"method": "email", "minutes": 60}]})"));

    // A stale tag is a Conflict; an empty one is no tag at all.
    auto stale = f.provider->write_event(f.calendar(), text("-PT30M", "Late"), *kept, false, f.cancel);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind(), contracts::ProviderErrorKind::Conflict);
    f.google.clear_requests();
    auto untagged = f.provider->write_event(f.calendar(), text("-PT30M", "Untagged"), f.ref(event_ref.remote_id, ""),
                                            false, f.cancel);
    ASSERT_TRUE(untagged.has_value()) << evw_message(untagged.error());
    patches = evw_requests(f, "PATCH");
    ASSERT_EQ(patches.size(), 1U);
    // Without If-Match the server has no revision to compare, so the update applies whatever the
    // event has become since. The invitation test expects this same header name to be present,
    // which confirms the spelling used here.
    EXPECT_FALSE(evw_has_header(patches[0], "if-match"));

    // Another calendar's reference, or another UID, is a Conflict before any write.
    f.google.clear_requests();
    auto moved =
        f.provider->write_event(f.ref("other@example.com"), text("-PT30M", "Moved"), *untagged, false, f.cancel);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().kind(), contracts::ProviderErrorKind::Conflict);
    std::string other_uid = text("-PT30M", "Other");
    other_uid.replace(other_uid.find("plan@"), 5, "else@");
    auto foreign = f.provider->write_event(f.calendar(), other_uid, *untagged, false, f.cancel);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().kind(), contracts::ProviderErrorKind::Conflict);
    EXPECT_TRUE(evw_requests(f, "PATCH").empty());
}

TEST(GoogleEventWrites, AnInvitationIsAnsweredAsTheOwnAttendee) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    const auto invited = f.google.add_event("work@example.com", evw_json(R"({
        "summary": "Offsite", "start": {"dateTime": "2025-03-01T09:00:00Z"}, "end": {"dateTime": "2025-03-01T10:00:00Z"},
        "attendees": [{"email": "boss@example.com", "organizer": true, "responseStatus": "accepted"},
                      {"email": "me@example.com", "self": true, "responseStatus": "needsAction"}]})"));
    // No attendee is marked as self here, so there is no entry the account could answer for, and
    // the reply below ends in PermissionDenied.
    const auto not_invited = f.google.add_event("work@example.com", evw_json(R"({
        "summary": "Theirs", "start": {"dateTime": "2025-03-01T09:00:00Z"}, "end": {"dateTime": "2025-03-01T10:00:00Z"},
        "attendees": [{"email": "boss@example.com"}]})"));

    const auto invited_ref = f.ref(json_string_pair("work@example.com", invited));
    // Google's responseStatus has no value for a delegated reply, so it is refused before any
    // request changes the event. This runs ahead of the real answer because the log isn't cleared
    // between them.
    auto delegated =
        f.provider->respond_to_invitation(invited_ref, contracts::PartStat::Delegated, std::nullopt, f.cancel);
    ASSERT_FALSE(delegated.has_value());
    EXPECT_EQ(delegated.error().kind(), contracts::ProviderErrorKind::Unsupported);
    EXPECT_TRUE(evw_requests(f, "PATCH").empty());
    ASSERT_TRUE(f.provider->respond_to_invitation(invited_ref, contracts::PartStat::Declined, std::nullopt, f.cancel)
                    .has_value());
    const auto patches = evw_requests(f, "PATCH");
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_NE(patches[0].target.find("sendUpdates=all"), std::string::npos);
    // With If-Match, an event changed between reading and answering rejects the reply instead of
    // being overwritten.
    EXPECT_TRUE(evw_has_header(patches[0], "if-match"));
    EXPECT_EQ(evw_json(patches[0].body), evw_json(R"({"attendeesOmitted": true, "attendees": [
        {"email": "me@example.com", "responseStatus": "declined", "comment": null}]})"));

    auto refused = f.provider->respond_to_invitation(f.ref(json_string_pair("work@example.com", not_invited)),
                                                     contracts::PartStat::Accepted, std::string("yes"), f.cancel);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied}));

    // The bare event id doesn't say which calendar it belongs to. It is refused as a malformed
    // reference instead of being tried against some calendar.
    auto plain_id = f.provider->delete_event(f.ref(invited), false, f.cancel);
    ASSERT_FALSE(plain_id.has_value());
    EXPECT_NE(evw_message(plain_id.error()).find("Invalid Google resource reference"), std::string::npos);
}

TEST(GoogleEventWrites, AnImportCreatesTheEventUnderItsOwnOrganizerOnce) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    const auto text = evw_calendar(
        "UID:party@example.com\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250301T180000Z\r\n"
        "DTEND:20250301T220000Z\r\nSUMMARY:Party\r\nORGANIZER;CN=Host:mailto:host@example.org\r\n"
        "ATTENDEE;CN=Ada;PARTSTAT=ACCEPTED:mailto:ada@example.com\r\n");
    // The UID is passed next to the text, and the two have to agree; the last test shows the
    // refusal when they don't.
    auto imported = f.provider->import_event(f.calendar(), text, "party@example.com", f.cancel);
    ASSERT_TRUE(imported.has_value()) << evw_message(imported.error());
    // stored() is true when this call created the event, and false when an event with that UID was
    // already there. In both cases remote() gives its reference.
    EXPECT_TRUE(imported->stored());
    const auto posts = evw_requests(f, "POST");
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_NE(posts[0].target.find("/calendar/v3/calendars/work@example.com/events/import"), std::string::npos)
        << posts[0].target;
    EXPECT_EQ(posts[0].target.find('?'), std::string::npos) << "an import notifies nobody: no sendUpdates";
    const auto body = evw_json(posts[0].body);
    EXPECT_EQ(*body.find("iCalUID"), JsonValue("party@example.com"));
    // The mailto: prefix is dropped and CN becomes displayName. An import sends the organizer
    // because it brings in somebody else's event.
    EXPECT_EQ(*body.find("organizer"), evw_json(R"({"email": "host@example.org", "displayName": "Host"})"));

    // Google keeps the organizer it was given, and the series reads back under it.
    const auto ref = parse_google_ref(*f.provider, imported->remote());
    ASSERT_TRUE(ref.has_value());
    const auto stored = f.google.event("work@example.com", ref->item);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored->find("organizer")->find("email"), JsonValue("host@example.org"));
    auto fetched = f.provider->fetch_event(imported->remote(), f.cancel);
    ASSERT_TRUE(fetched.has_value()) << evw_message(fetched.error());
    // CN went in as Host and comes back in quotes, so the text read isn't byte for byte the text
    // imported.
    EXPECT_NE(fetched->find("ORGANIZER;CN=\"Host\":mailto:host@example.org\r\n"), std::string::npos) << *fetched;

    // Imported again, or written without a reference: the event of that UID is the answer, nothing is posted.
    f.google.clear_requests();
    auto again = f.provider->import_event(f.calendar(), text, "party@example.com", f.cancel);
    ASSERT_TRUE(again.has_value()) << evw_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote().remote_id, imported->remote().remote_id);
    // Notification is asked for this time, and the known event is still the answer without a
    // second one being posted.
    auto written = f.provider->write_event(f.calendar(), text, std::nullopt, true, f.cancel);
    ASSERT_TRUE(written.has_value()) << evw_message(written.error());
    EXPECT_EQ(written->remote_id, imported->remote().remote_id);
    EXPECT_TRUE(evw_requests(f, "POST").empty());
    EXPECT_EQ(f.google.event_ids("work@example.com").size(), 1U);
}

TEST(GoogleEventWrites, AnImportAdoptsTheEventOfItsOrganizerAndRefusesAForeignUid) {
    EventWritesFixture f;
    ASSERT_NE(f.provider, nullptr);
    // Added straight to the fake server, so the provider has saved nothing about it and must find
    // it at Google by its UID. Its summary and times differ from kEvwSeries, which doesn't stop
    // the match.
    f.google.add_event("work@example.com", evw_json(R"({
        "summary": "Copy", "iCalUID": "review@example.com",
        "start": {"dateTime": "2025-03-01T09:00:00Z"}, "end": {"dateTime": "2025-03-01T10:00:00Z"}})"));
    auto adopted = f.provider->import_event(f.calendar(), kEvwSeries, "review@example.com", f.cancel);
    ASSERT_TRUE(adopted.has_value()) << evw_message(adopted.error());
    EXPECT_FALSE(adopted->stored());
    EXPECT_TRUE(evw_requests(f, "POST").empty());

    auto mismatch = f.provider->import_event(f.calendar(), kEvwSeries, "other@example.com", f.cancel);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_NE(evw_message(mismatch.error()).find("Calendar UID mismatch"), std::string::npos);
}

}  // namespace
}  // namespace quillpost::gmail
