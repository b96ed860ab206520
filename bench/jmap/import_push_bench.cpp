// The verified import of a 100 MiB message into the loopback Cyrus (fingerprint check, upload, Email/import,
// download back and fingerprint again): wall time, and the process's peak resident memory against the message's
// size (run it alone, with --benchmark_filter=Import, for a peak of its own). And the push stream's reader over
// 10 MB of pings and state changes, in bytes per second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "peer/cyrus.hpp"
#include "push.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/jmap/discovery.hpp"

// Measures two unrelated parts of the JMAP client, the import of a very large message and the
// parser of the push stream. The import needs a live server, so it starts the program's shared
// Cyrus through this function, reads its address and CA, signs in and finds the Inbox before
// timing begins. The parser benchmark needs no server: it cuts a generated text into chunks and
// drains the parser after each one. Both generators are deterministic apart from the process id in
// the message's headers.
void quillpost_bench_start_cyrus();  // jmap_bench.cpp

namespace {

using namespace quillpost;

// A default-constructed token has no stop source, so a stop can never be requested through it.
const std::stop_token kNoCancel;
constexpr std::size_t kMessageBytes = 100u << 20;

// Linux reports ru_maxrss in KiB, hence the factor. It is a peak for the whole process and never
// falls.
double peak_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// A message of exactly kMessageBytes: headers, then base64-looking lines of 76 characters.
std::string large_message(int serial) {
    // The serial number and process id give each message its own Message-ID, within a run and
    // between runs that have different process ids.
    std::string message = "From: Archive <archive@example.test>\r\nTo: dave@example.test\r\nSubject: Scan " +
                          std::to_string(serial) + "\r\nMessage-ID: <scan-" + std::to_string(::getpid()) + "-" +
                          std::to_string(serial) +
                          "@example.test>\r\nDate: Fri, 18 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    message.reserve(kMessageBytes);
    // The start value of a xorshift generator, which must not be 0: shifts and XORs of 0 stay 0,
    // and the body would be nothing but 'A'. Adding the serial gives each message a different
    // body.
    std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(serial);
    // A line takes 76 characters and CRLF, 78 bytes. The loop stops when another full line would
    // pass the target size.
    while (message.size() + 78 <= kMessageBytes) {
        for (int i = 0; i < 76; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // The low six bits give an index from 0 to 63, exactly the range of the 64-character
            // alphabet.
            message.push_back(kAlphabet[seed & 63u]);
        }
        message += "\r\n";
    }
    message.append(kMessageBytes - message.size() - 2, 'A');
    message += "\r\n";
    return message;
}

void BM_ImportOf100MiBMessageIntoCyrus(benchmark::State& state) {
    quillpost_bench_start_cyrus();
    // Has to follow the start of Cyrus, because the address and CA come from the state of the
    // running peer.
    const auto cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus.ca_pem};
    auto provider = jmap::make_jmap_provider(contracts::LocalId(1), options);
    auto settings = jmap::jmap_account_settings("dave@localhost", {{"jmap_session_url", cyrus.url("/jmap/")}});
    if (!provider->check_connection(contracts::CredentialsPassword{"dave", "secret"}, settings, kNoCancel)) {
        state.SkipWithError("dave cannot sign in");
        return;
    }
    auto folders = provider->list_folders(kNoCancel);
    if (!folders) {
        state.SkipWithError("no folder list");
        return;
    }
    // The role is optional, so the value searched for is wrapped as well; a folder without a role
    // then compares unequal. The iterator points into folders, which must outlive its use in the
    // loop.
    auto inbox =
        std::ranges::find(*folders, std::optional(contracts::FolderRole::Inbox), &contracts::RemoteFolder::role);
    if (inbox == folders->end()) {
        state.SkipWithError("no Inbox");
        return;
    }
    int serial = 0;
    for (auto _ : state) {
        // Building 100 MiB of text and taking the caller's fingerprint are not part of the import,
        // so the clock stands still for them.
        state.PauseTiming();
        contracts::ImportRequest request;
        request.mime = contracts::MessageBytes(large_message(serial++));
        // Taken from the bytes just stored in the request, so mime must be set first.
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        // 2026-12-18 08:00:00 UTC, the same moment as the Date header of the generated message.
        request.received_at = contracts::DateTime::from_unix(1'797'580'800);
        state.ResumeTiming();
        auto imported = provider->import_message(inbox->remote, request, kNoCancel);
        if (!imported) {
            state.SkipWithError(contracts::provider_error_message(imported.error()).c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageBytes));
    state.counters["peak_rss_MiB"] = peak_rss_bytes() / (1024.0 * 1024.0);
    // A ratio to one message: 1.0 would mean a peak of 100 MiB. The message held in the request is
    // itself part of it.
    state.counters["peak_rss_per_message"] = peak_rss_bytes() / static_cast<double>(kMessageBytes);
}
BENCHMARK(BM_ImportOf100MiBMessageIntoCyrus)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// 10 MB of a server's stream: nine pings to each state change, half the changes for the session's account.
std::string push_stream() {
    std::string stream;
    // The size is tested before a whole event is added, so the stream ends on a complete event and
    // can run slightly past 10,000,000 bytes.
    for (int i = 0; stream.size() < 10'000'000; ++i) {
        if (i % 10 == 9) {
            // The changes fall on i = 9, 19, 29 and so on: 9 and 29 go to "someone-else", 19 and
            // 39 to "alice".
            const std::string account = i % 20 == 19 ? "alice" : "someone-else";
            stream += "event: state\ndata: {\"@type\":\"StateChange\",\"changed\":{\"" + account +
                      "\":{\"Email\":\"" + std::to_string(i) + "\",\"Mailbox\":\"" + std::to_string(i / 2) +
                      "\",\"Thread\":\"" + std::to_string(i / 3) + "\"}}}\nid: " + std::to_string(i) + "\n\n";
        } else {
            stream += "event: ping\ndata: {\"interval\":300}\n\n";
        }
    }
    return stream;
}

void BM_PushParserOverPingsAndStateChanges(benchmark::State& state) {
    const std::string stream = push_stream();
    constexpr std::size_t kChunk = 16384;  // what one read of the connection hands over
    std::size_t wakes = 0;
    for (auto _ : state) {
        // A new parser for each pass, so no state from the end of the previous pass meets the
        // start of the stream.
        jmap::JmapPushParser parser({"alice"});
        // The chunks ignore event boundaries, so the parser has to join events split between two
        // appends. substr shortens the last chunk to what is left.
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            if (!parser.append(std::string_view(stream).substr(at, kChunk))) {
                state.SkipWithError("the stream was refused");
                return;
            }
            // Empties the parser before the next append. take_wake has three outcomes: an error
            // ends the benchmark, an empty value means nothing more is waiting, and a wake is
            // counted before asking again.
            for (;;) {
                auto wake = parser.take_wake();
                if (!wake) {
                    state.SkipWithError("the stream was refused");
                    return;
                }
                if (!*wake) break;
                ++wakes;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    // wakes adds up over the whole loop, so it is divided by the number of passes.
    state.counters["wakes_per_stream"] = static_cast<double>(wakes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PushParserOverPingsAndStateChanges)->Unit(benchmark::kMillisecond);

}  // namespace
