// The Microsoft token sources and the sign-in's loopback listener: cache hits of 100 concurrent callers over 20
// accounts (all sources share the Core's one refresh lock), how long another account's cache hit waits behind a
// renewal that takes 2 s, how long a valid callback waits behind 10 idle connections, and the resident memory over
// 10,000 renewals. The fakes are the core tests' identity platform and the Graph component's fake. Read the medians
// of the repetitions; the waits are reported as counters in seconds.

#include <benchmark/benchmark.h>


#include <future>
#include <thread>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_identity_platform.hpp"
#include "fakes/test_runtime.hpp"
#include "microsoft/microsoft_tokens.hpp"
#include "sign_in/loopback_callback.hpp"
#include "resident_memory.hpp"
#include "sign_in_bench_support.hpp"

namespace {

using namespace quillpost;
using core::microsoft::MicrosoftTokenSource;

constexpr std::string_view kClient = "5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718";
constexpr std::string_view kUser = "87d349ed-44d7-43e1-9a83-5f2406dee5bd";

// The fakes, and sources whose grants were stored straight into an in-memory vault.
struct Accounts {
    // The Graph fake outlives the platform, whose answers hand it their tokens.
    graph::fakes::FakeGraph graph{std::string(kUser), "ana@contoso.example"};
    core::fakes::FakeIdentityPlatform platform{std::string(kClient)};
    std::shared_ptr<contracts::InMemoryCredentialStore> vault = std::make_shared<contracts::InMemoryCredentialStore>();
    std::shared_ptr<contracts::Mutex> refresh_lock = std::make_shared<contracts::Mutex>();
    std::shared_ptr<core::MicrosoftSignInOptions> options = std::make_shared<core::MicrosoftSignInOptions>();
    std::vector<std::shared_ptr<MicrosoftTokenSource>> sources;

    explicit Accounts(int count) {
        platform.on_access_token([this](const std::string& token, const core::fakes::FakeMicrosoftUser& user) {
            graph.accept_token_of(token, user.id, user.mail);
        });
        platform.set_rotation(false);
        options->full_registration = "{\"client_id\":\"" + std::string(kClient) + "\"}";
        options->identity_origin = platform.origin();
        options->extra_ca_pem = platform.ca_pem();
        options->graph.base_url = graph.base_url();
        options->graph.extra_trust_anchors_pem = {graph.ca_pem()};
        for (int i = 0; i < count; ++i) sources.push_back(add_account(i));
    }

    std::shared_ptr<MicrosoftTokenSource> add_account(int i) {
        // A code grant for the account's own refresh token.
        const std::string verifier(43, 'v');
        const std::string redirect = "http://localhost:1/microsoft-callback";
        const auto url = platform.origin() + "/organizations/oauth2/v2.0/authorize?" +
                         core::sign_in::form_encode({{"client_id", std::string(kClient)},
                                                     {"response_type", "code"},
                                                     {"redirect_uri", redirect},
                                                     {"scope", core::microsoft::microsoft_scopes(*options)},
                                                     {"state", "s"},
                                                     {"code_challenge", core::sign_in::s256_challenge(verifier)},
                                                     {"code_challenge_method", "S256"}});
        const auto location = platform.authorize(url, core::fakes::FakeMicrosoftUser{std::string(kUser), "a@b.c"});
        const auto code = core::sign_in::read_callback_query(location.substr(location.find('?') + 1))->at(0).second;
        auto tokens = core::microsoft::request_microsoft_tokens(
            *options, {{"client_id", std::string(kClient)},
                       {"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", redirect},
                       {"code_verifier", verifier},
                       {"scope", core::microsoft::microsoft_scopes(*options)}});
        if (!tokens || !tokens->refresh_token) std::abort();
        const auto entry = "bench-entry-" + std::to_string(i);
        (void)vault->store(entry, core::microsoft::write_microsoft_grant(
                                      {1, std::string(kClient), std::string(kUser), "a@b.c", *tokens->refresh_token}));
        return std::make_shared<MicrosoftTokenSource>(MicrosoftTokenSource::Setup{
            std::string(kUser), std::string(kClient), entry, vault, refresh_lock, options, nullptr});
    }
};

Accounts& twenty_accounts() {
    static Accounts accounts(20);
    static const bool warmed = [] {
        for (auto& source : accounts.sources)
            if (!source->access_token({})) std::abort();
        return true;
    }();
    (void)warmed;
    return accounts;
}

// Each of the 100 threads asks one of the 20 accounts for its (cached) token.
void BM_MicrosoftCacheHits(benchmark::State& state) {
    auto& accounts = twenty_accounts();
    auto& source = *accounts.sources[static_cast<std::size_t>(state.thread_index()) % accounts.sources.size()];
    for (auto _ : state) {
        auto token = source.access_token({});
        benchmark::DoNotOptimize(token);
    }
}
BENCHMARK(BM_MicrosoftCacheHits)->Threads(100)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A renewal that the token endpoint answers after 2 s, and another account's cache hit started 10 ms into it.
void BM_MicrosoftHitBehindSlowRenewal(benchmark::State& state) {
    static Accounts accounts(2);
    for (auto _ : state) {
        if (!accounts.sources[1]->access_token({})) std::abort();  // cached
        accounts.sources[0]->reject_token(*accounts.sources[0]->access_token({}));
        accounts.platform.delay_next(std::chrono::milliseconds(2000));
        auto renewal = std::async(std::launch::async, [&] { return accounts.sources[0]->access_token({}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        auto hit = accounts.sources[1]->access_token({});
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(hit);
        if (!renewal.get()) std::abort();
        state.counters["hit_wait_s"] = waited.count();
    }
}
BENCHMARK(BM_MicrosoftHitBehindSlowRenewal)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 10 connections that send nothing, then the browser's valid redirect: the time until the listener has the code.
void BM_MicrosoftCallbackBehindIdleConnections(benchmark::State& state) {
    for (auto _ : state) {
        state.counters["callback_s"] = bench::callback_behind_idle_connections(
            "localhost", "/microsoft-callback", "code=c&state=s",
            [](const core::sign_in::QueryPairs& pairs) { return core::microsoft::judge_microsoft_callback(pairs, "s"); },
            static_cast<int>(state.range(0)));
    }
}
BENCHMARK(BM_MicrosoftCallbackBehindIdleConnections)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 renewals of one account (every token rejected right after use; the Graph fake, in this process, forgets
// the token and its log of requests so that only the client's memory is measured): resident memory after the
// first 1,000 and after all of them.
void BM_MicrosoftRenewalMemory(benchmark::State& state) {
    static Accounts accounts(1);
    auto& source = *accounts.sources[0];
    for (auto _ : state) {
        std::size_t after_warmup = 0;
        for (int i = 0; i < 10000; ++i) {
            auto token = source.access_token({});
            if (!token) std::abort();
            source.reject_token(*token);
            accounts.graph.forget_token(*token);
            accounts.graph.clear_request_log();
            if (i == 999) after_warmup = bench::resident_kib();
        }
        state.counters["rss_after_1000_kib"] = static_cast<double>(after_warmup);
        state.counters["rss_after_10000_kib"] = static_cast<double>(bench::resident_kib());
    }
}
BENCHMARK(BM_MicrosoftRenewalMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
