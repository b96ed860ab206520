// Endpoint probes: the six encrypted schemes against the test Dovecot and SMTP peer, the refusals and server
// misbehaviour against scripted servers, the limits of a list of probes, and discovery end to end (the loopback
// DNS server's live.test domain points at the peers; the HTTPS server's good.test document names them).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "discovery/probe.hpp"
#include "fakes/fake_imap_server.hpp"
#include "fakes/fake_smtp_dialogue.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/imap/discovery.hpp"
#include "quillpost/imap/endpoint_probe.hpp"
#include "texts.hpp"

#ifndef QUILLPOST_DNS_PEER_STATE
#error "the test target defines QUILLPOST_DNS_PEER_STATE"
#endif
#ifndef QUILLPOST_HTTPS_PEER_STATE
#error "the test target defines QUILLPOST_HTTPS_PEER_STATE"
#endif

namespace quillpost::imap {
namespace endpoint_probe_test {

using namespace std::chrono_literals;
using contracts::ProviderError;
using testing::FakeConnection;
using testing::FakeImapServer;
using Urls = std::set<std::string>;

std::string at(std::string_view scheme, std::uint16_t port) {
    return std::string(scheme) + "://localhost:" + std::to_string(port);
}

// Loopback listeners that accept every connection and never say a word; they count connections, and how many
// were open at the same time.
class SilentListeners {
  public:
    // Opens one listening socket per count on the loopback interface. ports_ keeps the order of
    // creation and is complete before the thread starts, so a caller may read it without a lock.
    explicit SilentListeners(int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Zeroed, so sin_port is 0 and the kernel picks a free port at bind; getsockname then
            // reads back which one it chose.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(fd, 64);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            listeners_.push_back(fd);
            ports_.push_back(ntohs(address.sin_port));
        }
        // Started last, because serve() reads listeners_ without a lock and the constructor must
        // have finished filling it.
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentListeners() {
        // The flag is set first and the thread joined next: serve() notices the flag after at most
        // one 10 ms poll, and only once it has ended may the descriptors be closed and open_ be
        // read from here.
        stopping_ = true;
        thread_.join();
        for (int fd : listeners_) ::close(fd);
        for (int fd : open_) ::close(fd);
    }
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    int accepted() const { return accepted_; }
    int most_open() const { return most_open_; }

  private:
    // One thread does all the accepting and reading. Each round polls the listeners first and the
    // open connections after them, then builds the list of connections that survive into the next
    // round.
    void serve() {
        while (!stopping_) {
            std::vector<pollfd> polled;
            for (int fd : listeners_) polled.push_back({fd, POLLIN, 0});
            for (int fd : open_) polled.push_back({fd, POLLIN, 0});
            // The 10 ms timeout bounds how long the destructor waits. On a timeout or an error the
            // round is dropped and open_ stays as it was.
            if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
            std::vector<int> still_open;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                const bool ready = polled[i].revents != 0;
                // Position tells the two kinds apart: with 20 listeners, entries 0 to 19 are
                // listening sockets and entry 20 is the first client connection.
                if (i < listeners_.size()) {
                    if (ready) {
                        still_open.push_back(::accept(polled[i].fd, nullptr, nullptr));
                        ++accepted_;
                    }
                    continue;
                }
                char byte;
                // recv gives 0 when the client has closed and a negative value on an error; both
                // drop the connection. One byte is enough per round, since poll reports the socket
                // again while more is waiting.
                if (ready && ::recv(polled[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ::close(polled[i].fd);
                } else {
                    still_open.push_back(polled[i].fd);  // a client's command is swallowed unanswered
                }
            }
            open_ = std::move(still_open);
            // Taken at the end of a round, after its accepts and closes, so a connection that
            // ended and one that began within the same round do not count as overlapping. Only
            // this thread writes the maximum, so reading and then storing it loses no update.
            most_open_ = std::max<int>(most_open_, static_cast<int>(open_.size()));
        }
    }
    std::vector<int> listeners_;
    std::vector<std::uint16_t> ports_;
    // Belongs to the serving thread until it is joined; the destructor touches it only after that.
    std::vector<int> open_;
    // The flag and the two counters below are atomic because the test's thread and the serving
    // thread use them at the same time.
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> most_open_{0};
    std::thread thread_;
};

// Shared ground for tests that need the real peers. The Dovecot peer's CA, certificate and key
// also serve the scripted servers, so a probe that trusts roots_ can finish TLS with either kind.
// A failed assertion in SetUp keeps the test body from running with null peers.
class EndpointProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        dovecot_ = testing::dovecot_peer();
        smtp_ = testing::smtp_peer();
        ASSERT_TRUE(dovecot_ && smtp_) << "no peers: run through ctest, whose fixture starts them";
        // The same CA is kept in two forms: PEM text in options_ for the probes of a list, and
        // parsed in roots_ for single probes.
        options_.extra_trust_anchors_pem = {dovecot_->ca_pem};
        roots_ = TrustRoots::from_pem(options_.extra_trust_anchors_pem);
        cert_ = dovecot_->dir + "/tls/server.pem";
        key_ = dovecot_->dir + "/tls/server.key";
    }
    // One probe against a scripted server on localhost, with the test CA.
    contracts::ProviderResult<void> probe(std::string_view scheme, FakeImapServer& server,
                                          std::chrono::milliseconds limit = 3000ms) {
        // The limit becomes a fixed point in time at the call, so connecting, TLS and the whole
        // dialogue share it rather than getting 3 seconds apiece.
        return probe_mail_endpoint(at(scheme, server.port()), roots_, contracts::system_clock(), {},
                                   std::chrono::steady_clock::now() + limit);
    }
    // Secures the server's side of a connection with the peer's certificate. Scripts go on only
    // when it returns true.
    bool tls(FakeConnection& c) const { return c.start_tls(cert_, key_); }

