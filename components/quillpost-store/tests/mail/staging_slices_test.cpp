/*
 * Checks when a mail delta is large enough to be staged and how it is then cut into slices of at
 * most 200 entries. delta() builds numbered entries, the table gives the expected cut, and the
 * numbers show that messages keep their order across slices.
 */
#include "quillpost/store/mail/staging_slices.hpp"

#include <gtest/gtest.h>

namespace quillpost::store::testing {
namespace staging_slices_test {

contracts::MailDelta delta(std::size_t messages, std::size_t changes, std::size_t removals = 0) {
    contracts::MailDelta d;
    for (std::size_t i = 0; i < messages; ++i) d.messages.emplace_back().remote.remote_id = "m" + std::to_string(i);
    for (std::size_t i = 0; i < changes; ++i) d.changes.emplace_back().remote.remote_id = "c" + std::to_string(i);
    for (std::size_t i = 0; i < removals; ++i) d.removed.push_back("r" + std::to_string(i));
    d.checkpoint = "next";
    return d;
}

TEST(StagingSlices, CutsMessagesThenChangesIntoSlicesOf200) {
    struct Case {
        std::size_t messages, changes, removals;
        bool staged;
        std::vector<std::pair<std::size_t, std::size_t>> slices;  // messages, changes of each slice
    };
    // Staging starts above 200 entries, and a removal rules it out even for 1000 messages.
    // Messages and changes do not share a slice: 150 and 100 make {150, 0} and {0, 100}, although
    // the first slice had room for 50 more.
    const std::vector<Case> cases{
        {200, 0, 0, false, {}},
        {201, 0, 0, true, {{200, 0}, {1, 0}}},
        {150, 100, 0, true, {{150, 0}, {0, 100}}},
        {1000, 0, 1, false, {}},
        {0, 401, 0, true, {{0, 200}, {0, 200}, {0, 1}}},
    };
    for (const auto& c : cases) {
        auto d = delta(c.messages, c.changes, c.removals);
        EXPECT_EQ(needs_staging(d), c.staged) << c.messages << "/" << c.changes;
        if (!c.staged) continue;
        const auto slices = staging_slices(d);
        // The entries moved into the slices; the checkpoint stays for the commit that ends them.
        EXPECT_TRUE(d.messages.empty() && d.changes.empty() && d.superseded.empty());
        EXPECT_EQ(d.checkpoint, "next");
        ASSERT_EQ(slices.size(), c.slices.size());
        // Runs on over all slices of a case, so 201 messages must read m0 to m199 and then m200.
        std::size_t next_message = 0;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(slices[i].messages.size(), c.slices[i].first);
            EXPECT_EQ(slices[i].changes.size(), c.slices[i].second);
            EXPECT_EQ(slices[i].checkpoint, "next");
            EXPECT_TRUE(is_stageable_slice(slices[i]));
            for (const auto& m : slices[i].messages) EXPECT_EQ(m.remote.remote_id, "m" + std::to_string(next_message++));
        }
    }
    // One removal is enough to refuse a slice; below, 101 + 100 = 201 entries is one more than a
    // slice may hold.
    EXPECT_FALSE(is_stageable_slice(delta(1, 0, 1)));
    EXPECT_FALSE(is_stageable_slice(delta(101, 100)));
}

}  // namespace staging_slices_test
}  // namespace quillpost::store::testing
