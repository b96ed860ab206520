// The Gmail transport's pacing gate and the Gmail mail synchronisation.
//
// PacingGate20: 20 threads pass the gate at once with mixed costs (5 and 20 units) on a clock that moves on at once;
// counters: "spacing_error_ns" (largest gap between two passes that differs from the first one's cost x 25 ms),
// "late_passes" (per run, passes behind a request whose thread counted itself in later: the threads count themselves
// just before they reach the gate, so this includes their own race to it) and "units_per_second" on the paced clock
// (never above 40). PacingGate20RealClock: the gate on the real clock with requests that truly queue.
// FirstSync10k: a first synchronisation of a folder of 10,000 messages against the fake Google server in this
// process (the pacing clock moved on at once); counters: "cpu_us_per_message" of the syncing thread alone (the
// fake answers on its own threads), "paced_seconds" (the time the quota pace alone would take), "rss_growth_kib" and
// "peak_growth_kib" (the highest resident size during the sync above the size before it; the fake's mailbox is in
// this process too, filled before).
// CheckpointSave100k: a rescan checkpoint of 100,000 ids (and as many known before) written as canonical JSON,
// digested and saved in memory. CheckpointSave100kInStore: the same step's save through the store's provider-state
// table, with the previous checkpoint kept beside it, for 100,000 and 130,000 ids known before the rescan.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fakes/fake_google_api.hpp"
#include "mail_sync.hpp"
#include "gmail_provider.hpp"
#include "provider_state.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "resident_memory.hpp"
#include "store_state_store.hpp"
#include "support/test_tokens.hpp"

namespace {

using namespace quillpost;
using namespace std::chrono_literals;

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void PacingGate20(benchmark::State& state) {
    double worst_error = 0;
    double late = 0;
    double units_per_second = 0;
    for (auto _ : state) {
        gmail::test_support::InstantPacingClock clock;
        gmail::GooglePacingGate gate(clock);
        std::atomic<int> arrivals{0};
        std::mutex mutex;
        struct Pass {
            std::chrono::steady_clock::time_point at;
            std::uint64_t cost;
            int arrival;
        };
        std::vector<Pass> passes;
        std::vector<std::thread> threads;
        for (int i = 0; i < 20; ++i) {
            threads.emplace_back([&, i] {
                const std::uint64_t cost = i % 2 == 0 ? 20 : 5;
                const int arrival = arrivals.fetch_add(1);
                const auto at = gate.pass(cost, {});
                std::lock_guard lock(mutex);
                passes.push_back({*at, cost, arrival});
            });
        }
        for (auto& thread : threads) thread.join();
        std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.at < b.at; });
        std::uint64_t units = 0;
        for (std::size_t i = 1; i < passes.size(); ++i) {
            const auto gap = passes[i].at - passes[i - 1].at;
            const auto expected = passes[i - 1].cost * gmail::kGooglePacePerUnit;
            worst_error = std::max(worst_error, std::abs(static_cast<double>((gap - expected).count())));
            if (passes[i].arrival < passes[i - 1].arrival) ++late;
            units += passes[i - 1].cost;
        }
        units_per_second =
            static_cast<double>(units) / std::chrono::duration<double>(passes.back().at - passes.front().at).count();
    }
    state.counters["spacing_error_ns"] = worst_error;
    state.counters["late_passes"] = late / static_cast<double>(state.iterations());
    state.counters["units_per_second"] = units_per_second;
}
BENCHMARK(PacingGate20)->Unit(benchmark::kMicrosecond);

