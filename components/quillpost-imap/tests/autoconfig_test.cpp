// Autoconfiguration documents: the reader on small documents, and the download from a real HTTPS server (nginx,
// started by the CTest fixture with tests/peer/https-peer.sh) serving good, hostile and slow documents.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "discovery/autoconfig_document.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/imap/autoconfig.hpp"

#ifndef QUILLPOST_HTTPS_PEER_STATE
#error "the test target defines QUILLPOST_HTTPS_PEER_STATE"
#endif

namespace quillpost::imap {
namespace autoconfig_test {

using Endpoints = std::map<std::string, std::string>;
using contracts::AccountKind;

// Values go in unescaped, so a case can pass a reference such as &host; or &#9; and the reader
// meets it as markup. An empty type leaves the attribute out altogether, which is how a server
// without a type is made.
std::string server(std::string_view element, std::string_view type, std::string_view host, std::string_view port,
                   std::string_view socket, std::string_view user) {
    std::string out = "<" + std::string(element);
    if (!type.empty()) out += " type=\"" + std::string(type) + "\"";
    out += "><hostname>" + std::string(host) + "</hostname><port>" + std::string(port) + "</port><socketType>" +
           std::string(socket) + "</socketType><username>" + std::string(user) + "</username></" +
           std::string(element) + ">";
    return out;
}
// The default user name is the same placeholder that out() uses. A pair is only proposed when both
// user names agree, so cases that leave the defaults alone never fail for that reason.
std::string in(std::string_view type, std::string_view host, std::string_view port, std::string_view socket,
               std::string_view user = "%EMAILADDRESS%") {
    return server("incomingServer", type, host, port, socket, user);
}
std::string out(std::string_view host, std::string_view port, std::string_view socket,
                std::string_view user = "%EMAILADDRESS%") {
    return server("outgoingServer", "smtp", host, port, socket, user);
}
// The order of the inner text matters: incoming servers split by an outgoing one form a second
// run, which the reader refuses.
std::string provider(std::string_view inner) {
    return "<emailProvider id=\"x\">" + std::string(inner) + "</emailProvider>";
}
// The root name goes into both the opening and the closing tag, so a case with another root name
// stays well-formed.
std::string document(std::string_view providers, std::string_view root = "clientConfig") {
    return "<?xml version=\"1.0\"?>\n<" + std::string(root) + " version=\"1.1\">" + std::string(providers) + "</" +
           std::string(root) + ">";
}

// The endpoints of the proposal, or an empty map for none.
Endpoints endpoints_of(std::string_view text, std::optional<AccountKind> wanted = std::nullopt,
                       std::string_view address = "ann@d.test") {
    // A refused document and a proposal without endpoints both come back as an empty map. The
    // tables below therefore write {} where nothing may be proposed.
    auto proposal = read_autoconfig_xml(address, text, wanted);
    return proposal ? proposal->settings.endpoints : Endpoints{};
}

// A usable outgoing server for the cases about incoming ones: with it in place, an empty result
// can't be blamed on the outgoing side.
const std::string kSmtp = out("smtp.d.test", "465", "SSL");

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}
// A chain of `depth` elements, each holding only the next.
std::string nested(std::size_t depth, std::string_view prefix = "") {
    // The innermost element closes itself, so a depth of 3 gives two opening tags, one empty
    // element and two closing tags. The depth must be at least 1, because depth - 1 is unsigned
    // and would wrap at 0. A prefix is passed with its colon, as in "c:".
    const std::string name(prefix.empty() ? "w" : std::string(prefix) + "w");
    return repeated("<" + name + ">", depth - 1) + "<" + name + "/>" + repeated("</" + name + ">", depth - 1);
}


// Each row offers more or less than one good pair and names the pair that must win. Encryption and
// protocol are ranked rather than taken in document order: an SSL server listed second beats a
// STARTTLS one listed first, and IMAP over STARTTLS still beats POP3 over SSL.
TEST(AutoconfigReader, ChoosesTheBestPairOfTheFirstUsableProvider) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<AccountKind> wanted;
        Endpoints expected;
    };
    // In the row of unusable servers each incoming entry has one flaw of its own: a plain socket,
    // port 0, a placeholder as host name, a trailing dot, no type. Accepting even one of them
    // would pair it with the good outgoing server and fill the map.
    const std::vector<Case> cases{
        {"any root name",
         document(provider(in("imap", "i.d.test", "993", "SSL") + kSmtp), "anything"),
         std::nullopt,
         {{"imap_url", "imaps://i.d.test:993"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
        {"SSL before STARTTLS",
         document(provider(in("imap", "a.d.test", "143", "STARTTLS") + in("imap", "b.d.test", "993", "SSL") + kSmtp)),
         std::nullopt,
         {{"imap_url", "imaps://b.d.test:993"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
        {"IMAP before POP3",
         document(provider(in("pop3", "p.d.test", "995", "SSL") + in("imap", "i.d.test", "143", "STARTTLS") + kSmtp)),
         std::nullopt,
         {{"imap_url", "imap+starttls://i.d.test:143"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
        {"POP3 wanted",
         document(provider(in("imap", "i.d.test", "993", "SSL") + in("pop3", "p.d.test", "110", "STARTTLS") + kSmtp)),
         AccountKind::Pop3,
         {{"pop3_url", "pop3+starttls://p.d.test:110"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
        {"IMAP wanted, only POP3",
         document(provider(in("pop3", "p.d.test", "995", "SSL") + kSmtp)),
         AccountKind::Imap,
         {}},
        {"unusable incoming servers",
         document(provider(in("imap", "i.d.test", "993", "plain") + in("imap", "i.d.test", "0", "SSL") +
                           in("imap", "%EMAILDOMAIN%", "993", "SSL") + in("imap", "i.d.test.", "993", "SSL") +
                           in("", "i.d.test", "993", "SSL") + kSmtp)),
         std::nullopt,
         {}},
        {"a later SSL submission replaces the first usable one",
         document(provider(in("imap", "i.d.test", "993", "SSL") + out("s1.d.test", "25", "plain") +
                           out("s2.d.test", "587", "STARTTLS") + out("s3.d.test", "465", "SSL"))),
         std::nullopt,
         {{"imap_url", "imaps://i.d.test:993"}, {"smtp_url", "smtps://s3.d.test:465"}}},
        {"user names differ: the second provider yields",
         document(provider(in("imap", "a.d.test", "993", "SSL") + out("a.d.test", "465", "SSL", "%EMAILLOCALPART%")) +
                  provider(in("imap", "b.d.test", "993", "SSL") + out("b.d.test", "465", "SSL"))),
         std::nullopt,
         {{"imap_url", "imaps://b.d.test:993"}, {"smtp_url", "smtps://b.d.test:465"}}},
        {"no outgoing server", document(provider(in("imap", "i.d.test", "993", "SSL"))), std::nullopt, {}},
        {"empty user name",
         document(provider(in("imap", "i.d.test", "993", "SSL", "") + out("s.d.test", "465", "SSL", ""))),
         std::nullopt,
         {}},
        {"values trimmed, character references resolved",
         document(provider("<incomingServer type=\"imap\"><hostname>\n  &#x69;.d.test </hostname><port> 993</port>"
                           "<socketType><![CDATA[SSL]]></socketType><username>%EMAILADDRESS%</username>"
                           "<authentication>a</authentication><authentication>b</authentication></incomingServer>" +
                           kSmtp)),
         std::nullopt,
         {{"imap_url", "imaps://i.d.test:993"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
        {"declared namespace prefixes",
         "<c:clientConfig xmlns:c=\"urn:x\"><c:emailProvider>" + in("imap", "i.d.test", "993", "SSL") + kSmtp +
             "</c:emailProvider></c:clientConfig>",
         std::nullopt,
         {{"imap_url", "imaps://i.d.test:993"}, {"smtp_url", "smtps://smtp.d.test:465"}}},
    };
    // EXPECT keeps the loop going after a mismatch, so one run reports every failing row by its
    // name.
    for (const auto& c : cases) EXPECT_EQ(endpoints_of(c.text, c.wanted), c.expected) << c.what;
}

TEST(AutoconfigReader, UnreadableAndHostileDocumentsGiveNothing) {
    const std::string good = provider(in("imap", "i.d.test", "993", "SSL") + kSmtp);
    // The unaltered document has to be readable first. Otherwise the rows below could pass because
    // of a mistake in the shared text and not because of what each row changes.
    ASSERT_FALSE(endpoints_of(document(good)).empty());
    // Limits are crossed from a known start. The root, the provider and the 31 elements of
    // nested(31) make 33 levels, and kAutoconfigMaxBytes spaces after a complete document exceed
    // the size limit by the length of that document. The prefix rows show that a declaration
    // counts only for its own element and those inside it.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"document type", "<!DOCTYPE clientConfig>" + document(good)},
        {"entity declaration in a comment", document(good) + "<!-- <!ENTITY e 'x'> -->"},
        {"undeclared entity", document(provider(in("imap", "&host;", "993", "SSL") + kSmtp))},
        {"second run of incoming servers",
         document(provider(in("imap", "i.d.test", "993", "SSL") + kSmtp + in("imap", "j.d.test", "993", "SSL")))},
        {"second run of providers", document(good + "<other/>" + good)},
        {"hostname twice",
         document(provider("<incomingServer type=\"imap\"><hostname>i.d.test</hostname><hostname>j.d.test</hostname>"
                           "<port>993</port><socketType>SSL</socketType><username>u</username></incomingServer>" +
                           kSmtp))},
        {"missing user name",
         document(provider("<incomingServer type=\"imap\"><hostname>i.d.test</hostname><port>993</port>"
                           "<socketType>SSL</socketType></incomingServer>" +
                           kSmtp))},
        {"port out of range", document(provider(in("imap", "i.d.test", "65536", "SSL") + kSmtp))},
        {"port not a number", document(provider(in("imap", "i.d.test", "-1", "SSL") + kSmtp))},
        {"no provider", document("")},
        {"not well-formed", document(good).substr(0, 60)},
        {"two root elements", document(good) + "<x/>"},
        {"undeclared prefix", "<c:clientConfig>" + good + "</c:clientConfig>"},
        {"invalid UTF-8", document(good) + "<!-- \xff -->"},
        {"over 1 MiB", document(good) + std::string(kAutoconfigMaxBytes, ' ')},
        {"undeclared prefix on a server", document(provider("<x:incomingServer type=\"imap\"/>" + kSmtp))},
        {"prefix declared on a sibling only",
         document("<a xmlns:x=\"urn:x\"/>" + provider(in("imap", "i.d.test", "993", "SSL") + kSmtp) +
                  "<x:b/>")},
        {"prefix declared below its use",
         document(provider("<x:a><b xmlns:x=\"urn:x\"/></x:a>" + in("imap", "i.d.test", "993", "SSL") + kSmtp))},
        {"nested 33 deep", document(provider(nested(31) + in("imap", "i.d.test", "993", "SSL") + kSmtp))},
        {"ten thousand and one elements",
         document(provider(in("imap", "i.d.test", "993", "SSL") + kSmtp) + repeated("<x/>", 10000))},
    };
    for (const auto& [what, text] : cases) EXPECT_EQ(endpoints_of(text), Endpoints{}) << what;
    // The document is good here, so only the address can be the reason for the refusal.
    EXPECT_FALSE(read_autoconfig_xml("not an address", document(good), std::nullopt).has_value());
    // Within the bounds, and with a prefix declared far up, a document is read.
    EXPECT_FALSE(endpoints_of("<c:clientConfig xmlns:c=\"urn:x\"><c:emailProvider>" + nested(25, "c:") +
                              in("imap", "i.d.test", "993", "SSL") + kSmtp + "</c:emailProvider></c:clientConfig>")
                     .empty());
}

// A megabyte of nested elements, each with a prefix to check against every ancestor, is turned away in one pass,
// well within the five seconds that the download itself may take.
TEST(AutoconfigReader, AMegabyteOfNestedPrefixedElementsIsRefusedAtOnce) {
    // Without the declaration the prefix is already unknown at the root. With it each prefix is
    // valid but declared only at the root, so a search that climbs from each element would take
    // longer the deeper it gets.
    for (const std::string_view declared : {"", " xmlns:p=\"urn:p\""}) {
        std::string text = "<?xml version=\"1.0\"?>\n<p:clientConfig" + std::string(declared) + ">";
        const std::string open = "<p:emailProvider>", close = "</p:emailProvider>";
        // The 200 bytes held back cover the XML declaration and the root's two tags. An opening
        // and a closing tag take 17 + 18 = 35 bytes, so a limit of 1,048,576 bytes gives 1,048,376
        // / 35 = 29,953 levels.
        const std::size_t depth = (kAutoconfigMaxBytes - 200) / (open.size() + close.size());
        text.reserve(kAutoconfigMaxBytes);
        for (std::size_t i = 0; i < depth; ++i) text += open;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        text += "</p:clientConfig>";
        // A text over the limit would be refused for its size, and the test would say nothing
        // about nesting.
        ASSERT_LE(text.size(), kAutoconfigMaxBytes);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(endpoints_of(text), Endpoints{}) << declared;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << declared;
    }
}

TEST(AutoconfigReader, UserNamePlaceholders) {
    // Both servers get their own user name, and a marker text stands for no proposal, so that a
    // refusal can't be mistaken for an empty suggestion. The mixed-case address shows that its
    // spelling is kept.
    const auto user = [](std::string_view in_user, std::string_view out_user) -> std::string {
        const auto text =
            document(provider(in("imap", "i.d.test", "993", "SSL", in_user) + out("s.d.test", "465", "SSL", out_user)));
        auto proposal = read_autoconfig_xml("Ann.Lee@Mail.D.test", text, std::nullopt);
        return proposal ? proposal->suggested_username : "<none>";
    };
    EXPECT_EQ(user("%EMAILLOCALPART%", "%EMAILLOCALPART%"), "Ann.Lee");
    EXPECT_EQ(user("%EMAILADDRESS%", "%EMAILLOCALPART%@%EMAILDOMAIN%"), "Ann.Lee@Mail.D.test");
    // A placeholder is replaced wherever it occurs, not just the first time, and the result
    // matches a name spelled out in full.
    EXPECT_EQ(user("x-%EMAILDOMAIN%-%EMAILDOMAIN%", "x-Mail.D.test-Mail.D.test"), "x-Mail.D.test-Mail.D.test");
    EXPECT_EQ(user("%EMAILADDRESS%", "%EMAILLOCALPART%"), "<none>");
    // Both names are equal, so the refusal comes from the tab that the reference resolves to and
    // not from a mismatch.
    EXPECT_EQ(user("a&#9;b", "a&#9;b"), "<none>");  // a control character
}

TEST(AutoconfigAddress, StricterRuleAndLocations) {
    // Success returns the domain alone, in the case it was typed.
    EXPECT_EQ(split_autoconfig_address("ann@Mail.D"), "Mail.D");
    EXPECT_EQ(split_autoconfig_address("a@b@d.test"), std::nullopt);
    EXPECT_EQ(split_autoconfig_address("@d.test"), std::nullopt);
    EXPECT_EQ(split_autoconfig_address("a nn@d.test"), std::nullopt);
    EXPECT_EQ(split_autoconfig_address("ann@d.test\u00a0"), std::nullopt);
    EXPECT_EQ(split_autoconfig_address("ann@d_x.test"), std::nullopt);
    EXPECT_EQ(split_autoconfig_address("ann@d.test."), std::nullopt);
    // The labels stop at 63 characters, so in the two checks below only the total length can
    // decide: 4 * 63 + 52 letters and 4 dots make 308.
    const std::string domain = std::string(63, 'd') + "." + std::string(63, 'e') + "." + std::string(63, 'f') + "." +
                               std::string(63, 'g') + "." + std::string(52, 'h');  // 308 bytes: no 253-byte limit
    const std::string local(11, 'a');
    EXPECT_EQ(split_autoconfig_address(local + "@" + domain), domain);         // 320 bytes
    EXPECT_EQ(split_autoconfig_address(local + "a@" + domain), std::nullopt);  // 321 bytes
    // Comparing whole arrays fixes the order of the locations as well as their text.
    EXPECT_EQ(autoconfig_urls("d.test"),
              (std::array<std::string, 3>{"https://autoconfig.d.test/mail/config-v1.1.xml",
                                          "https://d.test/.well-known/autoconfig/mail/config-v1.1.xml",
                                          "https://d.test/mail/config-v1.1.xml"}));
    // The scheme comes from the protocol and the socket type together, and the host keeps its
    // capital letter.
    AutoconfigServer entry{"imap", "I.d.test", 143, "STARTTLS", "u"};
    EXPECT_EQ(autoconfig_server_url("imap", entry), "imap+starttls://I.d.test:143");
}

// Sends requests for whatever domain a test names to the one local server through connect_to. The
// domain still decides which document is served and which name the certificate must carry.
class AutoconfigDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on the
        // members set below.
        auto state = testing::read_peer_state(QUILLPOST_HTTPS_PEER_STATE);
        ASSERT_TRUE(state.has_value()) << "no HTTPS server: run through ctest, whose fixture starts it";
        dir_ = (*state)["HTTPS_DIR"];
        options_.connect_to = "127.0.0.1:" + (*state)["HTTPS_PORT"];
        options_.ca_pem = testing::read_text_file((*state)["HTTPS_CA_PEM"]);
        // Generous for a loaded machine; the slow document's case sets its own limit.
        options_.request_limit = std::chrono::seconds(60);
        // good_endpoints() dereferences both peers without a check, so their absence has to stop
        // the test here.
        ASSERT_NE(testing::dovecot_peer(), nullptr);
        ASSERT_NE(testing::smtp_peer(), nullptr);
    }
    // Reads options_ at the moment of the call, so a test changes a limit, a target or a callback
    // by assigning to options_ beforehand.
    std::optional<SettingsProposal> fetch(std::string_view domain) {
        const std::string address = "ann@" + std::string(domain);
        return fetch_mail_autoconfig(domain, address, std::nullopt, {}, options_);
    }
    Endpoints good_endpoints() const {
        // The peers' ports are known only at run time, so the expected addresses are put together
        // from their state.
        return {{"imap_url", "imaps://localhost:" + std::to_string(testing::dovecot_peer()->imaps_port)},
                {"smtp_url", "smtps://localhost:" + std::to_string(testing::smtp_peer()->smtps_port)}};
    }
    std::string dir_;
    // GoogleTest builds a new fixture object for each test, so a changed limit or callback doesn't
    // carry over into the next one.
    AutoconfigOptions options_;
};

TEST_F(AutoconfigDownloadTest, GoodDocumentsFromAnyLocation) {
    const auto good = fetch("good.test");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->settings.endpoints, good_endpoints());
    EXPECT_EQ(good->suggested_username, "ann@good.test");
    // 404 at the first location and 500 at the second do not stop the third.
    const auto mixed = fetch("mixed.test");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->settings.endpoints, good_endpoints());
    EXPECT_TRUE(fetch("exact.test").has_value());  // 1,048,576 bytes is within the limit
    // The address went along, form-encoded.
    std::ifstream log(dir_ + "/access.log");
    std::stringstream text;
    text << log.rdbuf();
    // The @ must arrive as %40. The space at the end of the searched text is the one before the
    // protocol version in the request line, so it also proves that nothing follows the address.
    EXPECT_NE(text.str().find("GET /mail/config-v1.1.xml?emailaddress=ann%40good.test "), std::string::npos);
}

TEST_F(AutoconfigDownloadTest, HostileAndSlowDocumentsGiveNothingInTime) {
    EXPECT_FALSE(fetch("doctype.test").has_value());
    EXPECT_FALSE(fetch("big.test").has_value());      // one byte over, announced by its length
    EXPECT_FALSE(fetch("nowhere.test").has_value());  // the certificate names none of its locations
    // Shortened only now, so that the fetches above keep the generous limit on a loaded machine.
    options_.request_limit = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch("slow.test").has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the request really ran until its limit and didn't fail early. The
    // upper one shows that the limit covers the whole fetch: three locations waiting a second each
    // in turn would take three seconds.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(AutoconfigDownloadTest, ADownloadAlongsideIsAbandonedWhenDropped) {
    {
        AutoconfigDownload slow("slow.test", "ann@slow.test", std::nullopt, options_);
        // The constructor must return while the download is still under way.
        EXPECT_FALSE(slow.finished());
        const auto started = std::chrono::steady_clock::now();
        { AutoconfigDownload dropped("slow.test", "ann@slow.test", std::nullopt, options_); }
        // The limit is still 60 seconds, so finishing within one means that the destructor gives
        // up the transfer and doesn't wait for it. The first download is in flight all the while.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    // Started after two downloads were abandoned, to show that they leave nothing behind that
    // blocks the next.
    AutoconfigDownload good("good.test", "ann@good.test", std::nullopt, options_);
    const auto proposal = good.wait();
    ASSERT_TRUE(proposal.has_value());
    EXPECT_TRUE(good.finished());
    EXPECT_EQ(proposal->settings.endpoints, good_endpoints());
}

// A location that leads to a link-local address (a cloud metadata service's among them), given as the address or
// found for the name, is never connected to: each request fails at once, as the shared HTTP client's requests
// there do, with that client's own failure. A connection tried would wait out the request limit on a machine
// that routes there.
TEST_F(AutoconfigDownloadTest, LinkLocalAddressesAreNeverConnectedTo) {
    // The port follows the last colon, hence rfind.
    const std::string port = options_.connect_to->substr(options_.connect_to->rfind(':') + 1);
    contracts::http::HttpClient client;
    // The shared client's own refusal serves as the yardstick: kind, detail and transport code are
    // compared with it below.
    const auto shared = client.perform(contracts::http::HttpRequest{.url = "https://169.254.169.254:" + port + "/"});
    ASSERT_FALSE(shared.has_value());
    ASSERT_EQ(shared.error().kind, contracts::http::HttpFailureKind::Connect) << shared.error().detail;

    options_.request_limit = std::chrono::seconds(5);
    // The name comes last for a reason: options_ is kept between passes, so the lookup set for it
    // would still be there for a target that followed.
    for (const std::string target : {"169.254.169.254", "[fe80::1]", "100.100.100.200", "metadata.test"}) {
        SCOPED_TRACE(target);
        options_.connect_to = target + ":" + port;
        if (target == "metadata.test") {
            options_.lookup = [](std::string_view) -> std::optional<std::vector<std::string>> {
                return std::vector<std::string>{"169.254.169.254"};
            };
        }
        std::mutex mutex;
        std::vector<contracts::http::HttpFailure> failures;
        // The callback refers to this pass's mutex and list, so it has to be replaced before the
        // next fetch. The lock allows for failures reported from more than one thread.
        options_.on_failure = [&](std::string_view, const contracts::http::HttpFailure& failure) {
            std::lock_guard lock(mutex);
            failures.push_back(failure);
        };
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(fetch("good.test").has_value());
        // Well below the five-second limit, so a connection that was tried and left waiting would
        // show up here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        ASSERT_EQ(failures.size(), 3u);  // every location was asked, and refused
        for (const auto& failure : failures) {
            EXPECT_EQ(failure.kind, shared.error().kind);
            EXPECT_EQ(failure.detail, shared.error().detail);
            EXPECT_EQ(failure.transport_code, shared.error().transport_code);
        }
    }
}

}  // namespace autoconfig_test
}  // namespace quillpost::imap
