// The POP3 provider against the real Dovecot that the CTest fixture started: sign-in over implicit TLS and STLS,
// mail delivered by LMTP walked into summaries, whole messages, verification and sending through SMTP.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "pop3/pop3_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace pop3_dovecot_test {

using contracts::ProviderError;

constexpr contracts::LocalId kAccount{5};

contracts::RemoteRef inbox() { return {kAccount, "INBOX", std::nullopt}; }

// Each test has a user of its own: the tests of this binary run in parallel processes on one Dovecot.
class Pop3Dovecot : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the other members can
    // use peer_ without checking it.
    void SetUp() override {
        peer_ = testing::dovecot_peer();
        ASSERT_NE(peer_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    }

    // Call this first in a test: the address, credentials, settings and deliveries are all built
    // from user_, which is also set before address() is used in the command below. Emptying INBOX
    // removes mail left by an earlier run, which would otherwise upset the exact subject lists and
    // counts.
    void use_user(std::string user) {
        user_ = std::move(user);
        ASSERT_TRUE(peer_->doveadm("expunge -u " + address() + " mailbox INBOX all"));
    }
    std::string address() const { return user_ + "@example.test"; }
    contracts::Credentials credentials(std::string password = "secret") const {
        return contracts::CredentialsPassword{address(), std::move(password)};
    }

    // Passing false leaves the test CA out of the trust anchors, so the server's certificate can't
    // be verified; the certificate failure checks rely on this.
    std::shared_ptr<Pop3Provider> provider(bool trust_test_ca = true) const {
        Pop3ProviderOptions options;
        if (trust_test_ca) options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        return std::make_shared<Pop3Provider>(kAccount, options);
    }

    contracts::AccountSettings settings(std::string pop3_url) const {
        contracts::AccountSettings s;
        s.kind = contracts::AccountKind::Pop3;
        s.email = address();
        s.display_name = "POP";
        s.endpoints["pop3_url"] = std::move(pop3_url);
        // The SMTP endpoint is added only when an SMTP peer is there, so tests that just read mail
        // don't depend on one.
        if (const auto* smtp = testing::smtp_peer()) {
            s.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(smtp->smtps_port);
        }
        return s;
    }
    std::string pop3s_url() const { return "pop3s://localhost:" + std::to_string(peer_->pop3s_port); }
    std::string stls_url() const { return "pop3+starttls://localhost:" + std::to_string(peer_->pop3_port); }

    // The connection check is what gives the provider its credentials and settings; later calls
    // such as sync_folder pass neither. Operands streamed into the assertion are evaluated only
    // when it fails, so error() isn't called on a successful result.
    std::shared_ptr<Pop3Provider> signed_in() const {
        auto p = provider();
        auto check = p->check_connection(credentials(), settings(pop3s_url()), {});
        EXPECT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
        return p;
    }

    void deliver(std::string_view subject, std::string_view body = "Hello.\r\n") const {
        testing::LmtpDelivery lmtp(peer_->lmtp_port);
        lmtp.deliver(address(), testing::test_message(subject, body));
    }

    // Walks the maildrop from `checkpoint` until a call returns nothing; the subjects in the order returned.
    std::vector<std::string> walk(Pop3Provider& p, std::optional<std::string>& checkpoint) const {
        std::vector<std::string> subjects;
        // The bound stops a checkpoint that fails to advance from looping forever.
        for (int call = 0; call < 20; ++call) {
            auto delta = p.sync_folder(inbox(), checkpoint, contracts::SyncWindowAll{}, {});
            EXPECT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
            // EXPECT_TRUE records a failure but carries on, so this break is needed before delta
            // is dereferenced.
            if (!delta) break;
            // Stored before the test for an empty batch, so the caller's checkpoint also takes in
            // the last, empty step and a later walk resumes from there.
            checkpoint = delta->checkpoint;
            if (delta->messages.empty()) break;
            for (const auto& summary : delta->messages) subjects.push_back(summary.subject);
        }
        return subjects;
    }

    // Borrowed from dovecot_peer(); the fixture never frees it.
    const testing::DovecotPeer* peer_ = nullptr;
    std::string user_;
};

