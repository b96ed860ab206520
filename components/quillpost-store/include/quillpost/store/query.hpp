#pragma once
// The single-row query mechanism that every point read, count, yes/no test and single statement of the store uses,
// and the row access that every row reader builds on.
//
// Every call takes its statement from the connection's statement cache (up to 128 kept per connection, the least
// recently used pushed out; src/statement_cache.cpp) or prepares it, refuses a text of more than one statement,
// checks the number of values against the statement's parameters, and gives the statement back to the cache
// when it is done with it.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

using Bytes = std::vector<std::uint8_t>;

// A value bound by position to ?1, ?2, ... Text and blob values refer to the caller's memory until the call
// returns; SQLite copies them at binding.
class SqlParam {
  public:
    struct Null {};
    struct BlobView {
        std::span<const std::uint8_t> bytes;
    };
    using Value = std::variant<Null, std::int64_t, double, std::string_view, BlobView>;

    SqlParam(std::nullopt_t) noexcept : value_(Null{}) {}
    template <std::integral T>
    SqlParam(T v) noexcept : value_(static_cast<std::int64_t>(v)) {}  // booleans bind as 0 or 1
    SqlParam(double v) noexcept : value_(v) {}
    SqlParam(contracts::LocalId id) noexcept : value_(id.value()) {}
    SqlParam(const contracts::Fingerprint& digest) noexcept : value_(BlobView{digest.bytes}) {}
    SqlParam(std::string_view v) noexcept : value_(v) {}
    SqlParam(const char* v) noexcept : value_(std::string_view(v)) {}
    SqlParam(const std::string& v) noexcept : value_(std::string_view(v)) {}
    SqlParam(std::span<const std::uint8_t> v) noexcept : value_(BlobView{v}) {}
    SqlParam(const Bytes& v) noexcept : value_(BlobView{v}) {}
    template <std::size_t N>
    SqlParam(const std::array<std::uint8_t, N>& v) noexcept : value_(BlobView{v}) {}
    template <class T>
    requires std::constructible_from<SqlParam, const T&> SqlParam(const std::optional<T>& v)
    noexcept : value_(v ? SqlParam(*v).value_ : Value{Null{}}) {}

    const Value& value() const noexcept { return value_; }

  private:
    Value value_;
};

using SqlParams = std::span<const SqlParam>;

// The positions of a statement's columns by name, for the rows of one run of it. The first look-up searches the
// names; from the second on, a table built once answers each name without going through the others, so a reader
// that takes twenty columns by name from every row of a page does not compare each name with every column. A
// statement is prepared again (and may change its columns) only at the first step of a run, so a ColumnIndex serves
// the run it was made for and no other. Duplicate names give the first position.
class ColumnIndex {
  public:
    explicit ColumnIndex(sqlite3_stmt& statement) noexcept : statement_(&statement) {}
    ColumnIndex(const ColumnIndex&) = delete;
    ColumnIndex& operator=(const ColumnIndex&) = delete;

    [[nodiscard]] std::optional<int> find(std::string_view name);

  private:
    struct Slot {
        std::string_view name;
        int position = -1;  // -1 for a free slot
    };
    std::optional<int> search(std::string_view name) const noexcept;
    void build();

    sqlite3_stmt* statement_;
    bool searched_once_ = false;
    std::string names_;        // the names the slots refer to, copied once
    std::vector<Slot> slots_;  // a power of two in size, at least twice the columns; empty until built
};

// The current row of a stepped statement. Conversions look only at the storage class of a value; there is no
// coercion between classes. Positions count from 0.
class Row {
  public:
    explicit Row(sqlite3_stmt& statement) noexcept : statement_(&statement) {}
    // A row of a run whose columns are looked up through `columns`, shared by every row of the run.
    Row(sqlite3_stmt& statement, ColumnIndex& columns) noexcept : statement_(&statement), columns_(&columns) {}

    int column_count() const noexcept;
    StorageClass storage(int position) const noexcept;
    std::string column_name(int position) const;
    // The position of a column by the name SQLite reports for it; an unknown name fails.
    [[nodiscard]] std::expected<int, SqlError> index_of(std::string_view name) const;

    // Supported kinds: std::int64_t, bool, std::uint32_t, std::uint16_t, double, std::string, Bytes, and
    // std::optional of each (NULL reads as absent).
    template <class T>
    [[nodiscard]] std::expected<T, SqlError> get(int position) const;
    template <class T>
    std::expected<T, SqlError> get(std::string_view name) const {
        auto position = index_of(name);
        if (!position) return std::unexpected(std::move(position.error()));
        return get<T>(*position);
    }

