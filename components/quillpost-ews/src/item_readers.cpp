/*
 * Turns EWS answers into the values that item operations hand back: references, batch entries, new
 * ids and message bytes. Some readers take an element that was parsed earlier, others take the raw
 * body and parse and check it first. Where a needed element or id is missing or ambiguous the
 * reader returns a ProviderError, and nothing is kept between calls.
 */
#include "item_readers.hpp"

#include <utility>

#include "quillpost/contracts/text/encodings.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {

using contracts::ProviderError;
using contracts::protocol_error;

std::expected<contracts::RemoteRef, ProviderError> single_response_item(contracts::LocalId account,
                                                                        const EwsElement& element) {
    const EwsElement* item = &element;
    // An Items child decides how the element is read: with it the element is a response message
    // and must hold exactly one item, without it the element is taken as the item itself. This
    // lets ews_fetch_item pass in the bare item it got from ews_get_item.
    if (const auto* items = xml_find_child(element, "Items")) {
        if (items->children.size() != 1) return std::unexpected(protocol_error(texts::kExpectedOneItem));
        item = &items->children.front();
    }
    auto item_id = xml_require_child(*item, "ItemId");
    if (!item_id) return std::unexpected(item_id.error());
    const auto* id = (*item_id)->attribute("Id");
    if (!id || id->empty()) return std::unexpected(protocol_error(texts::kExpectedOneReference));
    contracts::RemoteRef ref{account, *id, std::nullopt};
    // An empty ChangeKey counts as none, so remote_rev stays unset and ews_update_item answers
    // such a reference with Conflict.
    if (const auto* key = (*item_id)->attribute("ChangeKey"); key && !key->empty()) ref.remote_rev = *key;
    return ref;
}

std::expected<std::optional<EwsElement>, ProviderError> ews_batch_response_item(const EwsElement& message,
                                                                                std::string_view requested_id) {
    if (auto code = ews_response_code(message); !code) {
        // NotFound alone becomes an empty entry, so one vanished item doesn't fail its whole
        // batch; other errors are passed on.
        if (code.error().kind() == contracts::ProviderErrorKind::NotFound) return std::optional<EwsElement>();
        return std::unexpected(code.error());
    }
    auto items = xml_require_child(message, "Items");
    if (!items) return std::unexpected(items.error());
    if ((*items)->children.size() == 1) {
        const auto& item = (*items)->children.front();
        auto item_id = xml_require_child(item, "ItemId");
        if (!item_id) return std::unexpected(item_id.error());
        const auto* id = (*item_id)->attribute("Id");
        // The id is compared although the caller already matched by position, so an item answered
        // for a different id isn't filed under this request. A missing Id compares as empty text
        // and fails against a non-empty requested id.
        if ((id ? std::string_view(*id) : std::string_view()) == requested_id) return std::optional<EwsElement>(item);
    }
    return std::unexpected(protocol_error(texts::kUnexpectedItem));
}

std::expected<NewItemId, ProviderError> ews_read_move_copy_response(std::string body, std::string_view message_name) {
    auto document = read_xml_document(std::move(body), single_read_text(texts::kInvalidItemResponse));
    if (!document) return std::unexpected(document.error());
    // The response is checked before ids are looked for, so a refusal by the server is reported as
    // itself and not as a missing ItemId.
    if (auto checked = ews_check_write_response(*document, message_name); !checked)
        return std::unexpected(checked.error());
    auto ids = xml_find_local_descendants(*document, "ItemId");
    if (ids.empty()) return std::unexpected(protocol_error(texts::kNoItemId));
    if (ids.size() > 1) return std::unexpected(protocol_error(texts::kMultipleItemIds));
    NewItemId result;
    // A later attribute of the same name replaces an earlier one.
    for (const auto& attribute : ids.front()->attributes) {
        const auto local = local_part(attribute.name);
        if (local == "Id") result.id = attribute.value;
        else if (local == "ChangeKey") result.change_key = attribute.value;
    }
    // Catches an ItemId without an Id attribute as well as one whose Id is empty, because
    // result.id starts out empty.
    if (result.id.empty()) return std::unexpected(protocol_error(texts::kReturnedEmptyItemId));
    return result;
}

namespace {

// Read as mail readers read base64: line breaks, stray characters and missing padding are passed over, so a message
// keeps every byte a lax server encoded; content that yields no byte at all is no message.
[[nodiscard]] std::expected<std::string, ProviderError> decode_mime_text(std::string_view text) {
    auto bytes = contracts::text::decode_base64(text, contracts::text::Base64Form::Lenient);
    if (!bytes || bytes->empty()) return std::unexpected(protocol_error(texts::kInvalidMime));
    return std::move(*bytes);
}

}  // namespace

std::expected<std::string, ProviderError> ews_item_mime_content(const EwsElement& item) {
    const auto* mime = xml_find_child(item, "MimeContent");
    if (!mime || mime->text.empty()) return std::unexpected(protocol_error(texts::kNoMimeContent));
    return decode_mime_text(mime->text);
}

std::expected<std::string, ProviderError> ews_read_mime_response(std::string body) {
    auto message = ews_check_response(std::move(body), "GetItem");
    if (!message) return std::unexpected(message.error());
    auto contents = xml_find_descendants(*message, "MimeContent");
    // The whole answer is searched here, where ews_item_mime_content takes one item's child, so
    // two MimeContent elements are refused instead of the first being picked.
    if (contents.size() != 1) return std::unexpected(protocol_error(texts::kNoUniqueMime));
    if (contents.front()->text.empty()) return std::unexpected(protocol_error(texts::kNoMimeContent));
    return decode_mime_text(contents.front()->text);
}

}  // namespace quillpost::ews
