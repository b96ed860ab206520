#pragma once
// The mailbox's folders: the deep FindFolder walk under the message root and the mail folder records made from it.

#include <expected>
#include <vector>

#include "connection.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// Every folder element below the message root, of any kind, in the server's order, all pages.
[[nodiscard]] std::expected<std::vector<EwsElement>, contracts::ProviderError> ews_find_folders(
    const EwsConnection& connection, const contracts::CancelToken& cancel);

// The mail folders among the elements (search folders and folders of other classes left out), each with its path
// of display names from the top of the listed tree, its parent when that was listed and its role.
[[nodiscard]] std::expected<std::vector<contracts::RemoteFolder>, contracts::ProviderError> ews_mail_folders(
    contracts::LocalId account, const EwsConnection& connection, const std::vector<EwsElement>& elements);

}  // namespace quillpost::ews
