// An appointment that the DAV component's real Radicale serves but that cannot be read (it ends before it starts),
// PUT raw beside two good ones: every calendar step of the engine stores the good ones once and reports the bad one
// again, until it is mended on the server, when the next step stores it and reports nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "inbound/inbound_collections.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/testing/peer_state.hpp"
#include "round_fixture.hpp"
#include "store_rows.hpp"

namespace quillpost::sync {
namespace caldav_unreadable_event_test {

using testing::read_number;
using testing::write_row;

std::string event(const std::string& uid, const std::string& start, const std::string& end) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\nSUMMARY:" + uid +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavUnreadableEventTest : public testing::RoundFixture {
  protected:
    void SetUp() override {
        peers_ = quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE)
                     .value_or(std::map<std::string, std::string>{});
        ASSERT_TRUE(peers_.contains("RADICALE_PORT")) << "the dav_peers fixture did not start";
        std::ifstream ca(peers_["DAV_CA_PEM"]);
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
        origin_ = "https://127.0.0.1:" + peers_["RADICALE_PORT"];
        calendar_ = "unreadable-" + std::to_string(::getpid());
        ASSERT_EQ(curl("-X MKCALENDAR " + url("")), 0);
        caldav_account_ = contracts::LocalId(write_row(
            *store_.handle,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('caldav','C',"
            "'alice@example.test','#123456','{\"kind\":\"CalDav\",\"email\":\"alice@example.test\","
            "\"display_name\":\"C\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(peers_["RADICALE_STORE"]) / "alice" / calendar_, ignored);
    }

    std::string url(const std::string& resource) const { return origin_ + "/alice/" + calendar_ + "/" + resource; }
    int curl(const std::string& arguments) const {
        return std::system(
            ("curl -sf -o /dev/null --cacert " + peers_.at("DAV_CA_PEM") + " -u alice:secret " + arguments).c_str());
    }
    // The text as it stands, over HTTP, as another client would write it.
    void put(const std::string& resource, const std::string& text) const {
        const auto file = std::filesystem::temp_directory_path() / (calendar_ + "-" + resource);
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(curl("-X PUT -H 'Content-Type: text/calendar' --data-binary @" + file.string() + " " + url(resource)),
                  0)
            << resource;
        std::filesystem::remove(file);
    }

    std::shared_ptr<contracts::AccountProvider> sign_in() const {
        dav::CalDavProviderOptions options;
        options.extra_ca_pem = ca_pem_;
        auto provider = dav::make_caldav_provider(caldav_account_, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = origin_ + "/";
        auto check = provider->check_connection(
            contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {});
        EXPECT_TRUE(check) << (check ? "" : contracts::provider_error_message(check.error()));
        return provider;
    }
    SyncResult<void> calendars_once(const std::shared_ptr<contracts::AccountProvider>& provider) {
        RoundState state;
        RoundContext round{worker_,    provider, caldav_account_,
                           publisher_, state,    ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        return run(sync_account_calendars(round));
    }
    std::int64_t stored(std::string_view what) const {
        return read_number(*store_.handle, "SELECT " + std::string(what) +
                                               " FROM events e JOIN calendars c ON c.id=e.calendar_id "
                                               "WHERE c.account_id=" +
                                               std::to_string(caldav_account_.value()) + " AND c.remote_id LIKE '%/" +
                                               calendar_ + "/'");
    }

    std::map<std::string, std::string> peers_;
    std::string ca_pem_;
    std::string origin_;
    std::string calendar_;
    contracts::LocalId caldav_account_;
};

TEST_F(CalDavUnreadableEventTest, AnUnreadableEventIsReportedEveryRoundUntilItIsMendedOnTheServer) {
    put("good-1.ics", event("good-1", "20270105T100000Z", "20270105T110000Z"));
    put("good-2.ics", event("good-2", "20270106T100000Z", "20270106T110000Z"));
    put("bad.ics", event("bad", "20270107T110000Z", "20270107T100000Z"));
    auto provider = sign_in();

    std::optional<SyncError::Labeled> first;
    for (int round = 1; round <= 2; ++round) {
        auto done = calendars_once(provider);
        ASSERT_FALSE(done) << "round " << round << " reported no problem";
        const auto* labeled = done.error().get<SyncError::Labeled>();
        ASSERT_NE(labeled, nullptr) << "round " << round;
        EXPECT_EQ(labeled->error.kind(), contracts::ProviderErrorKind::Protocol);
        if (first) {
            EXPECT_EQ(*labeled, *first);
        }
        first = *labeled;
        EXPECT_EQ(stored("count(*)"), 2) << "round " << round;
        EXPECT_EQ(stored("count(DISTINCT e.uid)"), 2) << "round " << round;
        EXPECT_EQ(stored("count(*) FILTER (WHERE e.uid='bad')"), 0) << "round " << round;
    }

    put("bad.ics", event("bad", "20270107T100000Z", "20270107T110000Z"));
    auto mended = calendars_once(provider);
    ASSERT_TRUE(mended) << sync_store_error_text(mended.error());
    EXPECT_EQ(stored("count(*)"), 3);
    EXPECT_EQ(stored("count(DISTINCT e.uid)"), 3);
    EXPECT_EQ(stored("count(*) FILTER (WHERE e.uid='bad')"), 1);

    // And it stays so: nothing more to report, nothing stored twice.
    auto settled = calendars_once(provider);
    ASSERT_TRUE(settled) << sync_store_error_text(settled.error());
    EXPECT_EQ(stored("count(*)"), 3);
}

}  // namespace caldav_unreadable_event_test
}  // namespace quillpost::sync
