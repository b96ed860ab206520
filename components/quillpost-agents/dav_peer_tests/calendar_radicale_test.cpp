// The agents' calendar tools over a CalDAV account on a real Radicale: a weekly event written to the server and
// brought in the way a synchronisation round stores it is listed through calendars_list and events_list, each
// occurrence of the window answered, and a grant for another account sees neither. An agent's event is refused there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "mail_tools_fixture.hpp"
#include "peers/peer_state.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/sync/calendar_steps.hpp"

namespace quillpost::agents::testing {
namespace calendar_radicale_test {

// Drives a CalDAV provider directly to put one recurring event on the server, stores the sync
// result by hand, and then asks the agent tools about it. One LocalId links the steps: the
// provider is made for it, the calendars are stored under it and the grant names it. The order
// matters, because the tools answer from what apply_remote_calendars stored, and the calendar id
// they return builds the later requests. Three grants that differ in one field each separate the
// successful listing, the refused write and the forbidden read.
TEST(AgentCalendarRadicaleTest, EventsOfACalDavCalendarAreListedWithinTheGrant) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";

    core::testing::CoreFixture f;
    core::Core& core = f.started();
    store::Store& store = f.store();
    const LocalId account = core::testing::add_account(store, contracts::AccountKind::CalDav, "alice@example.test");
    dav::CalDavProviderOptions options;
    options.extra_ca_pem = peers.ca_pem();
    auto provider = dav::make_caldav_provider(account, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = peers.radicale() + "/";
    // The endpoint and password are handed over only here; the calendar calls below carry neither,
    // so this has to succeed before them.
    ASSERT_TRUE(provider->check_connection(
        contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {}));

    auto calendars = provider->calendar()->list_calendars({});
    ASSERT_TRUE(calendars);
    // The iterator points into calendars, which must stay alive and unchanged until the change
    // below has copied the entry.
    const auto work = std::find_if(calendars->begin(), calendars->end(),
                                   [](const contracts::RemoteCalendar& c) { return c.name == "Work"; });
    ASSERT_NE(work, calendars->end());

    // Weekly on Tuesdays in a month of its own, so the other peer tests' events stay out of the window.
    const std::string uid = "agent-radicale-" + std::to_string(::getpid());
    // The process id in the UID keeps runs from different processes apart on one server. COUNT=4
    // from 7 January ends the series on 28 January.
    const std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Agent peer test//EN\r\n"
                            "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\n"
                            "DTSTART:20310107T100000Z\r\nDTEND:20310107T110000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                            "SUMMARY:Design review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto written = provider->calendar()->write_event(work->remote, ics, std::nullopt, false, {});
    ASSERT_TRUE(written);

    // No earlier token is passed, so this is a first sync; the change below says the same with an
    // empty previous_sync_token and complete set to true.
    auto delta = provider->calendar()->sync_events(work->remote, std::nullopt, {}, {});
    ASSERT_TRUE(delta);
    auto resources = sync::check_remote_calendar_resources(delta->created);
    ASSERT_TRUE(resources);
    // The checked resources are moved into the change, so they must not be read afterwards.
    store::calendar::RemoteCalendarChange change{.calendar = *work,
                                                 .events = std::move(*resources),
                                                 .removed = {},
                                                 .sync_token = delta->checkpoint,
                                                 .previous_sync_token = std::nullopt,
                                                 .complete = true};
    ASSERT_TRUE(store::calendar::apply_remote_calendars(store, account, *calendars, {change}));

    auto tools = core_agent_tools(core);
    sqlite3* journal = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &journal), SQLITE_OK);
    // EXPECT does not leave the lambda, so a parse failure is reported and an empty JsonValue is
    // dispatched instead of dereferencing a missing result.
    const auto call = [&](std::string_view name, std::string_view arguments, const Grant& grant) {
        auto parsed = contracts::json::parse_json_value(arguments);
        EXPECT_TRUE(parsed) << arguments;
        return f.await(tools->dispatch_agent_tool(
            ToolDispatch{parsed ? *parsed : JsonValue(), grant, name, *journal, std::nullopt}));
    };
    Grant grant;
    grant.id = "grant-radicale";
    grant.account_ids = {account};
    // The flags are set by position and are all booleans, so reordering the fields of Permissions
    // would change this grant without a compile error.
    grant.permissions = Permissions{false, false, false, false, false, true, false, false};

