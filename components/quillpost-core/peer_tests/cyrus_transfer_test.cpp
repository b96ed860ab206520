// A verified transfer of 200 messages from an account of a private Dovecot to a JMAP account of a private Cyrus,
// then a move of some of them between two Cyrus folders, run by the Core's job worker: in the end the server holds
// each message once where it belongs, as another IMAP client of the Cyrus sees it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>

#include "peer/cyrus.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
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

constexpr int kMessages = 200;
constexpr std::size_t kPerJob = 50;
constexpr int kMoved = 20;
const std::string kCyrusUser = "hank";

const jmap::testing::CyrusPeer& cyrus() {
    static const jmap::testing::CyrusPeer peer = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return peer;
}

std::shared_ptr<contracts::AccountProvider> sign_in_cyrus(LocalId account,
                                                          std::optional<contracts::ConnectionCheck>* check = nullptr) {
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus().ca_pem};
    auto provider = jmap::make_jmap_provider(account, options);
    auto checked = provider->check_connection(contracts::CredentialsPassword{kCyrusUser, "secret"},
                                              jmap::jmap_account_settings(kCyrusUser + "@localhost",
                                                                          {{"jmap_session_url", cyrus().url("/jmap/")}}),
                                              {});
    if (!checked) return nullptr;
    if (check) *check = *checked;
    return provider;
}

// The Core's live providers: the Dovecot account's and the Cyrus account's.
class PeerAccounts final : public AccountSync {
  public:
    PeerAccounts(const imap::testing::DovecotPeer& dovecot, std::string dovecot_user)
        : dovecot_(dovecot), dovecot_user_(std::move(dovecot_user)) {}

    void set_accounts(LocalId dovecot_account, LocalId cyrus_account) {
        std::lock_guard lock(mutex_);
        dovecot_account_ = dovecot_account;
        cyrus_account_ = cyrus_account;
    }
    std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        LocalId account) override {
        std::lock_guard lock(mutex_);
        if (auto found = providers_.find(account); found != providers_.end()) return found->second;
        std::shared_ptr<contracts::AccountProvider> provider;
        if (account == dovecot_account_) provider = sign_in(dovecot_, account, dovecot_user_);
        if (account == cyrus_account_) provider = sign_in_cyrus(account);
        if (provider) providers_[account] = provider;
        return provider;
    }
    std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }

  private:
    const imap::testing::DovecotPeer& dovecot_;
    std::string dovecot_user_;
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

// The Message-IDs of the Cyrus user's messages per IMAP folder, repeats kept.
std::map<std::string, std::multiset<std::string>> cyrus_ids() {
    const std::string command = "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " +
                                std::to_string(cyrus().imap_port) + " " + kCyrusUser + " state";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::map<std::string, std::multiset<std::string>> ids;
    std::istringstream lines(out);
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

}  // namespace
}  // namespace quillpost::core::peer
