#pragma once
// Enumerations kept in TEXT columns, in the one encoding each column uses, and the SQL literals that compare
// against them. Quoted columns (`kind` of `jobs` and `local_ops`, `status` of `tasks`, the enumeration columns of
// `events`) hold the JSON string with its quotation marks; bare columns (`state` of `jobs`, `role` and
// `shared_role` of `folders`, `os_index_state`) hold the store spelling alone. Every SQL text that names a value
// of such a column builds its literal here, so a column and its comparisons cannot drift apart.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {

using contracts::FolderRole;
using contracts::JobKind;
using contracts::JobState;
using contracts::LocalOpKind;

// The quoted text: the JSON name between double quotation marks, as bound to a quoted column.
template <class E>
std::string quoted_column_text(E value) {
    return contracts::json::write_json(value);
}

// The bare text: the store spelling alone, as bound to a bare column.
template <class E>
std::string bare_column_text(E value) {
    return std::string(contracts::json::enum_store_name(value));
}

// SQL string literals for the two encodings, for statements that compare a column with a fixed value. The names
// hold neither kind of quotation mark, so no escaping is needed.
template <class E>
std::string quoted_sql_literal(E value) {
    return "'" + quoted_column_text(value) + "'";
}
template <class E>
std::string bare_sql_literal(E value) {
    return "'" + bare_column_text(value) + "'";
}

// Reading a quoted column's text: one JSON string (white space around it allowed, or the one-key object form),
// matched case-sensitively.
template <class E>
[[nodiscard]] std::expected<E, contracts::json::JsonError> parse_quoted_column_text(std::string_view text) {
    return contracts::json::read_json_text<E>(text);
}

// A name matched exactly against the enumeration's JSON names; the error lists them all in value order.
template <class E>
[[nodiscard]] std::expected<E, contracts::json::JsonError> enum_from_name(std::string_view name) {
    if (auto value = contracts::json::enum_from_json_name<E>(name)) return *value;
    return std::unexpected(
        contracts::json::detail::unknown_variant(name, contracts::json::detail::enum_json_names_v<E>));
}
inline auto job_kind_from_name(std::string_view name) {
    return enum_from_name<JobKind>(name);
}
inline auto job_state_from_name(std::string_view name) {
    return enum_from_name<JobState>(name);
}
inline auto folder_role_from_name(std::string_view name) {
    return enum_from_name<FolderRole>(name);
}
inline auto local_op_kind_from_name(std::string_view name) {
    return enum_from_name<LocalOpKind>(name);
}

// Row readers: a failure is a conversion failure of the column (Sql).
template <class E>
[[nodiscard]] std::expected<E, SqlError> read_quoted_enum_column(const Row& row, ColumnRef column) {
    return read_json_column<E>(row, column);
}
template <class E>
[[nodiscard]] std::expected<E, SqlError> read_bare_enum_column(const Row& row, ColumnRef column) {
    return read_store_enum<E>(row, column);
}
template <class E>
[[nodiscard]] std::expected<std::optional<E>, SqlError> read_optional_bare_enum_column(const Row& row,
                                                                                       ColumnRef column) {
    return read_optional_store_enum<E>(row, column);
}

// The names by which the store's statements know these functions.
inline std::string serialize_job_kind(JobKind kind) {
    return quoted_column_text(kind);
}
// Quoted; callers store it through bare_column_text instead.
inline std::string serialize_job_state(JobState state) {
    return quoted_column_text(state);
}
inline std::string serialize_local_op_kind(LocalOpKind kind) {
    return quoted_column_text(kind);
}
inline std::string folder_role_to_sql(FolderRole role) {
    return bare_column_text(role);
}

[[nodiscard]] inline std::expected<JobState, SqlError> parse_job_state_text(std::string_view text) {
    return decode_store_enum<JobState>(text);
}
[[nodiscard]] inline std::expected<FolderRole, SqlError> parse_folder_role_text(std::string_view text) {
    return decode_store_enum<FolderRole>(text);
}

}  // namespace quillpost::store::records
