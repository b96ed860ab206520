#pragma once
// The fixture of the tests that run the provider against the test Dovecot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "peer/dovecot.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace quillpost::imap::testing {

constexpr contracts::LocalId kAccount{3};

class ImapDovecot : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_ = chosen_peer();
        ASSERT_NE(peer_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        // Every test here is alice on the one server, and the processes CTest runs at once reached her mailbox list
        // together: under a dozen of them Dovecot answered a new name's CREATE with "[ALREADYEXISTS]" and a folder's
        // SELECT with "Mailbox was deleted under us". One test at a time holds her account; the lock goes with the
        // process, however it ends. The lock file lies in the server's own folder, which goes with it.
        turn_ = ::open((peer_->dir + "/alice.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(turn_, 0) << "the account's lock file";
        while (::flock(turn_, LOCK_EX) != 0) ASSERT_EQ(errno, EINTR) << "the account's lock";
    }
    void TearDown() override {
        if (turn_ >= 0) ::close(turn_);
        turn_ = -1;
    }
    // The server of these tests: the fixture's first Dovecot unless a test's fixture names another.
    [[nodiscard]] virtual const DovecotPeer* chosen_peer() const { return dovecot_peer(); }

    std::shared_ptr<contracts::AccountProvider> provider(bool trust_test_ca = true) const {
        ImapProviderOptions options;
        if (trust_test_ca) options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        return make_imap_provider(kAccount, std::move(options));
    }
    std::string imaps_url() const { return "imaps://localhost:" + std::to_string(peer_->imaps_port); }

    // A provider that passed its connection check over implicit TLS.
    std::shared_ptr<contracts::AccountProvider> signed_in(const contracts::Credentials& who = alice()) const {
        auto p = provider();
        auto check = p->check_connection(who, imap_account(imaps_url()), {});
        EXPECT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
        return p;
    }

    // A folder name of this test alone. The tests of this binary run in parallel processes, and a process id comes
    // back within one server's life (a machine may count only to 32,768, and a build spends thousands), so a random
    // word drawn once per process stands beside it.
    static std::string unique(std::string_view base) {
        static std::atomic<int> counter{0};
        static const std::string process = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
        return std::string(base) + "-" + process + "-" + std::to_string(counter++);
    }

    static contracts::RemoteRef ref(std::string remote_id) { return {kAccount, std::move(remote_id), std::nullopt}; }

    void deliver(const std::string& folder, std::string_view subject, std::string_view body = "Hello.\r\n") const {
        LmtpDelivery lmtp(peer_->lmtp_port);
        lmtp.deliver("alice+" + folder + "@example.test", test_message(subject, body));
    }

    // The server's own view, through doveadm: the UIDs of a mailbox, ascending.
    std::vector<std::uint32_t> uids_on_server(const std::string& mailbox, const std::string& user = "alice") const {
        std::istringstream lines(peer_->doveadm_output("search -u " + user + "@example.test mailbox '" + mailbox + "' ALL"));
        std::vector<std::uint32_t> uids;
        std::string guid;
        std::uint32_t uid = 0;
        while (lines >> guid >> uid) uids.push_back(uid);
        std::ranges::sort(uids);
        return uids;
    }
    // The flags of one message as the server lists them ("\Seen $Junk Work"), \Recent left out.
    std::vector<std::string> flags_on_server(const std::string& mailbox, std::uint32_t uid,
                                             const std::string& user = "alice") const {
        const std::string out = peer_->doveadm_output("fetch -u " + user + "@example.test flags mailbox '" + mailbox +
                                                      "' uid " + std::to_string(uid));
        std::istringstream words(out.substr(out.find(':') == std::string::npos ? out.size() : out.find(':') + 1));
        std::vector<std::string> flags;
        for (std::string word; words >> word;) {
            if (word != "\\Recent") flags.push_back(word);
        }
        return flags;
    }
    std::vector<std::string> mailboxes_on_server(const std::string& user = "alice") const {
        std::istringstream lines(peer_->doveadm_output("mailbox list -u " + user + "@example.test"));
        std::vector<std::string> names;
        for (std::string line; std::getline(lines, line);) names.push_back(line);
        return names;
    }
    // Stores a message straight into a mailbox, as another client would.
    void save_on_server(const std::string& mailbox, std::string_view message, const std::string& user = "alice") const {
        const std::string command = "doveadm -c " + peer_->dir + "/dovecot.conf save -u " + user +
                                    "@example.test -m '" + mailbox + "'";
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fwrite(message.data(), 1, message.size(), pipe);
        ASSERT_EQ(::pclose(pipe), 0);
    }

    const DovecotPeer* peer_ = nullptr;
    int turn_ = -1;
};

inline const contracts::RemoteFolder* find(const std::vector<contracts::RemoteFolder>& folders,
                                          std::string_view remote_id) {
    auto it = std::ranges::find(folders, remote_id,
                                [](const contracts::RemoteFolder& f) -> const std::string& { return f.remote.remote_id; });
    return it == folders.end() ? nullptr : &*it;
}

}  // namespace quillpost::imap::testing
