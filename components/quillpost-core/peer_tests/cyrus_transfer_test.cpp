// A verified transfer of 200 messages from an account of a private Dovecot to a JMAP account of a private Cyrus,
// then a move of some of them between two Cyrus folders, run by the Core's job worker: in the end the server holds
// each message once where it belongs, as another IMAP client of the Cyrus sees it. A move of some hundreds inside
// one Cyrus account is the server's own, a few requests a job, and doubles nothing after an answer lost or a process
// killed part-way (the Cyrus probe, quillpost_core_cyrus_probe, is the program killed). A move into Cyrus cut short
// after its imports, or while Cyrus still works on the import the killed run sent, finds their copies a batch at a
// time.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "peer/cyrus.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
#include "cyrus_accounts.hpp"
#include "probe_jobs.hpp"
#include "transfer_peer.hpp"

namespace quillpost::core::peer {
namespace {

namespace rt = contracts::runtime;
using contracts::JobState;
using contracts::LocalId;
using contracts::ProviderError;

constexpr int kMessages = 200;
constexpr std::size_t kPerJob = 50;
constexpr int kMoved = 20;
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

std::expected<void, std::string> sync_mail(Core& core, ThreadedRuntime& runtime,
                                           std::shared_ptr<contracts::AccountProvider> provider, LocalId account) {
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

std::string numbered_message(int i) {
    std::string body = "Entry " + std::to_string(i) + " of the ledger.\r\n";
    for (int line = 0; line < i % 23; ++line) body += "Column " + std::to_string(line) + ": balanced.\r\n";
    return "From: Ledger <ledger@example.test>\r\nTo: alice@example.test\r\nSubject: Ledger " + std::to_string(i) +
           "\r\nMessage-ID: <ledger-" + std::to_string(i) +
           "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

std::vector<LocalId> ids_in(Core& core, LocalId folder) {
    auto rows = store::read_with(*core.store(), [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
        auto read = store::query_rows(db, "SELECT id FROM messages WHERE folder_id=?1 ORDER BY id", {folder},
                                      [](const store::Row& row) { return row.get<std::int64_t>(0); });
        if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
        return std::move(*read);
    });
    EXPECT_TRUE(rows);
    std::vector<LocalId> out;
    for (auto id : rows.value_or(std::vector<std::int64_t>{})) out.emplace_back(id);
    return out;
}

// Another IMAP client of the Cyrus user's: its standard output.
std::string cyrus_mail(const std::string& user, const std::string& arguments) {
    auto run = jmap::testing::run_cyrus_mail(cyrus(), QUILLPOST_CYRUS_MAIL, user, arguments);
    EXPECT_TRUE(run.ok) << arguments;
    return run.out;
}

// The Message-IDs of the Cyrus user's messages per IMAP folder, repeats kept.
std::map<std::string, std::multiset<std::string>> cyrus_ids(const std::string& user = kCyrusUser) {
    std::map<std::string, std::multiset<std::string>> ids;
    std::istringstream lines(cyrus_mail(user, "state"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() == 5) ids[fields[0]].insert(fields[4]);
    }
    return ids;
}

std::multiset<std::string> ledger_ids(int from, int to) {
    std::multiset<std::string> ids;
    for (int i = from; i < to; ++i) ids.insert("<ledger-" + std::to_string(i) + "@example.test>");
    return ids;
}

class NoWorkers final : public JobRunner {
  public:
    void start_job(const Core&, LocalId) override {}
};

// The folder's count of messages as the folder pane shows it.
std::int64_t folder_total(Core& core, LocalId folder) {
    auto total = store::read_with(*core.store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto read = store::query_value<std::int64_t>(db, "SELECT total_count FROM folders WHERE id=?1", {folder});
        if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
        return *read;
    });
    EXPECT_TRUE(total);
    return total.value_or(-1);
}

// The Cyrus user's account added to the Core and synchronised once; its folders by name.
struct AddedAccount {
    LocalId id;
    std::map<std::string, contracts::Folder> folders;
};
std::optional<AddedAccount> add_cyrus_account(Core& core, ThreadedRuntime& runtime, PeerAccounts& accounts,
                                              const std::string& user) {
    auto created = store::create_account(
        *core.store(), jmap::jmap_account_settings(user + "@localhost", {{"jmap_session_url", cyrus().url("/jmap/")}}),
        std::nullopt);
    EXPECT_TRUE(created);
    if (!created) return std::nullopt;
    accounts.set_accounts(LocalId(), created->id);
    std::optional<contracts::ConnectionCheck> check;
    auto provider = sign_in_cyrus(created->id, &check, user);
    EXPECT_TRUE(provider && check);
    if (!provider || !check) return std::nullopt;
    EXPECT_TRUE(store::record_account_capabilities(*core.store(), created->id, check->capabilities, check->identities));
    auto synced = sync_mail(core, runtime, provider, created->id);
    EXPECT_TRUE(synced) << synced.error();
    auto folders = wait_on(runtime, list_folders(core, created->id));
    EXPECT_TRUE(folders);
    AddedAccount added{created->id, {}};
    for (auto& folder : folders.value_or(std::vector<contracts::Folder>{})) added.folders.emplace(folder.name, folder);
    return added;
}

// The messages a folder lists, those filed in it included.
std::size_t listed_in(Core& core, LocalId folder) {
    auto count = store::read_with(*core.store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto read = store::query_value<std::int64_t>(
            db,
            "SELECT count(*) FROM messages WHERE folder_id=?1 OR id IN (SELECT message_id FROM message_folders WHERE "
            "folder_id=?1)",
            {folder});
        if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
        return *read;
    });
    EXPECT_TRUE(count);
    return static_cast<std::size_t>(count.value_or(0));
}

// Stages every item of the job with the server's bytes, as a killed run that had downloaded them all left it, and
// answers in `imports` the imports of the first `count` items as that run sent them.
void stage_every_item(Core& core, contracts::AccountProvider& source, LocalId job_id, std::size_t count,
                      std::vector<contracts::ImportRequest>& imports) {
    auto journal = store::read_transfer_journal(*core.store(), job_id);
    ASSERT_TRUE(journal);
    std::vector<contracts::RemoteRef> refs;
    for (const auto& entry : *journal) refs.push_back(entry.source.remote);
    std::vector<std::optional<contracts::MessageBytes>> bytes(refs.size());
    ASSERT_TRUE(source.mail()->fetch_raw_messages(
        refs, [&](std::size_t at, contracts::ProviderResult<contracts::MessageBytes> read) {
            if (read) bytes[at] = std::move(*read);
        }, {}));
    std::vector<store::StagedSource> staged;
    for (std::uint32_t seq = 0; seq < bytes.size(); ++seq) {
        ASSERT_TRUE(bytes[seq]) << seq;
        const std::string_view raw = bytes[seq]->view();
        staged.push_back({seq, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())});
        if (seq < count) {
            contracts::ImportRequest request;
            request.mime = *bytes[seq];
            request.fingerprint = contracts::Fingerprint::of(raw);
            request.received_at = (*journal)[seq].source.meta.received_at;
            request.may_exist = false;
            imports.push_back(std::move(request));
        }
    }
    ASSERT_TRUE(store::stage_transfer_items(*core.store(), job_id, staged));
}

class CyrusTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dovecot_ = imap::testing::dovecot_peer();
        ASSERT_NE(dovecot_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        char pattern[] = "/tmp/quillpost-cyrus-transfer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }

    // Waits for the jobs to end (at most ten minutes); false when one failed, paused or never ended.
    bool wait_for(Core& core, const std::vector<LocalId>& jobs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool all_done = true;
            for (auto id : jobs) {
                auto job = store::get_job_record(*core.store(), id);
                if (!job) return false;
                if (job->state == JobState::Failed || job->state == JobState::Paused) {
                    ADD_FAILURE() << "job " << id.value() << ": " << job->error.value_or("");
                    return false;
                }
                if (job->state != JobState::Done) all_done = false;
                else EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u) << job->error.value_or("");
            }
            if (all_done) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Folders Desk and `target` of the Cyrus user made, and `count` messages delivered into Desk with the subjects
    // `prefix`0, `prefix`1, ...; their Message-IDs.
    std::multiset<std::string> fill_desk(const std::string& user, std::size_t count, const std::string& prefix,
                                         const std::string& target) {
        auto setup = sign_in_cyrus(LocalId(1), nullptr, user);
        EXPECT_NE(setup, nullptr);
        if (!setup) return {};
        EXPECT_TRUE(setup->mail()->create_folder(std::nullopt, "Desk", {}));
        EXPECT_TRUE(setup->mail()->create_folder(std::nullopt, target, {}));
        cyrus_mail(user, "bulk Desk " + std::to_string(count) + " " + prefix);
        std::multiset<std::string> ids;
        for (std::size_t i = 0; i < count; ++i) ids.insert("<" + prefix + std::to_string(i) + "@example.test>");
        return ids;
    }

    // The whole Desk moved into Filed, queued in jobs of up to 256 by a Core without workers on the data folder
    // that has just added the user's account; `before_stop` sees that Core before it stops.
    struct QueuedMoves {
        LocalId account, desk, filed;
        contracts::RemoteRef desk_remote, filed_remote;
        std::vector<LocalId> moved, jobs;
        std::vector<std::size_t> job_sizes;
    };
    QueuedMoves queue_desk_moves(const std::string& user,
                                 const std::function<void(Core&, PeerAccounts&, const QueuedMoves&)>& before_stop = {}) {
        QueuedMoves queued;
        ThreadedRuntime runtime;
        auto accounts = std::make_shared<PeerAccounts>(dovecot_, "alice", user);
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        services.jobs = std::make_shared<NoWorkers>();
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        EXPECT_TRUE(started) << started.error().message;
        if (!started) return queued;
        Core& core = *started;
        auto added = add_cyrus_account(core, runtime, *accounts, user);
        EXPECT_TRUE(added && added->folders.contains("Desk") && added->folders.contains("Filed"));
        if (!added || !added->folders.contains("Desk") || !added->folders.contains("Filed")) return queued;
        queued.account = added->id;
        queued.desk = added->folders["Desk"].id;
        queued.filed = added->folders["Filed"].id;
        queued.desk_remote = added->folders["Desk"].remote;
        queued.filed_remote = added->folders["Filed"].remote;
        queued.moved = ids_in(core, queued.desk);
        for (std::size_t from = 0; from < queued.moved.size(); from += kMaxActionMessages) {
            const auto last = std::min(queued.moved.size(), from + kMaxActionMessages);
            std::vector<LocalId> chunk(queued.moved.begin() + static_cast<std::ptrdiff_t>(from),
                                       queued.moved.begin() + static_cast<std::ptrdiff_t>(last));
            auto job = wait_on(runtime, queue_message_move(core, chunk, queued.filed));
            EXPECT_TRUE(job && *job) << (job ? "no job" : job.error().message);
            if (!job || !*job) return queued;
            queued.jobs.push_back((*job)->id);
            queued.job_sizes.push_back(chunk.size());
        }
        if (before_stop) before_stop(core, *accounts, queued);
        return queued;
    }

    // After the moves: each message once in Filed and none in Desk on the server, and the local rows themselves
    // in Filed, counted there, by a Core started anew.
    void expect_desk_filed(const std::string& user, const std::multiset<std::string>& ids, const QueuedMoves& queued) {
        auto on_server = cyrus_ids(user);
        EXPECT_EQ(on_server["Filed"], ids);
        EXPECT_TRUE(on_server["Desk"].empty());
        ThreadedRuntime runtime;
        CoreServices services;
        services.jobs = std::make_shared<NoWorkers>();
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        EXPECT_EQ(ids_in(core, queued.filed), queued.moved);
        EXPECT_TRUE(ids_in(core, queued.desk).empty());
        EXPECT_EQ(folder_total(core, queued.filed), static_cast<std::int64_t>(ids.size()));
        EXPECT_EQ(folder_total(core, queued.desk), 0);
        for (auto id : queued.jobs) {
            auto job = store::get_job_record(*core.store(), id);
            ASSERT_TRUE(job);
            EXPECT_EQ(job->state, JobState::Done);
            EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u);
        }
    }

