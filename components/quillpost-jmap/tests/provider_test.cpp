// The provider object against the fake server: the connection check, its report, the session it keeps and when
// it lets go of it, identities and capabilities.

#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace provider_test {

using contracts::AuthReason;
using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using testing::FakeJmapServer;
using testing::TestReply;
using testing::TestRequest;

// A default-constructed stop_token has no stop state behind it, so stop_requested() stays false.
// Passing it means a check in these tests ends by its own result and never by cancellation.
const std::stop_token kNoCancel;

// The trust anchor is the CA of the server passed in, so options built for one fake belong to that
// fake. The two retry delays are one millisecond each, which keeps tests that provoke failures
// from waiting between attempts.
JmapProviderOptions options_for(const FakeJmapServer& server) {
    JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {server.ca_pem()};
    options.http.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    return options;
}

contracts::AccountSettings settings_for(const FakeJmapServer& server,
                                        std::map<std::string, std::string> extra_endpoints = {}) {
    // Written after the caller's entries, so the fake's session URL wins even if extra_endpoints
    // already holds that key. The map is taken by value, and the caller's copy is not changed.
    extra_endpoints["jmap_session_url"] = server.session_url();
    return jmap_account_settings("john@example.com", std::move(extra_endpoints));
}

contracts::Credentials alice() {
    return contracts::CredentialsPassword{"alice", "secret"};
}