    SqlError column_type_error(int position) const;

  private:
    sqlite3_stmt* statement_;
    ColumnIndex* columns_ = nullptr;
};

namespace detail {

// Prepares exactly one statement and binds the values; nothing has been stepped.
[[nodiscard]] std::expected<StatementHandle, SqlError> prepare_bound(sqlite3& db, std::string_view sql,
                                                                     SqlParams params);
// Steps once: true for a row, false when done.
[[nodiscard]] std::expected<bool, SqlError> step(sqlite3& db, sqlite3_stmt& statement);

template <class F>
using MappedRow = typename std::invoke_result_t<F&, const Row&>::value_type;

}  // namespace detail

// Runs a query and maps its first row; later rows are never fetched. No row is the NoRow failure.
template <class F>
[[nodiscard]] std::expected<detail::MappedRow<F>, SqlError> query_first_row(sqlite3& db, std::string_view sql,
                                                                            SqlParams params, F&& map) {
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto has_row = detail::step(db, **statement);
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqlError{sql::NoRow{}});
    ColumnIndex columns(**statement);
    return map(Row(**statement, columns));
}
template <class F>
auto query_first_row(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params, F&& map) {
    return query_first_row(db, sql, SqlParams(params.begin(), params.size()), std::forward<F>(map));
}

// A query of one column read as T.
template <class T>
[[nodiscard]] std::expected<T, SqlError> query_value(sqlite3& db, std::string_view sql, SqlParams params) {
    return query_first_row(db, sql, params, [](const Row& row) { return row.get<T>(0); });
}
template <class T>
[[nodiscard]] std::expected<T, SqlError> query_value(sqlite3& db, std::string_view sql,
                                                     std::initializer_list<SqlParam> params) {
    return query_value<T>(db, sql, SqlParams(params.begin(), params.size()));
}

// The same call seen by a caller that accepts absence: exactly NoRow becomes absent.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, SqlError> query_optional_row(std::expected<T, SqlError> result) {
    if (result) return std::optional<T>(std::move(*result));
    if (result.error().template is<sql::NoRow>()) return std::optional<T>();
    return std::unexpected(std::move(result.error()));
}

// Runs one statement that must answer no row; the result is the number of rows it changed.
[[nodiscard]] std::expected<std::int64_t, SqlError> run_statement(sqlite3& db, std::string_view sql, SqlParams params);
inline std::expected<std::int64_t, SqlError> run_statement(sqlite3& db, std::string_view sql,
                                                           std::initializer_list<SqlParam> params = {}) {
    return run_statement(db, sql, SqlParams(params.begin(), params.size()));
}

// Steps every row and maps each in order. The first failure, of stepping or of the mapping, ends the read and
// discards the records already built.
template <class F>
[[nodiscard]] std::expected<std::vector<detail::MappedRow<F>>, SqlError> query_rows(sqlite3& db, std::string_view sql,
                                                                                    SqlParams params, F&& map) {
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<detail::MappedRow<F>> rows;
    ColumnIndex columns(**statement);
    for (;;) {
        auto has_row = detail::step(db, **statement);
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return rows;
        auto mapped = map(Row(**statement, columns));
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        rows.push_back(std::move(*mapped));
    }
}
template <class F>
auto query_rows(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params, F&& map) {
    return query_rows(db, sql, SqlParams(params.begin(), params.size()), std::forward<F>(map));
}

// Steps the rows in order and hands each to `visit`, which answers whether to read on (a std::expected<bool, E>
// for an error type E made from SqlError). The reader may stop before the last row without stepping it; the first
// failure, of stepping or of the visit, ends the read.
template <class F>
[[nodiscard]] auto visit_rows(sqlite3& db, std::string_view sql, SqlParams params, F&& visit)
    -> std::expected<void, typename std::invoke_result_t<F&, const Row&>::error_type> {
    using Error = typename std::invoke_result_t<F&, const Row&>::error_type;
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(Error(std::move(statement.error())));
    ColumnIndex columns(**statement);
    for (;;) {
        auto has_row = detail::step(db, **statement);
        if (!has_row) return std::unexpected(Error(std::move(has_row.error())));
        if (!*has_row) return {};
        auto more = visit(Row(**statement, columns));
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
    }
}
template <class F>
auto visit_rows(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params, F&& visit) {
    return visit_rows(db, sql, SqlParams(params.begin(), params.size()), std::forward<F>(visit));
}

}  // namespace quillpost::store
