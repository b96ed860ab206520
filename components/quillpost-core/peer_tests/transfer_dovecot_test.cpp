// Copies and moves of many messages between two accounts of a private Dovecot and Local Folders, with the process
// that runs them killed at random points and started again: in the end every message is at its destination exactly
// once, and after a move gone from its source. The test suite moves 60 messages; the soak target of bench/core runs
// the full 500 (QUILLPOST_TRANSFER_MESSAGES).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <set>
#include <sstream>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
#include "probe_jobs.hpp"
#include "transfer_peer.hpp"

#ifndef QUILLPOST_TRANSFER_PROBE
#error "the test target defines QUILLPOST_TRANSFER_PROBE"
#endif

namespace quillpost::core::peer {
namespace {

namespace rt = contracts::runtime;
using contracts::JobState;
using contracts::LocalId;

// The messages are queued as several jobs. The count stays small enough for two busy cores to finish within two
// minutes; QUILLPOST_TRANSFER_MESSAGES (1 to 500) sets another.
int message_count() {
    constexpr int kDefault = 60;
    const char* text = std::getenv("QUILLPOST_TRANSFER_MESSAGES");
    if (text == nullptr) return kDefault;
    const int wanted = std::atoi(text);
    return wanted >= 1 && wanted <= 500 ? wanted : kDefault;
}
const int kMessages = message_count();
constexpr std::size_t kPerJob = 50;
constexpr int kKills = 4;

// Jobs stay where queueing left them until the probe runs them.
class NoWorkers final : public JobRunner {
  public:
    void start_job(const Core&, LocalId) override {}
};

template <class T>
T wait_on(ThreadedRuntime& runtime, rt::Awaitable<T> awaitable) {
    std::promise<T> promise;
    auto future = promise.get_future();
    rt::spawn_task(runtime.io.get_executor(),
                   [&promise, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
                       promise.set_value(co_await std::move(a));
                   })
        .detach();
    return future.get();
}

// One column of the rows the query answers.
template <class T>
std::vector<T> column_of(store::Store& store, std::string_view sql, LocalId param) {
    auto rows = store::read_with(store, [&](sqlite3& db) -> std::expected<std::vector<T>, store::StoreError> {
        auto read = store::query_rows(db, sql, {param}, [](const store::Row& row) { return row.get<T>(0); });
        if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
        return std::move(*read);
    });
    EXPECT_TRUE(rows) << sql;
    return rows.value_or(std::vector<T>{});
}

// A real-looking message of its own size, so that every one is told apart by size and Message-ID.
std::string numbered_message(const std::string& tag, int i) {
    std::string body = "Line of the weekly report number " + std::to_string(i) + ".\r\n";
    for (int line = 0; line < i % 37; ++line) body += "Figures for region " + std::to_string(line) + " attached below.\r\n";
    body += std::string(static_cast<std::size_t>(i), 'x') + "\r\n";
    return "From: Reports <reports@example.test>\r\nTo: team@example.test\r\nSubject: Report " + tag + " " +
           std::to_string(i) + "\r\nMessage-ID: <" + tag + "-" + std::to_string(i) +
           "@reports.example.test>\r\nDate: Mon, 1 Apr 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

class TransferDovecotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_ = imap::testing::dovecot_peer();
        ASSERT_NE(peer_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        // The tests share the server's users and expect a user's Inbox to hold only what they delivered: each
        // starts on mailboxes as the server's start left them, in whatever order CTest runs them.
        ASSERT_TRUE(peer_->reset_mailboxes()) << "the server kept mail of the tests before this one";
        char pattern[] = "/tmp/quillpost-transfer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }

    // A Core on the data folder whose jobs stay where queueing left them.
    std::expected<Core, contracts::CoreError> start_without_workers(ThreadedRuntime& runtime) {
        CoreServices services;
        services.jobs = std::make_shared<NoWorkers>();
        return wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    }

    void deliver_all(const std::string& user, const std::string& tag, int count = kMessages) {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 0; i < count; ++i) lmtp.deliver(address(user), numbered_message(tag, i));
    }
    // The Message-IDs the server lists in the folder, repeats kept.
    std::multiset<std::string> server_ids(const std::string& user, const std::string& folder) {
        std::istringstream lines(
            peer_->doveadm_output("-f tab fetch -u " + address(user) + " hdr.message-id mailbox " + folder + " ALL"));
        std::multiset<std::string> ids;
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line))
            if (!line.empty()) ids.insert(line);
        return ids;
    }
    static std::multiset<std::string> expected_ids(const std::string& tag, int count = kMessages) {
        std::multiset<std::string> ids;
        for (int i = 0; i < count; ++i) ids.insert("<" + tag + "-" + std::to_string(i) + "@reports.example.test>");
        return ids;
    }

    // One mail round of the account; its error's text when it failed.
    static std::expected<void, std::string> sync_mail(Core& core, ThreadedRuntime& runtime,
                                                      std::shared_ptr<contracts::AccountProvider> provider,
                                                      LocalId account) {
        sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
        sync::StatusPublisher publisher{sender};
        sync::RoundState state;
        sync::RoundSteps steps;
        sync::RoundContext round{core.worker(), std::move(provider), account, publisher, state,
                                 sync::ProviderCallScope{runtime.pool.get_executor(), &rt::system_timers()}};
        auto synced = wait_on(runtime, steps.reconcile_mail(round));
        if (!synced) return std::unexpected(sync::sync_store_error_text(synced.error()));
        return {};
    }

    // Accounts for the users, each signed in and synchronised once; answers their ids in the given order.
    std::vector<LocalId> add_accounts(Core& core, ThreadedRuntime& runtime, const std::vector<std::string>& users) {
        std::vector<LocalId> ids;
        for (const auto& user : users) {
            auto account = store::create_account(*core.store(), dovecot_settings(*peer_, user), std::nullopt);
            EXPECT_TRUE(account);
            if (!account) return ids;
            std::optional<contracts::ConnectionCheck> check;
            auto provider = sign_in(*peer_, account->id, user, &check);
            EXPECT_TRUE(provider && check) << user;
            if (!provider || !check) return ids;
            EXPECT_TRUE(store::record_account_capabilities(*core.store(), account->id, check->capabilities,
                                                           check->identities));
            EXPECT_TRUE(sync_mail(core, runtime, provider, account->id)) << user;
            users_[account->id] = user;
            ids.push_back(account->id);
        }
        return ids;
    }

