#pragma once
// Interleaved rounds of one of our operations beside the tool a user would run instead (mbsync, vdirsyncer) on the
// same server: each round runs both, one after the other (their order alternating), and prints the rate of each,
// the ratio, the user CPU time per item and the peak resident memory of each side. The machine may be shared, so only
// ratios taken in the same round mean much; the benchmark's counters are the least, median and greatest ratio.
//
// Before each side's time starts, what its preparation and everything before it left to write is written back
// (sync(2), untimed, printed with the time it took): the server's filling before the first round (up to 3 s of a
// 10,000-message folder's was still to be written when ours began), the previous side's store or folder removed.
// Each side's own flushes (our store's, mbsync's) would otherwise wait behind that writeback, the side that runs
// first after the filling (ours, in the first round) most.
// QUILLPOST_BENCH_ROUNDS sets the number of rounds (three by default). QUILLPOST_BENCH_WARM_UP=peer, ours or both
// runs untimed passes of that side (the peer's first when both) against the server before the first round, printed
// as "warm-up:": a side's first pass against a server that has not yet served the data, beside its later ones.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "resident_memory.hpp"

extern char** environ;

namespace quillpost::bench {

struct SideResult {
    bool ok = false;
    double seconds = 0;
    double user_cpu_seconds = 0;  // of every thread of this process for ours, of the peer's processes for the peer
    double peak_mib = 0;
};

inline double process_user_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// Our side, in this process: `work` answers whether it did what it should. The peak counts from a reset of the
// process's high-water mark, so it is what the work added to what the process held.
inline SideResult run_ours(const std::function<bool()>& work) {
    reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = process_user_cpu_seconds();
    SideResult result;
    result.ok = work();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.user_cpu_seconds = process_user_cpu_seconds() - cpu_before;
    result.peak_mib = static_cast<double>(peak_resident_kib()) / 1024.0;
    return result;
}

// The peer's side: `command` run by /bin/sh under GNU time, which reports the peak resident memory and the user CPU
// time of the shell and the processes it ran. (This process's own rusage of a child would not do: a child spawned from
// it counts this process's pages as its own until it executes the peer.)
inline SideResult run_peer(const std::string& command) {
    char report[] = "/tmp/quillpost-peer-time-XXXXXX";
    const int fd = ::mkstemp(report);
    if (fd < 0) return {};
    ::close(fd);
    const char* argv[] = {"/usr/bin/time", "-f", "%M %U", "-o", report, "sh", "-c", command.c_str(), nullptr};
    SideResult result;
    pid_t child = 0;
    const auto start = std::chrono::steady_clock::now();
    if (::posix_spawn(&child, "/usr/bin/time", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status = 0;
        if (::waitpid(child, &status, 0) == child) {
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::ifstream in(report);
            long kib = 0;
            double user = 0;
            // GNU time writes a line about a failing command first; the figures are the last line.
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.find_first_not_of("0123456789. ") == std::string::npos) {
                    std::sscanf(line.c_str(), "%ld %lf", &kib, &user);
                }
            }
            result.peak_mib = static_cast<double>(kib) / 1024.0;
            result.user_cpu_seconds = user;
        }
    }
    ::unlink(report);
    return result;
}

struct RoundPlan {
    const char* peer_name;
    std::size_t items;  // what each side moves in one round (messages, events): rates are per item
    int rounds = 3;     // QUILLPOST_BENCH_ROUNDS overrides
    // Run before each side of each round (a new store, an emptied folder); not timed.
    std::function<void()> prepare_ours;
    std::function<void()> prepare_peer;
    std::function<bool()> ours;
    // The peer's command line, asked for after prepare_peer.
    std::function<std::string()> peer_command;
    // Counts what the peer fetched after its run; a round whose count differs from `items` fails.
    std::function<std::size_t()> peer_count;
    // Told each round's figures of both sides once the round's line is printed, for figures of the caller's own.
    std::function<void(const SideResult& ours, const SideResult& peer)> on_round;
};

// The rounds run_rounds will run.
inline int planned_rounds(const RoundPlan& plan) {
    if (const char* asked = std::getenv("QUILLPOST_BENCH_ROUNDS")) return std::max(1, std::atoi(asked));
    return plan.rounds;
}

