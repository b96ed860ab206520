// The loopback listener of the browser sign-ins: the verdict on each kind of request the redirect may bring (and
// what a hostile local program may send instead), over raw sockets where the bytes matter.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "fakes/test_runtime.hpp"
#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "sign_in/loopback_callback.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::core::sign_in {
namespace loopback_callback_test {

// Drives the loopback sign-in callback at three levels. Plain functions get a whole request or a
// query as text, and their verdict, answer bytes or encoding is compared directly. ListenerFixture
// then opens a real listener and starts one wait_for_callback on the runtime's loop, while clients
// on async threads block on their sockets for its answers. The test thread has to turn that loop,
// through run_until or settle, or no client is answered, and deadlines pass only when a test
// advances the manual timers. The last test launches a program and lists the descriptors it was
// given.
constexpr std::string_view kState = "Zr3cQbQk1tL0mXh2v8yN5A";

// The port is a parameter because the listener's port is known only once it is open. The same
// authority feeds the Host rule and the callback address, so the two cannot disagree within one
// set of rules. The judge compares the query's state with kState, so a request must carry that
// value to be accepted.
CallbackRules microsoft_rules(std::uint16_t port) {
    const std::string authority = "localhost:" + std::to_string(port);
    return CallbackRules{
        authority, "http://" + authority + "/microsoft-callback",
        [](const QueryPairs& pairs) { return microsoft::judge_microsoft_callback(pairs, std::string(kState)); },
        "Microsoft sign-in response received. Return to Quillpost."};
}

// Extra headers go in as raw text between Host and User-Agent, so each must bring its own CRLF;
// without it the User-Agent line would run on from it. The default Host is the authority that
// microsoft_rules(5555) expects.
std::string get(std::string_view target, std::string_view host = "localhost:5555",
                std::string_view extra_headers = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
           std::string(extra_headers) + "User-Agent: Mozilla/5.0\r\n\r\n";
}

// Nothing is encoded here: the query goes out as written, which lets a case send a percent escape,
// a plus sign or a fragment exactly as it means to.
std::string callback_target(std::string_view query) {
    return "/microsoft-callback?" + std::string(query);
}

// The request is the complete head as bytes, so that a case can also break the request line or
// leave out the final blank line. The name is printed when the verdict differs.
struct Case {
    const char* name;
    std::string request;
    CallbackVerdict verdict;
};

// Each refused case departs from the accepted redirect in one respect, so a failing name points at
// the rule concerned. Limits come in pairs: a code of 2048 bytes is taken and one of 2049 refused.
// State is compared after decoding, since %5A stands for the Z that kState begins with.
TEST(LoopbackCallback, EachRuleOfTheRedirectRequestGivesItsVerdict) {
    const std::string ok_query = "code=M.C105_BAY.2.U.abc&state=" + std::string(kState);
    const std::vector<Case> cases = {
        {"the redirect itself", get(callback_target(ok_query)), CallbackVerdict::Code},
        {"session_state and other pairs beside it", get(callback_target(ok_query + "&session_state=7f3a6c1e-2b4d")),
         CallbackVerdict::Code},
        {"Host named by the loopback address", get(callback_target(ok_query), "127.0.0.1:5555"),
         CallbackVerdict::Invalid},
        {"Host with another port", get(callback_target(ok_query), "localhost:5556"), CallbackVerdict::Invalid},
        {"no Host", "GET " + callback_target(ok_query) + " HTTP/1.1\r\n\r\n", CallbackVerdict::Invalid},
        {"two Host lines", get(callback_target(ok_query), "localhost:5555", "Host: localhost:5555\r\n"),
         CallbackVerdict::Invalid},
        {"a header name in other case", get(callback_target(ok_query), "localhost:5555", "HOST: localhost:5555\r\n"),
         CallbackVerdict::Invalid},
        {"content length 0", get(callback_target(ok_query), "localhost:5555", "Content-Length: 0\r\n"),
         CallbackVerdict::Code},
        {"content length 4", get(callback_target(ok_query), "localhost:5555", "Content-Length: 4\r\n"),
         CallbackVerdict::Invalid},
        {"a transfer encoding", get(callback_target(ok_query), "localhost:5555", "Transfer-Encoding: chunked\r\n"),
         CallbackVerdict::Invalid},
        {"HTTP/1.0", "GET " + callback_target(ok_query) + " HTTP/1.0\r\nHost: localhost:5555\r\n\r\n",
         CallbackVerdict::Invalid},
        {"POST", "POST " + callback_target(ok_query) + " HTTP/1.1\r\nHost: localhost:5555\r\n\r\n",
         CallbackVerdict::Invalid},
        {"two spaces in the request line",
         "GET  " + callback_target(ok_query) + " HTTP/1.1\r\nHost: localhost:5555\r\n\r\n", CallbackVerdict::Invalid},
        {"a target with two leading slashes", get("//microsoft-callback?" + ok_query), CallbackVerdict::Invalid},
        {"an absolute target", get("http://localhost:5555/microsoft-callback?" + ok_query), CallbackVerdict::Invalid},
        {"a fragment", get(callback_target(ok_query) + "#frag"), CallbackVerdict::Invalid},
        {"another path", get("/favicon.ico"), CallbackVerdict::Invalid},
        {"the path with a trailing slash", get("/microsoft-callback/?" + ok_query), CallbackVerdict::Invalid},
        {"two state pairs", get(callback_target(ok_query + "&state=" + std::string(kState))), CallbackVerdict::Invalid},
        {"another state", get(callback_target("code=abc&state=Zr3cQbQk1tL0mXh2v8yN5B")), CallbackVerdict::Invalid},
        {"no state", get(callback_target("code=abc")), CallbackVerdict::Invalid},
        {"the state percent-encoded", get(callback_target("code=abc&state=%5Ar3cQbQk1tL0mXh2v8yN5A")),
         CallbackVerdict::Code},
        {"a refusal",
         get(callback_target("error=access_denied&error_description=declined&state=" + std::string(kState))),
         CallbackVerdict::Denied},
        {"an error beside a code", get(callback_target("error=access_denied&" + ok_query)), CallbackVerdict::Invalid},
        {"an empty error", get(callback_target("error=&state=" + std::string(kState))), CallbackVerdict::Invalid},
        {"a code of 2048 bytes",
         get(callback_target("code=" + std::string(2048, 'c') + "&state=" + std::string(kState))),
         CallbackVerdict::Code},
        {"a code of 2049 bytes",
         get(callback_target("code=" + std::string(2049, 'c') + "&state=" + std::string(kState))),
         CallbackVerdict::Invalid},
        {"a code with a plus (a space)", get(callback_target("code=a+b&state=" + std::string(kState))),
         CallbackVerdict::Invalid},
        {"a code with an encoded control", get(callback_target("code=a%09b&state=" + std::string(kState))),
         CallbackVerdict::Invalid},
        {"a code with a no-break space", get(callback_target("code=a%C2%A0b&state=" + std::string(kState))),
         CallbackVerdict::Invalid},
        {"an empty code", get(callback_target("code=&state=" + std::string(kState))), CallbackVerdict::Invalid},
        {"a header line without a colon", get(callback_target(ok_query), "localhost:5555", "Broken\r\n"),
         CallbackVerdict::Invalid},
        {"bytes that are not UTF-8", get(callback_target(ok_query), "localhost:5555", "X-Junk: \xff\xfe\r\n"),
         CallbackVerdict::Invalid},
        {"no blank line", "GET " + callback_target(ok_query) + " HTTP/1.1\r\nHost: localhost:5555\r\n",
         CallbackVerdict::Invalid},
    };
    // Has to be the port in get()'s default Host; with another one the cases that expect a code
    // would be refused on the Host rule.
    const auto rules = microsoft_rules(5555);
    for (const auto& c : cases) {
        const auto outcome = judge_callback_request(c.request, rules);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
        // Only requests built from ok_query carry this code. The other accepted cases send abc or
        // 2048 letters, so for them the verdict alone is compared.
        if (outcome.verdict == CallbackVerdict::Code && c.request.find("code=M.C105") != std::string::npos) {
            EXPECT_EQ(outcome.code, "M.C105_BAY.2.U.abc") << c.name;
        }
    }
}

// The Host rule and the query's verdict are the caller's: a redirect that names the loopback address itself.
TEST(LoopbackCallback, TheHostRuleAndTheQueryVerdictAreParameters) {
    CallbackRules rules{"127.0.0.1:5555", "http://127.0.0.1:5555/",
                        [](const QueryPairs& pairs) {
                            const auto* code = query_value(pairs, "code");
                            // query_value gives a null pointer for an absent name. The default
                            // CallbackOutcome stands for a refusal, as the request with only a
                            // state pair shows below.
                            return code ? CallbackOutcome{CallbackVerdict::Code, *code} : CallbackOutcome{};
                        },
                        "ok"};
    EXPECT_EQ(judge_callback_request(get("/?code=x", "127.0.0.1:5555"), rules).verdict, CallbackVerdict::Code);
    // The query alone would earn a code, so this refusal comes from the Host rule and shows that a
    // good query does not outweigh it.
    EXPECT_EQ(judge_callback_request(get("/?code=x", "localhost:5555"), rules).verdict, CallbackVerdict::Invalid);
    EXPECT_EQ(judge_callback_request(get("/?state=x", "127.0.0.1:5555"), rules).verdict, CallbackVerdict::Invalid);
}

TEST(LoopbackCallback, AnswersAreFixedBytes) {
    // The refusal ignores its second argument: the body is the fixed sentence of 25 bytes that
    // Content-Length announces. The whole answer is compared, so a changed, added or reordered
    // header fails here.
    EXPECT_EQ(callback_answer(false, "unused"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 25\r\n"
              "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src "
              "'none'\r\nConnection: close\r\n\r\nInvalid sign-in callback.");
    // The accepted answer carries the caller's text, here 57 bytes long. Start and end are
    // compared apart, which leaves the header between them, the content type, unchecked.
    const auto accepted = callback_answer(true, "Microsoft sign-in response received. Return to Quillpost.");
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(
        accepted.ends_with("Content-Length: 57\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                           "Content-Security-Policy: default-src 'none'\r\nConnection: close\r\n\r\n"
                           "Microsoft sign-in response received. Return to Quillpost."));
}

TEST(LoopbackCallback, PkceAndFormEncodingFollowTheirStandards) {
    // RFC 7636 appendix B.
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A fixed seed makes the run repeatable; the expectations below concern length and alphabet,
    // not the particular text.
    contracts::SeededRandom random(7);
    const auto state = random_base64url(random, 16);
    const auto verifier = random_base64url(random, 32);
    // Unpadded base64url holds six bits a character: 16 bytes are 128 bits and need 22 characters,
    // and 32 bytes are 256 bits and need 43. RFC 7636 asks for at least 43 characters in a
    // verifier, so a shorter random input would not do.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(verifier.size(), 43u);
    // The set has no equals sign, plus or slash, so padding or the ordinary base64 alphabet would
    // fail here.
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Form encoding differs from plain percent-encoding: a space becomes a plus in names as well
    // as values, the tilde is escaped, and the asterisk stays as it is.
    EXPECT_EQ(form_encode({{"scope", "https://graph.microsoft.com/Mail.Read offline_access"}, {"a b", "~*'"}}),
              "scope=https%3A%2F%2Fgraph.microsoft.com%2FMail.Read+offline_access&a+b=%7E*%27");
    // Plus signs have to become spaces before percent escapes are decoded: x+y%2Bz gives "x y+z",
    // while the other order would turn the escaped plus into a space too. The empty piece between
    // the two ampersands is skipped, and a name without an equals sign gets an empty value.
    auto pairs = read_callback_query("a=1&b=x+y%2Bz&&c");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (QueryPairs{{"a", "1"}, {"b", "x y+z"}, {"c", ""}}));
    // A repeated name makes the whole query unreadable, rather than letting the first or the last
    // value win.
    EXPECT_FALSE(read_callback_query("a=1&a=2"));
}

// A connected loopback socket that has sent `bytes`; -1 when it could not connect.
int hold_connection(std::uint16_t port, std::string_view bytes) {
    // Close-on-exec keeps this descriptor out of any program the test process launches. The caller
    // owns the descriptor that is returned and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A socket that could not be created fails here as well, since connect refuses descriptor -1,
    // so callers have one failure value to look for.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    // Empty bytes leave the connection open and silent, which is how the tests make an idle
    // client. MSG_NOSIGNAL turns a write to a connection the listener has already closed into an
    // error return; otherwise SIGPIPE would end the test process.
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

// A client on a raw socket: connects after the pause, sends the bytes (then shuts its sending side when told so),
// then reads until the server closes.
std::string exchange_on(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds pause_before,
                        bool half_close) {
    std::this_thread::sleep_for(pause_before);
    const int fd = hold_connection(port, bytes);
    // This text neither starts like an HTTP answer nor equals the empty answer of a closed
    // connection, so a failed connect cannot pass for either.
    if (fd < 0) return "connect failed";
    // Only the sending side is shut: the listener reads an end of stream after the request, yet
    // the answer can still come back on the same socket.
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    // recv gives 0 once the listener has closed and -1 on an error; both end the loop with
    // whatever came before. A listener that answered but kept the connection open would leave this
    // client waiting, so each finished exchange also shows that the connection was closed.
    for (ssize_t got = 0; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    ::close(fd);
    return answer;
}

// Keeps the sending side open, as a client does that waits for its answer on a live connection.
std::string raw_exchange(std::uint16_t port, std::string bytes, std::chrono::milliseconds pause_before) {
    return exchange_on(port, bytes, pause_before, false);
}

// Members are destroyed in reverse order, so the listener goes before the runtime whose executor
// it uses, and the timers before the clock they refer to.
struct ListenerFixture : ::testing::Test {
    contracts::ManualClock clock;
    contracts::runtime::ManualTimers timers{clock};
    contracts::fakes::Runtime runtime;
    std::unique_ptr<LoopbackListener> listener = LoopbackListener::open(runtime.io.get_executor());
    // The outer optional says whether the wait has ended, the inner one whether it ended with an
    // outcome. Tests look at the outer one before they open the inner.
    std::optional<std::optional<CallbackOutcome>> outcome;

    // Rules are built here, not in the fixture's constructor, because they need the listener's
    // port; adjust may change them before the wait takes them over. A test calls this once, before
    // any client needs an answer.
    void start(std::function<void(CallbackRules&)> adjust = {}) {
        ASSERT_TRUE(listener);
        auto rules = microsoft_rules(listener->port());
        if (adjust) adjust(rules);
        // The coroutine owns the rules and hands them on to the wait, hence the mutable lambda. It
        // writes to this fixture, so the fixture has to live until the loop is done with it.
        runtime.spawn([this, rules = std::move(rules)]() mutable -> contracts::runtime::Awaitable<void> {
            auto waiting = listener->wait_for_callback(std::move(rules), timers);
            outcome = co_await std::move(waiting);
        });
    }
    // Turns the loop until the client has its answer.
    std::string answer_of(std::future<std::string>& client) {
        // The zero wait only polls. Calling get() first would block the very thread that has to
        // turn the loop, and the client would wait for an answer that nobody could send.
        EXPECT_TRUE(
            runtime.run_until([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return client.get();
    }
    // Names the listener's real port in Host; the default of get() would be refused by the rules
    // that start() builds.
    std::string valid_request() {
        return get(callback_target("code=M.C1&state=" + std::string(kState)),
                   "localhost:" + std::to_string(listener->port()));
    }
};

TEST_F(ListenerFixture, HostileConnectionsAreAnswered400AndTheWaitGoesOn) {
    // The manual timers stay still throughout this test, so no answer below can come from an
    // expired deadline.
    start();
    const auto port = listener->port();
    // A favicon request, an oversized head, and a request for the right path with the loopback address as Host.
    for (std::string bytes :
         {get("/favicon.ico", "localhost:" + std::to_string(port)), "GET /microsoft-callback?" + std::string(8193, 'a'),
          get(callback_target("code=M.C1&state=" + std::string(kState)), "127.0.0.1:" + std::to_string(port))}) {
        // The oversized request has no blank line: 24 bytes of request line are followed by 8193
        // letters and nothing more. Its 400 must therefore come from the size of the head and not
        // from judging a finished request.
        auto client = std::async(std::launch::async, raw_exchange, port, bytes, std::chrono::milliseconds{0});
        EXPECT_TRUE(answer_of(client).starts_with("HTTP/1.1 400 Bad Request\r\n"));
        // The answered client is gone while the outcome is still unset, so one refused request has
        // not ended the wait.
        EXPECT_FALSE(outcome);
    }
    // Pipelined bytes after the head are not read as a second request.
    auto client = std::async(std::launch::async, raw_exchange, port, valid_request() + "GET / HTTP/1.1\r\n\r\n",
                             std::chrono::milliseconds{0});
    const auto answer = answer_of(client);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // The client can have its answer before the coroutine has stored the result, so the loop is
    // turned once more until it is there.
    ASSERT_TRUE(runtime.run_until([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->verdict, CallbackVerdict::Code);
    EXPECT_EQ((*outcome)->code, "M.C1");
}

TEST_F(ListenerFixture, SilentClientsAreAnswered400AfterTwoSecondsAndHoldBackNoOther) {
    start();
    const auto port = listener->port();
    auto early = std::async(std::launch::async, raw_exchange, port, std::string(), std::chrono::milliseconds{0});
    // Waits for the client's deadline to be set. Time advanced before that would not count towards
    // it, and the 1999 ms below would measure nothing.
    ASSERT_TRUE(runtime.run_until([&] { return timers.sleeping() > 0; }));
    timers.advance(std::chrono::milliseconds(1999));
    // Lets everything that is due at 1999 ms run, so that the check below sees a client still
    // waiting and not merely work that has not been done yet.
    runtime.settle();
    EXPECT_NE(early.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The total is now 2000 ms, the moment the deadline falls due.
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(answer_of(early).starts_with("HTTP/1.1 400 Bad Request\r\n"));

    // Eight idle connections, as a browser's speculative ones, served side by side; then the callback, from a
    // client that keeps its connection open until it is answered, is answered at once.
    std::vector<std::future<std::string>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::async(std::launch::async, raw_exchange, port, std::string(), std::chrono::milliseconds{0}));
    // Eight sleeping deadlines show that the idle clients have been taken in before the real
    // callback arrives. The clock does not move again in this test, so the callback cannot owe its
    // answer to idle clients timing out.
    ASSERT_TRUE(runtime.run_until([&] { return timers.sleeping() >= 8; }));
    auto valid = std::async(std::launch::async, raw_exchange, port, valid_request(), std::chrono::milliseconds{0});
    EXPECT_TRUE(answer_of(valid).starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(runtime.run_until([&] { return outcome.has_value(); }));
    EXPECT_EQ((*outcome)->verdict, CallbackVerdict::Code);
    // The wait is over: the idle connections close with it, unanswered.
    for (auto& client : idle) EXPECT_EQ(answer_of(client), "");
}

// The kind becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct Holding {
    const char* kind;
    std::string bytes;
};

// Joins the fixture's listener with a parameter, so that each kind of held connection runs against
// a listener of its own.
class HeldConnectionsTest : public ListenerFixture, public ::testing::WithParamInterface<Holding> {};

// 512 connections held open that never finish a head, the manual timers never moving so that none is dropped for
// being late, idle or after one byte: the browser's redirect, arriving after all of them, is still answered.
TEST_P(HeldConnectionsTest, TheBrowsersCallbackIsStillAnswered) {
    start();
    const auto port = listener->port();
    const Holding holding = GetParam();
    std::vector<int> held;
    // The connections are made on the test's own thread without turning the loop: the kernel
    // completes a loopback handshake into the listen queue before the program accepts it.
    for (int i = 0; i < 512; ++i) {
        held.push_back(hold_connection(port, holding.bytes));
        ASSERT_GE(held.back(), 0);
    }
    // The listener has met them all before the browser comes.
    ASSERT_TRUE(runtime.run_until([&] { return timers.sleeping() >= 16; }));
    runtime.settle();
    auto valid = std::async(std::launch::async, raw_exchange, port, valid_request(), std::chrono::milliseconds{0});
    const auto answer = answer_of(valid);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    ASSERT_TRUE(runtime.run_until([&] { return outcome.has_value(); }));
    EXPECT_EQ((*outcome)->verdict, CallbackVerdict::Code);
    // hold_connection leaves closing to its caller, and these stay open until the callback's
    // outcome is in.
    for (const int fd : held) ::close(fd);
}
INSTANTIATE_TEST_SUITE_P(Kinds, HeldConnectionsTest,
                         ::testing::Values(Holding{"Idle", ""}, Holding{"OneByte", "G"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// What browsers send is answered at once (the manual timers never move, so no deadline passes): a keep-alive
// request on a connection held open for the answer, and one whose sending side is shut once sent; both answers in
// the user's language.
TEST_F(ListenerFixture, KeepAliveAndHalfClosedRequestsAreAnsweredAtOnceInTheUsersLanguage) {
    // Both texts contain letters that take two bytes in UTF-8, so a Content-Length that counted
    // characters would come out too small.
    start([](CallbackRules& rules) {
        rules.accepted_body = "Antwort der Microsoft-Anmeldung erhalten. Kehren Sie zu Quillpost zurück.";
        rules.invalid_body = "Ungültiger Anmelderückruf.";
    });
    const auto port = listener->port();
    const auto host = "localhost:" + std::to_string(port);
    // Nothing is shut on the client's side, so the exchange ends only if the listener closes the
    // connection itself, although the request asks for it to be kept alive.
    auto favicon = std::async(std::launch::async, exchange_on, port,
                              get("/favicon.ico", host, "Connection: keep-alive\r\n"), std::chrono::milliseconds{0}, false);
    const auto refused = answer_of(favicon);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\nUngültiger Anmelderückruf.")) << refused;
    // Here the last argument shuts the sending side. The end of stream that follows the head must
    // not be taken for a client that has gone away.
    auto valid = std::async(std::launch::async, exchange_on, port,
                            get(callback_target("code=M.C1&state=" + std::string(kState)), host,
                                "Connection: keep-alive\r\n"),
                            std::chrono::milliseconds{0}, true);
    const auto answer = answer_of(valid);
    // Compares every byte with callback_answer, headers included, so the listener adds nothing of
    // its own to the adjusted text.
    EXPECT_EQ(answer, callback_answer(true, "Antwort der Microsoft-Anmeldung erhalten. Kehren Sie zu Quillpost zurück."));
    ASSERT_TRUE(runtime.run_until([&] { return outcome.has_value(); }));
    EXPECT_EQ((*outcome)->code, "M.C1");
}

TEST(SignInBrowser, TheLaunchedProgramInheritsNoDescriptorButTheStandardThree) {
    // A listener with a connection waiting on it, and a file this process opened without close-on-exec.
    contracts::fakes::Runtime runtime;
    auto listener = LoopbackListener::open(runtime.io.get_executor());
    ASSERT_TRUE(listener);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(listener->port());
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The loop is never turned in this test, so the connection is not accepted by the program and
    // stays in the listen queue during the launch.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("quillpost-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto marker = folder / "open-in-the-program";
    // Without O_CLOEXEC a plain fork and exec would hand this descriptor on. It tests whether the
    // launcher closes what it was not told about, which sockets opened with the flag could not
    // show.
    const int inheritable = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(inheritable, 0);

    // The desktop's URL handler, standing in as a script that lists what it was started with.
    const auto listing = folder / "descriptors";
    const auto script = folder / "xdg-open";
    // exec puts find in the shell's place, so /proc/self/fd is the table the launched program
    // inherited, apart from what find opens itself. Each line gives a descriptor's number and its
    // target, such as "5 socket:[4242]". The temporary stream closes at the end of the statement;
    // Linux refuses to run a script that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\nexec find /proc/self/fd -mindepth 1 -printf '%f %l\\n' > '" << listing.string()
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The folder goes in front of the old search path instead of replacing it, because the script
    // still needs to find sh's tools. The old value is put back right after the launch so that
    // later tests do not run this script.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder.string() + ":" + old_path).c_str(), 1);
    // The listing is read straight after this call, so the test depends on the script having
    // finished by the time open() returns.
    const bool opened = xdg_url_launcher()->open("https://login.example/authorize");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened);

    std::ifstream read(listing);
    std::string line;
    std::vector<std::string> inherited;
    std::size_t lines = 0;
    for (; std::getline(read, line); ++lines) {
        // Only sockets and the marker file count as inherited. Other entries are expected, such as
        // the listing itself as standard output and the directory find is reading, so the number
        // of lines has a lower bound only.
        if (line.find("socket:") != std::string::npos || line.find(marker.string()) != std::string::npos)
            inherited.push_back(line);
    }
    EXPECT_GE(lines, 3U);  // the listing is there: the standard three at least
    EXPECT_TRUE(inherited.empty()) << ::testing::PrintToString(inherited);
    ::close(inheritable);
    ::close(client);
    std::filesystem::remove_all(folder);
}

}  // namespace loopback_callback_test
}  // namespace quillpost::core::sign_in
