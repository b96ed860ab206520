#pragma once
// Number members of the records that are kept as JSON value objects (job options, agent grants, assistant rules).
// Each puts the key with a JSON number, replacing a member of the same name; the parameter type is the range.

#include <cstdint>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

inline void put_u64_field(JsonValue::Object& object, std::string_view key, std::uint64_t value) {
    object.insert_or_assign(std::string(key), JsonValue(value));
}

inline void put_u32_field(JsonValue::Object& object, std::string_view key, std::uint32_t value) {
    object.insert_or_assign(std::string(key), JsonValue(value));
}

inline void put_completed_count(JsonValue::Object& object, std::uint64_t completed) {
    put_u64_field(object, "completed", completed);
}

inline void put_daily_send_limit(JsonValue::Object& object, std::uint16_t limit) {
    object.insert_or_assign(std::string("daily_send_limit"), JsonValue(limit));
}

}  // namespace quillpost::contracts
