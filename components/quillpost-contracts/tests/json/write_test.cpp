#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "test_records.hpp"

namespace quillpost::contracts {
namespace write_test {

using json::read_json_text;
using json::write_json;
using namespace testing;

TEST(JsonWrite, RecordHasEveryKeyInDeclarationOrderWithNullForAbsentOptionals) {
    Sample s;
    s.u8 = 255;
    s.u16 = 65535;
    s.u32 = 4294967295U;
    s.u64 = std::numeric_limits<std::uint64_t>::max();
    s.i32 = -2147483647 - 1;
    s.i64 = std::numeric_limits<std::int64_t>::min();
    s.ratio = 1.0;
    s.name = "n";
    s.counts = {{"b", 2}, {"a", 1}};
    s.labels = {{LocalId(9007199254740993), "x"}};
    s.stat = PartStat::Tentative;
    s.window = SyncWindowDays{30};
    s.at = DateTime::from_unix(1714557600);
    s.day = *CalendarDate::from_ymd(2024, 5, 1);
    s.options = JsonValue::Object{};
    EXPECT_EQ(write_json(s),
              R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,)"
              R"("i64":-9223372036854775808,"ratio":1.0,"name":"n","note":null,"tags":[],"counts":{"a":1,"b":2},)"
              R"("labels":{"9007199254740993":"x"},"stat":"Tentative","window":{"Days":30},"fingerprint":null,)"
              R"("at":"2024-05-01T10:00:00Z","day":"2024-05-01","options":{},"scope":null})");
}

TEST(JsonWrite, IdentifiersAndFingerprints) {
    EXPECT_EQ(write_json(LocalId(42)), "\"42\"");
    EXPECT_EQ(write_json(LocalId(9223372036854775807)), "\"9223372036854775807\"");
    std::string zeros = "[0";
    for (int i = 1; i < 32; ++i) zeros += ",0";
    EXPECT_EQ(write_json(Fingerprint{}), zeros + "]");
    EXPECT_EQ(write_json(RemoteRef{LocalId(3), "uid-1", std::nullopt}),
              R"({"account_id":"3","remote_id":"uid-1","remote_rev":null})");
}

TEST(JsonWrite, Escaping) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"line\nbreak", R"("line\nbreak")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        // Bytes that are not UTF-8 cannot appear in a JSON document; each is replaced.
        {"a\xff"
         "b\xc3",
         "\"a\xef\xbf\xbd"
         "b\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(write_json(c.in), c.out) << c.in;
}

TEST(JsonWrite, FloatsAreShortestRoundTripWithAFraction) {
    const struct {
        double in;
        std::string out;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {-123456.789, "-123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {0.0001, "0.0001"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(c.in), c.out);
        if (std::isfinite(c.in)) {
            EXPECT_EQ(*json::read_json_text<double>(c.out), c.in) << c.out;
        }
    }
}

TEST(JsonWrite, DateTimes) {
    auto at = [](std::int32_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns) {
        return *DateTime::from_civil({y, static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
                                      static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi),
                                      static_cast<std::uint8_t>(s), ns});
    };
    const struct {
        DateTime in;
        std::string out;
    } cases[] = {
        {at(2024, 5, 1, 10, 0, 0, 0), "2024-05-01T10:00:00Z"},
        {at(2024, 5, 1, 10, 0, 1, 500'000'000), "2024-05-01T10:00:01.500Z"},
        {at(2024, 5, 1, 10, 0, 0, 250'000'000), "2024-05-01T10:00:00.250Z"},
        {at(2024, 5, 1, 10, 0, 0, 1'000), "2024-05-01T10:00:00.000001Z"},
        {at(2024, 5, 1, 10, 0, 0, 1), "2024-05-01T10:00:00.000000001Z"},
        {at(2016, 12, 31, 23, 59, 60, 0), "2016-12-31T23:59:60Z"},
        {at(2016, 12, 31, 23, 59, 60, 5'000'000), "2016-12-31T23:59:60.005Z"},
        {at(0, 1, 1, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
        {at(-1, 12, 31, 0, 0, 0, 0), "-0001-12-31T00:00:00Z"},
        {at(10000, 1, 1, 0, 0, 0, 0), "+10000-01-01T00:00:00Z"},
        {DateTime::from_unix(-1), "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.in), c.out);
        auto back = parse_rfc3339(c.out);
        ASSERT_TRUE(back.has_value()) << c.out;
        EXPECT_EQ(*back, c.in) << c.out;
    }
    EXPECT_LT(at(2016, 12, 31, 23, 59, 59, 999'999'999), at(2016, 12, 31, 23, 59, 60, 0));
    EXPECT_LT(at(2016, 12, 31, 23, 59, 60, 999'999'999), at(2017, 1, 1, 0, 0, 0, 0));
}

TEST(JsonWrite, EnumerationsAndDataEnumerations) {
    EXPECT_EQ(write_json(PartStat::NeedsAction), "\"NeedsAction\"");
    EXPECT_EQ(write_json(JobState::SourceDeleted), "\"source_deleted\"");
    EXPECT_EQ(json::enum_json_name(JobState::Running), "running");
    EXPECT_EQ(json::enum_store_name(JobState::Running), "r");
    EXPECT_EQ(json::enum_store_name(PartStat::Declined), "Declined");
    EXPECT_EQ(json::enum_from_store_name<JobState>("sd"), JobState::SourceDeleted);
    EXPECT_EQ(json::enum_from_store_name<JobState>("source_deleted"), std::nullopt);
    EXPECT_EQ(json::enum_from_json_name<JobState>("source_deleted"), JobState::SourceDeleted);
    EXPECT_EQ(json::enum_from_json_name<PartStat>("accepted"), std::nullopt);

    EXPECT_EQ(write_json(SyncWindow{SyncWindowAll{}}), "\"All\"");
    EXPECT_EQ(write_json(SyncWindow{SyncWindowDays{30}}), R"({"Days":30})");
    EXPECT_EQ(write_json(Outcome{Moved{LocalId(4), std::nullopt}}), R"({"Moved":{"folder_id":"4","note":null}})");
}

TEST(JsonWrite, MembersOmittedWhileAtTheirInitialValue) {
    struct Case {
        Sparse value;
        std::string written;
    };
    const Case cases[] = {
        {Sparse{"n", false, std::nullopt, {}, {}}, R"({"name":"n","inner":{}})"},
        {Sparse{"n", true, std::nullopt, {}, {}}, R"({"name":"n","hidden":true,"inner":{}})"},
        {Sparse{"n", false, "x", {1}, {}}, R"({"name":"n","note":"x","items":[1],"inner":{}})"},
        {Sparse{"n", false, "", {}, {"r"}}, R"({"name":"n","note":"","inner":{"receipt":"r"}})"},
        // The key and value texts inside a string are data, never a member.
        {Sparse{R"(","hidden":false)", false, std::nullopt, {}, {}}, R"({"name":"\",\"hidden\":false","inner":{}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_json(c.value), c.written);
        EXPECT_EQ(read_json_text<Sparse>(c.written).value(), c.value) << c.written;
    }
    EXPECT_EQ(write_json(SparseSorted{"z", false, "b"}), R"({"beta":"b","zeta":"z"})");
    EXPECT_EQ(write_json(SparseSorted{"z", true, "b"}), R"({"alpha":true,"beta":"b","zeta":"z"})");
}

TEST(JsonWrite, FreeFormValuesSortKeys) {
    JsonValue::Object inner;
    inner.emplace("b", JsonValue(1));
    inner.emplace("a", JsonValue(JsonValue::Array{nullptr, true, -1, 0.5, 3.0, "x"}));
    EXPECT_EQ(write_json(JsonValue(inner)), R"({"a":[null,true,-1,0.5,3.0,"x"],"b":1})");
    EXPECT_EQ(write_json(Sorted{"z", "a"}), R"({"alpha":"a","zeta":"z"})");
    // Byte order, not letter order: upper case before lower case, non-ASCII last.
    auto bytes = json::parse_json_value("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}");
    EXPECT_EQ(write_json(*bytes), "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(JsonWrite, ValuesReadAtTheDepthLimitStillConvertInsideRecords) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const auto options = json::parse_json_value(deep);
    ASSERT_TRUE(options.has_value());
    const SortedValue record{*options, "n"};
    EXPECT_EQ(write_json(record), R"({"name":"n","options":)" + deep + "}");
    const JsonValue value = json::to_json_value(record);
    ASSERT_NE(value.find("options"), nullptr);
    EXPECT_EQ(*value.find("options"), *options);
}

TEST(JsonWrite, PairsAreTwoElementArrays) {
    using Page = std::pair<std::vector<RemoteRef>, std::optional<std::string>>;
    EXPECT_EQ(write_json(Page{{}, std::nullopt}), "[[],null]");
    EXPECT_EQ(write_json(Page{{RemoteRef{LocalId(3), "a\"b", std::nullopt}}, "next"}),
              R"([[{"account_id":"3","remote_id":"a\"b","remote_rev":null}],"next"])");
    EXPECT_EQ(write_json(std::pair<LocalId, bool>{LocalId(7), true}), R"(["7",true])");
    // A pair inside a vector or an optional keeps the same form; other containers keep theirs.
    EXPECT_EQ(write_json(std::vector<std::pair<std::int32_t, std::string>>{{1, "x"}, {-2, ""}}), R"([[1,"x"],[-2,""]])");
    EXPECT_EQ(write_json(std::optional<std::pair<std::int32_t, std::int32_t>>{}), "null");
    EXPECT_EQ(write_json(std::map<std::string, std::int32_t>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})");
}

}  // namespace write_test
}  // namespace quillpost::contracts
