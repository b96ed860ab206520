// 64-bit counters and revisions reach the page as JSON numbers, which a JavaScript page reads exactly only up to
// 2^53 - 1: the text for the page refuses anything larger instead of letting the page round it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/note.hpp"

namespace quillpost::contracts::json {
namespace page_precision_test {

TEST(PagePrecision, FindsTheFirstIntegerBeyondTwoToTheFiftyThree) {
    struct Case {
        std::string json;
        std::optional<std::string> inexact;
    };
    for (const Case& c :
         {Case{R"({"a":9007199254740991,"b":-9007199254740991})", std::nullopt},
          Case{R"({"a":9007199254740992})", "9007199254740992"}, Case{R"([1,-9007199254740992])", "-9007199254740992"},
          Case{R"([18446744073709551615])", "18446744073709551615"}, Case{R"([00009007199254740991])", std::nullopt},
          // Floats are floats on both sides.
          Case{R"([9007199254740993.0,1e300,-2.5e-7])", std::nullopt},
          // Digits inside texts, escaped quotes included, are no numbers.
          Case{R"(["9007199254740993","a\"9007199254740993"])", std::nullopt},
          Case{R"({"9007199254740993":1})", std::nullopt}}) {
        auto found = first_inexact_integer(c.json);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.inexact) << c.json;
    }
}

TEST(PagePrecision, TheTextForThePageRefusesARevisionThePageWouldRound) {
    Note note;
    note.revision = static_cast<std::int64_t>(kMaxExactInteger);
    auto exact = write_page_json(note);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, write_json(note));

    CapabilitySet caps;
    caps.max_message_size = kMaxExactInteger;
    EXPECT_TRUE(write_page_json(caps));
#ifdef NDEBUG
    // Debug builds stop at the writer itself (below); the refusal is what a release build answers.
    caps.max_message_size = kMaxExactInteger + 1;
    auto refused = write_page_json(caps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "integer 9007199254740992 is beyond 2^53 - 1 and cannot be read exactly by the page");
#endif
}

#ifndef NDEBUG
TEST(PagePrecisionDeathTest, DebugBuildsAssertWhereTheRecordIsWritten) {
    Note note;
    note.revision = -static_cast<std::int64_t>(kMaxExactInteger) - 1;
    EXPECT_DEATH((void)write_json(note), "beyond 2\\^53 - 1");
}
#endif

}  // namespace page_precision_test
}  // namespace quillpost::contracts::json
