/*
 * Runs SQL on a SQLite connection with typed parameters and strictly typed column reads, and turns
 * failures into SqlError values. A statement comes from the cache or is newly prepared, gets its
 * parameters bound, and is then stepped; run_statement does all of this for SQL that returns no
 * rows. For queries, Row reads the current row of a statement by position, and ColumnIndex turns
 * column names into positions. Both work on the live statement, so they are usable only while it
 * is.
 */
#include "quillpost/store/query.hpp"

#include "prepared_statement.hpp"
#include "statement_cache.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include <sqlite3.h>

#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::store {

namespace {

SqlError too_big() {
    return engine_error(SQLITE_TOOBIG, SQLITE_TOOBIG, std::string(sqlite3_errstr(SQLITE_TOOBIG)));
}

// Positions start at 1, as SQLite counts them. The visitor stores its result code in rc, and the
// one check after it serves all the types.
[[nodiscard]] std::expected<void, SqlError> bind(sqlite3& db, sqlite3_stmt& statement, int position,
                                                 const SqlParam& param) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlParam::Null>) {
                rc = sqlite3_bind_null(&statement, position);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                rc = sqlite3_bind_int64(&statement, position, v);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(&statement, position, v);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                // A non-null pointer even for the empty text, so that it binds as '' and never as NULL.
                rc = sqlite3_bind_text64(&statement, position, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            } else {
                // An empty vector may have a null data pointer, and SQLite binds a null blob
                // pointer as NULL. A blob of length zero keeps "empty" distinct from "absent".
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the parameter need not outlive
                // the call.
                rc = v.bytes.empty()
                         ? sqlite3_bind_zeroblob(&statement, position, 0)
                         : sqlite3_bind_blob64(&statement, position, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
            }
        },
        param.value());
    if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    return {};
}

}  // namespace

int Row::column_count() const noexcept {
    return sqlite3_column_count(statement_);
}

// SQLite defines the column type only until a value is converted, so this has to be asked before
// the column is read in another form. The position isn't checked here; Row::get checks it first.
StorageClass Row::storage(int position) const noexcept {
    switch (sqlite3_column_type(statement_, position)) {
        case SQLITE_INTEGER:
            return StorageClass::Integer;
        case SQLITE_FLOAT:
            return StorageClass::Real;
        case SQLITE_TEXT:
            return StorageClass::Text;
        case SQLITE_BLOB:
            return StorageClass::Blob;
        default:
            return StorageClass::Null;
    }
}

std::string Row::column_name(int position) const {
    // SQLite returns null when it runs out of memory, and constructing a std::string from null is
    // undefined.
    const char* name = sqlite3_column_name(statement_, position);
    return name != nullptr ? std::string(name) : std::string();
}

namespace {

// FNV-1a: the names are short, and the table only needs them spread.
std::size_t hash_name(std::string_view name) noexcept {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed,
        // and the hash would differ between platforms. The multiplication is meant to wrap around.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace

// Compares exact bytes, so case matters, and the first of several equal names wins. The hash table
// keeps both rules, so the answer doesn't depend on which way a name is looked up.
std::optional<int> ColumnIndex::search(std::string_view name) const noexcept {
    const int count = sqlite3_column_count(statement_);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(statement_, i);
        if (column != nullptr && name == column) return i;
    }
    return std::nullopt;
}

// Builds an open-addressing table with linear probing. The size is a power of two and at least
// twice the column count, so the mask can replace a modulo and a free slot always ends a probe.
// Example: 4 columns fit in 8 slots, while 5 need 10 and get 16. The names are copied because
// SQLite's own pointers don't stay valid for the statement's whole life.
void ColumnIndex::build() {
    const int count = sqlite3_column_count(statement_);
    std::size_t size = 8;
    while (size < static_cast<std::size_t>(count) * 2) size *= 2;
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    std::size_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (const char* column = sqlite3_column_name(statement_, i)) length += std::strlen(column);
    }
    names_.clear();
    names_.reserve(length);  // the views below stay valid: nothing appended grows it past this
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(statement_, i);
        if (column == nullptr) continue;
        const std::size_t start = names_.size();
        names_.append(column);
        const std::string_view name(names_.data() + start, names_.size() - start);
        for (std::size_t slot = hash_name(name) & mask;; slot = (slot + 1) & mask) {
            // A negative position marks a free slot.
            if (slots_[slot].position < 0) {
                slots_[slot] = Slot{name, i};
                break;
            }
            if (slots_[slot].name == name) break;  // an earlier column of the same name wins
        }
    }
}

