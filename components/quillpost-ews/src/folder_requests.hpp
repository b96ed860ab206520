#pragma once
// Requests that create, rename and delete a folder, the reader of a create answer, and which folders must not be
// deleted.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connection.hpp"
#include "item_readers.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// Empty or white space only; text that is not UTF-8 is not blank.
[[nodiscard]] bool ews_name_is_blank(std::string_view text);

// `parent` none: at the top of the mailbox (msgfolderroot).
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_create_folder_request(
    const std::optional<std::string>& parent, std::string_view name);
// The new folder's id and change key. A FolderId counts in either tag form.
[[nodiscard]] std::expected<NewItemId, contracts::ProviderError> ews_parse_create_folder_response(std::string body);
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_update_folder_request(
    std::string_view id, std::string_view change_key, std::string_view name);
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_delete_folder_request(std::string_view id,
                                                                                             bool hard);

// True for a distinguished folder, a folder that is not a plain mail folder, or one the user may not delete.
[[nodiscard]] bool ews_folder_is_protected(const EwsConnection& connection, const EwsElement& folder,
                                           std::string_view folder_id);

}  // namespace quillpost::ews
