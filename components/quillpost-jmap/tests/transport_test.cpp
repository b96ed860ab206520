// The transport against the fake server: the request on the wire, the matching of answers, retries, statuses,
// byte limits and downloads.

#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/transport.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/testing/hostile_json.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace transport_test {

using contracts::AuthReason;
using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using testing::FakeJmapServer;
using testing::TestReply;
using testing::TestRequest;

// A default-constructed stop token has no stop state, so a stop can never be requested through it
// and sharing it between tests is harmless.
const std::stop_token kNoCancel;

// Trusts the fake server's own CA. Two delays mean two retries and so three attempts at most,
// which is where the expected counts of 3 further down come from; a millisecond each keeps the
// tests quick.
JmapHttpOptions options_for(const FakeJmapServer& server) {
    JmapHttpOptions options;
    options.extra_trust_anchors_pem = {server.ca_pem()};
    options.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    return options;
}

// Names the fake's session URL explicitly, since the mail address belongs to a domain the fake
// does not serve.
contracts::AccountSettings settings_for(const FakeJmapServer& server) {
    return jmap_account_settings("john@example.com", {{"jmap_session_url", server.session_url()}});
}

contracts::Credentials alice() {
    return contracts::CredentialsPassword{"alice", "secret"};
}

// A connection to the fake, made by a real connection check.
std::shared_ptr<const JmapConnection> connect(FakeJmapServer& server) {
    // The check itself sends requests, so a test that counts requests must take its starting count
    // after this call. The connection is shared and outlives the local provider, but it still
    // talks to the server, which has to stay alive as long as it is used.
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{options_for(server)});
    auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    EXPECT_TRUE(report) << contracts::provider_error_message(report.error());
    return *provider->session();
}

// Dereferences the parse result unchecked, so the text must be valid JSON.
JsonValue object(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

// An empty result leaves the request to the fake's normal handling, so session documents and
// downloads keep working while API answers are replaced.
std::optional<TestReply> on_api(const TestRequest& request, TestReply reply) {
    if (request.path() != "/api/") return std::nullopt;
    return reply;
}

// Compares the whole body as text, so a change in member order, spacing, call id or capability
// list shows up here.
TEST(JmapTransport, TheRequestIsCanonicalJsonWithOneCall) {
    FakeJmapServer server;
    auto connection = connect(server);
    // The arguments carry the accountId "other" on purpose: the account passed as a parameter must
    // replace it, or a caller could address one account while the check was made for another.
    auto answer = jmap_api_call(*connection, "A97813", "Mailbox/get",
                                object(R"({"ids":null,"accountId":"other","properties":["name","role"]})"),
                                {"urn:ietf:params:jmap:mail"}, kNoCancel);
    ASSERT_TRUE(answer) << contracts::provider_error_message(answer.error());
    EXPECT_EQ(*answer->find("accountId"), JsonValue("A97813"));
    const TestRequest request = server.requests().back();
    // The keys are sorted, so accountId comes before ids although the caller wrote them the other
    // way round. The core capability is in the list although the caller named mail alone.
    EXPECT_EQ(
        request.body,
        R"({"methodCalls":[["Mailbox/get",{"accountId":"A97813","ids":null,"properties":["name","role"]},"qp0"]],)"
        R"("using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail"]})");
    // The credentials given to connect are kept with the connection and applied to each call;
    // jmap_api_call takes none itself.
    EXPECT_EQ(request.header("authorization"), "Basic YWxpY2U6c2VjcmV0");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "Quillpost/0.1");
}

// Answers shaped to cost many times their size once read are refused at the reader's bounds, with their own text.
TEST(JmapTransport, AnswersPastTheReadingBoundsAreRefusedAsSuch) {
    for (const auto& [label, text] : ::quillpost::testing::hostile_json_answers()) {
        // Shows that the size cap would let the answer through, so the refusal below must come
        // from the reader's other bounds.
        ASSERT_LE(text.size(), kMaxJsonBytes) << label << ": an answer the size cap admits";
        auto read = parse_json_body(text);
        ASSERT_FALSE(read.has_value()) << label;
        EXPECT_EQ(read.error(), contracts::protocol_error(contracts::kJsonAnswerExceedsLimits)) << label;
    }
    // Text that simply breaks off is a syntax error and keeps a different message from the one for
    // exceeded bounds.
    EXPECT_EQ(parse_json_body("{\"methodResponses\":").error(), contracts::protocol_error(texts::kInvalidJson));
}

