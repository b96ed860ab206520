// An account from an address and a password, end to end on loopback: discovery asks the DNS peer and the HTTPS
// peer and probes the test Dovecot and its submission service; set-up signs in, keeps the password in
// gnome-keyring, and the scheduler then synchronises the Inbox.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "keyring_peer.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "support.hpp"

#ifndef QUILLPOST_DNS_PEER_STATE
#error "the test target defines QUILLPOST_DNS_PEER_STATE"
#endif
#ifndef QUILLPOST_HTTPS_PEER_STATE
#error "the test target defines QUILLPOST_HTTPS_PEER_STATE"
#endif

namespace quillpost::core::testing {
namespace account_setup_peer_test {

using namespace std::chrono_literals;

struct Peers {
    const imap::testing::DovecotPeer* dovecot = nullptr;
    const imap::testing::SmtpPeer* smtp = nullptr;
    std::string dns;  // "127.0.0.1:port"
    std::uint16_t https_port = 0;
    std::string https_ca;
};

std::optional<Peers> peers() {
    Peers out;
    out.dovecot = imap::testing::dovecot_peer();
    out.smtp = imap::testing::smtp_peer();
    auto dns = imap::testing::read_peer_state(QUILLPOST_DNS_PEER_STATE);
    auto https = imap::testing::read_peer_state(QUILLPOST_HTTPS_PEER_STATE);
    if (out.dovecot == nullptr || out.smtp == nullptr || !dns || !https) return std::nullopt;
    out.dns = "127.0.0.1:" + (*dns)["DNS_PORT"];
    out.https_port = static_cast<std::uint16_t>(std::stoi((*https)["HTTPS_PORT"]));
    std::ifstream ca((*https)["HTTPS_CA_PEM"]);
    out.https_ca.assign(std::istreambuf_iterator<char>(ca), {});
    return out;
}

AccountDiscovery loopback_discovery(const Peers& p) {
    AccountDiscovery discovery;
    discovery.network.dns_servers = p.dns;
    discovery.network.extra_trust_anchors_pem = {p.dovecot->ca_pem, p.https_ca};
    const auto port = std::to_string(p.https_port);
    discovery.network.connect_to = {"autodiscover.ews.test:443:127.0.0.1:" + port};
    discovery.network.autoconfig_connect_to = "127.0.0.1:" + port;
    // The maker's workspace service has no server here.
    discovery.probes.workspace = [](std::string_view, const contracts::CancelToken&) {
        return std::optional<contracts::ProbeResult>();
    };
    return discovery;
}

std::string url(std::string_view scheme, std::uint16_t port) {
    return std::string(scheme) + "://localhost:" + std::to_string(port);
}

class AccountSetupPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = peers();
        if (!found) GTEST_SKIP() << "no peers: run through CTest, whose fixture starts them";
        p_ = *found;
    }

    std::expected<contracts::ProbeResult, CoreError> discover(const std::string& address) {
        return await_on(runtime_, discover_account(runtime_.pool.get_executor(), address, loopback_discovery(p_)), 20s);
    }

    Peers p_;
    Runtime runtime_;
};

TEST_F(AccountSetupPeer, DiscoveryProposesTheServersOfEachDomain) {
    auto imap = discover("pat@live.test");
    ASSERT_TRUE(imap) << imap.error().message;
    EXPECT_EQ(imap->kind, contracts::AccountKind::Imap);
    EXPECT_EQ(imap->settings.endpoints.at("imap_url"), url("imaps", p_.dovecot->imaps_port));
    EXPECT_EQ(imap->settings.endpoints.at("smtp_url"), url("smtps", p_.smtp->smtps_port));
    EXPECT_EQ(imap->suggested_username, "pat@live.test");
    // Its servers are on this computer: the window asks before the password goes there.
    EXPECT_EQ(imap->needs, (std::vector<std::string>{"password", "confirm_servers"}));

    auto pop = discover("  paula@pop.test ");
    ASSERT_TRUE(pop) << pop.error().message;
    EXPECT_EQ(pop->kind, contracts::AccountKind::Pop3);
    EXPECT_EQ(pop->settings.email, "paula@pop.test");
    EXPECT_EQ(pop->settings.endpoints.at("pop3_url"), url("pop3s", p_.dovecot->pop3s_port));
    EXPECT_EQ(pop->settings.endpoints.at("smtp_url"), url("smtp+starttls", p_.smtp->submission_port));

    // The autoconfiguration document of good.test names the same servers.
    auto autoconfig = discover("ann@good.test");
    ASSERT_TRUE(autoconfig) << autoconfig.error().message;
    EXPECT_EQ(autoconfig->settings.endpoints.at("imap_url"), url("imaps", p_.dovecot->imaps_port));

    auto exchange = discover("ann@ews.test");
    ASSERT_TRUE(exchange) << exchange.error().message;
    EXPECT_EQ(exchange->kind, contracts::AccountKind::ExchangeEws);
    EXPECT_EQ(exchange->settings.endpoints.at("ews_url"), "https://autodiscover.ews.test/EWS/Exchange.asmx");
    EXPECT_EQ(exchange->settings.colour, "#0078d4");

    // Google's exchangers win over the IMAP servers the same domain's SRV records name.
    auto google = discover("ann@gmailhosted.test");
    ASSERT_TRUE(google) << google.error().message;
    EXPECT_EQ(google->kind, contracts::AccountKind::Gmail);
    EXPECT_EQ(google->needs, std::vector<std::string>{"oauth"});
    EXPECT_TRUE(google->settings.endpoints.empty());

    // Mail received by Microsoft 365 signs in there, although an Exchange server answers for the domain too.
    auto microsoft = discover("adele@m365hosted.test");
    ASSERT_TRUE(microsoft) << microsoft.error().message;
    EXPECT_EQ(microsoft->kind, contracts::AccountKind::MicrosoftGraph);
    EXPECT_EQ(microsoft->needs, std::vector<std::string>{"oauth"});
    EXPECT_TRUE(microsoft->settings.endpoints.empty());
}

