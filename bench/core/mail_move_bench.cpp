// A move of 10,000 messages between two folders of one IMAP account through the Core's service, as the window asks for
// it (one messages.move of the whole selection, which the Core stores as jobs of 256, each a background job run by its
// own workers), against a Dovecot on loopback over implicit TLS, beside Python's imaplib moving the same messages back
// with UID MOVE in UID sets of 256, in the same interleaved rounds (peer_rounds.hpp). Our side ends when every job is
// done and the server lists every message in the target; before it, untimed, a round of the account's sync shows the
// store where the peer left them. The commands our side sent are counted from the server's own record of the user's
// sessions. QUILLPOST_BENCH_MOVE_MESSAGES sets another count. Beside it, a move of 1,000 messages
// (QUILLPOST_BENCH_BETWEEN_MESSAGES) from one user's folder to another user's, two IMAP accounts of the Core, which
// downloads and uploads each message, against imaplib doing the same the other way (one session a side: the messages
// fetched in UID sets of 256, each appended, the sources marked deleted and expunged by UID), with the sessions and
// commands of both users. The program starts its own Dovecot, fills it (the time it took is printed) and stops it at
// exit.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dovecot_mailbox.hpp"
#include "peer_rounds.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
#include "transfer_peer.hpp"

namespace {

using namespace quillpost;
namespace rt = contracts::runtime;
using contracts::LocalId;

constexpr const char* kUser = "tally";   // the peer records this user's sessions
constexpr const char* kOther = "tilly";  // and this one's
const std::string kFolders[2] = {"Left", "Right"};
const std::string kBetween = "Between";  // the folder of each of the two users the messages go to and fro between

std::size_t message_count() {
    const char* given = std::getenv("QUILLPOST_BENCH_MOVE_MESSAGES");
    return given ? std::stoul(given) : 10'000;
}
std::size_t between_count() {
    const char* given = std::getenv("QUILLPOST_BENCH_BETWEEN_MESSAGES");
    return given ? std::stoul(given) : 1'000;
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

template <class T>
T wait_on(core::peer::ThreadedRuntime& runtime, rt::Awaitable<T> awaitable) {
    std::promise<T> promise;
    auto future = promise.get_future();
    rt::spawn_task(runtime.io.get_executor(),
                   [&promise, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
                       promise.set_value(co_await std::move(a));
                   })
        .detach();
    return future.get();
}

// The Dovecot with the user's two folders, the messages delivered into the first, made once for the program.
class Peer {
  public:
    Peer() {
        run_command(std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " start " + QUILLPOST_IMAP_PEER_STATE);
        peer_ = imap::testing::dovecot_peer();
        if (!peer_) throw std::runtime_error("Dovecot did not start");
        for (const auto& folder : kFolders)
            if (!peer_->doveadm("mailbox create -u " + address() + " " + folder))
                throw std::runtime_error("mailbox create");
        for (const char* user : {kUser, kOther})
            if (!peer_->doveadm("mailbox create -u " + address(user) + " " + kBetween))
                throw std::runtime_error("mailbox create");
        const auto started = std::chrono::steady_clock::now();
        const std::size_t count = message_count();
        bench::fill_folder(*peer_, kUser, kFolders[0], count, "moved-");
        std::fprintf(stderr, "filled %zu messages in %.1f s\n", count,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    ~Peer() {
        (void)std::system((std::string("bash ") + QUILLPOST_IMAP_PEER_SCRIPT + " stop " + QUILLPOST_IMAP_PEER_STATE).c_str());
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    static std::string address(const char* user = kUser) { return std::string(user) + "@example.test"; }
    const imap::testing::DovecotPeer& dovecot() const { return *peer_; }
    std::size_t messages_in(const std::string& folder, const char* user = kUser) const {
        const std::string out =
            peer_->doveadm_output("-f flow mailbox status -u " + address(user) + " messages " + folder);
        const auto at = out.find("messages=");
        return at == std::string::npos ? 0 : std::stoul(out.substr(at + 9));
    }
    std::size_t commands_sent(const char* user = kUser) const { return bench::commands_sent(*peer_, user); }
    // The sessions the user opened so far: one record of its input each.
    std::size_t sessions_opened(const char* user) const {
        std::size_t sessions = 0;
        for (const auto& entry : std::filesystem::directory_iterator(peer_->dir + "/rawlog/" + user))
            if (entry.path().extension() == ".in") ++sessions;
        return sessions;
    }
    // The other user's folder filled for the moves between the two, once.
    void fill_between() const {
        static const bool filled = [this] {
            const auto started = std::chrono::steady_clock::now();
            bench::fill_folder(*peer_, kOther, kBetween, between_count(), "between-");
            std::fprintf(stderr, "filled %zu messages in %.1f s\n", between_count(),
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            return true;
        }();
        (void)filled;
    }

  private:
    const imap::testing::DovecotPeer* peer_ = nullptr;
};

const Peer& peer() {
    static const Peer instance;
    return instance;
}

// A Core on a data folder of its own with the IMAP account, whose jobs its own workers run.
class Ours {
  public:
    Ours() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-move-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        core::CoreServices services;
        registry_ = std::make_shared<Registry>(peer().dovecot());
        services.make_sync = [registry = registry_](const store::StorageWorker&, const core::SignInContext&) {
            return registry;
        };
        auto started = wait_on(runtime_, core::start_core_services(dir_, runtime_.where(), std::move(services)));
        if (!started) throw std::runtime_error("core: " + started.error().message);
        core_.emplace(std::move(*started));
        auto settings = core::peer::dovecot_settings(peer().dovecot(), kUser);
        settings.sync_window = contracts::SyncWindow(contracts::SyncWindowAll{});
        auto account = store::create_account(*core_->store(), settings, std::nullopt);
        if (!account) throw std::runtime_error("account");
        account_ = account->id;
        std::optional<contracts::ConnectionCheck> check;
        auto provider = core::peer::sign_in(peer().dovecot(), account_, kUser, &check);
        if (!provider || !check) throw std::runtime_error("sign-in");
        if (!store::record_account_capabilities(*core_->store(), account_, check->capabilities, check->identities))
            throw std::runtime_error("capabilities");
        registry_->add(account_, kUser);
        other_ = add_account(kOther);
    }
    ~Ours() {
        core_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // One round of the account's mail (the first user's, or `user`'s), so that the store knows where the messages
    // are.
    void sync(const char* user = kUser) {
        const LocalId account = user == std::string(kUser) ? account_ : other_;
        auto provider = core::peer::sign_in(peer().dovecot(), account, user);
        sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
        sync::StatusPublisher publisher{sender};
        sync::RoundState state;
        sync::RoundSteps steps;
        sync::RoundContext round{core_->worker(), std::move(provider), account, publisher, state,
                                 sync::ProviderCallScope{runtime_.pool.get_executor(), &rt::system_timers()}};
        auto synced = wait_on(runtime_, steps.reconcile_mail(round));
        if (!synced) throw std::runtime_error("round: " + sync::sync_store_error_text(synced.error()));
    }

    // Every message of the folder that holds them moved into the other, as the window's Move asks for it; true
    // once every job is done and the server lists them all in the target.
    bool move_all(const std::string& from, const std::string& to) {
        return move_between(folder(from), folder(to), message_count(), [&] {
            return peer().messages_in(to) == message_count() && peer().messages_in(from) == 0;
        });
    }
    // Every message of the other user's folder moved into the first user's.
    // Every message of the "Between" folder moved from `from`'s account into the other's.
    bool move_across(const char* from) {
        const bool from_other = from == std::string(kOther);
        const char* to = from_other ? kUser : kOther;
        const LocalId source = folder(kBetween, from_other ? other_ : account_);
        const LocalId target = folder(kBetween, from_other ? account_ : other_);
        return move_between(source, target, between_count(), [&] {
            return peer().messages_in(kBetween, to) == between_count() && peer().messages_in(kBetween, from) == 0;
        });
    }

  private:
    LocalId add_account(const char* user) {
        auto settings = core::peer::dovecot_settings(peer().dovecot(), user);
        settings.sync_window = contracts::SyncWindow(contracts::SyncWindowAll{});
        auto account = store::create_account(*core_->store(), settings, std::nullopt);
        if (!account) throw std::runtime_error("account");
        std::optional<contracts::ConnectionCheck> check;
        auto provider = core::peer::sign_in(peer().dovecot(), account->id, user, &check);
        if (!provider || !check) throw std::runtime_error("sign-in");
        if (!store::record_account_capabilities(*core_->store(), account->id, check->capabilities, check->identities))
            throw std::runtime_error("capabilities");
        registry_->add(account->id, user);
        return account->id;
    }

    bool move_between(LocalId source, LocalId target, std::size_t count, const std::function<bool()>& on_server) {
        std::vector<LocalId> ids;
        for (auto id : column(*core_->store(), "SELECT id FROM messages WHERE folder_id=?1 ORDER BY id", source))
            ids.emplace_back(id);
        if (ids.size() != count) {
            std::fprintf(stderr, "the source folder holds %zu messages, not %zu\n", ids.size(), count);
            return false;
        }
        // The whole selection in one request, as the window's Move sends it; the Core queues it as jobs of 256.
        std::vector<LocalId> jobs;
        auto queued = wait_on(runtime_, core::queue_message_moves(*core_, ids, target));
        if (!queued) return false;
        for (const auto& job : *queued) jobs.push_back(job.id);
        if (jobs.empty()) return false;
        // The jobs' states alone, read as a plain query every few milliseconds: a job record would parse its whole
        // plan each time, which would cost this process more than the moves.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        for (;;) {
            const auto states = column(*core_->store(),
                                       "SELECT (state='done' AND done=total) + 2*(state IN('failed','paused')) FROM jobs "
                                       "WHERE id>=?1",
                                       jobs.front());
            if (std::ranges::any_of(states, [](std::int64_t s) { return s >= 2; })) {
                std::fprintf(stderr, "a job failed or paused\n");
                return false;
            }
            if (states.size() == jobs.size() && std::ranges::all_of(states, [](std::int64_t s) { return s == 1; }))
                break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!on_server()) {
            std::fprintf(stderr, "the server does not list every message in the target\n");
            return false;
        }
        return true;
    }

    // The registry the Core asks for live providers: the accounts added so far.
    class Registry final : public core::AccountSync {
      public:
        explicit Registry(const imap::testing::DovecotPeer& dovecot) : dovecot_(dovecot) {}
        void add(LocalId account, std::string user) {
            std::lock_guard lock(mutex_);
            users_[account] = std::move(user);
        }
        std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
        std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
            LocalId account) override {
            std::lock_guard lock(mutex_);
            if (auto found = providers_.find(account); found != providers_.end()) return found->second;
            auto user = users_.find(account);
            if (user == users_.end()) return nullptr;
            auto provider = core::peer::sign_in(dovecot_, account, user->second);
            if (provider) providers_[account] = provider;
            return provider;
        }
        std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }

      private:
        const imap::testing::DovecotPeer& dovecot_;
        std::mutex mutex_;
        std::map<LocalId, std::string> users_;
        std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
    };

    static std::vector<std::int64_t> column(store::Store& store, std::string_view sql, LocalId param) {
        auto rows = store::read_with(store, [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
            auto read = store::query_rows(db, sql, {param}, [](const store::Row& row) { return row.get<std::int64_t>(0); });
            if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
            return std::move(*read);
        });
        return rows.value_or(std::vector<std::int64_t>{});
    }
    LocalId folder(const std::string& name, std::optional<LocalId> of = std::nullopt) {
        auto folders = wait_on(runtime_, core::list_folders(*core_, of.value_or(account_)));
        if (folders)
            for (const auto& found : *folders)
                if (found.name == name) return found.id;
        throw std::runtime_error("no folder " + name);
    }

    std::filesystem::path dir_;
    core::peer::ThreadedRuntime runtime_;
    std::shared_ptr<Registry> registry_;
    std::optional<core::Core> core_;
    LocalId account_;
    LocalId other_;
};

Ours& ours() {
    peer();
    static Ours instance;
    return instance;
}

// Where the messages are now: the folder holding them, and the other.
std::pair<std::string, std::string> direction() {
    return peer().messages_in(kFolders[0]) == message_count() ? std::pair{kFolders[0], kFolders[1]}
                                                              : std::pair{kFolders[1], kFolders[0]};
}

const char* kPeerMove = R"(import imaplib, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
m = imaplib.IMAP4_SSL('localhost', int(sys.argv[1]), ssl_context=context)
m.login(sys.argv[3], 'secret')
assert m.select('"' + sys.argv[4] + '"')[0] == 'OK'
typ, data = m.uid('SEARCH', None, 'ALL')
uids = data[0].split()
for at in range(0, len(uids), 256):
    typ, answer = m.uid('MOVE', b','.join(uids[at:at + 256]).decode(), '"' + sys.argv[5] + '"')
    assert typ == 'OK', answer
m.logout()
)";

void BM_MoveWithinAnAccount(benchmark::State& state) {
    std::size_t commands = 0;
    std::size_t moves = 0;
    std::string peer_script;
    bench::RoundPlan plan{.peer_name = "imaplib", .items = message_count()};
    plan.prepare_ours = [] { ours().sync(); };
    plan.ours = [&] {
        const auto [from, to] = direction();
        const std::size_t before = peer().commands_sent();
        const bool moved = ours().move_all(from, to);
        commands += peer().commands_sent() - before;
        ++moves;
        return moved;
    };
    plan.prepare_peer = [&] {
        std::string path = (std::filesystem::temp_directory_path() / "quillpost-move-bench-peer.py").string();
        std::ofstream(path) << kPeerMove;
        peer_script = path;
    };
    plan.peer_command = [&] {
        const auto [from, to] = direction();
        std::string ca = (std::filesystem::temp_directory_path() / "quillpost-move-bench-ca.pem").string();
        std::ofstream(ca) << peer().dovecot().ca_pem;
        return "python3 " + peer_script + " " + std::to_string(peer().dovecot().imaps_port) + " " + ca + " " +
               Peer::address() + " " + from + " " + to;
    };
    plan.peer_count = [] { return peer().messages_in(direction().first); };
    bench::run_rounds(state, plan);
    if (moves > 0) state.counters["commands_per_move"] = static_cast<double>(commands) / static_cast<double>(moves);
    std::printf("load: ");
    std::fflush(stdout);
    (void)std::system("uptime");
}

BENCHMARK(BM_MoveWithinAnAccount)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor of a move between two accounts: one session on each, the source's messages fetched in UID sets of 256,
// each appended to the target with its flags, then all marked deleted and expunged by UID.
const char* kPeerMoveBetween = R"(import imaplib, ssl, sys, re
context = ssl.create_default_context(cafile=sys.argv[2])
def session(user):
    m = imaplib.IMAP4_SSL('localhost', int(sys.argv[1]), ssl_context=context)
    m.login(user, 'secret')
    return m
source, target = session(sys.argv[3]), session(sys.argv[4])
assert source.select('"' + sys.argv[5] + '"')[0] == 'OK'
typ, data = source.uid('SEARCH', None, 'ALL')
uids = data[0].split()
for at in range(0, len(uids), 256):
    chunk = b','.join(uids[at:at + 256]).decode()
    typ, answer = source.uid('FETCH', chunk, '(FLAGS BODY.PEEK[])')
    assert typ == 'OK', answer
    for part in answer:
        if isinstance(part, tuple):
            flags = ' '.join(f.decode() for f in imaplib.ParseFlags(part[0]) if f != b'\\Recent')
            typ, stored = target.append('"' + sys.argv[5] + '"', '(' + flags + ')', None, part[1])
            assert typ == 'OK', stored
    assert source.uid('STORE', chunk, '+FLAGS.SILENT', '(\\Deleted)')[0] == 'OK'
    assert source.uid('EXPUNGE', chunk)[0] == 'OK'
source.logout()
target.logout()
)";

// The user whose "Between" folder holds the messages now, and the other. Each side moves them from where they are,
// as the order of the two sides alternates between rounds: a side that moved from a fixed account would find it
// empty every second round (and the floor would time a move of nothing).
const char* between_holder() { return peer().messages_in(kBetween, kOther) == between_count() ? kOther : kUser; }
const char* other_user(const char* user) { return user == std::string(kOther) ? kUser : kOther; }

void BM_MoveBetweenAccounts(benchmark::State& state) {
    peer().fill_between();
    std::size_t moves = 0;
    std::size_t sessions[2] = {0, 0};
    std::size_t commands[2] = {0, 0};
    std::string peer_script;
    bench::RoundPlan plan{.peer_name = "imaplib", .items = between_count()};
    plan.prepare_ours = [] {
        ours().sync(kOther);
        ours().sync(kUser);
    };
    plan.ours = [&] {
        const char* from = between_holder();
        const char* users[2] = {from, other_user(from)};  // the source, then the target
        std::size_t sessions_before[2];
        std::size_t commands_before[2];
        for (int side = 0; side < 2; ++side) {
            sessions_before[side] = peer().sessions_opened(users[side]);
            commands_before[side] = peer().commands_sent(users[side]);
        }
        const bool moved = ours().move_across(users[0]);
        for (int side = 0; side < 2; ++side) {
            sessions[side] += peer().sessions_opened(users[side]) - sessions_before[side];
            commands[side] += peer().commands_sent(users[side]) - commands_before[side];
        }
        ++moves;
        return moved;
    };
    plan.prepare_peer = [&] {
        std::string path = (std::filesystem::temp_directory_path() / "quillpost-move-between-peer.py").string();
        std::ofstream(path) << kPeerMoveBetween;
        peer_script = path;
    };
    const char* peer_target = kOther;
    plan.peer_command = [&] {
        std::string ca = (std::filesystem::temp_directory_path() / "quillpost-move-bench-ca.pem").string();
        std::ofstream(ca) << peer().dovecot().ca_pem;
        const char* from = between_holder();
        peer_target = other_user(from);
        return "python3 " + peer_script + " " + std::to_string(peer().dovecot().imaps_port) + " " + ca + " " +
               Peer::address(from) + " " + Peer::address(peer_target) + " " + kBetween;
    };
    plan.peer_count = [&] { return peer().messages_in(kBetween, peer_target); };
    bench::run_rounds(state, plan);
    if (moves > 0) {
        const auto per_move = [&](std::size_t total) { return static_cast<double>(total) / static_cast<double>(moves); };
        state.counters["source_sessions_per_move"] = per_move(sessions[0]);
        state.counters["target_sessions_per_move"] = per_move(sessions[1]);
        // The target's record holds each appended message's lines too: only the source's is a count of commands.
        state.counters["source_commands_per_move"] = per_move(commands[0]);
    }
    std::printf("load: ");
    std::fflush(stdout);
    (void)std::system("uptime");
}

BENCHMARK(BM_MoveBetweenAccounts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
