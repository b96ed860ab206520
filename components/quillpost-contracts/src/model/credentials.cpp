#include "quillpost/contracts/model/credentials.hpp"

#include "quillpost/contracts/json/detail/nodes.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts {

std::expected<Credentials, json::JsonError> read_credentials(const JsonValue& value) {
    if (const auto* object = value.if_object(); object != nullptr && object->size() == 1) {
        const auto& [name, data] = *object->begin();
        if (data.if_array() != nullptr) {
            if (name == CredentialsPassword::json_name) {
                return std::unexpected(json::detail::wrong_type("sequence", "struct CredentialsPassword"));
            }
            if (name == CredentialsBearer::json_name) {
                return std::unexpected(json::detail::wrong_type("sequence", "struct CredentialsBearer"));
            }
        }
    }
    return json::read_json_value<Credentials>(value);
}

}  // namespace quillpost::contracts
