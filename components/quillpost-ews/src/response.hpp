#pragma once
// What Exchange's response codes and response messages mean for the operation that asked.

#include <expected>
#include <optional>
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

// Whether an answer's text, before it is read, shows every response message done: each ResponseCode NoError, and
// at least one. A SOAP fault, a busy server and any refusal show otherwise.
[[nodiscard]] bool answers_every_item_done(std::string_view text);

// The refusal of a folder change (CreateFolder, UpdateFolder, DeleteFolder, EmptyFolder) in Exchange's own words:
// Protocol with the MessageText of the answer's one "{operation}ResponseMessage", when its code is one the engine
// does not act on by its kind (not a busy server, a missing folder, a denied access or a stale change key) and it
// gives some words. None otherwise: the check's own error stands.
[[nodiscard]] std::optional<contracts::ProviderError> ews_folder_refusal_in_words(std::string body,
                                                                                  std::string_view operation);

}  // namespace quillpost::ews
