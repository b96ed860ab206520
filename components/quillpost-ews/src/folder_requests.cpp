/*
 * Builds the SOAP envelopes that create, rename and delete folders, reads the answer to a create,
 * and judges from a listed element whether a folder is protected. Each builder checks its input
 * first and returns a protocol error in place of a request, and it escapes caller text before
 * placing it in the XML. Sending is left to the caller. The id and change key read from a create
 * answer are what a later rename asks for. The protection test sends nothing: it uses the listed
 * element and the connection's well-known ids, and folder deletion applies it to each folder of a
 * subtree.
 */
#include "folder_requests.hpp"

#include <utility>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {

using contracts::ProviderError;
using contracts::protocol_error;

bool ews_name_is_blank(std::string_view text) {
    std::size_t pos = 0;
    // Only decode_utf8 moves pos forward. Empty text skips the loop and is blank; for " a" the
    // space passes and the letter returns false.
    while (pos < text.size()) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) return false;
        if (!contracts::text::is_white_space(*cp)) return false;
    }
    return true;
}

std::expected<std::string, ProviderError> ews_create_folder_request(const std::optional<std::string>& parent,
                                                                    std::string_view name) {
    if (ews_name_is_blank(name)) return std::unexpected(protocol_error(texts::kFolderNameEmpty));
    // An empty parent is an error and does not mean the top of the mailbox; only an absent one
    // does. Otherwise a lost id would quietly create the folder in the wrong place.
    if (parent && parent->empty()) return std::unexpected(protocol_error(texts::kParentIdEmpty));
    const std::string parent_xml = parent ? "<t:FolderId Id=\"" + xml_escape(*parent) + "\"/>"
                                          : "<t:DistinguishedFolderId Id=\"msgfolderroot\"/>";
    return ews_envelope("<m:CreateFolder><m:ParentFolderId>" + parent_xml +
                        "</m:ParentFolderId><m:Folders><t:Folder><t:DisplayName>" + xml_escape(name) +
                        "</t:DisplayName></t:Folder></m:Folders></m:CreateFolder>");
}

std::expected<NewItemId, ProviderError> ews_parse_create_folder_response(std::string body) {
    auto document = read_xml_document(std::move(body), single_read_text(texts::kInvalidCreatedFolderResponse));
    if (!document) return std::unexpected(document.error());
    // The server's verdict is read before the id, so a refused create reports its own error and
    // not a missing id.
    if (auto checked = ews_check_write_response(*document, "CreateFolderResponseMessage"); !checked)
        return std::unexpected(checked.error());
    auto ids = xml_find_local_descendants(*document, "FolderId");
    if (ids.empty()) return std::unexpected(protocol_error(texts::kNoNewFolderId));
    // One folder was requested, so with several ids there is no telling which one is the new
    // folder.
    if (ids.size() > 1) return std::unexpected(protocol_error(texts::kInvalidCreatedFolderId));
    const auto* id = ids.front()->attribute("Id");
    if (!id || id->empty()) return std::unexpected(protocol_error(texts::kInvalidCreatedFolderId));
    NewItemId result{*id, std::nullopt};
    // The change key is optional here, but ews_update_folder_request refuses an empty one.
    if (const auto* key = ids.front()->attribute("ChangeKey")) result.change_key = *key;
    return result;
}

// The change key names the folder version being renamed, and DisplayName is the only field set.
std::expected<std::string, ProviderError> ews_update_folder_request(std::string_view id, std::string_view change_key,
                                                                    std::string_view name) {
    if (id.empty() || change_key.empty() || ews_name_is_blank(name)) return std::unexpected(protocol_error(texts::kRenameNeeds));
    return ews_envelope("<m:UpdateFolder><m:FolderChanges><t:FolderChange><t:FolderId Id=\"" + xml_escape(id) +
                        "\" ChangeKey=\"" + xml_escape(change_key) +
                        "\"/><t:Updates><t:SetFolderField><t:FieldURI FieldURI=\"folder:DisplayName\"/><t:Folder>"
                        "<t:DisplayName>" +
                        xml_escape(name) +
                        "</t:DisplayName></t:Folder></t:SetFolderField></t:Updates></t:FolderChange>"
                        "</m:FolderChanges></m:UpdateFolder>");
}

std::expected<std::string, ProviderError> ews_delete_folder_request(std::string_view id, bool hard) {
    if (id.empty()) return std::unexpected(protocol_error(texts::kFolderIdEmpty));
    // HardDelete bypasses Deleted Items, while MoveToDeletedItems leaves the folder recoverable
    // there.
    return ews_envelope(std::string("<m:DeleteFolder DeleteType=\"") + (hard ? "HardDelete" : "MoveToDeletedItems") +
                        "\"><m:FolderIds><t:FolderId Id=\"" + xml_escape(id) +
                        "\"/></m:FolderIds></m:DeleteFolder>");
}

bool ews_folder_is_protected(const EwsConnection& connection, const EwsElement& folder, std::string_view folder_id) {
    for (const auto& [name, id] : connection.folders)
        if (id == folder_id) return true;
    if (const auto* distinguished = xml_find_child(folder, "DistinguishedFolderId");
        distinguished && !distinguished->text.empty())
        return true;
    // The element's tag gives the kind: calendars, contacts, tasks and searches arrive under other
    // names, such as CalendarFolder.
    if (folder.name != "Folder") return true;
    // A missing or empty class counts as mail. The comparison is exact, so a subclass such as
    // IPF.Note.Custom is protected.
    if (const auto* folder_class = xml_find_child(folder, "FolderClass");
        folder_class && !folder_class->text.empty() && folder_class->text != "IPF.Note")
        return true;
    const auto* rights = xml_find_child(folder, "EffectiveRights");
    const auto* can_delete = rights ? xml_find_child(*rights, "Delete") : nullptr;
    // With no stated right the folder is not protected by this test, and the decision falls to the
    // server. A stated right must be "true" or "1", the two XML spellings of true.
    if (!can_delete) return false;
    return can_delete->text != "true" && can_delete->text != "1";
}

}  // namespace quillpost::ews
