#pragma once
// StoreError: the one failure type of every store operation, and SqlError, the failure of the SQLite access layer
// that StoreError's `Sql` kind carries unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "quillpost/contracts/result_printing.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::store {

// The storage class of an SQLite value, as the engine reports it for a column of a stepped row.
enum class StorageClass : std::uint8_t { Integer, Real, Text, Blob, Null };

std::string_view to_string(StorageClass storage) noexcept;

// Failures of the SQLite access layer. Positions count columns from 0.
namespace sql {

struct NoRow {};
struct ColumnType {
    int position = 0;
    std::string column_name;
    StorageClass found = StorageClass::Null;
};
struct IntegerRange {
    int position = 0;
    std::int64_t value = 0;
};
struct InvalidText {
    int position = 0;
};
struct ParameterCount {
    std::size_t given = 0;  // counted up to one beyond the number expected
    std::size_t expected = 0;
};
struct MultipleStatements {};
struct ReturnedRows {};
struct Engine {
    int primary = 0;
    int extended = 0;
    std::optional<std::string> message;
};
// A column value that the row reader could not convert, for example a JSON document that does not decode.
struct Conversion {
    int position = 0;
    StorageClass storage = StorageClass::Text;
    std::string inner;
};
// A query or a stored value that the store's own row readers reject.
struct InvalidQuery {
    std::string reason;
};
struct UnknownColumn {
    std::string name;
};
struct ColumnIndexOutOfRange {
    int position = 0;
};

}  // namespace sql

struct SqlError {
    using Value = std::variant<sql::NoRow, sql::ColumnType, sql::IntegerRange, sql::InvalidText, sql::ParameterCount,
                               sql::MultipleStatements, sql::ReturnedRows, sql::Engine, sql::Conversion,
                               sql::InvalidQuery, sql::UnknownColumn, sql::ColumnIndexOutOfRange>;
    Value value;

    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get() const noexcept {
        return std::get_if<T>(&value);
    }
    // True for an engine failure whose primary code is SQLite's busy condition.
    bool is_busy() const noexcept;
};

SqlError engine_error(int primary, int extended, std::optional<std::string> message = std::nullopt);
std::string to_string(const SqlError& error);
// For test failures: the diagnostic rendering.
void PrintTo(const SqlError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, SqlError>& result, std::ostream* out) {
    contracts::print_result(result, out);
}

// A text of the program: the sentences of Unsupported, Conflict and Invalid are catalogued texts, never built from
// data at run time.
class StaticText {
  public:
    constexpr StaticText(contracts::Text text) : text_(text) {}  // NOLINT(google-explicit-constructor)
    // For tests: a literal, without an id.
    template <std::size_t N>
    consteval StaticText(const char (&text)[N]) : text_("", std::string_view(text, N - 1)) {}
    constexpr contracts::Text view() const noexcept { return text_; }
    friend constexpr bool operator==(StaticText a, StaticText b) noexcept {
        return std::string_view(a.text_) == std::string_view(b.text_);
    }

  private:
    contracts::Text text_;
};

enum class StoreErrorKind : std::uint8_t {
    Sql,
    Io,
    Pool,
    PoolTimeout,
    Json,
    NotFound,
    Forbidden,
    Unsupported,
    Busy,
    Conflict,
    CacheLimit,
    Invalid,
};

std::string_view to_string(StoreErrorKind kind) noexcept;

namespace store_error {

struct Sql {
    SqlError error;
};
struct Io {
    std::error_code code;
    // The store's own words for a failure the system's message does not tell, and the path it is about.
    std::optional<StaticText> text;
    std::string path;
};
struct Pool {
    std::optional<std::string> text;
};
struct PoolTimeout {
    std::optional<std::string> text;
};
struct Json {
    std::string message;
};
struct NotFound {};
struct Forbidden {};
struct Unsupported {
    StaticText text;
};
struct Busy {};
struct Conflict {
    StaticText text;
};
struct CacheLimit {
    std::uint64_t limit = 0;  // the device content budget in bytes, not the missing amount
};
struct Invalid {
    StaticText text;
};

}  // namespace store_error

class StoreError {
  public:
    using Value =
        std::variant<store_error::Sql, store_error::Io, store_error::Pool, store_error::PoolTimeout, store_error::Json,
                     store_error::NotFound, store_error::Forbidden, store_error::Unsupported, store_error::Busy,
                     store_error::Conflict, store_error::CacheLimit, store_error::Invalid>;

    // The conversions from the layers below: SQLite failures are always Sql, I/O errors Io.
    StoreError(SqlError error) : value_(store_error::Sql{std::move(error)}) {}
    StoreError(std::error_code code) : value_(store_error::Io{code}) {}
    template <class Kind>
    requires std::is_constructible_v<Value, Kind> StoreError(Kind kind) : value_(std::move(kind)) {}

    static StoreError json(std::string message) { return store_error::Json{std::move(message)}; }
    static StoreError conflict(StaticText text) { return store_error::Conflict{text}; }
    static StoreError invalid(StaticText text) { return store_error::Invalid{text}; }
    static StoreError unsupported(StaticText text) { return store_error::Unsupported{text}; }
    static StoreError io(std::error_code code, StaticText text, std::string path) {
        return store_error::Io{code, text, std::move(path)};
    }

    StoreErrorKind kind() const noexcept { return static_cast<StoreErrorKind>(value_.index()); }
    const Value& value() const noexcept { return value_; }
    template <class T>
    const T* get() const noexcept {
        return std::get_if<T>(&value_);
    }
    // The fixed sentence of Unsupported, Conflict and Invalid, and of Io when it has one; empty for the others.
    contracts::Text text() const noexcept;
    const SqlError* sql() const noexcept;

  private:
    Value value_;
};

// The diagnostic rendering: the kind's name followed by its payload. Not for the user.
std::string to_string(const StoreError& error);
// For test failures: the same.
void PrintTo(const StoreError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, StoreError>& result, std::ostream* out) {
    contracts::print_result(result, out);
}

}  // namespace quillpost::store
