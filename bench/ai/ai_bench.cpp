// Local AI: downloading a 2 GiB model file from nginx on loopback over TLS into a fresh models folder, with its
// streaming SHA-256 and rename (bytes per second and the program's peak resident memory); the digest alone over
// the same file; and one chat exchange with the fake inference server (the client's overhead per request, median
// and 99th percentile). The model file is a sparse file the program makes in nginx's folder and deletes at exit.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ai_test_support.hpp"
#ifdef QUILLPOST_AI_FAKE_SERVER
#include "fake_server_support.hpp"
#endif
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/download.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/rewrite.hpp"
#include "quillpost/contracts/http/http_client.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::ai;

// Serves a file of zero bytes from a local nginx and times its download with checking, then the
// check alone, then chat exchanges with a fake server. The Peer singleton starts nginx and creates
// the file empty; DownloadSetup grows it to full size and builds a catalogue whose first entry
// names its address, size and expected digest, together with a client that can reach it. That
// order matters, since the catalogue needs the port the start script wrote down. The chat
// benchmark uses neither and drives its requests on a thread of its own.
constexpr std::uint64_t kModelSize = 2ULL << 30;
constexpr const char* kModelName = "bench-2gib.gguf";

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51,200 becomes 50 MiB. It is the high-water mark of the
    // whole process and does not fall again, so memory used by anything that ran earlier counts
    // too.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// nginx with a 2 GiB sparse model file, made once for the whole program.
class Peer {
  public:
    Peer() {
        // The start script leaves its results in the state file, which is read only after the
        // script has succeeded; run throws otherwise.
        run(std::string("bash ") + QUILLPOST_AI_MODELS_PEER_SCRIPT + " start " + QUILLPOST_AI_MODELS_PEER_STATE +
            " >/dev/null");
        std::istringstream lines(testing::read_file(QUILLPOST_AI_MODELS_PEER_STATE));
        std::string line;
        while (std::getline(lines, line)) {
            // Splits at the first equals sign, so a value may contain others: "A=b=c" gives key A
            // and value b=c. Lines without one are passed over.
            const auto eq = line.find('=');
            if (eq != std::string::npos) state_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        file_ = std::filesystem::path(state_["MODELS_FILES"]) / kModelName;
        // Creates the file empty, or empties one left from before; the temporary stream closes it
        // at the end of the statement.
        std::ofstream(file_, std::ios::binary).flush();
    }
    ~Peer() {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        // Calls system directly because run throws on failure, and an exception leaving this
        // destructor would end the program.
        std::system((std::string("bash ") + QUILLPOST_AI_MODELS_PEER_SCRIPT + " stop " + QUILLPOST_AI_MODELS_PEER_STATE)
                        .c_str());
    }
    std::string port() { return state_["MODELS_PORT"]; }
    std::string ca_pem() { return testing::read_file(state_["MODELS_CA_PEM"]); }
    std::filesystem::path file() const { return file_; }

  private:
    std::map<std::string, std::string> state_;
    std::filesystem::path file_;
};

// nginx starts at the first call and stops at program exit, so a run of the chat benchmark alone
// does not go through here.
Peer& peer() {
    static Peer p;
    return p;
}

// The digest of 2 GiB of zero bytes.
std::string zero_digest() {
    static const std::string digest = [] {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        const std::string zeros(1 << 20, '\0');
        // Whole blocks of 1 MiB are hashed, 2,048 of them for 2 GiB. The model size has to stay a
        // multiple of the block, or more bytes would be hashed than the file has.
        for (std::uint64_t done = 0; done < kModelSize; done += zeros.size()) {
            EVP_DigestUpdate(ctx.get(), zeros.data(), zeros.size());
        }
        unsigned char out[32];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx.get(), out, &n);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < n; ++i) {
            // High half of the byte first: 0xA7 becomes "a7".
            hex.push_back(kDigits[out[i] >> 4]);
            hex.push_back(kDigits[out[i] & 0xF]);
        }
        return hex;
    }();
    return digest;
}

// The probe and the clock are handed to the catalogue by pointer, so they are declared before ai
// and outlive it.
struct DownloadSetup {
    testing::TempDir profile;
    testing::FixedProbe probe;
    contracts::ManualClock clock;
    std::shared_ptr<AiState> ai;
    std::shared_ptr<contracts::http::HttpClient> client;

