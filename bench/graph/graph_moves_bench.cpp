// Graph: a move of 1,000 messages between two folders of one mailbox against the tests' fake Graph server, by the
// job's server-side placement (JSON batches of 20 moves) beside the item-by-item move it replaces (a state read
// and a move a message). Each round moves the messages there and back; messages per second and requests per
// message moved (a batch counts once, each of its steps once more, as Graph carries them out one by one).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"

namespace {

using namespace quillpost;
using graph::fakes::FakeGraph;
using graph::fakes::FakeMessage;

// state.range(0): 1 the server-side placement, 0 one move a message.
void BM_GraphMove1000(benchmark::State& state) {
    constexpr int kMessages = 1'000;
    const bool placed = state.range(0) == 1;
    FakeGraph fake("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com");
    for (int i = 1; i <= 4; ++i) fake.accept_token("token-" + std::to_string(i));
    std::string from = fake.add_folder("Inbox", std::nullopt, "inbox");
    std::string to = fake.add_folder("Projects");
    for (int i = 0; i < kMessages; ++i) fake.add_message(from, FakeMessage{.subject = "Note " + std::to_string(i)});
    graph::GraphProviderOptions options;
    options.base_url = fake.base_url();
    options.extra_trust_anchors_pem = {fake.ca_pem()};
    auto provider = graph::GraphProvider::make(
        graph::GraphSignIn{contracts::LocalId{1}, "87d349ed-44d7-43e1-9a83-5f2406dee5bd",
                           std::make_shared<graph::fakes::FakeTokenSource>(), true, nullptr},
        options);
    if (!provider) {
        state.SkipWithError("no provider");
        return;
    }
    std::size_t moved = 0;
    fake.clear_request_log();
    for (auto _ : state) {
        std::vector<contracts::ServerPlacementRequest> requests;
        std::vector<contracts::RemoteRef> refs;
        for (const auto& id : fake.message_ids()) {
            if (fake.folder_of(id) != from) continue;
            requests.push_back({{contracts::LocalId{1}, id, std::nullopt}, 0, "", false});
            refs.push_back({contracts::LocalId{1}, id, std::nullopt});
        }
        const contracts::RemoteRef target{contracts::LocalId{1}, to, std::nullopt};
        bool ok = false;
        if (placed) {
            auto placements = (*provider)->place_on_server(requests, target, true, {}, {});
            ok = placements && placements->size() == requests.size();
        } else {
            ok = (*provider)->move_messages(refs, target, {}).has_value();
        }
        if (!ok || requests.size() != static_cast<std::size_t>(kMessages)) {
            state.SkipWithError("move failed");
            return;
        }
        moved += requests.size();
        std::swap(from, to);
    }
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kIsRate);
    state.counters["requests_per_message"] =
        static_cast<double>(fake.requests("GET") + fake.requests("POST")) / static_cast<double>(moved);
    state.counters["batches_per_message"] = static_cast<double>(fake.requests("POST", "/$batch")) / static_cast<double>(moved);
}
BENCHMARK(BM_GraphMove1000)->ArgName("placed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
