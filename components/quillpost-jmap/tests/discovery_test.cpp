// Session discovery from an address, against the fake server standing in for every host of the domain.

#include "quillpost/jmap/discovery.hpp"
#include "quillpost/contracts/texts.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_jmap_server.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace discovery_test {

using contracts::ProviderError;
using testing::FakeJmapServer;
using testing::TestReply;
using testing::TestRequest;

// A default-constructed stop token has no stop state, so a stop can never be requested through it
// and each discovery below runs to its own end.
const std::stop_token kNoCancel;

// The same list goes to the fake server's constructor and into the connection overrides, so a new
// host in a test has to be added here to be routed to the fake server.
const std::vector<std::string> kHosts{"example.test", "autoconfig.example.test", "jmap.example.test",
                                      "service.example.test"};

// A test installs its answers with serve(), runs discovery with the shared options, then reads
// back what the server recorded. The options can be changed in the test body before the discovery
// call, as the tests do with service_url and srv_lookup.
class JmapDiscovery : public ::testing::Test {
  protected:
    JmapDiscovery() : server(kHosts) {
        options.http.extra_trust_anchors_pem = {server.ca_pem()};
        for (const auto& host : kHosts) {
            // Each entry reads host, port, host to connect to, port to connect to. URLs keep their
            // real names and the default HTTPS port while the connection goes to the fake server
            // on loopback, so the Host header still tells the hosts apart. Port 443 is the one
            // port mapped.
            options.http.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(server.port()));
        }
        // Short enough that the 1500 ms stall in the slow domain file test overruns it by far.
        options.domain_file_limit = std::chrono::milliseconds(300);
    }

    // Answers by host and path; anything else gets 404.
    void serve(std::function<std::optional<TestReply>(const std::string& host, const TestRequest&)> answer) {
        // The handler holds its own copy of the callback, because the parameter is gone once
        // serve() returns while requests arrive later. Whatever a test's callback captured by
        // reference must still outlive the requests.
        server.intercept([answer](const TestRequest& request) -> std::optional<TestReply> {
            std::string host(request.header("host").value_or(""));
            // Drops a port, so a header of "example.test:443" is matched as "example.test".
            // Without a colon find() gives npos and substr() keeps the whole name.
            host = host.substr(0, host.find(':'));
            if (auto reply = answer(host, request)) return reply;
            TestReply missing;
            missing.status = 404;
            return missing;
        });
    }

    // Host and target are joined without a scheme, and unlike in serve() a port in the Host header
    // would stay in the string. Expected values therefore have to match the header as sent.
    std::vector<std::string> asked() const {
        std::vector<std::string> urls;
        for (const auto& request : server.requests()) {
            urls.push_back(std::string(request.header("host").value_or("")) + request.target);
        }
        return urls;
    }

    // Passes trivially when nothing was requested, so call it after a discovery that is known to
    // have reached the server.
    void expect_no_credentials() const {
        for (const auto& request : server.requests()) {
            EXPECT_FALSE(request.header("authorization").has_value()) << request.target;
            EXPECT_EQ(request.header("accept"), "application/json");
        }
    }

    FakeJmapServer server;
    JmapDiscoveryOptions options;
};

// An empty value sends a 401 with no WWW-Authenticate header at all, which is a different case
// from a header with an empty value.
TestReply challenge(std::string value) {
    TestReply reply;
    reply.status = 401;
    if (!value.empty()) reply.headers = {{"WWW-Authenticate", std::move(value)}};
    return reply;
}

// The location is sent exactly as given, so tests can pass relative paths as well as malformed
// URLs.
TestReply redirect(std::string location) {
    TestReply reply;
    reply.status = 301;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// The session host differs from the hosts that serve this document, so finding it in the settings
// shows that the URL came from the document. The order of "auth" matters too, since it is compared
// with the ordered needs.
const std::string kDocument =
    R"({"provider":"ruzuvir","jmap_session_url":"https://jmap.example.test/session","auth":["oauth","password"]})";

// The address is in mixed case on purpose: the lookup goes to the lower-case domain, while the
// settings keep the address as typed.
TEST_F(JmapDiscovery, TheDomainFileEndsDiscovery) {
    options.service_url = "https://service.example.test";
    serve([](const std::string& host, const TestRequest& request) -> std::optional<TestReply> {
        if (host == "autoconfig.example.test" && request.target == "/.well-known/quillpost.json") {
            return testing::json_reply(200, kDocument);
        }
        return std::nullopt;
    });
    auto found = discover_jmap_workspace("Me@Example.TEST", options, kNoCancel);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->needs, (std::vector<std::string>{"oauth", "password"}));
    EXPECT_EQ((*found)->settings.email, "Me@Example.TEST");
    EXPECT_EQ((*found)->settings.endpoints.at("jmap_session_url"), "https://jmap.example.test/session");
    // Comparing the whole list proves that neither the well-known location nor the configured
    // service was asked once the domain file had answered.
    EXPECT_EQ(asked(), (std::vector<std::string>{"autoconfig.example.test/.well-known/quillpost.json"}));
    expect_no_credentials();
}