    const imap::testing::DovecotPeer* dovecot_ = nullptr;
    std::filesystem::path data_dir_;
};

TEST_F(CyrusTransferTest, TwoHundredMessagesFromDovecotArriveOnceAndAMoveBetweenCyrusFoldersKeepsThemOnce) {
    {
        imap::testing::LmtpDelivery lmtp(dovecot_->lmtp_port);
        for (int i = 0; i < kMessages; ++i) lmtp.deliver(address("alice"), numbered_message(i));
    }
    {
        auto setup = sign_in_cyrus(LocalId(1));
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Ledger", {}));
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Audited", {}));
    }

    ThreadedRuntime runtime;
    auto accounts = std::make_shared<PeerAccounts>(dovecot_, "alice");
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;

    auto source = store::create_account(*core.store(), dovecot_settings(*dovecot_, "alice"), std::nullopt);
    ASSERT_TRUE(source);
    auto target = store::create_account(
        *core.store(),
        jmap::jmap_account_settings(kCyrusUser + "@localhost", {{"jmap_session_url", cyrus().url("/jmap/")}}),
        std::nullopt);
    ASSERT_TRUE(target);
    accounts->set_accounts(source->id, target->id);
    for (auto id : {source->id, target->id}) {
        std::optional<contracts::ConnectionCheck> check;
        auto provider = id == source->id ? sign_in(*dovecot_, id, "alice", &check) : sign_in_cyrus(id, &check);
        ASSERT_TRUE(provider && check);
        ASSERT_TRUE(store::record_account_capabilities(*core.store(), id, check->capabilities, check->identities));
        auto synced = sync_mail(core, runtime, provider, id);
        ASSERT_TRUE(synced) << synced.error();
    }

    auto folder_named = [&](LocalId account, std::string_view name) {
        auto folders = wait_on(runtime, list_folders(core, account));
        EXPECT_TRUE(folders);
        for (const auto& folder : folders.value_or(std::vector<contracts::Folder>{}))
            if (folder.name == name) return folder.id;
        ADD_FAILURE() << "no folder " << name;
        return LocalId();
    };
    const auto sources = ids_in(core, folder_named(source->id, "INBOX"));
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
    const LocalId ledger = folder_named(target->id, "Ledger");
    std::vector<LocalId> jobs;
    for (std::size_t from = 0; from < sources.size(); from += kPerJob) {
        std::vector<LocalId> chunk(sources.begin() + static_cast<std::ptrdiff_t>(from),
                                   sources.begin() + static_cast<std::ptrdiff_t>(from + kPerJob));
        auto job = wait_on(runtime, queue_mail_transfer(core, chunk, ledger, false));
        ASSERT_TRUE(job) << job.error().message;
        jobs.push_back(job->id);
    }
    ASSERT_TRUE(wait_for(core, jobs));
    auto on_server = cyrus_ids();
    EXPECT_EQ(on_server["Ledger"], ledger_ids(0, kMessages));

    // The copies as the destination's store holds them, moved on within the Cyrus account.
    auto provider = accounts->scheduled_provider(target->id);
    ASSERT_TRUE(provider && *provider);
    ASSERT_TRUE(sync_mail(core, runtime, *provider, target->id));
    std::vector<LocalId> to_move;
    auto rows = store::read_with(*core.store(), [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
        auto read = store::query_rows(
            db, "SELECT id FROM messages WHERE folder_id=?1 AND CAST(substr(subject, 8) AS INTEGER) < ?2 ORDER BY id",
            {ledger, static_cast<std::int64_t>(kMoved)}, [](const store::Row& row) { return row.get<std::int64_t>(0); });
        if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
        return std::move(*read);
    });
    ASSERT_TRUE(rows);
    for (auto id : *rows) to_move.emplace_back(id);
    ASSERT_EQ(to_move.size(), static_cast<std::size_t>(kMoved));
    auto move = wait_on(runtime, queue_mail_transfer(core, to_move, folder_named(target->id, "Audited"), true));
    ASSERT_TRUE(move) << move.error().message;
    ASSERT_TRUE(wait_for(core, {move->id}));

    on_server = cyrus_ids();
    EXPECT_EQ(on_server["Ledger"], ledger_ids(kMoved, kMessages));
    EXPECT_EQ(on_server["Audited"], ledger_ids(0, kMoved));
}

