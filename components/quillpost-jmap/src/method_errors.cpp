#include "quillpost/jmap/method_errors.hpp"

#include <array>

#include "errors.hpp"
#include "quillpost/jmap/texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderError;

ProviderError jmap_method_error(const contracts::JsonValue& arguments) {
    const contracts::JsonValue* type_member = arguments.find("type");
    const std::string* type = type_member != nullptr ? type_member->if_string() : nullptr;
    if (type == nullptr) return protocol(text::kServerRejectedOperation);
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
    if (is_one_of({"overQuota"})) return protocol(text::kQuotaExceeded);
    if (is_one_of({"serverFail", "serverUnavailable"})) return network(text::kServerCouldNotComplete);
    if (is_one_of({"stateMismatch", "alreadyExists", "tooManyChanges", "cannotCalculateChanges"})) {
        return ProviderError::Conflict{};
    }
    if (is_one_of({"unknownMethod", "unknownCapability", "accountNotSupportedByMethod"})) {
        return unsupported_capability(text::kServerMethod);
    }
    return protocol(text::kServerRejectedOperation);
}

}  // namespace quillpost::jmap