    LocalId folder_named(Core& core, ThreadedRuntime& runtime, LocalId account, std::string_view name) {
        auto folders = wait_on(runtime, list_folders(core, account));
        EXPECT_TRUE(folders);
        for (const auto& folder : folders.value_or(std::vector<contracts::Folder>{}))
            if (folder.name == name) return folder.id;
        ADD_FAILURE() << "no folder " << name;
        return LocalId();
    }
    std::vector<LocalId> messages_in(Core& core, LocalId folder) {
        std::vector<LocalId> out;
        for (auto id : column_of<std::int64_t>(*core.store(), "SELECT id FROM messages WHERE folder_id=?1 ORDER BY id",
                                               folder))
            out.emplace_back(id);
        return out;
    }

    // The messages queued as transfers into `target` in jobs of kPerJob; their ids.
    static std::vector<LocalId> queue_in_jobs(Core& core, ThreadedRuntime& runtime, const std::vector<LocalId>& sources,
                                              LocalId target, bool move) {
        std::vector<LocalId> jobs;
        for (std::size_t from = 0; from < sources.size(); from += kPerJob) {
            std::vector<LocalId> chunk(sources.begin() + static_cast<std::ptrdiff_t>(from),
                                       sources.begin() + static_cast<std::ptrdiff_t>(std::min(sources.size(), from + kPerJob)));
            auto job = wait_on(runtime, queue_mail_transfer(core, chunk, target, move));
            EXPECT_TRUE(job) << job.error().message;
            if (job) jobs.push_back(job->id);
        }
        return jobs;
    }

    // The INBOX of `from` queued as moves into the folder `folder` (made now) of `to`, each user an account of a new
    // Core synchronised once; the jobs' ids.
    std::vector<LocalId> queue_inbox_moves(const std::string& from, const std::string& to, const std::string& folder,
                                           int count) {
        EXPECT_TRUE(peer_->doveadm("mailbox create -u " + address(to) + " " + folder));
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        EXPECT_TRUE(started) << started.error().message;
        if (!started) return {};
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {from, to});
        EXPECT_EQ(accounts.size(), 2u);
        if (accounts.size() != 2) return {};
        const auto sources = messages_in(core, folder_named(core, runtime, accounts[0], "INBOX"));
        EXPECT_EQ(sources.size(), static_cast<std::size_t>(count));
        return queue_in_jobs(core, runtime, sources, folder_named(core, runtime, accounts[1], folder), true);
    }

    // Runs the probe; with `kill_after`, kills it (SIGKILL) then unless it ended first. Its exit status, or -1
    // when it was killed.
    // The probe's command line for `jobs`: the store, the peer, the accounts' users, then the jobs.
    std::vector<std::string> probe_args(const std::vector<LocalId>& jobs) const {
        std::vector<std::string> args{QUILLPOST_TRANSFER_PROBE, data_dir_.string(), QUILLPOST_IMAP_PEER_STATE};
        for (const auto& [id, user] : users_) args.push_back(id.to_string() + "=" + user);
        args.push_back("--");
        for (auto id : jobs) args.push_back(id.to_string());
        return args;
    }
    int run_probe(const std::vector<LocalId>& jobs, std::optional<std::chrono::milliseconds> kill_after) {
        return run_probe_program(probe_args(jobs), kill_after);
    }

    // Kills the probe at random points of the jobs, then lets it finish.
    void run_with_kills(const std::vector<LocalId>& jobs, unsigned seed, int from_ms = 300, int to_ms = 300 + 7 * kMessages) {
        std::mt19937 random(seed);
        // Kills land inside the work whatever its length: about 7 ms of it per message.
        std::uniform_int_distribution<int> pause(from_ms, to_ms);
        for (int k = 0; k < kKills; ++k) {
            const int outcome = run_probe(jobs, std::chrono::milliseconds(pause(random)));
            if (outcome >= 0) break;  // finished before the kill
        }
        EXPECT_EQ(run_probe(jobs, std::nullopt), 0) << "the probe did not finish the jobs";
    }

    void expect_done(const std::vector<LocalId>& jobs, std::uint32_t total) {
        auto opened = store::open_store(data_dir_);
        ASSERT_TRUE(opened);
        std::uint32_t done = 0;
        for (auto id : jobs) {
            auto job = store::get_job_record(**opened, id);
            ASSERT_TRUE(job);
            EXPECT_EQ(job->state, JobState::Done) << job->error.value_or("");
            EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u);
            done += job->progress.done;
        }
        EXPECT_EQ(done, total);
    }

    const imap::testing::DovecotPeer* peer_ = nullptr;
    std::filesystem::path data_dir_;
    std::map<LocalId, std::string> users_;
};

TEST_F(TransferDovecotTest, AMoveBetweenTwoAccountsSurvivesKills) {
    deliver_all("alice", "move");
    std::vector<LocalId> jobs;
    ASSERT_NO_FATAL_FAILURE(jobs = queue_inbox_moves("alice", "bob", "Moved", kMessages));
    run_with_kills(jobs, 20240401);
    EXPECT_EQ(server_ids("bob", "Moved"), expected_ids("move"));
    EXPECT_TRUE(server_ids("alice", "INBOX").empty());
    expect_done(jobs, kMessages);
}

TEST_F(TransferDovecotTest, ACopyIntoLocalFoldersSurvivesKills) {
    deliver_all("carol", "copy");
    std::vector<LocalId> jobs;
    LocalId archive;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"carol"});
        ASSERT_EQ(accounts.size(), 1u);
        const auto sources = messages_in(core, folder_named(core, runtime, accounts[0], "INBOX"));
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
        archive = folder_named(core, runtime, core.local_account_id(), "Archive");
        jobs = queue_in_jobs(core, runtime, sources, archive, false);
    }
    run_with_kills(jobs, 20240402);
    EXPECT_EQ(server_ids("carol", "INBOX"), expected_ids("copy"));
    expect_done(jobs, kMessages);
    auto opened = store::open_store(data_dir_);
    ASSERT_TRUE(opened);
    std::multiset<std::string> stored;
    for (const auto& id : column_of<std::string>(**opened, "SELECT message_id FROM messages WHERE folder_id=?1", archive))
        stored.insert("<" + id + ">");
    EXPECT_EQ(stored, expected_ids("copy"));
}

