#include "method_errors.hpp"

#include <array>

#include "errors.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError jmap_method_error(const contracts::JsonValue& arguments) {
    const contracts::JsonValue* type_member = arguments.find("type");
    const std::string* type = type_member != nullptr ? type_member->if_string() : nullptr;
    if (type == nullptr) return protocol(texts::kServerRejectedOperation);
    auto is_one_of = [&](std::initializer_list<std::string_view> names) {
        for (auto name : names) {
            if (*type == name) return true;
        }
        return false;
    };
    if (is_one_of({"notFound", "blobNotFound", "accountNotFound"})) return ProviderError::NotFound{};
    if (is_one_of({"tooLarge"})) return too_large(kMaxMessageBytes);
    if (is_one_of({"forbidden", "accountReadOnly"})) return permission_denied();
    if (is_one_of({"forbiddenToSend"})) return ProviderError::SenderForbidden{};
    if (is_one_of({"overQuota"})) return protocol(texts::kQuotaExceeded);
    if (is_one_of({"serverFail", "serverUnavailable"})) return network(texts::kServerCouldNotComplete);
    if (is_one_of({"stateMismatch", "alreadyExists", "tooManyChanges", "cannotCalculateChanges"})) {
        return ProviderError::Conflict{};
    }
    if (is_one_of({"unknownMethod", "unknownCapability", "accountNotSupportedByMethod"})) {
        return unsupported_capability(texts::kServerMethod);
    }
    return protocol(texts::kServerRejectedOperation);
}

ProviderResult<void> check_set_answer(const contracts::JsonValue& arguments, std::string_view confirm_key,
                                      std::string_view refusal_key, const std::optional<std::string_view>& id,
                                      bool tolerate_not_found) {
    if (!id) return {};
    const contracts::JsonValue* refusals = arguments.find(refusal_key);
    if (refusals != nullptr && refusals->if_object() != nullptr) {
        if (const contracts::JsonValue* set_error = refusals->find(*id)) {
            if (tolerate_not_found && set_error->if_object() != nullptr) {
                const contracts::JsonValue* type = set_error->find("type");
                if (type != nullptr && type->if_string() != nullptr && *type->if_string() == "notFound") return {};
            }
            return std::unexpected(jmap_method_error(*set_error));
        }
    }
    if (const contracts::JsonValue* confirmed = arguments.find(confirm_key)) {
        if (const auto* list = confirmed->if_array()) {
            for (const auto& entry : *list) {
                if (entry.if_string() != nullptr && *entry.if_string() == *id) return {};
            }
        } else if (confirmed->if_object() != nullptr && confirmed->find(*id) != nullptr) {
            return {};
        }
    }
    return std::unexpected(protocol(texts::kChangesNotConfirmed));
}

}  // namespace quillpost::jmap
