// Moves and copies inside one Exchange account run by the Core's job worker against the EWS component's fake
// server: the server's own MoveItem and CopyItem of many ids, one request a chunk, every message in the target once,
// one refused item failing alone, and a copy whose answer was lost copying nothing twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "exchange_accounts.hpp"
#include "fakes/fake_ews_server.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "quillpost/store/mail/message_lookups.hpp"

namespace quillpost::core::peer {
namespace ews_moves {

using contracts::JobState;
using contracts::LocalId;
using ews::testing::FakeAuth;
using ews::testing::FakeEwsServer;

constexpr int kMessages = 600;  // three jobs of at most 256, each one MoveItem

std::string note(int i) {
    std::string body = "Entry " + std::to_string(i) + ".\r\n";
    for (int line = 0; line < i % 11; ++line) body += "More of it.\r\n";
    return "From: Ledger <ledger@example.test>\r\nTo: alice@contoso.example\r\nSubject: Note " + std::to_string(i) +
           "\r\nMessage-ID: <note-" + std::to_string(i) +
           "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\n" + body;
}

class EwsMovesTest : public ::testing::Test {
  protected:
    EwsMovesTest() : server_(FakeAuth::Basic, kEwsUser, kEwsPassword) {}
    void SetUp() override {
        char pattern[] = "/tmp/quillpost-ews-moves-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
        inbox_ = server_.folder_id("inbox");
        archive_ = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
        for (int i = 0; i < kMessages; ++i) server_.add_item(inbox_, "Note " + std::to_string(i), note(i));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }

    // Message-ID -> how many items of the server's folder carry it.
    std::map<std::string, int> held(const std::string& folder) const {
        std::map<std::string, int> out;
        for (const auto& id : server_.item_ids(folder)) ++out[server_.item(id)->message_id];
        return out;
    }

    // The FindItems recorded since `from` that read the newest items of a folder: the mark a placement takes of its
    // target before its first attempt.
    std::size_t target_marks(std::size_t from) const {
        const auto received = server_.received();
        const auto is_mark = [](const auto& request) {
            return request.operation == "FindItem" && request.body.find("Order=\"Descending\"") != std::string::npos;
        };
        return static_cast<std::size_t>(
            std::count_if(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(), is_mark));
    }

    // The Core on a fresh store with the account signed in through the fake and synchronised once; the local
    // Inbox's and Archive's ids.
    void start() {
        CoreServices services;
        services.make_sync = [accounts = accounts_](const store::StorageWorker&, const SignInContext&) {
            return accounts;
        };
        auto started = run_to_end(runtime_, start_core_services(data_dir_, runtime_.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        core_.emplace(std::move(*started));
        Core& core = *core_;
        auto account = add_synced_account(core, runtime_, *accounts_, ews_settings(server_.url()), [this](LocalId id) {
            return sign_in_ews(id, server_.url(), server_.ca_pem());
        });
        ASSERT_TRUE(account);
        inbox_local_ = folder_named(core, runtime_, *account, "Inbox");
        archive_local_ = folder_named(core, runtime_, *account, "Archive");
    }

    FakeEwsServer server_;
    std::filesystem::path data_dir_;
    std::string inbox_, archive_;
    ThreadedRuntime runtime_;
    std::shared_ptr<OneAccount> accounts_ = std::make_shared<OneAccount>();
    std::optional<Core> core_;
    LocalId inbox_local_, archive_local_;
};

TEST_F(EwsMovesTest, SomeHundredsMoveAndCopyOnTheServerOneRequestAChunkAndNothingTwiceAfterALostAnswer) {
    ASSERT_NO_FATAL_FAILURE(start());
    Core& core = *core_;
    ThreadedRuntime& runtime = runtime_;
    const LocalId inbox = inbox_local_;
    const LocalId archive = archive_local_;
    const auto sources = folder_message_ids(core, inbox);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));