// A move queued while its message was listed, whose message another client deletes before the move runs: the item
// fails, the job ends, and nothing of the job holds the message any longer, so the next round removes it and the
// account's sync goes on.
TEST_F(TransferDovecotTest, AFailedMoveHoldsNothingOnceItsJobEnds) {
    {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 0; i < 2; ++i) lmtp.deliver(address("dave"), numbered_message("held", i));
    }
    ASSERT_TRUE(peer_->doveadm("mailbox create -u " + address("dave") + " Held"));
    LocalId job;
    LocalId account;
    std::vector<LocalId> sources;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"dave"});
        ASSERT_EQ(accounts.size(), 1u);
        account = accounts[0];
        sources = messages_in(core, folder_named(core, runtime, account, "INBOX"));
        ASSERT_EQ(sources.size(), 2u);
        auto queued = wait_on(runtime, queue_mail_transfer(core, sources, folder_named(core, runtime, account, "Held"), true));
        ASSERT_TRUE(queued) << queued.error().message;
        job = queued->id;

        // The second client (a session of the same account) deletes the first message for good.
        auto other = sign_in(*peer_, account, "dave");
        ASSERT_NE(other, nullptr);
        const auto remote = column_of<std::string>(*core.store(), "SELECT remote_id FROM messages WHERE id=?1", sources[0]);
        ASSERT_EQ(remote.size(), 1u);
        const std::vector<contracts::RemoteRef> gone{contracts::RemoteRef{account, remote[0], std::nullopt}};
        ASSERT_TRUE(other->mail()->delete_messages(gone, true, {}).has_value());
    }
    ASSERT_EQ(run_probe({job}, std::nullopt), 0);

    ThreadedRuntime runtime;
    auto started = start_without_workers(runtime);
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    auto ended = store::get_job_record(*core.store(), job);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, JobState::Done);
    EXPECT_EQ(ended->progress.done, 1u);
    EXPECT_EQ(ended->progress.failed, 1u);
    EXPECT_TRUE(column_of<std::int64_t>(*core.store(),
                                        "SELECT id FROM messages WHERE account_id=?1 AND in_flight_job_id IS NOT NULL",
                                        account)
                    .empty());

    auto provider = sign_in(*peer_, account, "dave");
    ASSERT_NE(provider, nullptr);
    auto synced = sync_mail(core, runtime, provider, account);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_TRUE(column_of<std::int64_t>(*core.store(), "SELECT id FROM messages WHERE id=?1", sources[0]).empty());
    EXPECT_TRUE(server_ids("dave", "INBOX").empty());
    EXPECT_EQ(server_ids("dave", "Held"), (std::multiset<std::string>{"<held-1@reports.example.test>"}));
}


// The local rows of a folder by their Message-IDs, as server_ids lists the server's.
std::multiset<std::string> stored_ids(store::Store& store, LocalId folder) {
    std::multiset<std::string> ids;
    for (const auto& id : column_of<std::string>(store, "SELECT message_id FROM messages WHERE folder_id=?1", folder))
        ids.insert("<" + id + ">");
    return ids;
}

// What the sessions of a user whose sessions the peer records ("tally", "tilly") sent so far: how many sessions
// (one record of client input each) and how many of some commands.
struct RecordedSessions {
    std::size_t sessions = 0;
    // "APPEND", "UID COPY", "UID MOVE", "UID FETCH", "UID SEARCH", "SELECT", "NOOP"
    std::map<std::string, std::size_t> commands;

    std::size_t of(const std::string& command) const {
        const auto found = commands.find(command);
        return found == commands.end() ? 0 : found->second;
    }
    friend bool operator==(const RecordedSessions&, const RecordedSessions&) = default;
};
RecordedSessions read_recorded_sessions(const imap::testing::DovecotPeer& peer, const std::string& user) {
    RecordedSessions out;
    for (const auto& entry : std::filesystem::directory_iterator(peer.dir + "/rawlog/" + user)) {
        if (entry.path().extension() != ".in") continue;
        ++out.sessions;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            // "[stamp] tag COMMAND ...", the stamp where the server writes one (seconds with a fraction).
            std::istringstream words(line);
            std::vector<std::string> head(4);
            for (auto& word : head) {
                words >> word;
                for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            const std::size_t at = head[0].find('.') != std::string::npos ? 2 : 1;
            const std::string name = head[at] == "UID" ? head[at] + " " + head[at + 1] : head[at];
            for (std::string_view counted : {"APPEND", "UID COPY", "UID MOVE", "UID FETCH", "UID SEARCH", "SELECT", "NOOP"})
                if (name == counted) ++out.commands[name];
        }
    }
    return out;
}
// The server writes a record out some time after the session's input: read once it stops growing.
RecordedSessions recorded_sessions(const imap::testing::DovecotPeer& peer, const std::string& user) {
    for (RecordedSessions previous = read_recorded_sessions(peer, user);;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RecordedSessions now = read_recorded_sessions(peer, user);
        if (now == previous) return now;
        previous = std::move(now);
    }
}

// Moves of a user's INBOX into another of the user's folders, queued as the window's commands queue them (jobs of
// at most kMaxActionMessages) and not yet run.
struct QueuedMoves {
    LocalId account;
    LocalId source;
    LocalId target;
    contracts::RemoteRef target_remote;
    std::vector<LocalId> messages;
    std::vector<LocalId> jobs;
};

