// The calendar facet's reading side against the fake JMAP calendar server: the catalogue over own and shared
// accounts, the two-step event reads and their chunks, and the synchronisation step (quiet calendars, changes,
// removals, query pages, checkpoints that do not fit, a server moving during the step).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "calendar_events.hpp"
#include "calendar_fixture.hpp"
#include "identifiers.hpp"
#include "sync_tokens.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace calendar_sync_test {

using namespace calendar_fixture;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;
using testing::FakeJmapCalendars;
using testing::FakeJmapServer;

constexpr LocalId kLocal{7};

// The window most steps here use. A checkpoint belongs to the window it was made for, so steps
// that continue from one must pass the same range again.
const contracts::DateRange kJanuary = window("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z");

// Sorted, so that the expectations do not depend on the order in which changes are reported.
std::vector<std::string> uids_of(const std::vector<contracts::ResourceChange>& changes) {
    std::vector<std::string> uids;
    for (const auto& change : changes) uids.push_back(change.uid);
    std::ranges::sort(uids);
    return uids;
}

// Holds a fake server, its calendars and a signed-in provider for one test. The order of the
// members matters: calendars_ is built on server_, so server_ must be declared first, and
// provider_, declared last, is destroyed before the server it talks to.
class CalendarSyncTest : public ::testing::Test {
  protected:
    explicit CalendarSyncTest(bool shared_calendars = false) : calendars_(server_, shared_calendars) {}
    // Signing in waits for SetUp, which runs after the constructors of derived fixtures, so
    // calendars added there exist before the provider connects.
    void SetUp() override { provider_ = signed_in_provider(server_, kLocal); }

    RemoteRef calendar(std::string id = "cal1") const { return RemoteRef{kLocal, std::move(id), std::nullopt}; }
    // No token means a first step that lists the window; a token continues from an earlier step's
    // checkpoint.
    contracts::ProviderResult<contracts::ResourceDelta> sync(const std::optional<std::string>& token,
                                                             const contracts::DateRange& range = kJanuary) {
        return provider_->sync_events(calendar(), token, range, kNoCancel);
    }
    // Returns the id the server gave the event, which is not its uid. Ids count up in the order of
    // creation: E000001, E000002 and so on, and several tests rely on that.
    std::string put(const std::string& uid, const std::string& start) {
        return calendars_.put_event(std::string(kOwn), event_json(uid, start));
    }

    FakeJmapServer server_;
    FakeJmapCalendars calendars_;
    std::shared_ptr<JmapProvider> provider_;
};

TEST_F(CalendarSyncTest, AFirstStepListsTheWindowAndAQuietStepCostsOneRequest) {
    put("a@x", "2026-01-05T09:00:00");
    put("b@x", "2026-01-06T09:00:00");
    // Starts inside the window and, lasting an hour, ends at 00:30 on 1 February. It must be
    // listed all the same.
    put("c@x", "2026-01-31T23:30:00");
    put("outside@x", "2026-03-01T09:00:00");
    // Counted from here, so the sign-in in SetUp is left out.
    const auto before = server_.request_count();
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    EXPECT_EQ(uids_of(first->created), (std::vector<std::string>{"a@x", "b@x", "c@x"}));
    EXPECT_TRUE(first->updated.empty());
    EXPECT_TRUE(first->removed.empty());
    for (const auto& change : first->created) {
        ASSERT_TRUE(change.remote.remote_rev);
        EXPECT_TRUE(change.remote.remote_rev->starts_with("ical-v2:"));
        EXPECT_NE(change.body.find("UID:" + change.uid + "\r\n"), std::string::npos);
    }
    // Probe, one query page, the two reads of the fetch, probe.
    EXPECT_EQ(server_.request_count() - before, 5u);
    const auto queries = server_.calls_of("CalendarEvent/query");
    ASSERT_EQ(queries.size(), 1u);
    // The bounds are wall times without an offset; the timeZone argument checked below gives them
    // their meaning.
    EXPECT_EQ(*queries[0].find("filter"),
              json(R"({"inCalendar":"cal1","after":"2026-01-01T00:00:00","before":"2026-02-01T00:00:00"})"));
    EXPECT_EQ(*queries[0].find("limit"), JsonValue(200));
    EXPECT_EQ(*queries[0].find("position"), JsonValue(0));
    EXPECT_EQ(*queries[0].find("timeZone"), JsonValue("Etc/UTC"));
    EXPECT_EQ(*queries[0].find("expandRecurrences"), JsonValue(false));
    EXPECT_EQ(*queries[0].find("calculateTotal"), JsonValue(true));
    auto token = read_calendar_sync_token(first->checkpoint);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->version, 2);
    // The checkpoint remembers the ids found in the window. The event of March, E000004, is not
    // among them.
    EXPECT_EQ(token->ids, (std::vector<std::string>{"E000001", "E000002", "E000003"}));

    // With nothing changed on the server, a single probe has to settle the step, and the
    // checkpoint must come back as the identical string.
    const auto quiet_from = server_.request_count();
    auto quiet = sync(first->checkpoint);
    ASSERT_TRUE(quiet) << error_text(quiet.error());
    EXPECT_EQ(server_.request_count() - quiet_from, 1u);
    EXPECT_EQ(quiet->checkpoint, first->checkpoint);
    EXPECT_TRUE(quiet->created.empty() && quiet->updated.empty() && quiet->removed.empty());
}