// The first lookup scans the columns, and the table is built only on the second, so a single
// lookup doesn't pay for it. A built table has at least 8 slots, which is why an empty slots_ can
// stand for "not built yet", even for a statement without columns.
std::optional<int> ColumnIndex::find(std::string_view name) {
    if (slots_.empty()) {
        if (!searched_once_) {
            searched_once_ = true;
            return search(name);
        }
        build();
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash_name(name) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot].position < 0) return std::nullopt;
        if (slots_[slot].name == name) return slots_[slot].position;
    }
}

std::expected<int, SqlError> Row::index_of(std::string_view name) const {
    std::optional<int> position;
    if (columns_ != nullptr) {
        position = columns_->find(name);
    } else {
        // Without a shared index a temporary one is made. This is its first lookup, so it scans
        // and builds no table.
        position = ColumnIndex(*statement_).find(name);
    }
    if (position) return *position;
    return std::unexpected(SqlError{sql::UnknownColumn{std::string(name)}});
}

SqlError Row::column_type_error(int position) const {
    return SqlError{sql::ColumnType{position, column_name(position), storage(position)}};
}

namespace {

// Lets Row::get recognise an optional and name the type inside it.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using type = T;
};

}  // namespace

// Reads without SQLite's implicit conversions: the storage class must match T, so an INTEGER 3
// read as double is an error. NULL is accepted only for an optional, which otherwise reads the
// same column again as its inner type.
template <class T>
std::expected<T, SqlError> Row::get(int position) const {
    if (position < 0 || position >= column_count())
        return std::unexpected(SqlError{sql::ColumnIndexOutOfRange{position}});
    const auto found = storage(position);
    if constexpr (IsOptional<T>::value) {
        if (found == StorageClass::Null) return T{};
        auto inner = get<typename IsOptional<T>::type>(position);
        if (!inner) return std::unexpected(std::move(inner.error()));
        // This branch must stand before the integral one, since bool is an integral type too. Any
        // nonzero integer counts as true.
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (found != StorageClass::Integer) return std::unexpected(column_type_error(position));
        return sqlite3_column_int64(statement_, position) != 0;
    } else if constexpr (std::is_integral_v<T>) {
        if (found != StorageClass::Integer) return std::unexpected(column_type_error(position));
        const std::int64_t value = sqlite3_column_int64(statement_, position);
        // Narrower types are range-checked before the cast: 300 read as uint8_t gives IntegerRange
        // and not 44. The limits are compared as int64_t, which holds them for the types
        // instantiated below. The maximum of uint64_t would turn into -1 there and every value
        // would be refused.
        if constexpr (!std::is_same_v<T, std::int64_t>) {
            if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(SqlError{sql::IntegerRange{position, value}});
            }
        }
        return static_cast<T>(value);
    } else if constexpr (std::is_same_v<T, double>) {
        if (found != StorageClass::Real) return std::unexpected(column_type_error(position));
        return sqlite3_column_double(statement_, position);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (found != StorageClass::Text) return std::unexpected(column_type_error(position));
        // The text is fetched before its length, so that the byte count belongs to the UTF-8 form.
        // Using that count also keeps any zero bytes inside the text.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, position));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, position));
        std::string text(data != nullptr ? data : "", data != nullptr ? size : 0);
        if (!contracts::text::is_valid_utf8(text)) return std::unexpected(SqlError{sql::InvalidText{position}});
        return text;
    } else {
        static_assert(std::is_same_v<T, Bytes>);
        if (found != StorageClass::Blob) return std::unexpected(column_type_error(position));
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, position));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, position));
        // SQLite returns a null pointer for a blob of length zero, which becomes an empty vector.
        return data != nullptr ? Bytes(data, data + size) : Bytes();
    }
}