class InsideAccountMoves : public TransferDovecotTest {
  protected:
    // `before_run` sees the Core the moves were queued in; `move` false queues copies instead.
    void queue_moves(const std::string& user, const std::string& tag, int count, const std::string& target,
                     const std::function<void(Core&, ThreadedRuntime&)>& before_run = {}, bool move = true) {
        deliver_all(user, tag, count);
        ASSERT_TRUE(peer_->doveadm("mailbox create -u " + address(user) + " " + target));
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {user});
        ASSERT_EQ(accounts.size(), 1u);
        queued_.account = accounts[0];
        queued_.source = folder_named(core, runtime, queued_.account, "INBOX");
        queued_.target = folder_named(core, runtime, queued_.account, target);
        auto folders = wait_on(runtime, list_folders(core, queued_.account));
        ASSERT_TRUE(folders);
        for (const auto& folder : *folders)
            if (folder.id == queued_.target) queued_.target_remote = folder.remote;
        queued_.messages = messages_in(core, queued_.source);
        ASSERT_EQ(queued_.messages.size(), static_cast<std::size_t>(count));
        for (std::size_t from = 0; from < queued_.messages.size(); from += kMaxActionMessages) {
            const auto last = std::min(queued_.messages.size(), from + kMaxActionMessages);
            std::vector<LocalId> chunk(queued_.messages.begin() + static_cast<std::ptrdiff_t>(from),
                                       queued_.messages.begin() + static_cast<std::ptrdiff_t>(last));
            if (!move) {
                auto job = wait_on(runtime, queue_mail_transfer(core, chunk, queued_.target, false));
                ASSERT_TRUE(job) << job.error().message;
                queued_.jobs.push_back(job->id);
                continue;
            }
            auto job = wait_on(runtime, queue_message_move(core, chunk, queued_.target));
            ASSERT_TRUE(job && *job) << (job ? "no job" : job.error().message);
            queued_.jobs.push_back((*job)->id);
        }
        if (before_run) before_run(core, runtime);
    }

    // After the jobs: the server holds each message once in the target and none in the INBOX, the jobs are done,
    // and the local messages themselves (their ids) are in the target, before a round and after it.
    void expect_moved(const std::string& user, const std::string& tag, int count, const std::string& target) {
        EXPECT_EQ(server_ids(user, target), expected_ids(tag, count));
        EXPECT_TRUE(server_ids(user, "INBOX").empty());
        expect_done(queued_.jobs, static_cast<std::uint32_t>(count));
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        EXPECT_EQ(messages_in(core, queued_.target), queued_.messages);
        EXPECT_EQ(folder_count(core, queued_.target), count);
        EXPECT_EQ(folder_count(core, queued_.source), 0);
        auto provider = sign_in(*peer_, queued_.account, user);
        ASSERT_NE(provider, nullptr);
        auto synced = sync_mail(core, runtime, provider, queued_.account);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_EQ(stored_ids(*core.store(), queued_.target), expected_ids(tag, count));
        EXPECT_EQ(messages_in(core, queued_.target), queued_.messages);
        EXPECT_TRUE(messages_in(core, queued_.source).empty());
    }

    // What the engine does up to the server's answer for every item of the first job (the mark of the target taken,
    // the attempt counted); the server then places every other one of them, and the answer never comes back.
    void place_half_of_the_first_job(Core& core, const std::string& user, bool move) {
        auto provider = sign_in(*peer_, queued_.account, user);
        ASSERT_NE(provider, nullptr);
        auto mark = provider->mail()->placement_mark(queued_.target_remote, {});
        ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
        auto journal = store::read_transfer_journal(*core.store(), queued_.jobs[0]);
        ASSERT_TRUE(journal);
        std::vector<std::uint32_t> seqs(journal->size());
        for (std::uint32_t seq = 0; seq < seqs.size(); ++seq) seqs[seq] = seq;
        auto starts = store::begin_server_placement(*core.store(), queued_.jobs[0], seqs, *mark);
        ASSERT_TRUE(starts);
        std::vector<contracts::ServerPlacementRequest> half;
        for (std::uint32_t seq = 0; seq < seqs.size(); seq += 2)
            half.push_back(contracts::ServerPlacementRequest{(*journal)[seq].source.remote, (*journal)[seq].source.size,
                                                             (*starts)[seq].message_id, false, {}, {},
                                                             (*starts)[seq].target_mark});
        auto placed = provider->mail()->place_on_server(half, queued_.target_remote, move, {}, {});
        ASSERT_TRUE(placed.has_value()) << contracts::provider_error_message(placed.error());
    }

    // Kills the probe at the moments a call on the server can be cut at, then lets it finish: a random moment of
    // its start (before the server is asked), as soon as the server holds the first placed message in the target
    // (its move or copy done, no receipt written), and as soon as the first job is done (the receipts of the other
    // jobs of the call still to come); each moment only while it still lies ahead. Kills drawn from a span of time
    // mostly landed after the work, which takes a few hundred milliseconds.
    void run_with_kills_in_the_call(const std::string& user, const std::string& target, unsigned seed) {
        std::mt19937 random(seed);
        const auto early = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 100)(random));
        const auto started = std::chrono::steady_clock::now();
        run_probe_until([&] { return std::chrono::steady_clock::now() - started >= early; });
        int inside = 0;  // kills that found the work under way
        const auto held = [&] { return maildir_files(user, target); };
        if (held() == 0 && run_probe_until([&] { return held() > 0; }) == -1) ++inside;
        auto opened = store::open_store(data_dir_);
        ASSERT_TRUE(opened);
        const auto first_done = [&] {
            auto job = store::get_job_record(**opened, queued_.jobs.front());
            return job && job->state == JobState::Done;
        };
        if (queued_.jobs.size() > 1 && !first_done() && run_probe_until(first_done) == -1) ++inside;
        EXPECT_GE(inside, 1) << "no kill found the work under way";
        EXPECT_EQ(run_probe(queued_.jobs, std::nullopt), 0) << "the probe did not finish the jobs";
    }
    int run_probe_until(const std::function<bool()>& kill_now) {
        return run_probe_program_until(probe_args(queued_.jobs), kill_now);
    }
    // The message files the server keeps for `user`'s folder `folder`.
    std::size_t maildir_files(const std::string& user, const std::string& folder) const {
        std::size_t files = 0;
        const std::filesystem::path maildir = std::filesystem::path(peer_->dir) / "mail" / user / "Maildir" / ("." + folder);
        for (const char* part : {"cur", "new"}) {
            std::error_code failed;
            for (std::filesystem::directory_iterator it(maildir / part, failed), end; !failed && it != end; it.increment(failed)) ++files;
        }
        return files;
    }

    // The folder's count of messages as the folder pane shows it.
    static int folder_count(Core& core, LocalId folder) {
        const auto counts = column_of<std::int64_t>(*core.store(), "SELECT total_count FROM folders WHERE id=?1", folder);
        return counts.empty() ? -1 : static_cast<int>(counts.front());
    }

    QueuedMoves queued_;
};

