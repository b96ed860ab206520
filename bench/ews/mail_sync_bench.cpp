// Exchange: the first mail synchronisation of a folder of 10,000 messages from the fake server, through the
// provider's sync_folder (20 SyncFolderItems pages of 512 summaries): messages per second, and how far the peak
// resident size rose during the step. The fake runs in this process, so that rise also holds the fake's answers
// (each page is about 1 MiB of XML): it bounds the provider's own peak from above.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#ifdef QUILLPOST_EWS_FAKE
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#endif

namespace {

using namespace quillpost;

#ifdef QUILLPOST_EWS_FAKE
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FirstMailSync10k(benchmark::State& state) {
    constexpr int kMessages = 10'000;
    ews::testing::FakeEwsServer server(ews::testing::FakeAuth::Basic, "alice", "pw");
    const auto inbox = server.folder_id("inbox");
    for (int i = 0; i < kMessages; ++i) server.add_item(inbox, "Message number " + std::to_string(i));
    auto signed_in = ews::bench::signed_in_provider(server, state);
    if (!signed_in) return;
    ews::EwsProvider& provider = *signed_in;
    const contracts::RemoteRef folder{contracts::LocalId{1}, inbox, std::nullopt};
    const long before = peak_rss_kib();
    std::size_t synced = 0;
    for (auto _ : state) {
        auto delta = provider.sync_folder(folder, std::nullopt, contracts::SyncWindowAll{}, {});
        if (!delta || delta->messages.size() != kMessages) {
            state.SkipWithError("sync failed");
            return;
        }
        synced += delta->messages.size();
    }
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(synced), benchmark::Counter::kIsRate);
    state.counters["peak_rss_rise_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FirstMailSync10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

}  // namespace
