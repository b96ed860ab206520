/*
 * Checks how JSON becomes typed records, enumerations, ids, dates and maps through two readers.
 * read_json_text works on the text itself and reports the line and column of a fault;
 * read_json_value works on an already parsed JsonValue, which keeps no positions, sorts its keys
 * and has merged duplicates. `via_value` joins parser and value reader so that both can be given
 * the same text, and `expect_text_errors` runs tables of refused texts through the text reader.
 * The readers agree on good input but may differ in which error they give, and the tests pin those
 * differences too.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "test_records.hpp"

namespace quillpost::contracts {
namespace read_test {

using json::JsonError;
using json::JsonErrorKind;
using json::parse_json_value;
using json::read_json_text;
using json::read_json_value;
using json::write_json;
using namespace testing;

// Reads through both readers: the value reader from the parsed text.
template <class T>
std::expected<T, JsonError> via_value(std::string_view text) {
    auto value = parse_json_value(text);
    // Text that does not parse returns the parser's error before the value reader runs, so a case
    // about a record error needs well-formed text to the end.
    if (!value) return std::unexpected(value.error());
    return read_json_value<T>(*value);
}

// Fills the fields with values that are easily lost on the way: the largest 64-bit unsigned number
// and id, a two-byte character and a newline, microseconds, a leap day, and nested free-form JSON.
// The optional results are dereferenced unchecked, so these literals must stay valid.
Sample full_sample() {
    Sample s;
    s.u8 = 7;
    s.u64 = 18446744073709551615ULL;
    s.i64 = -5;
    s.ratio = 0.25;
    s.name = "caf\xc3\xa9\n";
    s.note = "n";
    s.tags = {"a", "b"};
    s.counts = {{"x", 1}};
    s.labels = {{LocalId(12), "twelve"}};
    s.stat = PartStat::Declined;
    s.window = SyncWindowDays{14};
    s.fingerprint = Fingerprint::of("abc");
    s.at = *parse_rfc3339("2024-05-01T10:00:00.000001Z");
    s.day = *CalendarDate::from_ymd(2024, 2, 29);
    s.options = *parse_json_value(R"({"k":[1,-2,0.5,"s",null,{"z":true}]})");
    s.scope = Scope{LocalId(9223372036854775807), {LocalId(1), LocalId(2)}, true};
    return s;
}

TEST(JsonRead, BothReadersReadBackWhatWasWritten) {
    const Sample s = full_sample();
    const std::string text = write_json(s);
    EXPECT_EQ(read_json_text<Sample>(text), s);
    EXPECT_EQ(via_value<Sample>(text), s);
    // A record left at its defaults must survive as well: whatever the writer puts out for unset
    // fields, the reader has to accept.
    Sample empty;
    EXPECT_EQ(read_json_text<Sample>(write_json(empty)), empty);
}

TEST(JsonRead, ArrayFormTakesFieldsInDeclarationOrder) {
    const Scope expected{LocalId(5), {LocalId(1)}, true};
    EXPECT_EQ(read_json_text<Scope>(R"(["5",["1"],true])"), expected);
    EXPECT_EQ(via_value<Scope>(R"(["5",["1"],true])"), expected);

    // The text reader learns of the missing third element at the closing bracket, character 11.
    // The value reader gives the same error without a position.
    auto short_text = read_json_text<Scope>(R"(["5",["1"]])");
    ASSERT_FALSE(short_text);
    EXPECT_EQ(short_text.error().kind, JsonErrorKind::WrongLength);
    EXPECT_EQ(short_text.error().message(), "invalid length 2, expected 3 elements at line 1 column 11");
    auto short_value = via_value<Scope>(R"(["5",["1"]])");
    EXPECT_EQ(short_value.error().message(), "invalid length 2, expected 3 elements");

    // One element too many gives different kinds. The text reader has its three fields and meets
    // the extra 1 at column 17, a syntax error; the value reader knows the array's size beforehand
    // and reports a wrong length of 4.
    auto long_text = read_json_text<Scope>(R"(["5",["1"],true,1])");
    EXPECT_EQ(long_text.error().kind, JsonErrorKind::Syntax);
    EXPECT_EQ(long_text.error().message(), "trailing characters at line 1 column 17");
    auto long_value = via_value<Scope>(R"(["5",["1"],true,1])");
    EXPECT_EQ(long_value.error().kind, JsonErrorKind::WrongLength);
    EXPECT_EQ(long_value.error().text, "invalid length 4, expected 3 elements");
}

TEST(JsonRead, ArrayFormMayStopBeforeTrailingDefaultedFields) {
    // An array may end early where the fields left over have defaults: `["e"]` gets NeedsAction
    // and weight 7. The email has none, so an empty array is refused.
    EXPECT_EQ(read_json_text<Attendee>(R"(["e"])"), (Attendee{"e", PartStat::NeedsAction, 7}));
    EXPECT_EQ(via_value<Attendee>(R"(["e","Declined"])"), (Attendee{"e", PartStat::Declined, 7}));
    EXPECT_EQ(read_json_text<Attendee>(R"([])").error().text, "invalid length 0, expected 3 elements");
    // An optional field without a default must still be present, as null.
    EXPECT_EQ(read_json_text<RemoteRef>(R"(["1","r"])").error().kind, JsonErrorKind::WrongLength);
}

TEST(JsonRead, RecordWithoutFields) {
    EXPECT_EQ(write_json(Nothing{}), "{}");
    // Without fields, an unknown key in an object is skipped, but an element in an array is still
    // one too many.
    EXPECT_EQ(read_json_text<Nothing>(R"({"x":1})"), Nothing{});
    EXPECT_EQ(read_json_text<Nothing>("[]"), Nothing{});
    EXPECT_EQ(read_json_text<Nothing>("[1]").error().text, "trailing characters");
}

TEST(JsonRead, OptionalsDefaultsAndUnknownKeys) {
    // In the object form keys may come in any order, and an optional field may be absent or null
    // with the same result. An unknown key is skipped together with its whole nested value.
    EXPECT_EQ(read_json_text<RemoteRef>(R"({"remote_id":"r","account_id":"1"})"),
              (RemoteRef{LocalId(1), "r", std::nullopt}));
    EXPECT_EQ(read_json_text<RemoteRef>(R"({"account_id":"1","remote_id":"r","remote_rev":null,"x":{"y":[1]}})"),
              (RemoteRef{LocalId(1), "r", std::nullopt}));
    EXPECT_EQ(read_json_text<Attendee>(R"({"email":"e"})"), (Attendee{"e", PartStat::NeedsAction, 7}));
    EXPECT_EQ(via_value<Attendee>(R"({"email":"e","weight":1})"), (Attendee{"e", PartStat::NeedsAction, 1}));
    // Refusing unknown keys does not make optional ones required: `b` may still be absent.
    EXPECT_EQ(read_json_text<Strict>(R"({"a":"x"})"), (Strict{"x", std::nullopt}));
}

struct ErrorCase {
    std::string_view text;
    JsonErrorKind kind;
    std::string_view message;  // of the text reader, with the position
};

// Covers the text reader only, as the expected messages end with a position. ASSERT_FALSE returns
// from this helper alone: if a text is accepted, the rest of its table is skipped while the
// calling test goes on.
template <class T>
void expect_text_errors(std::initializer_list<ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
        auto r = read_json_text<T>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(JsonRead, RecordErrors) {
    // A refused scalar or key is placed at its last character, a map in the wrong place at its
    // opening brace, and a missing key at the closing brace, since only there is it known to be
    // missing. In the duplicate case the second `account_id` fills columns 19 to 30, hence 30.
    // When several keys are missing, the first in declaration order is named: `{"recursive":true}`
    // also lacks folder_ids, but account_id is reported.
    expect_text_errors<Scope>({
        {"5", JsonErrorKind::WrongType, "invalid type: integer `5`, expected struct Scope at line 1 column 1"},
        {R"({"recursive":true})", JsonErrorKind::MissingKey, "missing field `account_id` at line 1 column 18"},
        {R"({"account_id":"1","folder_ids":[]})", JsonErrorKind::MissingKey,
         "missing field `recursive` at line 1 column 34"},
        {R"({"account_id":"1","folder_ids":[],"recursive":null})", JsonErrorKind::WrongType,
         "invalid type: null, expected a boolean at line 1 column 50"},
        {R"({"account_id":"1","account_id":"2","folder_ids":[],"recursive":true})", JsonErrorKind::DuplicateKey,
         "duplicate field `account_id` at line 1 column 30"},
        {R"({"account_id":5})", JsonErrorKind::WrongType,
         "invalid type: integer `5`, expected a string of decimal digits at line 1 column 15"},
        {R"({"account_id":"0"})", JsonErrorKind::Custom, "ID must be a positive SQLite row ID at line 1 column 17"},
        {R"({"account_id":"1","folder_ids":["1","x"]})", JsonErrorKind::Custom,
         "ID must contain decimal digits at line 1 column 39"},
        {R"({"account_id":"1","folder_ids":{}})", JsonErrorKind::WrongType,
         "invalid type: map, expected a sequence at line 1 column 32"},
        {"{\n  \"account_id\": 5\n}", JsonErrorKind::WrongType,
         "invalid type: integer `5`, expected a string of decimal digits at line 2 column 17"},
    });
    // Strict refuses keys it does not know, at the end of the key: `"c"` fills columns 10 to 12.
    expect_text_errors<Strict>({
        {R"({"a":"x","c":1})", JsonErrorKind::UnknownKey,
         "unknown field `c`, expected one of `a`, `b` at line 1 column 12"},
    });
}

TEST(JsonRead, RenamedKeyIsTheOnlyNameOfItsField) {
    // `virtual` is a C++ keyword and cannot name a member, so the JSON key has to differ from the
    // field's name.
    const Keyed keyed{"flagged", 3};
    const std::string text = write_json(keyed);
    EXPECT_EQ(text, R"({"virtual":"flagged","count":3})");
    EXPECT_EQ(read_json_text<Keyed>(text), keyed);
    EXPECT_EQ(via_value<Keyed>(text), keyed);
    // The array form has no keys, so the renaming does not touch it.
    EXPECT_EQ(read_json_text<Keyed>(R"(["flagged",3])"), keyed);
    expect_text_errors<Keyed>({
        {R"({"virtual_view":"x"})", JsonErrorKind::UnknownKey,
         "unknown field `virtual_view`, expected one of `virtual`, `count` at line 1 column 15"},
        {R"({"count":1})", JsonErrorKind::MissingKey, "missing field `virtual` at line 1 column 11"},
        {R"({"virtual":"a","virtual":"b"})", JsonErrorKind::DuplicateKey,
         "duplicate field `virtual` at line 1 column 24"},
    });
    // The value reader refuses unknown keys too, and lists the JSON names, not the C++ ones.
    const auto unknown = via_value<Keyed>(R"({"virtual":"x","c":1})");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text, "unknown field `c`, expected one of `virtual`, `count`");
}

TEST(JsonRead, ValueReaderVisitsMembersInKeyOrderAndLaterDuplicatesWin) {
    // Both members are wrong, and each reader reports the first it meets: the text reader follows
    // the text and stops at `recursive`, the value reader follows the sorted keys and stops at
    // `account_id`.
    const std::string_view text = R"({"recursive":5,"account_id":7})";
    EXPECT_EQ(read_json_text<Scope>(text).error().text, "invalid type: integer `5`, expected a boolean");
    EXPECT_EQ(via_value<Scope>(text).error().text, "invalid type: integer `7`, expected a string of decimal digits");
    EXPECT_FALSE(via_value<Scope>(text).error().position.has_value());

    // The parser has already kept just the later value, so the value reader sees a single
    // account_id of 2. A caller that must refuse duplicate fields has to read from the text.
    const std::string_view twice = R"({"account_id":"1","account_id":"2","folder_ids":[],"recursive":true})";
    EXPECT_EQ(read_json_text<Scope>(twice).error().kind, JsonErrorKind::DuplicateKey);
    EXPECT_EQ(via_value<Scope>(twice)->account_id, LocalId(2));
}

TEST(JsonRead, ErrorsBeforeASyntaxErrorWin) {
    // Missing keys are judged at the closing brace. `{"account_id":"1"` lacks two fields, but the
    // brace never comes, so the answer is incomplete JSON at its last character, 17.
    expect_text_errors<Scope>({
        // The reader meets the bad id before the text breaks off.
        {R"({"account_id":5,)", JsonErrorKind::WrongType,
         "invalid type: integer `5`, expected a string of decimal digits at line 1 column 15"},
        {R"({"account_id":"1")", JsonErrorKind::Syntax, "incomplete JSON at line 1 column 17"},
        {R"({"account_id":"1","folder_ids":[],"recursive":true} x)", JsonErrorKind::Syntax,
         "extra data at line 1 column 53"},
        {R"({"account_id":"1","folder_ids":[],"recursive":true,})", JsonErrorKind::Syntax,
         "syntax error at line 1 column 52"},
    });
    // A refused key is found as soon as it is read, before its broken value.
    expect_text_errors<Strict>({
        {R"({"a":"x","c":tru)", JsonErrorKind::UnknownKey,
         "unknown field `c`, expected one of `a`, `b` at line 1 column 12"},
    });
}

TEST(JsonRead, SyntaxErrorsCarryLineAndColumn) {
    // Nesting ends at 128 levels: the bracket at column 129 is refused, as a syntax error, with no
    // limits passed in.
    const std::string deep(200, '[');
    const struct {
        std::string text;
        std::string_view position;
    } cases[] = {
        {"", "line 1 column 1"},          {"{\"a\" 1}", "line 1 column 6"},   {"[1 2]", "line 1 column 4"},
        {"[1,]", "line 1 column 4"},      {"\"\\x\"", "line 1 column 3"},     {"\"a\x01\"", "line 1 column 3"},
        {"\"a\xff\"", "line 1 column 3"}, {"\"\\ud800\"", "line 1 column 8"}, {"[\n1,\n01]", "line 3 column 2"},
        {"{} x", "line 1 column 4"},      {"[1e400]", "line 1 column 7"},     {deep, "line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto r = read_json_text<JsonValue>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, JsonErrorKind::Syntax) << c.text;
        // Just the end of the message is compared, so the wording of a syntax error is free to
        // differ from case to case.
        EXPECT_TRUE(r.error().message().ends_with(c.position)) << c.text << " -> " << r.error().message();
        EXPECT_EQ(parse_json_value(c.text).error().kind, JsonErrorKind::Syntax) << c.text;
    }
}

TEST(JsonRead, Integers) {
    // The written form decides the type, the size decides the value. 50.0 and 1e2 are whole
    // numbers but written as floats, so they have the wrong type; 4294967296, which is 2^32, and
    // -1 are integers that no u32 can hold, so they have the wrong value.
    const struct {
        std::string_view text;
        JsonErrorKind kind;
    } cases[] = {
        {"50.0", JsonErrorKind::WrongType},  {"1e2", JsonErrorKind::WrongType},
        {"\"5\"", JsonErrorKind::WrongType}, {"4294967296", JsonErrorKind::WrongValue},
        {"-1", JsonErrorKind::WrongValue},   {"true", JsonErrorKind::WrongType},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_json_text<std::uint32_t>(c.text).error().kind, c.kind) << c.text;
        EXPECT_EQ(via_value<std::uint32_t>(c.text).error().kind, c.kind) << c.text;
    }
    // Beyond 64 bits a whole number is out of range in the text; a parsed value holds it as a float.
    EXPECT_EQ(read_json_text<std::uint64_t>("18446744073709551616").error().kind, JsonErrorKind::WrongValue);
    EXPECT_EQ(read_json_text<std::int64_t>("-9223372036854775809").error().kind, JsonErrorKind::WrongValue);
    // Being a float is found before being too large: 1e20 is far beyond a byte, yet the error is
    // its type.
    EXPECT_EQ(read_json_text<std::uint8_t>("1e20").error().kind, JsonErrorKind::WrongType);
    EXPECT_EQ(via_value<std::uint64_t>("18446744073709551616").error().kind, JsonErrorKind::WrongType);
    EXPECT_EQ(read_json_text<std::uint32_t>("4294967296").error().message(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(read_json_text<std::uint32_t>("50.0").error().text, "invalid type: floating point `50.0`, expected u32");
    EXPECT_EQ(read_json_text<std::uint32_t>("4294967295"), 4294967295U);
    EXPECT_EQ(read_json_text<std::uint8_t>("256").error().kind, JsonErrorKind::WrongValue);
    // Spelled as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
    // literal would give a wider type.
    EXPECT_EQ(read_json_text<std::int32_t>("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(read_json_text<std::int32_t>("-2147483649").error().kind, JsonErrorKind::WrongValue);
    EXPECT_EQ(read_json_text<std::int64_t>("9223372036854775808").error().kind, JsonErrorKind::WrongValue);
    EXPECT_EQ(read_json_text<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    // A double takes integers as well as floats, but not a number inside a string.
    EXPECT_EQ(read_json_text<double>("5"), 5.0);
    EXPECT_EQ(read_json_text<double>("-5"), -5.0);
    EXPECT_EQ(read_json_text<double>("0.1"), 0.1);
    EXPECT_EQ(read_json_text<double>("\"1\"").error().kind, JsonErrorKind::WrongType);
}

TEST(JsonRead, UnitEnumerations) {
    EXPECT_EQ(read_json_text<PartStat>("\"NeedsAction\""), PartStat::NeedsAction);
    // A variant without data may also be written as a map with its name as the single key and null
    // as the value.
    EXPECT_EQ(read_json_text<PartStat>(R"({"NeedsAction":null})"), PartStat::NeedsAction);
    EXPECT_EQ(via_value<PartStat>(R"({"Delegated":null})"), PartStat::Delegated);
    EXPECT_EQ(read_json_text<JobState>("\"source_deleted\""), JobState::SourceDeleted);
    // Names match by exact case. A map with no member or with two is placed at its opening brace,
    // even when the surplus member comes later; a bad name or value inside a single-member map is
    // placed where it ends.
    expect_text_errors<PartStat>({
        {"\"needsaction\"", JsonErrorKind::UnknownVariant,
         "unknown variant `needsaction`, expected one of `NeedsAction`, `Accepted`, `Declined`, `Tentative`, "
         "`Delegated` at line 1 column 13"},
        {R"({"NeedsAction":true})", JsonErrorKind::WrongType,
         "invalid type: boolean `true`, expected unit at line 1 column 19"},
        {"{}", JsonErrorKind::WrongValue, "invalid value: map, expected a map with a single key at line 1 column 1"},
        {R"({"Accepted":null,"Declined":null})", JsonErrorKind::WrongValue,
         "invalid value: map, expected a map with a single key at line 1 column 1"},
        {R"({"accepted":null})", JsonErrorKind::UnknownVariant,
         "unknown variant `accepted`, expected one of `NeedsAction`, `Accepted`, `Declined`, `Tentative`, "
         "`Delegated` at line 1 column 11"},
        {"0", JsonErrorKind::WrongType, "invalid type: integer `0`, expected enum PartStat at line 1 column 1"},
    });
    // The names in JSON belong to each enumeration: JobState uses source_deleted and does not
    // accept the enumerator's own spelling, while PartStat uses spellings like NeedsAction.
    EXPECT_EQ(read_json_text<JobState>("\"SourceDeleted\"").error().kind, JsonErrorKind::UnknownVariant);
}

TEST(JsonRead, EnumerationsWithData) {
    EXPECT_EQ(read_json_text<SyncWindow>("\"All\""), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(read_json_text<SyncWindow>(R"({"All":null})"), SyncWindow{SyncWindowAll{}});
    EXPECT_EQ(read_json_text<SyncWindow>(R"({"Days":30})"), SyncWindow{SyncWindowDays{30}});
    EXPECT_EQ(via_value<SyncWindow>(R"({"Days":30})"), SyncWindow{SyncWindowDays{30}});
    // A variant can hold a whole record, whose absent optional field reads as empty just as it
    // does outside a variant.
    EXPECT_EQ(read_json_text<Outcome>(R"({"Moved":{"folder_id":"3"}})"), (Outcome{Moved{LocalId(3), std::nullopt}}));
    // A variant with data cannot stand as a bare string, and one without data takes nothing but
    // null. The name is checked as soon as it is read, so Weeks is refused at column 8, before its
    // value.
    expect_text_errors<SyncWindow>({
        {"\"Days\"", JsonErrorKind::WrongType,
         "invalid type: unit variant, expected a variant with data at line 1 column 6"},
        {R"({"All":1})", JsonErrorKind::WrongType, "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({"Days":-1})", JsonErrorKind::WrongValue, "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"Weeks":1})", JsonErrorKind::UnknownVariant,
         "unknown variant `Weeks`, expected one of `All`, `Days` at line 1 column 8"},
        {"[]", JsonErrorKind::WrongType, "invalid type: sequence, expected enum SyncWindow at line 1 column 1"},
    });
    // Errors of the inner record come through unchanged, without naming the variant around it.
    EXPECT_EQ(read_json_text<Outcome>(R"({"Moved":{}})").error().text, "missing field `folder_id`");
}

TEST(JsonRead, Fingerprints) {
    // Holds 31 zeros and no closing bracket, so that the cases below can end the array at 31
    // elements or add a 32nd and 33rd.
    std::string thirty_one = "[0";
    for (int i = 1; i < 31; ++i) thirty_one += ",0";
    EXPECT_EQ(read_json_text<Fingerprint>(thirty_one + "]").error().text, "invalid length 31, expected 32 elements");
    EXPECT_EQ(via_value<Fingerprint>(thirty_one + "]").error().kind, JsonErrorKind::WrongLength);
    EXPECT_EQ(read_json_text<Fingerprint>(thirty_one + ",0]"), Fingerprint{});
    // The same split as for records in array form: a 33rd element is trailing text to the text
    // reader and a wrong length to the value reader.
    EXPECT_EQ(read_json_text<Fingerprint>(thirty_one + ",0,0]").error().text, "trailing characters");
    EXPECT_EQ(via_value<Fingerprint>(thirty_one + ",0,0]").error().text, "invalid length 33, expected 32 elements");
    // Elements are bytes: 256 is an integer out of range, 1.0 is no integer at all. The hex form
    // is not accepted from JSON.
    EXPECT_EQ(read_json_text<Fingerprint>(thirty_one + ",256]").error().kind, JsonErrorKind::WrongValue);
    EXPECT_EQ(read_json_text<Fingerprint>(thirty_one + ",1.0]").error().kind, JsonErrorKind::WrongType);
    EXPECT_EQ(read_json_text<Fingerprint>("\"00\"").error().kind, JsonErrorKind::WrongType);
}

TEST(JsonRead, DateTimesAreReadLeniently) {
    const DateTime ten = *parse_rfc3339("2024-05-01T10:00:00Z");
    // These texts all mean 10:00 UTC: 12:00 at +02:00 is two hours earlier in UTC, 08:30 at -01:30
    // and 07:30 at -02:30 are later by their offsets. The bytes E2 88 92 are the Unicode minus
    // sign, accepted like a hyphen. That literal is split because a hex escape takes in every hex
    // digit after it, so 92 and 01 would run together.
    for (std::string_view text : {"2024-05-01 12:00:00+02:00", "2024-05-01t10:00:00z", "2024-05-01T10:00:00UTC",
                                  "2024-05-01T08:30:00\xE2\x88\x92"
                                  "01:30",
                                  "2024-05-01T07:30:00-02:30", "2024-05-01T10:00:00.000Z"}) {
        EXPECT_EQ(parse_rfc3339(text), ten) << text;
        EXPECT_EQ(read_json_text<DateTime>("\"" + std::string(text) + "\""), ten) << text;
    }
    // Ten fraction digits are accepted, though a nanosecond count has room for nine; the tenth
    // leaves no trace.
    EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00.1234567891Z")->nanosecond(), 123456789U);
    // The leniency has edges. UTC must be in capitals and directly after the seconds, although t
    // and z may be lower case, and a numeric offset needs its colon. A time without a zone is too
    // short, anything after the zone is too long, even a space. Well-formed dates that do not
    // exist are out of range: 2023 is no leap year, so it has no 29 February.
    const struct {
        std::string_view text;
        DateTimeErrorKind kind;
    } bad[] = {
        {"2024-05-01T10:00:00", DateTimeErrorKind::TooShort},
        {"2024-05-01", DateTimeErrorKind::TooShort},
        {"2024-05-01T10:00:00Zx", DateTimeErrorKind::TooLong},
        {"2024-05-01T10:00:00+02:00 ", DateTimeErrorKind::TooLong},
        {"2024-05-01T10:00:00 UTC", DateTimeErrorKind::Invalid},
        {"2024-05-01T10:00:00utc", DateTimeErrorKind::Invalid},
        {"2024-05-01X10:00:00Z", DateTimeErrorKind::Invalid},
        {"2024-05-01T10:00:00+0200", DateTimeErrorKind::Invalid},
        {"24-05-01T10:00:00Z", DateTimeErrorKind::Invalid},
        {"2024-13-01T10:00:00Z", DateTimeErrorKind::OutOfRange},
        {"2023-02-29T10:00:00Z", DateTimeErrorKind::OutOfRange},
        {"2024-05-01T24:00:00Z", DateTimeErrorKind::OutOfRange},
        {"2024-05-01T10:00:61Z", DateTimeErrorKind::OutOfRange},
    };
    for (const auto& c : bad) EXPECT_EQ(parse_rfc3339(c.text).error(), c.kind) << c.text;
    // Inside JSON the date error keeps its wording and gains the position of the closing quote:
    // ten characters and two quotes make column 12.
    EXPECT_EQ(read_json_text<DateTime>("\"2024-05-01\"").error().message(),
              "premature end of input at line 1 column 12");
    // A count of seconds is not taken as a time; only a string is.
    EXPECT_EQ(read_json_text<DateTime>("1714557600").error().kind, JsonErrorKind::WrongType);

    EXPECT_EQ(read_json_text<CalendarDate>("\"2024-02-29\""), *CalendarDate::from_ymd(2024, 2, 29));
    EXPECT_EQ(read_json_text<CalendarDate>("\"2024-02-30\"").error().kind, JsonErrorKind::Custom);
    // The plain date parser does not cut off a time of day but refuses it as too long.
    EXPECT_EQ(parse_calendar_date("2024-02-01T00:00:00Z").error(), DateTimeErrorKind::TooLong);
    // 2000 is divisible by 400 and so a leap year: the day before 1 March is 29 February. The step
    // goes through the day count and back, which checks both conversions.
    const CalendarDate march{2000, 3, 1};
    EXPECT_EQ(format_calendar_date(CalendarDate::from_days(march.days_since_epoch() - 1)), "2000-02-29");
}

TEST(JsonRead, Maps) {
    using Labels = std::map<LocalId, std::string>;
    EXPECT_EQ(read_json_text<Labels>(R"({"2":"b","1":"a"})"), (Labels{{LocalId(1), "a"}, {LocalId(2), "b"}}));
    // Keys follow the id rules, and the first bad one ends the read: `"x"` at columns 10 to 12 is
    // reported, and the id 0 after it is not reached.
    EXPECT_EQ(read_json_text<Labels>(R"({"1":"a","x":"b","0":"c"})").error().message(),
              "ID must contain decimal digits at line 1 column 12");
    EXPECT_EQ(read_json_text<Labels>("[]").error().kind, JsonErrorKind::WrongType);
    using Counts = std::map<std::string, std::uint32_t>;
    // Unlike a record, a map takes a repeated key, and the later value stays.
    EXPECT_EQ(read_json_text<Counts>(R"({"a":1,"a":2})"), (Counts{{"a", 2}}));
}

TEST(JsonValueParse, NumbersAndKeyOrder) {
    // Integers stay exact up to 64 bits; 2^64 turns into a double and is written as
    // 1.8446744073709552e19. Floats keep a decimal point, so 3.0 does not become 3 and 1e2 comes
    // out as 100.0, while -0 comes out as the integer 0. Keys are written in sorted order.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"-1", "-1"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0.5", "0.5"},
        {"3.0", "3.0"},
        {"1e2", "100.0"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-0", "0"},
        {R"({"b":1,"a":{"d":[],"c":null}})", R"({"a":{"c":null,"d":[]},"b":1})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {" [ true , false , \"\\u00e9\\/\" ] ", "[true,false,\"\xc3\xa9/\"]"},
        // The later of equal keys wins whatever either holds, and the next member goes beside it, not into it.
        {R"({"k":{"a":[1,{"b":2}]},"k":3,"z":[]})", R"({"k":3,"z":[]})"},
        {R"({"k":3,"k":{"a":[1]},"j":{"k":[{"k":1,"k":[2]}]}})", R"({"j":{"k":[{"k":[2]}]},"k":{"a":[1]}})"},
        // Escapes in keys and strings, an empty key, a string after an escaped one.
        {R"({"\u0061b":"x\ty","":"","c":["\"q\"","plain"]})", R"({"":"","ab":"x\ty","c":["\"q\"","plain"]})"},
        {R"([[[]],[{}],{"a":[[{"b":[null]}]]}])", R"([[[]],[{}],{"a":[[{"b":[null]}]]}])"},
    };
    // Three ways to the same value have to agree: the parser, the text reader asked for a
    // JsonValue, and the value reader handed one.
    for (const auto& c : cases) {
        auto v = parse_json_value(c.in);
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(write_json(*v), c.out) << c.in;
        EXPECT_EQ(read_json_text<JsonValue>(c.in), v) << c.in;
        EXPECT_EQ(read_json_value<JsonValue>(*v), v) << c.in;
    }
    // A long string and key with escapes among their bytes, which the parser hands over in parts.
    const std::string longer = std::string(5000, 'a') + "\\u00e9\\n" + std::string(5000, 'b');
    auto parts = parse_json_value("{\"" + longer + "\":[\"" + longer + "\",\"c\"]}");
    ASSERT_TRUE(parts.has_value());
    const std::string expected = std::string(5000, 'a') + "\xc3\xa9\n" + std::string(5000, 'b');
    // The lookup uses the decoded key, with the real character and newline in place of the
    // escapes, so it also proves that the parts were joined in order.
    const JsonValue* member = parts->find(expected);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(*member, JsonValue(JsonValue::Array{JsonValue(expected), JsonValue("c")}));
    // The same number compares equal whether it was stored from a signed or an unsigned integer.
    EXPECT_EQ(JsonValue(5), JsonValue(std::uint64_t{5}));
    // The id 1 is stored as a one-character string, as in the written text, and not as a number.
    EXPECT_EQ(json::to_json_value(Scope{LocalId(1), {}, false}).find("account_id")->if_string()->size(), 1U);
}

}  // namespace read_test
}  // namespace quillpost::contracts
