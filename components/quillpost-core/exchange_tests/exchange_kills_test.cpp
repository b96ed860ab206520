// A move of 600 messages inside one Exchange (EWS) or Microsoft 365 (Graph) account, in three jobs, then a copy of
// them back, and a move of 600 out of a Microsoft 365 mailbox into Local Folders, each killed (SIGKILL) at points of
// its run and resumed each time by a new process (the probe program): every message ends in the target once (and,
// moved, none in its source) on the server, the local rows themselves moved, or copied, and counted there, each job
// done. The fake server runs in this test's process, which no kill reaches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "exchange_accounts.hpp"
#include "fakes/fake_ews_server.hpp"
#include "fakes/fake_graph.hpp"
#include "probe_jobs.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core::peer {
namespace exchange_kills {

using contracts::JobState;
using contracts::LocalId;

constexpr int kMessages = 600;  // three jobs of at most 256
constexpr int kMostKills = 4;

class NoWorkers final : public JobRunner {
  public:
    void start_job(const Core&, LocalId) override {}
};

struct Queued {
    LocalId account, source, target;
    bool move = true;
    std::vector<LocalId> sources;  // the rows queued, in the source folder
    std::vector<LocalId> jobs;
};

class ExchangeKillsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillpost-exchange-kills-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }

    // A Core on the data folder whose jobs do not run, and `work` run with it before it stops.
    void with_idle_core(const std::function<void(Core&, ThreadedRuntime&, OneAccount&)>& work) {
        ThreadedRuntime runtime;
        auto accounts = std::make_shared<OneAccount>();
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        services.jobs = std::make_shared<NoWorkers>();
        auto started = run_to_end(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        work(*started, runtime, *accounts);
    }

    // The account added and synchronised; its folders `source` and `target`.
    Queued add_account(const contracts::AccountSettings& settings,
                       const std::function<std::optional<SignedIn>(LocalId)>& sign_in, std::string_view source,
                       std::string_view target) {
        Queued added;
        with_idle_core([&](Core& core, ThreadedRuntime& runtime, OneAccount& accounts) {
            auto account = add_synced_account(core, runtime, accounts, settings, sign_in);
            if (!account) return;
            added.account = *account;
            added.source = folder_named(core, runtime, *account, source);
            added.target = folder_named(core, runtime, *account, target);
        });
        return added;
    }

    // Every message of the account's source folder queued for a move into its target, or for a copy of the
    // target's back, as the window queues the action, by a Core that stops before any job runs.
    Queued queue_all(const Queued& account, bool move) {
        const LocalId from = move ? account.source : account.target;
        const LocalId to = move ? account.target : account.source;
        Queued queued{account.account, from, to, move, {}, {}};
        with_idle_core([&](Core& core, ThreadedRuntime& runtime, OneAccount&) {
            queued.sources = folder_message_ids(core, from);
            auto jobs = run_to_end(runtime, queue_mail_transfers(core, queued.sources, to, move));
            ASSERT_TRUE(jobs) << jobs.error().message;
            for (const auto& job : *jobs) queued.jobs.push_back(job.id);
        });
        return queued;
    }

    // The probe run and killed, at most four times, then run to its end. Each kill comes a random few milliseconds
    // after the server received the run's first to fourth placement request (`placements` counts them): the server
    // has carried it out, or is about to, while the probe has not recorded its answer.
    void run_with_kills(const std::string& kind, const std::string& url, const std::string& ca_pem,
                        const Queued& queued, const std::function<std::size_t()>& placements) {
        ASSERT_EQ(queued.sources.size(), static_cast<std::size_t>(kMessages));
        ASSERT_EQ(queued.jobs.size(), 3u);
        const auto ca_file = data_dir_ / "ca.pem";
        std::ofstream(ca_file) << ca_pem;
        std::vector<std::string> args{QUILLPOST_EXCHANGE_PROBE, data_dir_.string(), kind, url, ca_file.string(),
                                      queued.account.to_string(), "--"};
        for (auto id : queued.jobs) args.push_back(id.to_string());
        std::mt19937 random(20270101);
        std::uniform_int_distribution<std::size_t> requests(1, 4);
        std::uniform_int_distribution<int> delay_ms(0, 20);
        int kills = 0;
        for (; kills < kMostKills; ++kills) {
            const std::size_t kill_at = placements() + requests(random);
            const auto delay = std::chrono::milliseconds(delay_ms(random));
            std::optional<std::chrono::steady_clock::time_point> due;
            const int status = run_probe_program_until(args, [&] {
                if (!due && placements() >= kill_at) due = std::chrono::steady_clock::now() + delay;
                return due && std::chrono::steady_clock::now() >= *due;
            });
            if (status >= 0) break;  // finished first
        }
        EXPECT_EQ(run_probe_program(args, std::nullopt), 0) << "the probe did not finish the jobs";
        RecordProperty(queued.move ? "kills during the move" : "kills during the copy", kills);
        EXPECT_GE(kills, 1) << "no kill came during the move";
    }

    // A Core started anew: the moved rows themselves in the target and none left in the source, or for a copy
    // the source rows kept and as many new ones in the target; both folders counted so, and every job done without
    // a failed item.
    void expect_rows_placed(const Queued& queued) {
        with_idle_core([&](Core& core, ThreadedRuntime& runtime, OneAccount&) {
            const auto in_target = folder_message_ids(core, queued.target);
            const auto in_source = folder_message_ids(core, queued.source);
            if (queued.move) {
                EXPECT_EQ(in_target, queued.sources);
                EXPECT_TRUE(in_source.empty());
            } else {
                EXPECT_EQ(in_source, queued.sources);
                EXPECT_EQ(in_target.size(), queued.sources.size());
            }
            auto folders = run_to_end(runtime, list_folders(core, queued.account));
            ASSERT_TRUE(folders);
            for (const auto& folder : *folders) {
                if (folder.id == queued.target) EXPECT_EQ(folder.counts.total, in_target.size());
                if (folder.id == queued.source) EXPECT_EQ(folder.counts.total, in_source.size());
            }
            for (auto id : queued.jobs) {
                auto job = store::get_job_record(*core.store(), id);
                ASSERT_TRUE(job);
                EXPECT_EQ(job->state, JobState::Done);
                EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u);
            }
        });
    }

    std::filesystem::path data_dir_;
};