TEST(JmapTransport, TheEncoderWritesMembersInByteOrder) {
    JsonValue arguments = object(R"({"z":{"b":[2,1],"a":null},"\u00e9":1,"A":"\u00e9\n","accountId":"x"})");
    // Byte order puts "A" (0x41) first, then accountId and z, and é (0xC3) last. Nested objects
    // are sorted as well, but the array [2,1] keeps its order. The encoder writes the capability
    // list it is given and adds no mail capability.
    EXPECT_EQ(
        encode_jmap_request("Email/get", arguments, {"urn:ietf:params:jmap:core"}),
        "{\"methodCalls\":[[\"Email/get\",{\"A\":\"\xC3\xA9\\n\",\"accountId\":\"x\",\"z\":{\"a\":null,\"b\":[2,1]},"
        "\"\xC3\xA9\":1},\"qp0\"]],\"using\":[\"urn:ietf:params:jmap:core\"]}");
}

TEST(JmapTransport, CapabilitiesAreCheckedBeforeAnythingIsSent) {
    FakeJmapServer server;
    auto connection = connect(server);
    // Taken after connect, whose own requests would otherwise be counted. The four calls below
    // must leave it unchanged.
    const std::size_t before = server.request_count();
    auto unlisted = jmap_api_call(*connection, "A13824", "CalendarEvent/get", JsonValue(JsonValue::Object{}),
                                  {"urn:ietf:params:jmap:calendars"}, kNoCancel);
    EXPECT_EQ(unlisted.error(), ProviderError::Unsupported{"JMAP method capability"});
    // Listed by the server, but not among the mail account's capabilities.
    auto foobar = jmap_api_call(*connection, "A13824", "Foo/get", JsonValue(JsonValue::Object{}),
                                {"https://example.com/apis/foobar"}, kNoCancel);
    EXPECT_EQ(foobar.error(), ProviderError::Unsupported{"JMAP method capability"});
    // The arguments have to be an object because the account id is added to them as a member.
    auto not_object = jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Array{}), {}, kNoCancel);
    EXPECT_EQ(not_object.error(), contracts::protocol_error(texts::kArgumentsNotObject));
    // No account "B1" is in the session, so the call gets the same error as a URL for an unknown
    // account.
    auto foreign = jmap_api_call(*connection, "B1", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    EXPECT_EQ(foreign.error(), ProviderError::Auth{AuthReason::PermissionDenied});
    EXPECT_EQ(server.request_count(), before);

    // The submission capability is passed twice and must be sent once. Core and mail are added
    // without being asked for, and the final list is in order.
    auto identities = jmap_api_call(*connection, "A13824", "Identity/get", JsonValue(JsonValue::Object{}),
                                    {"urn:ietf:params:jmap:submission", "urn:ietf:params:jmap:submission"}, kNoCancel);
    ASSERT_TRUE(identities) << contracts::provider_error_message(identities.error());
    EXPECT_TRUE(server.requests().back().body.ends_with(
        R"("using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail","urn:ietf:params:jmap:submission"]})"));
}