// The template's body is visible only in this source file, so other files can link only against
// the types listed here. A further type needs its own line.
template std::expected<std::int64_t, SqlError> Row::get<std::int64_t>(int) const;
template std::expected<std::uint32_t, SqlError> Row::get<std::uint32_t>(int) const;
template std::expected<std::uint16_t, SqlError> Row::get<std::uint16_t>(int) const;
template std::expected<std::uint8_t, SqlError> Row::get<std::uint8_t>(int) const;
template std::expected<bool, SqlError> Row::get<bool>(int) const;
template std::expected<double, SqlError> Row::get<double>(int) const;
template std::expected<std::string, SqlError> Row::get<std::string>(int) const;
template std::expected<Bytes, SqlError> Row::get<Bytes>(int) const;
template std::expected<std::optional<std::int64_t>, SqlError> Row::get<std::optional<std::int64_t>>(int) const;
template std::expected<std::optional<std::uint32_t>, SqlError> Row::get<std::optional<std::uint32_t>>(int) const;
template std::expected<std::optional<bool>, SqlError> Row::get<std::optional<bool>>(int) const;
template std::expected<std::optional<double>, SqlError> Row::get<std::optional<double>>(int) const;
template std::expected<std::optional<std::string>, SqlError> Row::get<std::optional<std::string>>(int) const;
template std::expected<std::optional<Bytes>, SqlError> Row::get<std::optional<Bytes>>(int) const;

namespace detail {

// Compiles exactly one statement. The handle takes the raw pointer before the result code is
// looked at, so each way out releases it. The size check comes first because SQLite takes the
// length as an int.
std::expected<StatementHandle, SqlError> prepare_one(sqlite3& db, std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(too_big());
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(&db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    StatementHandle statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    // SQLite reports success with a null statement when the text is empty or holds only blanks or
    // comments.
    if (!statement) {
        return std::unexpected(engine_error(SQLITE_MISUSE, SQLITE_MISUSE, std::string("SQL text holds no statement")));
    }
    const char* end = sql.data() + sql.size();
    // The remaining text is compiled as well, to find out whether it holds anything. "SELECT 1; --
    // note" passes because the rest yields no statement, while "SELECT 1; SELECT 2" gives
    // MultipleStatements.
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* rest_raw = nullptr;
        rc = sqlite3_prepare_v2(&db, tail, static_cast<int>(end - tail), &rest_raw, nullptr);
        StatementHandle rest(rest_raw);
        if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
        if (rest) return std::unexpected(SqlError{sql::MultipleStatements{}});
    }
    return statement;
}

std::expected<void, SqlError> bind_value(sqlite3& db, sqlite3_stmt& statement, int position, const SqlParam& param) {
    return bind(db, statement, position, param);
}

std::expected<StatementHandle, SqlError> prepare_bound(sqlite3& db, std::string_view sql, SqlParams params) {
    std::expected<StatementHandle, SqlError> statement = take_cached_statement(db, sql);
    // A null handle means that the cache had nothing for this SQL text.
    if (!*statement) {
        statement = prepare_one(db, sql);
        if (!statement) return statement;
        *statement = keep_when_done(std::move(*statement), sql);
    }
    // This is the highest parameter number, so ?1 used twice counts once. Binding stops at the
    // shorter of the two lists, and a failed bind is reported ahead of a wrong count.
    const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement->get()));
    for (std::size_t i = 0; i < params.size() && i < expected; ++i) {
        auto bound = bind(db, **statement, static_cast<int>(i + 1), params[i]);
        if (!bound) return std::unexpected(std::move(bound.error()));
    }
    // Only an exact match gets through, so each parameter is freshly bound and none keeps a value
    // from earlier use. The reported count is capped at one above the expected: 5 values for 2
    // parameters are reported as 3, and 1 value as 1.
    if (params.size() != expected) {
        return std::unexpected(SqlError{sql::ParameterCount{std::min(params.size(), expected + 1), expected}});
    }
    return statement;
}

// True means a row is ready to be read, false that the statement has finished.
std::expected<bool, SqlError> step(sqlite3& db, sqlite3_stmt& statement) {
    const int rc = sqlite3_step(&statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(connection_error(db, rc));
}

}  // namespace detail

std::expected<std::int64_t, SqlError> run_statement(sqlite3& db, std::string_view sql, SqlParams params) {
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto has_row = detail::step(db, **statement);
    // Reset on every outcome, since a statement left on a row stays active and can keep its
    // transaction open. It comes after step has turned a failure into an SqlError, so the details
    // are already captured.
    sqlite3_reset(statement->get());
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    // The statement may have done its work by now: an INSERT with RETURNING makes its changes
    // before the first row appears. The caller has to roll back to undo them.
    if (*has_row) return std::unexpected(SqlError{sql::ReturnedRows{}});
    // Counts the rows an INSERT, UPDATE or DELETE touched directly, without those changed by
    // triggers or foreign key actions. Other statements leave the connection's previous count
    // standing, so the result means nothing for them.
    return static_cast<std::int64_t>(sqlite3_changes64(&db));
}

}  // namespace quillpost::store
