// The Google token state and the sign-in's loopback listener: cache hits of 100 concurrent callers over 10 accounts
// (all behind the process-wide token-state lock), how long another account's cache hit waits behind a refresh that
// the token endpoint answers in 2 s, how long a valid callback takes to be judged with and without 10 silent
// connections before it, and the resident memory over 10,000 refreshes. The fake is the core tests' fake Google.
// Read the medians of the repetitions; the waits are reported as counters in seconds.

#include <benchmark/benchmark.h>


#include <future>
#include <thread>

#include "fakes/fake_google.hpp"
#include "fakes/oauth_form.hpp"
#include "fakes/test_runtime.hpp"
#include "google_oauth/google_oauth.hpp"
#include "sign_in/loopback_callback.hpp"
#include "resident_memory.hpp"
#include "sign_in_bench_support.hpp"

namespace {

using namespace quillpost;
namespace google = core::google;

const std::string kClientId = "480219773561-q1f2v9opl0a3kch7tsc6m9rb0o2ne4ud.apps.googleusercontent.com";
const std::string kSecret = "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";

// The fake, one Google client, and accounts whose grants came from real code exchanges with the fake.
struct Accounts {
    core::fakes::FakeGoogle fake{kClientId, kSecret};
    std::shared_ptr<contracts::InMemoryCredentialStore> vault = std::make_shared<contracts::InMemoryCredentialStore>();
    std::shared_ptr<google::GoogleClient> client;
    std::vector<std::shared_ptr<core::GoogleAccount>> accounts;

    explicit Accounts(int count) {
        core::GoogleSignInOptions options;
        options.accounts_origin = options.oauth_origin = options.openid_origin = options.gmail_origin = fake.origin();
        options.extra_ca_pem = fake.ca_pem();
        client = *google::GoogleClient::build({kClientId, kSecret, options, std::string(64, 'b'), vault, nullptr});
        for (int i = 0; i < count; ++i) accounts.push_back(add_account(i));
    }

    std::shared_ptr<core::GoogleAccount> add_account(int i) {
        const core::fakes::FakeGoogleUser user{"10" + std::to_string(1000 + i), "user" + std::to_string(i) + "@gmail.com",
                                               true, ""};
        const std::string verifier(43, 'v');
        const std::string redirect = "http://127.0.0.1:1/oauth/google/callback";
        std::string scopes;
        for (const auto& s : google::standard_scopes()) scopes += (scopes.empty() ? "" : " ") + s;
        const auto location = fake.authorize(client->authorization_url() + "?" +
                                                 core::sign_in::form_encode(
                                                     {{"response_type", "code"},
                                                      {"client_id", kClientId},
                                                      {"state", "s"},
                                                      {"code_challenge", core::sign_in::s256_challenge(verifier)},
                                                      {"code_challenge_method", "S256"},
                                                      {"redirect_uri", redirect},
                                                      {"scope", scopes}}),
                                             user);
        const auto query = core::fakes::parse_form(location.substr(location.find('?') + 1));
        auto answer = client->request_tokens({{"grant_type", "authorization_code"},
                                              {"code", query->at("code")},
                                              {"code_verifier", verifier},
                                              {"redirect_uri", redirect},
                                              {"client_id", kClientId},
                                              {"client_secret", kSecret}});
        if (!answer || !answer->refresh_token) std::abort();
        const core::GoogleIdentity identity{user.sub, user.email};
        const auto entry = *google::google_keychain_entry(client->profile_key(), kClientId, identity);
        (void)vault->store(entry, google::write_google_grant({1, "https://accounts.google.com", kClientId, user.sub,
                                                              user.email, *answer->scope, *answer->refresh_token}));
        return std::make_shared<core::GoogleAccount>(identity, nullptr, client, contracts::LocalId(i + 1));
    }
};

Accounts& ten_accounts() {
    static Accounts accounts(10);
    static const bool warmed = [] {
        for (auto& account : accounts.accounts)
            if (!account->access_token()) std::abort();
        return true;
    }();
    (void)warmed;
    return accounts;
}

// Each of the 100 threads asks one of the 10 accounts for its (cached) token.
void BM_GoogleCacheHits(benchmark::State& state) {
    auto& accounts = ten_accounts();
    auto& account = *accounts.accounts[static_cast<std::size_t>(state.thread_index()) % accounts.accounts.size()];
    for (auto _ : state) {
        auto token = account.access_token();
        benchmark::DoNotOptimize(token);
    }
}
BENCHMARK(BM_GoogleCacheHits)->Threads(100)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A refresh that the token endpoint answers after 2 s, and another account's cache hit started 10 ms into it.
void BM_GoogleHitBehindSlowRefresh(benchmark::State& state) {
    static Accounts accounts(2);
    for (auto _ : state) {
        if (!accounts.accounts[1]->access_token()) std::abort();  // cached
        accounts.accounts[0]->invalidate_access_token(*accounts.accounts[0]->access_token());
        accounts.fake.delay_next(std::chrono::milliseconds(2000));
        auto refresh = std::async(std::launch::async, [&] { return accounts.accounts[0]->access_token(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        auto hit = accounts.accounts[1]->access_token();
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(hit);
        if (!refresh.get()) std::abort();
        state.counters["hit_wait_s"] = waited.count();
    }
}
BENCHMARK(BM_GoogleHitBehindSlowRefresh)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// `range(0)` connections that send nothing, then the browser's valid redirect: the time until the listener has the
// code.
void BM_GoogleCallbackBehindIdleConnections(benchmark::State& state) {
    for (auto _ : state) {
        state.counters["callback_s"] = bench::callback_behind_idle_connections(
            "127.0.0.1", "/oauth/google/callback", "state=s&code=4%2F0Ab",
            [](const core::sign_in::QueryPairs& pairs) { return google::judge_google_callback(pairs, "s"); },
            static_cast<int>(state.range(0)));
    }
}
BENCHMARK(BM_GoogleCallbackBehindIdleConnections)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 refreshes of one account (every token invalidated right after use; the fake, in this process, forgets the
// tokens it handed out so that only the client's memory is measured): resident memory after the first 1,000 and
// after all of them.
void BM_GoogleRefreshMemory(benchmark::State& state) {
    static Accounts accounts(1);
    auto& account = *accounts.accounts[0];
    for (auto _ : state) {
        std::size_t after_warmup = 0;
        for (int i = 0; i < 10000; ++i) {
            auto token = account.access_token();
            if (!token) std::abort();
            account.invalidate_access_token(*token);
            accounts.fake.forget_access_tokens();
            if (i == 999) after_warmup = bench::resident_kib();
        }
        state.counters["rss_after_1000_kib"] = static_cast<double>(after_warmup);
        state.counters["rss_after_10000_kib"] = static_cast<double>(bench::resident_kib());
    }
}
BENCHMARK(BM_GoogleRefreshMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
