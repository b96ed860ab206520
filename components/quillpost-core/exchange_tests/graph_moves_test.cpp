// Moves and copies inside one Microsoft 365 account run by the Core's job worker against the Graph component's fake:
// JSON batches of 20 moves or copies, every message in the target once, also when a batch's answer was lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "exchange_accounts.hpp"
#include "fakes/fake_graph.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"

namespace quillpost::core::peer {
namespace graph_moves {

using contracts::JobState;
using contracts::LocalId;
using graph::fakes::FakeGraph;
using graph::fakes::FakeMessage;

constexpr int kMessages = 45;  // 20 + 20 + 5 a batch

class GraphMovesTest : public ::testing::Test {
  protected:
    GraphMovesTest() : fake_(kGraphUser, kGraphMail) {}
    void SetUp() override {
        char pattern[] = "/tmp/quillpost-graph-moves-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
        for (int i = 1; i <= 4; ++i) fake_.accept_token("token-" + std::to_string(i));
        inbox_ = fake_.add_folder("Inbox", std::nullopt, "inbox");
        projects_ = fake_.add_folder("Projects");
        for (int i = 0; i < kMessages; ++i) {
            FakeMessage message{.subject = "Note " + std::to_string(i)};
            message.internet_message_id = "<note-" + std::to_string(i) + "@contoso.test>";
            fake_.add_message(inbox_, message);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }
    // Message-ID -> how many messages of the fake's folder carry it.
    std::map<std::string, int> held(const std::string& folder) const {
        std::map<std::string, int> out;
        for (const auto& id : fake_.message_ids())
            if (fake_.folder_of(id) == folder) ++out[fake_.message(id)->internet_message_id];
        return out;
    }

    // The Core on a fresh store with the account signed in through the fake and synchronised once; the local
    // Inbox's and Projects' ids.
    void start() {
        auto started = run_to_end(runtime_, start_core_services(data_dir_, runtime_.where(), [this] {
                                      CoreServices services;
                                      services.make_sync = [accounts = accounts_](const store::StorageWorker&,
                                                                                  const SignInContext&) { return accounts; };
                                      return services;
                                  }()));
        ASSERT_TRUE(started) << started.error().message;
        core_.emplace(std::move(*started));
        Core& core = *core_;
        auto account = add_synced_account(core, runtime_, *accounts_, graph_settings(), [this](LocalId id) {
            return sign_in_graph(id, fake_.base_url(), fake_.ca_pem());
        });
        ASSERT_TRUE(account);
        inbox_local_ = folder_named(core, runtime_, *account, "Inbox");
        projects_local_ = folder_named(core, runtime_, *account, "Projects");
    }

    FakeGraph fake_;
    std::filesystem::path data_dir_;
    std::string inbox_, projects_;
    ThreadedRuntime runtime_;
    std::shared_ptr<OneAccount> accounts_ = std::make_shared<OneAccount>();
    std::optional<Core> core_;
    LocalId inbox_local_, projects_local_;
};

TEST_F(GraphMovesTest, MovesGoInBatchesOfTwentyAndALostBatchAnswerMovesNothingTwice) {
    ASSERT_NO_FATAL_FAILURE(start());
    Core& core = *core_;
    const LocalId inbox = inbox_local_;
    const LocalId projects = projects_local_;
    const auto sources = folder_message_ids(core, inbox);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));

    // The first batch is carried out and its answer lost: the job's next attempt finds those messages in the
    // target and moves the rest, each once.
    fake_.lose_next_answer("POST", "/$batch");
    fake_.clear_request_log();
    auto move = run_to_end(runtime_, queue_mail_transfer(core, sources, projects, true));
    ASSERT_TRUE(move) << move.error().message;
    ASSERT_EQ(failed_items_once_ended(core, {*move}), std::optional<std::uint64_t>(0));
    EXPECT_EQ(fake_.requests("POST", "/move"), static_cast<std::size_t>(kMessages));  // the lost 20 not sent again
    // A moved message keeps its id, and its repeat asks where it is now: no listing of the target's newest messages
    // (the mark a copy takes) is read before the move.
    EXPECT_EQ(fake_.requests("GET", "/messages"), 0u);
    const auto moved = held(projects_);
    EXPECT_EQ(moved.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : moved) EXPECT_EQ(count, 1) << message_id;
    EXPECT_TRUE(held(inbox_).empty());
    EXPECT_EQ(folder_message_ids(core, projects).size(), static_cast<std::size_t>(kMessages));

    // And back, in three batches of at most 20.
    fake_.clear_request_log();
    auto back = run_to_end(runtime_, queue_mail_transfer(core, folder_message_ids(core, projects), inbox, true));
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(failed_items_once_ended(core, {*back}), std::optional<std::uint64_t>(0));
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 3u);
    EXPECT_EQ(fake_.requests("POST", "/move"), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(held(inbox_), moved);
    EXPECT_TRUE(held(projects_).empty());
    EXPECT_EQ(folder_message_ids(core, inbox).size(), static_cast<std::size_t>(kMessages));
}

// Graph takes no imports, so a copy inside the mailbox is Graph's own copy. After a lost answer its new ids are
// unknown: the target is searched by Message-ID, and a message that was there before the copy (here one the store
// has not listed yet, copied there by someone long ago) is not taken for the copy that was never made.
TEST_F(GraphMovesTest, CopiesGoInBatchesOfTwentyAndALostBatchAnswerCopiesNothingTwice) {
    ASSERT_NO_FATAL_FAILURE(start());
    Core& core = *core_;
    const auto sources = folder_message_ids(core, inbox_local_);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
    FakeMessage earlier{.subject = "Note 30"};
    earlier.internet_message_id = "<note-30@contoso.test>";
    earlier.created = "2024-03-01T10:15:00Z";
    const std::string earlier_id = fake_.add_message(projects_, earlier);

    fake_.lose_next_answer("POST", "/$batch");
    fake_.clear_request_log();
    auto copy = run_to_end(runtime_, queue_mail_transfer(core, sources, projects_local_, false));
    ASSERT_TRUE(copy) << copy.error().message;
    ASSERT_EQ(failed_items_once_ended(core, {*copy}), std::optional<std::uint64_t>(0));
    EXPECT_EQ(fake_.requests("POST", "/copy"), static_cast<std::size_t>(kMessages));  // the lost 20 not sent again
    const auto copied = held(projects_);
    ASSERT_EQ(copied.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : copied)
        EXPECT_EQ(count, message_id == "<note-30@contoso.test>" ? 2 : 1) << message_id;
    EXPECT_EQ(held(inbox_).size(), static_cast<std::size_t>(kMessages));  // the sources stay
    EXPECT_EQ(fake_.folder_of(earlier_id), std::optional<std::string>(projects_));
    // Each copy has its own row in Projects, none of them the message that was there before.
    EXPECT_EQ(folder_message_ids(core, projects_local_).size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(folder_message_ids(core, inbox_local_), sources);
    auto rows = store::read_transfer_journal(*core.store(), copy->id);
    ASSERT_TRUE(rows);
    for (const auto& entry : *rows) {
        ASSERT_TRUE(entry.destination);
        EXPECT_NE(entry.destination->remote_id, earlier_id);
    }
}

}  // namespace graph_moves
}  // namespace quillpost::core::peer
