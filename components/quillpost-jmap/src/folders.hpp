#pragma once
// Mail folders made from JMAP mailboxes. Every folder carries the qualified id of its mailbox. The mailboxes of an
// account that is not the user's own hang below a virtual folder of that account ("jv:<length>:<account id>",
// named after the account) inside the virtual top folder "Shared Folders", and take their rights from "myRights".

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/session.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::string_view kSharedFoldersName = "Shared Folders";
inline constexpr std::string_view kSharedRootId = "jv:shared";
// A mailbox and its ancestors together; a shared account's chain stops at 254, below its two virtual folders.
inline constexpr std::size_t kMaxFolderDepth = 256;

// "jv:" + length + ":" + account id.
[[nodiscard]] std::string jmap_virtual_folder_id(std::string_view account_id);

// The mailboxes of one account by "id", as a Mailbox/get answer listed them.
using MailboxTable = std::map<std::string, const contracts::JsonValue*, std::less<>>;

// One Mailbox object of `account` as a folder of the local account. Fails on an id that makes no usable remote
// id, a parent chain that loops or passes 256 mailboxes, and a parent that `mailboxes` does not hold. A mailbox
// object that lacks "id" or "name" is Protocol "JMAP result field is missing".
[[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> jmap_mailbox_folder(
    contracts::LocalId local_account, const JmapSessionAccount& account, const MailboxTable& mailboxes,
    const contracts::JsonValue& mailbox);

// Every folder of the session's accounts, one Mailbox/get per account in the session's order: a shared account's
// mailboxes after the virtual root (once) and the account's virtual folder, mailboxes in the server's order. A
// malformed record, two mailboxes with one id ("Duplicate remote folders") or one bad chain fails the whole list.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> jmap_read_mailboxes(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::CancelToken& cancel);

// The folder of `role` (Trash, Drafts, Sent, ...) in the JMAP account `account_id`, read afresh: the first folder of
// that account whose role, or role inside its shared account, is `role`; else Protocol "The account is missing a
// required role folder".
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> jmap_find_role_mailbox(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view account_id,
    contracts::FolderRole role, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
