/*
 * Fetches the folder listing page by page and turns the raw elements into folder records. The
 * listing is all or nothing: a failed page, a stalled offset or too many pages gives an error and
 * not a shortened list. One reader fetches the listing itself and keeps the folders of one class;
 * the other takes elements already fetched and builds mail folders with path, parent and role.
 * Paths need the names of folders that may come later in the listing or be filtered out, so a name
 * table over all elements is built first.
 */
#include "folders.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "requests.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::FolderRole;
using contracts::ProviderError;
using contracts::protocol_error;

// Bounds the requests of one listing, even against a server that keeps advancing the offset
// without ever reporting the end.
constexpr std::uint32_t kMaxFolderPages = 1024;

// Well-known names outside this list, such as msgfolderroot, have no role.
std::optional<FolderRole> role_of(std::string_view name) {
    if (name == "inbox") return FolderRole::Inbox;
    if (name == "drafts") return FolderRole::Drafts;
    if (name == "sentitems") return FolderRole::Sent;
    if (name == "junkemail") return FolderRole::Junk;
    if (name == "deleteditems") return FolderRole::Trash;
    if (name == "outbox") return FolderRole::Outbox;
    return std::nullopt;
}

struct NameEntry {
    std::string name;
    // None when the element has no ParentFolderId; an empty string when it has one without an Id.
    std::optional<std::string> parent;
};

// Accepts null, and gives an empty string both for null and for an element without an Id.
std::string first_id(const EwsElement* element) {
    if (!element) return {};
    for (const auto& attribute : element->attributes)
        if (attribute.name == "Id") return attribute.value;
    return {};
}

// A missing child and an empty one look the same to the caller.
std::string text_of(const EwsElement& element, std::string_view child) {
    const auto* found = xml_find_child(element, child);
    return found ? found->text : std::string();
}

}  // namespace

std::expected<std::vector<EwsElement>, ProviderError> ews_find_folders(const EwsConnection& connection,
                                                                       const contracts::CancelToken& cancel) {
    const std::string parent = ews_distinguished_folder_xml(connection.mailbox, "msgfolderroot");
    std::vector<EwsElement> folders;
    std::uint32_t offset = 0;
    for (std::uint32_t page = 0; page < kMaxFolderPages; ++page) {
        auto message = ews_call(connection.transport, "FindFolder", ews_find_folders_body(parent, offset), cancel);
        if (!message) return std::unexpected(message.error());
        auto root = xml_require_child(*message, "RootFolder");
        if (!root) return std::unexpected(root.error());
        auto listed = xml_require_child(**root, "Folders");
        if (!listed) return std::unexpected(listed.error());
        const auto count = (*listed)->children.size();
        // Copies the elements, because the message that owns them ends with this turn of the loop.
        folders.insert(folders.end(), (*listed)->children.begin(), (*listed)->children.end());
        const auto* last = (*root)->attribute("IncludesLastItemInRange");
        // Checked before the next offset is read, so the last page need not carry one.
        if (last && *last == "true") return folders;
        auto next = xml_unsigned32((*root)->attribute("IndexedPagingOffset"));
        if (!next) return std::unexpected(protocol_error(texts::kFolderPageOffsetMissing));
        // The offset must grow and the page must hold something. After offset 0 a next offset of
        // 100 is fine; if the page at 100 names 100 again, the loop would fetch it forever, so it
        // stops with an error.
        if (*next <= offset || count == 0) return std::unexpected(protocol_error(texts::kFolderPaginationStuck));
        offset = *next;
    }
    // Reached only when the last permitted page still did not report the end.
    return std::unexpected(protocol_error(texts::kFolderListLimits));
}

