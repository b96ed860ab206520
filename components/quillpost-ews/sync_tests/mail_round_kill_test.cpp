// The sync engine's mail round over the Exchange provider against the fake. A round is killed with SIGKILL while
// it synchronises; the rounds after it bring the store to the mailbox's state with no message lost and none stored
// twice. Each round runs in a child process (this binary again, running only EwsRoundChild.RunsOneMailRound), so
// that nothing of a killed round survives but what it wrote to the store.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/fake_ews_server.hpp"
#include "mailbox_state.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"

// POSIX leaves this declaration to the program. posix_spawn takes the child's environment from it,
// which is how the QUILLPOST_EWS_CHILD_ variables set in run_round reach the child.
extern char** environ;

namespace quillpost::ews {
namespace {

using namespace sync::testing;
using testing::FakeAuth;
using testing::FakeEwsServer;

// Real time one child may take, measured on the steady clock. A child that hangs is killed at this
// limit and fails its run_round, so the test cannot block forever.
constexpr auto kRoundLimit = std::chrono::seconds(30);
constexpr std::string_view kMailbox = "alice@contoso.example";

// An unset variable and an empty one both read as an empty string; the null from getenv must not
// reach the std::string constructor.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Used by the child and by the in-process replay, so both sign in with the same settings. The URL
// is a parameter because it comes from the running fake.
contracts::AccountSettings account_settings(const std::string& url) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = std::string(kMailbox);
    settings.display_name = "Alice";
    settings.endpoints["ews_url"] = url;
    return settings;
}

// The child: one mail round of the engine on the store.
TEST(EwsRoundChild, RunsOneMailRound) {
    // An ordinary run of the whole binary lacks this variable and skips here. A skipped test also
    // exits with 0, which run_round would take for a completed round, so the variable must be set
    // before the spawn.
    const auto dir = variable("QUILLPOST_EWS_CHILD_STORE");
    if (dir.empty()) GTEST_SKIP() << "started by EwsMailRound only";
    std::ifstream ca_file(variable("QUILLPOST_EWS_CHILD_CA"));
    EwsProviderOptions options;
    options.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca_file), std::istreambuf_iterator<char>());
    // stoll throws on an empty or non-numeric value; gtest reports that as a failed test, so the
    // child exits nonzero.
    const contracts::LocalId account(std::stoll(variable("QUILLPOST_EWS_CHILD_ACCOUNT")));
    auto provider = make_ews_provider(account, std::move(options));
    auto checked = provider->check_connection(contracts::CredentialsPassword{"alice", "pw"},
                                              account_settings(variable("QUILLPOST_EWS_CHILD_URL")), {});
    ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());
    auto opened = store::open_store(dir);
    ASSERT_TRUE(opened);

    Runtime runtime;
    store::StorageWorker worker{*opened, runtime.pool.get_executor()};
    // Nothing here moves this clock, so the round sees one fixed instant however long it really
    // takes.
    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers{clock};
    sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher{sender};
    sync::RoundState state;
    sync::RoundSteps steps;
    sync::RoundContext round{worker,    provider, account,
                             publisher, state,    sync::ProviderCallScope{runtime.pool.get_executor(), &timers}};
    // The outcome leaves the process only as the exit status: a failed assertion makes it nonzero
    // and run_round returns false. Everything else the parent learns comes from the store and from
    // the fake's counters.
    auto done = await_on(runtime, steps.reconcile_mail(round));
    ASSERT_TRUE(done) << sync::sync_store_error_text(done.error());
}

