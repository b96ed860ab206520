// An IMAP account synchronised through the engine's account round (account_sync_driver with the default phases)
// from a Dovecot on loopback over implicit TLS into a real store: the first full round of a 10,000-message folder
// (headers, bodies left to be fetched on open), the first full synchronisation of a 2,000-message folder with every
// body downloaded for offline use (rounds back to back while the offline batch is full, as the actor runs them), and
// a full round with nothing new on the server; the first synchronisation with bodies of the 10,000-message folder
// beside mbsync in interleaved rounds; and the replay of a flag change of 88 messages in 42 folders, as stored and
// after another client moved every one of them; the first synchronisation of one folder at the sizes
// QUILLPOST_BENCH_MESSAGES lists ("30000,80000,200000"), with its time, CPU and peak memory and their growth, beside
// mbsync's headers-only first synchronisation of the same folder in interleaved rounds, and a
// soak of quiet rounds after the largest (QUILLPOST_BENCH_QUIET_ROUNDS), through the engine and through the program's
// services. The program starts its own Dovecot and stops it at exit.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "dovecot_mailbox.hpp"
#include "dovecot_servers.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "imap_store.hpp"
#include "mbsync_maildir.hpp"
#include "peer_rounds.hpp"
#include "program_first_sync.hpp"
#include "resident_memory.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/process_memory.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"

