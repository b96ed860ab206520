/*
 * Drives the CalDAV provider through its public interface against a fake HTTPS server and checks
 * both the answers and the requests that reached the server. The fixture sets up three collections
 * and a provider that is not signed in, so a test calls connect() before it expects calendar data.
 * Tests with small steps build providers of their own, pass each step's checkpoint to the next and
 * count REPORTs and GETs. Tests of simultaneous GETs install a server script that holds answers
 * back until a condition is met or a time limit runs out. Failures are compared as text through
 * outcome(), where "ok" stands for success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "error_text.hpp"
#include "fakes/fake_caldav_server.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "resource_gets.hpp"

namespace quillpost::dav {
namespace caldav_provider_test {

using contracts::Credentials;
using contracts::CredentialsPassword;
using contracts::RemoteRef;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
using testing::FakeCalDavServer;
using testing::outcome;

// Every ref() carries this id; a reference with another account's id is refused, as SyncRefusals
// checks with 8.
constexpr contracts::LocalId kAccount{7};
// The slash at the end belongs to the collection's address: the same path without it is answered
// with NotFound.
constexpr std::string_view kWork = "/dav/calendars/alice/work/";

// The times are fixed, so two calls with the same arguments give identical text and a fetched body
// can be compared with a fresh call. Only the UID and the summary vary, and a different summary
// stands for a changed event.
std::string ics(std::string_view uid, std::string_view summary = "Plan") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:" +
           std::string(summary) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The smallest settings the connection check accepts: the account kind and the one endpoint.
contracts::AccountSettings settings_for(std::string url) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = std::move(url);
    return settings;
}

// Each test gets a fresh server and provider, since GoogleTest builds the fixture anew for every
// test. Nothing stored, scripted or counted in one test reaches the next.
class CalDavProviderTest : public ::testing::Test {
  protected:
    CalDavProviderTest() {
        // The three collections differ in what discovery has to handle: a writable event calendar,
        // a read-only one with a blank name and no component list, and a task list that must not
        // appear among the calendars.
        server.add_collection("work", {"Work", {"VEVENT"}, true});
        server.add_collection("Birthdays", {"  ", {}, false});
        server.add_collection("todo", {"Tasks", {"VTODO"}, true});
        CalDavProviderOptions options;
        // The server's certificate is not one the system knows, so its CA is handed over for the
        // TLS handshake to succeed.
        options.extra_ca_pem = server.ca_pem();
        options.limits = CalDavTimeLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(500)};
        provider = make_caldav_provider(kAccount, options);
    }

    // Signs the provider in when it succeeds and out when it fails, so a test can call it again
    // with a wrong password to lose the session.
    contracts::ProviderResult<contracts::ConnectionCheck> connect(std::string password = "secret") {
        return provider->check_connection(Credentials{CredentialsPassword{"alice", std::move(password)}},
                                          settings_for(server.url()), {});
    }
    contracts::CalendarProvider& calendar() { return *provider->calendar(); }
    // Turns a server path into the full URL that the provider uses as remote id. Without `rev` the
    // reference carries no tag, and calls made with it are unconditional.
    RemoteRef ref(std::string_view path, std::optional<std::string> rev = std::nullopt) const {
        RemoteRef r;
        r.account_id = kAccount;
        r.remote_id = server.url(path);
        r.remote_rev = std::move(rev);
        return r;
    }
    // One synchronisation step of the work calendar; no checkpoint means a first synchronisation
    // that brings everything.
    contracts::ProviderResult<contracts::ResourceDelta> sync(const std::optional<std::string>& checkpoint) {
        return calendar().sync_events(ref(kWork), checkpoint, {}, {});
    }

    // Declared before the provider and therefore destroyed after it, so the provider never
    // outlives the server it talks to.
    FakeCalDavServer server;
    std::shared_ptr<contracts::AccountProvider> provider;
};

// Covers what the provider answers with no session: its kind, its fixed capabilities and the
// refusals that need no server. The calendar interface exists already at this point, while the
// other services stay null.
TEST_F(CalDavProviderTest, BeforeAConnectionCheckOnlyTheFixedAnswersWork) {
    EXPECT_EQ(provider->account_kind(), contracts::AccountKind::CalDav);
    auto capabilities = provider->capabilities({});
    ASSERT_TRUE(capabilities);
    contracts::CapabilitySet expected;
    expected.calendar = true;
    expected.calendar_ical_native = true;
    EXPECT_EQ(*capabilities, expected);
    EXPECT_EQ(provider->mail(), nullptr);
    EXPECT_EQ(provider->contacts(), nullptr);
    EXPECT_EQ(provider->tasks(), nullptr);
    EXPECT_EQ(provider->mailbox_services(), nullptr);
    EXPECT_EQ(outcome(calendar().list_calendars({})), "Sign in required");
    EXPECT_EQ(outcome(sync(std::nullopt)), "Sign in required");
    EXPECT_EQ(outcome(calendar().fetch_event(ref("/dav/x.ics"), {})), "Sign in required");
    EXPECT_EQ(outcome(calendar().respond_to_invitation(ref("/x"), contracts::PartStat::Accepted, std::nullopt, {})),
              "CalDAV invitation response");
    EXPECT_EQ(outcome(calendar().free_busy({}, {}, {})), "CalDAV free-busy");
    // The `true` asks for scheduling, and that is refused ahead of the missing sign-in: the answer
    // is the scheduling text and not "Sign in required".
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), ics("u"), std::nullopt, true, {})),
              "CalDAV scheduling has not been verified");
    EXPECT_EQ(outcome(calendar().delete_event(ref("/x"), true, {})), "CalDAV scheduling has not been verified");
    // The event's UID "a" is compared with the expected "b" before the session is looked at.
    EXPECT_EQ(outcome(calendar().import_event(ref(kWork), ics("a"), "b", {})), "Calendar UID mismatch");
    // Proves that every answer above was made locally.
    EXPECT_EQ(server.requests().size(), 0u);
}

// Goes through the settings in the order of the checks, from the account kind over the URL to the
// credentials. Each case is correct in what comes before, so that the text names the one thing
// that is wrong.
TEST_F(CalDavProviderTest, TheCheckRefusesSettingsBeforeAnyRequest) {
    const Credentials good{CredentialsPassword{"alice", "secret"}};
    auto check = [&](contracts::AccountSettings settings, const Credentials& credentials) {
        return outcome(provider->check_connection(credentials, settings, {}));
    };
    // The URL is good here, so only the account kind can be the reason for the refusal.
    auto imap = settings_for(server.url());
    imap.kind = contracts::AccountKind::Imap;
    EXPECT_EQ(check(imap, good), "Expected CalDAV account");
    contracts::AccountSettings none;
    none.kind = contracts::AccountKind::CalDav;
    EXPECT_EQ(check(none, good), "CalDAV URL is required");
    EXPECT_EQ(check(settings_for("not a url"), good), "Invalid CalDAV URL");
    // One URL for each refused part: plain HTTP, a query, an empty fragment and a user name with
    // password.
    for (const std::string& bad : std::vector<std::string>{"http://127.0.0.1/dav/", server.url() + "?x",
                                                           server.url() + "#", "https://a:b@h/dav/"}) {
        EXPECT_EQ(check(settings_for(bad), good), "CalDAV needs a plain HTTPS URL without credentials") << bad;
    }
    // An empty password and a bearer token both count as not signed in, because the provider needs
    // a user name with a password.
    EXPECT_EQ(check(settings_for(server.url()), Credentials{CredentialsPassword{"alice", ""}}), "Sign in required");
    EXPECT_EQ(check(settings_for(server.url()), Credentials{contracts::CredentialsBearer{"t"}}), "Sign in required");
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CalDavProviderTest, DiscoveryFollowsPrincipalAndHomeAndListsEventCalendarsInUrlOrder) {
    ASSERT_EQ(outcome(connect()), "ok");
    auto seen = server.requests();
    // The whole discovery is four requests: two to the configured URL, one to the principal and
    // one to the calendar home.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/dav/");
    EXPECT_EQ(seen[1].path, "/dav/");
    EXPECT_EQ(seen[2].path, "/dav/principals/alice/");
    EXPECT_EQ(seen[3].path, "/dav/calendars/alice/");
    // Depth 1 asks for the home's direct children together with the home, which is how the
    // collections come back in one answer.
    EXPECT_EQ(seen[3].header("depth"), "1");

    auto calendars = calendar().list_calendars({});
    ASSERT_TRUE(calendars) << testing::error_text(calendars.error());
    ASSERT_EQ(calendars->size(), 2u);  // the VTODO list is left out
    // Birthdays comes before work although it was added second: the order is by the bytes of the
    // URL, where an upper-case B (66) sorts before a lower-case w (119).
    EXPECT_EQ((*calendars)[0].remote.remote_id, server.url("/dav/calendars/alice/Birthdays/"));
    // The server's name for it is two spaces, which comes out as an empty name.
    EXPECT_EQ((*calendars)[0].name, "");
    // The first calendar in the order is the default, even though it is read-only.
    EXPECT_TRUE((*calendars)[0].is_default);
    EXPECT_FALSE((*calendars)[0].can_write);
    EXPECT_EQ((*calendars)[1].name, "Work");
    EXPECT_FALSE((*calendars)[1].is_default);
    EXPECT_TRUE((*calendars)[1].can_write);
}

TEST_F(CalDavProviderTest, AFailedCheckSignsTheProviderOut) {
    ASSERT_EQ(outcome(connect()), "ok");
    // The second check fails while a good session exists; the call after it shows that the old
    // session is gone and not kept as a fallback.
    EXPECT_EQ(outcome(connect("wrong")), "Sign in required");
    EXPECT_EQ(outcome(calendar().list_calendars({})), "Sign in required");
}

TEST_F(CalDavProviderTest, NoEventCalendarIsUnsupported) {
    // A server of its own, because the fixture's one has event calendars and would pass the check.
    FakeCalDavServer tasks_only;
    tasks_only.add_collection("todo", {"Tasks", {"VTODO"}, true});
    CalDavProviderOptions options;
    options.extra_ca_pem = tasks_only.ca_pem();
    auto other = make_caldav_provider(kAccount, options);
    EXPECT_EQ(outcome(other->check_connection(Credentials{CredentialsPassword{"alice", "secret"}},
                                              settings_for(tasks_only.url()), {})),
              "No VEVENT calendars at the CalDAV URL");
}

// Follows one calendar through four synchronisations, each starting from the checkpoint of the
// last: a first one, one without changes, one after changes by another client, and one after a
// malformed resource was mended.
TEST_F(CalDavProviderTest, SyncBringsNewChangedAndRemovedEventsAndSkipsAMalformedOne) {
    ASSERT_EQ(outcome(connect()), "ok");
    const std::string work(kWork);
    server.put_resource(work + "a.ics", ics("a"));
    server.put_resource(work + "b.ics", ics("b"));
    server.put_resource(work + "bad.ics", ics("x") + "BEGIN:VEVENT\r\nUID:y\r\n");  // cut off
    // Cuts the event out of a complete calendar, from BEGIN:VEVENT up to but without
    // END:VCALENDAR, so that two events can be joined in one calendar below.
    auto event_of = [](const std::string& text) {
        auto begin = text.find("BEGIN:VEVENT");
        return text.substr(begin, text.find("END:VCALENDAR") - begin);
    };
    // Well-formed text, but with the UIDs m1 and m2 in a single resource, which the provider
    // refuses as mixed.
    server.put_resource(work + "mixed.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n" + event_of(ics("m1")) +
                                                event_of(ics("m2")) + "END:VCALENDAR\r\n");

    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << testing::error_text(first.error());
    // Only a and b are taken in; the two bad resources are reported in `skipped` and do not fail
    // the step.
    ASSERT_EQ(first->created.size(), 2u);
    EXPECT_EQ(first->created[0].uid, "a");
    EXPECT_EQ(first->created[0].body, ics("a"));
    EXPECT_EQ(first->created[0].remote.remote_id, server.url(work + "a.ics"));
    // The revision is the server's own tag, which later writes send back as their condition.
    EXPECT_EQ(first->created[0].remote.remote_rev, server.resource(work + "a.ics")->etag);
    ASSERT_EQ(first->skipped.size(), 2u);
    EXPECT_EQ(first->skipped[0].remote_id, server.url(work + "bad.ics"));
    EXPECT_EQ(testing::error_text(first->skipped[0].error), "Invalid calendar resource");
    EXPECT_EQ(testing::error_text(first->skipped[1].error), "Calendar resource contains mixed UIDs");

    // Nothing changed: the REPORT, the two malformed ones fetched and reported again (they were not taken in), and
    // the same checkpoint again.
    server.forget_requests();
    auto again = sync(first->checkpoint);
    ASSERT_TRUE(again);
    EXPECT_EQ(server.count("GET"), 2u);
    EXPECT_EQ(server.count("REPORT"), 1u);
    EXPECT_TRUE(again->created.empty() && again->updated.empty() && again->removed.empty());
    EXPECT_EQ(again->skipped, first->skipped);
    EXPECT_EQ(again->checkpoint, first->checkpoint);

    // A second client changes one, deletes one, adds one.
    server.put_resource(work + "a.ics", ics("a", "Moved"));
    server.remove_resource(work + "b.ics");
    server.put_resource(work + "c.ics", ics("c"));
    server.forget_requests();
    auto later = sync(again->checkpoint);
    ASSERT_TRUE(later) << testing::error_text(later.error());
    ASSERT_EQ(later->updated.size(), 1u);
    EXPECT_EQ(later->updated[0].body, ics("a", "Moved"));
    // A removal is known from the listing alone: b is in the checkpoint and no longer listed, so
    // it is reported by URL and costs no GET.
    EXPECT_EQ(later->removed, std::vector<std::string>{server.url(work + "b.ics")});
    ASSERT_EQ(later->created.size(), 1u);
    EXPECT_EQ(later->created[0].uid, "c");
    EXPECT_EQ(later->skipped.size(), 2u);
    // The four are the changed a, the new c and the two malformed resources, which are tried again
    // in every synchronisation.
    EXPECT_EQ(server.count("GET"), 4u);

    // The cut-off one mended on the server: taken in, and only the mixed one is still reported.
    server.put_resource(work + "bad.ics", ics("x"));
    auto mended = sync(later->checkpoint);
    ASSERT_TRUE(mended) << testing::error_text(mended.error());
    // It comes as created and not as updated, because the broken version never entered a
    // checkpoint.
    ASSERT_EQ(mended->created.size(), 1u);
    EXPECT_EQ(mended->created[0].uid, "x");
    ASSERT_EQ(mended->skipped.size(), 1u);
    EXPECT_EQ(testing::error_text(mended->skipped[0].error), "Calendar resource contains mixed UIDs");
}

// A calendar larger than one step's bound comes in steps, each whole in itself: what a step did not reach comes in
// the next (also on a provider built anew, as after a restart), a change or a removal on the server between two
// steps is caught, and the last step leaves the checkpoint that one unbounded step would.
TEST_F(CalDavProviderTest, ALargeCalendarComesInStepsThatGoOnFromTheirCheckpoint) {
    const std::string work(kWork);
    // Five events at two a step need three steps: 2, 2 and 1.
    for (const char* name : {"a", "b", "c", "d", "e"}) server.put_resource(work + name + ".ics", ics(name));
    CalDavProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.step.resources = 2;
    // Builds and signs in a new provider at each call, so nothing but the checkpoint carries over
    // from step to step.
    auto stepped = [&] {
        auto made = make_caldav_provider(kAccount, options);
        // EXPECT and not ASSERT, since a failed ASSERT returns without a value and this lambda has
        // to return the provider.
        EXPECT_TRUE(made->check_connection(Credentials{CredentialsPassword{"alice", "secret"}},
                                           settings_for(server.url()), {}));
        return made;
    };
    std::set<std::string> brought;
    std::map<std::string, std::string> bodies;
    auto take = [&](const contracts::ResourceDelta& delta) {
        for (const auto* list : {&delta.created, &delta.updated}) {
            for (const auto& change : *list) {
                brought.insert(change.uid);
                bodies[change.uid] = change.body;
            }
        }
    };

    auto first = stepped()->calendar()->sync_events(ref(kWork), std::nullopt, {}, {});
    ASSERT_TRUE(first) << testing::error_text(first.error());
    EXPECT_TRUE(first->more);
    EXPECT_EQ(first->created.size(), 2u);
    EXPECT_EQ(server.count("GET"), 2u);
    take(*first);

    // Between the steps one fetched event goes and one not fetched yet changes.
    const std::string gone = *brought.begin();
    std::string later = "e";
    // Finds the first name that has not come yet; its change on the server has to show in the body
    // that a later step brings.
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        if (!brought.contains(name)) {
            later = name;
            break;
        }
    }
    server.remove_resource(work + gone + ".ics");
    server.put_resource(work + later + ".ics", ics(later, "Moved"));

    std::optional<std::string> checkpoint = first->checkpoint;
    std::vector<std::string> removed;
    // The first step is counted already. The loop stops at ten, so a provider that keeps answering
    // `more` fails the count below instead of hanging the test.
    int steps = 1;
    for (bool more = true; more && steps < 10; ++steps) {
        auto next = stepped()->calendar()->sync_events(ref(kWork), checkpoint, {}, {});
        ASSERT_TRUE(next) << testing::error_text(next.error());
        // The bound holds for new and changed events together.
        EXPECT_LE(next->created.size() + next->updated.size(), 2u);
        take(*next);
        removed.insert(removed.end(), next->removed.begin(), next->removed.end());
        checkpoint = next->checkpoint;
        more = next->more;
    }
    EXPECT_EQ(steps, 3);
    // The removed event is still in the set, because the first step brought it before it went.
    EXPECT_EQ(brought, (std::set<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(bodies[later], ics(later, "Moved"));
    // Compared as a whole list, so a removal reported by two steps would fail here.
    EXPECT_EQ(removed, std::vector<std::string>{server.url(work + gone + ".ics")});

    // From here the fixture's own provider is used, with the default step size, to see what one
    // unbounded step makes of the final checkpoint.
    ASSERT_EQ(outcome(connect()), "ok");
    server.forget_requests();
    auto settled = sync(checkpoint);
    ASSERT_TRUE(settled);
    EXPECT_EQ(server.count("GET"), 0u);
    EXPECT_FALSE(settled->more);
    EXPECT_TRUE(settled->created.empty() && settled->updated.empty() && settled->removed.empty());
    // With nothing fetched, removed or changed, the checkpoint has to come back byte for byte.
    EXPECT_EQ(settled->checkpoint, checkpoint);
}

// The steps of one run on one provider take up the listing of the first: after its discovery and REPORT only the
// GETs go out, unless a resource changed or went since the listing, which makes the step list the calendar again.
TEST_F(CalDavProviderTest, TheStepsOfARunShareTheirListing) {
    const std::string work(kWork);
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) server.put_resource(work + name + ".ics", ics(name));
    CalDavProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.step.resources = 2;
    // Hides the fixture's provider on purpose of the step size: this one is kept for all steps of
    // the run, since the listing they share lives in the provider.
    auto provider = make_caldav_provider(kAccount, options);
    ASSERT_TRUE(provider->check_connection(Credentials{CredentialsPassword{"alice", "secret"}},
                                           settings_for(server.url()), {}));
    // Drops the requests of the sign-in, so the counts below are those of the steps alone.
    server.forget_requests();
    std::map<std::string, std::string> bodies;
    std::vector<std::string> removed;
    auto step = [&](const std::optional<std::string>& checkpoint) {
        auto delta = provider->calendar()->sync_events(ref(kWork), checkpoint, {}, {});
        EXPECT_TRUE(delta) << (delta ? "" : testing::error_text(delta.error()));
        if (!delta) return contracts::ResourceDelta{};
        for (const auto* list : {&delta->created, &delta->updated}) {
            for (const auto& change : *list) {
                // An event that two steps both bring would be work done twice, so each UID may
                // come only once in the run.
                EXPECT_FALSE(bodies.contains(change.uid)) << change.uid << " came twice";
                bodies[change.uid] = change.body;
            }
        }
        removed.insert(removed.end(), delta->removed.begin(), delta->removed.end());
        return std::move(*delta);
    };

    auto first = step(std::nullopt);
    ASSERT_TRUE(first.more);
    // The number of discovery requests after the first step; the second step must leave it
    // unchanged.
    const auto listed = server.count("PROPFIND");
    auto second = step(first.checkpoint);
    ASSERT_TRUE(second.more);
    EXPECT_EQ(server.count("PROPFIND"), listed);
    EXPECT_EQ(server.count("REPORT"), 1u);
    // Two steps of two resources each.
    EXPECT_EQ(server.count("GET"), 4u);

    // Of the two not fetched yet, one changes and one goes: the step that reaches them lists the calendar again.
    std::vector<std::string> waiting;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        if (!bodies.contains(name)) waiting.emplace_back(name);
    }
    ASSERT_EQ(waiting.size(), 2u);
    server.put_resource(work + waiting[0] + ".ics", ics(waiting[0], "Moved"));
    server.remove_resource(work + waiting[1] + ".ics");
    auto last = step(second.checkpoint);
    EXPECT_FALSE(last.more);
    EXPECT_EQ(server.count("REPORT"), 2u);
    // Six events less the one that was deleted before any step reached it.
    EXPECT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[waiting[0]], ics(waiting[0], "Moved"));
    EXPECT_FALSE(bodies.contains(waiting[1]));
    // The deleted event was never in a checkpoint, so the caller holds no copy and there is
    // nothing to report as removed.
    EXPECT_TRUE(removed.empty());

    // The run ended where an unbounded synchronisation of the calendar ends.
    auto whole = make_caldav_provider(kAccount, CalDavProviderOptions{.extra_ca_pem = server.ca_pem()});
    ASSERT_TRUE(
        whole->check_connection(Credentials{CredentialsPassword{"alice", "secret"}}, settings_for(server.url()), {}));
    auto unbounded = whole->calendar()->sync_events(ref(kWork), std::nullopt, {}, {});
    ASSERT_TRUE(unbounded);
    // Reaching the end in steps, with a second listing on the way, must leave the same checkpoint
    // as reading the calendar at once.
    EXPECT_EQ(last.checkpoint, unbounded->checkpoint);
}

// An unreadable resource in a run of several steps is fetched once in the run and reported by every step after it;
// it stays out of the run's checkpoint, so the next run fetches it again.
TEST_F(CalDavProviderTest, AnUnreadableResourceIsFetchedOnceARunAndAgainTheNextRun) {
    const std::string work(kWork);
    for (const char* name : {"a", "b", "c", "d"}) server.put_resource(work + name + ".ics", ics(name));
    server.put_resource(work + "bad.ics", ics("x") + "BEGIN:VEVENT\r\nUID:y\r\n");
    CalDavProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.step.resources = 2;
    auto provider = make_caldav_provider(kAccount, options);
    ASSERT_TRUE(provider->check_connection(Credentials{CredentialsPassword{"alice", "secret"}},
                                           settings_for(server.url()), {}));
    const std::string bad = server.url(work + "bad.ics");
    // Runs steps until none is left and returns the UIDs brought, how often the bad resource was
    // reported, how often it was fetched, and the last checkpoint. The request log is cleared at
    // the start, so the counts belong to one run.
    auto run = [&](std::optional<std::string> checkpoint) {
        server.forget_requests();
        std::set<std::string> brought;
        std::size_t reports_of_bad = 0;
        for (int steps = 0; steps < 10; ++steps) {
            auto delta = provider->calendar()->sync_events(ref(kWork), checkpoint, {}, {});
            EXPECT_TRUE(delta) << (delta ? "" : testing::error_text(delta.error()));
            if (!delta) break;
            for (const auto& change : delta->created) brought.insert(change.uid);
            for (const auto& skipped : delta->skipped) reports_of_bad += skipped.remote_id == bad ? 1 : 0;
            checkpoint = delta->checkpoint;
            if (!delta->more) break;
        }
        std::size_t gets_of_bad = 0;
        // Counted from the request log by method and path, because the number of GETs alone would
        // not show which resource was fetched again.
        for (const auto& seen : server.requests()) gets_of_bad += seen.method == "GET" && seen.path == work + "bad.ics";
        return std::tuple{brought, reports_of_bad, gets_of_bad, *checkpoint};
    };

    auto [brought, reported, fetched, checkpoint] = run(std::nullopt);
    EXPECT_EQ(brought, (std::set<std::string>{"a", "b", "c", "d"}));
    // No exact number, since it depends on which step reaches the bad resource: every step from
    // there on reports it.
    EXPECT_GE(reported, 1u);
    EXPECT_EQ(fetched, 1u);
    // Four good events and one bad, each fetched once. This has to be read before the next run,
    // which clears the log.
    EXPECT_EQ(server.count("GET"), 5u);
    EXPECT_EQ(checkpoint.find("bad.ics"), std::string::npos);

    // Only the bad resource is missing from the checkpoint, so the second run is a single GET and
    // a single report.
    auto [again, reported_again, fetched_again, unchanged] = run(checkpoint);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(reported_again, 1u);
    EXPECT_EQ(fetched_again, 1u);
    EXPECT_EQ(unchanged, checkpoint);
}

// A listing is taken up while steps keep coming, by the provider's clock: a run whose steps each follow the last
// within five minutes keeps it past five minutes after its REPORT, and a step five minutes after the last one
// lists the calendar again.
TEST_F(CalDavProviderTest, AKeptListingExpiresByTheProvidersClock) {
    const std::string work(kWork);
    // Seven events at two a step make four steps of 2, 2, 2 and 1, enough for two short waits and
    // one long one between them.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) server.put_resource(work + name + ".ics", ics(name));
    // Time moves only when the test advances it, so the five minutes pass at once. The provider
    // holds a pointer to this clock, which is declared first and so outlives it.
    contracts::ManualClock clock;
    CalDavProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.step.resources = 2;
    options.clock = &clock;
    auto provider = make_caldav_provider(kAccount, options);
    ASSERT_TRUE(provider->check_connection(Credentials{CredentialsPassword{"alice", "secret"}},
                                           settings_for(server.url()), {}));
    server.forget_requests();
    auto first = provider->calendar()->sync_events(ref(kWork), std::nullopt, {}, {});
    ASSERT_TRUE(first && first->more);
    // One second short of the limit.
    clock.advance(std::chrono::minutes(4) + std::chrono::seconds(59));
    auto second = provider->calendar()->sync_events(ref(kWork), first->checkpoint, {}, {});
    ASSERT_TRUE(second && second->more);
    EXPECT_EQ(server.count("REPORT"), 1u);
    clock.advance(std::chrono::minutes(4) + std::chrono::seconds(59));
    auto third = provider->calendar()->sync_events(ref(kWork), second->checkpoint, {}, {});
    ASSERT_TRUE(third && third->more);
    // By now 9 minutes 58 seconds have passed since the REPORT, yet it is still the only one: the
    // time counts from the last step and not from the listing.
    EXPECT_EQ(server.count("REPORT"), 1u);
    // Exactly five minutes, which is already too long: the limit itself counts as expired.
    clock.advance(std::chrono::minutes(5));
    auto fourth = provider->calendar()->sync_events(ref(kWork), third->checkpoint, {}, {});
    ASSERT_TRUE(fourth) << testing::error_text(fourth.error());
    EXPECT_FALSE(fourth->more);
    EXPECT_EQ(server.count("REPORT"), 2u);
    // Listing the calendar again in the middle of the run neither loses an event nor brings one
    // twice.
    EXPECT_EQ(first->created.size() + second->created.size() + third->created.size() + fourth->created.size(), 7u);
}

// A step's GETs are in flight together: the server sees the next before it answers the last. A GET refused for
// the account's sake fails the step as a whole, the GETs in flight with it, and the step taken again brings every
// event once.
TEST_F(CalDavProviderTest, AStepsGetsAreInFlightTogetherAndARefusedOneFailsTheStep) {
    const std::string work(kWork);
    const std::vector<std::string> names{"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const auto& name : names) server.put_resource(work + name + ".ics", ics(name));
    ASSERT_EQ(outcome(connect()), "ok");
    std::mutex mutex;
    std::condition_variable arrived;
    int in_flight = 0;
    int most = 0;
    bool refuse = true;
    // Several GETs can be in this script at the same time, so the mutex guards the counters. An
    // empty answer leaves the reply to the fake server.
    server.set_script([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.method != "GET") return std::nullopt;
        std::unique_lock lock(mutex);
        // Keeps the highest number of GETs seen together. It never falls, so once two have met no
        // later GET waits.
        most = std::max(most, ++in_flight);
        arrived.notify_all();
        // Held until a second GET is in flight; bounded, so that GETs sent one after another fail the check only.
        arrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return most >= 2; });
        --in_flight;
        // Refuses c once only, so that the second synchronisation can read the same resource.
        if (refuse && request.path().ends_with("/c.ics")) {
            refuse = false;
            return TestReply{403, {}, {}};
        }
        return std::nullopt;
    });

    // A 403 concerns the account's rights and not one resource, so it ends the step instead of
    // putting c among the skipped.
    EXPECT_EQ(outcome(sync(std::nullopt)), "Permission denied");
    EXPECT_GE(most, 2);

    // Starts without a checkpoint again, as the failed step gave none.
    auto again = sync(std::nullopt);
    ASSERT_TRUE(again) << testing::error_text(again.error());
    EXPECT_FALSE(again->more);
    std::set<std::string> uids;
    for (const auto& change : again->created) {
        // insert() gives false in `second` for a UID that is in the set already.
        EXPECT_TRUE(uids.insert(change.uid).second) << change.uid << " came twice";
        EXPECT_EQ(change.body, ics(change.uid));
    }
    EXPECT_EQ(uids, std::set<std::string>(names.begin(), names.end()));
}

// A step never has more than two GETs in flight, however long each answer takes, and reads what one GET at a
// time reads: every event once, in the same order, whichever of the two answers first.
TEST_F(CalDavProviderTest, AStepHasAtMostTwoGetsInFlightAndReadsAsOneAtATime) {
    const std::string work(kWork);
    // Twelve events are six pairs, so the order of the answers is put to the test again and again
    // within one step.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "e" + std::to_string(i);
        server.put_resource(work + name + ".ics", ics(name));
    }
    ASSERT_EQ(outcome(connect()), "ok");
    // Reduces a delta to its UIDs and bodies in order, so that comparing two of them also compares
    // the sequence.
    auto read = [](const contracts::ResourceDelta& delta) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& change : delta.created) out.emplace_back(change.uid, change.body);
        return out;
    };
    // The run to compare with, where GETs answer after a short pause and nothing is held back.
    server.set_script([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.method == "GET") std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::nullopt;
    });
    auto quick = sync(std::nullopt);
    ASSERT_TRUE(quick) << testing::error_text(quick.error());
    ASSERT_EQ(quick->created.size(), 12u);

    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0;
    int most = 0;
    int started = 0;
    // Replaces the script above. The number in `mine` is the order of arrival, and its parity
    // tells the two GETs of a pair apart.
    server.set_script([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.method != "GET") return std::nullopt;
        std::unique_lock lock(mutex);
        const int mine = started++;
        most = std::max(most, ++in_flight);
        changed.notify_all();
        // Each GET waits for a third one to join it, which never comes, and the first of each pair answers last.
        changed.wait_for(lock, std::chrono::milliseconds(60), [&] { return in_flight > 2; });
        // GETs 0 and 1 both wait for a third; then 1 leaves, and 0 goes on waiting until it is
        // alone. The later GET is thus answered first, and results kept in order of arrival would
        // come out swapped.
        if (mine % 2 == 0) changed.wait_for(lock, std::chrono::milliseconds(60), [&] { return in_flight < 2; });
        --in_flight;
        // Wakes the partner that waits for this GET to leave; without it that one would sleep out
        // its 60 milliseconds.
        changed.notify_all();
        return std::nullopt;
    });
    auto held = sync(std::nullopt);
    ASSERT_TRUE(held) << testing::error_text(held.error());
    // Equality checks both sides: never more than the bound, and the bound really reached.
    EXPECT_EQ(most, static_cast<int>(kGetsInFlight));
    // Pins the number itself, so that changing the constant has to be a decision made here too.
    EXPECT_EQ(kGetsInFlight, 2u);
    EXPECT_EQ(read(*held), read(*quick));
}

// A step's GETs go over the connections the server keeps open: a new connection for each would cost the server
// and the client a handshake every time.
TEST_F(CalDavProviderTest, AStepsGetsGoOverTheConnectionsTheServerKeeps) {
    const std::string work(kWork);
    for (int i = 0; i < 16; ++i) {
        const std::string name = "e" + std::to_string(i);
        server.put_resource(work + name + ".ics", ics(name));
    }
    ASSERT_EQ(outcome(connect()), "ok");
    std::mutex mutex;
    std::condition_variable arrived;
    int gets = 0;
    server.set_script([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.method != "GET") return std::nullopt;
        std::unique_lock lock(mutex);
        const int mine = ++gets;
        arrived.notify_all();
        // Held until the GET it pairs with is in flight too, so that both connections are busy at once every time.
        arrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return gets >= (mine + 1) / 2 * 2; });
        return std::nullopt;
    });
    // Taken after the sign-in, so only connections opened by the synchronisation itself are
    // counted.
    const std::size_t before = server.connections();
    auto delta = sync(std::nullopt);
    ASSERT_TRUE(delta) << testing::error_text(delta.error());
    EXPECT_EQ(delta->created.size(), 16u);
    EXPECT_EQ(server.count("GET"), 16u);
    // Sixteen GETs on at most two new connections, one for each GET in flight.
    EXPECT_LE(server.connections() - before, kGetsInFlight);
}

TEST_F(CalDavProviderTest, SyncRefusals) {
    ASSERT_EQ(outcome(connect()), "ok");
    // The collection's path without its final slash is not taken for the collection.
    EXPECT_EQ(outcome(calendar().sync_events(ref("/dav/calendars/alice/work"), std::nullopt, {}, {})), "NotFound");
    EXPECT_EQ(outcome(calendar().sync_events(ref("/dav/calendars/alice/none/"), std::nullopt, {}, {})), "NotFound");
    // A text that is no checkpoint is a conflict and not a protocol error; read_sync_checkpoint
    // gives the same answer for every checkpoint it cannot continue from.
    EXPECT_EQ(outcome(sync(std::string("not a checkpoint"))), "Conflict");
    auto other = ref(kWork);
    other.account_id = contracts::LocalId{8};
    EXPECT_EQ(outcome(calendar().sync_events(other, std::nullopt, {}, {})), "Permission denied");
    server.forget_requests();
    // This one names another calendar. It is refused before the server is asked for a listing, as
    // the count of REPORTs shows.
    EXPECT_EQ(outcome(sync(std::string("{\"calendar\":\"https://x/\",\"etags\":{}}"))), "Conflict");
    EXPECT_EQ(server.count("REPORT"), 0u);
}

// Takes one event through creating, updating, stale writes and deleting, and checks at each stage
// which condition goes out or what a failed one is answered with.
TEST_F(CalDavProviderTest, WritesAreConditionalAndReadBackByContent) {
    ASSERT_EQ(outcome(connect()), "ok");
    // The server now stores bodies in another form than it was sent, so a write that compared
    // bytes when reading back would fail.
    server.rewrite_stored_bodies(true);
    server.forget_requests();
    // This UID holds a slash and spaces, which could not stand in a file name as they are; the
    // hash gives a name of plain hex digits for any UID.
    auto created = calendar().write_event(ref(kWork), ics("new/uid with spaces"), std::nullopt, false, {});
    ASSERT_TRUE(created) << testing::error_text(created.error());
    // The name is the SHA-256 of the UID.
    const std::string name =
        contracts::fingerprint_to_hex(contracts::Fingerprint::of(std::string_view("new/uid with spaces"))) + ".ics";
    auto puts = server.requests();
    auto put = std::find_if(puts.begin(), puts.end(), [](const auto& r) { return r.method == "PUT"; });
    // The iterator is used down to the end of the test, so a missing PUT has to stop it here.
    ASSERT_NE(put, puts.end());
    EXPECT_EQ(put->path.substr(0, kWork.size()), kWork);
    EXPECT_EQ(put->path, std::string(kWork) + name);
    // Create only if nothing has that name, so that a new event never overwrites one that is
    // there.
    EXPECT_EQ(put->header("if-none-match"), "*");
    EXPECT_EQ(put->header("content-type"), "text/calendar; charset=utf-8");
    EXPECT_EQ(created->remote_rev, server.resource(put->path)->etag);

    // Passing the reference from the last write makes this an update, on condition that the server
    // still holds that tag.
    auto updated = calendar().write_event(ref(kWork), ics("new/uid with spaces", "Later"), *created, false, {});
    ASSERT_TRUE(updated) << testing::error_text(updated.error());
    EXPECT_NE(updated->remote_rev, created->remote_rev);
    // The old tag no longer matches, and the server holds other text.
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), ics("new/uid with spaces", "Lost"), *created, false, {})),
              "Conflict");
    // Creating what the server already holds succeeds.
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), ics("new/uid with spaces", "Later"), std::nullopt, false, {})),
              "ok");
    // If-Match compares strongly, so a weak tag could never match; the write is a conflict.
    auto weak = *updated;
    weak.remote_rev = "W/\"1\"";
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), ics("new/uid with spaces"), weak, false, {})), "Conflict");
    // Birthdays was added as read-only, and the write is refused for that.
    EXPECT_EQ(
        outcome(calendar().write_event(ref("/dav/calendars/alice/Birthdays/"), ics("z"), std::nullopt, false, {})),
        "Permission denied");
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), "BEGIN:VCALENDAR\r\n", std::nullopt, false, {})),
              "Invalid calendar resource");

    EXPECT_EQ(outcome(calendar().fetch_event(*updated, {})), "ok");
    // The stale tag is tried before the current one, to show that it leaves the event in place for
    // the delete that follows.
    EXPECT_EQ(outcome(calendar().delete_event(*created, false, {})), "Conflict");
    EXPECT_EQ(outcome(calendar().delete_event(*updated, false, {})), "ok");
    EXPECT_FALSE(server.resource(put->path));
    // A conditional request on a missing resource fails its precondition (RFC 7232); without a tag it is not found.
    EXPECT_EQ(outcome(calendar().delete_event(*updated, false, {})), "Conflict");
    // Without a tag the request carries no condition, so the missing resource itself is what gets
    // reported.
    auto untagged = *updated;
    untagged.remote_rev.reset();
    EXPECT_EQ(outcome(calendar().fetch_event(untagged, {})), "NotFound");
}

// Imports the same event twice and then a different one with the same UID. The first is stored,
// the second finds the copy and the third must not replace it.
TEST_F(CalDavProviderTest, ImportAdoptsTheSameEventAndRefusesAnother) {
    ASSERT_EQ(outcome(connect()), "ok");
    auto stored = calendar().import_event(ref(kWork), ics("imp"), "imp", {});
    ASSERT_TRUE(stored) << testing::error_text(stored.error());
    EXPECT_TRUE(stored->stored());
    server.forget_requests();
    auto again = calendar().import_event(ref(kWork), ics("imp"), "imp", {});
    ASSERT_TRUE(again);
    // The call succeeds but says that nothing new was stored, so an importer can tell an adopted
    // event from one it added.
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), stored->remote());
    // The existing copy was recognised by reading alone.
    EXPECT_EQ(server.count("PUT"), 0u);
    // Same UID, other summary: treating it as the same event would lose one of the two, so it is a
    // conflict.
    EXPECT_EQ(outcome(calendar().import_event(ref(kWork), ics("imp", "Other"), "imp", {})), "Conflict");
}

// A server that takes a new event and keeps it saying something else holds a copy all the same: the import answers
// it as stored, for the importer to verify, and a second import finds that copy instead of storing another. A
// plain write of such a server stays a conflict.
TEST_F(CalDavProviderTest, AnImportTheServerKeepsInAnotherFormIsAStoredCopy) {
    ASSERT_EQ(outcome(connect()), "ok");
    server.set_script(
        [this](const quillpost::testing::TestRequest& request) -> std::optional<quillpost::testing::TestReply> {
            if (request.method != "PUT") return std::nullopt;
            // Answers 412 for a name already taken, as a server does when the condition of a
            // creating PUT fails.
            if (server.resource(request.path())) return quillpost::testing::TestReply{412, {}, {}};
            std::string kept = request.body;
            // 12 is the length of "SUMMARY:Plan", the summary ics() gives by default; the rest of
            // the body stays as sent.
            kept.replace(kept.find("SUMMARY:Plan"), 12, "SUMMARY:Plan (server copy)");
            server.put_resource(request.path(), kept);
            // The reply reports success, so only reading the event back can show that the server
            // kept something else.
            return quillpost::testing::TestReply{201, {}, {}};
        });
    auto stored = calendar().import_event(ref(kWork), ics("kept"), "kept", {});
    ASSERT_TRUE(stored) << testing::error_text(stored.error());
    EXPECT_TRUE(stored->stored());
    EXPECT_EQ(stored->remote().remote_rev,
              server.resource(stored->remote().remote_id.substr(server.origin().size()))->etag);
    EXPECT_EQ(server.count("PUT"), 1u);
    // The copy differs from what is imported, so it is reported as a conflict and not adopted; the
    // count after it shows that no second PUT went out.
    EXPECT_EQ(outcome(calendar().import_event(ref(kWork), ics("kept"), "kept", {})), "Conflict");
    EXPECT_EQ(server.count("PUT"), 1u);
    // The server treats this PUT as it did the import's, but a plain write promises the caller's
    // own text, so a different copy counts as a conflict.
    EXPECT_EQ(outcome(calendar().write_event(ref(kWork), ics("written"), std::nullopt, false, {})), "Conflict");
}

}  // namespace caldav_provider_test
}  // namespace quillpost::dav
