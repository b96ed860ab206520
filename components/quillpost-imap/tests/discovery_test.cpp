// Mail server discovery: candidates from an address, SRV ordering, and SRV and MX answers from a real DNS server
// (dnsmasq, started by the CTest fixture) for the test domains of tests/peer/dns-peer.sh.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "peer/dovecot.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/imap/discovery.hpp"

#ifndef QUILLPOST_DNS_PEER_STATE
#error "the test target defines QUILLPOST_DNS_PEER_STATE"
#endif

namespace quillpost::imap {
namespace discovery_test {

using Strings = std::vector<std::string>;

// Surrounding spaces are trimmed and the domain is lowercased, but a tab or a newline is refused
// rather than trimmed. What follows the single @ must hold at least one dot, and its labels take
// neither an underscore, a leading hyphen nor a non-ASCII letter.
TEST(MailCandidates, DomainOfAnAddress) {
    const std::string four_labels =
        std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(63, 'd');
    // The map is keyed by address, so a second case for the same address would be dropped without
    // a word. The 250-letter case breaks two limits at once: a label over 63 bytes and a domain of
    // 254.
    const std::map<std::string, std::optional<std::string>> cases{
        {"  Alice@Example.ORG ", "example.org"},
        {"alice@example.org\n", std::nullopt},
        {"\talice@example.org", std::nullopt},
        {"a@b@example.org", std::nullopt},
        {"@example.org", std::nullopt},
        {"alice@localhost", std::nullopt},
        {"alice@" + std::string(250, 'a') + ".org", std::nullopt},
        // 246 bytes in labels of at most 63: a domain, though a long one.
        {"alice@" + four_labels, four_labels},
        {"alice@ex_ample.org", std::nullopt},
        {"alice@-example.org", std::nullopt},
        {"alice@example.org.", std::nullopt},
        {"alice@exämple.org", std::nullopt},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(email_domain(address), expected) << address;
    }
    const std::string long_ok = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(61, 'd');  // 253 bytes
    EXPECT_EQ(email_domain("x@" + long_ok), long_ok);
    // The extra letter makes the last label 62 bytes, which is still allowed, so only the total of
    // 254 can be the reason for the refusal.
    EXPECT_EQ(email_domain("x@" + long_ok + "d"), std::nullopt);
    // A host is judged more loosely than the domain of an address: a single label without a dot
    // passes here, while alice@localhost has no domain above.
    EXPECT_TRUE(is_valid_mail_host("Mail-1"));
    EXPECT_TRUE(is_valid_mail_host("192.0.2.1"));
    EXPECT_FALSE(is_valid_mail_host(""));
    EXPECT_FALSE(is_valid_mail_host("a..b"));
}

TEST(MailCandidates, HostsFromMxAndConventionalNames) {
    // The two spellings of a.example differ in case and in the trailing dot, and must come out as
    // one host. It stands first because preference 5 goes before 10, whatever the input order.
    const std::vector<MxHost> mx{{10, "b.example."}, {5, "A.Example."}, {5, "a.example"}};
    EXPECT_EQ(mail_host_candidates("d.test", mx),
              (Strings{"a.example", "b.example", "mail.d.test", "imap.d.test", "smtp.d.test", "d.test"}));
    std::vector<MxHost> many;
    for (int i = 0; i < 65; ++i) many.push_back({static_cast<std::uint16_t>(i), "mx" + std::to_string(i) + ".d.test."});
    // With 65 records the whole MX list is ignored, not cut to its first 64, so just the names
    // built from the domain remain.
    EXPECT_EQ(mail_host_candidates("d.test", many), (Strings{"mail.d.test", "imap.d.test", "smtp.d.test", "d.test"}));
    // Back to 64 records, the largest number still used; mx0 leads with preference 0.
    many.pop_back();
    EXPECT_EQ(mail_host_candidates("d.test", many).front(), "mx0.d.test");
    // A label of 64 bytes makes the domain itself invalid, and then not even the conventional
    // names are offered.
    const std::string long_label(64, 'x');
    EXPECT_TRUE(mail_host_candidates(long_label + ".test", {}).empty());
}

TEST(MailCandidates, UrlsPerServiceAndTheProposal) {
    // One host more than the six that are used, so a full list shows the cap.
    const Strings seven{"h1", "h2", "h3", "h4", "h5", "h6", "h7"};
    const auto lists = mail_url_schemes(seven);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lists[i].size(), 6U);
    // The last service has two ports for each host, 587 and 25: 6 hosts give 12 URLs.
    EXPECT_EQ(lists[6].size(), 12U);
    // The order goes by port first: every host is listed at 587 before the first one at 25.
    EXPECT_EQ(mail_url_schemes(Strings{"a", "b"})[6],
              (Strings{"smtp+starttls://a:587", "smtp+starttls://b:587", "smtp+starttls://a:25",
                       "smtp+starttls://b:25"}));
    EXPECT_EQ(mail_url_schemes(Strings{"a"})[2], Strings{"pop3s://a:995"});
    EXPECT_TRUE(mail_url_schemes(Strings{})[0].empty());

