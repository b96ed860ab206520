/*
 * Pins the exact bytes that write_json produces and checks them against the other ways through the
 * encoder. Expected texts are compared whole, so key order, spacing, number form and escapes are
 * all part of the contract. Several tests then go back the other way, reading the text and
 * comparing the value. The later tests tie three shortcuts to the plain writer: to_json_value must
 * equal what the written text parses to, write_written_json_as_string must quote as the string
 * writer does, and is_written_json must accept the writer's own form without rewriting it.
 */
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

// Integers are set to the limits of their types, so a narrowing or a sign slip in the writer would
// show in the text. Members left untouched show the empty forms: null for an optional and [] for a
// vector.
TEST(JsonWrite, RecordHasEveryKeyInDeclarationOrderWithNullForAbsentOptionals) {
    Sample s;
    s.u8 = 255;
    s.u16 = 65535;
    s.u32 = 4294967295U;
    s.u64 = std::numeric_limits<std::uint64_t>::max();
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int expression.
    s.i32 = -2147483647 - 1;
    s.i64 = std::numeric_limits<std::int64_t>::min();
    s.ratio = 1.0;
    s.name = "n";
    // Inserted in the order b, a; std::map iterates by key, so "a" comes first in the text.
    s.counts = {{"b", 2}, {"a", 1}};
    // This is 2 to the 53rd plus 1, the first whole number a double cannot hold. Quoted as text,
    // the identifier survives a reader that keeps numbers as doubles.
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

// Identifiers are quoted decimals on their own and inside records alike, while a fingerprint is an
// array of byte numbers.
TEST(JsonWrite, IdentifiersAndFingerprints) {
    EXPECT_EQ(write_json(LocalId(42)), "\"42\"");
    EXPECT_EQ(write_json(LocalId(9223372036854775807)), "\"9223372036854775807\"");
    std::string zeros = "[0";
    // The text already holds the first zero, so the loop starts at 1 and adds 31 more, giving 32
    // in all.
    for (int i = 1; i < 32; ++i) zeros += ",0";
    EXPECT_EQ(write_json(Fingerprint{}), zeros + "]");
    EXPECT_EQ(write_json(RemoteRef{LocalId(3), "uid-1", std::nullopt}),
              R"({"account_id":"3","remote_id":"uid-1","remote_rev":null})");
}

TEST(JsonWrite, Escaping) {
    // Inputs with a zero byte are built with an explicit length, since a plain literal would end
    // at that byte and test an empty text. Literals are split before "b" and "cd" because a
    // hexadecimal escape would otherwise take those letters as further digits. An encoded
    // surrogate, ed a0 80, is not valid UTF-8 and gives three replacement characters, one for each
    // byte; a lone c3 gives one. The delete character and the slash pass through unescaped.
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
        // Escapes, kept sequences and replaced bytes one after another, each between the others' runs.
        {"ab\"\xc3\xa9\n\xff\\\x1f\xe2\x82\xac\xe2\x82"
         "cd",
         "\"ab\\\"\xc3\xa9\\n\xef\xbf\xbd\\\\\\u001f\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd"
         "cd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(write_json(c.in), c.out) << c.in;
}

TEST(JsonWrite, FloatsAreShortestRoundTripWithAFraction) {
    // Plain decimals run up to 1e15 in this table and exponents start at 1e16; at the small end
    // 0.0001 is plain and 1e-7 is not. An exponent has no plus sign and no padding zero. Whole
    // numbers keep ".0", so the text still shows a float. JSON has no form for NaN or the
    // infinities, so they become null.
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
        // The text comparison is what checks the sign of negative zero: -0.0 equals 0.0 as a
        // number, so the read-back below could not tell them apart.
        EXPECT_EQ(write_json(c.in), c.out);
        // Non-finite inputs were written as null, which no longer holds the number, and NaN would
        // not equal itself in any case.
        if (std::isfinite(c.in)) {
            EXPECT_EQ(*json::read_json_text<double>(c.out), c.in) << c.out;
        }
    }
}

TEST(JsonWrite, DateTimes) {
    // Takes plain ints for short table rows and casts them, because brace initialisation refuses
    // to narrow a run-time int to eight bits. The result is dereferenced at once, so the arguments
    // must form a valid date and time.
    auto at = [](std::int32_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns) {
        return *DateTime::from_civil({y, static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
                                      static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi),
                                      static_cast<std::uint8_t>(s), ns});
    };
    // The fraction is left out at zero and otherwise has three, six or nine digits, the shortest
    // group that loses nothing: 500,000,000 ns gives .500, 1,000 ns gives .000001 and 1 ns gives
    // .000000001. Second 60 is kept as a leap second. Years outside 0 to 9999 carry a sign, as in
    // -0001 and +10000.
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
        // Equality here covers nanoseconds and the leap second, so 23:59:60 must not come back as
        // the following midnight.
        EXPECT_EQ(*back, c.in) << c.out;
    }
    // A leap second sorts after the last nanosecond of second 59 and before the next midnight,
    // even with its own fraction at the maximum. A bare count of Unix seconds could not keep these
    // apart.
    EXPECT_LT(at(2016, 12, 31, 23, 59, 59, 999'999'999), at(2016, 12, 31, 23, 59, 60, 0));
    EXPECT_LT(at(2016, 12, 31, 23, 59, 60, 999'999'999), at(2017, 1, 1, 0, 0, 0, 0));
}