// A move within one account is the server's own: the local messages themselves land in the target (their ids,
// bodies and flags kept), however often the process is killed on the way.
TEST_F(InsideAccountMoves, AreTheServersOwnAndSurviveKills) {
    constexpr int kMany = 300;  // two jobs: one full, one not
    queue_moves("erin", "inside", kMany, "Archive");
    ASSERT_EQ(queued_.jobs.size(), 2u);
    run_with_kills_in_the_call("erin", "Archive", 20240403);
    expect_moved("erin", "inside", kMany, "Archive");
}

// A move of more jobs than one call takes: the run goes on to the next call while the one before it is settled. Kills
// at its start, once the server holds the first moved message, and once the first job is done (the next call then
// on its way or at the server, the call before it still being settled) lose and double nothing.
TEST_F(InsideAccountMoves, CallsSentWhileTheOneBeforeIsSettledSurviveKills) {
    constexpr int kMany = 9 * static_cast<int>(kMaxActionMessages) + 40;  // a call of eight jobs, then one of two
    queue_moves("erin", "carried", kMany, "Carried");
    ASSERT_EQ(queued_.jobs.size(), 10u);
    run_with_kills_in_the_call("erin", "Carried", 20270101);
    expect_moved("erin", "carried", kMany, "Carried");
}

// The process dies after the server moved part of a batch and before any receipt was written: the restarted job
// finds those messages at the destination by their Message-ID and size and moves the rest, each exactly once.
TEST_F(InsideAccountMoves, CutOffBeforeTheirReceiptsAreFoundAtTheDestination) {
    constexpr int kCount = 20;
    queue_moves("soak", "cut", kCount, "Kept", [&](Core& core, ThreadedRuntime&) {
        ASSERT_NO_FATAL_FAILURE(place_half_of_the_first_job(core, "soak", true));
        ASSERT_EQ(server_ids("soak", "Kept").size(), static_cast<std::size_t>(kCount / 2));
    });
    ASSERT_EQ(run_probe(queued_.jobs, std::nullopt), 0);
    expect_moved("soak", "cut", kCount, "Kept");
}

// The process dies after the server moved half of the first of three jobs and before any receipt was written: the
// restarted jobs find what the server placed by one listing of what came into the target after the job's mark, not
// by one search of the target a message, and move the rest; each message ends once in the target.
TEST_F(InsideAccountMoves, AResumeFindsWhatTheServerPlacedABatchAtATime) {
    constexpr int kCount = 600;  // three jobs
    queue_moves("tally", "resumed", kCount, "Resumed", [&](Core& core, ThreadedRuntime&) {
        ASSERT_NO_FATAL_FAILURE(place_half_of_the_first_job(core, "tally", true));
        ASSERT_EQ(server_ids("tally", "Resumed").size(), kMaxActionMessages / 2);
    });
    ASSERT_EQ(queued_.jobs.size(), 3u);
    const RecordedSessions before = recorded_sessions(*peer_, "tally");
    const auto started_at = std::chrono::steady_clock::now();
    ASSERT_EQ(run_probe(queued_.jobs, std::nullopt), 0);
    std::printf("resumed a move of %d in %lld ms\n", kCount,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started_at)
                                           .count()));
    const RecordedSessions after = recorded_sessions(*peer_, "tally");
    EXPECT_LE(after.of("UID SEARCH") - before.of("UID SEARCH"), queued_.jobs.size());
    EXPECT_LE(after.of("UID FETCH") - before.of("UID FETCH"), 2 * queued_.jobs.size());
    expect_moved("tally", "resumed", kCount, "Resumed");
}

// Two moves the user made one after the other into one folder, both queued before either ran, go to the server in
// one call: one selection of each folder and one UID MOVE for the jobs of both actions; each job is done and each
// message moved once.
TEST_F(InsideAccountMoves, JobsOfTwoMovesIntoOneFolderGoInOneCall) {
    constexpr int kCount = 150;  // a move of 100, then one of 50
    deliver_all("tilly", "paired", kCount);
    ASSERT_TRUE(peer_->doveadm("mailbox create -u " + address("tilly") + " Paired"));
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"tilly"});
        ASSERT_EQ(accounts.size(), 1u);
        queued_.account = accounts[0];
        queued_.source = folder_named(core, runtime, queued_.account, "INBOX");
        queued_.target = folder_named(core, runtime, queued_.account, "Paired");
        queued_.messages = messages_in(core, queued_.source);
        ASSERT_EQ(queued_.messages.size(), static_cast<std::size_t>(kCount));
        for (const auto [from, to] : {std::pair{0, 100}, std::pair{100, kCount}}) {
            std::vector<LocalId> chosen(queued_.messages.begin() + from, queued_.messages.begin() + to);
            auto job = wait_on(runtime, queue_message_move(core, chosen, queued_.target));
            ASSERT_TRUE(job && *job) << (job ? "no job" : job.error().message);
            queued_.jobs.push_back((*job)->id);
        }
    }
    ASSERT_EQ(queued_.jobs.size(), 2u);
    const RecordedSessions before = recorded_sessions(*peer_, "tilly");
    ASSERT_EQ(run_probe(queued_.jobs, std::nullopt), 0);
    const RecordedSessions after = recorded_sessions(*peer_, "tilly");
    EXPECT_EQ(after.of("UID MOVE") - before.of("UID MOVE"), 1u);
    EXPECT_LE(after.of("SELECT") - before.of("SELECT"), 2u);
    expect_moved("tilly", "paired", kCount, "Paired");
}

