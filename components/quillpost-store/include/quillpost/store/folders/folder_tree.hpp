#pragma once
// Writing the folder list a mail server reports for one account: new folders are inserted, known ones (matched by
// their server identifier) updated only where something differs, parents set after all folders exist. Folders the
// server no longer lists are kept; the mail round prunes them. The first list in the JMAP "j1:" identifier form
// rewrites the account's older identifiers once.

#include <expected>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::size_t kMaxServerFolders = 50'000;
// Folders in one chain from a top-level folder down, the folder itself included.
inline constexpr std::size_t kMaxFolderDepth = 256;

// One transaction; an unchanged list writes and announces nothing. Answers the account's folders as the folder
// listing shows them, virtual folders left out.
[[nodiscard]] std::expected<std::vector<contracts::Folder>, StoreError> apply_remote_folder_tree(
    Store& store, contracts::LocalId account_id, std::span<const contracts::RemoteFolder> folders);

}  // namespace quillpost::store