// Message-ID -> how many messages of the folder carry it, as the server holds them.
template <class Ids, class MessageId>
std::map<std::string, int> count_by_message_id(const Ids& ids, const MessageId& message_id) {
    std::map<std::string, int> out;
    for (const auto& id : ids) ++out[message_id(id)];
    return out;
}

TEST_F(ExchangeKillsTest, AMoveAndACopyInsideAnExchangeAccountSurviveKills) {
    ews::testing::FakeEwsServer server(ews::testing::FakeAuth::Basic, kEwsUser, kEwsPassword);
    const auto inbox = server.folder_id("inbox");
    const auto archive = server.add_folder(server.folder_id("msgfolderroot"), "Archive");
    for (int i = 0; i < kMessages; ++i)
        server.add_item(inbox, "Note " + std::to_string(i),
                        "From: Ledger <ledger@example.test>\r\nTo: alice@contoso.example\r\nSubject: Note " +
                            std::to_string(i) + "\r\nMessage-ID: <killed-" + std::to_string(i) +
                            "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\nEntry.\r\n");
    // Exchange lists the items it places larger, as it counts properties the move or copy adds.
    server.grow_placed_items(96);
    const auto account = add_account(
        ews_settings(server.url()), [&](LocalId id) { return sign_in_ews(id, server.url(), server.ca_pem()); },
        "Inbox", "Archive");
    ASSERT_NE(account.account, LocalId());
    const auto held = [&](const std::string& folder) {
        return count_by_message_id(server.item_ids(folder), [&](const std::string& id) {
            return server.item(id)->message_id;
        });
    };
    const auto placements = [&] {
        return server.requests("MoveItem") + server.requests("CopyItem") + server.requests("GetItem") +
               server.requests("FindItem");
    };

    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "the move" : "the copy back");
        const auto queued = queue_all(account, move);
        ASSERT_NO_FATAL_FAILURE(run_with_kills("ews", server.url(), server.ca_pem(), queued, placements));
        const auto filed = held(archive);
        EXPECT_EQ(filed.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [message_id, count] : filed) EXPECT_EQ(count, 1) << message_id;
        EXPECT_EQ(held(inbox), move ? decltype(filed)() : filed);
        expect_rows_placed(queued);
    }
    EXPECT_TRUE(server.violations().empty());
}

