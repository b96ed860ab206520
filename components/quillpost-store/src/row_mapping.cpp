/*
 * Turns raw column values into checked identifiers, digests and instants, and reads the small
 * fixed projections. A ColumnRef is resolved to a position first, the plain value is read, and
 * only then is its range or length checked, so no LocalId or DateTime is built from a refused
 * number. The map functions pass their column types to read_positional_row, whose order must match
 * both the struct's members and the caller's SELECT list.
 */
#include "row_mapping.hpp"

#include <cstdint>
#include <limits>

namespace quillpost::store {

namespace {

// Days from 1970-01-01 to the first day of a year (proleptic Gregorian calendar).
constexpr std::int64_t days_to_year(std::int64_t year) {
    // Leap days are counted over the years already completed, hence year - 1. For 1970 that is
    // 1969: 492 - 19 + 4 = 477, which the constant below cancels to 0.
    const std::int64_t y = year - 1;
    const std::int64_t leap_days = [&] {
        // C++ division rounds toward zero, which miscounts years before 1. For year 0, y is -1 and
        // each quotient must be -1, not 0, giving -1 + 1 - 1 = -1 leap day.
        auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
        return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
    }();
    return (year - 1970) * 365 + leap_days - 477;  // 477 leap days lie between years 1 and 1970
}

// The instants that DateTime can show as a calendar date: years of the 32-bit range.
constexpr std::int64_t kMinSeconds = days_to_year(std::numeric_limits<std::int32_t>::min()) * 86400;
// The last second before the year after the largest one. Widening to 64 bits comes before the + 1,
// which would overflow in 32 bits.
constexpr std::int64_t kMaxSeconds =
    days_to_year(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) * 86400 - 1;
// Compile-time checks of the epoch, a later year and year 1. For 2000 the sum is 30 * 365 + 484 -
// 477 = 10957.
static_assert(days_to_year(1970) == 0);
static_assert(days_to_year(2000) == 10957);
static_assert(days_to_year(1) == -719162);

}  // namespace

// Position 0 is a real column, so only the negative default left by the name constructors leads to
// the lookup by name.
std::expected<int, SqlError> ColumnRef::resolve(const Row& row) const {
    if (position_ >= 0) return position_;
    return row.index_of(name_);
}

std::expected<LocalId, SqlError> read_local_id(const Row& row, ColumnRef column) {
    auto value = read_column<std::int64_t>(row, column);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value < 1) return std::unexpected(SqlError{sql::IntegerRange{0, *value}});
    return LocalId(*value);
}

std::expected<std::optional<LocalId>, SqlError> read_optional_local_id(const Row& row, ColumnRef column) {
    auto value = read_column<std::optional<std::int64_t>>(row, column);
    if (!value) return std::unexpected(std::move(value.error()));
    // Only NULL means absent; a stored 0 is a failure, not a missing identifier.
    if (!*value) return std::optional<LocalId>();
    if (**value < 1) return std::unexpected(SqlError{sql::IntegerRange{0, **value}});
    return std::optional<LocalId>(LocalId(**value));
}

std::expected<Fingerprint, SqlError> read_fingerprint(const Row& row, ColumnRef column) {
    auto bytes = read_column<Bytes>(row, column);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return fingerprint_from_column(*bytes);
}

std::expected<std::optional<Fingerprint>, SqlError> read_optional_fingerprint(const Row& row, ColumnRef column) {
    auto bytes = read_column<std::optional<Bytes>>(row, column);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<Fingerprint>();
    auto fingerprint = fingerprint_from_column(**bytes);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    return std::optional<Fingerprint>(*fingerprint);
}

std::expected<DateTime, SqlError> read_instant(const Row& row, ColumnRef column) {
    auto seconds = read_column<std::int64_t>(row, column);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    return utc_from_unix_seconds(*seconds);
}

std::expected<DateTime, SqlError> utc_from_unix_seconds(std::int64_t seconds) {
    // Both bounds are inclusive: kMaxSeconds converts, one second more is refused.
    if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::unexpected(SqlError{sql::IntegerRange{0, seconds}});
    return DateTime::from_unix(seconds);
}

// NULL is detected from the storage class before the integer read. The resolved position is then
// passed on, so a named column is looked up only once.
std::expected<std::optional<DateTime>, SqlError> read_optional_instant(const Row& row, ColumnRef column) {
    auto position = column.resolve(row);
    if (!position) return std::unexpected(std::move(position.error()));
    if (row.storage(*position) == StorageClass::Null) return std::optional<DateTime>();
    auto instant = read_instant(row, *position);
    if (!instant) return std::unexpected(std::move(instant.error()));
    return std::optional<DateTime>(*instant);
}

namespace detail {

// The decoders see only the text and not its column, so the failure reports position 0 and Text
// whichever column was read.
SqlError conversion_failure(std::string inner) {
    return SqlError{sql::Conversion{0, StorageClass::Text, std::move(inner)}};
}

// With inbx found and inbox and sent accepted, the message reads: unknown variant inbx, expected
// one of inbox, sent, with each name in backquotes.
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> accepted) {
    std::string message = "unknown variant `" + std::string(found) + "`, expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(accepted[i]) + "`";
    }
    return message;
}

}  // namespace detail

std::expected<ColourOverrideRow, SqlError> map_colour_override_row(const Row& row) {
    return read_positional_row<ColourOverrideRow, LocalId, std::string>(row);
}

// Both columns are plain integers, so a SELECT with the two exchanged would be read without any
// error. The message identifier is not range-checked here.
std::expected<EvictionCandidateRow, SqlError> map_eviction_candidate_row(const Row& row) {
    return read_positional_row<EvictionCandidateRow, std::int64_t, std::int64_t>(row);
}

std::expected<MessageSizeRow, SqlError> map_message_size_row(const Row& row) {
    return read_positional_row<MessageSizeRow, LocalId, std::int64_t>(row);
}

std::expected<ConfigurationAccountRow, SqlError> map_configuration_account_row(const Row& row) {
    return read_positional_row<ConfigurationAccountRow, std::string, LocalId>(row);
}

// The HTML signature comes before the text one; as both have the same type, only the column order
// tells them apart.
std::expected<IdentitySignatureRow, SqlError> map_identity_signature_row(const Row& row) {
    return read_positional_row<IdentitySignatureRow, std::string, std::optional<std::string>,
                               std::optional<std::string>>(row);
}

std::expected<TaskOpRow, SqlError> map_task_op_row(const Row& row) {
    return read_positional_row<TaskOpRow, std::int64_t, std::string, std::string>(row);
}

std::expected<PurgeCandidateRow, SqlError> map_purge_candidate_row(const Row& row) {
    return read_positional_row<PurgeCandidateRow, LocalId, std::optional<Bytes>, std::int64_t>(row);
}

// Finds the column by name, so the statement may select others too but must yield one called id,
// by alias if need be.
std::expected<std::vector<LocalId>, SqlError> read_id_rows(sqlite3& db, std::string_view sql, SqlParams params) {
    return query_rows(db, sql, params, [](const Row& row) { return read_local_id(row, "id"); });
}

}  // namespace quillpost::store