    // The move: three jobs, one MoveItem each; one item Exchange refuses fails alone and stays where it was.
    const std::string refused = server_.item_ids(inbox_)[17];
    server_.refuse_item(refused, "ErrorMoveCopyFailed", "The item cannot be moved.");
    const auto moves_before = server_.requests("MoveItem");
    server_.record_requests(true);
    const auto recorded_before_move = server_.received().size();
    auto moves = run_to_end(runtime, queue_message_moves(core, sources, archive));
    ASSERT_TRUE(moves) << moves.error().message;
    ASSERT_EQ(moves->size(), 3u);
    auto failed = failed_items_once_ended(core, *moves);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, 1u);
    std::vector<std::string> reasons;
    for (const auto& job : *moves) {
        auto journal = store::read_transfer_journal(*core.store(), job.id);
        ASSERT_TRUE(journal);
        for (const auto& entry : *journal)
            if (entry.failed) reasons.push_back(entry.last_error.value_or(""));
    }
    ASSERT_EQ(reasons.size(), 1u);
    // Refused, not lost: the item is not reported as gone from its source.
    EXPECT_EQ(reasons[0].find(texts::kTransferItemNotFound.id()), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find(texts::kTransferNotVerified.id()), std::string::npos) << reasons[0];
    EXPECT_EQ(server_.requests("MoveItem") - moves_before, 3u);
    // A moved item is found again by its new place's id, never by what came into the target: no mark of the target
    // is read before the move.
    EXPECT_EQ(target_marks(recorded_before_move), 0u);
    auto in_archive = held(archive_);
    EXPECT_EQ(in_archive.size(), static_cast<std::size_t>(kMessages - 1));
    for (const auto& [message_id, count] : in_archive) EXPECT_EQ(count, 1) << message_id;
    EXPECT_EQ(server_.item_ids(inbox_), std::vector<std::string>{refused});
    EXPECT_EQ(folder_message_ids(core, archive).size(), static_cast<std::size_t>(kMessages - 1));
    EXPECT_EQ(folder_message_ids(core, inbox).size(), 1u);

    // The copy back: the first CopyItem is carried out and its answer lost; the job's next attempt finds those
    // copies in the target and copies the rest, each once.
    const auto moved = folder_message_ids(core, archive);
    server_.lose_next_answer("CopyItem");
    const auto copies_before = server_.requests("CopyItem");
    const auto recorded_before_copy = server_.received().size();
    auto copies = run_to_end(runtime, queue_mail_transfers(core, moved, inbox, false));
    ASSERT_TRUE(copies) << copies.error().message;
    failed = failed_items_once_ended(core, *copies);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, 0u);
    EXPECT_LE(server_.requests("CopyItem") - copies_before, 4u);  // three chunks, and the one whose answer was lost
    // A copy's repeat tells its copies from what was there before by the mark taken before its first attempt.
    EXPECT_GE(target_marks(recorded_before_copy), 1u);
    auto in_inbox = held(inbox_);
    EXPECT_EQ(in_inbox.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : in_inbox) EXPECT_EQ(count, 1) << message_id;
    EXPECT_EQ(held(archive_), in_archive);
    EXPECT_EQ(folder_message_ids(core, inbox).size(), static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(server_.violations().empty());
}

// Exchange's size of an item is its size in the store, which counts properties a move or copy adds: the items it
// makes may be listed larger than their sources were. Its own answer (the new id, read back in the target with the
// source's Message-ID) is the check, and the rows take the size Exchange gives; a repeat after a lost answer finds
// the grown items too, moving and copying nothing twice.
TEST_F(EwsMovesTest, ItemsExchangeListsLargerAfterTheMoveAreMovedAndCopiedNotFailed) {
    ASSERT_NO_FATAL_FAILURE(start());
    Core& core = *core_;
    const auto sources = folder_message_ids(core, inbox_local_);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));
    server_.grow_placed_items(412);
    const auto sizes = [&](LocalId folder) {
        std::map<std::string, std::uint64_t> out;  // Message-ID -> the row's size
        for (LocalId id : folder_message_ids(core, folder)) {
            auto row = store::get_message_record(*core.store(), id);
            EXPECT_TRUE(row);
            if (row) out[row->message_id.value_or("")] = row->size;
        }
        return out;
    };
    const auto before = sizes(inbox_local_);
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied back" : "moved");
        const LocalId from = copy ? archive_local_ : inbox_local_;
        const LocalId to = copy ? inbox_local_ : archive_local_;
        server_.lose_next_answer(copy ? "CopyItem" : "MoveItem");
        auto jobs = run_to_end(runtime_, queue_mail_transfers(core, folder_message_ids(core, from), to, !copy));
        ASSERT_TRUE(jobs) << jobs.error().message;
        ASSERT_EQ(failed_items_once_ended(core, *jobs), std::optional<std::uint64_t>(0));
        const auto placed = held(copy ? inbox_ : archive_);
        EXPECT_EQ(placed.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [message_id, count] : placed) EXPECT_EQ(count, 1) << message_id;
        EXPECT_EQ(held(copy ? archive_ : inbox_).size(), copy ? static_cast<std::size_t>(kMessages) : 0u);
        // Each row of the target has the size Exchange lists for its item.
        const auto listed = sizes(to);
        ASSERT_EQ(listed.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [message_id, size] : listed)
            EXPECT_EQ(size, before.at(message_id) + (copy ? 824u : 412u)) << message_id;
    }
    EXPECT_TRUE(server_.violations().empty());
}

}  // namespace ews_moves
}  // namespace quillpost::core::peer