// The jobs of 256 that a move of many messages is queued as go to the server together: one selection of the source
// and one UID MOVE for all three jobs, whose COPYUID names every copy under the target's mark, so that nothing is
// read back, where each job selected both folders and read its own copies back. Each job is done and each message
// moved once.
TEST_F(InsideAccountMoves, JobsOfOneMoveShareTheServersSelectionsAndReadBack) {
    constexpr int kCount = 600;  // three jobs
    queue_moves("tilly", "shared", kCount, "Filed");
    ASSERT_EQ(queued_.jobs.size(), 3u);
    const RecordedSessions before = recorded_sessions(*peer_, "tilly");
    ASSERT_EQ(run_probe(queued_.jobs, std::nullopt), 0);
    const RecordedSessions after = recorded_sessions(*peer_, "tilly");
    EXPECT_EQ(after.of("SELECT") - before.of("SELECT"), 1u);
    EXPECT_EQ(after.of("UID MOVE") - before.of("UID MOVE"), 1u);
    EXPECT_EQ(after.of("UID FETCH") - before.of("UID FETCH"), 0u);
    expect_moved("tilly", "shared", kCount, "Filed");
}

// A job cancelled before it ran is not taken into the call of the job before it: its messages stay where they were,
// on the server and in the store, while the jobs around it move theirs.
TEST_F(InsideAccountMoves, ACancelledJobIsNotTakenIntoAnotherJobsCall) {
    constexpr int kCount = 600;  // three jobs
    queue_moves("bob", "skipped", kCount, "Sorted", [&](Core& core, ThreadedRuntime& runtime) {
        auto cancelled = wait_on(runtime, control_job(core, queued_.jobs[1], JobState::Cancelled));
        ASSERT_TRUE(cancelled) << cancelled.error().message;
    });
    ASSERT_EQ(run_probe({queued_.jobs[0], queued_.jobs[2]}, std::nullopt), 0);
    const auto moved = server_ids("bob", "Sorted");
    const auto kept = server_ids("bob", "INBOX");
    EXPECT_EQ(moved.size(), static_cast<std::size_t>(kCount - 256));
    EXPECT_EQ(kept.size(), 256u);
    std::multiset<std::string> both(moved);
    both.insert(kept.begin(), kept.end());
    EXPECT_EQ(both, expected_ids("skipped", kCount));
    auto opened = store::open_store(data_dir_);
    ASSERT_TRUE(opened);
    auto job = store::get_job_summary(**opened, queued_.jobs[1]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::Cancelled);
    EXPECT_EQ(column_of<std::int64_t>(**opened, "SELECT count(*) FROM job_items WHERE job_id=?1 AND attempts>0",
                                      queued_.jobs[1]),
              std::vector<std::int64_t>{0});
    EXPECT_EQ(column_of<std::int64_t>(**opened, "SELECT count(*) FROM messages WHERE folder_id=?1", queued_.source),
              std::vector<std::int64_t>{256});
}

// The process dies while the server moves the messages of two jobs in one call, before any receipt was written:
// each job that joined the call looks in the target first when it runs again, and every message ends there once.
TEST_F(InsideAccountMoves, CutOffInACallOfTwoJobsAreFoundAtTheDestination) {
    constexpr int kCount = 300;  // two jobs
    queue_moves("soak", "joined", kCount, "Joined", [&](Core& core, ThreadedRuntime&) {
        // What the engine writes before the server is asked, for both jobs at once; the server then moves every
        // other message of both.
        std::vector<store::ServerPlacementPart> parts;
        std::vector<std::vector<store::TransferJournalEntry>> journals;
        for (LocalId job : queued_.jobs) {
            auto journal = store::read_transfer_journal(*core.store(), job);
            ASSERT_TRUE(journal);
            store::ServerPlacementPart part{job, {}};
            for (std::uint32_t seq = 0; seq < journal->size(); ++seq) part.seqs.push_back(seq);
            parts.push_back(std::move(part));
            journals.push_back(std::move(*journal));
        }
        auto provider = sign_in(*peer_, queued_.account, "soak");
        ASSERT_NE(provider, nullptr);
        auto mark = provider->mail()->placement_mark(queued_.target_remote, {});
        ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
        auto starts = store::begin_server_placements(*core.store(), parts, *mark);
        ASSERT_TRUE(starts);
        ASSERT_EQ(starts->size(), 2u);
        std::vector<contracts::ServerPlacementRequest> half;
        for (std::size_t at = 0; at < parts.size(); ++at) {
            ASSERT_TRUE((*starts)[at]) << "the second job did not join";
            for (std::uint32_t seq = 0; seq < journals[at].size(); seq += 2)
                half.push_back(contracts::ServerPlacementRequest{
                    journals[at][seq].source.remote, journals[at][seq].source.size,
                    (*(*starts)[at])[seq].message_id, false, {}, {}, (*(*starts)[at])[seq].target_mark});
        }
        auto moved = provider->mail()->place_on_server(half, queued_.target_remote, true, {}, {});
        ASSERT_TRUE(moved.has_value());
        ASSERT_EQ(server_ids("soak", "Joined").size(), half.size());
    });
    ASSERT_EQ(run_probe(queued_.jobs, std::nullopt), 0);
    expect_moved("soak", "joined", kCount, "Joined");
}

// The user's own earlier copies of the messages lie in the target, alike in Message-ID and size, and the store has
// not listed them yet. The job's first attempt was counted, then the process died: for half of the messages before
// the server was asked, for the other half after the server placed them and before the answer came back. Through
// more kills, the job places each message once (the half already placed found, not placed again) and takes none of
// the user's copies for its own: the target ends with each message twice, the source as it was (a copy) or empty
// (a move). The same holds when the job was paused and resumed in between, which sets its attempts back to none.
TEST_F(InsideAccountMoves, ARepeatTakesNoneOfTheTargetsEarlierMessagesForItsCopies) {
    struct Case {
        const char* user;
        bool move;
        bool resumed;
    };
    for (const Case& c : {Case{"pop1", false, false}, Case{"pop2", true, false}, Case{"pop3", false, true}}) {
        SCOPED_TRACE(c.user);
        // Each case on a store of its own.
        queued_ = {};
        users_.clear();
        std::filesystem::remove_all(data_dir_);
        std::filesystem::create_directories(data_dir_);
        constexpr int kCount = 24;
        const std::string tag = std::string("alike-") + c.user;
        queue_moves(
            c.user, tag, kCount, "Alike",
            [&](Core& core, ThreadedRuntime&) {
                ASSERT_TRUE(peer_->doveadm("copy -u " + address(c.user) + " Alike mailbox INBOX ALL"));
                ASSERT_NO_FATAL_FAILURE(place_half_of_the_first_job(core, c.user, c.move));
                ASSERT_EQ(server_ids(c.user, "Alike").size(), static_cast<std::size_t>(kCount + kCount / 2));
                if (c.resumed) {
                    ASSERT_TRUE(store::control_transfer_job(*core.store(), queued_.jobs[0], JobState::Paused));
                    ASSERT_TRUE(store::control_transfer_job(*core.store(), queued_.jobs[0], JobState::Queued));
                }
            },
            c.move);
        ASSERT_EQ(queued_.jobs.size(), 1u);
        run_with_kills(queued_.jobs, 20240405, 100, 600);
        std::multiset<std::string> twice = expected_ids(tag, kCount);
        twice.merge(expected_ids(tag, kCount));
        EXPECT_EQ(server_ids(c.user, "Alike"), twice);
        EXPECT_EQ(server_ids(c.user, "INBOX"), c.move ? std::multiset<std::string>{} : expected_ids(tag, kCount));
        expect_done(queued_.jobs, kCount);
    }
}