TEST(JsonWrite, EnumerationsAndDataEnumerations) {
    EXPECT_EQ(write_json(PartStat::NeedsAction), "\"NeedsAction\"");
    EXPECT_EQ(write_json(JobState::SourceDeleted), "\"source_deleted\"");
    // JSON and store names are separate vocabularies. For JobState each lookup knows its own
    // spelling, so "source_deleted" is found as a JSON name and gives nullopt as a store name.
    EXPECT_EQ(json::enum_json_name(JobState::Running), "running");
    EXPECT_EQ(json::enum_store_name(JobState::Running), "r");
    EXPECT_EQ(json::enum_store_name(PartStat::Declined), "Declined");
    EXPECT_EQ(json::enum_from_store_name<JobState>("sd"), JobState::SourceDeleted);
    EXPECT_EQ(json::enum_from_store_name<JobState>("source_deleted"), std::nullopt);
    EXPECT_EQ(json::enum_from_json_name<JobState>("source_deleted"), JobState::SourceDeleted);
    // Names are matched with case, so the lower-case form of Accepted is unknown and gives
    // nullopt, not an error.
    EXPECT_EQ(json::enum_from_json_name<PartStat>("accepted"), std::nullopt);

    EXPECT_EQ(write_json(SyncWindow{SyncWindowAll{}}), "\"All\"");
    EXPECT_EQ(write_json(SyncWindow{SyncWindowDays{30}}), R"({"Days":30})");
    // Absent optionals inside an alternative's record are still written as null, as they are in a
    // record standing alone.
    EXPECT_EQ(write_json(Outcome{Moved{LocalId(4), std::nullopt}}), R"({"Moved":{"folder_id":"4","note":null}})");
}

TEST(JsonWrite, MembersOmittedWhileAtTheirInitialValue) {
    struct Case {
        Sparse value;
        std::string written;
    };
    // Omission compares with the initial value, not with emptiness: a note holding "" differs from
    // an absent note and is written. The inner record is not in Sparse's omission list, so it
    // stays as {} even when its own member has been left out.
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
        // The omitted members must come back with their initial values, so leaving them out loses
        // nothing.
        EXPECT_EQ(read_json_text<Sparse>(c.written).value(), c.value) << c.written;
    }
    // With alpha left out, beta becomes the first key, and no stray comma may remain where alpha
    // would have been.
    EXPECT_EQ(write_json(SparseSorted{"z", false, "b"}), R"({"beta":"b","zeta":"z"})");
    EXPECT_EQ(write_json(SparseSorted{"z", true, "b"}), R"({"alpha":true,"beta":"b","zeta":"z"})");
}

