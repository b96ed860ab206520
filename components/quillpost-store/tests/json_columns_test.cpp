// The rules of the JSON kept in the store's text columns, through the store's column encoder and decoder, on
// records shaped like the stored ones.

#include <gtest/gtest.h>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "json_columns.hpp"

namespace quillpost::store::json_rules {

// The JSON carries an enumerator as its name in quotes, so Chair is stored as "Chair". Renaming
// one changes the stored text these tests compare against.
enum class Role { Chair, Required, Optional, NonParticipant };
QUILLPOST_ENUM(Role, Chair, Required, Optional, NonParticipant)
enum class Kind { Individual, Room, Resource };
QUILLPOST_ENUM(Kind, Individual, Room, Resource)

struct Person {
    std::optional<std::string> name;
    std::string email;
    friend bool operator==(const Person&, const Person&) = default;
};
// The order of names here is the order in which the keys are written, whatever order a reader
// meets them in.
QUILLPOST_RECORD(Person, (name, email))

struct Guest {
    Person address;
    Kind kind = Kind::Individual;
    Role role = Role::Required;
    bool rsvp = false;
    friend bool operator==(const Guest&, const Guest&) = default;
};
// The in-class initialisers above don't make a key optional when reading. Without the traits
// specialisation below, a Guest lacking "kind" would be refused just as one lacking "rsvp" is.
QUILLPOST_RECORD(Guest, (address, kind, role, rsvp))

struct Alarm {
    std::int32_t minutes_before = 0;
    std::optional<std::string> description;
};
QUILLPOST_RECORD(Alarm, (minutes_before, description))

struct Part {
    std::string part_id;
    std::optional<std::string> filename;
    std::uint64_t size = 0;
    std::optional<contracts::Fingerprint> blob_ref;
};
// The two std::optional members may be absent from the JSON, while part_id and size have to be
// there, even though size has an initialiser.
QUILLPOST_RECORD(Part, (part_id, filename, size, blob_ref))

struct Stamp {
    contracts::LocalId id;
    contracts::DateTime at;
    std::map<std::string, std::string> endpoints;
};
QUILLPOST_RECORD(Stamp, (id, at, endpoints))

}  // namespace quillpost::store::json_rules

// A specialisation has to sit in a namespace enclosing the primary template, hence the break in
// json_rules. It also has to come before the first encode or decode of a Guest, which would
// otherwise instantiate the primary template.
template <>
struct quillpost::contracts::json::RecordTraits<quillpost::store::json_rules::Guest> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = false;
    // Only "kind" may be missing and fall back to its initialiser, Kind::Individual.
    static constexpr std::array<std::string_view, 1> defaulted_fields{"kind"};
};

namespace quillpost::store::json_rules {
namespace json_columns_test {

TEST(StoredJson, WrittenCompactInDeclaredOrderWithNullForAbsent) {
    const Guest guest{Person{std::nullopt, "ada@example.org"}, Kind::Room, Role::Chair, true};
    EXPECT_EQ(encode_json_column(guest),
              R"({"address":{"name":null,"email":"ada@example.org"},"kind":"Room","role":"Chair","rsvp":true})");
    // The map is filled with smtp first but written with imap first, because std::map iterates in
    // key order. The id becomes a quoted string, not a JSON number.
    const Stamp stamp{
        contracts::LocalId(7), contracts::DateTime::from_unix(1714555800, 500'000'000), {{"smtp", "b"}, {"imap", "a"}}};
    EXPECT_EQ(encode_json_column(stamp),
              R"({"id":"7","at":"2024-05-01T09:30:00.500Z","endpoints":{"imap":"a","smtp":"b"}})");
    // The fraction's length follows the nanoseconds: 500'000'000 gives .500, 1000 gives .000001,
    // and zero drops the fraction together with its point.
    EXPECT_EQ(encode_json_column(contracts::DateTime::from_unix(1714555800, 1000)), R"("2024-05-01T09:30:00.000001Z")");
    EXPECT_EQ(encode_json_column(contracts::DateTime::from_unix(1714555800)), R"("2024-05-01T09:30:00Z")");
    EXPECT_EQ(encode_json_column(std::string("a\"\\\n\x01é")), "\"a\\\"\\\\\\n\\u0001é\"");
}

TEST(StoredJson, DefaultsApplyOnlyToMissingKeys) {
    auto without_kind = decode_json_column<Guest>(R"({"address":{"email":"a@b"},"role":"Optional","rsvp":false})");
    ASSERT_TRUE(without_kind) << to_string(without_kind.error());
    EXPECT_EQ(without_kind->kind, Kind::Individual);
    EXPECT_EQ(without_kind->address.name, std::nullopt);
    // An explicit null is a present key, so the default doesn't step in, and null is no valid
    // Kind.
    EXPECT_FALSE(
        decode_json_column<Guest>(R"({"address":{"email":"a@b"},"kind":null,"role":"Optional","rsvp":false})"));
    // rsvp is initialised to false in the struct but isn't listed in defaulted_fields, so leaving
    // it out fails, and the error text names the key.
    auto without_rsvp = decode_json_column<Guest>(R"({"address":{"email":"a@b"},"role":"Optional"})");
    ASSERT_FALSE(without_rsvp);
    EXPECT_EQ(without_rsvp.error().kind(), StoreErrorKind::Json);
    EXPECT_NE(to_string(without_rsvp.error()).find("rsvp"), std::string::npos) << to_string(without_rsvp.error());
}

TEST(StoredJson, ReadersSkipUnknownKeysAndRefuseRepeatsAndTrailingText) {
    // Whitespace around the document is accepted, and the unknown "x" is skipped whole, including
    // the arrays and objects nested in it.
    auto extra = decode_json_column<Alarm>(R"( {"x":{"deep":[1,{"y":null}]},"minutes_before":-15} )");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->minutes_before, -15);
    EXPECT_EQ(extra->description, std::nullopt);
    auto repeated = decode_json_column<Alarm>(R"({"minutes_before":1,"minutes_before":2})");
    ASSERT_FALSE(repeated);
    EXPECT_NE(to_string(repeated.error()).find("minutes_before"), std::string::npos);
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"minutes_before":1} x)"));
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"minutes_before":1}{})"));
    EXPECT_FALSE(decode_json_column<Alarm>(""));
    // 2147483648 is one more than a std::int32_t can hold. It is refused rather than wrapped, and
    // neither a fraction nor a quoted number is converted.
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"minutes_before":2147483648})"));
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"minutes_before":1.5})"));
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"minutes_before":"1"})"));
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(decode_json_column<contracts::JsonValue>(deep));
}

