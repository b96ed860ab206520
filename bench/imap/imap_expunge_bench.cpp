// The engine's mail round of an IMAP account (the folder list, every folder read from its checkpoint, the look-up of
// vanished messages, the commit into a real store) against a Dovecot on loopback over implicit TLS, after another
// client expunged 10,000 messages of a 200,000-message folder, beside a round with nothing new on the same account;
// the rounds alternate (run with --benchmark_enable_random_interleaving=true), each expunge taking the next 10,000
// UIDs. Each round's commands are counted from the server's
// own record of the user's sessions. QUILLPOST_BENCH_EXPUNGE_MESSAGES sets another folder size. The program starts
// its own Dovecot, fills it (the time it took is printed) and stops it at exit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "dovecot_mailbox.hpp"
#include "imap_store.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"

namespace {

using namespace quillpost;
namespace rt = contracts::runtime;

constexpr const char* kUser = "tally";  // the peer records this user's sessions
constexpr const char* kFolder = "Big";
constexpr std::uint32_t kExpunged = 10'000;

std::uint32_t folder_size() {
    const char* given = std::getenv("QUILLPOST_BENCH_EXPUNGE_MESSAGES");
    return given ? static_cast<std::uint32_t>(std::stoul(given)) : 200'000;
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The peer with the user's folder filled, made once for the whole program.
class Peer {
  public:
    Peer() {
        run_command(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " start " + QUILLPOST_IMAP_PEER_STATE);
        peer_ = imap::testing::dovecot_peer();
        if (!peer_ || !peer_->doveadm(std::string("mailbox create -u ") + kUser + "@example.test " + kFolder)) {
            throw std::runtime_error("Dovecot did not start");
        }
        const auto started = std::chrono::steady_clock::now();
        const std::uint32_t count = folder_size();
        bench::fill_folder(*peer_, kUser, kFolder, count, "message-");
        std::fprintf(stderr, "filled %u messages in %.1f s\n", count,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    ~Peer() { (void)std::system((std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " stop " + QUILLPOST_IMAP_PEER_STATE).c_str()); }

    std::shared_ptr<contracts::AccountProvider> provider(contracts::LocalId account) const {
        return bench::signed_in_provider(*peer_, account, std::string(kUser) + "@example.test");
    }
    std::size_t commands_sent() const { return bench::commands_sent(*peer_, kUser); }
    void expunge(std::uint32_t first, std::uint32_t last) const {
        if (!peer_->doveadm("expunge -u " + std::string(kUser) + "@example.test mailbox " + kFolder + " uid " +
                            std::to_string(first) + ":" + std::to_string(last))) {
            throw std::runtime_error("expunge failed");
        }
    }

  private:
    const imap::testing::DovecotPeer* peer_ = nullptr;
};

const Peer& peer() {
    static const Peer instance;
    return instance;
}

// A store with the IMAP account, its first round made once; each round after it runs with a provider of its own.
class Account {
  public:
    Account() {
        auto made = bench::open_imap_store("quillpost-expunge-bench", std::string(kUser) + "@example.test");
        dir_ = made.dir;
        store_ = made.store;
        account_ = made.account;
        worker_.emplace(store_, pool_.get_executor());
        const auto started = std::chrono::steady_clock::now();
        round();
        std::fprintf(stderr, "first round of %lld messages in %.1f s\n", static_cast<long long>(stored()),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    ~Account() {
        worker_.reset();
        pool_.join();
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One mail round with a provider signed in beforehand; answers the commands the round sent.
    std::size_t round() {
        auto provider = peer().provider(account_);
        const std::size_t before = peer().commands_sent();
        sync::RoundContext context{*worker_, provider, account_, publisher_, state_,
                                   sync::ProviderCallScope{pool_.get_executor(), &rt::system_timers()}};
        const auto out = bench::run_to_end(io_, [&] { return steps_.reconcile_mail(context); });
        if (!out) throw std::runtime_error("round failed: " + sync::sync_store_error_text(out.error()));
        return peer().commands_sent() - before;
    }
    std::int64_t stored() { return bench::count_messages(*store_); }

  private:
    std::filesystem::path dir_;
    std::shared_ptr<store::Store> store_;
    boost::asio::io_context io_;
    boost::asio::thread_pool pool_{4};
    std::optional<store::StorageWorker> worker_;
    contracts::LocalId account_;
    sync::StatusSender sender_{sync::plain_status(contracts::LocalId(1), "syncing")};
    sync::StatusPublisher publisher_{sender_};
    sync::RoundState state_;
    sync::RoundSteps steps_;
};

Account& account() {
    peer();
    static Account instance;
    return instance;
}

// Interleaved, the repetitions alternate between a quiet round and one after the next 10,000 UIDs were expunged.
void BM_QuietRound(benchmark::State& state) {
    std::size_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        account();  // the filling and the first round, made once, are not this round's
        state.ResumeTiming();
        commands += account().round();
    }
    state.counters["commands"] = static_cast<double>(commands) / static_cast<double>(state.iterations());
    state.counters["messages"] = static_cast<double>(account().stored());
}

void BM_RoundAfter10kExpunged(benchmark::State& state) {
    static std::uint32_t next = 1;
    std::size_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto before = account().stored();
        peer().expunge(next, next + kExpunged - 1);
        next += kExpunged;
        state.ResumeTiming();
        commands += account().round();
        state.PauseTiming();
        if (before - account().stored() != kExpunged) state.SkipWithError("the expunged messages stayed");
        state.ResumeTiming();
    }
    state.counters["commands"] = static_cast<double>(commands) / static_cast<double>(state.iterations());
    state.counters["messages"] = static_cast<double>(account().stored());
}

BENCHMARK(BM_QuietRound)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RoundAfter10kExpunged)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