TEST_F(CalendarSyncTest, OnlyNewAndChangedEventsAreFetchedAndTheQueryFindsRemovals) {
    const auto a = put("a@x", "2026-01-05T09:00:00");
    const auto b = put("b@x", "2026-01-06T09:00:00");
    const auto c = put("c@x", "2026-01-07T09:00:00");
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());

    // One change of each kind since the checkpoint: b is edited, c is removed, and two events are
    // added. later@x becomes E000004 and lies outside the window; new@x becomes E000005.
    calendars_.patch_event(std::string(kOwn), b, json(R"({"title":"Moved to the big room"})"));
    calendars_.remove_event(std::string(kOwn), c);
    put("later@x", "2026-04-01T09:00:00");
    put("new@x", "2026-01-20T09:00:00");
    const auto gets_before = server_.calls_of("CalendarEvent/get").size();
    auto next = sync(first->checkpoint);
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_EQ(uids_of(next->updated), (std::vector<std::string>{"b@x"}));
    EXPECT_NE(next->updated[0].body.find("SUMMARY:Moved to the big room\r\n"), std::string::npos);
    EXPECT_EQ(uids_of(next->created), (std::vector<std::string>{"new@x"}));
    // Removals are named by the server's id, as the object and its uid can no longer be read;
    // created and updated events are compared by uid.
    EXPECT_EQ(next->removed, (std::vector<std::string>{c}));
    // The event a, known and unchanged, is not read again.
    const auto gets = server_.calls_of("CalendarEvent/get");
    // Four gets make up the step: a probe, the two reads of the one chunk, and the closing probe.
    // The entry after the first probe is therefore the first read. It asks for the edited and the
    // new event but not for E000004, which the window leaves out.
    ASSERT_EQ(gets.size() - gets_before, 4u);
    EXPECT_EQ(*gets[gets_before + 1].find("ids"), json(R"(["E000002","E000005"])"));
    const auto changes = server_.calls_of("CalendarEvent/changes");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(*changes[0].find("maxChanges"), JsonValue(200));
    auto token = read_calendar_sync_token(next->checkpoint);
    ASSERT_TRUE(token);
    // The new checkpoint drops c and gains the new event, while a stays although it was not read
    // again.
    EXPECT_EQ(token->ids, (std::vector<std::string>{a, b, "E000005"}));
}