TEST_F(Pop3Dovecot, SignsInOverBothTlsFormsAndReportsRefusals) {
    use_user("pop3");
    for (const auto& url : {pop3s_url(), stls_url()}) {
        auto p = provider();
        auto check = p->check_connection(credentials(), settings(url), {});
        ASSERT_TRUE(check.has_value()) << url << ": " << contracts::provider_error_message(check.error());
        EXPECT_EQ(check->identities.at(0).email, address());
        EXPECT_TRUE(p->source_identity({})->value().starts_with("pop3:localhost:"));

        // The same provider that just signed in must refuse a wrong password as an authentication
        // error, not as a TLS or protocol one.
        EXPECT_EQ(p->check_connection(credentials("wrong"), settings(url), {}).error(),
                  ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    }
    // An untrusted certificate is reported with a different text for each form: one when TLS
    // starts with the connection, another when it starts through STLS.
    EXPECT_EQ(provider(false)->check_connection(credentials(), settings(pop3s_url()), {}).error(),
              ProviderError(ProviderError::Tls{texts::kTlsCertificate}));
    EXPECT_EQ(provider(false)->check_connection(credentials(), settings(stls_url()), {}).error(),
              ProviderError(ProviderError::Tls{texts::kPop3TlsCertificate}));
}

TEST_F(Pop3Dovecot, DeliveredMailAppearsOnceAndStaysOnTheServer) {
    use_user("pop1");
    // The body starts with a dot because POP3 doubles a leading dot in transit, and the client has
    // to take the extra one off again.
    for (const char* subject : {"one", "two", "three"}) deliver(subject, ".dotted line\r\nHello.\r\n");
    auto p = signed_in();
    std::optional<std::string> checkpoint;
    EXPECT_EQ(walk(*p, checkpoint), (std::vector<std::string>{"one", "two", "three"}));
    // Walking on from the kept checkpoint returns nothing, so mail already seen is not reported
    // twice.
    EXPECT_TRUE(walk(*p, checkpoint).empty());

    deliver("four");
    deliver("five");
    // Only the two messages delivered since the checkpoint come back, in delivery order.
    EXPECT_EQ(walk(*p, checkpoint), (std::vector<std::string>{"four", "five"}));
    EXPECT_TRUE(walk(*p, checkpoint).empty());

    // Whole messages as the server keeps them (with the delivery's own header fields), dated by its Received field.
    auto page = p->migration_inventory(inbox(), std::nullopt, {});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->items.size(), 5U);
    auto state = p->fetch_message_states(page->items.front(), {});
    ASSERT_TRUE(state.has_value()) << contracts::provider_error_message(state.error());
    // A doubled dot left in place would read "\r\n..dotted line" and not match. The front item
    // must be one of the first three messages, as "four" and "five" have the default body without
    // this line.
    EXPECT_NE(state->mime.view().find("\r\n.dotted line\r\n"), std::string_view::npos);
    EXPECT_NE(state->mime.view().find("Received: "), std::string_view::npos);
    const auto age = std::chrono::system_clock::now() - state->received_at.to_sys();
    // The absolute value allows the server's timestamp to lie slightly ahead of the local clock as
    // well as behind it.
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    auto summaries = p->fetch_summaries(inbox(), std::vector<std::string>{page->items.front().remote_id}, {});
    ASSERT_TRUE(summaries.has_value());
    // The summary's size must equal the byte count of the message as fetched, after dots have been
    // undone.
    EXPECT_EQ(summaries->at(0).size, state->mime.size());

    // Nothing was taken off the server.
    EXPECT_EQ(p->migration_inventory(inbox(), std::nullopt, {})->items.size(), 5U);
    // An empty checkpoint starts from the beginning, so all five messages must be listed again.
    std::optional<std::string> fresh;
    EXPECT_EQ(walk(*p, fresh).size(), 5U);
}

TEST_F(Pop3Dovecot, VerificationFindsTheStlsPortAndSendsThroughSmtp) {
    use_user("pop2");
    const auto* smtp = testing::smtp_peer();
    // Unlike settings(), which leaves SMTP out when there is no peer, this test can't run without
    // one.
    ASSERT_NE(smtp, nullptr);
    auto p = provider();
    contracts::AccountSettings entered = settings("");
    // Replaces the endpoints from settings() with bare host and port entries, as verification has
    // to work out the URL forms itself.
    entered.endpoints = {{"pop3_host", "localhost:" + std::to_string(peer_->pop3_port)},
                         {"smtp_host", "localhost:" + std::to_string(smtp->smtps_port)},
                         {"allow_unencrypted", "true"}};
    // Verification also leaves the provider ready for use: the send and the walks below follow
    // without a separate connection check.
    auto verified = p->verify_account(credentials(), entered, {});
    ASSERT_TRUE(verified.has_value()) << contracts::provider_error_message(verified.error());
    // The map must match exactly, so the host entries and the allow_unencrypted flag are gone from
    // the result. Although unencrypted access was allowed, the POP3 port comes back as a STARTTLS
    // URL because the server offers the upgrade.
    EXPECT_EQ(verified->endpoints,
              (std::map<std::string, std::string>{{"pop3_url", stls_url()},
                                                  {"smtp_url", "smtps://localhost:" + std::to_string(smtp->smtps_port)}}));

    // Sender and recipient are the same user, so the message sent through SMTP ends up in the
    // maildrop that walk() reads.
    const std::string message = "From: " + address() + "\r\nTo: " + address() +
                                "\r\nSubject: sent through smtp\r\nMessage-ID: <pop2-sent@example.test>\r\n\r\nHi.\r\n";
    auto sent = p->send_message(contracts::MessageBytes(message), {false, address(), {address()}}, false, {});
    ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
    std::optional<std::string> checkpoint;
    std::vector<std::string> subjects;
    // Acceptance by SMTP doesn't mean the mail is in the maildrop yet, so the walk is repeated
    // until something arrives, with at most 100 pauses of 100 ms, about ten seconds plus the time
    // of the calls. If nothing comes, the comparison below fails against an empty list.
    for (int attempt = 0; attempt < 100 && subjects.empty(); ++attempt) {
        subjects = walk(*p, checkpoint);
        if (subjects.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"sent through smtp"}));
}

}  // namespace pop3_dovecot_test
}  // namespace quillpost::imap
