/*
 * Drives diff_local_snapshot through short chains of snapshots and checks both its answer and the
 * settings rows it leaves in the store. A step passes the checkpoint that an earlier step
 * returned, or nullopt for a first snapshot, with the complete list of entries, and gets back the
 * added, changed and removed ids. Two kinds of row are read back: the scope plus a checkpoint
 * holds that snapshot as a JSON object, and the scope plus "history" lists the checkpoints kept,
 * oldest first.
 */
#include <gtest/gtest.h>

#include "local_subject.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/transaction.hpp"
#include "snapshots.hpp"

namespace quillpost::local::testing {
namespace snapshots_test {

using contracts::ProviderError;

// Written out rather than computed here, so a change to the digest or to the JSON form of an empty
// snapshot makes the test fail.
constexpr std::string_view kEmptyCheckpoint = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

class SnapshotsTest : public LocalProviderTest {
  protected:
    std::expected<LocalSnapshotDiff, ProviderError> step(const std::optional<std::string>& checkpoint,
                                                         std::vector<SnapshotEntry> entries) {
        return diff_local_snapshot(store(), "local-mail-77", checkpoint, std::move(entries));
    }
    // Gives the stored JSON text as it is, so the tests compare exact bytes. A failed load becomes
    // nullopt, which is how a test sees that a row is gone.
    std::optional<std::string> setting(const std::string& key) {
        auto value = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto text = store::load_setting_json(db, key);
            if (!text) return std::unexpected(store::StoreError(std::move(text.error())));
            return *text;
        });
        if (!value) return std::nullopt;
        return *value;
    }
};

TEST_F(SnapshotsTest, AnEmptyCollectionHasTheDigestOfAnEmptyObject) {
    const auto first = step(std::nullopt, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->added.empty() && first->changed.empty() && first->removed.empty());
    EXPECT_EQ(first->checkpoint, kEmptyCheckpoint);
    EXPECT_EQ(setting("local-mail-77:" + first->checkpoint), "{}");
    EXPECT_EQ(setting("local-mail-77:history"), "[\"" + std::string(kEmptyCheckpoint) + "\"]");

    const auto again = step(first->checkpoint, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->checkpoint, first->checkpoint);
    EXPECT_EQ(setting("local-mail-77:history"), "[\"" + std::string(kEmptyCheckpoint) + "\"]");
}

TEST_F(SnapshotsTest, ReportsEachKindInByteOrderAndKeepsTwoCheckpoints) {
    // Id 2 comes twice and the later entry wins, so the row holds d2 and not old. Ids sort as
    // text, not as numbers: 10 comes before 2 because '1' is less than '2'.
    const auto a = step(std::nullopt, {{"9", "d9"}, {"10", "d10"}, {"2", "old"}, {"2", "d2"}});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->added, (std::vector<std::string>{"10", "2", "9"}));
    EXPECT_EQ(setting("local-mail-77:" + a->checkpoint), "{\"10\":\"d10\",\"2\":\"d2\",\"9\":\"d9\"}");

    // Measured against A, 9 keeps its digest and goes unreported, 2 has a new digest, 11 is new,
    // and 10 counts as removed because the list leaves it out.
    const auto b = step(a->checkpoint, {{"9", "d9"}, {"2", "d2-new"}, {"11", "d11"}});
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->added, std::vector<std::string>{"11"});
    EXPECT_EQ(b->changed, std::vector<std::string>{"2"});
    EXPECT_EQ(b->removed, std::vector<std::string>{"10"});

    // Repeating the step from A (its answer lost) arrives at B again: same answer, history unchanged.
    const auto b_again = step(a->checkpoint, {{"9", "d9"}, {"2", "d2-new"}, {"11", "d11"}});
    ASSERT_TRUE(b_again.has_value());
    EXPECT_EQ(b_again->checkpoint, b->checkpoint);
    EXPECT_EQ(b_again->removed, b->removed);
    EXPECT_EQ(setting("local-mail-77:history"), "[\"" + a->checkpoint + "\",\"" + b->checkpoint + "\"]");

    // A third snapshot pushes A out: its row goes, and A can no longer be continued from.
    const auto c = step(a->checkpoint, {{"9", "d9"}});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(setting("local-mail-77:history"), "[\"" + b->checkpoint + "\",\"" + c->checkpoint + "\"]");
    EXPECT_FALSE(setting("local-mail-77:" + a->checkpoint).has_value());
    EXPECT_EQ(step(a->checkpoint, {}), std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_TRUE(step(b->checkpoint, {{"9", "d9"}}).has_value());

    // Another scope never holds this scope's checkpoints, and nothing is written for a refused one.
    EXPECT_EQ(diff_local_snapshot(store(), "local-mail-78", b->checkpoint, {}),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_FALSE(setting("local-mail-78:history").has_value());
}

TEST_F(SnapshotsTest, AStoredSnapshotThatDoesNotDecodeIsAStorageFailure) {
    const auto a = step(std::nullopt, {{"1", "d1"}});
    ASSERT_TRUE(a.has_value());
    auto broken = store::write_transaction(
        store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            // Valid JSON, but an array where a snapshot is an object. A is still in the history,
            // so the next step fails on the content of the row and not with Conflict.
            auto put = store::put_setting(db, "local-mail-77:" + a->checkpoint, "[1,2]");
            if (!put) return std::unexpected(store::StoreError(std::move(put.error())));
            return {};
        });
    ASSERT_TRUE(broken.has_value());
    const auto failed = step(a->checkpoint, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), contracts::protocol_error("Local storage operation failed"));
}

}  // namespace snapshots_test
}  // namespace quillpost::local::testing