TEST(JsonWrite, FreeFormValuesSortKeys) {
    JsonValue::Object inner;
    inner.emplace("b", JsonValue(1));
    // Number kinds are kept: -1 is an integer and has no fraction, while 3.0 is a float and keeps
    // its ".0".
    inner.emplace("a", JsonValue(JsonValue::Array{nullptr, true, -1, 0.5, 3.0, "x"}));
    EXPECT_EQ(write_json(JsonValue(inner)), R"({"a":[null,true,-1,0.5,3.0,"x"],"b":1})");
    // Sorted declares zeta first, so this order comes from its write_sorted trait.
    EXPECT_EQ(write_json(Sorted{"z", "a"}), R"({"alpha":"a","zeta":"z"})");
    // Byte order, not letter order: upper case before lower case, non-ASCII last.
    auto bytes = json::parse_json_value("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}");
    // The first bytes decide: Z is 5a, z is 7a and the accented letter starts with c3.
    EXPECT_EQ(write_json(*bytes), "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(JsonWrite, ValuesReadAtTheDepthLimitStillConvertInsideRecords) {
    // Gives 128 arrays, one inside another, with nothing in the innermost.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const auto options = json::parse_json_value(deep);
    ASSERT_TRUE(options.has_value());
    const SortedValue record{*options, "n"};
    // Sorting puts name before options although options is declared first. The record adds one
    // level around the 128, and writing must still succeed at 129.
    EXPECT_EQ(write_json(record), R"({"name":"n","options":)" + deep + "}");
    // Conversion has to accept the extra level too, so it cannot simply parse the record's text
    // under a limit of 128.
    const JsonValue value = json::to_json_value(record);
    ASSERT_NE(value.find("options"), nullptr);
    EXPECT_EQ(*value.find("options"), *options);
}

TEST(JsonWrite, PairsAreTwoElementArrays) {
    using Page = std::pair<std::vector<RemoteRef>, std::optional<std::string>>;
    // An absent optional in a pair is written as null and not dropped, so the second element keeps
    // its position.
    EXPECT_EQ(write_json(Page{{}, std::nullopt}), "[[],null]");
    EXPECT_EQ(write_json(Page{{RemoteRef{LocalId(3), "a\"b", std::nullopt}}, "next"}),
              R"([[{"account_id":"3","remote_id":"a\"b","remote_rev":null}],"next"])");
    // The elements keep their own forms: the identifier is quoted and the bool is bare.
    EXPECT_EQ(write_json(std::pair<LocalId, bool>{LocalId(7), true}), R"(["7",true])");
    // A pair inside a vector or an optional keeps the same form; other containers keep theirs.
    EXPECT_EQ(write_json(std::vector<std::pair<std::int32_t, std::string>>{{1, "x"}, {-2, ""}}), R"([[1,"x"],[-2,""]])");
    // An absent pair is a single null, not an array of two nulls.
    EXPECT_EQ(write_json(std::optional<std::pair<std::int32_t, std::int32_t>>{}), "null");
    EXPECT_EQ(write_json(std::map<std::string, std::int32_t>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})");
}

// The value built from a record is the one its written text reads as, in the cases where the two could part: bytes
// that are not UTF-8 (in texts, keys and free-form values), floats that are not finite, signed and unsigned extremes,
// identifiers, digests, enumerations with data, omitted defaults.
TEST(JsonWrite, RecordValueIsWhatItsTextReadsAs) {
    // Gives the reference value by the long way, writing and then parsing. The call to value
    // throws if the writer's text does not parse, so unreadable output fails the test instead of
    // comparing as empty.
    const auto read_back = [](const auto& record) { return json::parse_json_value(write_json(record)).value(); };
    Sample full;
    full.u64 = std::numeric_limits<std::uint64_t>::max();
    full.i32 = -2147483647 - 1;
    full.i64 = std::numeric_limits<std::int64_t>::min();
    full.ratio = -0.0;
    full.name = "bad \xff byte \xc3 and \xed\xa0\x80 surrogate, good \xc3\xa9";
    full.note = "\x01\n\"";
    full.tags = {"a", "\xfe"};
    // All three keys become the same text once bytes that are not UTF-8 are replaced, since ef bf
    // bd is the replacement character itself. The direct conversion must therefore settle
    // duplicate keys just as parsing the written text does.
    full.counts = {{"\xff", 1}, {"\xfe", 2}, {"\xef\xbf\xbd", 3}};
    full.labels = {{LocalId(-4), "x"}, {LocalId(9007199254740993), "y"}};
    full.stat = PartStat::Delegated;
    full.window = SyncWindowDays{30};
    full.fingerprint = Fingerprint{};
    // Index 31 is the last of the 32 bytes, so a digest cut short or reversed would not compare
    // equal.
    full.fingerprint->bytes[31] = 255;
    full.at = DateTime::from_unix(1714557600);
    full.day = *CalendarDate::from_ymd(2024, 5, 1);
    // Puts the awkward cases below the top level: an infinity as a member, a NaN and a stray byte
    // inside an array, and a stray byte in a key.
    full.options = JsonValue(JsonValue::Object{
        {"inf", JsonValue(std::numeric_limits<double>::infinity())},
        {"nan", JsonValue(JsonValue::Array{JsonValue(std::nan("")), JsonValue(1.5), JsonValue("\x80")})},
        {"\xc0", JsonValue(true)}});
    full.scope = Scope{LocalId(3), {LocalId(1), LocalId(2)}, true};
    EXPECT_EQ(json::to_json_value(full), read_back(full));
    EXPECT_EQ(json::to_json_value(Sample{}), read_back(Sample{}));
    Sample inf;
    inf.ratio = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::to_json_value(inf), read_back(inf));
    // Equality with the parsed text covers the whole record; this line names the rule itself, that
    // an infinite float becomes null in the value and does not stay a number.
    EXPECT_TRUE(json::to_json_value(inf).find("ratio")->is_null());
    // The first record leaves out whatever can be left out and the second writes all of it, so the
    // conversion must apply the same omission as the writer.
    for (const auto& sparse : {Sparse{"n", false, std::nullopt, {}, {}}, Sparse{"n", true, "x", {-1, 2}, {"r"}}}) {
        EXPECT_EQ(json::to_json_value(sparse), read_back(sparse));
    }
    EXPECT_EQ(json::to_json_value(SparseSorted{"z", true, "b"}), read_back(SparseSorted{"z", true, "b"}));
    const Outcome outcomes[] = {Outcome{SyncWindowAll{}}, Outcome{SyncWindowDays{7}}, Outcome{Moved{LocalId(5), "n"}}};
    for (const auto& outcome : outcomes) EXPECT_EQ(json::to_json_value(outcome), read_back(outcome));
}