TEST_F(CalendarSyncTest, CheckpointsThatDoNotFitAreConflictsBeforeAnyRequest) {
    put("a@x", "2026-01-05T09:00:00");
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    auto token = *read_calendar_sync_token(first->checkpoint);
    // Copies the valid token, changes one field and writes it back, so each edited checkpoint is
    // well formed and wrong in a single respect.
    auto edited = [&](auto edit) {
        CalendarSyncToken copy = token;
        edit(copy);
        return write_calendar_sync_token(std::move(copy));
    };
    std::vector<std::string> many;
    // The loop includes 10000 itself, which makes 10,001 ids, one over the limit.
    for (int i = 0; i <= 10000; ++i) many.push_back("id" + std::to_string(i));
    struct Case {
        const char* name;
        std::string checkpoint;
    };
    // The first five parse as tokens but do not match this version, calendar, account, window or
    // size limit. The last two fail as text, one by a stray character after the value and one by
    // being a byte over the length limit.
    const Case cases[] = {
        {"version 1", edited([](CalendarSyncToken& t) { t.version = 1; })},
        {"another calendar", edited([](CalendarSyncToken& t) { t.calendar = "cal2"; })},
        {"another account", edited([](CalendarSyncToken& t) { t.account = "A97813"; })},
        {"another window", edited([](CalendarSyncToken& t) { t.to = *contracts::parse_rfc3339("2026-02-02T00:00:00Z"); })},
        {"10,001 ids", edited([&](CalendarSyncToken& t) { t.ids = many; })},
        {"text after the value", first->checkpoint + "x"},
        {"over 4 MiB", std::string(kMaxCalendarSyncTokenBytes + 1, ' ')},
    };
    for (const auto& c : cases) {
        const auto before = server_.request_count();
        auto result = sync(c.checkpoint);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), ProviderErrorKind::Conflict) << c.name;
        // The checkpoint is judged before anything is sent, so a token that does not fit costs no
        // request.
        EXPECT_EQ(server_.request_count(), before) << c.name;
    }
    // A window whose ends are equal is the caller's mistake, not a stale checkpoint, so it gives a
    // protocol error where the cases above give a conflict.
    auto empty = sync(std::nullopt, window("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), ProviderError(ProviderError::Protocol{texts::kCalendarRangeEmpty}));
}

TEST_F(CalendarSyncTest, AServerMovingDuringTheStepIsAConflictAndAFreshStepRecovers) {
    put("a@x", "2026-01-05T09:00:00");
    std::atomic<bool> once{true};
    // The hook adds an event just before the query is answered, between the opening and the
    // closing probe. The two probes then disagree, and the step must not hand out a checkpoint
    // that mixes two states. exchange lets this happen once, so the second step below runs
    // undisturbed.
    calendars_.before_call([&](const std::string& method, const JsonValue&) {
        if (method == "CalendarEvent/query" && once.exchange(false)) put("meanwhile@x", "2026-01-09T09:00:00");
    });
    auto moved = sync(std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), ProviderErrorKind::Conflict);
    auto again = sync(std::nullopt);
    ASSERT_TRUE(again) << error_text(again.error());
    EXPECT_EQ(uids_of(again->created), (std::vector<std::string>{"a@x", "meanwhile@x"}));

    // An event that leaves the calendar between the query and the read.
    calendars_.before_call([&](const std::string& method, const JsonValue& arguments) {
        const JsonValue* ids = arguments.find("ids");
        if (method == "CalendarEvent/get" && ids != nullptr && ids->if_array() != nullptr && !ids->if_array()->empty()) {
            calendars_.patch_event(std::string(kOwn), *(*ids->if_array())[0].if_string(),
                                   json(R"({"calendarIds":{"cal1":false}})"));
        }
    });
    // Gives the next step an event it does not know, without which it would have nothing to read
    // and the hook would not act.
    put("b@x", "2026-01-06T09:00:00");
    auto left = sync(again->checkpoint);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().kind(), ProviderErrorKind::Conflict);
}

