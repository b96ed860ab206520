#pragma once
// The request documents the provider sends: the one envelope every request shares and the operation elements.
// Every value taken from outside goes through xml_escape; fixed texts are written as they stand.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::ews {

// The head is 326 bytes; no other header element is ever sent.
inline constexpr std::string_view kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    " xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"\n"
    " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n"
    "<s:Header><t:RequestServerVersion Version=\"Exchange2013_SP1\"/></s:Header><s:Body>";
inline constexpr std::string_view kEnvelopeTail = "</s:Body></s:Envelope>";

inline constexpr std::string_view kIdOnlyShape = "<t:BaseShape>IdOnly</t:BaseShape>";
inline constexpr std::uint32_t kSyncChangesPerRequest = 512;
inline constexpr std::size_t kGetItemBatch = 32;
inline constexpr std::uint32_t kFindItemPageMax = 512;
inline constexpr std::uint32_t kFindFolderPage = 256;

[[nodiscard]] std::string ews_envelope(std::string_view body);

[[nodiscard]] std::string ews_item_id_xml(std::string_view id, const std::optional<std::string>& change_key);
[[nodiscard]] std::string ews_field_uri_xml(std::string_view path);
[[nodiscard]] std::string ews_distinguished_folder_xml(std::string_view mailbox, std::string_view name);
// The content of m:ItemShape for mail summaries.
[[nodiscard]] std::string ews_summary_properties();

[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_mime_request(std::string_view item_id);
// m:DeleteItem of the ids (no change keys, none empty), for good (`hard`) or into Deleted Items.
[[nodiscard]] std::string ews_delete_items_body(std::span<const std::string> ids, bool hard);
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_move_copy_request(std::string_view item_id,
                                                                                         std::string_view folder_id,
                                                                                         bool copy);
// `state` none or empty: no SyncState element. `shape` is XML written unchanged.
[[nodiscard]] std::string ews_sync_folder_items_request(std::string_view folder_id,
                                                        const std::optional<std::string>& state,
                                                        std::string_view shape);
// m:GetItem of the ids (no change keys) with the shape.
[[nodiscard]] std::string ews_get_items_body(std::string_view shape, std::span<const std::string> ids);
// m:FindItem, shallow, one indexed page; `shape` is the content of m:ItemShape (IdOnly unless given).
[[nodiscard]] std::string ews_find_items_body(std::string_view folder_id, std::string_view restriction,
                                              std::uint32_t offset, std::uint32_t page_size,
                                              std::string_view shape = kIdOnlyShape);
// m:FindFolder, deep, under the parent XML.
[[nodiscard]] std::string ews_find_folders_body(std::string_view parent_xml, std::uint32_t offset);
// m:EmptyFolder of the folder, for good and with its subfolders.
[[nodiscard]] std::string ews_empty_folder_body(std::string_view folder_id);
[[nodiscard]] std::string ews_get_folder_body(std::string_view folder_ids_xml);

}  // namespace quillpost::ews