std::expected<std::vector<EwsClassFolder>, ProviderError> ews_list_class_folders(contracts::LocalId account,
                                                                                 const EwsConnection& connection,
                                                                                 std::string_view folder_class,
                                                                                 const contracts::CancelToken& cancel) {
    auto elements = ews_find_folders(connection, cancel);
    if (!elements) return std::unexpected(elements.error());
    std::vector<EwsClassFolder> out;
    for (const auto& element : *elements) {
        // An exact match, so subclasses are left out, and a folder without a class matches only an
        // empty folder_class.
        if (text_of(element, "FolderClass") != folder_class) continue;
        auto folder_id = xml_require_child(element, "FolderId");
        if (!folder_id) return std::unexpected(folder_id.error());
        EwsClassFolder row;
        const auto* key = (*folder_id)->attribute("ChangeKey");
        row.remote = {account, first_id(*folder_id), key ? std::optional<std::string>(*key) : std::nullopt};
        row.name = text_of(element, "DisplayName");
        // Writable takes all three rights together; a right the server leaves out reads as empty
        // text and counts as not granted.
        if (const auto* rights = xml_find_child(element, "EffectiveRights"))
            row.writable = text_of(*rights, "CreateContents") == "true" && text_of(*rights, "Modify") == "true" &&
                           text_of(*rights, "Delete") == "true";
        out.push_back(std::move(row));
    }
    return out;
}

std::expected<std::vector<contracts::RemoteFolder>, ProviderError> ews_mail_folders(
    contracts::LocalId account, const EwsConnection& connection, const std::vector<EwsElement>& elements) {
    // Filled from all elements before any filtering, so a mail folder below a folder of another
    // class still gets its full path.
    std::unordered_map<std::string, NameEntry> names;
    for (const auto& element : elements) {
        auto folder_id = xml_require_child(element, "FolderId");
        if (!folder_id) return std::unexpected(folder_id.error());
        NameEntry entry{text_of(element, "DisplayName"), std::nullopt};
        if (const auto* parent = xml_find_child(element, "ParentFolderId")) entry.parent = first_id(parent);
        names.insert_or_assign(first_id(*folder_id), std::move(entry));
    }
    std::vector<contracts::RemoteFolder> out;
    for (const auto& element : elements) {
        const auto* folder_class = xml_find_child(element, "FolderClass");
        // A folder without a class is kept as mail. Search folders are dropped by their tag,
        // whatever their class says.
        if ((folder_class && !folder_class->text.empty() && folder_class->text != "IPF.Note") ||
            element.name == "SearchFolder")
            continue;
        auto folder_id = xml_require_child(element, "FolderId");
        if (!folder_id) return std::unexpected(folder_id.error());
        const std::string id = first_id(*folder_id);

        // Holds views into the names table, which must not change from here on. The folder's own
        // name comes first and its ancestors follow, nearest first.
        std::vector<std::string_view> path{names.at(id).name};
        std::set<std::string_view> met;
        std::optional<std::string_view> parent_id;
        if (xml_find_child(element, "ParentFolderId")) parent_id = names.at(id).parent;
        for (auto next = parent_id; next;) {
            // A repeated parent means the chain loops. The whole call fails, since no finite path
            // exists for that folder.
            if (!met.insert(*next).second) return std::unexpected(protocol_error(texts::kFolderCycle));
            auto found = names.find(std::string(*next));
            // An unlisted parent ends the path without an error; this is how top folders stop
            // below the mailbox root.
            if (found == names.end()) break;
            path.push_back(found->second.name);
            next = found->second.parent ? std::optional<std::string_view>(*found->second.parent) : std::nullopt;
        }
        std::string full_path;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            // Testing the position as well as the text keeps the separator after an empty top
            // name: a top folder with no name and a child B give "/B", not "B".
            if (!full_path.empty() || it != path.rbegin()) full_path += '/';
            full_path.append(*it);
        }

        contracts::RemoteFolder folder;
        const auto* change_key = (*folder_id)->attribute("ChangeKey");
        // A missing change key becomes an empty string here, while ews_list_class_folders leaves
        // it unset.
        folder.remote = {account, id, change_key ? *change_key : std::string()};
        folder.name = text_of(element, "DisplayName");
        folder.full_path = std::move(full_path);
        // The parent is set only when it is itself listed, so a top folder has none. It may still
        // name a folder that the class filter dropped from the result.
        if (parent_id && names.contains(std::string(*parent_id)))
            folder.parent = contracts::RemoteRef{account, std::string(*parent_id), std::nullopt};
        // The first distinguished name, in byte order, whose id is this folder's.
        for (const auto& [name, folder_id_text] : connection.folders)
            if (folder_id_text == id) {
                // The first matching name decides even if role_of knows no role for it; later
                // names are not tried.
                folder.role = role_of(name);
                break;
            }
        out.push_back(std::move(folder));
    }
    return out;
}

}  // namespace quillpost::ews