TEST(StoredJson, NestingStopsAt128Levels) {
    // Builds that many empty arrays inside one another, so nested(2) is [[]]. The outermost
    // bracket counts as level one.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(decode_json_column<contracts::JsonValue>(nested(128)));
    EXPECT_FALSE(decode_json_column<contracts::JsonValue>(nested(129)));
    // A skipped value counts its own levels beneath the record's object.
    EXPECT_TRUE(decode_json_column<Alarm>(R"({"x":)" + nested(127) + R"(,"minutes_before":1})"));
    // The enclosing object takes one level, so 127 arrays reach exactly 128 and pass, while 128
    // arrays make 129 and fail although the value is only being skipped.
    EXPECT_FALSE(decode_json_column<Alarm>(R"({"x":)" + nested(128) + R"(,"minutes_before":1})"));
}

TEST(StoredJson, OptionalFieldsMayBeMissingButRequiredOnesAreNamed) {
    auto part = decode_json_column<Part>(R"({"part_id":"1","size":3})");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->filename, std::nullopt);
    EXPECT_EQ(part->blob_ref, std::nullopt);
    auto no_size = decode_json_column<Part>(R"({"part_id":"1"})");
    ASSERT_FALSE(no_size);
    EXPECT_NE(to_string(no_size.error()).find("size"), std::string::npos);
}

TEST(StoredJson, DigestsAreArraysOf32Bytes) {
    std::string digest = "[";
    // Builds "[0,1,...,31" and leaves the bracket open, so the checks below can either close it at
    // 32 elements or append a 33rd first.
    for (int i = 0; i < 32; ++i) digest += (i ? "," : "") + std::to_string(i);
    auto exact = decode_json_column<contracts::Fingerprint>(digest + "]");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes[31], 31);
    EXPECT_EQ(encode_json_column(*exact), digest + "]");
    EXPECT_FALSE(decode_json_column<contracts::Fingerprint>(digest + ",32]"));
    EXPECT_FALSE(decode_json_column<contracts::Fingerprint>("[" + std::string("0,", 62) + "]"));
    // The element count is right here, 256 followed by 31 zeros, so the refusal comes from the
    // first element not fitting in a byte.
    std::string too_big = "[256";
    for (int i = 1; i < 32; ++i) too_big += ",0";
    EXPECT_FALSE(decode_json_column<contracts::Fingerprint>(too_big + "]"));
}

TEST(StoredJson, LocalIdTextsFollowTheIdRules) {
    struct Case {
        std::string_view json;
        std::optional<std::int64_t> id;
        // An empty message matches any error text, since find("") returns 0. The bare number 7
        // uses this: it must fail with a Json error, but its wording is left open.
        std::string_view message;
    };
    // The two upper limits fail differently. 9223372036854775808 still fits 64 unsigned bits but
    // exceeds the signed row ID range, so it gets the row ID message; 18446744073709551616 is 2^64
    // and is out of range already as a number. Leading zeros are accepted, so "007" reads as 7.
    const std::vector<Case> cases{
        {R"("")", std::nullopt, "ID must contain decimal digits"},
        {R"("12a")", std::nullopt, "ID must contain decimal digits"},
        {R"("+5")", std::nullopt, "ID must contain decimal digits"},
        {R"("-5")", std::nullopt, "ID must contain decimal digits"},
        {R"("0")", std::nullopt, "ID must be a positive SQLite row ID"},
        {R"("007")", 7, ""},
        {R"("9223372036854775807")", 9223372036854775807, ""},
        {R"("9223372036854775808")", std::nullopt, "ID must be a positive SQLite row ID"},
        {R"("18446744073709551616")", std::nullopt, "ID out of range"},
        {"7", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto id = decode_json_column<contracts::LocalId>(c.json);
        if (c.id) {
            ASSERT_TRUE(id) << c.json;
            EXPECT_EQ(id->value(), *c.id);
        } else {
            ASSERT_FALSE(id) << c.json;
            EXPECT_EQ(id.error().kind(), StoreErrorKind::Json);
            EXPECT_NE(to_string(id.error()).find(c.message), std::string::npos)
                << c.json << ": " << to_string(id.error());
        }
    }
}

TEST(StoredJson, InstantsReadAnyOffsetAsUtc) {
    // 11:30 at +02:00 is 09:30 UTC, the same 1714555800 that the encoding test writes with a Z.
    // The offset is applied while reading.
    auto instant = decode_json_column<contracts::DateTime>(R"("2024-05-01T11:30:00+02:00")");
    ASSERT_TRUE(instant);
    EXPECT_EQ(instant->unix_seconds(), 1714555800);
}

}  // namespace json_columns_test
}  // namespace quillpost::store::json_rules
