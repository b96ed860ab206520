// The sync engine's mail round over the Graph provider, killed with SIGKILL while it synchronises: the rounds after
// it bring the store to the mailbox's state with no message lost and none stored twice. The round runs in a child
// process (this binary again, running only GraphSyncChild.RunsMailRounds), so that nothing of it survives the kill.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_tokens.hpp"
#include "mailbox_state.hpp"
#include "quillpost/graph/graph_provider.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"

extern char** environ;

namespace quillpost::graph {
namespace kill_test {

using namespace sync::testing;
using fakes::FakeGraph;
using fakes::FakeMessage;

constexpr const char* kUser = "5f2406de-87d3-49ed-44d7-43e19a83e5bd";
constexpr auto kChildLimit = std::chrono::seconds(30);

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The child: mail rounds on the store until one completes.
TEST(GraphSyncChild, RunsMailRounds) {
    const auto dir = env("QUILLPOST_GRAPH_CHILD_STORE");
    if (dir.empty()) GTEST_SKIP() << "started by GraphSyncKill only";
    std::ifstream ca_file(env("QUILLPOST_GRAPH_CHILD_CA"));
    const std::string ca((std::istreambuf_iterator<char>(ca_file)), std::istreambuf_iterator<char>());
    auto opened = store::open_store(dir);
    ASSERT_TRUE(opened);
    const contracts::LocalId account(std::stoll(env("QUILLPOST_GRAPH_CHILD_ACCOUNT")));
    GraphProviderOptions options;
    options.base_url = env("QUILLPOST_GRAPH_CHILD_BASE");
    options.extra_trust_anchors_pem = {ca};
    auto provider =
        make_graph_provider(GraphSignIn{account, kUser, std::make_shared<fakes::FakeTokenSource>(), true}, options);
    ASSERT_TRUE(provider);

    Runtime runtime;
    store::StorageWorker worker{*opened, runtime.pool.get_executor()};
    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers{clock};
    sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher{sender};
    sync::RoundState state;
    sync::RoundSteps steps;
    sync::RoundContext round{worker,    *provider, account,
                             publisher, state,     sync::ProviderCallScope{runtime.pool.get_executor(), &timers}};
    auto done = await_on(runtime, steps.reconcile_mail(round));
    ASSERT_TRUE(done) << sync::sync_store_error_text(done.error());
}

class GraphSyncKill : public ::testing::Test {
  protected:
    GraphSyncKill() : fake_(kUser, "adele@contoso.test") {
        fake_.accept_token("token-1");
        fake_.set_page_cap(25);
    }