TEST_F(AccountSetupPeer, DiscoveryResolvesHostNamesThroughItsOwnNameServersOnly) {
    // mail.only.test is known to the test's DNS server alone.
    auto only = discover("ann@only.test");
    ASSERT_TRUE(only) << only.error().message;
    EXPECT_EQ(only->settings.endpoints.at("imap_url"), "imaps://mail.only.test:" + std::to_string(p_.dovecot->imaps_port));
    EXPECT_EQ(only->settings.endpoints.at("smtp_url"),
              "smtp+starttls://mail.only.test:" + std::to_string(p_.smtp->submission_port));

    // Every name of a domain that server does not know (SRV, MX, autodiscover., autoconfig., the conventional
    // hosts) fails at its first answer, well within the limits, instead of going on to the system's resolver.
    const auto started = std::chrono::steady_clock::now();
    auto unknown = discover("ann@nowhere.test");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), discovery_not_found_error());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(AccountSetupPeer, SetUpSavesTheAccountOnceAndItsInboxSyncs) {
    auto vault = secret_service_vault();
    TempDir dir;
    const CoreRuntime where{runtime_.pool.get_executor(), runtime_.io.get_executor(), nullptr, nullptr};
    CoreServices services;
    services.vault = vault;
    sync::ProviderFactoryOptions providers;
    providers.imap.extra_trust_anchors_pem.push_back(p_.dovecot->ca_pem);
    providers.pop3.extra_trust_anchors_pem.push_back(p_.dovecot->ca_pem);
    services.provider_factory = sync::make_provider_factory(std::move(providers));
    services.make_sync = scheduler_sync_factory(where);
    auto core = await_on(runtime_, start_core_services(dir.path(), where, std::move(services)));
    ASSERT_TRUE(core) << core.error().message;
    auto& store = *core->store();

    auto proposal = discover("pat@live.test");
    ASSERT_TRUE(proposal) << proposal.error().message;
    const contracts::CredentialsPassword right{"pat@live.test", "secret"};

    auto wrong = await_on(
        runtime_,
        setup_account(
            *core, {proposal->settings, contracts::CredentialsPassword{"pat@live.test", "nope"}, "wrong-password-1"}),
        60s);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM accounts WHERE kind<>'local'"), 0);

    auto saved = await_on(runtime_, setup_account(*core, {proposal->settings, right, "right-password-1"}), 60s);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->credential_ref, account_password_entry_name(account_services(*core), saved->id));
    auto stored = vault->load(*saved->credential_ref);
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE(stored->value().find("\"secret\""), std::string::npos);
    // Once saving has begun the attempt can no longer be cancelled.
    EXPECT_EQ(cancel_account_setup(*core, "right-password-1"), false);

    const auto inbox_listed = [&] {
        return read_number(store, "SELECT count(*) FROM folders WHERE account_id=?1 AND role='inbox'",
                           {saved->id.value()}) == 1;
    };
    EXPECT_TRUE(runtime_.run_until(inbox_listed, 60s));

    // The same settings again, the address in capitals and another name: the password is renewed, no twin.
    auto again_settings = proposal->settings;
    again_settings.email = "PAT@LIVE.TEST";
    again_settings.display_name = "Another name";
    auto renewed = await_on(runtime_, setup_account(*core, {again_settings, right, "right-password-2"}), 60s);
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_EQ(renewed->id, saved->id);
    EXPECT_EQ(renewed->display_name, saved->display_name);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM accounts WHERE kind<>'local'"), 1);

    // Another endpoint (the STARTTLS port) is another account.
    auto other = proposal->settings;
    other.endpoints["imap_url"] = url("imap+starttls", p_.dovecot->imap_port);
    auto second = await_on(runtime_, setup_account(*core, {other, right, "other-endpoint-1"}), 60s);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(second->id, saved->id);

    // The POP3-only domain's proposal is set up the same way, and its Inbox is listed too.
    auto pop = discover("paula@pop.test");
    ASSERT_TRUE(pop) << pop.error().message;
    auto pop_saved = await_on(
        runtime_,
        setup_account(*core,
                      {pop->settings, contracts::CredentialsPassword{"paula@pop.test", "secret"}, "pop-set-up-1"}),
        60s);
    ASSERT_TRUE(pop_saved) << pop_saved.error().message;
    EXPECT_EQ(pop_saved->kind, contracts::AccountKind::Pop3);
    auto pop_stored = vault->load(account_password_entry_name(account_services(*core), pop_saved->id));
    ASSERT_TRUE(pop_stored && *pop_stored);
    EXPECT_TRUE(runtime_.run_until(
        [&] {
            return read_number(store, "SELECT count(*) FROM folders WHERE account_id=?1 AND role='inbox'",
                               {pop_saved->id.value()}) == 1;
        },
        60s));

    for (auto id : {saved->id, second->id, pop_saved->id}) {
        ASSERT_TRUE(vault->remove(account_password_entry_name(account_services(*core), id)));
        EXPECT_TRUE(await_on(runtime_, begin_account_removal(*core, id)));
    }
    runtime_.run_until([] { return false; }, 300ms);
}

}  // namespace account_setup_peer_test
}  // namespace quillpost::core::testing
