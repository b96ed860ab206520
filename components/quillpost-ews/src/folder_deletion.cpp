// Folder deletion decides from the server's own folder tree whether a folder may go at all, and how: a well-known
// folder, anything holding one, anything that is not a plain mail folder and anything whose place in the tree
// cannot be proved stays; nothing is deleted for good unless it already lies inside Deleted Items.

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ews_provider.hpp"
#include "folder_requests.hpp"
#include "folders.hpp"
#include "requests.hpp"
#include "response.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// Counts the starting folder as well, because placement_of seeds its set with it: 255 folders
// between the start and a known parent pass, and a 256th brings the set to 257 and is refused.
constexpr std::size_t kMaxAncestors = 256;

// The shared refusal for whatever the listing cannot prove, so a doubtful tree reads to the caller
// like a forbidden deletion.
ProviderError permission_denied() {
    return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

// The folders of one listing by id, and each folder's children in listing order.
struct FolderIndex {
    // The pointers lead into the vector given to index_folders, so that vector must outlive the
    // index and must not be changed meanwhile.
    std::unordered_map<std::string, const EwsElement*> by_id;
    // Keyed by the parent's id, which need not be in by_id: folders at the top are filed under a
    // root that the listing may not contain.
    std::unordered_map<std::string, std::vector<std::string>> children;
};

// Fails as a whole on the first folder without a FolderId or an Id attribute, since a partial tree
// could hide a protected folder from the later checks.
[[nodiscard]] ProviderResult<FolderIndex> index_folders(const std::vector<EwsElement>& elements) {
    FolderIndex index;
    for (const auto& element : elements) {
        auto folder_id = xml_require_child(element, "FolderId");
        if (!folder_id) return std::unexpected(folder_id.error());
        const auto* id = (*folder_id)->attribute("Id");
        if (!id) return std::unexpected(permission_denied());
        if (id->empty()) continue;
        // Two folders under one id leave the tree unprovable.
        if (!index.by_id.emplace(*id, &element).second) return std::unexpected(permission_denied());
        if (const auto* parent = xml_find_child(element, "ParentFolderId")) {
            const auto* parent_id = parent->attribute("Id");
            // A parent without an Id is filed under the empty string. by_id holds no empty id, so
            // subtree_deletable never descends into that entry, and placement_of refuses such a
            // folder when it climbs to it.
            index.children[parent_id ? *parent_id : std::string()].push_back(*id);
        }
    }
    return index;
}

// Whether the folder and everything below it may be deleted.
[[nodiscard]] bool subtree_deletable(const EwsConnection& connection, const FolderIndex& index,
                                     const std::string& folder_id) {
    // Walks down with an explicit stack, so a deep tree costs no call depth. One protected folder
    // anywhere below is enough to refuse the whole deletion, because the server removes the
    // subtree together with its top.
    std::set<std::string> visited;
    std::vector<std::string> stack{folder_id};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        // Each id has one parent entry, so meeting an id twice means a loop. If A names B as
        // parent and B names A, starting at A pushes B, then A again, and the second A ends the
        // walk with a refusal.
        if (!visited.insert(id).second) return false;
        const auto found = index.by_id.find(id);
        // Membership is tested first because the protection check dereferences the found element.
        if (found == index.by_id.end() || ews_folder_is_protected(connection, *found->second, id)) return false;
        if (const auto children = index.children.find(id); children != index.children.end())
            stack.insert(stack.end(), children->second.begin(), children->second.end());
    }
    return true;
}

// InMailTree means the climb reached the mailbox root without passing Deleted Items.
enum class Placement { InDeletedItems, InMailTree };

// Where the folder lies, proved by walking up its parents to Deleted Items or the mailbox root.
[[nodiscard]] ProviderResult<Placement> placement_of(const FolderIndex& index, const std::string& folder_id,
                                                     std::string_view deleted_items, std::string_view root) {
    // Seeded with the folder itself, so a parent chain that leads back to the start is caught as a
    // repeat.
    std::set<std::string> passed{folder_id};
    // The folder must be in the index, as at() throws otherwise; remove_folder checks this before
    // it calls.
    const EwsElement* at = index.by_id.at(folder_id);
    for (;;) {
        const auto* parent = xml_find_child(*at, "ParentFolderId");
        if (!parent) return std::unexpected(permission_denied());
        const auto* attribute = parent->attribute("Id");
        const std::string parent_id = attribute ? *attribute : std::string();
        // Tested at each step before the climb goes on. Deleted Items itself hangs below the
        // mailbox root, so climbing past it would report a trashed folder as ordinary mail.
        if (parent_id == deleted_items) return Placement::InDeletedItems;
        if (parent_id == root) return Placement::InMailTree;
        if (!passed.insert(parent_id).second || passed.size() > kMaxAncestors)
            return std::unexpected(permission_denied());
        const auto found = index.by_id.find(parent_id);
        // A parent that is neither a known end point nor listed breaks the proof, so the result is
        // a refusal and not a guess.
        if (found == index.by_id.end()) return std::unexpected(permission_denied());
        at = found->second;
    }
}

