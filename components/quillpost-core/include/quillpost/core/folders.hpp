#pragma once
// Folder operations of the Core: creating and deleting mail folders, the account's outbound lock that every direct
// server change holds, the folder tree, following a shared mailbox, marking a folder read and emptying it. A direct
// change (creation on a server, deleting a Gmail label, preparing an IMAP folder move) calls the provider at once
// under the outbound lock; permanent deletion and moves into Deleted Items are queued in the store and replayed by
// the account's synchronisation. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxFolderNameBytes = 255;
inline constexpr auto kOutboundLockDeadline = std::chrono::seconds(30);
inline constexpr auto kOutboundLockRetryPause = std::chrono::milliseconds(250);

// The held outbound lock of one account; dropping it releases the lock.
using OutboundSession = store::OutboundGuard;

// 1 to 255 bytes, no white space at either end, not "." or "..", no control character, "/" or "\".
[[nodiscard]] std::expected<void, contracts::CoreError> check_folder_name(std::string_view name);

// Takes the account's lock file, retrying a busy lock every 250 ms for 30 s, then wakes the account's
// synchronisation.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<OutboundSession, contracts::CoreError>> acquire_outbound_lock(
    const Core& core, contracts::LocalId account);

// In Local Folders at once; on a server account directly, reusing a folder of that name under that parent.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Folder, contracts::CoreError>> create_mail_folder(
    const Core& core, contracts::LocalId account, std::optional<contracts::LocalId> parent, std::string name);

// With `permanent` the subtree with its messages is purged; otherwise the folder goes into Deleted Items (a Gmail
// label is deleted, an empty Local Folders folder removed).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_mail_folder(
    const Core& core, contracts::LocalId folder, bool permanent);

// In Local Folders in the store only. On a server account, under the outbound lock and against the server's own
// folder list: an IMAP rename is prepared by the provider and queued for the account's synchronisation; every other
// kind renames on the server at once and the server's new tree is stored. Built-in folders keep their names.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> rename_mail_folder(
    const Core& core, contracts::LocalId folder, std::string name);

// The folders whose parent is `parent` (top-level ones when absent), each with its subtree, in list order. A folder
// whose parent is missing from the list, or that lies on a cycle, is left out with its descendants.
[[nodiscard]] std::vector<contracts::FolderNode> build_folder_tree(const std::vector<contracts::Folder>& folders,
                                                        std::optional<contracts::LocalId> parent);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::FolderNode>, contracts::CoreError>> folder_tree(
    const Core& core, std::optional<contracts::LocalId> account);

// Follows or leaves the whole shared mailbox the folder belongs to; following wakes the account's synchronisation.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> set_shared_folder_sync(
    const Core& core, contracts::LocalId folder, bool enabled);
// Marks the folder's unread messages (at most 10,000) read in one stored change, and then wakes the account once,
// so that its round sends them to the server as one change; answers how many once the server has it, or what of it
// is still unsent once the Core's wait for it ends (a server's refusal is the error).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ServerChangeAnswer, contracts::CoreError>> mark_folder_read(
    const Core& core, contracts::LocalId folder);
// Deletes the folder's messages; with `permanent` only in Deleted Items, where an Exchange, IMAP or Gmail account's
// own Deleted Items is purged on the server instead, answered as mark_folder_read is: how many messages once the
// server has purged them, the purge still to come when the wait ends, or the server's refusal as the error.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ServerChangeAnswer, contracts::CoreError>> empty_mail_folder(
    const Core& core, contracts::LocalId folder, bool permanent);

}  // namespace quillpost::core
