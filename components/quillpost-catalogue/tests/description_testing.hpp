#pragma once
// The descriptions in the words of their tables ("nullable LocalId", "list of Address", "set of text",
// "date-time"), so that a test reads like the table it checks.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillpost/catalogue/fits.hpp"
#include "quillpost/catalogue/type_catalogue.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::catalogue::testing {

std::string wording(const TypeDefinition& definition);

// One row of a record's table: the field's name, its definition in words, and its flags ("" or "default when
// absent" or "definition given explicitly").
struct FieldRow {
    std::string name;
    std::string definition;
    std::string flags;
    friend bool operator==(const FieldRow&, const FieldRow&) = default;
};

// One variant: "Name" for a unit variant, "Name(text)" for fields by position, "Name{a: text, b: text}" by name.
std::vector<std::string> variant_rows(const EnumDefinition& definition);
std::vector<FieldRow> field_rows(const StructDefinition& definition);

// The catalogue with the whole shared model described.
const TypeCatalogue& shared_catalogue();
const NamedTypeRecord& shared_record(std::string_view name);
const StructDefinition& shared_struct(std::string_view name);
const EnumDefinition& shared_enum(std::string_view name);

// A named reference to a shared type, as a field would hold it.
TypeDefinition named(std::string_view name);

// fits() for gtest: the misfit's path and reason on failure.
::testing::AssertionResult Fits(const contracts::JsonValue& json, const TypeDefinition& description);
::testing::AssertionResult FitsText(std::string_view json, std::string_view type_name);

template <class T>
::testing::AssertionResult WrittenFits(const T& value, std::string_view type_name) {
    return FitsText(contracts::json::write_json(value), type_name);
}

}  // namespace quillpost::catalogue::testing
