// The Graph provider's mail synchronisation against the fake Graph mailbox on loopback HTTPS (pages of 200
// messages, as the provider asks for): a first delta pass over 10,000 messages, and a delta pass that finds nothing
// new. The fake answers in the same process, so the time includes its JSON writing and TLS on both ends.
//
// The fake runs in a child process forked before anything else starts, so that the benchmark process holds only the
// provider. Counters: messages per second of the first pass (wall time), and "peak_rss_kib", the benchmark process's
// peak resident set after the runs.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"

namespace {

using namespace quillpost;
using graph::fakes::FakeGraph;
using graph::fakes::FakeMessage;

constexpr int kMessages = 10000;
const contracts::LocalId kAccount{1};

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Length-prefixed texts through a pipe.
void send_text(int fd, const std::string& text) {
    const std::uint64_t size = text.size();
    if (::write(fd, &size, sizeof size) != sizeof size ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(size)) {
        std::abort();
    }
}
std::string receive_text(int fd) {
    std::uint64_t size = 0;
    if (::read(fd, &size, sizeof size) != sizeof size) std::abort();
    std::string text(size, '\0');
    for (std::size_t done = 0; done < size;) {
        const auto got = ::read(fd, text.data() + done, size - done);
        if (got <= 0) std::abort();
        done += static_cast<std::size_t>(got);
    }
    return text;
}

// The fake mailbox in a child process that lives as long as the benchmark.
void serve_mailbox(int fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    FakeGraph fake("bench-user", "bench@contoso.test");
    fake.accept_token("token-1");
    fake.set_page_cap(200);
    const auto inbox = fake.add_folder("Inbox", std::nullopt, "inbox");
    for (int i = 0; i < kMessages; ++i) {
        fake.add_message(
            inbox, FakeMessage{.subject = "Benchmark message " + std::to_string(i), .categories = {"Blue category"}});
    }
    send_text(fd, fake.base_url());
    send_text(fd, fake.ca_pem());
    send_text(fd, inbox);
    for (;;) ::pause();
}

struct Mailbox {
    Mailbox() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        if (::fork() == 0) {
            ::close(fds[0]);
            serve_mailbox(fds[1]);
        }
        ::close(fds[1]);
        graph::GraphProviderOptions options;
        options.base_url = receive_text(fds[0]);
        options.extra_trust_anchors_pem = {receive_text(fds[0])};
        inbox = receive_text(fds[0]);
        ::close(fds[0]);
        provider = *graph::GraphProvider::make(
            graph::GraphSignIn{kAccount, "bench-user", std::make_shared<graph::fakes::FakeTokenSource>(), true},
            options);
    }
    std::string inbox;
    std::shared_ptr<graph::GraphProvider> provider;
};

Mailbox& mailbox() {
    static Mailbox instance;
    return instance;
}

void BM_FirstSyncOf10000Messages(benchmark::State& state) {
    auto& box = mailbox();
    const contracts::RemoteRef folder{kAccount, box.inbox, std::nullopt};
    for (auto _ : state) {
        auto delta = box.provider->sync_folder(folder, std::nullopt, {}, {});
        if (!delta || delta->messages.size() != kMessages) state.SkipWithError("first sync failed");
        benchmark::DoNotOptimize(delta);
    }
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_FirstSyncOf10000Messages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DeltaWithNothingNew(benchmark::State& state) {
    auto& box = mailbox();
    const contracts::RemoteRef folder{kAccount, box.inbox, std::nullopt};
    auto first = box.provider->sync_folder(folder, std::nullopt, {}, {});
    if (!first) {
        state.SkipWithError("first sync failed");
        return;
    }
    for (auto _ : state) {
        auto delta = box.provider->sync_folder(folder, first->checkpoint, {}, {});
        if (!delta || !delta->messages.empty()) state.SkipWithError("delta failed");
        benchmark::DoNotOptimize(delta);
    }
}
BENCHMARK(BM_DeltaWithNothingNew)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
