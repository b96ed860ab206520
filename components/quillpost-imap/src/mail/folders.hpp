#pragma once
// The folder tree of an IMAP account (LIST) and new folders (CREATE).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/response.hpp"
#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// Where the shared namespace's folders are listed: "Shared Folders/<owner>/<folder>".
inline constexpr std::string_view kSharedFoldersPrefix = "Shared Folders/";

// One entry of a LIST answer.
struct ListEntry {
    std::string name;                      // the wire name
    std::optional<std::string> delimiter;  // none for NIL
    std::vector<std::string> attributes;   // as sent, backslash included
};

// The entries of LIST responses among `untagged`, in order; responses that are not LIST are passed over.
[[nodiscard]] std::vector<ListEntry> read_list_entries(const std::vector<Response>& untagged);

// The folder records of a complete LIST answer; `append_denied` says whether the server refused appends to a
// mailbox. A name holding a control character leaves that folder out (and the program log says so); another name
// that does not decode fails the listing.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> folders_from_list(
    contracts::LocalId account, const std::vector<ListEntry>& entries,
    const std::function<bool(const std::string&)>& append_denied);

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> imap_list_folders(
    const ImapAccount& account, const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> imap_create_folder(
    const ImapAccount& account, const std::optional<contracts::RemoteRef>& parent, std::string_view name,
    const contracts::CancelToken& cancel);

// A top-level folder for `role`: CREATE with the special-use attribute (RFC 6154) where the server offers
// CREATE-SPECIAL-USE, else a plain CREATE; the answer carries the role either way.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> imap_create_role_folder(
    const ImapAccount& account, contracts::FolderRole role, std::string_view name,
    const contracts::CancelToken& cancel);

// The hierarchy delimiter that the server reports for one folder.
[[nodiscard]] contracts::ProviderResult<std::string> folder_delimiter(const ImapAccount& account,
                                                                     std::string_view remote_id,
                                                                     const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