// The same on the real clock: 20 requests of one unit arrive 1 ms apart while the gate holds each for 25 ms, so
// they queue. "late_passes" counts a request passing before one that reached the gate at least 5 ms earlier (the
// margin covers a thread preempted between reading the clock and taking its place in the queue on a loaded
// machine); "spacing_error_us" is the largest deviation of a gap from 25 ms (the system's sleep precision).
void PacingGate20RealClock(benchmark::State& state) {
    double worst_error = 0;
    double late = 0;
    for (auto _ : state) {
        gmail::GooglePacingGate gate(gmail::system_pacing_clock());
        std::mutex mutex;
        struct Pass {
            std::chrono::steady_clock::time_point at;
            std::chrono::steady_clock::time_point arrived;
        };
        std::vector<Pass> passes;
        std::vector<std::thread> threads;
        for (int i = 0; i < 20; ++i) {
            threads.emplace_back([&] {
                const auto arrived = std::chrono::steady_clock::now();
                const auto at = gate.pass(1, {});
                std::lock_guard lock(mutex);
                passes.push_back({*at, arrived});
            });
            std::this_thread::sleep_for(1ms);
        }
        for (auto& thread : threads) thread.join();
        std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.at < b.at; });
        for (std::size_t i = 1; i < passes.size(); ++i) {
            const auto gap = std::chrono::duration<double, std::micro>(passes[i].at - passes[i - 1].at).count();
            worst_error = std::max(worst_error, std::abs(gap - 25'000.0));
            for (std::size_t j = i; j < passes.size(); ++j) {
                if (passes[j].arrived + 5ms <= passes[i - 1].arrived) ++late;
            }
        }
    }
    state.counters["spacing_error_us"] = worst_error;
    state.counters["late_passes"] = late;
}
BENCHMARK(PacingGate20RealClock)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string bench_raw(int i) {
    return "From: Grace <grace@example.com>\r\nTo: ada.lovelace@gmail.com\r\nSubject: message " + std::to_string(i) +
           "\r\nDate: Fri, 15 Jan 2027 08:00:00 +0000\r\nMessage-ID: <bench" + std::to_string(i) +
           "@example.com>\r\n\r\nHello\r\n";
}

void FirstSync10k(benchmark::State& state) {
    constexpr int kMessages = 10000;
    gmail::test_support::InstantPacingClock clock;
    gmail::fakes::FakeGoogleApi fake;
    fake.set_clock(clock.manual);
    fake.accept_token("token-1");
    for (int i = 0; i < kMessages; ++i) fake.add_message({.raw = bench_raw(i)});
    double cpu_per_message = 0;
    double paced = 0;
    long growth = 0;
    long peak = 0;
    for (auto _ : state) {
        bench::reset_peak_resident();
        const long before = bench::resident_kib();
        gmail::GoogleTransportOptions options;
        options.endpoints = {fake.origin(), fake.origin(), fake.origin(), fake.origin()};
        options.extra_ca_pem = fake.ca_pem();
        options.clock = &clock;
        options.wall_clock = &clock.manual;
        auto transport =
            gmail::GoogleTransport::create(std::make_shared<gmail::test_support::TestTokenSource>(), options);
        gmail::GmailProvider provider(contracts::LocalId(1), std::move(*transport),
                                      std::make_shared<gmail::test_support::MemoryStateStore>(), true);
        const auto paced_start = clock.now();
        const double cpu_start = thread_cpu_seconds();
        std::optional<std::string> token;
        std::size_t received = 0;
        for (;;) {
            auto step = gmail::gmail_sync_mail(provider, gmail::gmail_remote_ref(provider, "INBOX"), token,
                                               std::nullopt, std::nullopt, {});
            if (!step) {
                state.SkipWithError(contracts::provider_error_message(step.error()).c_str());
                return;
            }
            received += step->messages.size();
            token = step->checkpoint;
            if (!step->more) break;
        }
        cpu_per_message = (thread_cpu_seconds() - cpu_start) / static_cast<double>(received) * 1e6;
        paced = std::chrono::duration<double>(clock.now() - paced_start).count();
        growth = bench::resident_kib() - before;
        peak = bench::peak_resident_kib() - before;
        if (received != kMessages) state.SkipWithError("not every message was read");
    }
    state.counters["cpu_us_per_message"] = cpu_per_message;
    state.counters["paced_seconds"] = paced;
    state.counters["rss_growth_kib"] = static_cast<double>(growth);
    state.counters["peak_growth_kib"] = static_cast<double>(peak);
}
BENCHMARK(FirstSync10k)->Unit(benchmark::kMillisecond)->Iterations(1);

