/*
 * Runs one compiled SQL statement repeatedly with fresh values, resetting it before binding and
 * again after the single step, so no run sees values or an open cursor from the one before.
 */
#include "prepared_statement.hpp"

#include <sqlite3.h>

namespace quillpost::store {

std::expected<PreparedStatement, SqlError> PreparedStatement::prepare(sqlite3& db, std::string_view sql) {
    auto statement = detail::prepare_one(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return PreparedStatement(db, std::move(*statement));
}

void PreparedStatement::reset() noexcept {
    sqlite3_reset(statement_.get());
}

std::expected<void, SqlError> PreparedStatement::bind_all(SqlParams params) {
    sqlite3_reset(statement_.get());
    // A reset alone keeps the old bindings.
    sqlite3_clear_bindings(statement_.get());
    const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement_.get()));
    if (params.size() != expected) {
        // The reported count is capped at one too many: 5 values for 2 parameters report 3.
        return std::unexpected(SqlError{sql::ParameterCount{std::min(params.size(), expected + 1), expected}});
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1.
        auto bound = detail::bind_value(*db_, *statement_, static_cast<int>(i + 1), params[i]);
        if (!bound) return std::unexpected(std::move(bound.error()));
    }
    return {};
}

std::expected<std::int64_t, SqlError> PreparedStatement::run(SqlParams params) {
    auto bound = bind_all(params);
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto has_row = detail::step(*db_, *statement_);
    // Resets before looking at the outcome, so the error returns leave the statement reusable too.
    sqlite3_reset(statement_.get());
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (*has_row) return std::unexpected(SqlError{sql::ReturnedRows{}});
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

}  // namespace quillpost::store