// A written document quoted as a text: the very bytes the string writer gives it, whatever the document's texts held
// (escapes, quotes and backslashes in texts in texts, bytes that are not UTF-8, control characters, a delete).
TEST(JsonWrite, AWrittenDocumentIsQuotedAsTheStringWriterQuotesIt) {
    // The "inner" text is JSON with escapes of its own. Writing the document escapes it once and
    // quoting the document escapes it again, so backslashes pile up over several levels.
    const JsonValue values[] = {
        JsonValue(JsonValue::Object{{"q\"k\\", JsonValue("line\nnext\t\x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80")},
                                    {"bad\xff", JsonValue("cut \xe2\x82 and \xed\xa0\x80")},
                                    {"inner", JsonValue(R"({"a":"\"\\\n"})")}}),
        JsonValue(JsonValue::Array{JsonValue(-1), JsonValue(1.5), JsonValue(nullptr), JsonValue(true)}),
        JsonValue(""),
    };
    for (const auto& value : values) {
        const std::string document = write_json(value);
        // Starting from a non-empty text shows that the function appends and leaves what was there
        // untouched.
        std::string quoted = "prefix ";
        json::write_written_json_as_string(quoted, document);
        // The expected side passes the document through the ordinary string writer, so the two
        // routes must agree on every byte.
        EXPECT_EQ(quoted, "prefix " + write_json(document)) << document;
    }
}

// The writer's own form is recognised without a second write, and nothing else is: every text called written reads
// and is written again byte for byte; every other text of the table is one that the writer would change.
TEST(JsonWrite, WrittenFormIsRecognisedExactly) {
    const std::string written[] = {
        R"({"a":[null,true,false,-1,0,18446744073709551615,-9223372036854775808,0.5,3.0,1e-7,1.5e20],"b":{}})",
        R"(["",[],{},"x\"y\\z\b\t\n\f\r\u0000\u001f"])",
        "{\"Z\":3,\"z\":2,\"\xc3\xa9\":\"\xf0\x9f\x98\x80 /\x7f\"}",
        R"("a bare text </script>")",
        "null",
        "-12",
        std::string(64, '[') + std::string(64, ']'),
    };
    for (const auto& text : written) {
        EXPECT_TRUE(json::is_written_json(text)) << text;
        const auto value = json::parse_json_value(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(write_json(*value), text);
    }
    // Rows differ from the writer's form by spacing, key order, a repeated key, an escape the
    // writer does not choose, a number spelt otherwise or out of range, or broken syntax. The last
    // row nests 65 arrays, one more than the accepted table holds. A refusal means that the form
    // was not recognised, so a caller still has to parse and write the text to learn whether it
    // would change.
    const std::string others[] = {
        R"({"a": 1})",
        R"( {"a":1})",
        R"({"a":1} )",
        R"({"b":1,"a":2})",
        R"({"a":1,"a":2})",
        R"(["\u001F"])",
        R"(["\/"])",
        R"(["\u00e9"])",
        R"(["\u0009"])",
        R"(["\u007f"])",
        R"(["\ud800"])",
        R"(["\ud83d\ude00"])",
        R"([-0])",
        R"([007])",
        R"([1.50])",
        R"([1e2])",
        R"([1E-7])",
        R"([+1])",
        R"([18446744073709551616])",
        R"([-9223372036854775809])",
        R"([.5])",
        R"([1.])",
        R"([1e999])",
        R"({"a\"b":1})",
        R"([1,])",
        R"([1 ,2])",
        R"({"a":1,})",
        R"(nul)",
        R"("open)",
        "",
        "[\"\xc3\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\x01\"]",
        std::string(65, '[') + std::string(65, ']'),
    };
    for (const auto& text : others) {
        EXPECT_FALSE(json::is_written_json(text)) << text;
        const auto value = json::parse_json_value(text);
        // Texts that do not parse have nothing to compare. Those with a backslash or of 60 bytes
        // or more are checked for refusal alone; the nest of 65 arrays has 130 bytes, for example,
        // and falls in that group.
        if (value && text.find('\\') == std::string::npos && text.size() < 60)
            EXPECT_NE(write_json(*value), text) << text;
    }
}

}  // namespace write_test
}  // namespace quillpost::contracts