// A checkpoint of a rescan of a folder of 100,000 messages: `ids` holds what the scan accepted, `old_ids` what was
// known before it (`known` ids, the first 100,000 of them also in `ids`).
gmail::Checkpoint bench_checkpoint(int known, std::string history = "123456789") {
    gmail::Checkpoint checkpoint;
    checkpoint.folder = "INBOX";
    checkpoint.history = std::move(history);
    checkpoint.scanning = true;
    checkpoint.page = "09876543210987654321";
    for (int i = 0; i < std::max(known, 100000); ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016x", 0x18c0000000000000U + static_cast<unsigned>(i) * 7919U);
        if (i < 100000) checkpoint.ids.insert(id);
        if (i < known) checkpoint.old_ids.insert(id);
    }
    return checkpoint;
}

void CheckpointSave100k(benchmark::State& state) {
    const auto checkpoint = bench_checkpoint(100000);
    gmail::test_support::MemoryStateStore memory;
    std::optional<std::string> previous;
    for (auto _ : state) {
        auto token =
            gmail::save_google_checkpoint(memory, "mail:INBOX", previous, gmail::checkpoint_to_json(checkpoint));
        benchmark::DoNotOptimize(token);
        previous = *token;
    }
    state.counters["json_bytes"] =
        static_cast<double>(gmail::google_canonical_json(gmail::checkpoint_to_json(checkpoint)).size());
}
BENCHMARK(CheckpointSave100k)->Unit(benchmark::kMillisecond);

// One step's save during a rescan, through the real path: the checkpoint the step started from is loaded and kept
// beside the new one (two checkpoints of 100,000 ids and `known` old ids each), digested, and written to the store.
// Counters: "value_bytes" (the largest value written under one key) against "limit_bytes" (the store's).
void CheckpointSave100kInStore(benchmark::State& state) {
    const int known = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / ("quillpost-gmail-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto opened = store::open_store(dir);
    if (!opened) {
        state.SkipWithError("no store");
        return;
    }
    auto account = store::write_transaction(
        **opened, [](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<std::int64_t, store::StoreError> {
            auto done = store::run_statement(
                db,
                "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('gmail','A',"
                "'a@gmail.com','#123456','{\"kind\":\"Gmail\",\"email\":\"a@gmail.com\",\"display_name\":\"A\","
                "\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)",
                {});
            if (!done) return std::unexpected(store::StoreError(done.error()));
            auto last = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            if (!last) return std::unexpected(store::StoreError(last.error()));
            return *last;
        });
    if (!account) {
        state.SkipWithError("no account row");
        return;
    }
    gmail::sync_testing::StoreStateStore states(*opened, contracts::LocalId(*account));
    const std::array checkpoints{gmail::checkpoint_to_json(bench_checkpoint(known, "123456789")),
                                 gmail::checkpoint_to_json(bench_checkpoint(known, "123456790"))};
    auto previous = gmail::save_google_checkpoint(states, "mail:INBOX", std::nullopt, checkpoints[1]);
    if (!previous) {
        state.SkipWithError(contracts::provider_error_message(previous.error()).c_str());
        return;
    }
    std::size_t step = 0;
    for (auto _ : state) {
        auto token = gmail::save_google_checkpoint(states, "mail:INBOX", *previous, checkpoints[step++ % 2]);
        if (!token) {
            state.SkipWithError(contracts::provider_error_message(token.error()).c_str());
            break;
        }
        previous = std::move(token);
    }
    std::size_t largest = 0;
    auto rows = store::read_with(**opened, [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto got =
            store::query_value<std::int64_t>(db, "SELECT max(length(value_json)) FROM google_provider_state", {});
        if (!got) return std::unexpected(store::StoreError(got.error()));
        return *got;
    });
    if (rows) largest = static_cast<std::size_t>(*rows);
    state.counters["value_bytes"] = static_cast<double>(largest);
    state.counters["limit_bytes"] = static_cast<double>(store::kMaxProviderStateValueBytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(CheckpointSave100kInStore)->Unit(benchmark::kMillisecond)->Arg(100000)->Arg(130000);

}  // namespace
