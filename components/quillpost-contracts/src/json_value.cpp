/*
 * Reads any stored number as a double, rounding large integers, and looks up members by key, with
 * null for both non-objects and absent keys.
 */
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

double JsonNumber::as_double() const noexcept {
    return std::visit([](auto n) { return static_cast<double>(n); }, storage_);
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    const Object* object = if_object();
    if (object == nullptr) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

}  // namespace quillpost::contracts
