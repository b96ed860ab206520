// "Mark all as read" and the quiet round of an IMAP account as the program runs them (the Core's services with the
// sync scheduler, bench/program_first_sync.hpp), against a Dovecot on loopback over implicit TLS, beside the floor
// on the same server in interleaved rounds (bench/peer_rounds.hpp prints each round's rates, ratio and peak memory):
//   "Mark all as read" of a folder of QUILLPOST_BENCH_FLAG_MESSAGES unread messages (10,000 by default): the Core's
//   mark_folder_read and the account's synchronisation that sends it, until no change is left queued and the account
//   is idle again, beside one python3 imaplib session that selects the folder and sends one UID STORE of the set;
//   the flag key after Ctrl+A in the folder's list: the Core's flag change of all its messages (the window's
//   messages.set_flags) sent the same way, beside the same imaplib STORE of \Flagged;
//   a quiet round of the account (its folder list, each folder read from its checkpoint, nothing new on the server),
//   asked for as the window's "sync now" asks and timed until the account is idle again, beside mbsync's quiet
//   resync of the same folder into the maildir it filled, untimed, before the first round;
//   the round after another client expunged the folder's oldest fifth, timed until the stored folder holds what the
//   server holds, beside mbsync's resync of the same expunge (the folder filled back, untimed, before each side).
// Between rounds every message is made unread (unflagged) again on the server (untimed), and our store takes that in
// with a round of its own before our side's time starts. The program starts its Dovecot and submission peer and stops them.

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

#include "dovecot_mailbox.hpp"
#include "dovecot_servers.hpp"
#include "mbsync_maildir.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "peer_rounds.hpp"
#include "program_first_sync.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
namespace fs = std::filesystem;

constexpr const char* kUser = "carol";
constexpr const char* kFolder = "Bulk";

