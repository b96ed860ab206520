// A folder deletion Exchange refuses, as the account's actor carries it: the deletion queued as the program queues
// it (into Deleted Items), the fake answering DeleteFolder with a refusal in Exchange's error form. The round's
// status gives the refusal in Exchange's words, the folder shows again as the server keeps it, and the account goes
// on: a message delivered afterwards reaches the store, the deletion is not tried again, and no status after it is
// a wait to retry.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ews_actor.hpp"
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::ews {
namespace {

using namespace sync::testing;
using testing::FakeEwsServer;

class EwsFolderRefusalRound : public testing::EwsActorTest {};

std::int64_t number(store::Store& store, const std::string& sql) {
    auto count = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(db, sql, {});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    return count.value_or(-1);
}

TEST_F(EwsFolderRefusalRound, ARefusedFolderDeletionIsShownInExchangesWordsAndTheAccountGoesOn) {
    FakeEwsServer& fake = fake_;
    const std::string inbox = fake.folder_id("inbox");
    const std::string kept = fake.add_folder(fake.folder_id("msgfolderroot"), "Kept");
    fake.add_item(kept, "filed");
    fake.add_item(inbox, "before");
    start();
    store::Store& store = *store_;
    Runtime& runtime = runtime_;
    auto actor = spawn();
    const auto messages = [&] { return number(store, "SELECT count(*) FROM messages"); };
    const std::string folder_row = "SELECT id FROM folders WHERE remote_id='" + kept + "'";
    ASSERT_TRUE(runtime.run_until([&] { return messages() == 2 && number(store, folder_row) > 0; }, 30s));

    // Queued as the program queues the deletion of an Exchange folder, then the account woken.
    fake.refuse_next("DeleteFolder", "ErrorCannotDeleteObject", "The object cannot be deleted.");
    auto queued = store::queue_folder_purge(
        store, store::FolderPurgeRequest{contracts::LocalId(number(store, folder_row)), true, true, std::nullopt,
                                         std::nullopt});
    ASSERT_TRUE(queued) << store::to_string(queued.error());
    EXPECT_EQ(number(store, "SELECT count(*) FROM folders WHERE pending_purge IS NOT NULL"), 1);
    actor.wake->notify_one();
    const std::string said = "The server refused the folder action and the folder was put back as the server has it. "
                             "The server said: The object cannot be deleted.";
    // The round ends saying so; it is no wait to retry.
    const auto told = [&] { return actor.status.borrow().detail == said; };
    EXPECT_TRUE(runtime.run_until(told, 30s)) << actor.status.borrow().state << ": "
                                              << actor.status.borrow().detail.value_or("");
    EXPECT_NE(actor.status.borrow().state, "backoff");
    EXPECT_EQ(fake.requests("DeleteFolder"), 1u);
    ASSERT_TRUE(fake.folder(kept));
    EXPECT_EQ(fake.folder(kept)->parent_id, fake.folder_id("msgfolderroot"));
    EXPECT_EQ(number(store, "SELECT count(*) FROM folders WHERE pending_purge IS NOT NULL"), 0);
    EXPECT_EQ(number(store, "SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), 0);
    EXPECT_EQ(number(store, "SELECT count(*) FROM local_ops WHERE state<>'done' AND state<>'failed'"), 0);

    // The account goes on: new mail arrives, and no status says it waits to retry.
    fake.add_item(inbox, "after");
    actor.wake->notify_one();
    bool waited = false;
    EXPECT_TRUE(runtime.run_until(
        [&] {
            waited = waited || actor.status.borrow().state == "backoff";
            return messages() == 3;
        },
        30s));
    EXPECT_FALSE(waited);
    EXPECT_NE(actor.status.borrow().state, "backoff");
    EXPECT_EQ(fake.requests("DeleteFolder"), 1u) << "the refused deletion is not tried again";

    stop(actor);
}

}  // namespace
}  // namespace quillpost::ews
