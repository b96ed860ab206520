// A calendar of 1,000 events on the DAV component's real Radicale, synchronised through the engine's calendar step
// into a real store: its first synchronisation is stored step by step, so a process killed with -9 part-way keeps
// what its steps stored, and the next run ends with every event exactly once. Steps of 100 events: ten make a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "inbound/inbound_collections.hpp"
#include "round_fixture.hpp"
#include "store_rows.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace quillpost::sync {
namespace caldav_large_calendar_test {

using testing::read_number;
using testing::Runtime;
using testing::write_row;

constexpr int kEvents = 1000;

std::map<std::string, std::string> peer_state() {
    return quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE).value_or(std::map<std::string, std::string>{});
}

class CalDavLargeCalendarTest : public testing::RoundFixture {
  protected:
    void SetUp() override {
        state_of_peers_ = peer_state();
        ASSERT_TRUE(state_of_peers_.contains("RADICALE_PORT")) << "the dav_peers fixture did not start";
        std::ifstream ca(state_of_peers_["DAV_CA_PEM"]);
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
        origin_ = "https://127.0.0.1:" + state_of_peers_["RADICALE_PORT"];
        calendar_ = "large-" + std::to_string(::getpid());
        ASSERT_EQ(std::system(("curl -sf -o /dev/null --cacert " + state_of_peers_["DAV_CA_PEM"] +
                               " -u alice:secret -X MKCALENDAR " + origin_ + "/alice/" + calendar_ + "/")
                                  .c_str()),
                  0);
        // Written into Radicale's own folder, as its storage keeps them: PUTs of every event would take longer
        // than the synchronisation itself.
        const std::filesystem::path folder =
            std::filesystem::path(state_of_peers_["RADICALE_STORE"]) / "alice" / calendar_;
        for (int i = 0; i < kEvents; ++i) {
            std::ofstream event(folder / ("event-" + std::to_string(i) + ".ics"), std::ios::binary);
            event << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Test//EN\r\nBEGIN:VEVENT\r\nUID:large-"
                  << i << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
                  << "SUMMARY:Event " << i << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        }
        caldav_account_ = contracts::LocalId(write_row(
            *store_.handle,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('caldav','C',"
            "'alice@example.test','#123456','{\"kind\":\"CalDav\",\"email\":\"alice@example.test\","
            "\"display_name\":\"C\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(state_of_peers_["RADICALE_STORE"]) / "alice" / calendar_,
                                    ignored);
    }

    // A provider of the account, signed in; steps of 100 events, so that a kill lands between two of them.
    std::shared_ptr<contracts::AccountProvider> sign_in() const {
        dav::CalDavProviderOptions options;
        options.extra_ca_pem = ca_pem_;
        options.step.resources = 100;
        auto provider = dav::make_caldav_provider(caldav_account_, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = origin_ + "/";
        auto check = provider->check_connection(
            contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {});
        EXPECT_TRUE(check) << (check ? "" : contracts::provider_error_message(check.error()));
        return provider;
    }
    RoundContext calendar_round(Runtime& runtime, store::StorageWorker& worker,
                                std::shared_ptr<contracts::AccountProvider> provider, RoundState& state) {
        return RoundContext{worker,     std::move(provider), caldav_account_,
                            publisher_, state,               ProviderCallScope{runtime.pool.get_executor(), &timers_}};
    }
    // One calendar step of the engine to its end: a whole run of this calendar takes longer than the runtime's
    // usual wait.
    static SyncResult<void> calendars_once(Runtime& runtime, RoundContext& round) {
        std::optional<SyncResult<void>> out;
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto done = co_await sync_account_calendars(round);
            out.emplace(std::move(done));
        });
        if (!runtime.run_until([&] { return out.has_value(); }, std::chrono::minutes(5))) {
            return std::unexpected(SyncError(SyncError::WorkerStopped{}));
        }
        return std::move(*out);
    }
    std::int64_t stored(std::string_view what) const {
        return read_number(*store_.handle, "SELECT " + std::string(what) +
                                               " FROM events e JOIN calendars c ON c.id=e.calendar_id "
                                               "WHERE c.account_id=" +
                                               std::to_string(caldav_account_.value()) + " AND c.remote_id LIKE '%/" +
                                               calendar_ + "/'");
    }

    std::map<std::string, std::string> state_of_peers_;
    std::string ca_pem_;
    std::string origin_;
    std::string calendar_;
    contracts::LocalId caldav_account_;
};

TEST_F(CalDavLargeCalendarTest, AFirstSyncKilledPartWayKeepsItsStepsAndTheNextEndsWithEveryEventOnce) {
    std::int64_t kept = 0;
    for (int kill = 0; kill < 2; ++kill) {
        // The child only runs rounds; the parent's runtime threads do not exist in it, so it builds its own.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            Runtime runtime;
            auto opened = store::open_store(store_.dir.path());
            if (!opened) ::_exit(2);
            store::StorageWorker worker{*opened, runtime.pool.get_executor()};
            auto provider = sign_in();
            RoundState state;
            for (;;) {
                auto round = calendar_round(runtime, worker, provider, state);
                (void)calendars_once(runtime, round);
            }
        }
        // Killed once a step more than the last run's has been stored, well before the end.
        std::int64_t now = kept;
        for (int i = 0; i < 6000 && now <= kept; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = stored("count(*)");
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::int64_t after = stored("count(*)");
        EXPECT_GT(after, kept) << "run " << kill << " stored nothing before it was killed";
        EXPECT_LT(after, kEvents);
        kept = after;
    }

    RoundState state;
    auto round = calendar_round(runtime_, worker_, sign_in(), state);
    auto done = calendars_once(runtime_, round);
    ASSERT_TRUE(done) << sync_store_error_text(done.error());
    EXPECT_EQ(stored("count(*)"), kEvents);
    EXPECT_EQ(stored("count(DISTINCT e.remote_id)"), kEvents);
    EXPECT_EQ(stored("count(DISTINCT e.uid)"), kEvents);
}

}  // namespace caldav_large_calendar_test
}  // namespace quillpost::sync