// Covers paging through a long query result and the checks on each page. 450 events need three
// pages, of 200, 200 and 50, and the positions asked for must follow from that.
TEST_F(CalendarSyncTest, QueryPagesOf200AndMalformedPages) {
    std::vector<JsonValue> events;
    for (int i = 0; i < 450; ++i) {
        events.push_back(event_json("bulk-" + std::to_string(i) + "@x", "2026-01-10T09:00:00"));
    }
    calendars_.put_events(std::string(kOwn), std::move(events));
    auto full = sync(std::nullopt);
    ASSERT_TRUE(full) << error_text(full.error());
    EXPECT_EQ(full->created.size(), 450u);
    std::vector<JsonValue> positions;
    for (const auto& call : server_.calls_of("CalendarEvent/query")) positions.push_back(*call.find("position"));
    EXPECT_EQ(positions, (std::vector<JsonValue>{JsonValue(0), JsonValue(200), JsonValue(400)}));
    // Fetched in chunks of 50 (the server allows 256 per get).
    for (const auto& call : server_.calls_of("CalendarEvent/get")) {
        // The probes are in this list too, so the bound holds for them as well as for the reads.
        EXPECT_LE(call.find("ids")->if_array()->size(), 50u);
    }

    struct Case {
        const char* name;
        const char* page;  // every page the server answers
        std::string_view error;
    };
    // The checks keep the paging loop finite and its result whole. An empty page below the total
    // would have the same position asked for again without end, and a repeated id or more ids than
    // the total shows that the pages do not belong together. A negative total counts as a missing
    // one, and a total of 10,001 is refused although the page itself holds one id.
    const Case cases[] = {
        {"an id twice", R"({"queryState":"q","total":3,"ids":["E1","E1"]})", texts::kCalendarQueryRepeated},
        {"an empty page short of the total", R"({"queryState":"q","total":3,"ids":[]})", texts::kCalendarQueryNoProgress},
        {"no total", R"({"queryState":"q","ids":["E1"]})", texts::kCalendarQueryTotalMissing},
        {"a negative total", R"({"queryState":"q","total":-1,"ids":[]})", texts::kCalendarQueryTotalMissing},
        {"a total over 10,000", R"({"queryState":"q","total":10001,"ids":["E1"]})", texts::kCalendarRangeTooLarge},
        {"more ids than the total", R"({"queryState":"q","total":1,"ids":["E1","E2"]})",
         texts::kCalendarQueryExceededTotal},
        {"no query state", R"({"total":1,"ids":["E1"]})", texts::kResultFieldMissing},
        {"ids not a list", R"({"queryState":"q","total":1,"ids":"E1"})", texts::kMalformedIdList},
    };
    for (const auto& c : cases) {
        const std::string page = c.page;
        server_.on_method("CalendarEvent/query", [page](const JsonValue&) { return json(page); });
        // A first step each time, so the query is sure to be reached; a quiet step with a
        // checkpoint would end after its probe.
        auto result = sync(std::nullopt);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), ProviderError(ProviderError::Protocol{quillpost::contracts::UserText::verbatim(c.error)})) << c.name;
    }
}