TEST(JmapTransport, RequestSizeLimitIsInclusive) {
    FakeJmapServer server;
    // Must come before connect: the limit is read from the session document at that moment, and
    // the connection keeps that session.
    server.edit_session([](JsonValue& session) {
        (*session.if_object()->at("capabilities").if_object())["urn:ietf:params:jmap:core"].if_object()->at(
            "maxSizeRequest") = JsonValue(1000);
    });
    auto connection = connect(server);
    // The padding consists of plain letters that need no escaping, so each unit adds exactly one
    // byte to the body.
    auto request_with = [&](std::size_t padding) {
        return jmap_api_call(*connection, "A13824", "Mailbox/get",
                             JsonValue(JsonValue::Object{{"pad", JsonValue(std::string(padding, 'p'))}}), {},
                             kNoCancel);
    };
    // Measures the request with empty padding. The account id and both capabilities are written
    // out because jmap_api_call adds them itself; leaving them out would make the overhead too
    // small and shift both sizes below.
    const std::size_t overhead = encode_jmap_request("Mailbox/get", object(R"({"accountId":"A13824","pad":""})"),
                                                     {"urn:ietf:params:jmap:core", "urn:ietf:params:jmap:mail"})
                                     .size();
    const std::size_t before = server.request_count();
    // Overhead plus padding comes to exactly 1000 bytes, which is still allowed.
    EXPECT_TRUE(request_with(1000 - overhead));
    EXPECT_EQ(server.requests().back().body.size(), 1000u);
    // One byte more is refused. The error carries the limit of 1000 and not the size of the
    // request, and the unchanged count below shows that nothing was sent.
    EXPECT_EQ(request_with(1001 - overhead).error(), ProviderError::TooLarge{1000});
    EXPECT_EQ(server.request_count(), before + 1);
}

TEST(JmapTransport, AnswersMustMatchTheOneCall) {
    FakeJmapServer server;
    auto connection = connect(server);
    // The well-formed answer that most cases build on; its call id is the one the transport sends.
    const std::string ok = R"(["Mailbox/get",{"accountId":"A13824","list":[]},"qp0"])";
    struct Case {
        std::string name;
        std::string body;  // the whole answer
        // Empty when the answer must be accepted.
        std::optional<ProviderError> expected;
    };
    auto with = [](const std::string& responses) {
        return R"({"methodResponses":)" + responses + R"(,"sessionState":"1"})";
    };
    // The whole list of responses is examined, not just up to the first match. An error for the
    // same call wins whether it stands before or after the result, a malformed entry after a match
    // still spoils the answer, and a second match is refused as a duplicate. Entries with another
    // call id are skipped, but if nothing else remains the answer does not match. The result must
    // also name the requested account: a missing id is treated like a wrong one.
    const std::vector<Case> cases{
        {"match", with("[" + ok + "]"), std::nullopt},
        {"other call ids skipped", with(R"([["Mailbox/get",{"accountId":"A13824"},"c1"],)" + ok + "]"), std::nullopt},
        {"error after the match", with("[" + ok + R"(,["error",{"type":"stateMismatch"},"qp0"]])"),
         ProviderError::Conflict{}},
        {"error before the match", with(R"([["error",{"type":"serverFail"},"qp0"],)" + ok + "]"),
         ProviderError::Network{"Mail server could not complete the operation"}},
        {"only another call id", with(R"([["Mailbox/get",{"accountId":"A13824"},"c1"]])"),
         contracts::protocol_error(texts::kResponseDoesNotMatch)},
        {"empty", with("[]"), contracts::protocol_error(texts::kResponseDoesNotMatch)},
        {"missing", R"({"sessionState":"1"})", contracts::protocol_error(texts::kMethodResponsesMissing)},
        {"not an array", with(R"({})"), contracts::protocol_error(texts::kMethodResponsesMissing)},
        {"two elements after a match", with("[" + ok + R"(,["Mailbox/get",{}]])"),
         contracts::protocol_error(texts::kMalformedMethodResponse)},
        {"four elements", with(R"([["a",{},"qp0",1]])"), contracts::protocol_error(texts::kMalformedMethodResponse)},
        {"result not an object", with(R"([["Mailbox/get",[],"qp0"]])"),
         contracts::protocol_error(texts::kMalformedResult)},
        {"no account", with(R"([["Mailbox/get",{"list":[]},"qp0"]])"),
         contracts::protocol_error(texts::kOtherAccountResponse)},
        {"another account", with(R"([["Mailbox/get",{"accountId":"A97813"},"qp0"]])"),
         contracts::protocol_error(texts::kOtherAccountResponse)},
        {"twice", with("[" + ok + "," + ok + "]"), contracts::protocol_error(texts::kDuplicateMethodResponse)},
        {"second value", with("[" + ok + "]") + " {}", contracts::protocol_error(texts::kInvalidJson)},
        {"trailing text", with("[" + ok + "]") + " x", contracts::protocol_error(texts::kInvalidJson)},
        {"white space around", "\r\n\t " + with("[" + ok + "]") + " \n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Replaces the handler of the case before. It holds the case by reference, which is sound
        // because the call below waits for its answer within the same iteration.
        server.intercept([&](const TestRequest& request) { return on_api(request, testing::json_reply(200, c.body)); });
        auto answer =
            jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
        if (c.expected) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), *c.expected)
                << c.name << ": " << contracts::provider_error_message(answer.error());
        } else {
            // GoogleTest evaluates the streamed message only when the check fails, so error() is
            // not called on a successful answer.
            EXPECT_TRUE(answer) << c.name << ": " << contracts::provider_error_message(answer.error());
        }
    }
}

