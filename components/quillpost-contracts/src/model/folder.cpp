#include "quillpost/contracts/model/folder.hpp"

#include <algorithm>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {

const Folder* find_drafts_folder(std::span<const Folder> folders, std::optional<std::string_view> owner) noexcept {
    auto found = folders.end();
    if (owner) {
        found = std::ranges::find_if(folders, [&](const Folder& f) {
            return f.is_shared && f.shared_role == FolderRole::Drafts && f.owner && addresses_match(*f.owner, *owner);
        });
    }
    if (found == folders.end()) {
        found =
            std::ranges::find_if(folders, [](const Folder& f) { return !f.is_shared && f.role == FolderRole::Drafts; });
    }
    if (found == folders.end() || found->is_virtual || !found->can_add_items) return nullptr;
    return &*found;
}

}  // namespace quillpost::contracts