// A move between two accounts keeps its download and upload, but each side's work for a batch goes over the few
// sessions the account keeps and a few commands, not a selection, a NOOP and a search of its folder for every step
// of every message: the sources read and removed a batch at a time, the copies appended on one selection of the
// target (in one MULTIAPPEND, which the server offers) and read back a batch at a time. Every message ends once at
// its destination and gone from its source.
TEST_F(TransferDovecotTest, AMoveBetweenAccountsUsesFewSessions) {
    constexpr int kCount = 120;  // jobs of kPerJob
    deliver_all("tilly", "between", kCount);
    std::vector<LocalId> jobs;
    ASSERT_NO_FATAL_FAILURE(jobs = queue_inbox_moves("tilly", "tally", "Received", kCount));
    const RecordedSessions source_before = recorded_sessions(*peer_, "tilly");
    const RecordedSessions target_before = recorded_sessions(*peer_, "tally");
    const auto started_at = std::chrono::steady_clock::now();
    ASSERT_EQ(run_probe(jobs, std::nullopt), 0);
    std::printf("moved %d between two accounts in %lld ms\n", kCount,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started_at)
                                           .count()));
    const RecordedSessions source_after = recorded_sessions(*peer_, "tilly");
    const RecordedSessions target_after = recorded_sessions(*peer_, "tally");
    EXPECT_EQ(server_ids("tally", "Received"), expected_ids("between", kCount));
    EXPECT_TRUE(server_ids("tilly", "INBOX").empty());
    expect_done(jobs, kCount);
    const std::size_t per_jobs = 4 * jobs.size();
    const auto sent = [](const RecordedSessions& after, const RecordedSessions& before, const std::string& command) {
        return after.of(command) - before.of(command);
    };
    EXPECT_LE(source_after.sessions - source_before.sessions, 2 * jobs.size());
    EXPECT_LE(target_after.sessions - target_before.sessions, 2 * jobs.size());
    EXPECT_LE(sent(source_after, source_before, "SELECT"), per_jobs);
    EXPECT_LE(sent(source_after, source_before, "UID FETCH"), per_jobs);
    EXPECT_LE(sent(target_after, target_before, "APPEND"), jobs.size());
    EXPECT_LE(sent(target_after, target_before, "SELECT"), per_jobs);
    EXPECT_LE(sent(target_after, target_before, "NOOP"), per_jobs);
    EXPECT_LE(sent(target_after, target_before, "UID FETCH"), per_jobs);
}

// A copy within one account is the server's own UID COPY: each message once more in the target and untouched in
// its source, none downloaded and appended again, however often the process is killed on the way; each copy is a new
// local row with its source's envelope, flags and body, counted in its folder, and a round after it finds nothing
// to add or take away.
TEST_F(InsideAccountMoves, CopiesAreTheServersOwnAndSurviveKills) {
    // Ten jobs, more than one server call carries: a call's copies are recorded in a few milliseconds, so the first
    // job is done while the second call is still to come.
    constexpr int kMany = 2500;
    queue_moves("tally", "copied", kMany, "Copies", {}, false);
    const RecordedSessions before = recorded_sessions(*peer_, "tally");
    run_with_kills_in_the_call("tally", "Copies", 20240404);
    const RecordedSessions after = recorded_sessions(*peer_, "tally");
    EXPECT_EQ(after.of("APPEND"), before.of("APPEND"));
    EXPECT_GT(after.of("UID COPY"), before.of("UID COPY"));
    EXPECT_EQ(server_ids("tally", "Copies"), expected_ids("copied", kMany));
    EXPECT_EQ(server_ids("tally", "INBOX"), expected_ids("copied", kMany));
    expect_done(queued_.jobs, kMany);

    ThreadedRuntime runtime;
    auto started = start_without_workers(runtime);
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    const auto expect_rows = [&] {
        EXPECT_EQ(messages_in(core, queued_.source), queued_.messages);
        const auto copies = messages_in(core, queued_.target);
        EXPECT_EQ(copies.size(), static_cast<std::size_t>(kMany));
        for (LocalId copy : copies) EXPECT_FALSE(std::ranges::binary_search(queued_.messages, copy)) << copy.value();
        EXPECT_EQ(stored_ids(*core.store(), queued_.target), expected_ids("copied", kMany));
        EXPECT_EQ(stored_ids(*core.store(), queued_.source), expected_ids("copied", kMany));
        EXPECT_EQ(folder_count(core, queued_.target), kMany);
        EXPECT_EQ(folder_count(core, queued_.source), kMany);
        // Each copy as its source: the same envelope, flags and body.
        EXPECT_TRUE(column_of<std::int64_t>(
                        *core.store(),
                        "SELECT t.id FROM messages t JOIN messages s ON s.message_id=t.message_id AND s.folder_id<>t.folder_id "
                        "WHERE t.folder_id=?1 AND (t.subject IS NOT s.subject OR t.seen<>s.seen OR t.size IS NOT s.size OR "
                        "t.blob_hash IS NOT s.blob_hash OR t.from_json IS NOT s.from_json)",
                        queued_.target)
                        .empty());
    };
    expect_rows();
    auto provider = sign_in(*peer_, queued_.account, "tally");
    ASSERT_NE(provider, nullptr);
    auto synced = sync_mail(core, runtime, provider, queued_.account);
    ASSERT_TRUE(synced) << synced.error();
    expect_rows();
}


