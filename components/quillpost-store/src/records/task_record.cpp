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

}  // namespace quillpost::store::records