// A move of some hundreds inside one Cyrus account, in jobs of 256, is the server's own: each job costs one Email/set
// a chunk of the session's limits and two Email/get a chunk (where the emails stand before the patch, so that one
// another client moved elsewhere stays there, and the reading back), nothing is downloaded or imported, and the
// local rows themselves land in the target, counted there. Half of the first job had been placed once already and
// its answer lost (the process killed before the receipt): the jobs run after a restart place each message once.
TEST_F(CyrusTransferTest, AMoveInsideTheAccountCostsRequestsPerChunkAndDoublesNothingAfterALostAnswer) {
    const std::string user = "gina";
    const auto all = fill_desk(user, 300, "inside-", "Filed");
    ASSERT_EQ(cyrus_ids(user)["Desk"], all);
    std::size_t set_chunk = 0;
    std::size_t get_chunk = 0;
    const auto queued = queue_desk_moves(user, [&](Core& core, PeerAccounts& accounts, const QueuedMoves& asked) {
        auto provider = accounts.scheduled_provider(asked.account);
        ASSERT_TRUE(provider && *provider);
        auto connection = std::static_pointer_cast<jmap::JmapProvider>(*provider)->session();
        ASSERT_TRUE(connection);
        set_chunk = (*connection)->session.max_objects_in_set;
        get_chunk = (*connection)->session.max_objects_in_get;
        // What the engine does up to the server's answer for every item of the first job; the server then moves
        // half of them, and the answer never comes back.
        std::vector<std::uint32_t> seqs(asked.job_sizes.front());
        for (std::uint32_t seq = 0; seq < seqs.size(); ++seq) seqs[seq] = seq;
        auto starts = store::begin_server_placement(*core.store(), asked.jobs.front(), seqs, std::nullopt);
        ASSERT_TRUE(starts);
        auto journal = store::read_transfer_journal(*core.store(), asked.jobs.front());
        ASSERT_TRUE(journal);
        std::vector<contracts::ServerPlacementRequest> half;
        for (std::uint32_t seq = 0; seq < seqs.size(); seq += 2)
            half.push_back({(*journal)[seq].source.remote, (*journal)[seq].source.size, (*starts)[seq].message_id,
                            false, asked.desk_remote});
        auto placed = (*provider)->mail()->place_on_server(half, asked.filed_remote, true, {}, {});
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(cyrus_ids(user)["Filed"].size(), half.size());
    });
    ASSERT_EQ(queued.moved.size(), all.size());
    ASSERT_NE(set_chunk * get_chunk, 0u);

    {
        ThreadedRuntime runtime;
        auto calls = std::make_shared<MethodCalls>();
        auto accounts = std::make_shared<PeerAccounts>(dovecot_, "alice", user, calls);
        accounts->set_accounts(LocalId(), queued.account);
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(wait_for(*started, queued.jobs));
        std::size_t sets = 0;
        std::size_t gets = 0;
        for (std::size_t size : queued.job_sizes) {
            sets += (size + set_chunk - 1) / set_chunk;
            gets += 2 * ((size + get_chunk - 1) / get_chunk);
        }
        EXPECT_EQ(calls->of("Email/set"), sets);
        EXPECT_EQ(calls->of("Email/get"), gets);
        EXPECT_EQ(calls->of("Email/import"), 0u);
    }
    expect_desk_filed(user, all, queued);
}

