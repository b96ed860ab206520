/*
 * Turns storage errors into text and answers simple questions about them. SQL errors are rendered
 * by a visitor with one overload per alternative; store errors put the name of their kind in front
 * of their payload and nest the SQL text inside. The resulting strings are diagnostic, while
 * StoreError::text() supplies the message text that some kinds carry. The PrintTo functions reuse
 * the same rendering.
 */
#include "quillpost/store/error.hpp"

#include "quillpost/contracts/text/fill.hpp"

#include <ostream>
#include <sstream>

#include <sqlite3.h>

namespace quillpost::store {

// The switch has no default label, so compilers can warn when an enumerator is added without a
// case. The final return handles a value outside the enum.
std::string_view to_string(StorageClass storage) noexcept {
    switch (storage) {
        case StorageClass::Integer:
            return "INTEGER";
        case StorageClass::Real:
            return "REAL";
        case StorageClass::Text:
            return "TEXT";
        case StorageClass::Blob:
            return "BLOB";
        case StorageClass::Null:
            return "NULL";
    }
    return "NULL";
}

// Compares the primary code, so busy variants count as well: SQLITE_BUSY_SNAPSHOT is 517, which is
// 5 | (2 << 8), and its primary code is SQLITE_BUSY, 5. SQLITE_LOCKED is a different primary code
// and gives false, as does any error that didn't come from the engine.
bool SqlError::is_busy() const noexcept {
    const auto* engine = get<sql::Engine>();
    return engine != nullptr && engine->primary == SQLITE_BUSY;
}

SqlError engine_error(int primary, int extended, std::optional<std::string> message) {
    return SqlError{sql::Engine{primary, extended, std::move(message)}};
}

namespace {

// std::visit needs a call for every alternative of the error, so a new alternative without an
// overload here fails to compile. In the templates just the {} pairs take arguments and the other
// braces are literal: position 2 with value -1 gives "IntegerRange { position: 2, value: -1 }".
// std::format would need those outer braces doubled.
struct SqlRenderer {
    std::string operator()(const sql::NoRow&) const { return "NoRow"; }
    std::string operator()(const sql::ColumnType& e) const {
        return contracts::text::fill("ColumnType { position: {}, name: \"{}\", found: {} }", e.position, e.column_name,
                   to_string(e.found));
    }
    std::string operator()(const sql::IntegerRange& e) const {
        return contracts::text::fill("IntegerRange { position: {}, value: {} }", e.position, e.value);
    }
    std::string operator()(const sql::InvalidText& e) const { return contracts::text::fill("InvalidText { position: {} }", e.position); }
    std::string operator()(const sql::ParameterCount& e) const {
        return contracts::text::fill("ParameterCount { given: {}, expected: {} }", e.given, e.expected);
    }
    std::string operator()(const sql::MultipleStatements&) const { return "MultipleStatements"; }
    std::string operator()(const sql::ReturnedRows&) const { return "ReturnedRows"; }
    // A missing engine message is shown as an empty pair of quotes, so it looks the same as an
    // empty message.
    std::string operator()(const sql::Engine& e) const {
        return contracts::text::fill("Engine { code: {}, extended: {}, message: \"{}\" }", e.primary, e.extended, e.message.value_or(""));
    }
    std::string operator()(const sql::Conversion& e) const {
        return contracts::text::fill("Conversion { position: {}, storage: {}, error: \"{}\" }", e.position, to_string(e.storage),
                   e.inner);
    }
    std::string operator()(const sql::InvalidQuery& e) const {
        return contracts::text::fill("InvalidQuery { reason: \"{}\" }", e.reason);
    }
    std::string operator()(const sql::UnknownColumn& e) const { return contracts::text::fill("UnknownColumn { name: \"{}\" }", e.name); }
    std::string operator()(const sql::ColumnIndexOutOfRange& e) const {
        return contracts::text::fill("ColumnIndexOutOfRange { position: {} }", e.position);
    }
};

}  // namespace

// Overload resolution picks the rendering from the alternative currently held, so no kind has to
// be tested by hand.
std::string to_string(const SqlError& error) {
    return std::visit(SqlRenderer{}, error.value);
}

// These names also form the prefix in to_string(const StoreError&), so changing one changes the
// rendered errors too.
std::string_view to_string(StoreErrorKind kind) noexcept {
    switch (kind) {
        case StoreErrorKind::Sql:
            return "Sql";
        case StoreErrorKind::Io:
            return "Io";
        case StoreErrorKind::Pool:
            return "Pool";
        case StoreErrorKind::PoolTimeout:
            return "PoolTimeout";
        case StoreErrorKind::Json:
            return "Json";
        case StoreErrorKind::NotFound:
            return "NotFound";
        case StoreErrorKind::Forbidden:
            return "Forbidden";
        case StoreErrorKind::Unsupported:
            return "Unsupported";
        case StoreErrorKind::Busy:
            return "Busy";
        case StoreErrorKind::Conflict:
            return "Conflict";
        case StoreErrorKind::CacheLimit:
            return "CacheLimit";
        case StoreErrorKind::Invalid:
            return "Invalid";
    }
    return "Sql";
}

// Unsupported, Conflict and Invalid carry a text, and Io may carry one. Every other kind, and an
// Io error without a text, gives an empty Text, so callers have to be ready for that.
contracts::Text StoreError::text() const noexcept {
    if (const auto* e = get<store_error::Unsupported>()) return e->text.view();
    if (const auto* e = get<store_error::Conflict>()) return e->text.view();
    if (const auto* e = get<store_error::Invalid>()) return e->text.view();
    if (const auto* e = get<store_error::Io>(); e != nullptr && e->text) return e->text->view();
    return contracts::Text("", "");
}

// Null for errors that aren't SQL errors. The pointer refers into this StoreError, so it must not
// be used after the error is destroyed or assigned a new value.
const SqlError* StoreError::sql() const noexcept {
    const auto* e = get<store_error::Sql>();
    return e != nullptr ? &e->error : nullptr;
}

// A missing row renders as "Sql(NoRow)", a pool error without text as "Pool(None)".
std::string to_string(const StoreError& error) {
    const auto name = to_string(error.kind());
    // The alternatives have different members, so the choice is made with if constexpr: the
    // branches for other types are discarded, not compiled against members they lack.
    return std::visit(
        [&](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, store_error::Sql>) {
                return contracts::text::fill("{}({})", name, to_string(e.error));
            } else if constexpr (std::is_same_v<T, store_error::Io>) {
                // An Io error with a text shows its English wording and the path; otherwise the
                // message of the system error code is used.
                if (e.text) return contracts::text::fill("{}({}: {})", name, e.text->view().english(), e.path);
                return contracts::text::fill("{}({})", name, e.code.message());
            } else if constexpr (std::is_same_v<T, store_error::Pool> || std::is_same_v<T, store_error::PoolTimeout>) {
                return e.text ? contracts::text::fill("{}(\"{}\")", name, *e.text) : contracts::text::fill("{}(None)", name);
            } else if constexpr (std::is_same_v<T, store_error::Json>) {
                return contracts::text::fill("{}(\"{}\")", name, e.message);
            } else if constexpr (std::is_same_v<T, store_error::CacheLimit>) {
                return contracts::text::fill("{} { limit: {} }", name, e.limit);
            } else if constexpr (std::is_same_v<T, store_error::Unsupported> ||
                                 std::is_same_v<T, store_error::Conflict> || std::is_same_v<T, store_error::Invalid>) {
                return contracts::text::fill("{}(\"{}\")", name, e.text.view());
            } else {
                // Kinds without a branch above render as their bare name, for example "NotFound".
                // A new alternative with a payload would also land here, and its details would be
                // missing from the output.
                return std::string(name);
            }
        },
        error.value());
}

// GoogleTest finds PrintTo through argument-dependent lookup, so it has to stay in the namespace
// of the error type. Failed assertions then show the rendered error instead of raw bytes.
void PrintTo(const SqlError& error, std::ostream* out) {
    *out << to_string(error);
}

void PrintTo(const StoreError& error, std::ostream* out) {
    *out << to_string(error);
}

}  // namespace quillpost::store
