// The sync actor of an IMAP account on the private Dovecot while it downloads every body for offline use: a flag
// change made meanwhile reaches the server before the downloads end, and the downloads then go on.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer/dovecot.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/actor.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync::testing {
namespace {

using namespace std::chrono_literals;

// Runs the real IMAP provider against the Dovecot peer, while the store, the worker, the runtime
// and the account come from RoundFixture. Messages enter by LMTP and flags are read back through
// doveadm, so neither check passes through the client under test.
class DovecotOfflineDownloads : public RoundFixture {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, which is why the helpers below use
    // `peer_` without testing it for null.
    void SetUp() override {
        peer_ = imap::testing::dovecot_peer();
        ASSERT_NE(peer_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    }

    // Adds the peer's CA to the trust anchors before the provider is made. A failed connection
    // check is recorded with EXPECT, so the provider is returned even then and the test runs on,
    // already failed.
    std::shared_ptr<contracts::AccountProvider> sign_in() {
        imap::ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        auto provider = imap::make_imap_provider(account_, std::move(options));
        auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer_->imaps_port));
        settings.email = kAddress;
        auto check = provider->check_connection(contracts::CredentialsPassword{kAddress, "secret"}, settings, {});
        EXPECT_TRUE(check) << contracts::provider_error_message(check.error());
        return provider;
    }
    // `count` messages of about 30 KB in the Inbox, four deliveries at a time.
    void fill(int count) {
        (void)peer_->doveadm("expunge -u " + std::string(kAddress) + " mailbox INBOX all");
        std::string body;
        // A line is 74 letters plus CR LF, 76 bytes, so 400 of them make 30,400 bytes.
        for (int line = 0; line < 400; ++line) body += std::string(74, static_cast<char>('a' + line % 26)) + "\r\n";
        std::vector<std::thread> senders;
        for (int part = 0; part < 4; ++part) {
            // Part p takes p, p + 4, p + 8 and so on: for 1000 messages that is 250 a thread, with
            // no number sent twice. `part` is captured by value because the loop goes on changing
            // it; `body` and `count` are shared by reference, which holds because the threads are
            // joined before the function returns.
            senders.emplace_back([&, part] {
                imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
                for (int i = part; i < count; i += 4) {
                    lmtp.deliver(kAddress, imap::testing::test_message("yield-" + std::to_string(i), body));
                }
            });
        }
        for (auto& sender : senders) sender.join();
    }
    std::int64_t number(const std::string& sql) {
        return sync::testing::read_number(*store_.handle, sql, {account_});
    }
    std::int64_t bodies() { return number("SELECT count(*) FROM messages WHERE account_id=?1 AND body_cached=1"); }
    // Asks the server and not the local store, where the flag is set at once. The header search
    // matches substrings: among yield-0 to yield-999, "yield-999" finds one message, while
    // "yield-99" would find eleven.
    bool flagged_on_server(const std::string& subject) const {
        const auto out = peer_->doveadm_output("-f tab fetch -u " + std::string(kAddress) +
                                               " flags mailbox INBOX HEADER Subject " + subject);
        return out.find("\\Flagged") != std::string::npos;
    }

    static constexpr const char* kAddress = "nina@example.test";
    const imap::testing::DovecotPeer* peer_ = nullptr;
};

TEST_F(DovecotOfflineDownloads, AFlagChangeMadeWhileBodiesDownloadReachesTheServerBeforeTheyEnd) {
    constexpr int kMessages = 1000;  // one batch
    fill(kMessages);
    contracts::MailDownloadPolicy every_body{.download_on_open = false, .window = contracts::SyncWindowAll{}};
    ASSERT_TRUE(store::save_mail_download_policy(*store_.handle, account_, every_body));
    ActorEnvironment environment{worker_,
                                 runtime_.pool.get_executor(),
                                 runtime_.io.get_executor(),
                                 &contracts::runtime::system_timers(),
                                 std::make_shared<RoundSteps>(),
                                 contracts::runtime::FairSemaphore::create(4),
                                 RoundLimits{}};
    auto actor = spawn_sync_actor(environment, sign_in(), account_);

    // The first run of the batch is stored; four more are to come.
    ASSERT_TRUE(runtime_.run_until([&] { return bodies() > 0; }, 120s));
    const auto target = number("SELECT min(id) FROM messages WHERE account_id=?1 AND subject='yield-999'");
    const std::array one{contracts::LocalId(target)};
    contracts::FlagsPatch patch;
    patch.flagged = true;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(store::set_message_flags(*store_.handle, one, patch, true));
    // The change is stored before the actor is woken; woken first, it could look for work and find
    // none.
    actor.wake->notify_one();

    // Read before the server is asked, so it excludes bodies that arrive while doveadm runs. A
    // count taken afterwards could reach 1000 although the flag got there earlier.
    std::int64_t stored = 0;
    ASSERT_TRUE(runtime_.run_until(
        [&] {
            stored = bodies();
            return flagged_on_server("yield-999");
        },
        60s));
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("flag_wait_ms", static_cast<int>(waited * 1000));
    RecordProperty("bodies_when_flagged", static_cast<int>(stored));
    EXPECT_LT(stored, kMessages) << "the change waited " << waited << " s";
    // The downloads go on after the change, to the last body.
    EXPECT_TRUE(runtime_.run_until([&] { return bodies() == kMessages; }, 120s)) << bodies();
}

}  // namespace
}  // namespace quillpost::sync::testing