// Runs without a server or options, since nothing here may need the network. The two session calls
// report an error before the first check, while capabilities() still succeeds with an empty set
// and the host and byte count are simply absent.
TEST(JmapProvider, WithoutACheckEveryOperationAsksForSignIn) {
    auto provider = make_jmap_provider(LocalId(1));
    EXPECT_EQ(provider->account_kind(), contracts::AccountKind::Ruzuvir);
    EXPECT_EQ(provider->session().error(), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(provider->writable_session().error(), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(*provider->capabilities(kNoCancel), contracts::CapabilitySet{});
    EXPECT_EQ(provider->server_host(kNoCancel), std::nullopt);
    EXPECT_EQ(provider->received_bytes(), std::nullopt);
}

TEST(JmapProvider, CheckReportsCapabilitiesAndIdentities) {
    FakeJmapServer server;
    // The three records cover the shapes replyTo can take: a list of two addresses, an explicit
    // null and no member at all. The second also has an empty name, which must not make the check
    // fail.
    server.set_identities(*contracts::json::parse_json_value(R"([
        {"id":"i1","name":"Joe","email":"joe@example.com","replyTo":[{"name":"Desk","email":"desk@example.com"},
         {"name":null,"email":"other@example.com"}],"textSignature":"-- Joe","htmlSignature":"<b>Joe</b>"},
        {"id":"i2","name":"","email":"joe@example.net","replyTo":null},
        {"id":"i3","name":"Third","email":"third@example.com"}])"));
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
    ASSERT_EQ(report->identities.size(), 3u);
    EXPECT_EQ(report->identities[0],
              (contracts::Identity{"Joe", "joe@example.com", "<b>Joe</b>", "-- Joe", "desk@example.com", true}));
    EXPECT_EQ(report->identities[1].reply_to, std::nullopt);
    EXPECT_FALSE(report->identities[1].is_default);
    EXPECT_FALSE(report->identities[2].is_default);

    // Starts from the default set and names just the fields that must differ from it. The
    // comparison covers the whole struct, so a capability reported by mistake fails the test just
    // as a missing one does.
    contracts::CapabilitySet expected;
    expected.mail = true;
    expected.mail_import = true;
    expected.mail_push = true;
    expected.server_threads = true;
    expected.server_search = true;
    expected.arbitrary_keywords = true;
    expected.max_message_size = 50000000;
    expected.folder_hierarchy = true;
    expected.multi_folder_message = true;
    expected.move_within_account = true;
    expected.drafts_on_server = true;
    expected.sent_on_server = true;
    expected.shared_mailboxes = true;
    EXPECT_EQ(report->capabilities, expected);
    EXPECT_EQ(*provider->capabilities(kNoCancel), expected);
    EXPECT_EQ(provider->server_host(kNoCancel), "127.0.0.1");
    const auto requests = server.requests();
    // The request list was taken after capabilities() and server_host() had run. A count of one
    // therefore shows that the check fetched the identities once and that those two calls did not
    // fetch them again.
    const auto identity_requests = std::count_if(requests.begin(), requests.end(), [](const TestRequest& r) {
        return r.body.find("Identity/get") != std::string::npos;
    });
    EXPECT_EQ(identity_requests, 1);
}

TEST(JmapProvider, SourceIdentityIsTheEndpointAndMailAccount) {
    FakeJmapServer server;
    auto first = make_jmap_provider(LocalId(1), options_for(server));
    EXPECT_EQ(first->source_identity(kNoCancel).error(), ProviderError::Auth{AuthReason::SignInRequired});
    ASSERT_TRUE(first->check_connection(alice(), settings_for(server), kNoCancel));
    // Two layers: the outer result carries an error, such as the sign-in error expected before the
    // check, and the inner optional says whether there is an identity at all. Both are tested
    // before the double dereference.
    auto identity = first->source_identity(kNoCancel);
    ASSERT_TRUE(identity) << contracts::provider_error_message(identity.error());
    ASSERT_TRUE(identity->has_value());
    // Compared character for character as a compact JSON array: API URL first, account id second,
    // no space after the comma. A change of spacing or order in the provider would give the same
    // mailbox a different identity.
    EXPECT_EQ(**identity, "[\"" + server.origin() + "/api/\",\"A13824\"]");
    // Another account of the program reading the same mailbox at the same endpoint is the same source.
    auto second = make_jmap_provider(LocalId(2), options_for(server));
    ASSERT_TRUE(second->check_connection(alice(), settings_for(server), kNoCancel));
    EXPECT_EQ(*second->source_identity(kNoCancel), *identity);
}

// The session is edited before the first check: one account is removed, the other is made
// read-only and loses its submission capability, and the upload limit is raised. The edits act
// together, so the test fixes their combined result and not which edit switches off which flag.
TEST(JmapProvider, SessionShapesTheCapabilities) {
    FakeJmapServer server;
    server.edit_session([](JsonValue& session) {
        auto& accounts = *session.if_object()->at("accounts").if_object();
        accounts.erase("A97813");
        accounts.at("A13824").if_object()->at("isReadOnly") = JsonValue(true);
        accounts.at("A13824")
            .if_object()
            ->at("accountCapabilities")
            .if_object()
            ->erase("urn:ietf:params:jmap:submission");
        session.if_object()
            ->at("capabilities")
            .if_object()
            ->at("urn:ietf:params:jmap:core")
            .if_object()
            ->at("maxSizeUpload") = JsonValue(200000000);
    });
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
    EXPECT_TRUE(report->identities.empty());
    // An empty identity list could also come from a server that has none. Searching the request
    // bodies shows that, without the submission capability, the question was not even sent.
    for (const auto& request : server.requests()) EXPECT_EQ(request.body.find("Identity/get"), std::string::npos);
    EXPECT_FALSE(report->capabilities.mail_import);
    EXPECT_FALSE(report->capabilities.arbitrary_keywords);
    EXPECT_FALSE(report->capabilities.move_within_account);
    EXPECT_FALSE(report->capabilities.drafts_on_server);
    EXPECT_FALSE(report->capabilities.shared_mailboxes);
    // The session now offers 200000000, and the expected value is the lower 104857600, which is
    // 100 * 1024 * 1024. A large server limit is thus capped and not passed on as it stands.
    EXPECT_EQ(report->capabilities.max_message_size, 104857600u);
    // A read-only account can still be used for reading, so session() succeeds. Only the writable
    // variant refuses, and with PermissionDenied, because signing in again would not help.
    EXPECT_TRUE(provider->session());
    EXPECT_EQ(provider->writable_session().error(), ProviderError::Auth{AuthReason::PermissionDenied});
}

TEST(JmapProvider, DavProbeOnlyWithTheContactsCapabilityAndItsFailureDropped) {
    FakeJmapServer server;
    std::vector<std::string> probed;  // the API URL of each probe's connection
    contracts::ProviderResult<JmapDavFindings> findings = JmapDavFindings{true, false};
    auto options = options_for(server);
    // The lambda holds references to probed and findings, so assigning findings later in the test
    // changes what the next check's probe returns. Both are declared before the provider and so
    // outlive it.
    options.dav_probe = [&](const JmapConnection& connection, const contracts::CancelToken&) {
        probed.push_back(connection.session.api_url.href());
        return findings;
    };
    auto provider = make_jmap_provider(LocalId(1), options);
    auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report);
    EXPECT_TRUE(probed.empty());  // the session does not offer contacts
    EXPECT_FALSE(report->capabilities.contacts);

    // The contacts entry goes into both the session-wide capabilities and those of account A13824.
    // The same provider picks up the edit at its next check, with no need to create a new one.
    server.edit_session([](JsonValue& session) {
        session.if_object()
            ->at("capabilities")
            .if_object()
            ->emplace("urn:ietf:params:jmap:contacts", JsonValue(JsonValue::Object{}));
        session.if_object()
            ->at("accounts")
            .if_object()
            ->at("A13824")
            .if_object()
            ->at("accountCapabilities")
            .if_object()
            ->emplace("urn:ietf:params:jmap:contacts", JsonValue(JsonValue::Object{}));
    });
    report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed.front(), server.origin() + "/api/");
    EXPECT_TRUE(report->capabilities.contacts);
    EXPECT_FALSE(report->capabilities.tasks);
    EXPECT_TRUE(provider->capabilities(kNoCancel)->contacts);

    // The session still offers contacts, yet the expected flag is now false: the probe's finding
    // decides, not the offer alone. The first field of the findings is contacts and the second
    // tasks, as {true, false} gave the opposite result above.
    findings = JmapDavFindings{false, true};
    report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->capabilities.contacts);
    EXPECT_TRUE(report->capabilities.tasks);

    // The DAV side failing costs the account its contacts and tasks, not its sign-in.
    findings = std::unexpected(ProviderError(ProviderError::Network{"DAV request timed out"}));
    report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
    // Four checks have run by now: the first made no probe and the other three made one each. The
    // failed probe was therefore not repeated within its check.
    EXPECT_EQ(probed.size(), 3u);
    EXPECT_FALSE(report->capabilities.contacts);
    EXPECT_FALSE(report->capabilities.tasks);
    // The previous check had left tasks true, so this shows that the set kept by the provider is
    // replaced as well and does not hold on to an older finding.
    EXPECT_FALSE(provider->capabilities(kNoCancel)->tasks);
    EXPECT_TRUE(provider->session());
}

