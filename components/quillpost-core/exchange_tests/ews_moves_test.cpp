// Moves and copies inside one Exchange account run by the Core's job worker against the EWS component's fake
// server: the server's own MoveItem and CopyItem of many ids, one request a chunk, every message in the target once,
// one refused item failing alone, and a copy whose answer was lost copying nothing twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "one_account.hpp"

namespace quillpost::core::peer {
namespace ews_moves {

using contracts::JobState;
using contracts::LocalId;
using ews::testing::FakeAuth;
using ews::testing::FakeEwsServer;

constexpr int kMessages = 600;  // three jobs of at most 256, each one MoveItem

contracts::AccountSettings ews_settings(const std::string& url) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.display_name = "Alice";
    settings.colour = "#123456";
    settings.sync_window = contracts::SyncWindowAll{};
    settings.endpoints["ews_url"] = url;
    return settings;
}

std::string note(int i) {
    std::string body = "Entry " + std::to_string(i) + ".\r\n";
    for (int line = 0; line < i % 11; ++line) body += "More of it.\r\n";
    return "From: Ledger <ledger@example.test>\r\nTo: alice@contoso.example\r\nSubject: Note " + std::to_string(i) +
           "\r\nMessage-ID: <note-" + std::to_string(i) +
           "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\n\r\n" + body;
}

class EwsMovesTest : public ::testing::Test {
  protected:
    EwsMovesTest() : server_(FakeAuth::Basic, "alice", "pw") {}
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

    FakeEwsServer server_;
    std::filesystem::path data_dir_;
    std::string inbox_, archive_;
};

TEST_F(EwsMovesTest, SomeHundredsMoveAndCopyOnTheServerOneRequestAChunkAndNothingTwiceAfterALostAnswer) {
    ews::EwsProviderOptions options;
    options.extra_ca_pem = server_.ca_pem();
    options.pause = [](std::chrono::milliseconds, const contracts::CancelToken&) {};
    ThreadedRuntime runtime;
    auto accounts = std::make_shared<OneAccount>();
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = run_to_end(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;
    const auto settings = ews_settings(server_.url());
    auto account = store::create_account(*core.store(), settings, std::nullopt);
    ASSERT_TRUE(account);
    auto provider = ews::make_ews_provider(account->id, options);
    accounts->set_provider(account->id, provider);
    auto check = provider->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {});
    ASSERT_TRUE(check) << contracts::provider_error_message(check.error());
    ASSERT_TRUE(store::record_account_capabilities(*core.store(), account->id, check->capabilities, check->identities));
    ASSERT_NO_FATAL_FAILURE(sync_mail_once(core, runtime, provider, account->id));
    const LocalId inbox = folder_named(core, runtime, account->id, "Inbox");
    const LocalId archive = folder_named(core, runtime, account->id, "Archive");
    const auto sources = folder_message_ids(core, inbox);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kMessages));

    // The move: three jobs, one MoveItem each; one item Exchange refuses fails alone and stays where it was.
    const std::string refused = server_.item_ids(inbox_)[17];
    server_.refuse_item(refused, "ErrorMoveCopyFailed", "The item cannot be moved.");
    const auto moves_before = server_.requests("MoveItem");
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
    auto copies = run_to_end(runtime, queue_mail_transfers(core, moved, inbox, false));
    ASSERT_TRUE(copies) << copies.error().message;
    failed = failed_items_once_ended(core, *copies);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, 0u);
    EXPECT_LE(server_.requests("CopyItem") - copies_before, 4u);  // three chunks, and the one whose answer was lost
    auto in_inbox = held(inbox_);
    EXPECT_EQ(in_inbox.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message_id, count] : in_inbox) EXPECT_EQ(count, 1) << message_id;
    EXPECT_EQ(held(archive_), in_archive);
    EXPECT_EQ(folder_message_ids(core, inbox).size(), static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(server_.violations().empty());
}

}  // namespace ews_moves
}  // namespace quillpost::core::peer
