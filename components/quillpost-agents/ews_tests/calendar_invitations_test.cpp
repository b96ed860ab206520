// An agent's events on an Exchange calendar reach the server through the sync engine's replay without a single
// meeting message: the fake Exchange mails an appointment's attendees whenever a request's send mode asks it to, as
// Exchange does, and the agent's creation and edit, attendees and all, ask it never. The page's own invitation
// shows that the fake would tell.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "fakes/fake_ews_server.hpp"
#include "mail_tools_fixture.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::agents::testing {
namespace {

using ews::testing::FakeAuth;
using ews::testing::FakeEwsServer;

// Connects a provider to a fake server, stores its calendars locally, and gives the test helpers
// for saving an event as an agent and pushing it out. A save through upsert goes through the agent
// tools and the core; the test then calls replay to carry it to the server, and on_server and
// meeting_messages show what arrived. Checks on the server therefore belong after a replay. The
// core, the provider and the server are shared by all the helpers, so server state builds up over
// a test.
class AgentExchangeEventsTest : public ::testing::Test {
  protected:
    // The order counts: the account must exist before a provider is made for it, the connection is
    // checked before capabilities and calendars are asked for, and the calendars must be stored
    // before a local id can be looked up.
    void SetUp() override {
        core_ = &f_.started();
        account_ = core::testing::add_account(f_.store(), contracts::AccountKind::ExchangeEws, "alice@contoso.example");
        ews::EwsProviderOptions options;
        options.extra_ca_pem = server_.ca_pem();
        // Replaces the provider's waiting with nothing, so a pause it asks for costs the test no
        // time.
        options.pause = [](std::chrono::milliseconds, const contracts::CancelToken&) {};
        provider_ = ews::make_ews_provider(account_, std::move(options));
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::ExchangeEws;
        settings.email = "alice@contoso.example";
        settings.endpoints["ews_url"] = server_.url();
        ASSERT_TRUE(provider_->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {}));
        // What the server supports, as connecting the account records it.
        auto capabilities = provider_->capabilities({});
        ASSERT_TRUE(capabilities);
        ASSERT_TRUE(store::record_account_capabilities(f_.store(), account_, *capabilities, {}));
        auto calendars = provider_->calendar()->list_calendars({});
        ASSERT_TRUE(calendars);
        // The empty last argument brings in the calendars without any event changes.
        ASSERT_TRUE(store::calendar::apply_remote_calendars(f_.store(), account_, *calendars, {}));
        auto views = f_.await(core::list_calendars(*core_));
        ASSERT_TRUE(views);
        // Matches on both the account and the server's folder id, since the core's list is not
        // limited to this account.
        for (const auto& view : *views) {
            if (view.calendar.account_id == account_ && view.calendar.remote.remote_id == server_.folder_id("calendar"))
                calendar_ = view.calendar.id;
        }
        // A default LocalId means that no calendar matched; going on would build drafts for a
        // calendar that does not exist.
        ASSERT_NE(calendar_, LocalId());
        tools_ = core_agent_tools(*core_);
        ASSERT_EQ(sqlite3_open(":memory:", &journal_), SQLITE_OK);
        grant_.id = "grant-exchange";
        grant_.account_ids = {account_};
        grant_.permissions = Permissions{false, false, false, false, false, true, false, false};
    }
    // Also runs when SetUp stopped early; journal_ is then still null, which sqlite3_close
    // accepts. The front() in the message is evaluated only when the check fails, so it is not
    // called on an empty list.
    void TearDown() override {
        sqlite3_close(journal_);
        EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
    }

    // Wraps the draft in the tool's argument object. Each save in the test passes its own
    // request_id, so the edit is not taken for a repeat of the creation.
    std::expected<JsonValue, CoreError> upsert(const std::string& draft, std::string_view request_id) {
        auto parsed = contracts::json::parse_json_value(R"({"draft":)" + draft + "}");
        EXPECT_TRUE(parsed) << draft;
        return f_.await(tools_->dispatch_agent_tool(
            ToolDispatch{parsed ? *parsed : JsonValue(), grant_, "events_upsert", *journal_, request_id}));
    }

    // One outbound replay of the account, as a sync round runs it; answers how many changes went out.
    std::uint64_t replay() {
        sync::StatusSender sender{sync::plain_status(account_, sync::texts::kStateSyncing)};
        sync::StatusPublisher publisher{sender};
        sync::RoundState state;
        sync::RoundSteps steps;
        sync::RoundContext round{core_->worker(), provider_,
                                 account_,        publisher,
                                 state,           sync::ProviderCallScope{f_.runtime.pool.get_executor(), &f_.timers}};
        auto replayed = f_.await(steps.outbound_replay(round, 20), std::chrono::seconds(30));
        EXPECT_TRUE(replayed) << (replayed ? "" : sync::sync_store_error_text(replayed.error()));
        // A failed replay counts as 0, so a caller that expects 1 fails as well.
        return replayed.value_or(0);
    }

    // The server's appointment of the subject.
    std::optional<ews::testing::FakeAppointment> on_server(std::string_view subject) const {
        for (const auto& id : server_.item_ids(server_.folder_id("calendar"))) {
            auto appointment = server_.appointment(id);
            if (appointment && appointment->subject == subject) return appointment;
        }
        return std::nullopt;
    }