std::size_t folder_size() {
    const char* value = std::getenv("QUILLPOST_BENCH_FLAG_MESSAGES");
    return value != nullptr && std::atoi(value) > 0 ? static_cast<std::size_t>(std::atoi(value)) : 10000;
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The peers, with the user's folder filled once for the whole program.
class Peer {
  public:
    Peer() {
        if (!doveadm("mailbox create", kFolder)) throw std::runtime_error("mailbox create failed");
        const auto started = std::chrono::steady_clock::now();
        const std::size_t count = folder_size();
        bench::fill_folder(*peer_, kUser, kFolder, count, "message-");
        std::printf("filled %zu messages in %.1f s\n", count,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const imap::testing::DovecotPeer& dovecot() const { return *peer_; }
    // A doveadm command for the user: `command` ("flags remove"), then `arguments`.
    bool doveadm(const std::string& command, const std::string& arguments) const {
        return peer_->doveadm(command + " -u " + kUser + "@example.test " + arguments);
    }
    // Every message of the folder without `flag` again ("\\Seen": unread).
    void remove_flag(const std::string& flag) const {
        if (!doveadm("flags remove", "'" + flag + "' mailbox " + std::string(kFolder) + " all")) {
            throw std::runtime_error("flags remove failed");
        }
    }
    // The messages of the folder the server holds.
    std::size_t on_server() const { return lines_of("search -u " + std::string(kUser) + "@example.test mailbox " + kFolder + " ALL"); }
    // Expunges the folder's `count` oldest messages, as another client would.
    void expunge_oldest(std::size_t count) const {
        if (!doveadm("expunge", "mailbox " + std::string(kFolder) + " 1:" + std::to_string(count))) {
            throw std::runtime_error("expunge failed");
        }
    }
    // The messages of the folder the server holds with `key` ("SEEN", "FLAGGED").
    std::size_t on_server_with(const std::string& key) const {
        return lines_of("search -u " + std::string(kUser) + "@example.test mailbox " + kFolder + " " + key);
    }

  private:
    std::size_t lines_of(const std::string& command) const {
        std::size_t lines = 0;
        for (char c : peer_->doveadm_output(command)) lines += c == '\n' ? 1 : 0;
        return lines;
    }

    bench::DovecotServers servers_{QUILLPOST_IMAP_PEER_SCRIPT, QUILLPOST_IMAP_PEER_STATE, QUILLPOST_SMTP_PEER_SCRIPT,
                                   QUILLPOST_SMTP_PEER_STATE};
    const imap::testing::DovecotPeer* peer_ = &servers_.dovecot();
};

const Peer& peer() {
    static const Peer instance;
    return instance;
}

std::int64_t number(bench::ProgramServices& program, const std::string& sql) {
    auto n = store::read_with(*program.core().store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto v = store::query_value<std::int64_t>(db, sql, {});
        if (!v) return std::unexpected(store::StoreError(v.error()));
        return *v;
    });
    return n.value_or(-1);
}

// The program with the account added and its first synchronisation done, made once for the whole program.
class Program {
  public:
    Program() {
        const auto& dovecot = peer().dovecot();
        core::ProviderNetwork network;
        network.trust_anchors_pem.push_back(dovecot.ca_pem);
        program_ = std::make_unique<bench::ProgramServices>(std::move(network));
        auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(dovecot.imaps_port));
        settings.email = std::string(kUser) + "@example.test";
        settings.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(imap::testing::smtp_peer()->smtps_port);
        settings.sync_window = contracts::SyncWindowAll{};
        const auto expected = static_cast<std::int64_t>(folder_size());
        auto synced = program_->first_sync(settings, contracts::CredentialsPassword{settings.email, "secret"},
                                           [&] { return in_folder("1") == expected; }, std::chrono::minutes(30));
        if (!synced) throw std::runtime_error("first synchronisation: " + synced.error());
        account_ = *synced;
        folder_ = contracts::LocalId(number(*program_, "SELECT id FROM folders WHERE remote_id='" + std::string(kFolder) + "'"));
    }

    // The stored messages of the folder that `where` takes.
    std::int64_t in_folder(const std::string& where) {
        return number(*program_, "SELECT count(*) FROM messages m JOIN folders f ON f.id=m.folder_id WHERE f.remote_id='" +
                                     std::string(kFolder) + "' AND " + where);
    }
    std::int64_t queued() { return number(*program_, "SELECT count(*) FROM local_ops WHERE state IN ('pending','inflight')"); }

    // Runs `start` (which wakes the account) and waits until the account's synchronisation has run and is idle with
    // `done` holding.
    bool settle(const std::function<bool()>& start, const std::function<bool()>& done) {
        return program_->settle(account_, start, done);
    }
    bool sync_now() { return program_->sync_now(account_); }
    bool mark_all_read() {
        auto marked = program_->wait(core::mark_folder_read(program_->core(), folder_), std::chrono::minutes(5));
        return marked && *marked && (*marked)->count == folder_size();
    }
    // The flag key after Ctrl+A: the window hands the Core every message of the list it shows (read here before
    // the time starts, as the page holds them).
    std::vector<contracts::LocalId> listed() {
        using Ids = std::vector<contracts::LocalId>;
        auto ids = store::read_with(*program_->core().store(), [&](sqlite3& db) -> std::expected<Ids, store::StoreError> {
            auto rows = store::query_rows(db, "SELECT id FROM messages WHERE folder_id=?1 ORDER BY received_at DESC",
                                          {folder_}, [](const store::Row& row) -> std::expected<contracts::LocalId, store::SqlError> {
                                              auto id = row.get<std::int64_t>(0);
                                              if (!id) return std::unexpected(id.error());
                                              return contracts::LocalId(*id);
                                          });
            if (!rows) return std::unexpected(store::StoreError(std::move(rows.error())));
            return std::move(*rows);
        });
        if (!ids || ids->size() != folder_size()) throw std::runtime_error("the folder's messages were not read");
        return std::move(*ids);
    }
    bool flag(std::vector<contracts::LocalId> ids) {
        contracts::FlagsPatch flagged;
        flagged.flagged = true;
        auto done = program_->wait(core::queue_flag_changes(program_->core(), std::move(ids), flagged),
                                   std::chrono::minutes(5));
        return done && *done;
    }

  private:
    std::unique_ptr<bench::ProgramServices> program_;
    contracts::LocalId account_;
    contracts::LocalId folder_;
};

Program& program() {
    peer();
    static Program instance;
    return instance;
}

// Takes `flag` ("\Seen", "\Flagged") off every message on the server and, with a round of ours, in the store,
// whose `column` then is 0 throughout.
void cleared_everywhere(const std::string& flag, const std::string& column) {
    peer().remove_flag(flag);
    const auto all = static_cast<std::int64_t>(folder_size());
    if (!program().settle([] { return program().sync_now(); },
                          [all, column] { return program().in_folder(column + "=0") == all; })) {
        throw std::runtime_error("the store did not take in the cleared flag");
    }
}

// One flag set on every message of the folder: ours (`set`, which queues it and wakes the account) until the
// account is idle with nothing queued and the server holds it on every message, beside one python3 imaplib
// session that selects the folder and sends one UID STORE of the set.
void run_flag_rounds(benchmark::State& state, const std::string& flag, const std::string& column,
                     const std::string& search_key, std::function<bool()> set) {
    const auto& dovecot = peer().dovecot();
    program();
    bench::RoundPlan plan;
    plan.peer_name = "imaplib";
    plan.items = folder_size();
    plan.prepare_ours = [flag, column] { cleared_everywhere(flag, column); };
    plan.ours = [set, search_key] {
        return program().settle(set, [] { return program().queued() == 0; }) &&
               peer().on_server_with(search_key) == folder_size();
    };
    plan.prepare_peer = [flag] { peer().remove_flag(flag); };
    plan.peer_command = [&dovecot, flag] {
        return "python3 -c \"import imaplib, ssl, sys\n"
               "c = imaplib.IMAP4_SSL('localhost', " +
               std::to_string(dovecot.imaps_port) + ", ssl_context=ssl.create_default_context(cafile='" + dovecot.dir +
               "/tls/ca.pem'))\n"
               "c.login('" +
               std::string(kUser) + "@example.test', 'secret')\n"
               "c.select('" +
               kFolder +
               "')\n"
               "t, _ = c.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\\\\\" + flag.substr(1) + ")')\n"
               "sys.exit(0 if t == 'OK' else 1)\"";
    };
    plan.peer_count = [search_key] { return peer().on_server_with(search_key); };
    bench::run_rounds(state, plan);
}

