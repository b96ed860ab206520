// The Exchange endpoint probe of account discovery: the address and host rules, the reading of a 401 challenge, and the
// anonymous GET against an HTTPS server that answers as Exchange does, redirects, refuses or stalls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "quillpost/imap/exchange_probe.hpp"
#include "quillpost/testing/https_server.hpp"

namespace quillpost::imap {
namespace exchange_probe_test {

using namespace std::chrono_literals;

// The domain comes back with its case as typed, whereas the URL built from a host has it
// lowercased.
TEST(ExchangeProbe, AddressDomainAndHostRules) {
    EXPECT_EQ(exchange_email_domain("ann@Example.ORG"), "Example.ORG");
    // "@example.org" is 12 characters, so 309 letters go before it and the address totals 321. It
    // is otherwise well formed, which leaves length as the reason to refuse it.
    const std::string long_address = std::string(321 - std::string("@example.org").size(), 'a') + "@example.org";
    // Apart from the long one, the entries fail on a second @, an empty local part, whitespace
    // inside or at the end, a trailing dot, an underscore in the domain, a UTF-8 no-break space,
    // and a missing @.
    for (const std::string& bad : std::vector<std::string>{
             "a@b@example.org", "@example.org", "an n@example.org", "ann@example.org ", "ann\t@example.org",
             "ann@example.org.", "ann@exa_mple.org", "ann\xc2\xa0@example.org", "example.org", long_address})
        EXPECT_EQ(exchange_email_domain(bad), std::nullopt) << bad;
    // A DNS label holds at most 63 characters, so this pair sits on both sides of the limit.
    EXPECT_TRUE(is_valid_hostname(std::string(63, 'a') + ".org"));
    EXPECT_FALSE(is_valid_hostname(std::string(64, 'a') + ".org"));
    EXPECT_FALSE(is_valid_hostname("-a.org"));

    // 443 is the https default and drops out of the URL, while 8443 stays. Port 0 or an empty
    // label yields no URL at all.
    EXPECT_EQ(ews_url_for_host("mail.example.org", 443)->href(), "https://mail.example.org/EWS/Exchange.asmx");
    EXPECT_EQ(ews_url_for_host("mail.example.org", 8443)->href(), "https://mail.example.org:8443/EWS/Exchange.asmx");
    EXPECT_EQ(ews_url_for_host("MAIL.Example.org", 443)->href(), "https://mail.example.org/EWS/Exchange.asmx");
    EXPECT_EQ(ews_url_for_host("mail.example.org", 0), std::nullopt);
    EXPECT_EQ(ews_url_for_host("mail..example.org", 443), std::nullopt);
}

TEST(ExchangeProbe, ChallengeSchemes) {
    // Acceptance needs status 401 and a known scheme, in any letter case, as the first word of
    // some comma-separated item. The last row has an empty first item, then a Unicode space before
    // the scheme. Its literal is split because "\x83" directly followed by "basic" would take "ba"
    // as further hex digits.
    const std::vector<std::tuple<std::uint16_t, std::string, bool>> cases{
        {401, "Negotiate", true},
        {401, "NTLM", true},
        {401, "Basic realm=\"mail.example.org\"", true},
        {401, "Bearer", false},
        {401, "", false},
        {200, "NTLM", false},
        {403, "Basic realm=\"x\"", false},
        {401, "Bearer realm=\"x\", NTLM", true},
        {401, "Bearer realm=\"x\",  nEgOtIaTe", true},
        {401, "Bearer basic", false},  // later words of an item are parameters
        {401,
         " ,\xe2\x80\x83"
         "basic",
         true},
    };
    for (const auto& [status, challenge, accepted] : cases)
        EXPECT_EQ(exchange_auth_schemes(status, challenge), accepted) << status << " " << challenge;
}

// Runs a local HTTPS server whose reply depends on the first path segment, so each probe picks its
// scenario by prefix.
class ExchangeServer : public ::testing::Test {
  protected:
    ExchangeServer()
        : certificates_(testing::make_test_certificates({"mail.example.test"})),
          server_(certificates_, [this](const testing::TestRequest& request) { return answer(request); }) {}