    const testing::DovecotPeer* dovecot_ = nullptr;
    const testing::SmtpPeer* smtp_ = nullptr;
    EndpointProbeOptions options_;
    TrustRoots roots_;
    std::string cert_, key_;
};

TEST_F(EndpointProbe, TheSixEncryptedSchemesPassAgainstRealServers) {
    const Urls real{at("imaps", dovecot_->imaps_port), at("imap+starttls", dovecot_->imap_port),
                    at("pop3s", dovecot_->pop3s_port), at("pop3+starttls", dovecot_->pop3_port),
                    at("smtps", smtp_->smtps_port),    at("smtp+starttls", smtp_->submission_port)};
    // Starts with the six good URLs and adds six that must leave the result unchanged. The result
    // is a set, so the good URL given twice appears in it once.
    std::vector<std::string> urls(real.begin(), real.end());
    urls.push_back(at("imap", dovecot_->imap_port));                                   // plain: refused
    urls.push_back(at("IMAPS", dovecot_->imaps_port));                                 // upper case: refused
    urls.push_back(at("imaps", dovecot_->imap_port));                                  // TLS on a plain port
    urls.push_back(at("pop3s", dovecot_->imaps_port));                                 // the wrong protocol
    urls.push_back("smtp+starttls://127.0.0.1:" + std::to_string(smtp_->smtps_port));  // STARTTLS on a TLS port
    urls.push_back(at("imaps", dovecot_->imaps_port));                                 // twice
    EXPECT_EQ(probe_mail_endpoints(urls, {}, options_), real);
    // Without the test CA no server is trusted.
    EXPECT_TRUE(probe_mail_endpoints({real.begin(), real.end()}, {}, EndpointProbeOptions{}).empty());
    // A list of probes returns just the URLs that passed; a single probe is needed to see that the
    // reason is the certificate.
    const auto untrusted = probe_mail_endpoint(at("imaps", dovecot_->imaps_port), TrustRoots{},
                                               contracts::system_clock(), {}, std::chrono::steady_clock::now() + 3s);
    EXPECT_EQ(untrusted.error(), ProviderError(ProviderError::Tls{texts::kTlsCertificate}));
}

TEST_F(EndpointProbe, AGivenLookupResolvesEveryProbeAndNothingFallsBackToTheSystem) {
    const Urls real{at("imaps", dovecot_->imaps_port), at("pop3+starttls", dovecot_->pop3_port),
                    at("smtps", smtp_->smtps_port)};
    // Guards asked, as probes of one list can run at the same time and call the lookup from
    // different threads.
    std::mutex mutex;
    std::vector<std::string> asked;
    EndpointProbeOptions options = options_;
    options.lookup = [&](std::string_view host) -> std::optional<std::vector<std::string>> {
        std::lock_guard lock(mutex);
        asked.emplace_back(host);
        return std::vector<std::string>{"127.0.0.1"};
    };
    EXPECT_EQ(probe_mail_endpoints({real.begin(), real.end()}, {}, options), real);
    // One question for each of the three probes, though they share a host. The order in which they
    // ran does not matter, since the three entries are equal.
    EXPECT_EQ(asked, std::vector<std::string>(3, "localhost"));

    // A lookup that knows no name fails every probe at once, though the system's resolver knows localhost.
    options.lookup = [](std::string_view) { return std::optional<std::vector<std::string>>(); };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe_mail_endpoints({real.begin(), real.end()}, {}, options).empty());
    // Well below the time a probe would take if it waited for its limit, so a failed lookup has to
    // end it directly.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(EndpointProbe, UnencryptedOrMalformedUrlsAreRefusedWithoutAConnection) {
    // A real listener stands behind every URL, so a probe that did connect would be counted.
    SilentListeners listener(1);
    const auto port = std::to_string(listener.ports().front());
    const ProviderError refused = contracts::protocol_error(texts::kDiscoveryNeedsEncryption);
    // Covers plain schemes, an upper-case scheme, no scheme, a scheme without slashes and a scheme
    // that is not for mail. They share one error, so a caller cannot tell a misspelt scheme from
    // an unencrypted one.
    for (const std::string& url :
         {"imap://127.0.0.1:" + port, "pop3://127.0.0.1:" + port, "smtp://127.0.0.1:" + port,
          "IMAPS://127.0.0.1:" + port, "127.0.0.1:" + port, "smtps:127.0.0.1:" + port, "https://127.0.0.1:" + port}) {
        EXPECT_EQ(probe_mail_endpoint(url, roots_, contracts::system_clock(), {}, std::chrono::steady_clock::now() + 1s)
                      .error(),
                  refused)
            << url;
    }
    // The scheme is right here and the path is what fails, so the error is a different one.
    EXPECT_EQ(probe_mail_endpoint("imaps://127.0.0.1:" + port + "/INBOX", roots_, contracts::system_clock(), {},
                                  std::chrono::steady_clock::now() + 1s)
                  .error(),
              contracts::protocol_error(texts::kHostnameWithoutPath));
    // Gives the listener's thread time to accept a connection that might be waiting; without the
    // pause a count of 0 could just mean it had not looked yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.accepted(), 0);
}

