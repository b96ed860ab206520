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

// A folder of one class (calendars, contacts, tasks), as their listings need it.
struct EwsClassFolder {
    contracts::RemoteRef remote;  // the folder id with its change key
    std::string name;
    bool writable = false;  // CreateContents, Modify and Delete all granted
};

// The folders whose FolderClass is exactly `folder_class` ("IPF.Appointment", "IPF.Contact", "IPF.Task"), in
// listing order.
[[nodiscard]] std::expected<std::vector<EwsClassFolder>, contracts::ProviderError> ews_list_class_folders(
    contracts::LocalId account, const EwsConnection& connection, std::string_view folder_class,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