TEST(JmapProvider, MalformedIdentitiesNameTheirPlace) {
    FakeJmapServer server;
    struct Case {
        std::string list;
        std::string text;
    };
    // Positions count from zero, so a good first record and a second without an address give
    // [1].email. A wrong type, the number 7, is reported like a missing member. Nested lists
    // extend the path, as in [0].replyTo[0].email, and a record that is not an object stops at its
    // own index.
    const std::vector<Case> cases{
        {R"([{"id":"1","name":"A","email":"a@x"},{"id":"2","name":"B"}])",
         "JMAP returned malformed records at [1].email"},
        {R"([{"id":"1","name":"A","email":7}])", "JMAP returned malformed records at [0].email"},
        {R"([{"id":"1","name":"A","email":"a@x","replyTo":[{"name":"n"}]}])",
         "JMAP returned malformed records at [0].replyTo[0].email"},
        {R"(["x"])", "JMAP returned malformed records at [0]"},
    };
    for (const auto& c : cases) {
        server.set_identities(*contracts::json::parse_json_value(c.list));
        // A new provider for each case means no earlier session can exist, so the last expectation
        // in the loop shows that a check failing on its identities does not establish one.
        auto provider = make_jmap_provider(LocalId(1), options_for(server));
        auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
        ASSERT_FALSE(report) << c.list;
        EXPECT_EQ(report.error(), contracts::protocol_error(contracts::UserText(c.text))) << c.list;
        EXPECT_FALSE(provider->session());
    }
    // Returning nullopt leaves the request to the fake's normal handling, so the session document
    // is still served. The API call gets a well-formed Identity/get response without its "list"
    // member, which must be an error and not count as zero identities.
    server.intercept([](const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() != "/api/") return std::nullopt;
        return testing::method_responses(R"([["Identity/get",{"accountId":"A13824","state":"1"},"qp0"]])");
    });
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    EXPECT_EQ(provider->check_connection(alice(), settings_for(server), kNoCancel).error(),
              contracts::protocol_error(texts::kResultListMissing));
}

TEST(JmapProvider, RefusedSettingsAndSessions) {
    FakeJmapServer server;
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    auto imap = settings_for(server);
    imap.kind = contracts::AccountKind::Imap;
    EXPECT_EQ(provider->check_connection(alice(), imap, kNoCancel).error(),
              contracts::protocol_error(texts::kNotJmapAccount));
    auto no_url = settings_for(server);
    no_url.endpoints.clear();
    EXPECT_EQ(provider->check_connection(alice(), no_url, kNoCancel).error(),
              contracts::protocol_error(texts::kSessionUrlMissing));
    EXPECT_EQ(provider->check_connection(contracts::CredentialsNone{}, settings_for(server), kNoCancel).error(),
              ProviderError::Auth{AuthReason::SignInRequired});
    // Counted here, before the first check that is meant to reach the server. The wrong account
    // kind, the missing session URL and the absent credentials must all be refused without sending
    // a request.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(provider->check_connection(contracts::CredentialsBearer{"nope"}, settings_for(server), kNoCancel).error(),
              ProviderError::Auth{AuthReason::SignInRequired});
    // Uses the same provider that has just refused four checks, so it also shows that a refusal
    // does not block a later valid one.
    EXPECT_TRUE(provider->check_connection(contracts::CredentialsBearer{"token-1"}, settings_for(server), kNoCancel));
}

