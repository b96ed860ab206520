/*
 * Declares small structs, enums and variants and registers them through the QUILLPOST_ macros, so
 * that the encoding tests can write and read shapes of their own. A type is defined first, then
 * its macro names the members or the variant, and the trait specialisations after the namespace
 * adjust how some of them are read or written. A specialisation has to stand before the first use
 * that would instantiate the general template, which is why they sit in this header and not in a
 * test. Types without a specialisation show the general behaviour, so changing a trait here
 * changes the texts that the tests expect.
 */
#pragma once
// Small records declared for the encoding tests only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::testing {

enum class PartStat { NeedsAction, Accepted, Declined, Tentative, Delegated };
QUILLPOST_ENUM(PartStat, NeedsAction, Accepted, Declined, Tentative, Delegated)

enum class JobState { Queued, Running, SourceDeleted };
// This enum gets separate JSON and store spellings from the EnumTraits specialisation below;
// PartStat has none, so its enumerator names serve for both.
QUILLPOST_ENUM(JobState, Queued, Running, SourceDeleted)

struct SyncWindowAll {
    // An alternative without a value is written as this bare text, so the variant holding it
    // becomes "All" and not an object.
    static constexpr std::string_view json_name = "All";
    friend bool operator==(const SyncWindowAll&, const SyncWindowAll&) = default;
};
struct SyncWindowDays {
    static constexpr std::string_view json_name = "Days";
    // The number is written directly under the alternative's name: 30 gives {"Days":30}, with no
    // inner "value" key.
    std::uint32_t value = 0;
    friend bool operator==(const SyncWindowDays&, const SyncWindowDays&) = default;
};
// Deriving instead of using an alias makes a distinct type, and the inherited constructors let an
// alternative convert to it. A default-constructed window holds the first alternative,
// SyncWindowAll.
struct SyncWindow : std::variant<SyncWindowAll, SyncWindowDays> {
    using variant::variant;
};
QUILLPOST_NAMED(SyncWindow)

struct Moved {
    static constexpr std::string_view json_name = "Moved";
    LocalId folder_id;
    std::optional<std::string> note;
    friend bool operator==(const Moved&, const Moved&) = default;
};
// Moved is both a record and an alternative, so its members are written as an object under its
// json_name.
QUILLPOST_RECORD(Moved, (folder_id, note))

struct Outcome : std::variant<SyncWindowAll, SyncWindowDays, Moved> {
    using variant::variant;
};
// Brings together the three forms a variant can take: a bare name, a name with a number, and a
// name with a record.
QUILLPOST_NAMED(Outcome)

struct Scope {
    LocalId account_id;
    std::vector<LocalId> folder_ids;
    bool recursive = false;
    friend bool operator==(const Scope&, const Scope&) = default;
};
QUILLPOST_RECORD(Scope, (account_id, folder_ids, recursive))

struct Sample {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double ratio = 0;
    std::string name;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::map<std::string, std::uint32_t> counts;
    // JSON keys are texts, so the identifiers used as keys here are written as quoted decimals.
    std::map<LocalId, std::string> labels;
    PartStat stat = PartStat::NeedsAction;
    SyncWindow window;
    std::optional<Fingerprint> fingerprint;
    DateTime at;
    CalendarDate day;
    JsonValue options;
    std::optional<Scope> scope;
    friend bool operator==(const Sample&, const Sample&) = default;
};
// The names in this list are the keys of the written object, in this order; the write test
// compares the whole text, so moving or adding one changes its expected value.
QUILLPOST_RECORD(Sample, (u8, u16, u32, u64, i32, i64, ratio, name, note, tags, counts, labels, stat, window,
                          fingerprint, at, day, options, scope))

struct Strict {
    std::string a;
    std::optional<bool> b;
    friend bool operator==(const Strict&, const Strict&) = default;
};
QUILLPOST_RECORD(Strict, (a, b))