TEST_F(CalendarSyncTest, ChangePagesThatMakeNoProgressOrNeverEndAreConflicts) {
    put("a@x", "2026-01-05T09:00:00");
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    // Moves the server's state past the checkpoint. Without this the step would be quiet and never
    // ask for changes.
    put("b@x", "2026-01-06T09:00:00");

    // Answers with the state it was asked about and still claims that more is to come. Following
    // it would repeat the same call for ever.
    server_.on_method("CalendarEvent/changes", [](const JsonValue& arguments) {
        return JsonValue(JsonValue::Object{{"oldState", *arguments.find("sinceState")},
                                           {"newState", *arguments.find("sinceState")},
                                           {"hasMoreChanges", JsonValue(true)},
                                           {"created", JsonValue(JsonValue::Array{})},
                                           {"updated", JsonValue(JsonValue::Array{})},
                                           {"destroyed", JsonValue(JsonValue::Array{})}});
    });
    auto stuck = sync(first->checkpoint);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().kind(), ProviderErrorKind::Conflict);

    std::atomic<int> calls{0};
    // Here every answer names a new state, so the check for a standstill does not catch it. Only a
    // cap on the number of pages ends the walk, and the count below pins that cap at 1000 calls.
    server_.on_method("CalendarEvent/changes", [&calls](const JsonValue&) {
        const int n = ++calls;
        return JsonValue(JsonValue::Object{{"oldState", JsonValue(std::to_string(n - 1))},
                                           {"newState", JsonValue("s" + std::to_string(n))},
                                           {"hasMoreChanges", JsonValue(true)},
                                           {"created", JsonValue(JsonValue::Array{})},
                                           {"updated", JsonValue(JsonValue::Array{})},
                                           {"destroyed", JsonValue(JsonValue::Array{})}});
    });
    auto endless = sync(first->checkpoint);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().kind(), ProviderErrorKind::Conflict);
    EXPECT_EQ(calls.load(), 1000);

    // Without hasMoreChanges the step cannot know whether the list is complete. That is a
    // malformed answer, so it is a protocol error and not a conflict.
    server_.on_method("CalendarEvent/changes", [](const JsonValue&) {
        return json(R"({"oldState":"1","newState":"2","created":[],"updated":[],"destroyed":[]})");
    });
    auto unmarked = sync(first->checkpoint);
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error(),
              ProviderError(ProviderError::Protocol{texts::kCalendarChangesMarkerMissing}));
}

TEST_F(CalendarSyncTest, ATaskInTheCalendarIsNeverConvertedAndLeavesAsARemoval) {
    put("a@x", "2026-01-05T09:00:00");
    // Same shape as an event with only @type changed, so the type alone decides that it is not
    // converted.
    JsonValue task = event_json("task@x", "2026-01-07T09:00:00");
    (*task.if_object())["@type"] = JsonValue("Task");
    const auto task_id = calendars_.put_event(std::string(kOwn), task);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    EXPECT_EQ(uids_of(first->created), (std::vector<std::string>{"a@x"}));
    auto listed = read_calendar_sync_token(first->checkpoint);
    ASSERT_TRUE(listed);
    // The task is not reported as created, yet its id is kept in the checkpoint beside the
    // event's. This is what lets the step below recognise a later change to it.
    EXPECT_EQ(listed->ids.size(), 2u);

    calendars_.patch_event(std::string(kOwn), task_id, json(R"({"title":"Renamed"})"));
    auto next = sync(first->checkpoint);
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_TRUE(next->created.empty() && next->updated.empty());
    // A changed object that cannot be shown as an event is reported as removed, so that a caller
    // who held it under this id drops it.
    EXPECT_EQ(next->removed, (std::vector<std::string>{task_id}));
}