// What the preparation left to write (the server's filling, the previous side's files removed) is written back
// before a side's time starts, so that neither side's own flushes wait for it.
inline void write_back(const char* side) {
    const auto start = std::chrono::steady_clock::now();
    ::sync();
    std::printf("  written back before %s: %.2f s\n", side,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The untimed passes before the first round (QUILLPOST_BENCH_WARM_UP: none, ours, peer or both).
struct WarmUp {
    bool ours = false;
    bool peer = false;
};

inline WarmUp planned_warm_up() {
    const char* asked = std::getenv("QUILLPOST_BENCH_WARM_UP");
    const std::string value = asked != nullptr ? asked : "none";
    return {value == "ours" || value == "both", value == "peer" || value == "both"};
}

// The least, the median and the greatest of a side's figures over its rounds (zeros for none).
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> figures) {
    if (figures.empty()) return {};
    std::sort(figures.begin(), figures.end());
    const std::size_t middle = figures.size() / 2;
    const double median =
        figures.size() % 2 == 1 ? figures[middle] : (figures[middle - 1] + figures[middle]) / 2.0;
    return {figures.front(), median, figures.back()};
}

// Runs the rounds inside one benchmark iteration and reports them.
inline void run_rounds(benchmark::State& state, const RoundPlan& plan) {
    const int rounds = planned_rounds(plan);
    const WarmUp warm_up = planned_warm_up();
    std::vector<double> ratios;
    for (auto _ : state) {
        SideResult ours;
        SideResult peer;
        auto run_our_side = [&] {
            if (plan.prepare_ours) plan.prepare_ours();
            write_back("quillpost");
            ours = run_ours(plan.ours);
        };
        auto run_peer_side = [&] {
            if (plan.prepare_peer) plan.prepare_peer();
            write_back(plan.peer_name);
            peer = run_peer(plan.peer_command());
            if (peer.ok && plan.peer_count && plan.peer_count() != plan.items) peer.ok = false;
        };
        const double n = static_cast<double>(plan.items);
        if (warm_up.peer) {
            run_peer_side();
            std::printf("warm-up: %s %.0f/s%s\n", plan.peer_name, n / peer.seconds, peer.ok ? "" : " (failed)");
        }
        if (warm_up.ours) {
            run_our_side();
            std::printf("warm-up: quillpost %.0f/s%s\n", n / ours.seconds, ours.ok ? "" : " (failed)");
        }
        std::fflush(stdout);
        for (int round = 1; round <= rounds; ++round) {
            // Alternating which goes first evens out a server's warm caches between the two.
            if (round % 2 == 1) {
                run_our_side();
                run_peer_side();
            } else {
                run_peer_side();
                run_our_side();
            }
            if (!ours.ok || !peer.ok) {
                state.SkipWithError(!ours.ok ? "our side failed" : "the peer failed");
                return;
            }
            const double ratio = peer.seconds / ours.seconds;
            ratios.push_back(ratio);
            std::printf(
                "round %d: quillpost %.0f/s (user CPU %.3f ms each, peak %.1f MiB), %s %.0f/s (user CPU %.3f ms each, "
                "peak %.1f MiB), ratio %.2f\n",
                round, n / ours.seconds, 1000.0 * ours.user_cpu_seconds / n, ours.peak_mib, plan.peer_name,
                n / peer.seconds, 1000.0 * peer.user_cpu_seconds / n, peer.peak_mib, ratio);
            std::fflush(stdout);
            if (plan.on_round) plan.on_round(ours, peer);
        }
    }
    if (ratios.empty()) return;
    const Spread ratio = spread_of(ratios);
    state.counters["ratio_min"] = ratio.min;
    state.counters["ratio_median"] = ratio.median;
    state.counters["ratio_max"] = ratio.max;
    std::printf("quillpost/%s over %zu rounds: min %.2f, median %.2f, max %.2f\n", plan.peer_name, ratios.size(),
                ratio.min, ratio.median, ratio.max);
}

}  // namespace quillpost::bench