// A move of a whole folder into Local Folders, queued as the window queues it (jobs of kMaxActionMessages), goes a
// batch at a time: the sources read, checked and removed in a few commands a batch, where each message was fetched
// on its own three times (staged, checked before its removal, removed). Every message ends once in the local folder,
// its body there, and gone from the server; the jobs are done.
TEST_F(TransferDovecotTest, AMoveIntoLocalFoldersGoesABatchAtATime) {
    constexpr int kCount = 600;  // three jobs
    deliver_all("tally", "tolocal", kCount);
    std::vector<LocalId> jobs;
    LocalId archive;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"tally"});
        ASSERT_EQ(accounts.size(), 1u);
        const auto sources = messages_in(core, folder_named(core, runtime, accounts[0], "INBOX"));
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kCount));
        archive = folder_named(core, runtime, core.local_account_id(), "Archive");
        auto queued = wait_on(runtime, queue_message_moves(core, sources, archive));
        ASSERT_TRUE(queued) << queued.error().message;
        for (const auto& job : *queued) jobs.push_back(job.id);
    }
    ASSERT_EQ(jobs.size(), 3u);
    const RecordedSessions before = recorded_sessions(*peer_, "tally");
    const auto started_at = std::chrono::steady_clock::now();
    ASSERT_EQ(run_probe(jobs, std::nullopt), 0);
    std::printf("moved %d into Local Folders in %lld ms\n", kCount,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started_at)
                                           .count()));
    const RecordedSessions after = recorded_sessions(*peer_, "tally");
    EXPECT_TRUE(server_ids("tally", "INBOX").empty());
    expect_done(jobs, kCount);
    // Bodies go in runs of 100 UIDs: two runs a job to stage, two to check the sources before they go.
    const std::size_t per_jobs = 8 * jobs.size();
    EXPECT_LE(after.sessions - before.sessions, 2 * jobs.size());
    EXPECT_LE(after.of("SELECT") - before.of("SELECT"), per_jobs);
    EXPECT_LE(after.of("NOOP") - before.of("NOOP"), per_jobs);
    EXPECT_LE(after.of("UID FETCH") - before.of("UID FETCH"), per_jobs);
    auto opened = store::open_store(data_dir_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(stored_ids(**opened, archive), expected_ids("tolocal", kCount));
    EXPECT_EQ(column_of<std::int64_t>(**opened, "SELECT count(*) FROM messages WHERE folder_id=?1 AND blob_hash IS NOT NULL",
                                      archive),
              std::vector<std::int64_t>{kCount});
}

// A move of an account's INBOX into Local Folders and the move of those messages back, each killed at random
// points of its batches: every message ends once in Local Folders (its body there) and gone from the server, then
// once on the server again and gone from Local Folders.
TEST_F(TransferDovecotTest, AMoveIntoLocalFoldersAndBackSurvivesKills) {
    deliver_all("nina", "there");
    LocalId account;
    LocalId inbox;
    LocalId archive;
    std::vector<LocalId> jobs;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"nina"});
        ASSERT_EQ(accounts.size(), 1u);
        account = accounts[0];
        inbox = folder_named(core, runtime, account, "INBOX");
        archive = folder_named(core, runtime, core.local_account_id(), "Archive");
        const auto sources = messages_in(core, inbox);
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
        jobs = queue_in_jobs(core, runtime, sources, archive, true);
    }
    run_with_kills(jobs, 20240406, 30, 400);
    EXPECT_TRUE(server_ids("nina", "INBOX").empty());
    expect_done(jobs, kMessages);
    {
        auto opened = store::open_store(data_dir_);
        ASSERT_TRUE(opened);
        EXPECT_EQ(stored_ids(**opened, archive), expected_ids("there"));
        EXPECT_EQ(column_of<std::int64_t>(**opened,
                                          "SELECT count(*) FROM messages WHERE folder_id=?1 AND blob_hash IS NOT NULL",
                                          archive),
                  std::vector<std::int64_t>{kMessages});
        EXPECT_TRUE(stored_ids(**opened, inbox).empty());
    }

    std::vector<LocalId> back;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto sources = messages_in(core, archive);
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
        back = queue_in_jobs(core, runtime, sources, inbox, true);
    }
    run_with_kills(back, 20240407, 30, 400);
    EXPECT_EQ(server_ids("nina", "INBOX"), expected_ids("there"));
    expect_done(back, kMessages);
    auto opened = store::open_store(data_dir_);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(stored_ids(**opened, archive).empty());
    EXPECT_EQ(stored_ids(**opened, inbox), expected_ids("there"));
}

// A move into Local Folders of more jobs than one removal waits for alone: the removal of the sources of several
// jobs at once, each job recording its own, killed at random points. Every message ends once in Local Folders and
// gone from the server, every job done.
TEST_F(TransferDovecotTest, AMoveIntoLocalFoldersWhoseJobsAreRemovedTogetherSurvivesKills) {
    constexpr int kCount = 6 * static_cast<int>(kPerJob);
    deliver_all("nora", "together", kCount);
    LocalId archive;
    std::vector<LocalId> jobs;
    {
        ThreadedRuntime runtime;
        auto started = start_without_workers(runtime);
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        const auto accounts = add_accounts(core, runtime, {"nora"});
        ASSERT_EQ(accounts.size(), 1u);
        archive = folder_named(core, runtime, core.local_account_id(), "Archive");
        const auto sources = messages_in(core, folder_named(core, runtime, accounts[0], "INBOX"));
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kCount));
        jobs = queue_in_jobs(core, runtime, sources, archive, true);
    }
    run_with_kills(jobs, 20270102, 30, 300);
    EXPECT_TRUE(server_ids("nora", "INBOX").empty());
    expect_done(jobs, kCount);
    auto opened = store::open_store(data_dir_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(stored_ids(**opened, archive), expected_ids("together", kCount));
    EXPECT_EQ(column_of<std::int64_t>(**opened, "SELECT count(*) FROM messages WHERE folder_id=?1 AND blob_hash IS NOT NULL",
                                      archive),
              std::vector<std::int64_t>{kCount});
}

}  // namespace
}  // namespace quillpost::core::peer
