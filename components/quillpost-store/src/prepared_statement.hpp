#pragma once
// One statement compiled once and run many times with fresh values, for a batch call that repeats it. The owner
// keeps it only for the call that made it: it is finalized when it goes out of scope, so no connection keeps
// statements between calls.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "quillpost/store/query.hpp"

namespace quillpost::store {

namespace detail {
// Prepares exactly one statement, refusing a text of more than one; nothing is bound.
[[nodiscard]] std::expected<StatementHandle, SqlError> prepare_one(sqlite3& db, std::string_view sql);
[[nodiscard]] std::expected<void, SqlError> bind_value(sqlite3& db, sqlite3_stmt& statement, int position,
                                                       const SqlParam& param);
}  // namespace detail

class PreparedStatement {
  public:
    [[nodiscard]] static std::expected<PreparedStatement, SqlError> prepare(sqlite3& db, std::string_view sql);

    // Binds the values, steps once and resets; the statement must answer no row. The number of rows changed.
    [[nodiscard]] std::expected<std::int64_t, SqlError> run(SqlParams params);
    [[nodiscard]] std::expected<std::int64_t, SqlError> run(std::initializer_list<SqlParam> params) {
        return run(SqlParams(params.begin(), params.size()));
    }
    // Binds the values and maps the first row (NoRow when none), then resets.
    template <class F>
    std::expected<detail::MappedRow<F>, SqlError> first_row(SqlParams params, F&& map) {
        auto bound = bind_all(params);
        if (!bound) return std::unexpected(std::move(bound.error()));
        auto has_row = detail::step(*db_, *statement_);
        if (!has_row || !*has_row) {
            reset();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            return std::unexpected(SqlError{sql::NoRow{}});
        }
        ColumnIndex columns(*statement_);
        auto mapped = map(Row(*statement_, columns));
        reset();
        return mapped;
    }
    template <class F>
    auto first_row(std::initializer_list<SqlParam> params, F&& map) {
        return first_row(SqlParams(params.begin(), params.size()), std::forward<F>(map));
    }

  private:
    PreparedStatement(sqlite3& db, StatementHandle statement) noexcept : db_(&db), statement_(std::move(statement)) {}
    [[nodiscard]] std::expected<void, SqlError> bind_all(SqlParams params);
    void reset() noexcept;

    sqlite3* db_;
    StatementHandle statement_;
};

}  // namespace quillpost::store
