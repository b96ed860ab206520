// The folders of the local account as every provider reports them, and their creation, renaming and deletion.

#include <algorithm>

#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

using contracts::ProviderResult;
using contracts::RemoteFolder;

namespace {

// One stored folder with the rights a local folder always has; its parent's reference when the parent is in the
// same listing (a parent awaiting purge is not).
RemoteFolder remote_folder_from_record(const contracts::Folder& folder, const std::vector<contracts::Folder>& all) {
    RemoteFolder out;
    out.remote = folder.remote;
    out.name = folder.name;
    out.full_path = folder.full_path;
    if (folder.parent_id) {
        // The parent is known only by row id, so its remote reference has to be looked up among
        // the listed folders. The scan is linear, which makes a full listing quadratic in the
        // number of folders.
        const auto parent =
            std::find_if(all.begin(), all.end(), [&](const contracts::Folder& f) { return f.id == *folder.parent_id; });
        // With no match the parent field stays empty, so the folder is reported like a top-level
        // one instead of pointing at a reference the caller was never given.
        if (parent != all.end()) out.parent = parent->remote;
    }
    out.role = folder.role;
    out.is_subscribed = folder.is_subscribed;
    out.is_virtual = folder.is_virtual;
    return out;
}

}  // namespace

ProviderResult<std::vector<RemoteFolder>> LocalProvider::list_folders(const contracts::CancelToken&) {
    auto folders = store::list_folder_records(*store_, account_id());
    if (!folders) return store_failure(folders.error());
    std::vector<RemoteFolder> out;
    out.reserve(folders->size());
    // The complete listing goes along with each folder, so a child finds its parent even when the
    // parent comes later in the list.
    for (const auto& folder : *folders) out.push_back(remote_folder_from_record(folder, *folders));
    return out;
}

ProviderResult<RemoteFolder> LocalProvider::create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                          std::string_view name, const contracts::CancelToken&) {
    // A missing parent is valid and asks for a top-level folder; a parent that is given must
    // belong to this account, which is settled before the store is touched.
    if (parent && !owns(*parent)) return std::unexpected(contracts::foreign_reference_error());
    std::optional<contracts::LocalId> parent_id;
    if (parent) {
        // The store's create call takes the parent as a row id, so the remote reference is
        // translated first. An unknown parent ends the call here, before anything is created.
        auto found = store::get_folder_by_remote_id(*store_, *parent);
        if (!found) return store_failure(found.error());
        parent_id = found->id;
    }
    auto created = store::create_local_folder(*store_, account_id(), parent_id, name);
    if (!created) return store_failure(created.error());
    // The created record names its parent by row id only. The folders are listed afresh to supply
    // the parent's remote reference, so the answer has the same form as an entry of list_folders.
    auto folders = store::list_folder_records(*store_, account_id());
    if (!folders) return store_failure(folders.error());
    return remote_folder_from_record(*created, *folders);
}

ProviderResult<void> LocalProvider::rename_folder(const contracts::RemoteRef& folder, std::string_view name,
                                                  const contracts::CancelToken&) {
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    // Renaming works on the row id found here, and the name is passed on as given; whatever the
    // store rejects comes back through store_failure.
    auto found = store::get_folder_by_remote_id(*store_, folder);
    if (!found) return store_failure(found.error());
    if (auto renamed = store::rename_local_folder(*store_, found->id, name); !renamed)
        return store_failure(renamed.error());
    return {};
}

ProviderResult<void> LocalProvider::delete_folder(const contracts::RemoteRef& folder, const contracts::CancelToken&) {
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    auto found = store::get_folder_by_remote_id(*store_, folder);
    if (!found) return store_failure(found.error());
    // Only the outcome is reported; what becomes of the folder's contents is decided inside the
    // store call.
    if (auto deleted = store::delete_local_folder(*store_, found->id); !deleted) return store_failure(deleted.error());
    return {};
}

}  // namespace quillpost::local