    // Both arguments are spliced in as raw JSON. The attendees go between the brackets, separated
    // by commas, and may be empty; extra follows the last member, so it must be empty or start
    // with a comma, as in ,"id":"7".
    std::string draft(std::string_view extra, std::string_view attendees) const {
        return R"({"calendar_id":")" + calendar_.to_string() +
               R"(","title":"Quarterly planning","description":"Agenda to follow","location":"Room 4",)"
               R"("start":"2026-06-02T09:00:00Z","end":"2026-06-02T10:00:00Z","all_day":false,"attendees":[)" +
               std::string(attendees) +
               R"(],"reminders":[],"status":"Confirmed","transparency":"Busy","attachments":[])" + std::string(extra) +
               "}";
    }
    static std::string attendee(std::string_view email) {
        return R"({"address":{"name":null,"email":")" + std::string(email) +
               R"("},"role":"Required","partstat":"NeedsAction","rsvp":true})";
    }

    // Members are destroyed in reverse order, so the tools and the provider go before the core
    // fixture, and the server they talk to goes last.
    FakeEwsServer server_{FakeAuth::Basic, "alice", "pw"};
    core::testing::CoreFixture f_;
    // Points at the core that f_ started and is null until SetUp; it is not owned here.
    core::Core* core_ = nullptr;
    LocalId account_;
    LocalId calendar_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    std::shared_ptr<AgentTools> tools_;
    sqlite3* journal_ = nullptr;
    Grant grant_;
};

// Runs three saves, each followed by its own replay: an agent's creation, an agent's edit, and a
// save with invitations as a control. Without the control, an empty message list could simply mean
// that the fake records nothing.
TEST_F(AgentExchangeEventsTest, TheReplayOfAnAgentsEventSendsNoMeetingMessages) {
    auto created = upsert(draft("", attendee("bob@contoso.example")), "request-0001");
    ASSERT_TRUE(created) << created.error().code << ": " << created.error().message;
    EXPECT_EQ(replay(), 1U);
    auto stored = on_server("Quarterly planning");
    ASSERT_TRUE(stored) << "the creation did not reach the server";
    EXPECT_EQ(stored->attendees["RequiredAttendees"], std::vector<std::string>{"bob@contoso.example"});
    EXPECT_TRUE(server_.meeting_messages().empty());

    const std::string id = *created->find("event")->find("id")->if_string();
    // Read after the replay, so that expected_revision is the one the store holds when the edit is
    // made.
    auto current = f_.await(core::get_event(*core_, LocalId(std::stoll(id))));
    ASSERT_TRUE(current);
    const std::string edit = R"(,"id":")" + id + R"(","expected_revision":)" +
                             contracts::json::write_json(contracts::json::to_json_value(current->revision));
    // The position of "Room 4" is found in a plain draft but used in the longer one. This works
    // because the location comes before the attendees and the extra members, so both strings are
    // identical up to there; 6 is the length of "Room 4".
    auto edited = upsert(draft(edit, attendee("bob@contoso.example") + "," + attendee("carol@contoso.example"))
                             .replace(draft("", "").find("Room 4"), 6, "Room 9"),
                         "request-0002");
    ASSERT_TRUE(edited) << edited.error().code << ": " << edited.error().message;
    EXPECT_EQ(replay(), 1U);
    // Shows that the edit, with both its new location and its added attendee, went out as a single
    // update.
    EXPECT_EQ(server_.requests("UpdateItem"), 1U);
    stored = on_server("Quarterly planning");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->location, "Room 9");
    // Vectors compare in order, so bob must still come before carol.
    EXPECT_EQ(stored->attendees["RequiredAttendees"],
              (std::vector<std::string>{"bob@contoso.example", "carol@contoso.example"}));
    EXPECT_TRUE(server_.meeting_messages().empty());

    // The page's invitation, for comparison: the same kind of save with invitations does mail the attendee.
    contracts::EventDraft invited;
    invited.calendar_id = calendar_;
    invited.creation_token = "page-invitation-token-1";
    invited.title = "Invited review";
    invited.start = *contracts::parse_rfc3339("2026-06-03T09:00:00Z");
    invited.end = *contracts::parse_rfc3339("2026-06-03T10:00:00Z");
    invited.status = contracts::EventStatus::Confirmed;
    invited.transparency = contracts::Transparency::Busy;
    contracts::Attendee dave;
    dave.address = contracts::Address{std::nullopt, "dave@contoso.example"};
    dave.role = contracts::AttendeeRole::Required;
    dave.rsvp = true;
    invited.attendees.push_back(dave);
    // Goes straight to the core instead of through the agent tools; the final true is what asks
    // for invitations.
    auto page = f_.await(core::upsert_event(*core_, invited, true));
    ASSERT_TRUE(page) << page.error().code << ": " << page.error().message;
    EXPECT_EQ(replay(), 1U);
    const auto sent = server_.meeting_messages();
    // The list covers the whole test, so exactly one message, addressed to dave alone, also
    // confirms that the two agent saves added none.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.front().kind, "request");
    EXPECT_EQ(sent.front().recipients, std::vector<std::string>{"dave@contoso.example"});
}

}  // namespace
}  // namespace quillpost::agents::testing
