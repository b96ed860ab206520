// The Graph provider's mail synchronisation against the fake Graph mailbox on loopback HTTPS (pages of 200
// messages, as the provider asks for): a first delta pass over 10,000 messages, and a delta pass that finds nothing
// new. The fake answers in the same process, so the time includes its JSON writing and TLS on both ends.
//
// Counters: messages per second of the first pass; "peak_rss_growth_kib", how far the process's peak resident set
// grew during the runs (the fake's own page copies included, so an upper bound of the provider's share).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

struct Mailbox {
    Mailbox() : fake("bench-user", "bench@contoso.test") {
        fake.accept_token("token-1");
        fake.set_page_cap(200);
        inbox = fake.add_folder("Inbox", std::nullopt, "inbox");
        for (int i = 0; i < kMessages; ++i) {
            fake.add_message(inbox, FakeMessage{.subject = "Benchmark message " + std::to_string(i),
                                                .categories = {"Blue category"}});
        }
        graph::GraphProviderOptions options;
        options.base_url = fake.base_url();
        options.extra_trust_anchors_pem = {fake.ca_pem()};
        provider = *graph::GraphProvider::make(
            graph::GraphSignIn{kAccount, "bench-user", std::make_shared<graph::fakes::FakeTokenSource>(), true},
            options);
    }
    FakeGraph fake;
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
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto delta = box.provider->sync_folder(folder, std::nullopt, {}, {});
        if (!delta || delta->messages.size() != kMessages) state.SkipWithError("first sync failed");
        benchmark::DoNotOptimize(delta);
    }
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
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
