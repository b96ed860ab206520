// Requests per second of Mailbox/get over one kept HTTPS connection to a loopback Cyrus, and the canonical JSON
// encoder over a request of 4 MiB. The program starts its own Cyrus and stops it when it exits.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "peer/cyrus.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/jmap/discovery.hpp"

namespace {

using namespace quillpost;
using contracts::JsonValue;

// Measures a small request's round trip through a live server and, apart from any network, the
// encoding of a very large request. This helper runs the shell command that starts the server and
// turns a non-zero result into an exception. The server belongs to a static object behind
// quillpost_bench_start_cyrus(), which has external linkage so that the program's other benchmarks
// can share the one instance. A benchmark must call that function before it reads the peer's
// state, since the address and CA come from there.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Ties the server's life to an object. When the start fails the constructor throws, the static
// holding the object stays uninitialised, and the next call tries the start again.
struct Peer {
    Peer() { run(std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " start " + QUILLPOST_CYRUS_PEER_STATE); }
    // The result is dropped on purpose: a destructor that throws ends the program, so it does not
    // go through run().
    ~Peer() {
        (void)std::system(
            (std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " stop " + QUILLPOST_CYRUS_PEER_STATE).c_str());
    }
    // A copy would stop the same server a second time when destroyed.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
};

}  // namespace

// The Cyrus of the whole program, started on first use and stopped at exit.
void quillpost_bench_start_cyrus() { static Peer peer; }

namespace {

void BM_MailboxGetOnOneConnection(benchmark::State& state) {
    quillpost_bench_start_cyrus();
    const auto cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus.ca_pem};
    auto provider = jmap::make_jmap_provider(contracts::LocalId(1), options);
    auto settings = jmap::jmap_account_settings("alice@localhost", {{"jmap_session_url", cyrus.url("/jmap/")}});
    std::stop_token no_cancel;
    if (!provider->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, no_cancel)) {
        state.SkipWithError("connection check failed");
        return;
    }
    // Taken once, after the sign-in and before the loop, so the timed requests share one session
    // and leave its setup out of the figure.
    auto connection = *provider->session();
    for (auto _ : state) {
        auto answer =
            jmap::jmap_api_call(*connection, "alice", "Mailbox/get", JsonValue(JsonValue::Object{}), {}, no_cancel);
        if (!answer) {
            state.SkipWithError("Mailbox/get failed");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
    // kIsRate divides the count by the elapsed time, which is wall time here because the benchmark
    // is registered with UseRealTime. The wait for the server is thus included.
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MailboxGetOnOneConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

// An Email/set of 4 MiB: 2,048 created messages of about 2 KiB each, with keywords, addresses and a body value.
JsonValue large_arguments() {
    JsonValue::Object create;
    for (int i = 0; i < 2048; ++i) {
        // The subject holds multi-byte UTF-8 and the body value ends in a newline and quotation
        // marks, so the encoder meets text it must escape as well as long plain runs.
        JsonValue::Object email{
            {"mailboxIds", JsonValue(JsonValue::Object{{"MB23cfa8094c0f41e6", JsonValue(true)}})},
            {"keywords", JsonValue(JsonValue::Object{{"$seen", JsonValue(true)}, {"$draft", JsonValue(true)}})},
            {"from", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                         {"name", JsonValue("Joe Bloggs")}, {"email", JsonValue("joe@example.com")}})})},
            {"subject", JsonValue("Message number " + std::to_string(i) + " \xE2\x80\x94 caf\xC3\xA9")},
            {"bodyValues",
             JsonValue(JsonValue::Object{
                 {"1", JsonValue(JsonValue::Object{{"value", JsonValue(std::string(1800, 'b') + "\n\"q\"")},
                                                   {"isTruncated", JsonValue(false)}})}})},
            {"textBody", JsonValue(JsonValue::Array{JsonValue(
                             JsonValue::Object{{"partId", JsonValue("1")}, {"type", JsonValue("text/plain")}})})},
        };
        // The keys "k0" to "k2047" are distinct, which matters because emplace would silently
        // leave out a repeated one. Moving the email avoids copying about 2 KiB each time.
        create.emplace("k" + std::to_string(i), JsonValue(std::move(email)));
    }
    return JsonValue(JsonValue::Object{{"accountId", JsonValue("alice")}, {"create", JsonValue(std::move(create))}});
}

void BM_CanonicalEncoder4MiB(benchmark::State& state) {
    // Built once outside the loop, so only the encoding is timed and not the making of the JSON
    // tree.
    const JsonValue arguments = large_arguments();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body =
            jmap::encode_jmap_request("Email/set", arguments, {jmap::capability::kCore, jmap::capability::kMail});
        // Kept from the last pass for the counters below. The arguments do not change, so one size
        // stands for each iteration.
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["request bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CanonicalEncoder4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
