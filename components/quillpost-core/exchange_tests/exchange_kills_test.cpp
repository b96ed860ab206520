// A move of 600 messages inside one Exchange (EWS) or Microsoft 365 (Graph) account, in three jobs, killed (SIGKILL)
// at random points of its run and resumed each time by a new process (the probe program): every message ends in the
// target once and none in its source on the server, the local rows themselves moved and counted there, each job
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
    std::vector<LocalId> moved;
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

    // With a Core whose jobs do not run: the account added and synchronised, and every message of the folder
    // `source` queued for a move into `target`, as the window's Move queues it. The Core stops before any job runs.
    Queued queue_moves(const contracts::AccountSettings& settings,
                       const std::function<std::optional<SignedIn>(LocalId)>& sign_in, std::string_view source,
                       std::string_view target) {
        Queued queued;
        ThreadedRuntime runtime;
        auto accounts = std::make_shared<OneAccount>();
        CoreServices services;
        services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
        services.jobs = std::make_shared<NoWorkers>();
        auto started = run_to_end(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        EXPECT_TRUE(started) << started.error().message;
        if (!started) return queued;
        Core& core = *started;
        auto account = add_synced_account(core, runtime, *accounts, settings, sign_in);
        if (!account) return queued;
        queued.account = *account;
        queued.source = folder_named(core, runtime, *account, source);
        queued.target = folder_named(core, runtime, *account, target);
        queued.moved = folder_message_ids(core, queued.source);
        auto jobs = run_to_end(runtime, queue_message_moves(core, queued.moved, queued.target));
        EXPECT_TRUE(jobs) << jobs.error().message;
        if (jobs)
            for (const auto& job : *jobs) queued.jobs.push_back(job.id);
        return queued;
    }

    // The probe run and killed, at most four times, then run to its end. Each kill comes a random few milliseconds
    // after the server received the run's first to fourth placement request (`placements` counts them): the server
    // has carried it out, or is about to, while the probe has not recorded its answer.
    void run_with_kills(const std::string& kind, const std::string& url, const std::string& ca_pem,
                        const Queued& queued, const std::function<std::size_t()>& placements) {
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
        RecordProperty("kills", kills);
        EXPECT_GE(kills, 1) << "no kill came during the move";
    }

    // A Core started anew: the moved rows themselves in the target, none left in the source, both counted so, and
    // every job done without a failed item.
    void expect_rows_moved(const Queued& queued) {
        ThreadedRuntime runtime;
        CoreServices services;
        services.jobs = std::make_shared<NoWorkers>();
        auto started = run_to_end(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        Core& core = *started;
        EXPECT_EQ(folder_message_ids(core, queued.target), queued.moved);
        EXPECT_TRUE(folder_message_ids(core, queued.source).empty());
        auto folders = run_to_end(runtime, list_folders(core, queued.account));
        ASSERT_TRUE(folders);
        for (const auto& folder : *folders) {
            if (folder.id == queued.target) EXPECT_EQ(folder.counts.total, static_cast<std::uint32_t>(kMessages));
            if (folder.id == queued.source) EXPECT_EQ(folder.counts.total, 0u);
        }
        for (auto id : queued.jobs) {
            auto job = store::get_job_record(*core.store(), id);
            ASSERT_TRUE(job);
            EXPECT_EQ(job->state, JobState::Done);
            EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u);
        }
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

TEST_F(ExchangeKillsTest, AMoveInsideAnExchangeAccountSurvivesKills) {
    ews::testing::FakeEwsServer server(ews::testing::FakeAuth::Basic, kEwsUser, kEwsPassword);
    const auto inbox = server.folder_id("inbox");
    const auto archive = server.add_folder(server.folder_id("msgfolderroot"), "Archive");
    for (int i = 0; i < kMessages; ++i)
        server.add_item(inbox, "Note " + std::to_string(i),
                        "From: Ledger <ledger@example.test>\r\nTo: alice@contoso.example\r\nSubject: Note " +
                            std::to_string(i) + "\r\nMessage-ID: <killed-" + std::to_string(i) +
                            "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\nEntry.\r\n");
    // Exchange lists the moved items larger, as it counts properties the move adds.
    server.grow_placed_items(96);
    const auto queued = queue_moves(
        ews_settings(server.url()), [&](LocalId id) { return sign_in_ews(id, server.url(), server.ca_pem()); },
        "Inbox", "Archive");
    ASSERT_EQ(queued.moved.size(), static_cast<std::size_t>(kMessages));
    ASSERT_EQ(queued.jobs.size(), 3u);

    run_with_kills("ews", server.url(), server.ca_pem(), queued, [&] {
        return server.requests("MoveItem") + server.requests("GetItem") + server.requests("FindItem");
    });
    const auto filed = count_by_message_id(server.item_ids(archive), [&](const std::string& id) {
        return server.item(id)->message_id;
    });
    EXPECT_EQ(filed.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : filed) EXPECT_EQ(count, 1) << message_id;
    EXPECT_TRUE(server.item_ids(inbox).empty());
    EXPECT_TRUE(server.violations().empty());
    expect_rows_moved(queued);
}

TEST_F(ExchangeKillsTest, AMoveInsideAMicrosoftMailboxSurvivesKills) {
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
    const auto queued = queue_moves(
        graph_settings(), [&](LocalId id) { return sign_in_graph(id, fake.base_url(), fake.ca_pem()); }, "Inbox",
        "Projects");
    ASSERT_EQ(queued.moved.size(), static_cast<std::size_t>(kMessages));
    ASSERT_EQ(queued.jobs.size(), 3u);

    run_with_kills("graph", fake.base_url(), fake.ca_pem(), queued, [&] { return fake.requests("POST", "/$batch"); });
    std::vector<std::string> in_projects, in_inbox;
    for (const auto& id : fake.message_ids()) {
        const auto folder = fake.folder_of(id);
        if (folder == projects) in_projects.push_back(id);
        if (folder == inbox) in_inbox.push_back(id);
    }
    const auto filed = count_by_message_id(in_projects, [&](const std::string& id) {
        return fake.message(id)->internet_message_id;
    });
    EXPECT_EQ(filed.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : filed) EXPECT_EQ(count, 1) << message_id;
    EXPECT_TRUE(in_inbox.empty());
    expect_rows_moved(queued);
}

}  // namespace exchange_kills
}  // namespace quillpost::core::peer