TEST_F(EndpointProbe, SmtpRefusalsAndMechanisms) {
    using testing::smtp_dialogue;
    const std::string kPlainEhlo = "250-fake.test\r\n250-STARTTLS\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n";
    // Before the upgrade: the greeting, EHLO and STARTTLS; then the secured half with its own rules.
    const auto upgrade_then = [&](testing::SmtpRules after) {
        return [this, after](FakeConnection& c) {
            c.send("220 fake.test ESMTP\r\n");
            c.read_line();
            c.send("250-fake.test\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n");
            c.read_line();
            c.send("220 go ahead\r\n");
            if (tls(c)) smtp_dialogue(c, after, "");
        };
    };
    struct Case {
        const char* what;
        FakeImapServer::Script script;
        std::optional<std::string_view> error;  // none: passes
        // Also false for the cases that fail before TLS: there the client's last line must not be
        // QUIT.
        bool quit = false;                      // QUIT was sent after the second EHLO
    };
    // The first three end before the upgrade. The other four reach the second EHLO and differ in
    // its AUTH offer or in what QUIT meets: bearer tokens alone do not pass, the older
    // "AUTH=LOGIN" spelling does, and a hang-up on QUIT does not undo a pass.
    const std::vector<Case> cases{
        {"greeting 554", [&](FakeConnection& c) { smtp_dialogue(c, {}, "554 no service\r\n"); }, texts::kSmtpNotReady},
        {"STARTTLS 454",
         [&](FakeConnection& c) {
             smtp_dialogue(c, {{"EHLO", kPlainEhlo}, {"STARTTLS", "454 later\r\n"}});
         },
         texts::kSmtpNotReady},
        {"no STARTTLS offered", [&](FakeConnection& c) { smtp_dialogue(c); }, texts::kSmtpStartTlsUnavailable},
        {"only XOAUTH2 after TLS", upgrade_then({{"EHLO", "250-fake.test\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n"}}),
         texts::kSmtpNoAuthenticatedSubmission, true},
        {"AUTH only before TLS", upgrade_then({{"EHLO", "250-fake.test\r\n250 SIZE 1000\r\n"}}),
         texts::kSmtpNoAuthenticatedSubmission, true},
        {"QUIT unanswered", upgrade_then({{"EHLO", "250-fake.test\r\n250 AUTH=LOGIN\r\n"}, {"QUIT", testing::kHangUp}}),
         std::nullopt, true},
        {"CRAM-MD5 counts", upgrade_then({{"EHLO", "250-fake.test\r\n250 AUTH SCRAM-SHA-256 CRAM-MD5\r\n"}}),
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        FakeImapServer server({c.script});
        const auto outcome = probe("smtp+starttls", server);
        if (c.error) {
            ASSERT_FALSE(outcome.has_value()) << c.what;
            EXPECT_EQ(outcome.error(), contracts::protocol_error(quillpost::contracts::UserText::verbatim(*c.error))) << c.what;
        } else {
            EXPECT_TRUE(outcome.has_value()) << c.what;
        }
        // The script must have ended before its recorded lines are read, or the last command could
        // still be missing.
        server.join();
        const auto lines = server.lines(0);
        // Compares two booleans, so it fails both when an expected QUIT is missing and when an
        // unexpected one was sent. No lines at all counts as no QUIT.
        EXPECT_EQ(!lines.empty() && lines.back() == "QUIT", c.quit) << c.what;
        // A probe learns which mechanisms are offered but must not try one, since it has no
        // credentials to send.
        for (const auto& line : lines) EXPECT_FALSE(line.starts_with("AUTH")) << c.what;
    }
}

TEST_F(EndpointProbe, ImapAndPop3Answers) {
    struct Case {
        const char* what;
        const char* scheme;
        FakeImapServer::Script script;
        std::optional<ProviderError> error;
    };
    // Scripts that need TLS capture this for the certificate and return early if the handshake
    // fails. The IMAP ones echo the tag the client chose, as a tagged reply is matched to its
    // command by that tag.
    const std::vector<Case> cases{
        {"IMAP STARTTLS answered NO", "imap+starttls",
         [](FakeConnection& c) {
             c.send("* OK ready\r\n");
             auto [tag, rest] = c.command();
             c.send(tag + " NO not now\r\n");
             c.wait_for_close();
         },
         contracts::protocol_error(texts::kStartTlsUnavailable)},
        {"CAPABILITY answered BAD", "imaps",
         [this](FakeConnection& c) {
             if (!tls(c)) return;
             c.send("* OK ready\r\n");
             auto [tag, rest] = c.command();
             c.send(tag + " BAD what\r\n");
             c.wait_for_close();
         },
         contracts::protocol_error(texts::kProbeNoCapability)},
        {"CAPABILITY answered OK after STARTTLS, whatever it lists", "imap+starttls",
         [this](FakeConnection& c) {
             c.send("* OK ready\r\n");
             auto [tag, rest] = c.command();
             // The tagged OK and the stray line leave in one send, so the client may receive both
             // before it starts TLS. The probe must still pass, which means the clear bytes
             // neither break the handshake nor stand in for the CAPABILITY answer.
             c.send(tag + " OK begin\r\n* stray bytes sent in clear\r\n");
             if (!tls(c)) return;
             // The second command arrives inside TLS and may carry a new tag, so it is read
             // afresh.
             auto [tag2, rest2] = c.command();
             c.send("* CAPABILITY NOTHING-USEFUL\r\n" + tag2 + " OK done\r\n");
             c.wait_for_close();
         },
         std::nullopt},
        {"POP3 QUIT answered -ERR", "pop3s",
         [this](FakeConnection& c) {
             if (!tls(c)) return;
             c.send("+OK\r\n");
             c.read_line();
             c.send("-ERR no\r\n");
             c.wait_for_close();
         },
         contracts::protocol_error(texts::kPop3Refused)},
        {"POP3 bare +OK greeting", "pop3s",
         [this](FakeConnection& c) {
             if (!tls(c)) return;
             c.send("+OK\r\n");
             // Answers QUIT and nothing else: a client that sent another command first would get
             // no +OK and the probe would not pass.
             if (c.read_line() == "QUIT") c.send("+OK bye\r\n");
             c.wait_for_close();
         },
         std::nullopt},
        {"POP3 greeting -ERR", "pop3+starttls",
         [](FakeConnection& c) {
             c.send("-ERR busy\r\n");
             c.wait_for_close();
         },
         contracts::protocol_error(texts::kPop3InvalidGreeting)},
    };
    for (const auto& c : cases) {
        FakeImapServer server({c.script});
        const auto outcome = probe(c.scheme, server);
        if (c.error) {
            ASSERT_FALSE(outcome.has_value()) << c.what;
            EXPECT_EQ(outcome.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(outcome.has_value()) << c.what;
        }
        server.join();
        for (const auto& line : server.lines(0)) {
            // Searched for anywhere in the line, because an IMAP command follows a tag. POP3
            // commands have no tag, so the check below looks at the start.
            EXPECT_EQ(line.find("LOGIN"), std::string::npos) << c.what;
            EXPECT_FALSE(line.starts_with("USER") || line.starts_with("PASS")) << c.what;
        }
    }
}

TEST_F(EndpointProbe, AFloodOfUntaggedDataEndsAtTheByteBudget) {
    // Without this, a write to the closed connection could raise SIGPIPE and end the whole test
    // process. The setting is process-wide and stays in force for tests that run afterwards.
    std::signal(SIGPIPE, SIG_IGN);  // the flood goes on writing after the client has gone
    FakeImapServer server({[&](FakeConnection& c) {
        if (!tls(c)) return;
        c.send("* OK ready\r\n");
        // 5 + 1000 + 2 = 1007 bytes a line, so the thousand lines come to about 1 MB, and none of
        // them is the tagged reply the client waits for.
        const std::string line = "* OK " + std::string(1000, 'x') + "\r\n";
        for (int i = 0; i < 1000; ++i) c.send(line);
        c.wait_for_close();  // never completes: only the budget (or the time limit) ends the probe
    }});
    const auto started = std::chrono::steady_clock::now();
    // The limit is far above the 5 seconds checked below, so a quick end cannot be put down to the
    // deadline.
    const auto outcome = probe("imaps", server, 20000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the budget, not the time limit, ended it
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), contracts::protocol_error(texts::kProbeNoCapability));
}

// The listener never speaks, so no probe can pass and the result is empty in all three calls. What
// tells them apart is how many connections were made.
TEST(EndpointProbes, ListLimits) {
    SilentListeners listener(1);
    const std::string url = "imaps://127.0.0.1:" + std::to_string(listener.ports().front());
    EndpointProbeOptions options;
    options.probe_limit = 200ms;
    EXPECT_TRUE(probe_mail_endpoints({}, {}, options).empty());
    // One URL over the limit refuses the whole list instead of cutting it to 64. The 65 entries
    // are identical, so the length is judged before duplicates are removed.
    EXPECT_TRUE(probe_mail_endpoints(std::vector<std::string>(65, url), {}, options).empty());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.accepted(), 0);
    EXPECT_TRUE(probe_mail_endpoints(std::vector<std::string>(64, url), {}, options).empty());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.accepted(), 1);  // a URL given many times is probed once
}

