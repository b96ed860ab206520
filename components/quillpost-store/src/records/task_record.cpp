/*
 * Encodes tasks as JSON and derives the column texts used to filter and sort them.
 * read_stored_task builds on deserialize_task and adds the date and range checks, so a text that
 * decodes can still fail there.
 */
#include "records/task_record.hpp"

#include <chrono>

#include "json_columns.hpp"
#include "records/enum_columns.hpp"

namespace quillpost::store::records {

std::string serialize_task(const contracts::Task& task) {
    return encode_json_column(task);
}

std::expected<contracts::Task, StoreError> deserialize_task(std::string_view text) {
    return decode_json_column<contracts::Task>(text);
}

namespace {

bool is_calendar_day(std::string_view text) {
    const auto digits = [&](std::size_t from, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    // The length is tested first, because the indexing after it does not check bounds.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) return false;
    // Digits alone would let 30 February through; ok() checks the day against its month and the
    // leap year.
    return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)))
        .ok();
}

bool usable_date(const std::optional<contracts::TaskDate>& date) {
    if (!date) return true;
    const auto* day = std::get_if<contracts::TaskDateDay>(&*date);
    // Only a plain day carries text to check; a missing date or an instant passes.
    return !day || is_calendar_day(day->value);
}

}  // namespace

std::expected<contracts::Task, StoreError> read_stored_task(std::string_view text) {
    auto task = deserialize_task(text);
    if (!task) return task;
    if (!usable_date(task->start) || !usable_date(task->due)) {
        return std::unexpected(StoreError::json("invalid value: expected a calendar date"));
    }
    if (task->percent_complete > 100 || task->priority > 9) {
        return std::unexpected(StoreError::json("invalid value: a percentage over 100 or a priority over 9"));
    }
    return task;
}

std::string task_status_column_text(contracts::TaskStatus status) {
    return quoted_column_text(status);
}

std::optional<std::string> task_due_sort_text(const std::optional<contracts::TaskDate>& due) {
    if (!due) return std::nullopt;
    if (const auto* day = std::get_if<contracts::TaskDateDay>(&*due)) return day->value;
    std::string text = contracts::format_rfc3339(std::get<contracts::TaskDateInstant>(*due).value);
    // Removing one character relies on the text ending in Z. A day's ten characters begin the text
    // of each instant on that day, and a prefix sorts before the longer text.
    text.pop_back();  // the "Z"
    return text + "+00:00";
}

}  // namespace quillpost::store::records
