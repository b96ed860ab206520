#pragma once
// The value conversions that every row reader shares, beyond the column kinds of Row: identifiers, digests,
// instants, enumerations spelt in lower case and JSON documents kept in text columns, and the readers of the
// small fixed projections. Every failure is an SqlError, which reaches the store operation as Sql.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/query.hpp"
#include "remote_items.hpp"

namespace quillpost::store {

using contracts::DateTime;
using contracts::Fingerprint;
using contracts::LocalId;

// A column addressed by position (projections) or by name (whole-table rows, whose migrated columns have no fixed
// position).
class ColumnRef {
  public:
    ColumnRef(int position) noexcept : position_(position) {}
    ColumnRef(std::string_view name) noexcept : name_(name) {}
    ColumnRef(const char* name) noexcept : name_(name) {}
    [[nodiscard]] std::expected<int, SqlError> resolve(const Row& row) const;

  private:
    int position_ = -1;
    std::string_view name_;
};

template <class T>
[[nodiscard]] std::expected<T, SqlError> read_column(const Row& row, ColumnRef column) {
    auto position = column.resolve(row);
    if (!position) return std::unexpected(std::move(position.error()));
    return row.get<T>(*position);
}

// An identifier: an INTEGER of at least 1. Below that, an out-of-range failure naming position 0.
[[nodiscard]] std::expected<LocalId, SqlError> read_local_id(const Row& row, ColumnRef column);
// NULL is absent; a present value passes the identifier check.
[[nodiscard]] std::expected<std::optional<LocalId>, SqlError> read_optional_local_id(const Row& row, ColumnRef column);
// A BLOB of exactly 32 bytes.
[[nodiscard]] std::expected<Fingerprint, SqlError> read_fingerprint(const Row& row, ColumnRef column);
[[nodiscard]] std::expected<std::optional<Fingerprint>, SqlError> read_optional_fingerprint(const Row& row,
                                                                                            ColumnRef column);
// Unix seconds in UTC; outside the calendar's range, an out-of-range failure at position 0 with the seconds.
[[nodiscard]] std::expected<DateTime, SqlError> read_instant(const Row& row, ColumnRef column);
[[nodiscard]] std::expected<std::optional<DateTime>, SqlError> read_optional_instant(const Row& row, ColumnRef column);
// The same conversion of a value already read: outside the range, the out-of-range failure of column 0.
[[nodiscard]] std::expected<DateTime, SqlError> utc_from_unix_seconds(std::int64_t seconds);

namespace detail {
SqlError conversion_failure(std::string inner);
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> accepted);
}  // namespace detail

// An enumeration stored as its bare lower-case name ("inbox", "queued"): any other text is a conversion failure
// whose message lists the accepted names.
template <class E>
[[nodiscard]] std::expected<E, SqlError> decode_store_enum(std::string_view text) {
    if (auto value = contracts::json::enum_from_store_name<E>(text)) return *value;
    constexpr auto& names = contracts::json::detail::enum_store_names_v<E>;
    return std::unexpected(detail::conversion_failure(detail::unknown_variant_message(text, names)));
}
template <class E>
[[nodiscard]] std::expected<E, SqlError> read_store_enum(const Row& row, ColumnRef column) {
    auto text = read_column<std::string>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return decode_store_enum<E>(*text);
}
template <class E>
[[nodiscard]] std::expected<std::optional<E>, SqlError> read_optional_store_enum(const Row& row, ColumnRef column) {
    auto text = read_column<std::optional<std::string>>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<E>();
    auto value = decode_store_enum<E>(**text);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<E>(*value);
}

// A JSON document kept in a TEXT column (an enumeration stored with its quotation marks included). A document
// that does not decode is a conversion failure at position 0 carrying the reader's message.
template <class T>
[[nodiscard]] std::expected<T, SqlError> read_json_column(const Row& row, ColumnRef column) {
    auto text = read_column<std::string>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = contracts::json::read_json_text<T>(*text);
    if (!value) return std::unexpected(detail::conversion_failure(value.error().message()));
    return std::move(*value);
}

namespace detail {
template <class Column>
[[nodiscard]] std::expected<Column, SqlError> read_at(const Row& row, int position) {
    if constexpr (std::is_same_v<Column, LocalId>) {
        return read_local_id(row, position);
    } else {
        return row.get<Column>(position);
    }
}
template <class T, class... Columns, std::size_t... I>
[[nodiscard]] std::expected<T, SqlError> read_positions(const Row& row, std::index_sequence<I...>) {
    std::tuple<std::optional<Columns>...> values;
    std::optional<SqlError> failure;
    auto read = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        if (failure) return;
        auto value = read_at<std::tuple_element_t<N, std::tuple<Columns...>>>(row, static_cast<int>(N));
        if (value) {
            std::get<N>(values).emplace(std::move(*value));
        } else {
            failure = std::move(value.error());
        }
    };
    (read(std::integral_constant<std::size_t, I>{}), ...);
    if (failure) return std::unexpected(std::move(*failure));
    return T{std::move(*std::get<I>(values))...};
}
}  // namespace detail

// A row of a small projection: columns 0.. read as the kinds given (LocalId with the identifier check) and handed, in
// order, to T's members. Reading stops at the first column that fails, which is the failure.
template <class T, class... Columns>
[[nodiscard]] std::expected<T, SqlError> read_positional_row(const Row& row) {
    return detail::read_positions<T, Columns...>(row, std::index_sequence_for<Columns...>{});
}

// The projection readers, columns by position.
struct ColourOverrideRow {
    LocalId calendar_id;
    std::string colour;
};
[[nodiscard]] std::expected<ColourOverrideRow, SqlError> map_colour_override_row(const Row& row);

struct EvictionCandidateRow {
    std::int64_t message_id = 0;
    std::int64_t used_at = 0;
};
[[nodiscard]] std::expected<EvictionCandidateRow, SqlError> map_eviction_candidate_row(const Row& row);

struct MessageSizeRow {
    LocalId message_id;
    std::int64_t size = 0;
};
[[nodiscard]] std::expected<MessageSizeRow, SqlError> map_message_size_row(const Row& row);

struct ConfigurationAccountRow {
    std::string uuid;
    LocalId account_id;
};
[[nodiscard]] std::expected<ConfigurationAccountRow, SqlError> map_configuration_account_row(const Row& row);

struct IdentitySignatureRow {
    std::string email;
    std::optional<std::string> signature_html;
    std::optional<std::string> signature_text;
};
[[nodiscard]] std::expected<IdentitySignatureRow, SqlError> map_identity_signature_row(const Row& row);

struct TaskOpRow {
    std::int64_t id = 0;
    std::string state;
    std::string payload_json;
};
[[nodiscard]] std::expected<TaskOpRow, SqlError> map_task_op_row(const Row& row);

struct PurgeCandidateRow {
    LocalId message_id;
    std::optional<Bytes> blob_hash;
    std::int64_t thread_id = 0;
};
[[nodiscard]] std::expected<PurgeCandidateRow, SqlError> map_purge_candidate_row(const Row& row);

// The column named `id` of every row, as identifiers.
[[nodiscard]] std::expected<std::vector<LocalId>, SqlError> read_id_rows(sqlite3& db, std::string_view sql,
                                                                         SqlParams params);
inline std::expected<std::vector<LocalId>, SqlError> read_id_rows(sqlite3& db, std::string_view sql,
                                                                  std::initializer_list<SqlParam> params) {
    return read_id_rows(db, sql, SqlParams(params.begin(), params.size()));
}

}  // namespace quillpost::store
