// SMTP submission against a real submission server on loopback that delivers into the test Dovecot: a sent message
// is read back over IMAP.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "mail/mailbox.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/imap/pop3_provider.hpp"
#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace smtp_peer_test {

using contracts::ProviderError;

constexpr contracts::LocalId kAccount{5};

class SmtpPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dovecot_ = testing::dovecot_peer();
        smtp_ = testing::smtp_peer();
        ASSERT_NE(dovecot_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        ASSERT_NE(smtp_, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";
    }

    contracts::AccountSettings settings(const std::string& smtp_url) const {
        auto s = testing::imap_account("imaps://localhost:" + std::to_string(dovecot_->imaps_port));
        s.endpoints["smtp_url"] = smtp_url;
        return s;
    }
    std::shared_ptr<contracts::AccountProvider> signed_in(const contracts::Credentials& who,
                                                          const std::string& smtp_url) const {
        ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(dovecot_->ca_pem);
        auto provider = make_imap_provider(kAccount, std::move(options));
        auto check = provider->check_connection(who, settings(smtp_url), {});
        EXPECT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
        return provider;
    }
    std::string starttls_url() const { return "smtp+starttls://localhost:" + std::to_string(smtp_->submission_port); }
    std::string smtps_url() const { return "smtps://localhost:" + std::to_string(smtp_->smtps_port); }

    const testing::DovecotPeer* dovecot_ = nullptr;
    const testing::SmtpPeer* smtp_ = nullptr;
};

contracts::Credentials bob() { return contracts::CredentialsPassword{"bob@example.test", "secret"}; }

