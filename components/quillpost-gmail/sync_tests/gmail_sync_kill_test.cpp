// The sync engine's mail round over the Gmail provider against the fake: first synchronisation and history deltas
// land in the store, the first reads each message once whatever folders list it, an expired history id reads the folders again without duplicates, and a round killed with
// SIGKILL loses and duplicates nothing. The rounds run in a child process (this binary again, running only
// GmailSyncChild.RunsMailRound), so that nothing of a killed one survives; the child's pacing clock moves on at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "gmail_mailbox.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"
#include "support/test_tokens.hpp"
#include "transport.hpp"

extern char** environ;

namespace quillpost::gmail {
namespace kill_test {

using namespace sync::testing;
using fakes::FakeGoogleApi;
using fakes::FakeGmailMessage;
using sync_testing::fake_mailbox;
using sync_testing::mailbox_raw;

constexpr auto kChildLimit = std::chrono::seconds(30);

std::string child_env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The child: one mail round on the store.
TEST(GmailSyncChild, RunsMailRound) {
    const auto dir = child_env("QUILLPOST_GMAIL_CHILD_STORE");
    if (dir.empty()) GTEST_SKIP() << "started by GmailSyncRounds only";
    std::ifstream ca_file(child_env("QUILLPOST_GMAIL_CHILD_CA"));
    const std::string ca((std::istreambuf_iterator<char>(ca_file)), std::istreambuf_iterator<char>());
    auto opened = store::open_store(dir);
    ASSERT_TRUE(opened);
    const contracts::LocalId account(std::stoll(child_env("QUILLPOST_GMAIL_CHILD_ACCOUNT")));
    const auto origin = child_env("QUILLPOST_GMAIL_CHILD_ORIGIN");
    test_support::InstantPacingClock pacing;
    GoogleTransportOptions options;
    options.endpoints = {origin, origin, origin, origin};
    options.extra_ca_pem = ca;
    options.clock = &pacing;
    auto provider = make_gmail_provider(
        GmailSignIn{.account = account,
                    .tokens = std::make_shared<test_support::TestTokenSource>(),
                    .state = std::make_shared<sync_testing::StoreStateStore>(*opened, account),
                    .task_access = true},
        options);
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

class GmailSyncRounds : public ::testing::Test {
  protected:
    GmailSyncRounds() { fake_.accept_token("token-1"); }

    // Starts the child and kills it once the fake has answered `requests` more requests (never, when 0); true when
    // the child ran to its end with success.
    bool run_child(std::size_t requests) {
        ::setenv("QUILLPOST_GMAIL_CHILD_STORE", dir_.path().c_str(), 1);
        ::setenv("QUILLPOST_GMAIL_CHILD_CA", (dir_.path() / "ca.pem").c_str(), 1);
        ::setenv("QUILLPOST_GMAIL_CHILD_ORIGIN", fake_.origin().c_str(), 1);
        ::setenv("QUILLPOST_GMAIL_CHILD_ACCOUNT", std::to_string(account_.value()).c_str(), 1);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=GmailSyncChild.RunsMailRound";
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

    void make_store() {
        auto opened = store::open_store(dir_.path());
        ASSERT_TRUE(opened);
        account_ = sync_testing::add_gmail_account(**opened);
        std::ofstream(dir_.path() / "ca.pem") << fake_.ca_pem();
    }
    MailboxState stored() {
        auto opened = store::open_store(dir_.path());
        EXPECT_TRUE(opened);
        return opened ? stored_mailbox(**opened, account_) : MailboxState{};
    }
    // Only the folders the fake has messages in: the store keeps the empty system folders too.
    MailboxState stored_non_empty() {
        auto state = stored();
        std::erase_if(state, [](const auto& entry) { return entry.second.empty(); });
        return state;
    }

    FakeGoogleApi fake_;
    TempDir dir_;
    contracts::LocalId account_;
    int kills_ = 0;
};

TEST_F(GmailSyncRounds, FirstSyncAndHistoryDeltasLandInTheStore) {
    const auto work = fake_.add_label("Work");
    std::vector<std::string> ids;
    for (int i = 0; i < 80; ++i) ids.push_back(fake_.add_message({.raw = mailbox_raw("m" + std::to_string(i))}));
    for (int i = 0; i < 20; ++i) {
        fake_.add_message({.raw = mailbox_raw("w" + std::to_string(i)), .label_ids = {"INBOX", work}});
    }
    make_store();
    ASSERT_TRUE(run_child(0));
    ASSERT_EQ(stored_non_empty(), fake_mailbox(fake_));

    fake_.add_message({.raw = mailbox_raw("added")});
    fake_.modify_message(ids[0], {"STARRED", work}, {"UNREAD"});
    fake_.modify_message(ids[1], {"TRASH"}, {});
    fake_.modify_message(ids[2], {}, {"INBOX"});
    fake_.delete_message(ids[3]);
    ASSERT_TRUE(run_child(0));
    EXPECT_EQ(stored_non_empty(), fake_mailbox(fake_));
}

TEST_F(GmailSyncRounds, AnExpiredHistoryIdRereadsWithoutDuplicates) {
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(fake_.add_message({.raw = mailbox_raw("m" + std::to_string(i))}));
    make_store();
    ASSERT_TRUE(run_child(0));
    fake_.expire_history();
    fake_.delete_message(ids[0]);
    fake_.modify_message(ids[1], {"STARRED"}, {});
    fake_.add_message({.raw = mailbox_raw("after the expiry")});
    const auto listings = fake_.count_requests("GET", "/gmail/v1/users/me/messages");
    ASSERT_TRUE(run_child(0));
    EXPECT_EQ(stored_non_empty(), fake_mailbox(fake_));
    EXPECT_GT(fake_.count_requests("GET", "/gmail/v1/users/me/messages"), listings);
}

TEST_F(GmailSyncRounds, AKillMidSyncLosesAndDuplicatesNothing) {
    const auto work = fake_.add_label("Work");
    std::vector<std::string> ids;
    for (int i = 0; i < 150; ++i) ids.push_back(fake_.add_message({.raw = mailbox_raw("m" + std::to_string(i))}));
    for (int i = 0; i < 40; ++i) {
        fake_.add_message({.raw = mailbox_raw("w" + std::to_string(i)), .label_ids = {work}});
    }
    make_store();
    // Killed in the Inbox's listing, in its metadata fetches and in later folders, the mailbox changing between
    // the runs; each run starts where the stored state stands.
    const std::size_t kill_points[] = {30, 75, 20, 140};
    for (std::size_t i = 0; i < std::size(kill_points); ++i) {
        run_child(kill_points[i]);
        fake_.modify_message(ids[i], {"STARRED"}, {"UNREAD"});
        fake_.modify_message(ids[10 + i], {work}, {"INBOX"});
        fake_.delete_message(ids[20 + i]);
        fake_.add_message({.raw = mailbox_raw("late" + std::to_string(i))});
    }
    EXPECT_GE(kills_, 3);
    ASSERT_TRUE(run_child(0)) << "the round after the kills did not complete";
    ASSERT_TRUE(run_child(0)) << "a round on the settled store did not complete";
    EXPECT_EQ(stored_non_empty(), fake_mailbox(fake_));
}


// The Gmail quota units of the requests the fake received, at the costs the pacing charges.
std::uint64_t gmail_units(const FakeGoogleApi& fake) {
    constexpr std::string_view kBase = "/gmail/v1/users/me/";
    std::uint64_t units = 0;
    for (const auto& request : fake.requests()) {
        std::string_view target = request.target;
        if (!target.starts_with(kBase)) continue;
        target.remove_prefix(kBase.size());
        const auto path = target.substr(0, target.find('?'));
        GooglePath segments;
        for (std::size_t at = 0; at <= path.size();) {
            const auto slash = std::min(path.find('/', at), path.size());
            segments.emplace_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        units += google_request_cost(request.method, segments);
    }
    return units;
}

// Each message is read once in the first synchronisation, however many folders list it (the Inbox's first screen,
// the Inbox, All Mail, its label), where it was read once for each: 52 quota units a message here, and about 40 in
// an account whose messages are in the Inbox alone.
TEST_F(GmailSyncRounds, TheFirstSyncReadsEachMessageOnce) {
    const auto work = fake_.add_label("Work");
    for (int i = 0; i < 100; ++i) fake_.add_message({.raw = mailbox_raw("m" + std::to_string(i))});
    for (int i = 0; i < 20; ++i) {
        fake_.add_message({.raw = mailbox_raw("w" + std::to_string(i)), .label_ids = {"INBOX", work}});
    }
    make_store();
    ASSERT_TRUE(run_child(0));
    ASSERT_EQ(stored_non_empty(), fake_mailbox(fake_));
    EXPECT_EQ(fake_.count_requests("GET", "/gmail/v1/users/me/messages/"), 120u);
    // A read of 20 units a message, and the listings and profiles around them.
    EXPECT_LE(gmail_units(fake_), 120u * 21u);
}

}  // namespace kill_test
}  // namespace quillpost::gmail
