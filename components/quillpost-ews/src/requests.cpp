/*
 * Builds the text of Exchange Web Services requests by joining fixed XML with escaped values; it
 * sends nothing and keeps no state. Functions named as requests return a whole SOAP document,
 * while those named as bodies return just the operation element, which still has to go through
 * ews_envelope. Ids and names are escaped here, but shapes, restrictions and ready-made folder XML
 * go in unchanged, so callers must pass well-formed XML using the m and t prefixes that the
 * envelope head declares.
 */
#include "requests.hpp"

#include <array>

#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {

using contracts::protocol_error;

std::string ews_envelope(std::string_view body) {
    std::string out;
    out.reserve(kEnvelopeHead.size() + body.size() + kEnvelopeTail.size());
    out.append(kEnvelopeHead).append(body).append(kEnvelopeTail);
    return out;
}

// A change key that is present but empty still writes an empty ChangeKey attribute; nullopt leaves
// the attribute out.
std::string ews_item_id_xml(std::string_view id, const std::optional<std::string>& change_key) {
    std::string out = "<t:ItemId Id=\"" + xml_escape(id) + "\"";
    if (change_key) out += " ChangeKey=\"" + xml_escape(*change_key) + "\"";
    return out + "/>";
}

std::string ews_field_uri_xml(std::string_view path) { return "<t:FieldURI FieldURI=\"" + xml_escape(path) + "\"/>"; }

// The nested mailbox makes Exchange look the folder name up in that mailbox.
std::string ews_distinguished_folder_xml(std::string_view mailbox, std::string_view name) {
    return "<t:DistinguishedFolderId Id=\"" + xml_escape(name) + "\"><t:Mailbox><t:EmailAddress>" +
           xml_escape(mailbox) + "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId>";
}

std::string ews_summary_properties() {
    // The size is fixed at 18: adding a path without raising it does not compile, and raising it
    // without a path leaves an empty entry that is written as an empty FieldURI.
    static constexpr std::array<std::string_view, 18> kPaths{
        "item:Subject",        "item:DateTimeReceived", "item:DateTimeSent",      "item:Size",
        "item:HasAttachments", "item:Importance",       "item:Categories",        "item:IsDraft",
        "item:ConversationId", "item:Flag",             "item:Preview",           "message:From",
        "message:ToRecipients", "message:CcRecipients", "message:BccRecipients",  "message:ReplyTo",
        "message:IsRead",      "message:InternetMessageId"};
    std::string out =
        "<t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>false</t:IncludeMimeContent><t:AdditionalProperties>";
    for (auto path : kPaths) out += ews_field_uri_xml(path);
    out += "<t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/></t:AdditionalProperties>";
    return out;
}

std::expected<std::string, contracts::ProviderError> ews_mime_request(std::string_view item_id) {
    if (item_id.empty()) return std::unexpected(protocol_error(texts::kEmptyItemId));
    return ews_envelope(
        "<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>true</t:IncludeMimeContent>"
        "</m:ItemShape><m:ItemIds>" +
        ews_item_id_xml(item_id, std::nullopt) + "</m:ItemIds></m:GetItem>");
}

std::string ews_delete_items_body(std::span<const std::string> ids, bool hard) {
    std::string body = std::string("<m:DeleteItem DeleteType=\"") + (hard ? "HardDelete" : "MoveToDeletedItems") +
                       "\" SuppressReadReceipts=\"true\"><m:ItemIds>";
    // The ids are not checked here, and an empty span leaves ItemIds without children.
    for (const auto& id : ids) body += ews_item_id_xml(id, std::nullopt);
    return body + "</m:ItemIds></m:DeleteItem>";
}