TEST_F(CalendarSyncTest, EventReadsAskForEveryPropertyAndGuardTheRevision) {
    JsonValue event = event_json("r@x", "2026-01-05T09:00:00");
    (*event.if_object())["iCalendar"] =
        json(R"({"convertedProperties":{"title":{"parameters":{"language":"en"}}}})");
    const auto id = calendars_.put_event(std::string(kOwn), event);
    auto synced = sync(std::nullopt);
    ASSERT_TRUE(synced) << error_text(synced.error());
    const auto gets = server_.calls_of("CalendarEvent/get");
    ASSERT_GE(gets.size(), 3u);
    // gets[0] is the probe. The first read names no properties and so learns which ones the event
    // has; the second names them all, with iCalendar among them, in sorted order. The list is
    // exact, so a property added to event_json must be added here too.
    EXPECT_EQ(gets[1].find("properties"), nullptr);
    EXPECT_EQ(*gets[2].find("properties"),
              json(R"(["@type","calendarIds","duration","iCalendar","id","start","timeZone","title","uid"])"));
    const RemoteRef stored = synced->created.at(0).remote;

    auto fetched = provider_->fetch_event(stored, kNoCancel);
    ASSERT_TRUE(fetched) << error_text(fetched.error());
    // A single fetch must give the same text as the synchronisation did, byte for byte, and so
    // must the export below.
    EXPECT_EQ(*fetched, synced->created[0].body);
    auto exported = provider_->export_event(stored, kNoCancel);
    ASSERT_TRUE(exported);
    EXPECT_EQ(*exported, *fetched);

    // The first answer's plain digest passes a read, never a write.
    auto connection = provider_->session();
    ASSERT_TRUE(connection);
    auto got = jmap_calendar_event_get(**connection, kOwn, {id}, kNoCancel);
    ASSERT_TRUE(got);
    RemoteRef by_digest{kLocal, id, got->digests.at(id)};
    EXPECT_TRUE(provider_->fetch_event(by_digest, kNoCancel));
    // The refusal also matters to the rest of the test, which goes on to patch and read this
    // event.
    auto refused = provider_->delete_event(by_digest, false, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Conflict);

    calendars_.patch_event(std::string(kOwn), id, json(R"({"title":"Changed elsewhere"})"));
    // The reference still holds the revision from before the patch, so the read must refuse
    // instead of returning content the caller does not expect.
    auto stale = provider_->fetch_event(stored, kNoCancel);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), ProviderErrorKind::Conflict);
    calendars_.remove_event(std::string(kOwn), id);
    // No revision is given, so there is nothing to conflict with and the event's absence is what
    // gets reported.
    auto gone = provider_->fetch_event(RemoteRef{kLocal, id, std::nullopt}, kNoCancel);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ProviderErrorKind::NotFound);

    // Availability is not supported here, and the provider must say so without asking the server.
    const auto before = server_.request_count();
    auto busy = provider_->free_busy({}, kJanuary, kNoCancel);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), ProviderError(ProviderError::Unsupported{texts::kCalendarAvailability}));
    EXPECT_EQ(server_.request_count(), before);
}

TEST_F(CalendarSyncTest, ReadsFollowTheServersObjectLimitAndRefuseWrongAnswers) {
    // Lowers the server's limit to 20 objects per get, below the provider's own chunk of 50, so
    // the smaller of the two has to win.
    server_.edit_session([](JsonValue& document) {
        (*(*(*document.if_object())["capabilities"].if_object())["urn:ietf:params:jmap:core"].if_object())
            ["maxObjectsInGet"] = JsonValue(20);
    });
    // SetUp signed in before the session was edited, so a new provider is needed to take up the
    // new limit.
    provider_ = signed_in_provider(server_, kLocal);
    std::vector<JsonValue> events;
    for (int i = 0; i < 45; ++i) events.push_back(event_json("e" + std::to_string(i) + "@x", "2026-01-10T09:00:00"));
    calendars_.put_events(std::string(kOwn), std::move(events));
    auto full = sync(std::nullopt);
    ASSERT_TRUE(full) << error_text(full.error());
    std::vector<std::size_t> sizes;
    for (const auto& call : server_.calls_of("CalendarEvent/get")) {
        // Only the first read of a chunk goes without properties, so this picks one call per chunk
        // and leaves out the probes and second reads. 45 events in chunks of 20 give 20, 20 and 5.
        if (call.find("properties") == nullptr) sizes.push_back(call.find("ids")->if_array()->size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));

    auto connection = provider_->session();
    ASSERT_TRUE(connection);
    struct Case {
        const char* name;
        const char* answer;
        ProviderError error;
    };
    // The read must answer for exactly the ids asked. A foreign event or a missing list is a
    // protocol error, while an id the server no longer finds is a conflict, since the event may
    // have gone after it was listed.
    const Case cases[] = {
        {"an event not asked for", R"({"state":"1","list":[{"id":"E999999"}],"notFound":[]})",
         ProviderError::Protocol{texts::kUnexpectedEventInResponse}},
        {"no list", R"({"state":"1","notFound":[]})", ProviderError::Protocol{texts::kCalendarEventsMissing}},
        {"an event missing", R"({"state":"1","list":[],"notFound":["E000001"]})", ProviderError::Conflict{}},
    };
    for (const auto& c : cases) {
        const std::string answer = c.answer;
        server_.on_method("CalendarEvent/get", [answer](const JsonValue&) { return json(answer); });
        // Calls the read directly on the session, so no query or probe can fail first and hide the
        // error under test.
        auto read = jmap_calendar_events_by_ids(**connection, kOwn, {"E000001"}, kNoCancel);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name << ": " << error_text(read.error());
    }
}

