// A verified transfer of 200 messages from an account of a private Dovecot to a JMAP account of a private Cyrus,
// then a move of some of them between two Cyrus folders, run by the Core's job worker: in the end the server holds
// each message once where it belongs, as another IMAP client of the Cyrus sees it. A move of some hundreds inside
// one Cyrus account is the server's own, a few requests a job, and doubles nothing after an answer lost.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "dovecot/interposed_provider.hpp"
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
#include "quillpost/store/query.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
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
const std::string kCyrusUser = "hank";

const jmap::testing::CyrusPeer& cyrus() {
    static const jmap::testing::CyrusPeer peer = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return peer;
}

// The JMAP method calls of the providers that count them, by method.
class MethodCalls {
  public:
    void count(std::string_view method) {
        std::lock_guard lock(mutex_);
        ++counts_[std::string(method)];
    }
    std::size_t of(const std::string& method) {
        std::lock_guard lock(mutex_);
        return counts_[method];
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

std::shared_ptr<contracts::AccountProvider> sign_in_cyrus(LocalId account,
                                                          std::optional<contracts::ConnectionCheck>* check = nullptr,
                                                          const std::string& user = kCyrusUser,
                                                          std::shared_ptr<MethodCalls> calls = nullptr) {
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus().ca_pem};
    if (calls) options.http.on_method_call = [calls](std::string_view method) { calls->count(method); };
    auto provider = jmap::make_jmap_provider(account, options);
    auto checked = provider->check_connection(contracts::CredentialsPassword{user, "secret"},
                                              jmap::jmap_account_settings(user + "@localhost",
                                                                          {{"jmap_session_url", cyrus().url("/jmap/")}}),
                                              {});
    if (!checked) return nullptr;
    if (check) *check = *checked;
    return provider;
}

// The Core's live providers: the Dovecot account's and the Cyrus account's.
class PeerAccounts final : public AccountSync {
  public:
    PeerAccounts(const imap::testing::DovecotPeer& dovecot, std::string dovecot_user,
                 std::string cyrus_user = kCyrusUser, std::shared_ptr<MethodCalls> calls = nullptr)
        : dovecot_(dovecot), dovecot_user_(std::move(dovecot_user)), cyrus_user_(std::move(cyrus_user)),
          calls_(std::move(calls)) {}

    void set_accounts(LocalId dovecot_account, LocalId cyrus_account) {
        std::lock_guard lock(mutex_);
        dovecot_account_ = dovecot_account;
        cyrus_account_ = cyrus_account;
    }
    // The Cyrus account's provider refuses the messages this names when the server is to place them.
    void refuse_placements(
        std::function<std::optional<contracts::ProviderError>(const contracts::ServerPlacementRequest&)> refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = std::move(refuse);
    }
    std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        LocalId account) override {
        std::lock_guard lock(mutex_);
        if (auto found = providers_.find(account); found != providers_.end()) return found->second;
        std::shared_ptr<contracts::AccountProvider> provider;
        if (account == dovecot_account_) provider = sign_in(dovecot_, account, dovecot_user_);
        if (account == cyrus_account_) provider = sign_in_cyrus(account, nullptr, cyrus_user_, calls_);
        if (provider && account == cyrus_account_ && refuse_) {
            auto interposed = std::make_shared<sync::testing::InterposedProvider>(provider);
            interposed->refuse_placement = refuse_;
            provider = interposed;
        }
        if (provider) providers_[account] = provider;
        return provider;
    }
    std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }

  private:
    const imap::testing::DovecotPeer& dovecot_;
    std::string dovecot_user_;
    std::string cyrus_user_;
    std::shared_ptr<MethodCalls> calls_;
    std::function<std::optional<contracts::ProviderError>(const contracts::ServerPlacementRequest&)> refuse_;
    std::mutex mutex_;
    LocalId dovecot_account_;
    LocalId cyrus_account_;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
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
    auto accounts = std::make_shared<PeerAccounts>(*dovecot_, "alice");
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

