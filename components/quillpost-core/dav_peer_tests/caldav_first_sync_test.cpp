// The first synchronisation of a CalDAV account as the program runs it, on a real Radicale and on a real Xandikos
// behind nginx: the Core's services with the scheduler, the account set up as the window's set-up does it, the
// calendar's events fetched one GET each. Radicale speaks HTTP/1.0 and closes every connection, so each request
// makes a TLS handshake: only the first starts without a session; every later one (of the set-up's check, of the
// scheduler's provider, of the GETs on their threads) offers the server the newest session, which Radicale resumes
// but for a few it refuses when connections overlap. nginx keeps its connections, so the GETs share a few, and each
// of them resumes the session of the process's first connection to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "peers/peer_state.hpp"
#include "xandikos_calendar.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace caldav_first_sync_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEvents = 200;

void write_events(const fs::path& folder) {
    for (int i = 0; i < kEvents; ++i) {
        std::ofstream(folder / ("event-" + std::to_string(i) + ".ics"), std::ios::binary)
            << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VEVENT\r\nUID:first-sync-" << i
            << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
            << "SUMMARY:Event " << i << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    }
}

std::string calendar_name() { return "first-sync-" + std::to_string(::getpid()); }

// A calendar of bob's, whom no other test uses, written into Radicale's folder as its storage keeps it; removed
// again when the test ends.
class BobsCalendar {
  public:
    explicit BobsCalendar(const dav::testing::PeerState& peers)
        : folder_(fs::path(peers.value("RADICALE_STORE")) / "bob" / calendar_name()) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / ".Radicale.props")
            << R"({"C:supported-calendar-component-set": "VEVENT", "D:displayname": "First sync", "tag": "VCALENDAR"})";
        write_events(folder_);
    }
    ~BobsCalendar() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

  private:
    fs::path folder_;
};

struct FirstSync {
    std::string state;
    std::int64_t events = -1;  // of the calendar made for the test
    contracts::tls::TlsHandshakes handshakes;  // made during the set-up and the first synchronisation
};

// Sets a CalDAV account up through the Core's services with the scheduler and waits for its first synchronisation.
void first_sync(const dav::testing::PeerState& peers, const std::string& user, const std::string& caldav_url,
                FirstSync& out) {
    TempDir dir;
    Runtime runtime;
    const CoreRuntime where{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, nullptr};
    CoreServices services;
    services.provider_network.trust_anchors_pem = {peers.ca_pem()};
    services.make_sync = scheduler_sync_factory(where);
    auto core = await_on(runtime, start_core_services(dir.path(), where, std::move(services)));
    ASSERT_TRUE(core) << core.error().message;
    const SyncStatusSource* statuses = sync_status_source(*core);
    ASSERT_NE(statuses, nullptr);

    const auto before = contracts::tls::process_tls_handshakes();
    AccountSetupRequest request;
    request.settings = contracts::AccountSettings{contracts::AccountKind::CalDav, user + "@example.test", "First sync",
                                                  "#3584e4", contracts::SyncWindowAll{}, {{"caldav_url", caldav_url}}};
    request.credentials = contracts::CredentialsPassword{user, "secret"};
    request.attempt_id = "first-sync-1";
    auto account = await_on(runtime, setup_account(*core, std::move(request)), 60s);
    ASSERT_TRUE(account) << account.error().message;

    const auto settled = [&] {
        auto current = statuses->current_statuses();
        if (!current) return false;
        for (const auto& status : *current) {
            if (status.account_id == account->id) out.state = status.state;
        }
        return out.state == "idle" || out.state == "error" || out.state == "auth_required";
    };
    ASSERT_TRUE(runtime.run_until(settled, 120s)) << "the account's status stayed " << out.state;
    out.events = read_number(*core->store(),
                             "SELECT count(*) FROM events e JOIN calendars c ON c.id=e.calendar_id WHERE c.account_id=?1 "
                             "AND rtrim(c.remote_id, '/') LIKE '%/' || ?2",
                             {account->id.value(), calendar_name()});
    const auto after = contracts::tls::process_tls_handshakes();
    out.handshakes = {after.full - before.full, after.resumed - before.resumed,
                      after.without_session - before.without_session};
    bool stopped = false;
    runtime.spawn([&stopped, stopping = stop_core(std::move(*core))]() mutable -> rt::Awaitable<void> {
        co_await std::move(stopping);
        stopped = true;
    });
    EXPECT_TRUE(runtime.run_until([&] { return stopped; }, 30s));
}

TEST(CalDavFirstSyncRadicale, EveryConnectionAfterTheFirstResumesTheServersSession) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    BobsCalendar calendar(peers);
    FirstSync sync;
    ASSERT_NO_FATAL_FAILURE(first_sync(peers, "bob", peers.radicale() + "/bob/", sync));
    ASSERT_EQ(sync.state, "idle");
    EXPECT_EQ(sync.events, kEvents);
    const auto& [full, resumed, without_session] = sync.handshakes;
    EXPECT_EQ(without_session, 1u) << full << " full, " << resumed << " resumed";
    // A connection for each GET at the least, besides the set-up's and the scheduler's requests; every one after
    // the first resumes, also those that start while the one ahead of them waits for its new ticket.
    EXPECT_GE(full + resumed, static_cast<std::uint64_t>(kEvents));
    EXPECT_EQ(full, 1u) << resumed << " resumed";
}

TEST(CalDavFirstSyncXandikosBehindNginx, EveryConnectionAfterTheFirstResumesTheServersSession) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    XandikosCalendar calendar(peers, calendar_name(), write_events);
    ASSERT_TRUE(calendar.ready());
    FirstSync sync;
    ASSERT_NO_FATAL_FAILURE(first_sync(peers, "alice", peers.xandikos() + "/", sync));
    ASSERT_EQ(sync.state, "idle");
    EXPECT_EQ(sync.events, kEvents);
    const auto& [full, resumed, without_session] = sync.handshakes;
    // The calendar's maker spoke to nginx first. The set-up's check and the scheduler's provider open connections
    // of their own, which nginx keeps for the GETs: a few connections in all, each resuming that first session.
    EXPECT_EQ(without_session, 0u) << full << " full, " << resumed << " resumed";
    EXPECT_EQ(full, 0u) << resumed << " resumed";
    EXPECT_GE(resumed, 2u);
    EXPECT_LE(full + resumed, static_cast<std::uint64_t>(kEvents / 10)) << "the connections were not kept";
}

}  // namespace caldav_first_sync_test
}  // namespace quillpost::core::testing