    DownloadSetup() {
        // Growing the file leaves a hole that reads as zeros, which is why zero_digest gives the
        // right digest without reading it. A second setup finds the size already right and changes
        // nothing.
        std::filesystem::resize_file(peer().file(), kModelSize);
        const std::string prefix = "https://models.localhost:" + peer().port() + "/";
        testing::SmallModels small;
        auto entries = small.entries();
        for (auto& e : entries) e.url = prefix + "files/" + e.filename;
        // Replaces the first entry with the big file. Its id "std" is what model() looks up, and
        // its place is what the download benchmark relies on when it resets downloads[0].
        entries[0] = {"std", "language", kModelName, prefix + "files/" + kModelName, kModelSize, zero_digest()};
        const std::string manifest = testing::manifest_json(entries);
        CatalogOptions options;
        options.manifest_text = manifest;
        options.hub = ModelHub{prefix, "models.localhost", "hub.localhost"};
        options.probe = &probe;
        options.clock = &clock;
        ai = *load_model_catalog(profile.path(), options);
        ai->stop_request.store(StopRequest::None);
        contracts::http::HttpClientOptions client_options;
        client_options.extra_ca_pem = peer().ca_pem();
        client_options.http2 = false;
        client_options.connect_to = {"models.localhost:" + peer().port() + ":127.0.0.1:" + peer().port()};
        client = std::make_shared<contracts::http::HttpClient>(client_options);
    }
    const Model& model() const { return *ai->manifest().find("std"); }
};

void BM_Download2GiBWithDigest(benchmark::State& state) {
    DownloadSetup setup;
    for (auto _ : state) {
        state.PauseTiming();
        // Undoes the pass before, both the finished file and its verified mark, with the clock
        // paused. On the first pass there is no file, which remove does not treat as an error.
        std::filesystem::remove(setup.ai->models_folder() / kModelName);
        setup.ai->update_status([](contracts::AiStatus& s) { s.downloads[0].verified = false; });
        state.ResumeTiming();
        auto done = download_model_file(*setup.ai, *setup.client, setup.model());
        if (!done) state.SkipWithError(done.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelSize));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_Download2GiBWithDigest)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_Digest2GiB(benchmark::State& state) {
    DownloadSetup setup;
    for (auto _ : state) {
        // Reads the file straight from nginx's folder, so no network or copying is in this figure.
        // Anything but a match is reported as an error, so a wrong digest does not pass as a
        // speed.
        auto check = hash_model_file(*setup.ai, peer().file(), setup.model());
        if (!check || *check != ModelFileCheck::Match) state.SkipWithError("the digest did not match");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelSize));
}
BENCHMARK(BM_Digest2GiB)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

#ifdef QUILLPOST_AI_FAKE_SERVER
// One chat exchange with a running fake server: request body, HTTP over loopback, answer read and checked.
void BM_ChatExchange(benchmark::State& state) {
    testing::FakeServerWorld world;
    // The content is itself JSON inside a JSON string: the fake server is to answer with an object
    // whose text is the rewritten sentence.
    world.control(R"({"content":"{\"text\":\"Call me at 5pm.\"}"})");
    auto endpoint = world.ensure(world.model());
    if (!endpoint) {
        state.SkipWithError(endpoint.error().message.c_str());
        return;
    }
    const std::string body = rewrite_request_body(RewriteInput{"Call me at 5pm.", "", "EN", "shorter"},
                                                  "Aim for half the length while retaining every key point.");
    // A runtime thread of its own, so the measurement holds no polling of the tests' runtime.
    boost::asio::io_context io;
    // Keeps io.run() from returning while no exchange is pending. Without it the thread could end
    // before the first co_spawn, and the wait on the future would not finish.
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::promise<bool> answered;
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                auto content = co_await exchange_chat(*world.runtime, *endpoint, body, ChatCaller::Rewrite);
                answered.set_value(content.has_value());
            },
            boost::asio::detached);
        // Blocks until the coroutine has set the promise, so one exchange runs at a time. The
        // measured time includes the hand-over to the runner thread and back.
        const bool ok = answered.get_future().get();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError("the exchange failed");
    }
    // The guard has to go before the join, since run() does not return while it holds the context
    // open.
    guard.reset();
    runner.join();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        // Index into the sorted times: with 2,000 exchanges the median is element 1,000 and this
        // is element 1,980.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ChatExchange)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();
#endif

}  // namespace