    testing::TestReply answer(const testing::TestRequest& request) {
        // Credentials are never sent to an endpoint being probed.
        if (request.header("authorization")) sent_credentials_ = true;
        const auto path = request.path();
        testing::TestReply reply;
        if (path == "/negotiate/EWS/Exchange.asmx") {
            reply.status = 401;
            // The schemes arrive as two separate headers of the same name, not as one
            // comma-separated value.
            reply.headers = {{"WWW-Authenticate", "Negotiate"}, {"WWW-Authenticate", "NTLM"}};
        } else if (path == "/ntlm/EWS/Exchange.asmx") {
            reply.status = 401;
            // The byte 0xff is not valid UTF-8. An unreadable first challenge must not hide the
            // NTLM one after it.
            reply.headers = {{"WWW-Authenticate", "Bearer \xff"}, {"WWW-Authenticate", "NTLM"}};
        } else if (path == "/basic/EWS/Exchange.asmx") {
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "Basic realm=\"mail.example.test\""}};
        } else if (path == "/bearer/EWS/Exchange.asmx") {
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "Bearer realm=\"x\""}};
        } else if (path == "/redirect/EWS/Exchange.asmx") {
            reply.status = 302;
            // The target is a path that would be accepted, so a client that followed the redirect
            // would wrongly report success.
            reply.headers = {{"Location", "/negotiate/EWS/Exchange.asmx"}};
        } else if (path == "/forbidden/EWS/Exchange.asmx") {
            reply.status = 403;
            // The challenge is acceptable here, so the status alone has to cause the refusal.
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
        } else if (path == "/slow/EWS/Exchange.asmx") {
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
            // Longer than the 500 ms total limit set in probe(), so this otherwise acceptable
            // answer comes too late.
            reply.stall = 2s;
        } else {
            // Reached by the "ok" prefix, which has no branch of its own: a 200 is refused even
            // with an NTLM challenge.
            reply.status = 200;
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
        }
        return reply;
    }

    bool probe(const std::string& prefix) {
        contracts::http::HttpClientOptions options;
        options.extra_ca_pem = certificates_.ca_pem;
        options.connect_to = {"mail.example.test:443:127.0.0.1:" + std::to_string(server_.port())};
        contracts::http::HttpClient client(options);
        contracts::http::HttpLimits limits;
        limits.connect = 500ms;
        limits.total = 500ms;
        auto url = contracts::Url::parse("https://mail.example.test/" + prefix + "/EWS/Exchange.asmx");
        // Stop is never requested, so a refusal cannot come from cancellation.
        std::stop_source stop;
        return probe_exchange_endpoint(client, *url, limits, stop.get_token());
    }

    testing::TestCertificates certificates_;
    std::atomic<bool> sent_credentials_{false};
    // Declared last, so it is built after the certificates it receives and the flag its handler
    // writes, and destroyed before them.
    testing::HttpsTestServer server_;
};

TEST_F(ExchangeServer, AcceptsTheThreeChallengesAndRefusesEverythingElse) {
    for (auto accepted : {"negotiate", "ntlm", "basic"}) EXPECT_TRUE(probe(accepted)) << accepted;
    for (auto refused : {"bearer", "redirect", "forbidden", "ok", "slow"}) EXPECT_FALSE(probe(refused)) << refused;
    // The single request is the direct probe from the first loop; following the redirect would
    // make it two.
    EXPECT_EQ(server_.requests("/negotiate/EWS/Exchange.asmx"), 1u);  // the redirect was not followed
    // The flag is never reset, so this covers all eight probes above.
    EXPECT_FALSE(sent_credentials_);
}

}  // namespace exchange_probe_test
}  // namespace quillpost::imap