namespace {

using namespace quillpost;
namespace rt = contracts::runtime;

constexpr int kMessages = 10000;
// Bodies come kOfflineBatch to a round, each batch in one ranged fetch, one flush of the files and one transaction;
// a folder of this size keeps the run short while the rounds' own cost still shows. The rate is per message.
constexpr int kBodyMessages = 2000;
constexpr const char* kFolder = "Bench";
// Users without shared folders of others (alice sees one she may not read).
constexpr const char* kUser = "carol";
constexpr const char* kBodyUser = "pop2";
// The replay's user: kReplayMessages messages over kReplayFolders folders, which another client may move to one more.
constexpr const char* kReplayUser = "pop3";
constexpr int kReplayFolders = 42;
constexpr int kReplayMessages = 88;
constexpr const char* kReplayAway = "Elsewhere";

// The first synchronisation at scale: one folder of each size QUILLPOST_BENCH_MESSAGES names (a comma list, 30,000
// by default; "30000,80000,200000" measures the growth), each its own user's, filled on the first run that needs it
// (or copied from QUILLPOST_BENCH_KEPT_MAILBOXES, bench/dovecot_mailbox.hpp).
constexpr const char* kScaleFolder = "Scale";
constexpr std::array<const char*, 3> kScaleUsers{"dave", "erin", "soak"};

std::vector<std::int64_t> scale_sizes() {
    std::vector<std::int64_t> sizes;
    const char* value = std::getenv("QUILLPOST_BENCH_MESSAGES");
    std::stringstream list(value != nullptr && *value != 0 ? value : "30000");
    for (std::string item; std::getline(list, item, ',');) {
        if (std::atoll(item.c_str()) > 0) sizes.push_back(std::atoll(item.c_str()));
    }
    std::ranges::sort(sizes);
    if (sizes.size() > kScaleUsers.size()) sizes.resize(kScaleUsers.size());
    return sizes;
}
// Quiet rounds of the soak after the largest folder's first synchronisation (QUILLPOST_BENCH_QUIET_ROUNDS, 200 by
// default).
int quiet_rounds() {
    const char* value = std::getenv("QUILLPOST_BENCH_QUIET_ROUNDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 200;
}

std::string replay_folder(int folder) {
    return "Replay" + std::to_string(folder);
}
std::string replay_subject(int message) {
    return "replay-" + std::to_string(message % kReplayFolders) + "-" + std::to_string(message);
}

// The peer with two users' folders (kMessages and kBodyMessages messages), made once for the whole program.
class Peer {
  public:
    Peer() {
        fill(kUser, kMessages);
        fill(kBodyUser, kBodyMessages);
        fill_replay();
    }

    // `count` messages of about 2 KB in the user's kFolder, four deliveries at once.
    void fill(const std::string& user, int count) const {
        if (!peer_->doveadm("mailbox create -u " + user + "@example.test " + kFolder)) {
            throw std::runtime_error("mailbox create failed");
        }
        const std::string line(70, 'x');
        std::string body;
        for (int i = 0; i < 20; ++i) body += line + "\r\n";
        std::vector<std::thread> senders;
        for (int part = 0; part < 4; ++part) {
            senders.emplace_back([&, part] {
                imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
                for (int i = part; i < count; i += 4) {
                    lmtp.deliver(user + "+" + kFolder + "@example.test",
                                 imap::testing::test_message("message-" + std::to_string(i), body));
                }
            });
        }
        for (auto& sender : senders) sender.join();
    }

    // kReplayMessages messages dealt over kReplayFolders folders, and the folder they may all be moved to.
    void fill_replay() const {
        for (int folder = 0; folder < kReplayFolders; ++folder) {
            if (!peer_->doveadm("mailbox create -u " + std::string(kReplayUser) + "@example.test " +
                                replay_folder(folder))) {
                throw std::runtime_error("mailbox create failed");
            }
        }
        if (!peer_->doveadm("mailbox create -u " + std::string(kReplayUser) + "@example.test " + kReplayAway)) {
            throw std::runtime_error("mailbox create failed");
        }
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 0; i < kReplayMessages; ++i) {
            lmtp.deliver(std::string(kReplayUser) + "+" + replay_folder(i % kReplayFolders) + "@example.test",
                         imap::testing::test_message(replay_subject(i)));
        }
    }
    // The replay messages unflagged again, as filled.
    void unflag_replay() const {
        for (int folder = 0; folder < kReplayFolders; ++folder) {
            if (!peer_->doveadm("flags remove -u " + std::string(kReplayUser) + "@example.test '\\Flagged' mailbox " +
                                replay_folder(folder) + " all")) {
                throw std::runtime_error("flags remove failed");
            }
        }
    }
    // Another client's move of every replay message to kReplayAway, and back to its own folder.
    void move_replay_away() const {
        for (int folder = 0; folder < kReplayFolders; ++folder) {
            if (!peer_->doveadm("move -u " + std::string(kReplayUser) + "@example.test " + kReplayAway + " mailbox " +
                                replay_folder(folder) + " all")) {
                throw std::runtime_error("move failed");
            }
        }
    }
    // Whether the server holds every replay message flagged, in kReplayAway or in their own folders.
    bool all_replay_flagged(const char* away) const {
        const std::string where = away ? std::string("mailbox ") + away : std::string("mailbox Replay*");
        const std::string listed =
            peer_->doveadm_output("search -u " + std::string(kReplayUser) + "@example.test " + where + " FLAGGED");
        return std::count(listed.begin(), listed.end(), '\n') == kReplayMessages;
    }
    void move_replay_back() const {
        for (int folder = 0; folder < kReplayFolders; ++folder) {
            if (!peer_->doveadm("move -u " + std::string(kReplayUser) + "@example.test " + replay_folder(folder) +
                                " mailbox " + kReplayAway + " header Subject replay-" + std::to_string(folder) + "-")) {
                throw std::runtime_error("move failed");
            }
        }
    }

    std::shared_ptr<contracts::AccountProvider> provider(contracts::LocalId account, const std::string& user) const {
        return bench::signed_in_provider(*peer_, account, user + "@example.test");
    }

    // The user that holds the scale folder of `size` messages, filled on first use.
    std::string scale_user(std::int64_t size) const {
        const auto sizes = scale_sizes();
        const auto at = std::ranges::find(sizes, size);
        if (at == sizes.end()) throw std::runtime_error("no such scale");
        const std::string user = kScaleUsers[static_cast<std::size_t>(at - sizes.begin())];
        if (filled_.insert(user).second) {
            if (!peer_->doveadm("mailbox create -u " + user + "@example.test " + kScaleFolder))
                throw std::runtime_error("mailbox create failed");
            const auto started = std::chrono::steady_clock::now();
            bench::fill_folder_kept(*peer_, user, kScaleFolder, static_cast<std::size_t>(size), "scale-");
            std::printf("filled %lld messages in %.1f s\n", static_cast<long long>(size),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        return user;
    }

  private:
    bench::DovecotServers servers_{QUILLPOST_IMAP_PEER_SCRIPT, QUILLPOST_IMAP_PEER_STATE, QUILLPOST_SMTP_PEER_SCRIPT,
                                   QUILLPOST_SMTP_PEER_STATE};
    const imap::testing::DovecotPeer* peer_ = &servers_.dovecot();
    mutable std::set<std::string> filled_;
};

const Peer& peer() {
    static const Peer instance;
    return instance;
}

// A new store with one IMAP account that keeps every body offline, and what a round borrows from its actor.
class Account {
  public:
    Account(const std::string& user, bool offline_bodies) {
        auto made = bench::open_imap_store("quillpost-sync-bench", "x@example.test");
        dir_ = made.dir;
        store_ = made.store;
        account_ = made.account;
        contracts::MailDownloadPolicy policy;
        policy.download_on_open = !offline_bodies;
        policy.window = contracts::SyncWindowAll{};
        if (!store::save_mail_download_policy(*store_, account_, policy)) throw std::runtime_error("policy");
        worker_.emplace(store_, pool_.get_executor());
        provider_ = peer().provider(account_, user);
        state_.mail_enabled = true;
    }
    ~Account() {
        worker_.reset();
        pool_.join();
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One round through the driver, the loop turned until it ends.
    sync::RoundOutcome round() {
        sync::RoundContext context{*worker_, provider_, account_, publisher_, state_,
                                   sync::ProviderCallScope{pool_.get_executor(), &rt::system_timers()}};
        const auto out = bench::run_to_end(
            io_, [&] { return sync::account_sync_driver(context, steps_, *permits_, sync::kRoundLimit); });
        if (!out) throw std::runtime_error("round failed: " + sync::sync_store_error_text(out.error()));
        return *out;
    }
    // Rounds back to back while the offline batch comes back full, as the actor runs them.
    void full_sync() {
        state_.full_sync_due = true;
        while (round().downloaded >= sync::kOfflineBatch) {
        }
    }
    void mark_full_sync_due() { state_.full_sync_due = true; }
    // The outbound replay of a round alone: the changes the store queued, sent to the server.
    std::uint64_t replay() {
        sync::RoundContext context{*worker_, provider_,
                                   account_, publisher_,
                                   state_,   sync::ProviderCallScope{pool_.get_executor(), &rt::system_timers()}};
        const auto out =
            bench::run_to_end(io_, [&] { return sync::outbound_replay(context, sync::kMaxOutboundBatch); });
        if (!out) throw std::runtime_error("replay failed: " + sync::sync_store_error_text(out.error()));
        return *out;
    }
    // Every stored message flagged, the change queued for the server.
    void flag_all() {
        auto ids = store::read_with(
            *store_, [&](sqlite3& db) -> std::expected<std::vector<contracts::LocalId>, store::StoreError> {
                auto found =
                    store::query_rows(db, "SELECT id FROM messages ORDER BY id", {},
                                      [](const store::Row& row) -> std::expected<contracts::LocalId, store::SqlError> {
                                          auto id = row.get<std::int64_t>(0);
                                          if (!id) return std::unexpected(std::move(id.error()));
                                          return contracts::LocalId(*id);
                                      });
                if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
                return std::move(*found);
            });
        if (!ids) throw std::runtime_error("ids");
        contracts::FlagsPatch flagged;
        flagged.flagged = true;
        if (!store::set_message_flags(*store_, *ids, flagged, true)) throw std::runtime_error("flags");
    }
    std::int64_t count(const std::string& where) { return bench::count_messages(*store_, where); }

  private:
    std::filesystem::path dir_;
    std::shared_ptr<store::Store> store_;
    boost::asio::io_context io_;
    boost::asio::thread_pool pool_{4};
    std::optional<store::StorageWorker> worker_;
    contracts::LocalId account_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    sync::StatusSender sender_{sync::plain_status(contracts::LocalId(1), "syncing")};
    sync::StatusPublisher publisher_{sender_};
    sync::RoundState state_;
    sync::RoundSteps steps_;
    std::shared_ptr<rt::FairSemaphore> permits_ = rt::FairSemaphore::create(4);
};

double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FirstFullRound10k(benchmark::State& state) {
    peer();
    for (auto _ : state) {
        state.PauseTiming();
        auto account = std::make_unique<Account>(kUser, false);
        state.ResumeTiming();
        account->full_sync();
        state.PauseTiming();
        if (account->count("1") != kMessages) state.SkipWithError("messages missing");
        account.reset();
        state.ResumeTiming();
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
    // The process's high-water mark so far: the peer's set-up and this first full round.
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FirstFullRound10k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Bytes this process had written to storage so far (the store's database, its log and its files), from the kernel's
// count; 0 where it gives none.
double written_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    for (double value = 0; io >> key >> value;) {
        if (key == "write_bytes:") return value;
    }
    return 0;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The 1-minute load average of the machine, which the rounds of a size report beside their figures.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Whether mbsync flushes each message to storage as it comes (its default); QUILLPOST_BENCH_MBSYNC_FSYNC=no runs it
// without, so that its time is mostly the server's.
bool mbsync_flushes() {
    const char* value = std::getenv("QUILLPOST_BENCH_MBSYNC_FSYNC");
    return value == nullptr || std::string(value) != "no";
}

// The first full round (headers, bodies on open) of a new account whose one folder holds range(0) messages, through
// the driver into a new store, beside mbsync's first synchronisation of the same folder of the same server into a
// new maildir with its headers alone (MaxSize below every message's size: each comes as a placeholder holding the
// message's header), in interleaved rounds (QUILLPOST_BENCH_ROUNDS, three by default; bench/peer_rounds.hpp prints
// each). Ours: wall time, CPU of this process (the engine and its store; Dovecot's own is not counted), the bytes it
// wrote to storage per message, and the peak resident set over the round, also above what was resident before it
// per message; mbsync's wall time and peak. The least, median and greatest over the rounds, and the log-log slope of
// each side's median time (ours of CPU too) against the smallest size measured before it in this run.
void BM_FirstSyncAtScale(benchmark::State& state) {
    if (!bench::mbsync_installed(state)) return;
    struct Medians {
        double wall;
        double cpu;
        double peer_wall;
    };
    static std::map<std::int64_t, Medians> measured;
    const std::int64_t size = state.range(0);
    const std::string user = peer().scale_user(size);
    const auto* dovecot = imap::testing::dovecot_peer();
    std::unique_ptr<Account> account;
    std::unique_ptr<bench::MbsyncMaildir> maildir;
    std::vector<double> walls, cpus, written, peaks, grown, peer_walls, peer_peaks, loads;
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = static_cast<std::size_t>(size);
    // The previous round's store and maildir go in the preparations, untimed.
    plan.prepare_ours = [&] {
        account.reset();
        account = std::make_unique<Account>(user, false);
    };
    plan.ours = [&] {
        const long before = bench::resident_kib();
        const double cpu_before = cpu_seconds();
        const double written_before = written_bytes();
        const auto started = std::chrono::steady_clock::now();
        account->full_sync();
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        cpus.push_back(cpu_seconds() - cpu_before);
        written.push_back((written_bytes() - written_before) / static_cast<double>(size));
        const long peak = bench::peak_resident_kib();
        peaks.push_back(static_cast<double>(peak) / 1024.0);
        grown.push_back(static_cast<double>(peak - before) * 1024.0 / static_cast<double>(size));
        return account->count("1") == size;
    };
    plan.prepare_peer = [&] {
        maildir.reset();
        maildir = std::make_unique<bench::MbsyncMaildir>(bench::MbsyncSettings{
            .port = dovecot->imaps_port,
            .user = user + "@example.test",
            .ca_file = dovecot->dir + "/tls/ca.pem",
            .folder = kScaleFolder,
            .fsync = mbsync_flushes(),
            .max_size = 1,
        });
    };
    plan.peer_command = [&] { return maildir->command(); };
    plan.peer_count = [&] { return bench::mbsync_fetched(*maildir, static_cast<std::size_t>(size)); };
    plan.on_round = [&](const bench::SideResult&, const bench::SideResult& mbsync) {
        peer_walls.push_back(mbsync.seconds);
        peer_peaks.push_back(mbsync.peak_mib);
        loads.push_back(load_average());
    };
    bench::run_rounds(state, plan);
    account.reset();
    if (const auto sample = maildir ? maildir->any_message() : std::nullopt) {
        std::printf("an mbsync placeholder: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(*sample)));
    }
    maildir.reset();
    if (walls.empty() || peer_walls.size() != walls.size()) return;

    const auto wall = bench::spread_of(walls);
    const auto cpu = bench::spread_of(cpus);
    const auto peer_wall = bench::spread_of(peer_walls);
    const auto load = bench::spread_of(loads);
    state.counters["messages"] = static_cast<double>(size);
    state.counters["time_s_min"] = wall.min;
    state.counters["time_s_median"] = wall.median;
    state.counters["time_s_max"] = wall.max;
    state.counters["cpu_s_median"] = cpu.median;
    state.counters["peak_MiB"] = bench::spread_of(peaks).max;
    state.counters["peak_B/msg"] = bench::spread_of(grown).max;
    state.counters["written_B/msg"] = bench::spread_of(written).median;
    state.counters["mbsync_s_min"] = peer_wall.min;
    state.counters["mbsync_s_median"] = peer_wall.median;
    state.counters["mbsync_s_max"] = peer_wall.max;
    state.counters["mbsync_peak_MiB"] = bench::spread_of(peer_peaks).max;
    state.counters["load_min"] = load.min;
    state.counters["load_max"] = load.max;
    std::printf("%lld messages: quillpost %.2f / %.2f / %.2f s (CPU %.2f s), mbsync %.2f / %.2f / %.2f s, load %.1f-%.1f\n",
                static_cast<long long>(size), wall.min, wall.median, wall.max, cpu.median, peer_wall.min,
                peer_wall.median, peer_wall.max, load.min, load.max);
    if (!measured.empty()) {
        const auto& [smallest, base] = *measured.begin();
        const double grew = std::log(static_cast<double>(size) / static_cast<double>(smallest));
        const double time_slope = std::log(wall.median / base.wall) / grew;
        const double cpu_slope = std::log(cpu.median / base.cpu) / grew;
        const double peer_slope = std::log(peer_wall.median / base.peer_wall) / grew;
        state.counters["time_slope"] = time_slope;
        state.counters["cpu_slope"] = cpu_slope;
        state.counters["mbsync_slope"] = peer_slope;
        std::printf("slopes from %lld: quillpost time %.3f, CPU %.3f; mbsync time %.3f\n",
                    static_cast<long long>(smallest), time_slope, cpu_slope, peer_slope);
    }
    std::fflush(stdout);
    measured[size] = {wall.median, cpu.median, peer_wall.median};
}
BENCHMARK(BM_FirstSyncAtScale)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (const auto size : scale_sizes()) b->Arg(size);
    })
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The resident set of a soak's quiet rounds: from what the first synchronisation left, the last and the most after
// each round, printed every tenth round, and the counters they give.
class SoakMemory {
  public:
    SoakMemory(const char* label, std::int64_t messages)
        : label_(label), messages_(messages), synced_(bench::resident_kib()), most_(synced_), last_(synced_) {
        std::printf("%s after the first sync of %lld: %.1f MiB resident\n", label_, static_cast<long long>(messages_),
                    static_cast<double>(synced_) / 1024.0);
    }
    void round_done(int round) {
        last_ = bench::resident_kib();
        most_ = std::max(most_, last_);
        if (round % 10 == 0) {
            std::printf("%s quiet round %d: %.1f MiB resident\n", label_, round, static_cast<double>(last_) / 1024.0);
            std::fflush(stdout);
        }
    }
    void report(benchmark::State& state, std::chrono::steady_clock::time_point started, int rounds) const {
        state.counters["round_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / rounds;
        state.counters["synced_MiB"] = static_cast<double>(synced_) / 1024.0;
        state.counters["last_MiB"] = static_cast<double>(last_) / 1024.0;
        state.counters["most_B/msg"] = static_cast<double>(most_) * 1024.0 / static_cast<double>(messages_);
        state.counters["grown_B/msg"] = static_cast<double>(last_ - synced_) * 1024.0 / static_cast<double>(messages_);
    }

  private:
    const char* label_;
    std::int64_t messages_;
    long synced_;
    long most_;
    long last_;
};

// The soak: the largest scale folder synchronised once (untimed), then quiet rounds back to back, each a full round
// with nothing new on the server. The resident set after the first synchronisation and after every tenth round
// (printed) shows whether what the rounds hold levels off; the counters give the last and the most, per message.
void BM_QuietRoundSoak(benchmark::State& state) {
    const auto sizes = scale_sizes();
    const std::int64_t size = sizes.back();
    const std::string user = peer().scale_user(size);
    const int rounds = quiet_rounds();
    for (auto _ : state) {
        state.PauseTiming();
        Account account(user, false);
        account.full_sync();
        ::malloc_trim(0);
        SoakMemory memory("the engine", size);
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        for (int round = 1; round <= rounds; ++round) {
            account.mark_full_sync_due();
            if (account.round().downloaded != 0) state.SkipWithError("the quiet round found work");
            memory.round_done(round);
        }
        state.PauseTiming();
        memory.report(state, started, rounds);
        state.ResumeTiming();
    }
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_QuietRoundSoak)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The soak on the program's route: a new profile's Core with the sync scheduler and the C library's memory settings
// of the desktop program (core::keep_freed_memory_for_reuse), the largest scale folder's account added as the window
// adds it and synchronised once (headers, the default), untimed; then quiet rounds asked for as the window's "sync
// now" asks, each waited for until the account is idle again. The resident set after the first synchronisation and
// after every tenth round (printed) shows whether what the program holds levels off.
void BM_ProgramQuietRoundSoak(benchmark::State& state) {
    const auto sizes = scale_sizes();
    const std::int64_t size = sizes.back();
    const std::string user = peer().scale_user(size);
    const auto* dovecot = imap::testing::dovecot_peer();
    const int rounds = quiet_rounds();
    core::keep_freed_memory_for_reuse();
    for (auto _ : state) {
        state.PauseTiming();
        core::ProviderNetwork network;
        network.trust_anchors_pem.push_back(dovecot->ca_pem);
        bench::ProgramServices program(std::move(network));
        auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(dovecot->imaps_port));
        settings.email = user + "@example.test";
        settings.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(imap::testing::smtp_peer()->smtps_port);
        settings.sync_window = contracts::SyncWindowAll{};
        auto stored = [&program] { return bench::count_messages(*program.core().store(), "1"); };
        auto synced_account =
            program.first_sync(settings, contracts::CredentialsPassword{settings.email, "secret"},
                               [&] { return stored() == size; }, std::chrono::minutes(30));
        if (!synced_account) {
            state.SkipWithError(("first synchronisation: " + synced_account.error()).c_str());
            return;
        }
        SoakMemory memory("the program", size);
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        for (int round = 1; round <= rounds; ++round) {
            if (!program.settle(*synced_account, [&] { return program.sync_now(*synced_account); }, {})) {
                state.SkipWithError("a quiet round did not end idle");
                break;
            }
            memory.round_done(round);
        }
        state.PauseTiming();
        if (stored() != size) state.SkipWithError("the quiet rounds changed the stored messages");
        memory.report(state, started, rounds);
        state.ResumeTiming();
    }
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_ProgramQuietRoundSoak)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FirstFullSyncWithBodies(benchmark::State& state) {
    peer();
    for (auto _ : state) {
        state.PauseTiming();
        auto account = std::make_unique<Account>(kBodyUser, true);
        state.ResumeTiming();
        account->full_sync();
        state.PauseTiming();
        if (account->count("body_cached=1") != kBodyMessages) state.SkipWithError("bodies missing");
        account.reset();
        state.ResumeTiming();
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kBodyMessages) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FirstFullSyncWithBodies)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The first synchronisation with every body of the 10,000-message folder as the user gets it, beside mbsync fetching
// the same folder of the same server whole into a new maildir (its default fsync), in interleaved rounds that print
// each side's rate, user CPU per message and peak memory and the ratio (bench/peer_rounds.hpp). Ours runs through the
// services the program starts (bench/program_first_sync.hpp): a new profile's Core with the sync scheduler, untimed;
// then, timed, the account added as the window adds it, its offline download set to keep every message, and the
// wait until its sync status is idle with every body stored. Skipped (with a note) when mbsync (Debian's isync) is
// not installed.
void BM_ImapFirstSyncWithBodiesBesideMbsync(benchmark::State& state) {
    if (!bench::mbsync_installed(state)) return;
    peer();
    const auto* dovecot = imap::testing::dovecot_peer();
    std::unique_ptr<bench::ProgramServices> program;
    std::unique_ptr<bench::MbsyncMaildir> maildir;
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = kMessages;
    // The previous round's profile goes here, untimed, as the peer's maildir goes in its preparation.
    plan.prepare_ours = [&] {
        program.reset();
        core::ProviderNetwork network;
        network.trust_anchors_pem.push_back(dovecot->ca_pem);
        program = std::make_unique<bench::ProgramServices>(std::move(network));
    };
    plan.ours = [&] {
        auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(dovecot->imaps_port));
        settings.email = std::string(kUser) + "@example.test";
        settings.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(imap::testing::smtp_peer()->smtps_port);
        settings.sync_window = contracts::SyncWindowAll{};
        auto synced = program->first_sync(
            settings, contracts::CredentialsPassword{settings.email, "secret"},
            [&] { return bench::stored_bodies(*program) == kMessages; }, std::chrono::minutes(10),
            [&](contracts::LocalId account) { return bench::keep_every_message_offline(*program, account); });
        if (!synced) std::fprintf(stderr, "%s\n", synced.error().c_str());
        return synced.has_value();
    };
    plan.prepare_peer = [&] {
        maildir.reset();
        maildir = std::make_unique<bench::MbsyncMaildir>(bench::MbsyncSettings{
            .port = dovecot->imaps_port,
            .user = std::string(kUser) + "@example.test",
            .ca_file = dovecot->dir + "/tls/ca.pem",
            .folder = kFolder,
        });
    };
    plan.peer_command = [&] { return maildir->command(); };
    plan.peer_count = [&] { return bench::mbsync_fetched(*maildir, kMessages); };
    bench::run_rounds(state, plan);
    program.reset();
    maildir.reset();
}
BENCHMARK(BM_ImapFirstSyncWithBodiesBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_IdleFullRound10k(benchmark::State& state) {
    Account account(kUser, false);
    account.full_sync();
    for (auto _ : state) {
        account.mark_full_sync_due();
        const auto outcome = account.round();
        if (outcome.downloaded != 0) state.SkipWithError("the idle round found work");
    }
}
// The replay of one flag change of the 88 messages of 42 folders: range(0) 0 as they were stored, 1 after another
// client moved all of them to one more folder, so that the replay finds each again by its Message-ID. The time is
// the replay's alone; the first synchronisation before it and the move back after it are not timed.
void BM_FlagReplay(benchmark::State& state) {
    peer();
    const bool moved = state.range(0) == 1;
    std::uint64_t replayed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        peer().unflag_replay();
        auto account = std::make_unique<Account>(kReplayUser, false);
        account->full_sync();
        if (account->count("1") != kReplayMessages) state.SkipWithError("messages missing");
        account->flag_all();
        if (moved) peer().move_replay_away();
        state.ResumeTiming();
        replayed += account->replay();
        state.PauseTiming();
        if (!peer().all_replay_flagged(moved ? kReplayAway : nullptr))
            state.SkipWithError("flags missing on the server");
        if (moved) peer().move_replay_back();
        account.reset();
        state.ResumeTiming();
    }
    // Replayed changes per run: one flag change of every message.
    state.counters["changes"] = static_cast<double>(replayed) / static_cast<double>(state.iterations());
    state.counters["messages"] = kReplayMessages;
    state.counters["folders"] = kReplayFolders;
}
BENCHMARK(BM_FlagReplay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK(BM_IdleFullRound10k)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