// Twenty different ports keep the URLs distinct, so none is dropped as a duplicate. Each probe
// connects and then waits for a TLS answer that never comes until its 400 ms are over.
TEST(EndpointProbes, SixteenAtOnceEachWithinItsOwnLimit) {
    SilentListeners listeners(20);
    std::vector<std::string> urls;
    for (auto port : listeners.ports()) urls.push_back("smtps://127.0.0.1:" + std::to_string(port));
    EndpointProbeOptions options;
    options.probe_limit = 400ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe_mail_endpoints(urls, {}, options).empty());
    const auto took = std::chrono::steady_clock::now() - started;
    // Two waves: 16 probes cut off together, then the last 4.
    EXPECT_GE(took, 800ms);
    // Two waves need 2 x 400 = 800 ms, which leaves as much again for a slow machine. One after
    // another, the twenty would take 8 seconds.
    EXPECT_LT(took, 1600ms);
    std::this_thread::sleep_for(50ms);
    // The last four did connect, so their time began with their own start and had not been used up
    // by the first wave.
    EXPECT_EQ(listeners.accepted(), 20);
    EXPECT_EQ(listeners.most_open(), 16);
}

// Adds the loopback DNS and HTTPS servers to the mail peers. The base SetUp runs first, as these
// tests also use its peers and options_.
class Discovery : public EndpointProbe {
  protected:
    void SetUp() override {
        EndpointProbe::SetUp();
        auto dns = testing::read_peer_state(QUILLPOST_DNS_PEER_STATE);
        auto https = testing::read_peer_state(QUILLPOST_HTTPS_PEER_STATE);
        ASSERT_TRUE(dns && https) << "no DNS or HTTPS server: run through ctest, whose fixture starts them";
        dns_.servers = "127.0.0.1:" + (*dns)["DNS_PORT"];
        dead_port_ = (*dns)["DEAD_PORT"];
        // Sends the document fetch to the loopback server whatever the mail domain is, so
        // good.test need not exist in public DNS.
        autoconfig_.connect_to = "127.0.0.1:" + (*https)["HTTPS_PORT"];
        autoconfig_.ca_pem = testing::read_text_file((*https)["HTTPS_CA_PEM"]);
    }
    DnsDiscoveryOptions dns_;
    AutoconfigOptions autoconfig_;
    // The port of an SRV target that must fail its probe.
    std::string dead_port_;
};

