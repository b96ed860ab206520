#pragma once
// The account's own Drafts and Sent folders, made on the server where it has none.

#include <expected>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// For an account with server drafts whose stored folders have no Drafts or no Sent folder of its own: the server's
// folder list, a folder created with each missing role (MailProvider::create_role_folder), and the list stored as
// the account's folder tree, under the account's outbound lock. Nothing happens without a running provider; the
// save or send that follows then refuses as it would without the folder.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> ensure_role_folders(
    const Core& core, contracts::LocalId account);

}  // namespace quillpost::core