TEST_F(JmapDiscovery, ASlowDomainFileIsPassedOverForTheWellKnownSession) {
    serve([](const std::string& host, const TestRequest& request) -> std::optional<TestReply> {
        if (host == "autoconfig.example.test") {
            TestReply slow = testing::json_reply(200, kDocument);
            slow.stall = std::chrono::milliseconds(1500);
            slow.stall_after_bytes = 0;
            return slow;
        }
        // A 401 is enough to count as a session endpoint: discovery has no credentials to send,
        // and the challenge itself names the way to sign in.
        if (host == "example.test" && request.target == "/.well-known/jmap") return challenge("Bearer realm=\"jmap\"");
        return std::nullopt;
    });
    auto found = discover_jmap_workspace("me@example.test", options, kNoCancel);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->needs, (std::vector<std::string>{"oauth"}));
    EXPECT_EQ((*found)->settings.endpoints.at("jmap_session_url"), "https://example.test/.well-known/jmap");
    EXPECT_EQ((*found)->settings.colour, "#0865b9");
    expect_no_credentials();
}

// OAuth is chosen when Bearer is offered without Basic, whatever the letter case. Basic beside
// Bearer gives password, and so does a missing or unrecognised scheme.
TEST_F(JmapDiscovery, ChallengesTellOauthFromPassword) {
    struct Case {
        std::string header;
        std::string need;
    };
    for (const auto& c : std::vector<Case>{{"Bearer realm=\"x\"", "oauth"},
                                           {"BEARER", "oauth"},
                                           {"Bearer realm=\"x\", Basic realm=\"x\"", "password"},
                                           {"Basic realm=\"x\"", "password"},
                                           {"", "password"},
                                           {"Negotiate", "password"}}) {
        // Capturing the case by reference works because the discovery finishes within the same
        // iteration, and the next one installs a new handler before it asks again.
        serve([&](const std::string& host, const TestRequest&) -> std::optional<TestReply> {
            if (host == "example.test") return challenge(c.header);
            return std::nullopt;
        });
        auto found = discover_jmap_workspace("me@example.test", options, kNoCancel);
        ASSERT_TRUE(found && found->has_value()) << c.header;
        EXPECT_EQ((*found)->needs, std::vector<std::string>{c.need}) << c.header;
    }
}

TEST_F(JmapDiscovery, SrvTargetsAreTriedInOrderBeforeTheWellKnownLocation) {
    std::string looked_up;
    // Replaces the DNS lookup and records the name asked for, which is checked below to be fully
    // qualified, with its closing dot.
    options.srv_lookup = [&](std::string_view name, std::chrono::milliseconds) {
        looked_up = std::string(name);
        // The first three targets are unusable: port 0, the bare root name and a label starting
        // with a hyphen. They are passed over without ending discovery, and the fourth loses its
        // closing dot when it becomes a URL.
        return std::vector<SrvTarget>{
            {"example.test.", 0}, {".", 443}, {"-bad.example.test", 443}, {"jmap.example.test.", 443}};
    };
    serve([](const std::string& host, const TestRequest& request) -> std::optional<TestReply> {
        if (host == "jmap.example.test" && request.target == "/.well-known/jmap") return redirect("/jmap/session");
        if (host == "jmap.example.test" && request.target == "/jmap/session") return challenge("Bearer");
        // Were the well-known location tried first, this answer would make the need "password";
        // the "oauth" expected below shows that the SRV target won.
        if (host == "example.test") return challenge("Basic");
        return std::nullopt;
    });
    auto found = discover_jmap_workspace("me@example.test", options, kNoCancel);
    EXPECT_EQ(looked_up, "_jmap._tcp.example.test.");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->needs, (std::vector<std::string>{"oauth"}));
    // The URL kept is the one that answered, after the redirect.
    EXPECT_EQ((*found)->settings.endpoints.at("jmap_session_url"), "https://jmap.example.test/jmap/session");
}