void BM_MarkAllReadBesideOneImaplibStore(benchmark::State& state) {
    run_flag_rounds(state, "\\Seen", "seen", "SEEN", [] { return program().mark_all_read(); });
}
BENCHMARK(BM_MarkAllReadBesideOneImaplibStore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The flag key after Ctrl+A in the folder's list: the Core's flag change of every message (the window's
// messages.set_flags), sent by the account's synchronisation.
void BM_FlagKeyAfterSelectAllBesideOneImaplibStore(benchmark::State& state) {
    const std::vector<contracts::LocalId> ids = program().listed();
    run_flag_rounds(state, "\\Flagged", "flagged", "FLAGGED", [ids] { return program().flag(ids); });
}
BENCHMARK(BM_FlagKeyAfterSelectAllBesideOneImaplibStore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// mbsync pulling the folder into a maildir of its own, without a flush of each message, its messages the server
// expunged removed from it too.
bench::MbsyncSettings mbsync_settings() {
    const auto& dovecot = peer().dovecot();
    return {.port = dovecot.imaps_port,
            .user = std::string(kUser) + "@example.test",
            .ca_file = dovecot.dir + "/tls/ca.pem",
            .folder = kFolder,
            .fsync = false,
            .expunge_near = true};
}

void BM_QuietRoundBesideMbsync(benchmark::State& state) {
    if (!bench::mbsync_installed(state)) return;
    program();
    const bench::MbsyncMaildir mbsync(mbsync_settings());
    run_command(mbsync.command());  // the maildir filled, untimed: the rounds are its quiet resyncs
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = folder_size();
    plan.ours = [] {
        return program().settle([] { return program().sync_now(); }, [] { return true; });
    };
    plan.peer_command = [&] { return mbsync.command(); };
    bench::run_rounds(state, plan);
}
BENCHMARK(BM_QuietRoundBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The messages another client expunges each round: a fifth of the folder (10,000 of 50,000 with
// QUILLPOST_BENCH_FLAG_MESSAGES=50000).
std::size_t expunged_per_round() { return folder_size() / 5; }

// The folder filled back to its size after the last round's expunge (untimed; mbsync or our round takes them in
// before the next expunge).
void refill(std::size_t round) {
    const std::size_t missing = folder_size() - std::min(folder_size(), peer().on_server());
    if (missing > 0) bench::fill_folder(peer().dovecot(), kUser, kFolder, missing, "again-" + std::to_string(round) + "-");
}

// Another client expunges the folder's oldest fifth, and the account's next round takes it in: timed from the
// "sync now" until the account is idle with the stored folder holding what the server holds, beside mbsync's
// resync of the same expunge into its maildir.
void BM_ResyncAfterExpungeBesideMbsync(benchmark::State& state) {
    if (!bench::mbsync_installed(state)) return;
    program();
    const bench::MbsyncMaildir mbsync(mbsync_settings());
    run_command(mbsync.command());
    std::size_t round = 0;
    const auto left = static_cast<std::int64_t>(folder_size() - expunged_per_round());
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = expunged_per_round();
    plan.prepare_ours = [&] {
        refill(++round);
        const auto all = static_cast<std::int64_t>(folder_size());
        if (!program().settle([] { return program().sync_now(); }, [all] { return program().in_folder("1") == all; })) {
            throw std::runtime_error("the store did not take in the refilled folder");
        }
        peer().expunge_oldest(expunged_per_round());
    };
    plan.ours = [left] {
        return program().settle([] { return program().sync_now(); },
                                [left] { return program().in_folder("1") == left; }) &&
               program().in_folder("1") == left;
    };
    plan.prepare_peer = [&] {
        refill(++round);
        run_command(mbsync.command());
        peer().expunge_oldest(expunged_per_round());
    };
    plan.peer_command = [&] { return mbsync.command(); };
    plan.peer_count = [&] { return folder_size() - mbsync.held(); };
    bench::run_rounds(state, plan);
}
BENCHMARK(BM_ResyncAfterExpungeBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