    // The index is the service, as in mail_url_schemes: 1 is IMAP with STARTTLS, 3 is POP3 with
    // STARTTLS and 6 is SMTP with STARTTLS. Only POP3 and SMTP are filled at first, so the
    // proposal without a requested kind has to be POP3.
    ServiceLists accepted;
    accepted[3] = {"pop3+starttls://a:110"};
    accepted[6] = {"smtp+starttls://a:587", "smtp+starttls://a:25"};
    auto proposal = probed_account_settings("u@a.test", accepted, std::nullopt);
    ASSERT_TRUE(proposal.has_value());
    EXPECT_EQ(proposal->settings.kind, contracts::AccountKind::Pop3);
    // The first URL of a list wins, so port 587 is proposed and the accepted port 25 is left out.
    EXPECT_EQ(proposal->settings.endpoints, (std::map<std::string, std::string>{
                                                {"pop3_url", "pop3+starttls://a:110"},
                                                {"smtp_url", "smtp+starttls://a:587"}}));
    EXPECT_EQ(proposal->settings.colour, "#0078d4");
    EXPECT_EQ(proposal->suggested_username, "u@a.test");
    // A request for IMAP does not fall back to POP3 when no IMAP URL was accepted.
    EXPECT_FALSE(probed_account_settings("u@a.test", accepted, contracts::AccountKind::Imap).has_value());
    accepted[1] = {"imap+starttls://a:143"};
    // With both kinds accepted and none requested, IMAP is preferred.
    EXPECT_EQ(probed_account_settings("u@a.test", accepted, std::nullopt)->settings.kind, contracts::AccountKind::Imap);
    EXPECT_EQ(probed_account_settings("u@a.test", accepted, contracts::AccountKind::Gmail)->settings.kind,
              contracts::AccountKind::Pop3);
    // An incoming server alone is not enough: without an SMTP URL there is no proposal.
    accepted[6].clear();
    EXPECT_FALSE(probed_account_settings("u@a.test", accepted, std::nullopt).has_value());
}

TEST(SrvOrder, PriorityFirstThenWeightedDraws) {
    contracts::SeededRandom random(7);
    // The weight of 1000 must not lift the record of priority 20 above those of priority 10, as
    // weights count only within one priority.
    const std::vector<SrvRecord> by_priority{{20, 1000, 1, "late"}, {10, 0, 1, "early"}, {10, 0, 2, "early"}};
    const auto urls = srv_urls_of(by_priority, "imaps", random);
    ASSERT_EQ(urls.size(), 3U);
    EXPECT_EQ(urls.back(), "imaps://late:1");

    int heavy_first = 0;
    // A draw falls on 0 to 100, both included, and only 0 takes the record of weight 0, so 10100
    // draws should give heavy first 10000 times. The standard deviation is about 10, which leaves
    // the tolerance of 60 wide; the fixed seed makes each run draw the same.
    for (int draw = 0; draw < 10100; ++draw) {
        auto order = srv_urls_of({{0, 0, 1, "light"}, {0, 100, 1, "heavy"}}, "imaps", random);
        heavy_first += order.front() == "imaps://heavy:1";
    }
    EXPECT_NEAR(heavy_first, 10000, 60);  // 100 in 101
    // Two weights of 0 must share the first place evenly; an order fixed by the input would give 0
    // or 2000 here.
    int a_first = 0;
    for (int draw = 0; draw < 2000; ++draw) {
        a_first += srv_urls_of({{0, 0, 1, "a"}, {0, 0, 1, "b"}}, "imaps", random).front() == "imaps://a:1";
    }
    EXPECT_NEAR(a_first, 1000, 120);
}

// Every record is kept in the order (the JMAP look-up takes all of them, for rules of its own), the heavier of one
// priority first as often as its share of the weights says.
TEST(SrvOrder, EveryRecordIsOrderedByPriorityThenByWeightedDraws) {
    contracts::SeededRandom random(3);
    int heavy_first = 0;
    for (int draw = 0; draw < 2000; ++draw) {
        // The weights add up to 100, so a draw has 101 values: 0 to 30 take light and 31 to 100
        // take heavy, and 2000 * 70 / 101 is about 1386.
        const auto ordered = srv_order({{5, 1, 1, "later"}, {0, 30, 1, "light"}, {0, 70, 1, "heavy"}}, random);
        ASSERT_EQ(ordered.size(), 3U);
        EXPECT_EQ(ordered.back().target, "later");
        heavy_first += ordered.front().target == "heavy";
    }
    EXPECT_NEAR(heavy_first, 1386, 90);  // 70 in 101 (a draw of 0 takes the lighter, sorted first)
    // Neither duplicates nor a count above 64 are dropped here, unlike in srv_urls_of.
    const auto many = srv_order(std::vector<SrvRecord>(70, SrvRecord{0, 1, 1, "h"}), random);
    EXPECT_EQ(many.size(), 70U);
}

TEST(SrvOrder, UnusableTargetsAndLimits) {
    contracts::SeededRandom random(1);
    // The first four records are unusable: port 0, the root target, an underscore and a name of
    // 254 bytes. The others still hold more than four different endpoints, so the 4 expected below
    // is the cap on URLs.
    const std::vector<SrvRecord> records{{0, 0, 0, "zero-port."},  {0, 0, 1, "."},  {0, 0, 1, "bad_label."},
                                         {0, 0, 1, std::string(254, 'a')}, {0, 0, 1, "Mixed.Case."},
                                         {0, 0, 1, "mixed.case"}, {0, 0, 2, "mixed.case"}, {0, 0, 1, "b"},
                                         {0, 0, 1, "c"},          {0, 0, 1, "d"}};
    auto urls = srv_urls_of(records, "smtps", random);
    EXPECT_EQ(urls.size(), 4U);
    for (const auto& url : urls) {
        EXPECT_EQ(url.find("zero-port"), std::string::npos);
        EXPECT_EQ(url.find("bad_label"), std::string::npos);
    }
    // The trailing dot is removed but the target keeps its case.
    EXPECT_EQ(srv_urls_of({{0, 0, 1, "Mixed.Case."}}, "smtps", random), Strings{"smtps://Mixed.Case:1"});
    EXPECT_TRUE(srv_urls_of({{0, 0, 1, "."}}, "smtps", random).empty());
    // 64 records are still read, and equal ones become a single URL; one more record and the whole
    // answer is ignored.
    std::vector<SrvRecord> many(64, SrvRecord{0, 0, 1, "h"});
    EXPECT_EQ(srv_urls_of(many, "smtps", random), Strings{"smtps://h:1"});
    many.push_back(SrvRecord{0, 0, 1, "h"});
    EXPECT_TRUE(srv_urls_of(many, "smtps", random).empty());
}

class DnsDiscovery : public ::testing::Test {
  protected:
    // A fatal assertion in SetUp keeps the test body from running, so the tests never query with
    // options that were not filled in.
    void SetUp() override {
        auto state = testing::read_peer_state(QUILLPOST_DNS_PEER_STATE);
        ASSERT_TRUE(state.has_value()) << "no DNS server: run through ctest, whose fixture starts it";
        options_.servers = "127.0.0.1:" + (*state)["DNS_PORT"];
        // The options hold a pointer to the fixture's own generator, which lives as long as they
        // do.
        options_.random = &random_;
        // The server answers every name of these tests: a lost answer is a loaded machine, not what is tested.
        options_.limit = std::chrono::seconds(60);
        options_.query_timeout = std::chrono::seconds(20);
    }
    contracts::SeededRandom random_{3};
    DnsDiscoveryOptions options_;
};

TEST_F(DnsDiscovery, SrvAndMxAnswersOfTheTestDomain) {
    const auto found = discover_mail_srv("example.test", options_);
    EXPECT_EQ(found.srv_urls[0], Strings{"imaps://imap.example.test:993"});
    // Fatal, since the elements are indexed below.
    ASSERT_EQ(found.srv_urls[1].size(), 3U);
    EXPECT_EQ(found.srv_urls[1].back(), "imap+starttls://backup.example.test:143");
    // The two of priority 10 (weights 5 and 0) in a weighted order; the server may change the target's case.
    Strings first_two{found.srv_urls[1][0], found.srv_urls[1][1]};
    for (auto& url : first_two) url = contracts::text::to_ascii_lower(url);
    // Sorted because the weighted draw may put either of the two first.
    std::ranges::sort(first_two);
    EXPECT_EQ(first_two, (Strings{"imap+starttls://imap.example.test:143", "imap+starttls://mail.example.test:143"}));
    EXPECT_EQ(found.srv_urls[2], Strings{"pop3s://mail.example.test:995"});
    EXPECT_TRUE(found.srv_urls[3].empty());  // the root target: no POP3 with STLS here
    EXPECT_EQ(found.srv_urls[4], Strings{"smtps://smtp.example.test:465"});
    EXPECT_EQ(found.srv_urls[5], Strings{"smtps://smtp.example.test:465"});
    EXPECT_EQ(found.srv_urls[6], Strings{"smtp+starttls://smtp.elsewhere.test:587"});
    // The flags run parallel to srv_urls, one for each URL: smtp.elsewhere.test lies outside
    // example.test, while the three IMAP targets lie inside it.
    EXPECT_EQ(found.srv_outside_domain[6], std::vector<bool>{true});
    EXPECT_EQ(found.srv_outside_domain[1], (std::vector<bool>{false, false, false}));
    // The MX hosts come first, then the conventional names. SRV targets do not join this list:
    // backup.example.test is absent.
    EXPECT_EQ(found.hosts, (Strings{"mx1.example.test", "mx2.example.test", "mail.example.test", "imap.example.test",
                                    "smtp.example.test", "example.test"}));
}

TEST_F(DnsDiscovery, OversizedAnswersAndAbsentNamesGiveNothing) {
    const auto many = discover_mail_srv("many.test", options_);
    EXPECT_TRUE(many.srv_urls[0].empty());
    // The names built from the domain need no usable answer, so they remain when the records are
    // refused.
    EXPECT_EQ(many.hosts, (Strings{"mail.many.test", "imap.many.test", "smtp.many.test", "many.test"}));
    const auto absent = discover_mail_srv("absent.test", options_);
    for (const auto& list : absent.srv_urls) EXPECT_TRUE(list.empty());
    EXPECT_EQ(absent.hosts.size(), 4U);
}

TEST_F(DnsDiscovery, HostAddressesComeFromTheServerAndAnUnknownNameFailsAtOnce) {
    EXPECT_EQ(lookup_host_addresses("mail.example.test", options_), Strings{"127.0.0.1"});
    // Neither case nor a trailing dot changes the look-up.
    EXPECT_EQ(lookup_host_addresses("Mail.Example.Test.", options_), Strings{"127.0.0.1"});
    // A name the server does not know, inside its zone or outside it, is answered at once and never looked up
    // elsewhere ("localhost.localdomain" and the build host's own name would resolve through the system).
    char own_name[256] = {};
    ::gethostname(own_name, sizeof own_name - 1);
    for (const std::string& name : Strings{"absent.test", "nowhere.example", "localhost.localdomain", own_name}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(lookup_host_addresses(name, options_), std::nullopt) << name;
        // One second is far below the query timeout of 20, so a pass means that the answer itself
        // ended the look-up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << name;
    }
}

TEST(DnsDiscoverySilent, AServerThatNeverAnswersEndsInTheLimit) {
    // The socket is bound but never read. Queries to it vanish without an error, whereas a closed
    // port could be reported as unreachable and end the wait early.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address was bound with port 0, so the system picked a free port, which getsockname
    // writes back for the server option.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    DnsDiscoveryOptions options;
    options.servers = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    options.limit = std::chrono::milliseconds(400);
    options.query_timeout = std::chrono::milliseconds(150);
    const auto started = std::chrono::steady_clock::now();
    const auto found = discover_mail_srv("example.test", options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (const auto& list : found.srv_urls) EXPECT_TRUE(list.empty());
    EXPECT_EQ(found.hosts, (Strings{"mail.example.test", "imap.example.test", "smtp.example.test", "example.test"}));
    EXPECT_EQ(lookup_host_addresses("mail.example.test", options), std::nullopt);
    // Loopback names never reach a server, so the silent one cannot hold them up.
    EXPECT_EQ(lookup_host_addresses("localhost", options), (Strings{"127.0.0.1", "::1"}));
    EXPECT_EQ(lookup_host_addresses("db.LOCALHOST.", options), (Strings{"127.0.0.1", "::1"}));
    // The clock was not restarted, so these 3 seconds cover the discovery and all three address
    // look-ups.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ::close(fd);
}

}  // namespace discovery_test
}  // namespace quillpost::imap