TEST_F(JmapDiscovery, SessionDocumentsNeedTheMailCapability) {
    // The base has a path and a closing slash; the request must extend that path without doubling
    // the slash.
    options.service_url = "https://service.example.test/base/";
    serve([](const std::string& host, const TestRequest& request) -> std::optional<TestReply> {
        if (host == "example.test") {
            // A 200 that lists the core capability alone is not taken as a mail session, so
            // discovery goes on to the service.
            return testing::json_reply(200, R"({"capabilities":{"urn:ietf:params:jmap:core":{}}})");
        }
        if (host == "service.example.test" && request.path() == "/base/v1/autoconfig") {
            // The plus sign must be sent as %2B, since a bare one in a query is commonly read as a
            // space and would name another mailbox.
            EXPECT_EQ(request.target, "/base/v1/autoconfig?email=me%2Bx%40example.test");
            return testing::json_reply(200, kDocument);
        }
        return std::nullopt;
    });
    auto found = discover_jmap_workspace("me+x@example.test", options, kNoCancel);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->settings.endpoints.at("jmap_session_url"), "https://jmap.example.test/session");

    serve([](const std::string& host, const TestRequest&) -> std::optional<TestReply> {
        if (host == "example.test") {
            // With the mail capability the same kind of answer is accepted. It came without a
            // challenge, and the need is then "password".
            return testing::json_reply(200, R"({"capabilities":{"urn:ietf:params:jmap:mail":{}}})");
        }
        return std::nullopt;
    });
    auto session = discover_jmap_workspace("me@example.test", options, kNoCancel);
    ASSERT_TRUE(session && session->has_value());
    EXPECT_EQ((*session)->needs, (std::vector<std::string>{"password"}));
}

TEST_F(JmapDiscovery, TheMakersServiceAnswersLast) {
    options.service_url = "https://service.example.test";
    // All other hosts answer 404 here, so the outcome depends on the service's reply alone.
    auto with_service = [&](TestReply reply) {
        serve([reply](const std::string& host, const TestRequest&) -> std::optional<TestReply> {
            if (host == "service.example.test") return reply;
            return std::nullopt;
        });
        return discover_jmap_workspace("me@example.test", options, kNoCancel);
    };
    TestReply missing;
    missing.status = 404;
    // Two levels of result: the call succeeds, but the optional inside is empty. A 404 from the
    // service means nothing was found, while the replies below are errors.
    auto nothing = with_service(missing);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    TestReply broken;
    broken.status = 500;
    EXPECT_EQ(with_service(broken).error(), ProviderError::Network{"Mail server is temporarily unavailable"});
    // 5 << 20 is 5,242,880 characters plus two quotes, over the limit of 4,194,304 bytes that the
    // error carries.
    EXPECT_EQ(with_service(testing::json_reply(200, "\"" + std::string(5 << 20, 'x') + "\"")).error(),
              ProviderError::TooLarge{4194304});
    EXPECT_EQ(with_service(testing::json_reply(200, R"({"provider":"other"})")).error(),
              contracts::protocol_error(texts::kInvalidAutoconfig));

    // A valid document is being served, yet without a service URL the result is empty rather than
    // an error.
    options.service_url.clear();
    auto unconfigured = with_service(testing::json_reply(200, kDocument));
    ASSERT_TRUE(unconfigured);
    EXPECT_FALSE(unconfigured->has_value());
    EXPECT_EQ(discover_jmap_workspace("not an address", options, kNoCancel).error(),
              contracts::protocol_error(contracts::kEnterValidEmail));
}

