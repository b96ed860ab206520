/*
 * Checks that repeated sync steps on a folder let a caller follow its contents exactly, from an
 * empty folder up to one that another thread is changing. Each step returns new messages, changed
 * flags, removed ids and a checkpoint, and the next step starts from that checkpoint. The last
 * test applies the steps to a set of ids as a client would and finally compares that set with the
 * folder itself.
 */
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "local_subject.hpp"

namespace quillpost::local::testing {
namespace folder_sync_test {

using contracts::FolderRole;
using contracts::MailDelta;
using contracts::ProviderError;
using contracts::SyncWindowAll;
using contracts::testing::contract_message;

class FolderSyncTest : public LocalProviderTest {
  protected:
    // The number sets the text, the message key and the date. A higher number is one second newer,
    // so message 3 sorts before message 2 in a newest-first answer.
    RemoteRef add(const RemoteRef& folder, int n) {
        return subject_.add_message(folder,
                                    contract_message("Note " + std::to_string(n), "n" + std::to_string(n),
                                                     "Body of note " + std::to_string(n) + "."),
                                    DateTime::from_unix(1'767'000'000 + n));
    }
    // The sync window covers all dates, so a message cannot drop out of an answer because of its
    // age.
    MailDelta step(const RemoteRef& folder, const std::optional<std::string>& checkpoint) {
        auto delta = provider().sync_folder(folder, checkpoint, SyncWindowAll{}, none_);
        EXPECT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
        return delta.value_or(MailDelta{});
    }
};

TEST_F(FolderSyncTest, ReportsNewMessagesNewestFirstThenOnlyWhatChanged) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto empty = step(inbox, std::nullopt);
    EXPECT_TRUE(empty.messages.empty() && empty.changes.empty() && empty.removed.empty());
    // The value is fixed, so the checkpoint of an empty folder must follow from its content and
    // not from a clock, a counter or the folder's id.
    EXPECT_EQ(empty.checkpoint, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");

    const auto one = add(inbox, 1);
    const auto two = add(inbox, 2);
    const auto three = add(inbox, 3);
    const auto first = step(inbox, empty.checkpoint);
    ASSERT_EQ(first.messages.size(), 3u);
    EXPECT_EQ(first.messages[0].remote, three);
    EXPECT_EQ(first.messages[2].remote, one);
    EXPECT_EQ(first.messages[1].subject, "Note 2");

    const auto quiet = step(inbox, first.checkpoint);
    EXPECT_TRUE(quiet.messages.empty() && quiet.changes.empty() && quiet.removed.empty());
    EXPECT_EQ(quiet.checkpoint, first.checkpoint);

    contracts::FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(provider().set_flags({&two, 1}, seen, none_).has_value());
    const std::vector<std::string> work{"$work"};
    ASSERT_TRUE(provider().set_keywords({&two, 1}, work, {}, none_).has_value());
    // Two separate edits to one message since the checkpoint arrive as a single change that
    // carries the final flags and keywords together.
    const auto changed = step(inbox, quiet.checkpoint);
    EXPECT_TRUE(changed.messages.empty());
    ASSERT_EQ(changed.changes.size(), 1u);
    EXPECT_EQ(changed.changes[0].remote, two);
    EXPECT_TRUE(changed.changes[0].flags.seen);
    EXPECT_EQ(changed.changes[0].keywords, work);
}

TEST_F(FolderSyncTest, AMovedMessageLeavesOneFolderAndEntersTheOther) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto archive = folder(FolderRole::Archive);
    const auto moved = add(inbox, 1);
    add(inbox, 2);
    // Both folders need a checkpoint from before the move; without them the steps below would list
    // full contents and could not show what the move did.
    const auto in_inbox = step(inbox, std::nullopt);
    const auto in_archive = step(archive, std::nullopt);
    ASSERT_TRUE(provider().move_messages({&moved, 1}, archive, none_).has_value());

    // The source folder reports the id as removed, while the target folder reports the same
    // reference as a new message. A move therefore keeps the message's id.
    EXPECT_EQ(step(inbox, in_inbox.checkpoint).removed, std::vector<std::string>{moved.remote_id});
    const auto arrived = step(archive, in_archive.checkpoint);
    ASSERT_EQ(arrived.messages.size(), 1u);
    EXPECT_EQ(arrived.messages[0].remote, moved);
    EXPECT_EQ(arrived.messages[0].folder, archive);

    // A checkpoint names a snapshot of its own folder only.
    EXPECT_EQ(provider().sync_folder(archive, in_inbox.checkpoint, SyncWindowAll{}, none_),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_EQ(provider().sync_folder(ref("no-such-folder"), std::nullopt, SyncWindowAll{}, none_),
              std::unexpected(ProviderError(ProviderError::NotFound{})));
}

// The folder is read in pages; messages that move in and out while the pages are read must neither shift other
// messages out of the answer nor be reported twice.
TEST_F(FolderSyncTest, MessagesMovingDuringAStepAreNeitherLostNorReportedTwice) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto archive = folder(FolderRole::Archive);
    // The settled messages take numbers 0 to 511 and the moving ones 512 to 519. Being newest, the
    // moving ones stand at the front of the listing, where each arrival or departure would shift
    // all later positions if pages were counted by offset.
    constexpr int kSettled = 512;  // more than one page, all older than the moving ones
    constexpr int kMoving = 8;
    std::set<std::string> settled;
    for (int n = 0; n < kSettled; ++n) settled.insert(add(inbox, n).remote_id);
    std::vector<RemoteRef> moving;
    for (int n = kSettled; n < kSettled + kMoving; ++n) moving.push_back(add(inbox, n));

    std::set<std::string> model;
    // Applies a step to the model and checks it strictly: an id may be added only if it is unknown
    // and removed only if it is known. A message that left and came back between two steps must
    // not appear at all.
    const auto apply = [&](const MailDelta& delta) {
        std::set<std::string> seen_in_step;
        for (const auto& summary : delta.messages) {
            const auto& id = summary.remote.remote_id;
            EXPECT_TRUE(seen_in_step.insert(id).second) << "reported twice: " << id;
            EXPECT_TRUE(model.insert(id).second) << "already known: " << id;
        }
        for (const auto& id : delta.removed) {
            EXPECT_FALSE(settled.contains(id)) << "a message that never moved was reported gone: " << id;
            EXPECT_EQ(model.erase(id), 1u) << "unknown message removed: " << id;
        }
        // The mover touches no flags or keywords, so a move that showed up as a change would be an
        // error.
        EXPECT_TRUE(delta.changes.empty());
    };
    // The first step runs before the thread starts, so the model begins with all 520 messages.
    auto checkpoint = step(inbox, std::nullopt);
    apply(checkpoint);

    std::atomic<bool> stop{false};
    // Until the join below, no fatal assertion may be used in this test: it would return from the
    // function, and destroying a thread that is still joinable ends the process.
    std::thread mover([&] {
        const contracts::CancelToken none;
        // The stop flag is read only between rounds, so a round that has begun also brings its
        // message back to the inbox. Round 9 picks message 1, as 9 % 8 is 1.
        for (int round = 0; !stop.load(); ++round) {
            const auto& m = moving[static_cast<std::size_t>(round) % moving.size()];
            if (!provider().move_messages({&m, 1}, archive, none).has_value()) break;
            if (!provider().move_messages({&m, 1}, inbox, none).has_value()) break;
        }
    });
    for (int i = 0; i < 12; ++i) {
        const auto delta = step(inbox, checkpoint.checkpoint);
        apply(delta);
        checkpoint = delta;
    }
    stop = true;
    // The thread must have ended before the last step. Otherwise a move could fall between that
    // step and the direct reading of the folder, and the two would differ without any fault in the
    // sync.
    mover.join();
    apply(step(inbox, checkpoint.checkpoint));

    const auto now = subject_.messages_in(inbox);
    // The set gathered from the steps must equal the folder's real content, which catches losses
    // that the checks on single steps cannot see.
    EXPECT_EQ(model, std::set<std::string>(now.begin(), now.end()));
    EXPECT_EQ(now.size(), static_cast<std::size_t>(kSettled + kMoving));
}

}  // namespace folder_sync_test
}  // namespace quillpost::local::testing