// A copy inside one Cyrus account files each email in the target as well, under the same id: the store keeps one
// row for it, listed in both folders and counted in each, where a row of its own would list it twice in the target
// once a round filed the email there too.
TEST_F(CyrusTransferTest, ACopyInsideTheAccountKeepsOneRowListedInBothFolders) {
    constexpr std::size_t kCount = 30;
    const std::string user = "erin";
    const auto all = fill_desk(user, kCount, "copied-", "Copies");
    ThreadedRuntime runtime;
    auto calls = std::make_shared<MethodCalls>();
    auto accounts = std::make_shared<PeerAccounts>(dovecot_, "alice", user, calls);
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    auto added = add_cyrus_account(core, runtime, *accounts, user);
    ASSERT_TRUE(added && added->folders.contains("Desk") && added->folders.contains("Copies"));
    const LocalId desk = added->folders["Desk"].id;
    const LocalId copies = added->folders["Copies"].id;
    const auto sources = ids_in(core, desk);
    ASSERT_EQ(sources.size(), kCount);
    auto job = wait_on(runtime, queue_mail_transfer(core, sources, copies, false));
    ASSERT_TRUE(job) << job.error().message;
    ASSERT_TRUE(wait_for(core, {job->id}));

    auto on_server = cyrus_ids(user);
    EXPECT_EQ(on_server["Desk"], all);
    EXPECT_EQ(on_server["Copies"], all);
    EXPECT_EQ(calls->of("Email/import"), 0u);
    const auto expect_rows = [&] {
        EXPECT_EQ(ids_in(core, desk), sources);
        EXPECT_EQ(listed_in(core, desk), kCount);
        EXPECT_EQ(listed_in(core, copies), kCount);
        EXPECT_EQ(folder_total(core, desk), static_cast<std::int64_t>(kCount));
        EXPECT_EQ(folder_total(core, copies), static_cast<std::int64_t>(kCount));
    };
    expect_rows();
    auto provider = accounts->scheduled_provider(added->id);
    ASSERT_TRUE(provider && *provider);
    auto synced = sync_mail(core, runtime, *provider, added->id);
    ASSERT_TRUE(synced) << synced.error();
    expect_rows();
}

