// The set-up's server-trust check against a name server that changes its answer after the check (DNS rebinding): a
// proposal whose servers were public asks nothing, and its password then never reaches this computer, whatever the
// name server answers when the set-up connects. A proposal on this computer asks, and once confirmed connects.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/imap/discovery.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/accounts/public_servers.hpp"
#include "quillpost/sync/scheduler/connection_check.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace server_rebinding_test {

using namespace std::chrono_literals;
using contracts::AccountKind;
using contracts::ProbeResult;

// A name server on loopback UDP that answers every A question with `public_address` until flipped, then with
// 127.0.0.1, as a rebinding name server does (TTL 0); names under "lan.test" are 127.0.0.1 from the start. Other
// questions get an empty answer.
class FlippingNameServer {
  public:
    FlippingNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FlippingNameServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FlippingNameServer(const FlippingNameServer&) = delete;
    FlippingNameServer& operator=(const FlippingNameServer&) = delete;

    void flip() { flipped_ = true; }
    [[nodiscard]] std::string servers() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] contracts::HostLookup lookup() const {
        imap::DnsDiscoveryOptions options;
        options.servers = servers();
        options.limit = 2000ms;
        return [options](std::string_view host) { return imap::lookup_host_addresses(host, options); };
    }

  private:
    void serve() {
        std::array<std::uint8_t, 512> query{};
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const auto got = ::recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                        &from_length);
            if (got < 12) continue;
            // The question: labels up to the root, then its type and class.
            std::size_t at = 12;
            std::string name;
            while (at < static_cast<std::size_t>(got) && query[at] != 0) {
                const std::size_t label = query[at];
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(&query[at + 1]), label);
                at += label + 1;
            }
            at += 1;
            if (at + 4 > static_cast<std::size_t>(got)) continue;
            const bool a_question = query[at] == 0 && query[at + 1] == 1;
            at += 4;
            std::vector<std::uint8_t> reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(at));
            reply[2] = 0x84 | (query[2] & 0x01);  // an authoritative answer, recursion as asked
            reply[3] = 0x80;
            reply[6] = 0;
            reply[7] = a_question ? 1 : 0;
            for (int i = 8; i < 12; ++i) reply[static_cast<std::size_t>(i)] = 0;
            if (a_question) {
                const bool local = name.ends_with("lan.test") || flipped_;
                const std::array<std::uint8_t, 4> address =
                    local ? std::array<std::uint8_t, 4>{127, 0, 0, 1} : std::array<std::uint8_t, 4>{93, 184, 216, 34};
                const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
                reply.insert(reply.end(), std::begin(record), std::end(record));
                reply.insert(reply.end(), address.begin(), address.end());
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> flipped_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP listener on 127.0.0.1 that counts the connections it is given and closes each at once.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                ++accepted_;
                ::close(client);
            }
        });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ServerRebinding : public ::testing::Test {
  protected:
    void SetUp() override { contracts::net::forget_public_servers(); }
    void TearDown() override { contracts::net::forget_public_servers(); }

    // Discovery of `address` whose mail probe proposes `host` for IMAP and SMTP; the hosts are checked through the
    // flipping name server.
    std::expected<ProbeResult, CoreError> discover(const std::string& address, const std::string& host) {
        AccountDiscovery discovery;
        discovery.network.dns_servers = dns_.servers();
        const std::string port = std::to_string(listener_.port());
        discovery.probes.workspace = [](std::string_view, const contracts::CancelToken&) {
            return std::optional<ProbeResult>();
        };
        discovery.probes.google_hosted = [](std::string_view, const contracts::CancelToken&) { return false; };
        discovery.probes.exchange = discovery.probes.workspace;
        discovery.probes.mail_servers = [address, host, port](std::string_view, const contracts::CancelToken&) {
            ProbeResult result;
            result.kind = result.settings.kind = AccountKind::Imap;
            result.settings.email = result.settings.display_name = address;
            result.settings.sync_window = contracts::SyncWindowAll{};
            result.settings.endpoints = {{"imap_url", "imaps://" + host + ":" + port},
                                         {"smtp_url", "smtps://" + host + ":" + port}};
            result.needs = {"password"};
            return std::optional<ProbeResult>(std::move(result));
        };
        return await_on(runtime_, discover_account(runtime_.pool.get_executor(), address, discovery), 10s);
    }

    // The set-up's sign-in with the proposal's settings, resolving through the same name server.
    std::expected<contracts::AccountSettings, CoreError> sign_in(const ProbeResult& proposal) {
        sync::ProviderFactoryOptions options;
        options.imap.lookup = dns_.lookup();
        options.imap.limits.connect = 3s;
        const auto factory = sync::make_provider_factory(std::move(options));
        const contracts::Credentials password{contracts::CredentialsPassword{"ann", "secret"}};
        return await_on(runtime_,
                        sync::verify_account_connection(*factory, proposal.settings, password,
                                                        sync::ConnectionCheckScope{runtime_.pool.get_executor(), &timers_}),
                        20s);
    }

    FlippingNameServer dns_;
    Listener listener_;
    contracts::ManualClock clock_;
    rt::ManualTimers timers_{clock_};
    Runtime runtime_{4};
};

