/*
 * Runs statements handed in by the caller, with the result type fixed by each runner, and rewrites
 * table prefixes in shared SQL fragments.
 */
#include "lookups/statements.hpp"

namespace quillpost::store {

using contracts::LocalId;

std::expected<bool, SqlError> run_exists_query(sqlite3& db, std::string_view sql, std::int64_t value) {
    return query_value<bool>(db, sql, {value});
}

// Does not count rows itself: the statement must select the count as its first value.
std::expected<std::uint32_t, SqlError> count_query_rows(sqlite3& db, std::string_view sql, SqlParams params) {
    return query_value<std::uint32_t>(db, sql, params);
}

std::expected<std::int64_t, SqlError> run_count_query(sqlite3& db, std::string_view sql, std::int64_t first,
                                                      std::int64_t second) {
    return query_value<std::int64_t>(db, sql, {first, second});
}

// Turns "messages.id=messages.thread_id" into "m.id=m.thread_id". It matches plain text and does
// not parse SQL.
std::string alias_messages_columns(std::string_view text) {
    static constexpr std::string_view kFrom = "messages.";
    std::string result;
    std::size_t position = 0;
    for (;;) {
        const auto found = text.find(kFrom, position);
        if (found == std::string_view::npos) {
            result.append(text.substr(position));
            return result;
        }
        result.append(text.substr(position, found - position));
        result.append("m.");
        // Continues behind the match in the source text, so replaced text is never searched again.
        position = found + kFrom.size();
    }
}

std::expected<std::int64_t, SqlError> execute_with_key(sqlite3& db, std::string_view sql, std::string_view key) {
    return run_statement(db, sql, {key});
}

}  // namespace quillpost::store
