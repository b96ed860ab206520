#pragma once
// A calendar of its own on the DAV component's real Radicale (from the dav_peers fixture's state), a CalDAV account
// of the user alice in the round fixture's store, and a provider of that account signed in: what the calendar
// tests against Radicale share. Each test names its calendar; the calendar's folder is removed after the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/testing/peer_state.hpp"
#include "round_fixture.hpp"
#include "store_rows.hpp"

namespace quillpost::sync::testing {

class RadicaleCalendarFixture : public RoundFixture {
  protected:
    // Makes the calendar `<prefix>-<pid>` (empty) and the account. A test may then write the calendar's resources
    // into Radicale's own folder (`calendar_folder()`) before anything reads it.
    void open_calendar(const std::string& prefix) {
        peers_ = quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE)
                     .value_or(std::map<std::string, std::string>{});
        ASSERT_TRUE(peers_.contains("RADICALE_PORT")) << "the dav_peers fixture did not start";
        std::ifstream ca(peers_["DAV_CA_PEM"]);
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
        origin_ = "https://127.0.0.1:" + peers_["RADICALE_PORT"];
        calendar_ = prefix + "-" + std::to_string(::getpid());
        ASSERT_EQ(curl("-X MKCALENDAR " + url("")), 0);
        caldav_account_ = contracts::LocalId(write_row(
            *store_.handle,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('caldav','C',"
            "'alice@example.test','#123456','{\"kind\":\"CalDav\",\"email\":\"alice@example.test\","
            "\"display_name\":\"C\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(calendar_folder(), ignored);
    }

    // The calendar's folder in Radicale's storage.
    std::filesystem::path calendar_folder() const {
        return std::filesystem::path(peers_.at("RADICALE_STORE")) / "alice" / calendar_;
    }
    std::string url(const std::string& resource) const { return origin_ + "/alice/" + calendar_ + "/" + resource; }
    // curl as alice against Radicale, its answer dropped; 0 when the request succeeded.
    int curl(const std::string& arguments) const {
        return std::system(
            ("curl -sf -o /dev/null --cacert " + peers_.at("DAV_CA_PEM") + " -u alice:secret " + arguments).c_str());
    }

    // A provider of the account, signed in, whose calendar steps end after `step_resources` resources.
    std::shared_ptr<contracts::AccountProvider> sign_in(
        std::size_t step_resources = dav::CalDavStepLimits{}.resources) const {
        dav::CalDavProviderOptions options;
        options.extra_ca_pem = ca_pem_;
        options.step.resources = step_resources;
        auto provider = dav::make_caldav_provider(caldav_account_, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = origin_ + "/";
        auto check = provider->check_connection(
            contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {});
        EXPECT_TRUE(check) << (check ? "" : contracts::provider_error_message(check.error()));
        return provider;
    }

    // `what` (an aggregate over `e`, the events) of this calendar's stored events.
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

}  // namespace quillpost::sync::testing