TEST(JmapTransport, ReadsAreRetriedAfterTransportFailuresAndChangesAreNot) {
    FakeJmapServer server;
    auto connection = connect(server);
    // Shared between the test and the server's handler, hence atomic. It holds how many API
    // requests are still to be broken; once it is used up, the fake answers normally.
    std::atomic<int> failures{0};
    server.intercept([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() != "/api/" || failures.load() <= 0) return std::nullopt;
        --failures;
        TestReply broken;
        // These bytes are no HTTP status line, so the client sees a failed transfer and not an
        // error status.
        broken.raw = "NOT HTTP\r\n\r\n";
        return broken;
    });
    // Counts requests that reached the API path, broken ones included, so each attempt shows up.
    auto count_api = [&] {
        std::size_t n = 0;
        for (const auto& request : server.requests()) n += request.path() == "/api/" ? 1 : 0;
        return n;
    };
    // Two broken attempts use up both delays, and the third succeeds: three requests and a good
    // answer.
    failures = 2;
    std::size_t before = count_api();
    EXPECT_TRUE(jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel));
    EXPECT_EQ(count_api() - before, 3u);
    // The attempts send the same bytes.
    auto requests = server.requests();
    // The last request and the one two before it are the third and the first attempt.
    EXPECT_EQ(requests[requests.size() - 1].body, requests[requests.size() - 3].body);

    // One failure more than there are retries: all three attempts break and the caller gets the
    // transport error. The counter is back at zero afterwards.
    failures = 3;
    before = count_api();
    auto failed = jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    EXPECT_EQ(failed.error(), ProviderError::Network{"Mail server connection failed"});
    EXPECT_EQ(count_api() - before, 3u);

    // A single failure would be cured by one retry, but a set call may already have taken effect
    // when its answer is lost, and sending it again could apply it twice. So there is one request
    // and the error goes to the caller.
    failures = 1;
    before = count_api();
    auto write = jmap_api_call(*connection, "A13824", "Mailbox/set", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    EXPECT_EQ(write.error(), ProviderError::Network{"Mail server connection failed"});
    EXPECT_EQ(count_api() - before, 1u);

    // The part after the slash decides, whatever the object type before it.
    for (std::string_view name : {"Email/get", "Email/changes", "Email/queryChanges", "CalendarEvent/query"}) {
        EXPECT_TRUE(is_read_only_jmap_method(name)) << name;
    }
    // "Email/getter" shows that the verb is compared whole and not as a prefix. The bare "get"
    // without a slash does count as a read, which is why the expected value depends on the name.
    for (std::string_view name : {"Email/set", "Email/import", "EmailSubmission/set", "Email/getter", "get"}) {
        EXPECT_EQ(is_read_only_jmap_method(name), name == "get") << name;
    }
}

