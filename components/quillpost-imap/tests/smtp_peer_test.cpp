// SMTP submission against a real submission server on loopback that delivers into the test Dovecot: a sent message
// is read back over IMAP.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "smtp/smtp_session.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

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

// Whether bob's INBOX holds a message with the subject, waiting a little for the relay to deliver it.
bool bob_received(contracts::MailProvider& mail, const std::string& subject) {
    const contracts::RemoteRef inbox{kAccount, "INBOX", std::nullopt};
    for (int attempt = 0; attempt < 100; ++attempt) {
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
    EXPECT_EQ(untrusted.error(), ProviderError(ProviderError::Tls{std::string(texts::kSmtpTlsCertificate)}));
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

}  // namespace
}  // namespace quillpost::imap