TEST_F(ExchangeKillsTest, AMoveAndACopyInsideAMicrosoftMailboxSurviveKills) {
    graph::fakes::FakeGraph fake(kGraphUser, kGraphMail);
    // Each process signs in anew and asks for "token-1" first; the later ones are there for expiries.
    for (int i = 1; i <= 4; ++i) fake.accept_token("token-" + std::to_string(i));
    const auto inbox = fake.add_folder("Inbox", std::nullopt, "inbox");
    const auto projects = fake.add_folder("Projects");
    for (int i = 0; i < kMessages; ++i) {
        graph::fakes::FakeMessage message{.subject = "Note " + std::to_string(i)};
        message.internet_message_id = "<killed-" + std::to_string(i) + "@contoso.test>";
        fake.add_message(inbox, message);
    }
    const auto account = add_account(
        graph_settings(), [&](LocalId id) { return sign_in_graph(id, fake.base_url(), fake.ca_pem()); }, "Inbox",
        "Projects");
    ASSERT_NE(account.account, LocalId());
    const auto held = [&](const std::string& folder) {
        std::vector<std::string> ids;
        for (const auto& id : fake.message_ids())
            if (fake.folder_of(id) == folder) ids.push_back(id);
        return count_by_message_id(ids, [&](const std::string& id) { return fake.message(id)->internet_message_id; });
    };

    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "the move" : "the copy back");
        const auto queued = queue_all(account, move);
        ASSERT_NO_FATAL_FAILURE(run_with_kills("graph", fake.base_url(), fake.ca_pem(), queued,
                                               [&] { return fake.requests("POST", "/$batch"); }));
        const auto filed = held(projects);
        EXPECT_EQ(filed.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [message_id, count] : filed) EXPECT_EQ(count, 1) << message_id;
        EXPECT_EQ(held(inbox), move ? decltype(filed)() : filed);
        expect_rows_placed(queued);
    }
}

// The same for a move of the mailbox's messages into Local Folders: each read 20 to a batch, stored here, checked
// and then moved into Deleted Items, with kills after the first batches of a run. Every message ends in the local
// Inbox once and in Deleted Items once, none in the Inbox of the mailbox.
TEST_F(ExchangeKillsTest, AMoveOutOfAMicrosoftMailboxIntoLocalFoldersSurvivesKills) {
    graph::fakes::FakeGraph fake(kGraphUser, kGraphMail);
    for (int i = 1; i <= 4; ++i) fake.accept_token("token-" + std::to_string(i));
    const auto inbox = fake.add_folder("Inbox", std::nullopt, "inbox");
    const auto deleted = fake.add_folder("Deleted Items", std::nullopt, "deleteditems");
    for (int i = 0; i < kMessages; ++i) {
        graph::fakes::FakeMessage message{.subject = "Note " + std::to_string(i)};
        message.internet_message_id = "<killed-" + std::to_string(i) + "@contoso.test>";
        fake.add_message(inbox, message);
    }
    auto account = add_account(
        graph_settings(), [&](LocalId id) { return sign_in_graph(id, fake.base_url(), fake.ca_pem()); }, "Inbox",
        "Deleted Items");
    ASSERT_NE(account.account, LocalId());
    with_idle_core([&](Core& core, ThreadedRuntime& runtime, OneAccount&) {
        account.target = folder_named(core, runtime, core.local_account_id(), "Inbox");
    });
    const auto held = [&](const std::string& folder) {
        std::vector<std::string> ids;
        for (const auto& id : fake.message_ids())
            if (fake.folder_of(id) == folder) ids.push_back(id);
        return count_by_message_id(ids, [&](const std::string& id) { return fake.message(id)->internet_message_id; });
    };

    const auto queued = queue_all(account, true);
    ASSERT_NO_FATAL_FAILURE(run_with_kills("graph", fake.base_url(), fake.ca_pem(), queued,
                                           [&] { return fake.requests("POST", "/$batch"); }));
    EXPECT_TRUE(held(inbox).empty());
    const auto removed = held(deleted);
    EXPECT_EQ(removed.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : removed) EXPECT_EQ(count, 1) << message_id;
    with_idle_core([&](Core& core, ThreadedRuntime&, OneAccount&) {
        auto stored = store::read_with(
            *core.store(), [&](sqlite3& db) -> std::expected<std::vector<std::string>, store::StoreError> {
                auto read = store::query_rows(db, "SELECT message_id FROM messages WHERE folder_id=?1", {queued.target},
                                              [](const store::Row& row) { return row.get<std::string>(0); });
                if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
                return std::move(*read);
            });
        ASSERT_TRUE(stored);
        std::map<std::string, int> here;
        for (const auto& id : *stored) ++here[id];
        EXPECT_EQ(here.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [message_id, count] : here) EXPECT_EQ(count, 1) << message_id;
        EXPECT_TRUE(folder_message_ids(core, queued.source).empty());
        for (auto id : queued.jobs) {
            auto job = store::get_job_record(*core.store(), id);
            ASSERT_TRUE(job);
            EXPECT_EQ(job->state, JobState::Done);
            EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u);
        }
    });
}

}  // namespace exchange_kills
}  // namespace quillpost::core::peer