// Whether bob's INBOX holds a message with the subject, waiting for the relay to deliver it: up to two minutes, as
// a relay's queue on a loaded machine may take its time.
bool bob_received(contracts::MailProvider& mail, const std::string& subject) {
    const contracts::RemoteRef inbox{kAccount, "INBOX", std::nullopt};
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        auto delta = mail.sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, {});
        if (!delta) return false;
        for (const auto& message : delta->messages) {
            if (message.subject == subject) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(SmtpPeerTest, SubmittedMessageIsDeliveredOverStartTlsAndImplicitTls) {
    auto reader = signed_in(bob(), smtps_url());
    for (const auto& url : {starttls_url(), smtps_url()}) {
        SCOPED_TRACE(url);
        auto sender = signed_in(testing::alice(), url);
        const std::string subject = "submitted " + std::to_string(::getpid()) + " " + url;
        const std::string message = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: " + subject +
                                    "\r\nMessage-ID: <" + std::to_string(::getpid()) + "." + url.substr(0, 5) +
                                    "@example.test>\r\n\r\nHello Bob.\r\n.\r\n..two dots\r\n";
        auto sent = sender->mail()->send_message(contracts::MessageBytes(message),
                                                 {false, "alice@example.test", {"bob@example.test"}}, false, {});
        ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
        EXPECT_TRUE(bob_received(*reader->mail(), subject));
    }
}

// The servers of an account reached under the names the account gives (as a provider's network overrides send
// them to loopback): the connect-to overrides for IMAP, SMTP and POP3 with the certificate checked against the
// given name, and a name service of the builder's instead of the system's resolver.
TEST_F(SmtpPeerTest, NetworkOverridesReachTheServersUnderTheAccountsNames) {
    const std::string pid = std::to_string(::getpid());
    const auto to = [](std::string_view from, std::uint16_t port) {
        return std::string(from) + ":127.0.0.1:" + std::to_string(port);
    };
    auto routed = testing::imap_account("imaps://MAIL.only.test:993");
    routed.endpoints["smtp_url"] = "smtps://mail.only.test:465";
    ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(dovecot_->ca_pem);
    options.connect_to = {"mail.only.test:993:not an override", to("mail.only.test:993", dovecot_->imaps_port),
                          to("mail.only.test:465", smtp_->smtps_port)};
    // No name is looked up: every connection goes to the overrides' address.
    options.lookup = [](std::string_view) { return std::optional<std::vector<std::string>>(); };
    auto sender = make_imap_provider(kAccount, options);
    auto check = sender->check_connection(testing::alice(), routed, {});
    ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
    const std::string subject = "routed " + pid;
    const std::string message = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: " + subject +
                                "\r\nMessage-ID: <" + pid + ".routed@example.test>\r\n\r\nHello Bob.\r\n";
    auto sent = sender->mail()->send_message(contracts::MessageBytes(message),
                                             {false, "alice@example.test", {"bob@example.test"}}, false, {});
    ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
    EXPECT_TRUE(bob_received(*signed_in(bob(), smtps_url())->mail(), subject));

    // The certificate is checked for the name the account gives, not for the address the override names.
    auto elsewhere = testing::imap_account("imaps://elsewhere.test:993");
    options.connect_to = {to("elsewhere.test:993", dovecot_->imaps_port)};
    auto refused = make_imap_provider(kAccount, options)->check_connection(testing::alice(), elsewhere, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Tls);

    // POP3 with its SMTP, through the builder's name service alone.
    Pop3ProviderOptions pop3;
    pop3.extra_trust_anchors_pem.push_back(dovecot_->ca_pem);
    pop3.lookup = [](std::string_view host) {
        return host == "mail.only.test" ? std::optional(std::vector<std::string>{"127.0.0.1"}) : std::nullopt;
    };
    contracts::AccountSettings mailbox;
    mailbox.kind = contracts::AccountKind::Pop3;
    mailbox.email = "pop1@example.test";
    mailbox.endpoints["pop3_url"] = "pop3s://mail.only.test:" + std::to_string(dovecot_->pop3s_port);
    mailbox.endpoints["smtp_url"] = "smtps://mail.only.test:" + std::to_string(smtp_->smtps_port);
    auto pop = make_pop3_provider(kAccount, pop3)
                   ->check_connection(contracts::CredentialsPassword{"pop1@example.test", "secret"}, mailbox, {});
    EXPECT_TRUE(pop.has_value()) << contracts::provider_error_message(pop.error());
}

TEST_F(SmtpPeerTest, CheckFindsTheServerAndRefusesAWrongPassword) {
    ImapTimeLimits limits;
    auto roots = TrustRoots::from_pem(std::vector{dovecot_->ca_pem});
    auto found = smtp_check(settings(smtps_url()), testing::alice(), roots, limits, contracts::system_clock(), {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    EXPECT_EQ(*found, (MailEndpoint{"localhost", smtp_->smtps_port, MailSecurity::ImplicitTls}));

    auto refused = smtp_check(settings(starttls_url()), contracts::CredentialsPassword{"alice@example.test", "wrong"},
                              roots, limits, contracts::system_clock(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));

    // Without the test CA the server's certificate is not trusted, and nothing is sent in the clear instead.
    auto untrusted = smtp_check(settings(starttls_url()), testing::alice(), TrustRoots{}, limits, contracts::system_clock(), {});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error(), ProviderError(ProviderError::Tls{texts::kSmtpTlsCertificate}));
}

// The server advertises DSN once signed in, so the receipt parameters go out and must be to its liking.
TEST_F(SmtpPeerTest, DeliveryReceiptParametersAreAccepted) {
    auto reader = signed_in(bob(), smtps_url());
    auto sender = signed_in(testing::alice(), starttls_url());
    const std::string subject = "receipt " + std::to_string(::getpid());
    auto sent = sender->mail()->send_message(contracts::MessageBytes("Subject: " + subject + "\r\n\r\nx\r\n"),
                                             {true, "alice@example.test", {"bob@example.test"}}, false, {});
    ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
    EXPECT_TRUE(bob_received(*reader->mail(), subject));
}

// The whole road: submitted over SMTP, delivered to bob, and a Sent copy stored once; the copy's import run again
// (as a retried send would) finds the first copy instead of storing another.
TEST_F(SmtpPeerTest, SentCopyIsStoredOnceBesideTheDelivery) {
    auto reader = signed_in(bob(), smtps_url());
    auto sender = signed_in(testing::alice(), starttls_url());
    const std::string subject = "sent copy " + std::to_string(::getpid());
    const std::string message = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: " + subject +
                                "\r\nMessage-ID: <sent." + std::to_string(::getpid()) + "@example.test>\r\n\r\nHi.\r\n";
    const contracts::MessageBytes bytes(message);
    auto sent = sender->mail()->send_message(bytes, {false, "alice@example.test", {"bob@example.test"}}, true, {});
    ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
    EXPECT_TRUE(bob_received(*reader->mail(), subject));

    auto copy = decode_imap_ref(sent->remote.remote_id);
    ASSERT_TRUE(copy.has_value()) << sent->remote.remote_id;
    EXPECT_EQ(copy->mailbox, "Sent");
    auto stored = sender->mail()->fetch_message_states(sent->remote, {});
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->mime, bytes);
    EXPECT_TRUE(stored->flags.seen);

    contracts::ImportRequest retry{bytes, contracts::Fingerprint::of(message), stored->received_at, stored->flags, {}};
    auto again = sender->mail()->import_message({kAccount, "Sent", std::nullopt}, retry, {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), sent->remote);
    auto matches = sender->mail()->search_messages({subject, {"Sent"}, 0, 10}, {});
    ASSERT_TRUE(matches.has_value());
    EXPECT_EQ(matches->size(), 1U);
}

// Host-only settings: the first candidate of each that works is written back as a URL.
TEST_F(SmtpPeerTest, VerificationChoosesWorkingEndpointsAndRewritesTheSettings) {
    ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(dovecot_->ca_pem);
    auto provider = make_imap_provider(kAccount, std::move(options));
    auto settings = testing::imap_account("");
    settings.endpoints.erase("imap_url");
    settings.endpoints.erase("smtp_url");
    // Implicit TLS fails on the STARTTLS port (the server answers in the clear); STARTTLS on it works.
    settings.endpoints["imap_host"] = "localhost:" + std::to_string(dovecot_->imap_port);
    settings.endpoints["smtp_host"] = "localhost:" + std::to_string(smtp_->smtps_port);
    settings.endpoints["allow_unencrypted"] = "false";
    auto verified = provider->verify_account(testing::alice(), settings, {});
    ASSERT_TRUE(verified.has_value()) << contracts::provider_error_message(verified.error());
    EXPECT_EQ(verified->endpoints, (std::map<std::string, std::string>{
                                       {"imap_url", "imap+starttls://localhost:" + std::to_string(dovecot_->imap_port)},
                                       {"smtp_url", "smtps://localhost:" + std::to_string(smtp_->smtps_port)},
                                   }));
    // The provider now holds the record of the attempt that passed.
    EXPECT_TRUE(provider->mail()->list_folders({}).has_value());

    auto refused = make_imap_provider(kAccount, ImapProviderOptions{{dovecot_->ca_pem}, {}, nullptr, nullptr})
                       ->verify_account(contracts::CredentialsPassword{"alice@example.test", "wrong"}, settings, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
}

}  // namespace smtp_peer_test
}  // namespace quillpost::imap
