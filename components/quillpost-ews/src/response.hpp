#pragma once
// What Exchange's response codes and response messages mean for the operation that asked.

#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// Success, or the error the message's ResponseCode stands for. A throttling code carries the message's
// BackOffMilliseconds (at least 100 ms; 30 s when the server names none).
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_response_code(const EwsElement& message);

// The one "{operation}ResponseMessage" of the answer, checked.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> ews_check_response(std::string body,
                                                                                     std::string_view operation);

// The answer of a write names `message_name` exactly once with NoError.
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_check_write_response(const EwsElement& document,
                                                                                     std::string_view message_name);
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_check_write_response(std::string body,
                                                                                     std::string_view message_name);

}  // namespace quillpost::ews