// Adds three calendars in a second account, each with a trap: hol claims to be the default and
// writable, secret may be written but not read, and cal1 has the same id as the user's own
// calendar and a color that is a number.
class SharedCalendarTest : public CalendarSyncTest {
  protected:
    SharedCalendarTest() : CalendarSyncTest(true) {
        calendars_.add_calendar(std::string(kShared), json(R"({"id":"hol","name":"Holidays","isDefault":true,
            "myRights":{"mayReadItems":true,"mayWriteAll":true}})"));
        calendars_.add_calendar(std::string(kShared), json(R"({"id":"secret","name":"Secret",
            "myRights":{"mayReadItems":false,"mayWriteAll":true}})"));
        calendars_.add_calendar(std::string(kShared), json(R"({"id":"cal1","name":"Same id, other account",
            "color":7,"myRights":{"mayReadItems":true}})"));
    }
};

TEST_F(SharedCalendarTest, TheCatalogueNamesSharedCalendarsByTheirAccount) {
    auto listed = provider_->list_calendars(kNoCancel);
    ASSERT_TRUE(listed) << error_text(listed.error());
    // Four calendars exist, but secret is left out because its items may not be read.
    ASSERT_EQ(listed->size(), 3u);
    const auto& own = (*listed)[0];
    EXPECT_EQ(own.remote.remote_id, "cal1");
    EXPECT_EQ(own.name, "Personal");
    EXPECT_EQ(own.colour, "#3a429c");
    EXPECT_TRUE(own.is_default && own.can_write && !own.is_shared && !own.owner);
    const auto& other = (*listed)[1];
    // The plain id would be the same as that of the user's own cal1, so the account is made part
    // of it.
    EXPECT_EQ(other.remote.remote_id, qualified_jmap_id(kShared, "cal1"));
    EXPECT_EQ(other.colour, "") << "the server gave it none";
    const auto& holidays = (*listed)[2];
    // The 6 is the length of the account id A97813, which marks where the account ends and the
    // calendar's own id begins.
    EXPECT_EQ(holidays.remote.remote_id, "j1:6:A97813:hol");
    EXPECT_EQ(holidays.name, "shared@example.com \u00b7 Holidays");
    EXPECT_TRUE(holidays.is_shared);
    EXPECT_EQ(holidays.owner, "shared@example.com");
    // The server's isDefault is true for this calendar, but that is the default of the other
    // account, not of this user.
    EXPECT_FALSE(holidays.is_default);
    EXPECT_FALSE(holidays.can_write);  // the account is read-only
}

// The account must be on every id handed out, for created events and removals alike, or a caller
// could not match a removal with the event it stored.
TEST_F(SharedCalendarTest, ASharedCalendarsEventsAndRemovalsCarryTheAccount) {
    const auto id = calendars_.put_event(std::string(kShared), event_json("team@x", "2026-01-12T10:00:00", "hol"));
    const RemoteRef holidays{kLocal, "j1:6:A97813:hol", std::nullopt};
    auto first = provider_->sync_events(holidays, std::nullopt, kJanuary, kNoCancel);
    ASSERT_TRUE(first) << error_text(first.error());
    ASSERT_EQ(first->created.size(), 1u);
    EXPECT_EQ(first->created[0].remote.remote_id, qualified_jmap_id(kShared, id));
    calendars_.remove_event(std::string(kShared), id);
    // Continues from the first step's checkpoint with the same qualified calendar and window, as
    // the token is tied to all of them.
    auto next = provider_->sync_events(holidays, first->checkpoint, kJanuary, kNoCancel);
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_EQ(next->removed, (std::vector<std::string>{"j1:6:A97813:" + id}));
}

}  // namespace calendar_sync_test
}  // namespace quillpost::jmap