TEST(JmapTransport, CancellationEndsTheWaitBetweenAttempts) {
    FakeJmapServer server;
    auto connection = connect(server);
    // Breaks each API request, so the call cannot succeed and has to enter the wait before a
    // retry.
    server.intercept([](const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() != "/api/") return std::nullopt;
        TestReply broken;
        broken.raw = "NOT HTTP\r\n\r\n";
        return broken;
    });
    auto options = options_for(server);
    options.retry_delays = {std::chrono::seconds(30), std::chrono::seconds(30)};
    // Reuses the session and credentials of the checked connection and swaps in a client with
    // delays of 30 seconds, so the connection check itself runs with the short ones.
    auto slow = std::make_shared<JmapConnection>(
        JmapConnection{connection->session, connection->credentials, *build_jmap_http_client(options)});
    std::stop_source stop;
    std::thread canceller([&] {
        // Gives the first attempt time to fail, so that the stop arrives during the first
        // 30-second wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = jmap_api_call(*slow, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, stop.get_token());
    // Joined before the checks because destroying a thread that is still joinable ends the
    // program; it also uses the local stop source by reference.
    canceller.join();
    EXPECT_FALSE(answer);
    // Well under one delay of 30 seconds, so passing shows that the wait was cut short, while slow
    // machines still have room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(JmapTransport, AnUntrustedCertificateIsNeverRetried) {
    FakeJmapServer server;
    JmapHttpOptions options;  // without the test CA
    auto provider = make_jmap_provider(LocalId(1), JmapProviderOptions{options});
    auto report = provider->check_connection(alice(), settings_for(server), kNoCancel);
    // This failure has its own text, distinct from an ordinary lost connection.
    EXPECT_EQ(report.error(), ProviderError::Network{"Cannot establish a trusted HTTPS connection to the mail server"});
    // One connection proves that there was no second attempt. No request is counted because the
    // handshake fails before any HTTP is sent.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(JmapTransport, StatusesMapToProviderErrors) {
    FakeJmapServer server;
    auto connection = connect(server);
    // A fixed clock, 14 November 2023 at 22:13:20 UTC, so that the Retry-After dates below give
    // exact waits.
    const auto now = contracts::DateTime::from_unix(1'700'000'000);
    auto status = [](int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
        contracts::http::HttpResponse response;
        response.status = code;
        for (auto& [name, value] : headers) response.headers.emplace_back(name, value);
        return response;
    };
    const auto url = *contracts::Url::parse("https://jmap.example.test/api/");
    // Calls the mapping directly, without a server, and an empty result means that the status is
    // no error.
    auto error = [&](int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return jmap_status_error(status(code, std::move(headers)), url, now);
    };
    EXPECT_EQ(error(200), std::nullopt);
    EXPECT_EQ(error(299), std::nullopt);
    for (int code : {302, 304, 307}) EXPECT_EQ(error(code), contracts::protocol_error(texts::kRedirectRefused)) << code;
    EXPECT_EQ(error(401), ProviderError::Auth{AuthReason::SignInRequired});
    EXPECT_EQ(error(403), ProviderError::Auth{AuthReason::PermissionDenied});
    EXPECT_EQ(error(404), ProviderError::NotFound{});
    EXPECT_EQ(error(409), ProviderError::Conflict{});
    EXPECT_EQ(error(412), ProviderError::Conflict{});
    // For status 413 the error carries a fixed limit of 100 MiB (100 × 1048576), the same number
    // as the download limit tested further down.
    EXPECT_EQ(error(413), ProviderError::TooLarge{104857600});
    // 503 is missing here because it is treated as throttling, together with 429.
    for (int code : {500, 501, 504})
        EXPECT_EQ(error(code), ProviderError::Network{"Mail server is temporarily unavailable"});
    // The remaining statuses share one error, including 100 and 600, which lie outside the success
    // and error ranges.
    for (int code : {100, 400, 405, 418, 422, 451, 600}) {
        EXPECT_EQ(error(code), contracts::protocol_error(texts::kRequestRejected)) << code;
    }

    // Returns a copy, as the mapped error is local. Another kind of error records a failure first,
    // but the pointer is dereferenced all the same.
    auto throttled = [&](int code, std::vector<std::pair<std::string, std::string>> headers) {
        auto mapped = error(code, std::move(headers));
        EXPECT_TRUE(mapped && mapped->get_if<ProviderError::Throttled>() != nullptr);
        return *mapped->get_if<ProviderError::Throttled>();
    };
    auto seconds = [](const ProviderError::Throttled& t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.retry_after).count();
    };
    auto t = throttled(429, {{"retry-after", "120"}});
    EXPECT_EQ(seconds(t), 120);
    EXPECT_TRUE(t.retry_after_from_server);
    EXPECT_EQ(t.status, 429);
    EXPECT_EQ(t.host, "jmap.example.test");
    EXPECT_FALSE(t.upload_quota);
    // A wait of zero is raised to one second, so a caller does not come back at once.
    EXPECT_EQ(seconds(throttled(429, {{"retry-after", "0"}})), 1);
    // 22:14:50 is 90 seconds after the fixed clock. The next date lies in the past and gives the
    // minimum of one second.
    EXPECT_EQ(seconds(throttled(503, {{"retry-after", "Tue, 14 Nov 2023 22:14:50 GMT"}})), 90);
    EXPECT_EQ(seconds(throttled(503, {{"retry-after", "Tue, 14 Nov 2023 22:00:00 GMT"}})), 1);
    // A value that is neither a number nor a date falls back to 60 seconds, and the flag tells the
    // caller that this wait was not the server's.
    auto word = throttled(503, {{"retry-after", "soon"}});
    EXPECT_EQ(seconds(word), 60);
    EXPECT_FALSE(word.retry_after_from_server);
    // The digits before the control byte are not used: the whole value is discarded and the
    // fallback of 60 applies, as it does when the header is absent.
    EXPECT_EQ(seconds(throttled(429, {{"retry-after", "12\x01"}})), 60);
    EXPECT_EQ(seconds(throttled(429, {})), 60);

    // The policy name may stand anywhere in the list. It counts only as a quoted string: the same
    // name as a bare token, in the next check, does not set the flag.
    EXPECT_TRUE(throttled(429, {{"ratelimit-policy", R"("burst";q=100;w=60, "blob-upload-bytes";q=1000;w=3600)"}})
                    .upload_quota);
    EXPECT_FALSE(throttled(429, {{"ratelimit-policy", R"(burst;q=100, blob-upload-bytes;q=1000)"}}).upload_quota);
    // The header may be repeated; here the name that matters is in the second field.
    EXPECT_TRUE(throttled(429, {{"ratelimit-policy", R"("other")"}, {"ratelimit-policy", R"("blob-upload-files")"}})
                    .upload_quota);
    // The quoted name comes first and would match, but a value of more than 9000 bytes is not
    // evaluated.
    EXPECT_FALSE(
        throttled(429, {{"ratelimit-policy", R"("blob-upload-bytes",)" + std::string(9000, 'x')}}).upload_quota);

    // The same mapping reaches a caller from the wire.
    server.intercept([](const TestRequest& request) -> std::optional<TestReply> {
        TestReply reply;
        reply.status = 429;
        reply.headers = {{"Retry-After", "120"}, {"RateLimit-Policy", R"("blob-upload-files";q=10;w=60)"}};
        return on_api(request, reply);
    });
    auto answer = jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
    ASSERT_FALSE(answer);
    const auto* wire = answer.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(seconds(*wire), 120);
    // The host is taken from the request's URL without its port; the fake listens on the loopback
    // address.
    EXPECT_EQ(wire->host, "127.0.0.1");
    EXPECT_TRUE(wire->upload_quota);
}

TEST(JmapTransport, TransportFailuresMapInOrder) {
    using contracts::http::HttpFailure;
    using contracts::http::HttpFailureKind;
    // Resolve and Connect share one message, so a caller cannot tell a failed lookup from a
    // refused connection. The Network text is the one that the broken replies in the retry tests
    // lead to.
    EXPECT_EQ(map_http_error(HttpFailure{HttpFailureKind::TimedOut, ""}),
              ProviderError::Network{"Mail server request timed out"});
    EXPECT_EQ(map_http_error(HttpFailure{HttpFailureKind::Tls, ""}),
              ProviderError::Network{"Cannot establish a trusted HTTPS connection to the mail server"});
    EXPECT_EQ(map_http_error(HttpFailure{HttpFailureKind::Resolve, ""}),
              ProviderError::Network{"Could not connect to the mail server"});
    EXPECT_EQ(map_http_error(HttpFailure{HttpFailureKind::Connect, ""}),
              ProviderError::Network{"Could not connect to the mail server"});
    EXPECT_EQ(map_http_error(HttpFailure{HttpFailureKind::Network, ""}),
              ProviderError::Network{"Mail server connection failed"});
}

TEST(JmapTransport, AnswersOverFourMebibytesAreRefused) {
    FakeJmapServer server;
    auto connection = connect(server);
    // A JSON answer of exactly 4 MiB, and one byte more, with and without a length announced.
    const std::string head = R"({"methodResponses":[["Mailbox/get",{"accountId":"A13824","pad":")";
    const std::string tail = R"("},"qp0"]],"sessionState":"1"})";
    // The padding fills what head and tail leave free, so the total is exactly 4 × 1048576 =
    // 4194304 bytes.
    const std::string exact = head + std::string(4194304 - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(exact.size(), 4194304u);
    for (bool announced : {true, false}) {
        for (std::size_t extra : {0u, 1u}) {
            std::string body = exact;
            // The extra byte goes right after head, inside the padding string, so the longer body
            // is still valid JSON and differs in nothing but its size.
            body.insert(head.size(), std::string(extra, 'p'));
            server.intercept([&](const TestRequest& request) -> std::optional<TestReply> {
                if (request.path() != "/api/") return std::nullopt;
                TestReply reply;
                // With an announced length the size is known before the body is read; with chunks
                // the limit has to be noticed while reading. Both must end in the same result.
                if (announced) {
                    reply = testing::json_reply(200, body);
                } else {
                    // Chunked, no length.
                    std::string chunked =
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
                    // 64 KiB per chunk gives 64 chunks for the exact body, and the extra byte
                    // travels as a 65th chunk of one byte.
                    for (std::size_t at = 0; at < body.size(); at += 65536) {
                        std::string part = body.substr(at, 65536);
                        char size[16];
                        // Chunk sizes are written in hexadecimal: a full chunk is announced as
                        // 10000, so the buffer of 16 is ample.
                        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                        chunked += size + part + "\r\n";
                    }
                    // The chunk of size zero ends the body; without it the transfer would count as
                    // cut short.
                    chunked += "0\r\n\r\n";
                    reply.raw = std::move(chunked);
                }
                return reply;
            });
            auto answer =
                jmap_api_call(*connection, "A13824", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, kNoCancel);
            if (extra == 0) {
                EXPECT_TRUE(answer) << announced << ": " << contracts::provider_error_message(answer.error());
            } else {
                ASSERT_FALSE(answer) << announced;
                // The error names the limit, not the size received.
                EXPECT_EQ(answer.error(), ProviderError::TooLarge{4194304}) << announced;
            }
        }
    }
}

