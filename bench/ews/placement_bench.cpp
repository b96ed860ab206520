// Exchange: a move of 2,000 messages between two folders of one mailbox against the fake server, by the job's
// server-side placement (MoveItem of 256 ids a request, read back by GetItem 256 at a time) beside the item-by-item
// move it replaces (one MoveItem a message). Each round moves the messages there and back; messages per second and
// requests per message moved.

#include <benchmark/benchmark.h>

#ifdef QUILLPOST_EWS_FAKE
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#endif

namespace {

using namespace quillpost;

#ifdef QUILLPOST_EWS_FAKE
// state.range(0): 1 the server-side placement, 0 one MoveItem a message.
void BM_EwsMove2000(benchmark::State& state) {
    constexpr int kMessages = 2'000;
    const bool placed = state.range(0) == 1;
    ews::testing::FakeEwsServer server(ews::testing::FakeAuth::Basic, "alice", "pw");
    std::string from = server.folder_id("inbox");
    std::string to = server.add_folder(server.folder_id("msgfolderroot"), "Archive");
    for (int i = 0; i < kMessages; ++i) {
        server.add_item(from, "Note " + std::to_string(i),
                        "Subject: Note " + std::to_string(i) + "\r\nMessage-ID: <note-" + std::to_string(i) +
                            "@example.test>\r\n\r\nHello\r\n");
    }
    auto signed_in = ews::bench::signed_in_provider(server, state);
    if (!signed_in) return;
    ews::EwsProvider& provider = *signed_in;
    std::size_t moved = 0;
    const std::size_t requests_before = server.total_requests();
    for (auto _ : state) {
        std::vector<contracts::ServerPlacementRequest> requests;
        std::vector<contracts::RemoteRef> refs;
        for (const auto& id : server.item_ids(from)) {
            const auto item = server.item(id);
            requests.push_back({{contracts::LocalId{1}, id, std::nullopt}, item->size, item->message_id, false});
            refs.push_back({contracts::LocalId{1}, id, std::nullopt});
        }
        const contracts::RemoteRef target{contracts::LocalId{1}, to, std::nullopt};
        bool ok = false;
        if (placed) {
            auto placements = provider.place_on_server(requests, target, true, {}, {});
            ok = placements && placements->size() == requests.size();
        } else {
            ok = provider.move_messages(refs, target, {}).has_value();
        }
        if (!ok || server.item_ids(to).size() != static_cast<std::size_t>(kMessages)) {
            state.SkipWithError("move failed");
            return;
        }
        moved += requests.size();
        std::swap(from, to);
    }
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kIsRate);
    state.counters["requests_per_message"] =
        static_cast<double>(server.total_requests() - requests_before) / static_cast<double>(moved);
}
BENCHMARK(BM_EwsMove2000)->ArgName("placed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
#endif

}  // namespace