TEST_F(Discovery, SrvAnswersProbedAlongsideTheDocumentGiveTheServersThatAnswer) {
    const std::string address = "ann@live.test";
    const auto domain = email_domain(address);
    ASSERT_EQ(domain, "live.test");
    const auto found = discover_mail_srv(*domain, dns_);
    // The dead server is listed ahead of the live one, so discovery has to probe past a failure
    // and not settle for the first answer.
    ASSERT_EQ(found.srv_urls[0],
              (std::vector<std::string>{"imaps://localhost:" + dead_port_, at("imaps", dovecot_->imaps_port)}));
    EXPECT_EQ(found.srv_outside_domain[0], (std::vector<bool>{true, true}));  // localhost is not in live.test
    // The lists are joined for probing, which loses the service each URL came from; found keeps
    // the grouping for the step below.
    std::vector<std::string> all;
    for (const auto& list : found.srv_urls) all.insert(all.end(), list.begin(), list.end());

    AutoconfigDownload download(*domain, address, std::nullopt, autoconfig_);
    AutoconfigSlot slot;
    const auto accepted = probe_alongside_autoconfig(all, download, slot, {}, options_);
    // Filters a copy of the grouped lists, so every service keeps its index and the order of its
    // URLs even when nothing in it passed.
    ServiceLists answered = found.srv_urls;
    for (auto& list : answered) std::erase_if(list, [&](const std::string& url) { return !accepted.contains(url); });
    // The position stands for the service, so the empty sixth list has to stay: without it the
    // STARTTLS submission URL would move from seventh place to sixth.
    const ServiceLists expected{{{at("imaps", dovecot_->imaps_port)},
                                 {at("imap+starttls", dovecot_->imap_port)},
                                 {at("pop3s", dovecot_->pop3s_port)},
                                 {at("pop3+starttls", dovecot_->pop3_port)},
                                 {at("smtps", smtp_->smtps_port)},
                                 {},
                                 {at("smtp+starttls", smtp_->submission_port)}}};
    EXPECT_EQ(answered, expected);
    // No document for live.test: whenever the download ended, it ended without a proposal.
    if (slot) {
        EXPECT_FALSE(slot->has_value());
    }
    EXPECT_FALSE(download.wait().has_value());

    // With no kind asked for, the proposal is IMAP, and the TLS-from-the-start URLs are taken
    // although the STARTTLS ones answered too.
    const auto imap = probed_account_settings(address, answered, std::nullopt);
    ASSERT_TRUE(imap.has_value());
    EXPECT_EQ(imap->settings.endpoints,
              (std::map<std::string, std::string>{{"imap_url", at("imaps", dovecot_->imaps_port)},
                                                  {"smtp_url", at("smtps", smtp_->smtps_port)}}));
    // The same answers give a POP3 proposal once that kind is asked for, so the choice lies in
    // this call and not in the probing.
    const auto pop3 = probed_account_settings(address, answered, contracts::AccountKind::Pop3);
    ASSERT_TRUE(pop3.has_value());
    EXPECT_EQ(pop3->settings.endpoints.at("pop3_url"), at("pop3s", dovecot_->pop3s_port));
}