TEST_F(JmapDiscovery, RedirectsAreFollowedToHttpsOnlyAndAtMostFiveTimes) {
    auto http = *build_jmap_http_client(options.http);
    const auto start = *contracts::Url::parse("https://example.test/r/0");
    serve([](const std::string&, const TestRequest& request) -> std::optional<TestReply> {
        if (request.path().starts_with("/r/")) {
            // "/r/2" gives step 2, which jumps to another host with an absolute URL; the other
            // steps are relative and resolve against the current host, so the limit is counted
            // across both kinds.
            const int step = std::stoi(request.path().substr(3));
            return redirect(step == 2 ? "https://jmap.example.test/r/3" : "/r/" + std::to_string(step + 1));
        }
        return std::nullopt;
    });
    auto too_many = discovery_get(*http, start, std::chrono::seconds(8), std::nullopt, kNoCancel);
    EXPECT_EQ(too_many.error(), contracts::protocol_error(texts::kTooManyRedirects));
    // The first request plus five followed redirects, "/r/0" to "/r/5"; the redirect in the sixth
    // answer is the one refused.
    EXPECT_EQ(server.request_count(), 6u);

    serve([](const std::string&, const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() == "/r/0") return redirect("/r/1");
        if (request.path() == "/r/1") return challenge("Basic");
        return std::nullopt;
    });
    auto answer = discovery_get(*http, start, std::chrono::seconds(8), std::nullopt, kNoCancel);
    ASSERT_TRUE(answer);
    // To discovery_get a 401 is an answer, not an error, returned with the URL that gave it so the
    // caller can read the challenge.
    EXPECT_EQ(answer->response.status, 401);
    EXPECT_EQ(answer->url.href(), "https://example.test/r/1");

    // User information in an HTTPS URL is refused with the same error as plain HTTP, whereas a
    // host containing a space cannot be parsed and gives the invalid redirect error.
    for (const auto& [location, expected] : std::vector<std::pair<std::string, ProviderError>>{
             {"http://example.test/plain", contracts::protocol_error(texts::kEndpointNotHttps)},
             {"https://user:pw@example.test/", contracts::protocol_error(texts::kEndpointNotHttps)},
             {"https://exa mple.test/", contracts::protocol_error(texts::kInvalidRedirect)},
         }) {
        serve([location](const std::string&, const TestRequest&) -> std::optional<TestReply> {
            return redirect(location);
        });
        EXPECT_EQ(discovery_get(*http, start, std::chrono::seconds(8), std::nullopt, kNoCancel).error(), expected)
            << location;
    }
    serve([](const std::string&, const TestRequest&) -> std::optional<TestReply> {
        TestReply nowhere;
        nowhere.status = 302;
        return nowhere;
    });
    EXPECT_EQ(discovery_get(*http, start, std::chrono::seconds(8), std::nullopt, kNoCancel).error(),
              contracts::protocol_error(texts::kRedirectWithoutDestination));
}

TEST(JmapSrvCandidates, HostRulesDuplicatesAndLimits) {
    auto hrefs = [](const std::vector<SrvTarget>& targets) {
        std::vector<std::string> out;
        for (const auto& url : jmap_srv_candidates(targets)) out.push_back(url.href());
        return out;
    };
    const std::string long_label(70, 'l');
    // The first two targets become one URL, as case and closing dot are ignored. The underscore
    // name, the root name and port 0 are dropped without using up a place. The 70-letter label is
    // kept. That makes a, b, the long one and f: four candidates, the limit, so g is left out.
    // Port 443 is omitted from the URL and 8443 is kept.
    EXPECT_EQ(
        hrefs({{"a.example.test.", 443},
               {"A.Example.Test", 443},
               {"b.example.test", 8443},
               {"c_d.example.test", 443},
               {".", 443},
               {"e.example.test", 0},
               {long_label + ".example.test", 443},
               {"f.example.test", 443},
               {"g.example.test", 443}}),
        (std::vector<std::string>{
            "https://a.example.test/.well-known/jmap", "https://b.example.test:8443/.well-known/jmap",
            "https://" + long_label + ".example.test/.well-known/jmap", "https://f.example.test/.well-known/jmap"}));
    // The size limit applies to the targets as received, before duplicates are merged: 65 equal
    // ones yield nothing, not the first 64, while 64 equal ones yield a single URL.
    EXPECT_TRUE(hrefs(std::vector<SrvTarget>(65, SrvTarget{"a.example.test", 443})).empty());
    EXPECT_EQ(hrefs(std::vector<SrvTarget>(64, SrvTarget{"a.example.test", 443})).size(), 1u);
}

}  // namespace discovery_test
}  // namespace quillpost::jmap