// Sends without any check of its own; remove_folder must have proved the subtree and the placement
// first.
[[nodiscard]] ProviderResult<void> send_delete(const EwsConnection& connection, const std::string& folder_id, bool hard,
                                               const contracts::CancelToken& cancel) {
    auto request = ews_delete_folder_request(folder_id, hard);
    if (!request) return std::unexpected(request.error());
    auto body = ews_soap_call(connection.transport, *request, cancel);
    if (!body) return std::unexpected(body.error());
    auto checked = ews_check_response(*body, "DeleteFolder");
    // Gone between the listing and the request: what was asked has happened.
    if (!checked && checked.error().kind() != contracts::ProviderErrorKind::NotFound) {
        // Prefers an error worded from the server's answer and falls back to the plain check
        // error. The body can be moved here because the check has already read it.
        if (auto words = ews_folder_refusal_in_words(std::move(*body), "DeleteFolder")) return std::unexpected(*words);
        return std::unexpected(checked.error());
    }
    return {};
}

}  // namespace

ProviderResult<void> EwsProvider::remove_folder(const contracts::RemoteRef& folder, bool permanent,
                                                const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& folders = (*connection)->folders;
    // Refuses well-known folders before any listing is requested. It must also come before the
    // test for an unlisted folder below, which would report success for a well-known folder that
    // the listing leaves out.
    for (const auto& [name, id] : folders)
        if (id == folder.remote_id) return std::unexpected(permission_denied());
    const auto deleted_items = folders.find("deleteditems");
    const auto root = folders.find("msgfolderroot");
    // Both ids are the end points of placement_of; without them no position can be proved.
    if (deleted_items == folders.end() || root == folders.end()) return std::unexpected(permission_denied());

    // Kept in this scope until the end because the index points into it.
    auto elements = ews_find_folders(**connection, cancel);
    if (!elements) return std::unexpected(elements.error());
    auto index = index_folders(*elements);
    if (!index) return std::unexpected(index.error());
    // A folder that is no longer listed counts as deleted, so repeating a finished deletion
    // succeeds without a request.
    if (!index->by_id.contains(folder.remote_id)) return {};
    if (!subtree_deletable(**connection, *index, folder.remote_id)) return std::unexpected(permission_denied());
    auto placement = placement_of(*index, folder.remote_id, deleted_items->second, root->second);
    if (!placement) return std::unexpected(placement.error());
    if (*placement == Placement::InDeletedItems) {
        // A plain deletion of a folder already in the trash has nothing left to do.
        if (!permanent) return {};
        return send_delete(**connection, folder.remote_id, true, cancel);
    }
    // Outside Deleted Items a permanent deletion is refused, not downgraded to a move. The folder
    // has to be moved to the trash first and can then be deleted for good.
    if (permanent) return std::unexpected(permission_denied());
    return send_delete(**connection, folder.remote_id, false, cancel);
}

ProviderResult<void> EwsProvider::delete_folder(const contracts::RemoteRef& folder,
                                                const contracts::CancelToken& cancel) {
    return remove_folder(folder, false, cancel);
}

ProviderResult<void> EwsProvider::delete_folder_permanently(const contracts::RemoteRef& folder,
                                                            const contracts::CancelToken& cancel) {
    return remove_folder(folder, true, cancel);
}

ProviderResult<void> EwsProvider::empty_trash_recursive(const contracts::RemoteRef& folder,
                                                        const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto deleted_items = (*connection)->folders.find("deleteditems");
    // Only the id the session knows as Deleted Items is accepted, so this call cannot empty
    // another folder.
    if (deleted_items == (*connection)->folders.end() || deleted_items->second != folder.remote_id)
        return std::unexpected(permission_denied());
    auto body = ews_soap_call((*connection)->transport, ews_envelope(ews_empty_folder_body(folder.remote_id)), cancel);
    if (!body) return std::unexpected(body.error());
    // Unlike send_delete, a NotFound answer stays an error here.
    if (auto emptied = ews_check_response(*body, "EmptyFolder"); !emptied) {
        if (auto words = ews_folder_refusal_in_words(std::move(*body), "EmptyFolder")) return std::unexpected(*words);
        return std::unexpected(emptied.error());
    }
    return {};
}

}  // namespace quillpost::ews
