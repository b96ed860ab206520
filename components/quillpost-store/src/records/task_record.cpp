#include "records/task_record.hpp"

#include "json_columns.hpp"
#include "records/enum_columns.hpp"

namespace quillpost::store::records {

std::string serialize_task(const contracts::Task& task) {
    return encode_json_column(task);
}

std::expected<contracts::Task, StoreError> deserialize_task(std::string_view text) {
    return decode_json_column<contracts::Task>(text);
}

std::string task_status_column_text(contracts::TaskStatus status) {
    return quoted_column_text(status);
}

std::optional<std::string> task_due_sort_text(const std::optional<contracts::TaskDate>& due) {
    if (!due) return std::nullopt;
    if (const auto* day = std::get_if<contracts::TaskDateDay>(&*due)) return day->value;
    std::string text = contracts::format_rfc3339(std::get<contracts::TaskDateInstant>(*due).value);
    text.pop_back();  // the "Z"
    return text + "+00:00";
}

}  // namespace quillpost::store::records
