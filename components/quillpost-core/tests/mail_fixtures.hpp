#pragma once
// Real RFC 5322 messages put into the store the way the product stores them: a server account's folders and
// headers through the sync engine's delta, bodies through its body step, Local Folders mail through the local
// import.

#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core::testing {

// A plain-text note, an HTML message with two remote images, a multipart message with an inline image and a PDF.
extern const std::string_view kPlainMessage;
extern const std::string_view kHtmlMessage;
extern const std::string_view kInlineImageMessage;

// A message with the given subject and body, for searches and pages.
std::string simple_message(std::string_view subject, std::string_view body, int day);

// A server folder as a provider lists it.
contracts::RemoteFolder remote_folder(contracts::LocalId account, std::string_view id,
                                      std::optional<contracts::FolderRole> role);
// The account's folders after the list is applied, in list order.
std::vector<contracts::Folder> apply_folders(store::Store& store, contracts::LocalId account,
                                             const std::vector<contracts::RemoteFolder>& folders);
const contracts::Folder& folder_with_role(const std::vector<contracts::Folder>& folders, contracts::FolderRole role);

// Delivers one server message into the folder; with `cache_body` its body is downloaded as well.
contracts::LocalId deliver(store::Store& store, const contracts::Clock& clock, const contracts::Folder& folder,
                           std::string_view remote_id, std::string_view raw, bool cache_body,
                           contracts::Flags flags = {});
// Imports a message into a folder of Local Folders (body always local).
contracts::LocalId import_local(store::Store& store, const contracts::Folder& folder, std::string_view raw,
                                contracts::Flags flags = {});

}  // namespace quillpost::core::testing
