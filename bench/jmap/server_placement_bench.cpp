// A move of 2,000 messages between two mailboxes of one Cyrus account by the provider's place_on_server (Email/set
// in chunks of the session's limit, then the emails read back to answer each placement), beside its floor in the
// same rounds: a bare client's one Email/set of the same emails' mailboxIds, nothing read back. The two take turns
// moving the same messages one way and back. The Cyrus is the one jmap_bench.cpp starts for the program.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "identifiers.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"

void quillpost_bench_start_cyrus();  // jmap_bench.cpp

namespace {

using namespace quillpost;
using contracts::JsonValue;

constexpr int kPlaced = 2000;
const std::string kUser = "frank";
const std::stop_token kNoCancel;

void BM_MoveInsideTheAccountBesideOneEmailSet(benchmark::State& state) {
    quillpost_bench_start_cyrus();
    const auto cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    static bool filled = false;
    if (!filled) {
        const auto made = jmap::testing::run_cyrus_mail(cyrus, QUILLPOST_CYRUS_MAIL, kUser, "create Here There");
        const auto bulk = jmap::testing::run_cyrus_mail(cyrus, QUILLPOST_CYRUS_MAIL, kUser,
                                                        "bulk Here " + std::to_string(kPlaced) + " placed");
        if (!made.ok || !bulk.ok) {
            state.SkipWithError("cannot fill the mailbox");
            return;
        }
        filled = true;
    }
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus.ca_pem};
    auto provider = jmap::make_jmap_provider(contracts::LocalId(1), options);
    auto settings = jmap::jmap_account_settings(kUser + "@localhost", {{"jmap_session_url", cyrus.url("/jmap/")}});
    if (!provider->check_connection(contracts::CredentialsPassword{kUser, "secret"}, settings, kNoCancel)) {
        state.SkipWithError("connection check failed");
        return;
    }
    auto folders = provider->list_folders(kNoCancel);
    if (!folders) {
        state.SkipWithError("no folder list");
        return;
    }
    contracts::RemoteRef here, there;
    for (const auto& folder : *folders) {
        if (folder.full_path == "Here") here = folder.remote;
        if (folder.full_path == "There") there = folder.remote;
    }
    auto listed = provider->sync_folder(here, std::nullopt, contracts::SyncWindowAll{}, kNoCancel);
    if (!listed || listed->messages.size() != static_cast<std::size_t>(kPlaced)) {
        state.SkipWithError("the mailbox is not as filled");
        return;
    }
    std::vector<contracts::ServerPlacementRequest> requests;
    for (const auto& message : listed->messages)
        requests.push_back({message.remote, message.size, message.message_id.value_or(""), false, here});
    auto connection = *provider->session();
    const auto mailbox_id = [&](const contracts::RemoteRef& folder) {
        return std::string(jmap::parse_jmap_remote_id(folder.remote_id, kUser)->object_id);
    };
    // The floor's one request: every email out of There and into Here.
    JsonValue::Object update;
    for (const auto& request : requests) {
        update.emplace(std::string(jmap::parse_jmap_remote_id(request.message.remote_id, kUser)->object_id),
                       JsonValue(JsonValue::Object{{"mailboxIds/" + mailbox_id(here), JsonValue(true)},
                                                   {"mailboxIds/" + mailbox_id(there), JsonValue(nullptr)}}));
    }
    const JsonValue back(JsonValue::Object{{"update", JsonValue(std::move(update))}});

    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto placed = provider->place_on_server(requests, there, true, {}, kNoCancel);
        const auto middle = std::chrono::steady_clock::now();
        auto moved_back = jmap::jmap_api_call(*connection, kUser, "Email/set", back, {}, kNoCancel);
        const auto end = std::chrono::steady_clock::now();
        if (!placed || !moved_back) {
            state.SkipWithError("a move failed");
            return;
        }
        for (const auto& placement : *placed) {
            if (!placement.placed) {
                state.SkipWithError("a message was not placed");
                return;
            }
        }
        const double side = std::chrono::duration<double>(middle - start).count();
        ours += side;
        floor += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(side);
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["ours ms"] = 1000.0 * ours / rounds;
    state.counters["floor ms"] = 1000.0 * floor / rounds;
    state.counters["ours / floor"] = ours / floor;
    state.counters["messages/s"] = benchmark::Counter(kPlaced * rounds / ours);
}
BENCHMARK(BM_MoveInsideTheAccountBesideOneEmailSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