struct Attendee {
    std::string email;
    PartStat status = PartStat::NeedsAction;
    // A non-zero initial value lets a default be told apart from a zeroed integer. The
    // specialisation below repeats the 7, and the two must stay equal.
    std::uint32_t weight = 7;
    friend bool operator==(const Attendee&, const Attendee&) = default;
};
QUILLPOST_RECORD(Attendee, (email, status, weight))

struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
};
// The empty list still registers the type as a record, one with no keys.
QUILLPOST_RECORD(Nothing, ())

struct Sorted {
    // Declared in reverse alphabetical order, so declaration order and sorted order give different
    // texts.
    std::string zeta;
    std::string alpha;
};
QUILLPOST_RECORD(Sorted, (zeta, alpha))

struct SortedValue {
    JsonValue options;
    std::string name;
};
QUILLPOST_RECORD(SortedValue, (options, name))

struct Keyed {
    // The JSON key for this member is "virtual", a C++ keyword that cannot name a member;
    // json_keys below maps the one to the other.
    std::string virtual_view;
    std::optional<std::uint32_t> count;
    friend bool operator==(const Keyed&, const Keyed&) = default;
};
QUILLPOST_RECORD(Keyed, (virtual_view, count))

// Leaves out its members while they hold their initial values.
struct SparseInner {
    std::optional<std::string> receipt;
    friend bool operator==(const SparseInner&, const SparseInner&) = default;
};
QUILLPOST_RECORD(SparseInner, (receipt))

struct Sparse {
    std::string name;
    bool hidden = false;
    std::optional<std::string> note;
    std::vector<std::int32_t> items;
    SparseInner inner;
    friend bool operator==(const Sparse&, const Sparse&) = default;
};
QUILLPOST_RECORD(Sparse, (name, hidden, note, items, inner))

struct SparseSorted {
    // The key that sorts first, alpha, is also the one that may be left out, so sorting and
    // omission have to work together.
    std::string zeta;
    bool alpha = false;
    std::string beta;
    friend bool operator==(const SparseSorted&, const SparseSorted&) = default;
};
QUILLPOST_RECORD(SparseSorted, (zeta, alpha, beta))

}  // namespace quillpost::contracts::testing

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::Strict> {
    static constexpr bool refuses_unknown_keys = true;
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::Attendee> {
    // Both fields may be missing when read, and are then taken from default_value. The empty
    // braces there give the enumerator with value zero, NeedsAction, the same as the member's
    // initialiser; email is not listed and stays required.
    static constexpr std::array<std::string_view, 2> defaulted_fields{"status", "weight"};
    static quillpost::contracts::testing::Attendee default_value() { return {"", {}, 7}; }
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::Sorted> {
    static constexpr bool write_sorted = true;
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::SortedValue> {
    static constexpr bool write_sorted = true;
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::Keyed> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<quillpost::contracts::json::JsonKey, 1> json_keys{{{"virtual_view", "virtual"}}};
};

template <>
struct quillpost::contracts::json::EnumTraits<quillpost::contracts::testing::JobState> {
    // Names are matched by position to the enumerators Queued, Running and SourceDeleted, so both
    // arrays must follow the enum's order and grow along with it.
    static constexpr std::array<std::string_view, 3> json_names{"queued", "running", "source_deleted"};
    static constexpr std::array<std::string_view, 3> store_names{"q", "r", "sd"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::SparseInner> {
    // An absent optional reads back as empty, so receipt needs no entry among defaulted fields to
    // survive being left out.
    static constexpr std::array<std::string_view, 1> omitted_when_default{"receipt"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::Sparse> {
    // A non-optional member that is omitted on writing must also be defaulted on reading, or the
    // writer's own text would not read back. That is why hidden and items stand in both lists,
    // while note, an optional, stands in the second alone.
    static constexpr std::array<std::string_view, 2> defaulted_fields{"hidden", "items"};
    static constexpr std::array<std::string_view, 3> omitted_when_default{"hidden", "note", "items"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::testing::SparseSorted> {
    static constexpr bool write_sorted = true;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"alpha"};
    static constexpr std::array<std::string_view, 1> omitted_when_default{"alpha"};
};
