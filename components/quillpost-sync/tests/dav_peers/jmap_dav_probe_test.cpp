// The JMAP provider's look for address books and task lists, as the provider factory builds it, against the DAV
// component's real servers: Xandikos behind nginx, which carries a JMAP API path and the DAV collections on one
// origin, as the maker's service does.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/jmap/transport.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace quillpost::sync {
namespace {

std::map<std::string, std::string> peer_state() {
    return quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE).value_or(std::map<std::string, std::string>{});
}

std::shared_ptr<const jmap::JmapConnection> connection_to(const std::string& api_url, const std::string& ca_pem,
                                                          contracts::Credentials credentials) {
    jmap::JmapHttpOptions options;
    options.extra_trust_anchors_pem = {ca_pem};
    auto http = jmap::build_jmap_http_client(options);
    if (!http) return nullptr;
    jmap::JmapSession session;
    session.api_url = *contracts::Url::parse(api_url);
    return std::make_shared<jmap::JmapConnection>(
        jmap::JmapConnection{std::move(session), std::move(credentials), std::move(*http)});
}

TEST(JmapDavProbe, FindsTheAccountsAddressBookAndTaskList) {
    auto state = peer_state();
    ASSERT_TRUE(state.contains("XANDIKOS_PORT")) << "the dav_peers fixture did not start";
    std::ifstream ca_file(state["DAV_CA_PEM"]);
    std::stringstream ca;
    ca << ca_file.rdbuf();
    const std::string api = "https://127.0.0.1:" + state["XANDIKOS_PORT"] + "/jmap/api/";
    const std::stop_token no_cancel;

    auto probe = jmap_dav_probe();
    auto alice = connection_to(api, ca.str(), contracts::CredentialsPassword{"alice", "secret"});
    ASSERT_TRUE(alice);
    auto findings = probe(*alice, no_cancel);
    ASSERT_TRUE(findings) << contracts::provider_error_message(findings.error());
    EXPECT_TRUE(findings->address_book);
    EXPECT_TRUE(findings->task_list);

    // A refused sign-in is the probe's failure, which the connection check drops.
    auto stranger = connection_to(api, ca.str(), contracts::CredentialsPassword{"alice", "wrong"});
    ASSERT_TRUE(stranger);
    auto refused = probe(*stranger, no_cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Auth);
}

}  // namespace
}  // namespace quillpost::sync
