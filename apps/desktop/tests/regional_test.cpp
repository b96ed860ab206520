#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "regional.hpp"

namespace quillpost::desktop {
namespace {

TEST(Regional, HourCycleFromTheFirstHourLetterOutsideQuotes) {
    struct Case {
        std::string_view pattern;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"HH:mm:ss", "h23"},     {"h:mm:ss tt", "h12"},  {"'h'H:mm", "h23"},         // an h inside apostrophes is text
        {"K:mm tt", "h11"},      {"kk:mm", "h24"},       {"h 'o''clock' H", "h12"},  // the first hour letter wins
        {"mm:ss", std::nullopt}, {"'HH'", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hour_cycle_of(c.pattern), c.expected) << c.pattern;
}

TEST(Regional, StrftimeFormatsBecomePatternLetters) {
    struct Case {
        std::string_view format;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"%d/%m/%Y", "dd/MM/yyyy"},    {"%m/%d/%y", "MM/dd/yy"}, {"%d.%m.%Y", "dd.MM.yyyy"},
        {"%Y-%m-%d", "yyyy-MM-dd"},    {"%H:%M:%S", "HH:mm:ss"}, {"%I:%M:%S %p", "hh:mm:ss tt"},
        {"%l:%M %P", "h:mm tt"},       {"%T", "HH:mm:ss"},       {"%Y. %m. %d.", "yyyy. MM. dd."},
        {"%e de %B", "d 'd''e' MMMM"},                         // literal letters are quoted
        {"%-d/%-m/%Y", "d/M/yyyy"},    {"%Ey", std::nullopt},  // an era year has no letter here
        {"%d %Q", std::nullopt},       {"%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_from_strftime(c.format), c.expected) << c.format;
}

TEST(Regional, TheCLocaleHasNoNameButATimeAndDateFormat) {
    const auto record = read_regional_record("C");
    EXPECT_EQ(record.locale, std::nullopt);
    EXPECT_EQ(record.hour_cycle, "h23");
    EXPECT_EQ(record.date_pattern, "MM/dd/yy");
    // A locale the system does not have gives nothing at all.
    const auto missing = read_regional_record("xx_YY.NOPE");
    EXPECT_EQ(missing.locale, std::nullopt);
    EXPECT_EQ(missing.hour_cycle, std::nullopt);
    EXPECT_EQ(missing.date_pattern, std::nullopt);
}

TEST(Regional, ScriptSetsTheRecordAndAnnouncesIt) {
    EXPECT_EQ(regional_script({}),
              "window.__quillpostRegional={\"datePattern\":null,\"hourCycle\":null,\"locale\":null};"
              "window.dispatchEvent(new Event('quillpost:regional'));");
    // Texts are JSON strings: nothing in them can end the literal or the script.
    const auto script = regional_script({"en-GB", "h23", "dd'\"</script>\"'MM"});
    EXPECT_EQ(script,
              "window.__quillpostRegional={\"datePattern\":\"dd'\\\"</script>\\\"'MM\",\"hourCycle\":\"h23\","
              "\"locale\":\"en-GB\"};window.dispatchEvent(new Event('quillpost:regional'));");
}

}  // namespace
}  // namespace quillpost::desktop