    // Starts the child and kills it once the fake has answered `requests` more requests (never, when 0); true when
    // the child ran to its end with success.
    bool run_child(std::size_t requests) {
        ::setenv("QUILLPOST_GRAPH_CHILD_STORE", dir_.path().c_str(), 1);
        ::setenv("QUILLPOST_GRAPH_CHILD_CA", (dir_.path() / "ca.pem").c_str(), 1);
        ::setenv("QUILLPOST_GRAPH_CHILD_BASE", fake_.base_url().c_str(), 1);
        ::setenv("QUILLPOST_GRAPH_CHILD_ACCOUNT", std::to_string(account_.value()).c_str(), 1);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=GraphSyncChild.RunsMailRounds";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        const auto before = fake_.server().total_requests();
        if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
        const auto end = std::chrono::steady_clock::now() + kChildLimit;
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if ((requests != 0 && fake_.server().total_requests() >= before + requests) ||
                std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ++kills_;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    MailboxState expected() const {
        MailboxState state;
        for (const auto& [folder, messages] : fake_.mailbox()) {
            for (const auto& m : messages) state[folder].push_back(message_entry(m.subject, m.is_read, m.flagged));
        }
        sort_entries(state);
        return state;
    }

    // A store with the Graph account, and the fake's CA where the child reads it.
    void make_store() {
        auto opened = store::open_store(dir_.path());
        ASSERT_TRUE(opened);
        account_ = contracts::LocalId(write_row(
            **opened,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('graph','A',"
            "'adele@contoso.test','#123456','{\"kind\":\"MicrosoftGraph\",\"email\":\"adele@contoso.test\","
            "\"display_name\":\"A\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
        std::ofstream(dir_.path() / "ca.pem") << fake_.ca_pem();
    }
    MailboxState stored() {
        auto opened = store::open_store(dir_.path());
        EXPECT_TRUE(opened);
        return opened ? stored_mailbox(**opened, account_) : MailboxState{};
    }

    FakeGraph fake_;
    TempDir dir_;
    contracts::LocalId account_;
    int kills_ = 0;
};

TEST_F(GraphSyncKill, AKillMidSyncLosesAndDuplicatesNothing) {
    const auto inbox = fake_.add_folder("Inbox", std::nullopt, "inbox");
    fake_.add_folder("Sent Items", std::nullopt, "sentitems");
    const auto projects = fake_.add_folder("Projects");
    const auto q1 = fake_.add_folder("Q1", projects);
    std::vector<std::string> inbox_ids;
    for (int i = 0; i < 300; ++i) {
        inbox_ids.push_back(fake_.add_message(inbox, FakeMessage{.subject = "inbox " + std::to_string(i)}));
    }
    for (int i = 0; i < 150; ++i) fake_.add_message(projects, FakeMessage{.subject = "project " + std::to_string(i)});
    for (int i = 0; i < 100; ++i) fake_.add_message(q1, FakeMessage{.subject = "q1 " + std::to_string(i)});
    make_store();

    // Killed during the first listing of the Inbox, then during the later folders, with the mailbox changing
    // between the runs; each run starts where the stored state stands.
    const std::size_t kill_points[] = {12, 22, 9, 30};
    for (std::size_t i = 0; i < std::size(kill_points); ++i) {
        run_child(kill_points[i]);
        fake_.update_message(inbox_ids[i], true, true);
        fake_.move_message(inbox_ids[10 + i], q1);
        fake_.delete_message(inbox_ids[20 + i]);
        fake_.add_message(projects, FakeMessage{.subject = "late " + std::to_string(i)});
    }
    EXPECT_GE(kills_, 3);
    ASSERT_TRUE(run_child(0)) << "the round after the kills did not complete";
    ASSERT_TRUE(run_child(0)) << "a round on the settled store did not complete";

    const auto now = stored();
    EXPECT_EQ(now, expected());
    std::size_t count = 0;
    for (const auto& [folder, entries] : now) count += entries.size();
    EXPECT_EQ(count, 300U + 150U + 100U + 4U - 4U);
}

// Graph forgets the delta tokens the store holds: the engine reads each folder again from the start and the store
// ends as the mailbox is, removals included.
TEST_F(GraphSyncKill, ExpiredDeltaTokensRestartTheFolders) {
    const auto inbox = fake_.add_folder("Inbox", std::nullopt, "inbox");
    const auto archive = fake_.add_folder("Archive", std::nullopt, "archive");
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i)
        ids.push_back(fake_.add_message(inbox, FakeMessage{.subject = "m " + std::to_string(i)}));
    make_store();
    ASSERT_TRUE(run_child(0));
    ASSERT_EQ(stored(), expected());

    fake_.forget_delta_tokens();
    fake_.delete_message(ids[0]);
    fake_.move_message(ids[1], archive);
    fake_.update_message(ids[2], true, false);
    fake_.add_message(inbox, FakeMessage{.subject = "after the restart"});
    const auto full_reads = fake_.requests_with_path_prefix("/me/mailFolders/" + inbox + "/messages/delta");
    ASSERT_TRUE(run_child(0));
    EXPECT_EQ(stored(), expected());
    EXPECT_GT(fake_.requests_with_path_prefix("/me/mailFolders/" + inbox + "/messages/delta"), full_reads);
}

}  // namespace kill_test
}  // namespace quillpost::graph
