#include "mail/id_sets.hpp"

#include <sqlite3.h>

namespace quillpost::store {

namespace {

constexpr const char* kIdSetPointerType = "quillpost_id_set";

IdSet* set_argument(sqlite3_context* context, sqlite3_value* value) {
    auto* set = static_cast<IdSet*>(sqlite3_value_pointer(value, kIdSetPointerType));
    if (set == nullptr) sqlite3_result_error(context, "an id set is bound by the store only", -1);
    return set;
}

void mark_id(sqlite3_context* context, int, sqlite3_value** arguments) {
    IdSet* set = set_argument(context, arguments[0]);
    if (set == nullptr) return;
    set->insert(sqlite3_value_int64(arguments[1]));
    sqlite3_result_int(context, 1);
}

void has_id(sqlite3_context* context, int, sqlite3_value** arguments) {
    IdSet* set = set_argument(context, arguments[0]);
    if (set == nullptr) return;
    sqlite3_result_int(context, set->contains(sqlite3_value_int64(arguments[1])) ? 1 : 0);
}

}  // namespace

std::expected<void, SqlError> register_id_set_functions(sqlite3& db) {
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    for (const auto& [name, function] : {std::pair<const char*, Function>{"quillpost_mark_id", &mark_id},
                                         std::pair<const char*, Function>{"quillpost_has_id", &has_id}}) {
        const int rc = sqlite3_create_function_v2(&db, name, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, function,
                                                  nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    }
    return {};
}

std::expected<std::int64_t, SqlError> query_count_with_set(sqlite3& db, std::string_view sql, SqlParams params,
                                                           int set_position, IdSet& set) {
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite3_stmt& bound = **statement;
    if (const int rc = sqlite3_bind_pointer(&bound, set_position, &set, kIdSetPointerType, nullptr); rc != SQLITE_OK) {
        return std::unexpected(connection_error(db, rc));
    }
    auto has_row = detail::step(db, bound);
    std::int64_t value = has_row && *has_row ? sqlite3_column_int64(&bound, 0) : 0;
    sqlite3_reset(&bound);
    sqlite3_clear_bindings(&bound);
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqlError{sql::NoRow{}});
    return value;
}

}  // namespace quillpost::store