TEST_F(ServerRebinding, AnAnswerThatTurnsToThisComputerAfterTheCheckReachesNothing) {
    auto proposal = discover("ann@rebind.test", "mail.rebind.test");
    ASSERT_TRUE(proposal) << proposal.error().message;
    // The check saw a public address: nothing to confirm.
    EXPECT_EQ(proposal->needs, std::vector<std::string>{"password"});

    dns_.flip();
    ASSERT_EQ(dns_.lookup()("mail.rebind.test"), std::vector<std::string>{"127.0.0.1"});
    const auto signed_in = sign_in(*proposal);
    EXPECT_FALSE(signed_in.has_value());
    EXPECT_EQ(listener_.accepted(), 0);
}

TEST_F(ServerRebinding, AServerOnThisComputerIsConfirmedAndThenReached) {
    auto proposal = discover("ann@lan.test", "mail.lan.test");
    ASSERT_TRUE(proposal) << proposal.error().message;
    EXPECT_EQ(proposal->needs, (std::vector<std::string>{"password", "confirm_servers"}));

    // The user confirmed: the set-up connects (the listener ends the connection before any TLS).
    const auto signed_in = sign_in(*proposal);
    EXPECT_FALSE(signed_in.has_value());
    EXPECT_GE(listener_.accepted(), 1);
}

// The check's result is kept with the account: after a restart over the same data folder (the marks of the earlier
// process gone with it), a later connection of the account still refuses an answer that turned to this computer,
// while an account whose servers the user confirmed keeps reaching them; removing the account takes its result
// along.
TEST_F(ServerRebinding, TheCheckIsKeptWithTheAccountAcrossARestart) {
    auto checked = discover("ann@rebind.test", "mail.rebind.test");
    ASSERT_TRUE(checked) << checked.error().message;
    auto confirmed = discover("ann@lan.test", "mail.lan.test");
    ASSERT_TRUE(confirmed) << confirmed.error().message;

    CoreFixture f;
    LocalId public_account;
    LocalId local_account;
    {
        Core& core = f.started();
        const contracts::Credentials password{contracts::CredentialsPassword{"ann", "secret"}};
        auto added = f.await(add_account(core, checked->settings, password));
        ASSERT_TRUE(added) << added.error().message;
        public_account = added->id;
        added = f.await(add_account(core, confirmed->settings, password));
        ASSERT_TRUE(added) << added.error().message;
        local_account = added->id;
        f.core.reset();
    }
    contracts::net::forget_public_servers();  // what the next process starts with
    f.started();
    auto stored = store::get_account_settings(f.store(), public_account);
    ASSERT_TRUE(stored);
    auto stored_local = store::get_account_settings(f.store(), local_account);
    ASSERT_TRUE(stored_local);
    EXPECT_EQ(store::read_public_servers(f.store()), std::vector<std::string>{"mail.rebind.test"});

    dns_.flip();
    ProbeResult later;
    later.settings = *stored;
    EXPECT_FALSE(sign_in(later).has_value());
    EXPECT_EQ(listener_.accepted(), 0);
    later.settings = *stored_local;
    EXPECT_FALSE(sign_in(later).has_value());  // the listener ends the connection before any TLS
    EXPECT_GE(listener_.accepted(), 1);

    ASSERT_TRUE(store::mark_account_for_removal(f.store(), public_account, std::nullopt));
    ASSERT_TRUE(store::purge_removed_account(f.store(), public_account, std::nullopt));
    EXPECT_EQ(store::read_public_servers(f.store()), std::vector<std::string>{});
}

}  // namespace server_rebinding_test
}  // namespace quillpost::core::testing