TEST(JmapTransport, DownloadsHoldExactlyTheExpectedBytes) {
    FakeJmapServer server;
    const std::string message = "From: a@example.com\r\nSubject: hi\r\n\r\nbody\r\n";
    // The blob id contains a slash on purpose, to show below that it is escaped in the request
    // path.
    server.add_blob("A13824", "Gb1/2", message);
    auto connection = connect(server);
    // The expected size is optional: if it is given, the body must have exactly that many bytes;
    // if not, no size is compared.
    auto download = [&](std::optional<std::uint64_t> size) {
        return jmap_download_message(*connection, "A13824", "Gb1/2", size, kNoCancel);
    };
    EXPECT_EQ(download(message.size()), message);
    EXPECT_EQ(download(std::nullopt), message);
    EXPECT_EQ(server.requests().back().target, "/download/A13824/Gb1%2F2/message%2Eeml?accept=message%2Frfc822");
    // One byte fewer than expected is a mismatch, while one byte more than expected is too large,
    // with the expected size as the limit.
    EXPECT_EQ(download(message.size() + 1).error(), contracts::protocol_error(texts::kDownloadSizeMismatch));
    EXPECT_EQ(download(message.size() - 1).error(), ProviderError::TooLarge{message.size() - 1});
    const std::size_t before = server.request_count();
    // One byte over 100 MiB is refused from the expected size alone; the unchanged count shows
    // that no request went out.
    EXPECT_EQ(download(104857601).error(), ProviderError::TooLarge{104857600});
    EXPECT_EQ(server.request_count(), before);
    EXPECT_EQ(jmap_download_message(*connection, "A13824", "missing", std::nullopt, kNoCancel).error(),
              ProviderError::NotFound{});

    // A body cut short of its announced length fails every attempt.
    server.intercept([&](const TestRequest& request) -> std::optional<TestReply> {
        if (!request.path().starts_with("/download/")) return std::nullopt;
        TestReply reply;
        // Announces 1000 bytes but sends just the short message.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: message/rfc822\r\nContent-Length: 1000\r\n\r\n" + message;
        return reply;
    });
    const std::size_t attempts_before = server.request_count();
    // The expected size equals the announced one, so the failure comes from the broken transfer
    // and not from comparing sizes.
    EXPECT_EQ(download(1000).error(), ProviderError::Network{"Mail server connection failed"});
    // Downloads change nothing on the server and are retried like reads: one attempt and two
    // retries.
    EXPECT_EQ(server.request_count() - attempts_before, 3u);
}