    auto listed = call("calendars_list", "{}", grant);
    ASSERT_TRUE(listed) << listed.error().code << ": " << listed.error().message;
    std::string calendar_id;
    // The id is taken from the tool's own answer, as an agent would have to get it, not from the
    // store.
    for (const auto& view : *listed->if_array()) {
        const JsonValue& calendar = *view.find("calendar");
        if (*calendar.find("name")->if_string() == "Work") calendar_id = *calendar.find("id")->if_string();
    }
    // Stops here because an empty id would be spliced into both requests below.
    ASSERT_FALSE(calendar_id.empty()) << contracts::json::write_json(*listed);

    const std::string range = R"({"calendar_id":")" + calendar_id +
                              R"(","from":"2031-01-01T00:00:00Z","to":"2031-01-31T00:00:00Z"})";
    auto events = call("events_list", range, grant);
    ASSERT_TRUE(events) << events.error().code << ": " << events.error().message;
    std::vector<std::string> starts;
    for (const auto& item : *events->find("events")->if_array()) {
        EXPECT_EQ(*item.find("event")->find("title")->if_string(), "Design review");
        EXPECT_EQ(*item.find("event")->find("uid")->if_string(), uid);
        starts.push_back(contracts::json::write_json(*item.find("event")->find("start")));
    }
    EXPECT_EQ(starts.size(), 4U) << contracts::json::write_json(*events);  // Tuesdays 7, 14, 21 and 28 January
    // Shows that the four occurrences are the whole answer and not the first part of a longer one.
    EXPECT_EQ(*events->find("truncated"), JsonValue(false));

    // An agent may not write to it: the store keeps server calendars it cannot replay durably to their server.
    const std::string write = R"({"draft":{"calendar_id":")" + calendar_id +
                              R"(","title":"Agent slot","description":"","location":"","start":"2031-01-08T10:00:00Z",)"
                              R"("end":"2031-01-08T11:00:00Z","all_day":false,"attendees":[],"reminders":[],)"
                              R"("status":"Confirmed","transparency":"Busy","attachments":[]}})";
    // The copy has the calendar permission switched on, so the refusal expected below cannot be
    // put down to that flag being off.
    Grant writer = grant;
    writer.permissions.calendar = true;
    auto parsed_write = contracts::json::parse_json_value(write);
    ASSERT_TRUE(parsed_write);
    // Dispatched without the call helper, which passes no request id, while this write carries
    // one.
    auto refused_write = f.await(tools->dispatch_agent_tool(
        ToolDispatch{*parsed_write, writer, "events_upsert", *journal, std::string_view("radicale-write-0001")}));
    ASSERT_FALSE(refused_write);
    // The exact text matters: it tells the store's refusal apart from the kForbidden answer
    // checked further down.
    EXPECT_EQ(refused_write.error().code + ": " + refused_write.error().message,
              "Unsupported: Not supported: Remote calendar writes require durable synchronization");

    // Only the account list changes; the calendar id and range are the ones that have just worked,
    // so the refusal comes from the account.
    Grant other = grant;
    other.account_ids = {core.local_account_id()};
    auto refused = call("events_list", range, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code + ": " + refused.error().message, kForbidden);
    sqlite3_close(journal);
    // Deletes the event through the result of write_event, which is why written is kept until the
    // end.
    EXPECT_TRUE(provider->calendar()->delete_event(*written, false, {}));
}

}  // namespace calendar_radicale_test
}  // namespace quillpost::agents::testing