TEST(JmapProvider, TemplatesOnAnotherOriginNeedAConfiguredEndpoint) {
    FakeJmapServer server;
    server.edit_session([](JsonValue& session) {
        session.if_object()->at("downloadUrl") =
            JsonValue("https://cdn.elsewhere.test/download/{accountId}/{blobId}/{name}?accept={type}");
    });
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    EXPECT_EQ(provider->check_connection(alice(), settings_for(server), kNoCancel).error(),
              contracts::protocol_error(texts::kUntrustedOrigin));
    // The configured endpoint names just the other origin; path and placeholders still come from
    // the session's template. Neither the check nor the URL building below downloads anything, so
    // the host does not have to exist.
    auto trusted = provider->check_connection(
        alice(), settings_for(server, {{"jmap_download", "https://cdn.elsewhere.test/"}}), kNoCancel);
    ASSERT_TRUE(trusted) << contracts::provider_error_message(trusted.error());
    auto url = jmap_download_url((*provider->session())->session, "A13824", "b", "message.eml", "message/rfc822");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "cdn.elsewhere.test");
}

// A check that never got an answer says nothing about the stored sign-in, so the working connection stays instead of
// being dropped when the check begins: a passing network fault during a periodic check does not sign the account out
// and stop every operation. A server that answers and refuses the account or its session ends the connection.
TEST(JmapProvider, AFailedCheckKeepsTheSessionOnlyWhenTheServerWasNotReached) {
    FakeJmapServer server;
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    ASSERT_TRUE(provider->check_connection(alice(), settings_for(server), kNoCancel));
    // Kept for the rest of the test: first to show that failed checks leave this very connection
    // in place, then to show that it stays usable after a successful check has replaced it.
    auto first = *provider->session();

    // The network fails during a later check: the session stays, and operations go on with it.
    server.intercept([](const TestRequest&) -> std::optional<TestReply> {
        TestReply broken;
        // The server is reached but its answer cannot be parsed as HTTP. That counts as a network
        // failure and not as a refusal, so the session survives.
        broken.raw = "NOT HTTP\r\n\r\n";
        return broken;
    });
    EXPECT_EQ(provider->check_connection(alice(), settings_for(server), kNoCancel).error(),
              ProviderError::Network{"Mail server connection failed"});
    ASSERT_TRUE(provider->session());
    EXPECT_EQ(*provider->session(), first);
    EXPECT_TRUE(provider->capabilities(kNoCancel)->mail);

    // Throttled is passing too.
    server.intercept([](const TestRequest&) -> std::optional<TestReply> {
        TestReply busy;
        busy.status = 503;
        busy.headers = {{"Retry-After", "30"}};
        return busy;
    });
    // Only the kind is compared, so the test does not depend on how the delay from Retry-After is
    // carried in the error.
    EXPECT_EQ(provider->check_connection(alice(), settings_for(server), kNoCancel).error().kind(),
              contracts::ProviderErrorKind::Throttled);
    EXPECT_TRUE(provider->session());

    // A successful check replaces the connection; an operation that took the old one keeps it.
    server.intercept(nullptr);
    ASSERT_TRUE(provider->check_connection(alice(), settings_for(server), kNoCancel));
    // The account and settings are unchanged, so the inequality means a new connection object and
    // not different contents.
    EXPECT_NE(*provider->session(), first);
    EXPECT_EQ(first->session.account_id, "A13824");

    // The server refuses the password: the session goes.
    auto wrong =
        provider->check_connection(contracts::CredentialsPassword{"alice", "wrong"}, settings_for(server), kNoCancel);
    EXPECT_EQ(wrong.error(), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(provider->session().error(), ProviderError::Auth{AuthReason::SignInRequired});
}

TEST(JmapProvider, ChecksOfOneProviderRunOneAfterTheOther) {
    FakeJmapServer server;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // Counts the session requests being handled at one moment and keeps the highest count in most.
    // It returns nullopt in either case, so the fake still gives its usual answer and the checks
    // can succeed.
    server.intercept([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() != "/.well-known/jmap") return std::nullopt;
        const int now = ++inside;
        most = std::max(most.load(), now);
        // Holds each request long enough for the others to arrive. If the three checks overlapped,
        // the second would raise inside to 2 while the first was still sleeping, and most would
        // end above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inside;
        return std::nullopt;
    });
    auto provider = make_jmap_provider(LocalId(1), options_for(server));
    std::vector<std::thread> checks;
    for (int i = 0; i < 3; ++i) {
        checks.emplace_back([&] { EXPECT_TRUE(provider->check_connection(alice(), settings_for(server), kNoCancel)); });
    }
    // The threads use the provider and server by reference, so all must be joined before those go
    // out of scope and before most is read.
    for (auto& check : checks) check.join();
    // Exactly 1 also proves that the interceptor saw a session request; had none matched the path,
    // the value would still be 0.
    EXPECT_EQ(most.load(), 1);
}

}  // namespace provider_test
}  // namespace quillpost::jmap