TEST(JmapTransport, CredentialsAndTheirHeader) {
    using contracts::CredentialsBearer;
    using contracts::CredentialsPassword;
    const ProviderError sign_in = ProviderError::Auth{AuthReason::SignInRequired};
    // Missing or unusable credentials of any kind here give the same sign-in error. A bearer token
    // must not be empty or hold control characters: 0x7F is DEL, and the bytes C2 85 encode
    // U+0085.
    EXPECT_EQ(check_jmap_credentials(contracts::CredentialsNone{}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsBearer{""}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsBearer{"a\x7F"}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsBearer{"a\xC2\x85"}).error(), sign_in);
    EXPECT_TRUE(check_jmap_credentials(CredentialsBearer{"token"}));
    // A colon in the user name is refused because Basic authentication splits name and password at
    // the first colon: "a:b" with "x" would be read as user "a" with password "b:x".
    EXPECT_EQ(check_jmap_credentials(CredentialsPassword{"a:b", "x"}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsPassword{"", "x"}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsPassword{"a\tb", "x"}).error(), sign_in);
    EXPECT_EQ(check_jmap_credentials(CredentialsPassword{"ab", ""}).error(), sign_in);
    // A password may hold control and non-ASCII characters, since Base64 turns it into plain ASCII
    // before it enters the header.
    EXPECT_TRUE(check_jmap_credentials(CredentialsPassword{"ab", "p\x01\xC3\xA9"}));

    contracts::http::HttpRequest none;
    authorize_request(none, contracts::CredentialsNone{});
    EXPECT_TRUE(none.headers.empty());
    // authorize_request does not repeat the checks above: an empty password still yields a header,
    // so callers have to run check_jmap_credentials first.
    contracts::http::HttpRequest empty_password;
    authorize_request(empty_password, CredentialsPassword{"user", ""});
    ASSERT_EQ(empty_password.headers.size(), 1u);
    EXPECT_EQ(empty_password.headers[0], (std::pair<std::string, std::string>{"Authorization", "Basic dXNlcjo="}));

    // A token that would break the header is never put on the wire.
    FakeJmapServer server;
    auto http = *build_jmap_http_client(options_for(server));
    contracts::http::HttpRequest injected;
    injected.url = server.session_url();
    // The line break in the token would end the header and begin a second one. authorize_request
    // is called without the credential check, so the refusal has to come from the sending step.
    authorize_request(injected, CredentialsBearer{"t\r\nX-Injected: 1"});
    // Makes a single attempt without retries. The error looks like an ordinary connection failure,
    // so the request count below is what shows that nothing reached the server.
    EXPECT_EQ(jmap_send_once(*http, injected, kNoCancel).error(),
              ProviderError::Network{"Mail server connection failed"});
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace transport_test
}  // namespace quillpost::jmap