std::expected<std::string, contracts::ProviderError> ews_move_copy_request(std::string_view item_id,
                                                                           std::string_view folder_id, bool copy) {
    if (item_id.empty() || folder_id.empty()) return std::unexpected(protocol_error(texts::kMoveCopyNeedsIds));
    // One name serves the opening and the closing tag, so the two cannot differ. ReturnNewItemIds
    // is set because Exchange gives a moved or copied item a new id.
    const std::string_view op = copy ? "CopyItem" : "MoveItem";
    return ews_envelope("<m:" + std::string(op) + "><m:ToFolderId><t:FolderId Id=\"" + xml_escape(folder_id) +
                        "\"/></m:ToFolderId><m:ItemIds>" + ews_item_id_xml(item_id, std::nullopt) +
                        "</m:ItemIds><m:ReturnNewItemIds>true</m:ReturnNewItemIds></m:" + std::string(op) + ">");
}

std::string ews_sync_folder_items_request(std::string_view folder_id, const std::optional<std::string>& state,
                                          std::string_view shape) {
    std::string body = "<m:SyncFolderItems><m:ItemShape>";
    body.append(shape);
    body += "</m:ItemShape><m:SyncFolderId><t:FolderId Id=\"" + xml_escape(folder_id) + "\"/></m:SyncFolderId>";
    // Without SyncState Exchange reports the folder from its beginning, as on a first sync. The
    // schema fixes the order, so this element stays between SyncFolderId and MaxChangesReturned.
    if (state && !state->empty()) body += "<m:SyncState>" + xml_escape(*state) + "</m:SyncState>";
    // The same number as kSyncChangesPerRequest, but written out in the text, so the two have to
    // be changed together.
    body += "<m:MaxChangesReturned>512</m:MaxChangesReturned></m:SyncFolderItems>";
    return ews_envelope(body);
}

std::string ews_get_items_body(std::string_view shape, std::span<const std::string> ids) {
    std::string body = "<m:GetItem><m:ItemShape>";
    body.append(shape);
    body += "</m:ItemShape><m:ItemIds>";
    for (const auto& id : ids) body += ews_item_id_xml(id, std::nullopt);
    return body + "</m:ItemIds></m:GetItem>";
}

std::string ews_find_items_body(std::string_view folder_id, std::string_view restriction, std::uint32_t offset,
                                std::uint32_t page_size, std::string_view shape) {
    // Offset counts items from the start of the folder: with a page size of 512, the second page
    // has offset 512. The page size is not capped here.
    std::string body = "<m:FindItem Traversal=\"Shallow\"><m:ItemShape>" + std::string(shape) +
                       "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"" + std::to_string(page_size) +
                       "\" Offset=\"" + std::to_string(offset) + "\" BasePoint=\"Beginning\"/>";
    if (!restriction.empty()) body += "<m:Restriction>" + std::string(restriction) + "</m:Restriction>";
    body += "<m:ParentFolderIds><t:FolderId Id=\"" + xml_escape(folder_id) + "\"/></m:ParentFolderIds></m:FindItem>";
    return body;
}

// Pages hold up to 256 folders, the value of kFindFolderPage, so successive offsets are 0, 256,
// 512; a caller stepping by another amount would skip or repeat folders.
std::string ews_find_folders_body(std::string_view parent_xml, std::uint32_t offset) {
    return "<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>AllProperties</t:BaseShape>"
           "<t:AdditionalProperties><t:FieldURI FieldURI=\"folder:EffectiveRights\"/></t:AdditionalProperties>"
           "</m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned=\"256\" Offset=\"" +
           std::to_string(offset) + "\" BasePoint=\"Beginning\"/><m:ParentFolderIds>" + std::string(parent_xml) +
           "</m:ParentFolderIds></m:FindFolder>";
}

std::string ews_empty_folder_body(std::string_view folder_id) {
    return "<m:EmptyFolder DeleteType=\"HardDelete\" DeleteSubFolders=\"true\"><m:FolderIds><t:FolderId Id=\"" +
           xml_escape(folder_id) + "\"/></m:FolderIds></m:EmptyFolder>";
}

// Takes one or more finished folder id elements, such as the result of
// ews_distinguished_folder_xml.
std::string ews_get_folder_body(std::string_view folder_ids_xml) {
    return "<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape><m:FolderIds>" +
           std::string(folder_ids_xml) + "</m:FolderIds></m:GetFolder>";
}

}  // namespace quillpost::ews
