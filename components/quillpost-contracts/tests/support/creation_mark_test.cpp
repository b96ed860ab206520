// The mark of a folder by its items' creation times: what it admits as made after it, over the text it is kept as.

#include <gtest/gtest.h>

#include <vector>

#include "quillpost/contracts/support/creation_mark.hpp"

namespace quillpost::contracts {
namespace {

TEST(CreationMark, AdmitsWhatCameAfterTheNewestSecondAndNoneOfItsNamedItems) {
    const auto at = [](std::int64_t seconds) { return DateTime::from_unix(seconds); };
    const std::vector<DatedItem> newest{{"a", at(1000)}, {"b", at(1000)}, {"c", at(990)}};
    const auto mark = read_creation_mark(creation_mark_text(newest, 8));
    ASSERT_TRUE(mark);
    struct Case {
        const char* id;
        std::optional<DateTime> created;
        bool after;
    };
    for (const Case& c : std::vector<Case>{{"a", at(1000), false},  // named: there before
                                           {"d", at(1000), true},   // the same second, not named: made since
                                           {"c", at(990), false},
                                           {"e", at(1001), true},
                                           {"f", std::nullopt, true}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(made_after(*mark, c.id, c.created), c.after);
    }

    // More of the newest second than the mark names: none of that second is told apart, so each is admitted (a copy
    // made in the second the job before filled is found again).
    const auto crowded = read_creation_mark(creation_mark_text(newest, 1));
    ASSERT_TRUE(crowded);
    EXPECT_TRUE(made_after(*crowded, "d", at(1000)));
    EXPECT_TRUE(made_after(*crowded, "d", at(1001)));

    // An empty folder's mark admits everything dated; no mark, or one that does not read, is none.
    const auto empty = read_creation_mark(creation_mark_text({}, 8));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(made_after(*empty, "a", at(1)));
    for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("soon"),
                                                   std::optional<std::string>("12x a")})
        EXPECT_FALSE(read_creation_mark(text));
}

}  // namespace
}  // namespace quillpost::contracts