TEST_F(Discovery, ADocumentsServersStandWhenBothAnswer) {
    const std::string address = "ann@good.test";
    const auto domain = split_autoconfig_address(address);
    ASSERT_TRUE(domain.has_value());
    AutoconfigDownload download(*domain, address, std::nullopt, autoconfig_);
    AutoconfigSlot slot;
    // Nothing to probe from DNS here: the step returns at once and leaves a running download alone.
    EXPECT_TRUE(probe_alongside_autoconfig({}, download, slot, {}, options_).empty());
    // Blocks until the download has ended; the proposal comes from here and does not depend on
    // slot.
    const auto proposal = download.wait();
    ASSERT_TRUE(proposal.has_value());
    std::vector<std::string> urls;
    // The keys, such as imap_url, are dropped, because a probe takes its protocol from the URL's
    // scheme.
    for (const auto& [key, url] : proposal->settings.endpoints) urls.push_back(url);
    const Urls expected{at("imaps", dovecot_->imaps_port), at("smtps", smtp_->smtps_port)};
    EXPECT_EQ(probe_mail_endpoints(urls, {}, options_), expected);
}

TEST_F(Discovery, ADocumentsHostIsResolvedByAGivenLookupOnly) {
    const auto port = autoconfig_.connect_to->substr(autoconfig_.connect_to->rfind(':') + 1);
    AutoconfigOptions options = autoconfig_;
    // A name that only the lookup below can turn into an address, so a successful fetch proves the
    // lookup was used.
    options.connect_to = "peer.test:" + port;
    std::mutex mutex;
    std::vector<std::string> asked;
    options.lookup = [&](std::string_view host) -> std::optional<std::vector<std::string>> {
        std::lock_guard lock(mutex);
        asked.emplace_back(host);
        if (host == "peer.test") return std::vector<std::string>{"127.0.0.1"};
        return std::nullopt;
    };
    const auto found = fetch_mail_autoconfig("good.test", "ann@good.test", std::nullopt, {}, options);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->settings.endpoints.at("imap_url"), at("imaps", dovecot_->imaps_port));
    // all_of is true for an empty list, so this check is what gives the next one its meaning.
    EXPECT_FALSE(asked.empty());
    EXPECT_TRUE(std::ranges::all_of(asked, [](const std::string& host) { return host == "peer.test"; }));

    // Refused by the lookup, no location is asked, though the system could resolve the name.
    options.connect_to = "localhost:" + port;
    // The lookup still knows nothing but peer.test, so localhost is now refused. Falling back to
    // the system would reach the running HTTPS server and find the document.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch_mail_autoconfig("good.test", "ann@good.test", std::nullopt, {}, options).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace endpoint_probe_test
}  // namespace quillpost::imap