// A message the server refuses to place (here a forbidden one) stays where it was and its item fails with the words
// for that refusal, while the rest of the job is placed.
TEST_F(CyrusTransferTest, AMessageTheServerRefusesToMoveFailsAloneInItsOwnWords) {
    constexpr std::size_t kCount = 4;
    const std::string user = "dave";
    fill_desk(user, kCount, "refused-", "Filed");
    ThreadedRuntime runtime;
    auto accounts = std::make_shared<PeerAccounts>(dovecot_, "alice", user);
    accounts->refuse_placements([](const contracts::ServerPlacementRequest& message) -> std::optional<ProviderError> {
        if (message.message_id != "refused-2@example.test") return std::nullopt;
        return ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    });
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    auto added = add_cyrus_account(core, runtime, *accounts, user);
    ASSERT_TRUE(added && added->folders.contains("Desk") && added->folders.contains("Filed"));
    const LocalId desk = added->folders["Desk"].id;
    const auto sources = ids_in(core, desk);
    ASSERT_EQ(sources.size(), kCount);
    auto job = wait_on(runtime, queue_message_move(core, sources, added->folders["Filed"].id));
    ASSERT_TRUE(job && *job) << (job ? "no job" : job.error().message);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::optional<contracts::Job> record;
    while (std::chrono::steady_clock::now() < deadline) {
        auto read = store::get_job_record(*core.store(), (*job)->id);
        ASSERT_TRUE(read);
        if (read->state != JobState::Queued && read->state != JobState::Running) {
            record = *read;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(record) << "the job never ended";
    EXPECT_EQ(record->progress.done, static_cast<std::uint32_t>(kCount - 1));
    EXPECT_EQ(record->progress.failed, 1u);
    auto journal = store::read_transfer_journal(*core.store(), (*job)->id);
    ASSERT_TRUE(journal);
    for (const auto& entry : *journal) {
        const bool refused = entry.source.subject == "refused-2";
        EXPECT_EQ(entry.failed, refused) << entry.source.subject;
        if (refused) {
            ASSERT_TRUE(entry.last_error);
            EXPECT_NE(entry.last_error->find("\"" + std::string(texts::kTransferAuthRequired.id()) + "\""),
                      std::string::npos)
                << *entry.last_error;
        }
    }
    auto on_server = cyrus_ids(user);
    EXPECT_EQ(on_server["Desk"], (std::multiset<std::string>{"<refused-2@example.test>"}));
    EXPECT_EQ(on_server["Filed"].size(), kCount - 1);
    EXPECT_EQ(ids_in(core, desk).size(), 1u);
}

// A move from Dovecot into Cyrus cut short after its imports: every item staged, the first 60 of 100 stored by the
// server with their answer lost (the program killed before it recorded them). The next start looks for the copies
// together, a query and a few reads for the batch where each took two searches of its own, and imports the rest
// beside them: each message once in the target and none left in the source.
TEST_F(CyrusTransferTest, AMoveIntoCyrusCutShortAfterItsImportsFindsTheirCopiesInAFewCalls) {
    constexpr int kCount = 100;
    constexpr int kStored = 60;
    // A user of its own: erin's folders hold the copy test's messages, in whichever order the two run.
    const std::string cyrus_user = "ivy";
    const std::string dovecot_user = "bob";
    const auto wording = [](int i) {
        std::string body = "Line " + std::to_string(i) + " of the cut.\r\n";
        for (int line = 0; line < i % 7; ++line) body += "More " + std::to_string(line) + ".\r\n";
        return "From: Cut <cut@example.test>\r\nTo: bob@example.test\r\nSubject: Cut " + std::to_string(i) +
               "\r\nMessage-ID: <cut-" + std::to_string(i) +
               "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\n" + body;
    };
    {
        imap::testing::LmtpDelivery lmtp(dovecot_->lmtp_port);
        for (int i = 0; i < kCount; ++i) lmtp.deliver(address(dovecot_user), wording(i));
    }
    LocalId job_id;
    LocalId source_id;
    LocalId target_id;
    {
        ThreadedRuntime runtime;
        auto accounts = std::make_shared<PeerAccounts>(dovecot_, dovecot_user, cyrus_user);
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        services.jobs = std::make_shared<NoWorkers>();
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        auto source = store::create_account(*core.store(), dovecot_settings(*dovecot_, dovecot_user), std::nullopt);
        ASSERT_TRUE(source);
        auto added = add_cyrus_account(core, runtime, *accounts, cyrus_user);
        ASSERT_TRUE(added);
        std::optional<contracts::Folder> target;
        for (const auto& [name, folder] : added->folders)
            if (folder.role == contracts::FolderRole::Inbox) target = folder;
        ASSERT_TRUE(target);
        accounts->set_accounts(source->id, added->id);
        std::optional<contracts::ConnectionCheck> check;
        auto dovecot = sign_in(*dovecot_, source->id, dovecot_user, &check);
        ASSERT_TRUE(dovecot && check);
        ASSERT_TRUE(store::record_account_capabilities(*core.store(), source->id, check->capabilities, check->identities));
        ASSERT_TRUE(sync_mail(core, runtime, dovecot, source->id));
        auto folders = wait_on(runtime, list_folders(core, source->id));
        ASSERT_TRUE(folders);
        LocalId inbox;
        for (const auto& folder : *folders)
            if (folder.name == "INBOX") inbox = folder.id;
        const auto sources = ids_in(core, inbox);
        ASSERT_EQ(sources.size(), static_cast<std::size_t>(kCount));
        auto job = wait_on(runtime, queue_mail_transfer(core, sources, target->id, true));
        ASSERT_TRUE(job) << job.error().message;
        job_id = job->id;
        source_id = source->id;
        target_id = added->id;

        // What the killed run did: every item staged, and the first ones stored by the server.
        std::vector<contracts::ImportRequest> stored;
        ASSERT_NO_FATAL_FAILURE(stage_every_item(core, *dovecot, job_id, kStored, stored));
        auto cyrus = accounts->scheduled_provider(added->id);
        ASSERT_TRUE(cyrus && *cyrus);
        auto imported = (*cyrus)->mail()->import_messages(target->remote, stored, {});
        ASSERT_TRUE(imported && imported->size() == stored.size());
    }
    ASSERT_EQ(cyrus_ids(cyrus_user)["INBOX"].size(), static_cast<std::size_t>(kStored));

    {
        ThreadedRuntime runtime;
        auto calls = std::make_shared<MethodCalls>();
        auto accounts = std::make_shared<PeerAccounts>(dovecot_, dovecot_user, cyrus_user, calls);
        accounts->set_accounts(source_id, target_id);
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(wait_for(*started, {job_id}));
        // One look for the batch (again once Cyrus refuses the guarded import, only if the state moved meanwhile).
        EXPECT_LE(calls->of("Email/query"), 2u);
        EXPECT_LE(calls->of("Email/import"), 2u);
        EXPECT_LE(calls->of("Email/get"), 16u);  // the batch's own reads and checks, none a message
    }
    std::multiset<std::string> wanted;
    for (int i = 0; i < kCount; ++i) wanted.insert("<cut-" + std::to_string(i) + "@example.test>");
    EXPECT_EQ(cyrus_ids(cyrus_user)["INBOX"], wanted);
}

// A move of 600 messages inside the account, in three jobs, killed (SIGKILL) at random points of its run and resumed
// each time by a new process: every message ends in the target once and none in its source, the local rows
// themselves moved and counted there, each job done.
TEST_F(CyrusTransferTest, AMoveInsideTheAccountSurvivesKills) {
    const std::string user = "frank";
    const auto all = fill_desk(user, 600, "killed-", "Filed");
    const auto queued = queue_desk_moves(user);
    ASSERT_EQ(queued.moved.size(), all.size());
    ASSERT_EQ(queued.jobs.size(), 3u);

    std::vector<std::string> args{QUILLPOST_CYRUS_PROBE, data_dir_.string(),
                                  queued.account.to_string() + "=" + user, "--"};
    for (auto id : queued.jobs) args.push_back(id.to_string());
    std::mt19937 random(20270101);
    std::uniform_int_distribution<int> pause(150, 1500);
    int kills = 0;
    for (; kills < 4; ++kills)
        if (run_probe_program(args, std::chrono::milliseconds(pause(random))) >= 0) break;  // finished first
    ASSERT_EQ(run_probe_program(args, std::nullopt), 0) << "the probe did not finish the jobs";
    RecordProperty("kills", kills);
    expect_desk_filed(user, all, queued);
}

// A move from Dovecot into Cyrus killed while Cyrus still works on its Email/import: the killed run staged every
// item, and its import lands while the next start is under way, at one of three moments: already at the server as
// the resumed run begins, just before the resumed run's own import, or in the round trip between the import Cyrus
// refuses for its "ifInState" and the one sent without it. Each time the resumed run finds the copies a batch at a
// time (a few queries, where one message at a time takes one or two each) and each message ends once in the target.
TEST_F(CyrusTransferTest, AMoveIntoCyrusResumedWhileItsKilledImportStillLandsGoesOnABatchAtATime) {
    enum class Lands { InFlight, BeforeTheImport, BeforeTheUnguardedImport };
    struct Case {
        const char* name;
        Lands lands;
    };
    constexpr int kCount = 256;
    const std::string cyrus_user = "carol";
    const std::string dovecot_user = "dave";
    for (const Case c : {Case{"InFlight", Lands::InFlight}, Case{"BeforeTheImport", Lands::BeforeTheImport},
                         Case{"BeforeTheUnguardedImport", Lands::BeforeTheUnguardedImport}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path data_dir = data_dir_ / c.name;
        const auto wording = [&c](int i) {
            std::string body = "Line " + std::to_string(i) + " of the landing.\r\n";
            for (int line = 0; line < i % 7; ++line) body += "More " + std::to_string(line) + ".\r\n";
            return "From: Land <land@example.test>\r\nTo: dave@example.test\r\nSubject: " + std::string(c.name) + " " +
                   std::to_string(i) + "\r\nMessage-ID: <" + c.name + "-" + std::to_string(i) +
                   "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\n" + body;
        };
        {
            imap::testing::LmtpDelivery lmtp(dovecot_->lmtp_port);
            for (int i = 0; i < kCount; ++i) lmtp.deliver(address(dovecot_user), wording(i));
        }
        auto setup = sign_in_cyrus(LocalId(1), nullptr, cyrus_user);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, c.name, {}));
        LocalId job_id;
        LocalId source_id;
        LocalId target_id;
        contracts::RemoteRef target_remote;
        std::vector<contracts::ImportRequest> killed_imports;  // what the killed run sent
        {
            ThreadedRuntime runtime;
            auto accounts = std::make_shared<PeerAccounts>(dovecot_, dovecot_user, cyrus_user);
            CoreServices services;
            services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
            services.jobs = std::make_shared<NoWorkers>();
            auto started = wait_on(runtime, start_core_services(data_dir, runtime.where(), std::move(services)));
            ASSERT_TRUE(started) << started.error().message;
            Core& core = *started;
            auto source = store::create_account(*core.store(), dovecot_settings(*dovecot_, dovecot_user), std::nullopt);
            ASSERT_TRUE(source);
            auto added = add_cyrus_account(core, runtime, *accounts, cyrus_user);
            ASSERT_TRUE(added && added->folders.contains(c.name));
            const contracts::Folder target = added->folders[c.name];
            target_remote = target.remote;
            accounts->set_accounts(source->id, added->id);
            std::optional<contracts::ConnectionCheck> check;
            auto dovecot = sign_in(*dovecot_, source->id, dovecot_user, &check);
            ASSERT_TRUE(dovecot && check);
            ASSERT_TRUE(
                store::record_account_capabilities(*core.store(), source->id, check->capabilities, check->identities));
            ASSERT_TRUE(sync_mail(core, runtime, dovecot, source->id));
            auto folders = wait_on(runtime, list_folders(core, source->id));
            ASSERT_TRUE(folders);
            LocalId inbox;
            for (const auto& folder : *folders)
                if (folder.name == "INBOX") inbox = folder.id;
            const auto sources = ids_in(core, inbox);
            ASSERT_EQ(sources.size(), static_cast<std::size_t>(kCount));
            auto job = wait_on(runtime, queue_mail_transfer(core, sources, target.id, true));
            ASSERT_TRUE(job) << job.error().message;
            job_id = job->id;
            source_id = source->id;
            target_id = added->id;
            ASSERT_NO_FATAL_FAILURE(
                stage_every_item(core, *dovecot, job_id, static_cast<std::size_t>(kCount), killed_imports));
        }

        // The killed run's import, sent on a connection of its own.
        auto killed_calls = std::make_shared<MethodCalls>();
        auto killed = sign_in_cyrus(target_id, nullptr, cyrus_user, killed_calls);
        ASSERT_NE(killed, nullptr);
        std::atomic<bool> landed{false};
        const auto land = [&] {
            auto imported = killed->mail()->import_messages(target_remote, killed_imports, {});
            EXPECT_TRUE(imported && imported->size() == killed_imports.size());
            landed = true;
        };
        std::thread in_flight;
        if (c.lands == Lands::InFlight) {
            in_flight = std::thread(land);
            while (killed_calls->of("Email/import") == 0 && !landed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            ThreadedRuntime runtime;
            auto calls = std::make_shared<MethodCalls>();
            const int before_import = c.lands == Lands::BeforeTheImport            ? 1
                                      : c.lands == Lands::BeforeTheUnguardedImport ? 2
                                                                                   : 0;
            std::atomic<int> imports{0};
            calls->before_send = [&](std::string_view method) {
                if (method == "Email/import" && ++imports == before_import) land();
            };
            auto accounts = std::make_shared<PeerAccounts>(dovecot_, dovecot_user, cyrus_user, calls);
            accounts->set_accounts(source_id, target_id);
            CoreServices services;
            services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
            auto started = wait_on(runtime, start_core_services(data_dir, runtime.where(), std::move(services)));
            ASSERT_TRUE(started) << started.error().message;
            EXPECT_TRUE(wait_for(*started, {job_id}));
            if (in_flight.joinable()) in_flight.join();
            EXPECT_TRUE(landed) << "the killed run's import never landed";
            EXPECT_LE(calls->of("Email/query"), 3u);
            EXPECT_LE(calls->of("Email/import"), 3u);
        }
        if (in_flight.joinable()) in_flight.join();
        std::multiset<std::string> wanted;
        for (int i = 0; i < kCount; ++i) wanted.insert("<" + std::string(c.name) + "-" + std::to_string(i) + "@example.test>");
        EXPECT_EQ(cyrus_ids(cyrus_user)[c.name], wanted);
    }
}

}  // namespace
}  // namespace quillpost::core::peer