// Holds what outlives a round: the fake server, the store directory and the account row. Rounds
// run in children that open the same directory, and each test then compares stored() with
// expected().
class EwsMailRound : public ::testing::Test {
  protected:
    // The store is opened only to write the account row, and the local handle ends with the
    // constructor, before a child opens the same directory.
    EwsMailRound() : fake_(FakeAuth::Basic, "alice", "pw") {
        auto opened = store::open_store(dir_.path());
        EXPECT_TRUE(opened);
        account_ = contracts::LocalId(write_row(
            **opened,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ews','Alice',"
            "'alice@contoso.example','#123456','{\"kind\":\"ExchangeEws\",\"email\":\"alice@contoso.example\","
            "\"display_name\":\"Alice\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
        // The temporary stream is flushed and closed at the end of this statement, so a child
        // started later reads the whole certificate.
        std::ofstream(dir_.path() / "ca.pem") << fake_.ca_pem();
    }

    // Runs one round in a child, killed once the fake has answered `requests` more requests (never when 0); true
    // when the round ran to its end with success.
    bool run_round(std::size_t requests) {
        ::setenv("QUILLPOST_EWS_CHILD_STORE", dir_.path().c_str(), 1);
        ::setenv("QUILLPOST_EWS_CHILD_CA", (dir_.path() / "ca.pem").c_str(), 1);
        ::setenv("QUILLPOST_EWS_CHILD_URL", fake_.url().c_str(), 1);
        ::setenv("QUILLPOST_EWS_CHILD_ACCOUNT", std::to_string(account_.value()).c_str(), 1);
        // The path leads to the running binary itself, so the child has the same tests whatever
        // the working directory. Both strings are named locals because argv needs writable char
        // pointers that stay valid during the spawn.
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=EwsRoundChild.RunsOneMailRound";
        char* argv[] = {self.data(), filter.data(), nullptr};
        // Read before the spawn so that no request of the child is missed. The fake's total runs
        // over the whole test, so the kill point is relative: with 40 requests answered so far and
        // `requests` at 6, the child is killed once the total reaches 46.
        const auto before = fake_.total_requests();
        pid_t pid = 0;
        if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
        const auto end = std::chrono::steady_clock::now() + kRoundLimit;
        int status = 0;
        for (;;) {
            // With WNOHANG, waitpid returns 0 while the child still runs. Asking this first means
            // a child that has already ended is judged by its exit status, even if it also reached
            // the kill point.
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if ((requests != 0 && fake_.total_requests() >= before + requests) ||
                std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // The blocking waitpid before this has reaped the child, so it no longer runs when
                // the caller changes the mailbox or opens the store. Kills at the time limit are
                // counted here too.
                ++kills_;
                return false;
            }
            // The poll is short because the child keeps sending requests between two looks; the
            // kill can therefore land somewhat after the requested count.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The mailbox as the fake holds it now. A folder without items gets no entry, since the key is
    // created only by the first push_back. Entries are sorted because the order of listing must
    // not matter, while a message stored twice still shows as an additional entry.
    MailboxState expected() const {
        MailboxState state;
        for (const auto& [folder, items] : fake_.mail_items())
            for (const auto& item : items)
                state[folder].push_back(message_entry(item.subject, item.is_read, item.flagged));
        sort_entries(state);
        return state;
    }
    // Opens the store afresh on each call, so it reads what the finished or killed child left on
    // disk. A failed open is recorded as a failure and yields an empty state.
    MailboxState stored() {
        auto opened = store::open_store(dir_.path());
        EXPECT_TRUE(opened);
        return opened ? stored_mailbox(**opened, account_) : MailboxState{};
    }

    FakeEwsServer fake_;
    TempDir dir_;
    contracts::LocalId account_;
    int kills_ = 0;
};

// The first comparison is an assertion because the second round only says something about changes
// if it starts from a store equal to the mailbox.
TEST_F(EwsMailRound, FirstSyncThenDeltaWithFlagsAndMoves) {
    const auto inbox = fake_.folder_id("inbox");
    const auto archive = fake_.add_folder(fake_.folder_id("msgfolderroot"), "Archive");
    std::vector<std::string> ids;
    for (int i = 0; i < 70; ++i) ids.push_back(fake_.add_item(inbox, "m " + std::to_string(i)));
    ASSERT_TRUE(run_round(0));
    ASSERT_EQ(stored(), expected());

    // Each change takes a different message, so a mismatch in one entry points to one kind of
    // change.
    fake_.mark_read(ids[0]);
    fake_.set_flagged(ids[1], true);
    fake_.move_item(ids[2], archive);
    fake_.delete_item(ids[3]);
    fake_.add_item(archive, "new in archive");
    ASSERT_TRUE(run_round(0));
    EXPECT_EQ(stored(), expected());
}

// The change indices never overlap: over the four runs messages 0 to 3 are read, 5 to 8 flagged,
// 10 to 13 moved and 20 to 23 deleted. Keep the ranges apart when adding kill points, or the
// expected total below changes.
TEST_F(EwsMailRound, AKillMidSyncLosesAndDuplicatesNothing) {
    const auto inbox = fake_.folder_id("inbox");
    const auto projects = fake_.add_folder(fake_.folder_id("msgfolderroot"), "Projects");
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(fake_.add_item(inbox, "inbox " + std::to_string(i)));
    for (int i = 0; i < 150; ++i) fake_.add_item(projects, "project " + std::to_string(i));

    // Killed at different points of the listing, with the mailbox changing between the runs.
    const std::size_t kill_points[] = {14, 6, 25, 10};
    for (std::size_t i = 0; i < std::size(kill_points); ++i) {
        // The result is ignored on purpose: a killed round returns false, and one that finishes
        // before its kill point returns true. Both are valid starts for the next run.
        run_round(kill_points[i]);
        fake_.mark_read(ids[i]);
        fake_.set_flagged(ids[5 + i], true);
        fake_.move_item(ids[10 + i], projects);
        fake_.delete_item(ids[20 + i]);
        fake_.add_item(projects, "late " + std::to_string(i));
    }
    // Guards against a test that passes without interruption. It asks for two kills rather than
    // four because later rounds may have less left to fetch and end early.
    EXPECT_GE(kills_, 2);
    ASSERT_TRUE(run_round(0)) << "the round after the kills did not complete";
    ASSERT_TRUE(run_round(0)) << "a round on the settled store did not complete";
    const auto now = stored();
    EXPECT_EQ(now, expected());
    std::size_t count = 0;
    for (const auto& [folder, entries] : now) count += entries.size();
    // 450 in all: four late messages are added and four deleted, while moves only shift messages
    // between folders.
    EXPECT_EQ(count, 300U + 150U + 4U - 4U);
}

// Changes made while offline reach the server once: a second replay sends nothing, and the next round finds the
// store and the mailbox alike.
TEST_F(EwsMailRound, OfflineChangesAreReplayedOnce) {
    const auto inbox = fake_.folder_id("inbox");
    for (int i = 0; i < 5; ++i) fake_.add_item(inbox, "m " + std::to_string(i));
    ASSERT_TRUE(run_round(0));

    auto opened = store::open_store(dir_.path());
    ASSERT_TRUE(opened);
    // Finds the local row id by subject, which is unique among "m 0" to "m 4". A failed lookup is
    // recorded and gives id 0.
    auto local = [&](std::string_view subject) {
        auto id = store::read_with(**opened, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto got = store::query_value<std::int64_t>(db, "SELECT id FROM messages WHERE subject=?1",
                                                        {std::string(subject)});
            if (!got) return std::unexpected(store::StoreError(got.error()));
            return *got;
        });
        EXPECT_TRUE(id);
        return contracts::LocalId(id.value_or(0));
    };
    const std::array<contracts::LocalId, 2> seen{local("m 0"), local("m 1")};
    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    ASSERT_TRUE(store::set_message_flags(**opened, seen, patch, true));
    const std::array<contracts::LocalId, 1> deleted{local("m 2")};
    ASSERT_TRUE(store::delete_messages(**opened, deleted));

    EwsProviderOptions options;
    options.extra_ca_pem = fake_.ca_pem();
    auto provider = make_ews_provider(account_, std::move(options));
    ASSERT_TRUE(
        provider->check_connection(contracts::CredentialsPassword{"alice", "pw"}, account_settings(fake_.url()), {}));
    Runtime runtime;
    store::StorageWorker worker{*opened, runtime.pool.get_executor()};
    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers{clock};
    sync::StatusSender sender{sync::plain_status(account_, sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher{sender};
    sync::RoundState state;
    sync::RoundSteps steps;
    sync::RoundContext round{worker,    provider, account_,
                             publisher, state,    sync::ProviderCallScope{runtime.pool.get_executor(), &timers}};
    auto replayed = await_on(runtime, steps.outbound_replay(round, 20));
    ASSERT_TRUE(replayed) << sync::sync_store_error_text(replayed.error());
    EXPECT_GE(*replayed, 2u);
    const auto updates = fake_.requests("UpdateItem");
    const auto deletions = fake_.requests("DeleteItem");
    // Two messages with two changed flags each make two requests, not four: the seen and flagged
    // changes of one message travel together.
    EXPECT_EQ(updates, 2u);
    EXPECT_EQ(deletions, 1u);
    // The same round context is used again, so the unchanged request counts show that the first
    // replay left nothing queued.
    auto again = await_on(runtime, steps.outbound_replay(round, 20));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(fake_.requests("UpdateItem"), updates);
    EXPECT_EQ(fake_.requests("DeleteItem"), deletions);

    const auto items = fake_.mail_items();
    std::size_t in_inbox = items.contains(inbox) ? items.at(inbox).size() : 0;
    // Five messages were added and "m 2" was deleted by the replay, which leaves four.
    EXPECT_EQ(in_inbox, 4u);
    for (const auto& item : items.at(inbox))
        if (item.subject == "m 0" || item.subject == "m 1") {
            EXPECT_TRUE(item.is_read && item.flagged);
        }
    // Runs in a child like any other round and must neither bring "m 2" back nor undo the flags in
    // the store.
    ASSERT_TRUE(run_round(0));
    EXPECT_EQ(stored(), expected());
}

}  // namespace
}  // namespace quillpost::ews