// A move of some hundreds inside one Cyrus account, in jobs of 256, is the server's own: each job costs one Email/set
// and one Email/get a chunk of the session's limits, nothing is downloaded or imported, and the local rows themselves
// land in the target, counted there. Half of the first job had been placed once already and its answer lost (the
// process killed before the receipt): the jobs run after a restart place each message once.
TEST_F(CyrusTransferTest, AMoveInsideTheAccountCostsRequestsPerChunkAndDoublesNothingAfterALostAnswer) {
    constexpr std::size_t kCount = 300;
    const std::string user = "gina";
    std::size_t set_chunk = 0;
    std::size_t get_chunk = 0;
    {
        auto setup = sign_in_cyrus(LocalId(1), nullptr, user);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Desk", {}));
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Filed", {}));
        auto connection = std::static_pointer_cast<jmap::JmapProvider>(setup)->session();
        ASSERT_TRUE(connection);
        set_chunk = (*connection)->session.max_objects_in_set;
        get_chunk = (*connection)->session.max_objects_in_get;
    }
    cyrus_mail(user, "bulk Desk " + std::to_string(kCount) + " inside-");
    std::multiset<std::string> all;
    for (std::size_t i = 0; i < kCount; ++i) all.insert("<inside-" + std::to_string(i) + "@example.test>");
    ASSERT_EQ(cyrus_ids(user)["Desk"], all);

    LocalId account;
    LocalId desk;
    LocalId filed;
    std::vector<LocalId> moved;
    std::vector<LocalId> jobs;
    std::vector<std::size_t> job_sizes;
    {
        ThreadedRuntime runtime;
        auto accounts = std::make_shared<PeerAccounts>(*dovecot_, "alice", user);
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        services.jobs = std::make_shared<NoWorkers>();
        auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        auto added = add_cyrus_account(core, runtime, *accounts, user);
        ASSERT_TRUE(added && added->folders.contains("Desk") && added->folders.contains("Filed"));
        account = added->id;
        desk = added->folders["Desk"].id;
        filed = added->folders["Filed"].id;
        const contracts::RemoteRef desk_remote = added->folders["Desk"].remote;
        const contracts::RemoteRef filed_remote = added->folders["Filed"].remote;
        auto provider = accounts->scheduled_provider(account);
        ASSERT_TRUE(provider && *provider);
        moved = ids_in(core, desk);
        ASSERT_EQ(moved.size(), kCount);
        for (std::size_t from = 0; from < moved.size(); from += kMaxActionMessages) {
            const auto last = std::min(moved.size(), from + kMaxActionMessages);
            std::vector<LocalId> chunk(moved.begin() + static_cast<std::ptrdiff_t>(from),
                                       moved.begin() + static_cast<std::ptrdiff_t>(last));
            auto job = wait_on(runtime, queue_message_move(core, chunk, filed));
            ASSERT_TRUE(job && *job) << (job ? "no job" : job.error().message);
            jobs.push_back((*job)->id);
            job_sizes.push_back(chunk.size());
        }

        // What the engine does up to the server's answer for every item of the first job; the server then moves
        // half of them, and the answer never comes back.
        std::vector<std::uint32_t> seqs(job_sizes.front());
        for (std::uint32_t seq = 0; seq < seqs.size(); ++seq) seqs[seq] = seq;
        auto starts = store::begin_server_placement(*core.store(), jobs.front(), seqs);
        ASSERT_TRUE(starts);
        auto journal = store::read_transfer_journal(*core.store(), jobs.front());
        ASSERT_TRUE(journal);
        std::vector<contracts::ServerPlacementRequest> half;
        for (std::uint32_t seq = 0; seq < seqs.size(); seq += 2)
            half.push_back({(*journal)[seq].source.remote, (*journal)[seq].source.size, (*starts)[seq].message_id,
                            false, desk_remote});
        auto placed = (*provider)->mail()->place_on_server(half, filed_remote, true, {}, {});
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(cyrus_ids(user)["Filed"].size(), half.size());
    }

    ThreadedRuntime runtime;
    auto calls = std::make_shared<MethodCalls>();
    auto accounts = std::make_shared<PeerAccounts>(*dovecot_, "alice", user, calls);
    accounts->set_accounts(LocalId(), account);
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    ASSERT_TRUE(wait_for(core, jobs));

    auto on_server = cyrus_ids(user);
    EXPECT_EQ(on_server["Filed"], all);
    EXPECT_TRUE(on_server["Desk"].empty());
    EXPECT_EQ(ids_in(core, filed), moved);
    EXPECT_TRUE(ids_in(core, desk).empty());
    EXPECT_EQ(folder_total(core, filed), static_cast<std::int64_t>(kCount));
    EXPECT_EQ(folder_total(core, desk), 0);
    std::size_t sets = 0;
    std::size_t gets = 0;
    for (std::size_t size : job_sizes) {
        sets += (size + set_chunk - 1) / set_chunk;
        gets += (size + get_chunk - 1) / get_chunk;
    }
    EXPECT_EQ(calls->of("Email/set"), sets);
    EXPECT_EQ(calls->of("Email/get"), gets);
    EXPECT_EQ(calls->of("Email/import"), 0u);
}

// A copy inside one Cyrus account files each email in the target as well, under the same id: the store keeps one
// row for it, listed in both folders and counted in each, where a row of its own would list it twice in the target
// once a round filed the email there too.
TEST_F(CyrusTransferTest, ACopyInsideTheAccountKeepsOneRowListedInBothFolders) {
    constexpr std::size_t kCount = 30;
    const std::string user = "erin";
    {
        auto setup = sign_in_cyrus(LocalId(1), nullptr, user);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Desk", {}));
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Copies", {}));
    }
    cyrus_mail(user, "bulk Desk " + std::to_string(kCount) + " copied-");
    std::multiset<std::string> all;
    for (std::size_t i = 0; i < kCount; ++i) all.insert("<copied-" + std::to_string(i) + "@example.test>");

    ThreadedRuntime runtime;
    auto calls = std::make_shared<MethodCalls>();
    auto accounts = std::make_shared<PeerAccounts>(*dovecot_, "alice", user, calls);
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
    {
        auto setup = sign_in_cyrus(LocalId(1), nullptr, user);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Desk", {}));
        ASSERT_TRUE(setup->mail()->create_folder(std::nullopt, "Filed", {}));
    }
    cyrus_mail(user, "bulk Desk " + std::to_string(kCount) + " refused-");

    ThreadedRuntime runtime;
    auto accounts = std::make_shared<PeerAccounts>(*dovecot_, "alice", user);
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

}  // namespace
}  // namespace quillpost::core::peer
