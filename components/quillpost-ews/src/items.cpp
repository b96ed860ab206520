/*
 * Builds the item requests, sends them through the session and turns the answers into elements,
 * references or errors. Reads by id all go through ews_get_items, whose guarantee of one response
 * per id lets the functions above it match answers to ids by position. Searches go page by page
 * through ews_find_items, which also makes sure that the offset moves forward. Creating, updating
 * and deleting send a single call each, while moves and copies send one request per item and
 * report how far they got.
 */
#include "items.hpp"

#include <algorithm>
#include <utility>

#include "app_properties.hpp"
#include "item_readers.hpp"
#include "message_readers.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;

constexpr std::uint32_t kPropertySearchPage = 256;
// Bounds a property search: with 256 items asked per page, 1024 pages cover at most 262,144 items.
constexpr std::uint32_t kMaxPages = 1024;

}  // namespace

std::expected<std::vector<EwsElement>, ProviderError> ews_get_items(const EwsSession& session, std::string_view shape,
                                                                    std::span<const std::string> ids,
                                                                    const contracts::CancelToken& cancel,
                                                                    std::size_t at_most) {
    // No ids means no request at all and an empty result, not an error.
    if (ids.empty()) return std::vector<EwsElement>();
    if (ids.size() > at_most) return std::unexpected(protocol_error(texts::kBatchTooLarge));
    auto answer = ews_soap_call(session, ews_envelope(ews_get_items_body(shape, ids)), cancel);
    if (!answer) return std::unexpected(answer.error());
    auto envelope = parse_soap_response(std::move(*answer));
    if (!envelope) return std::unexpected(envelope.error());
    auto messages = xml_find_descendants(*envelope, "GetItemResponseMessage");
    // Callers index ids and messages with the same counter, so a shorter or longer answer has to
    // be refused here; otherwise they would read past the end of ids or pair items with the wrong
    // request.
    if (messages.size() != ids.size()) return std::unexpected(protocol_error(texts::kIncompleteBatch));
    std::vector<EwsElement> out;
    out.reserve(messages.size());
    // The elements are copied because the pointers lead into the envelope, which is destroyed on
    // return.
    for (const auto* message : messages) out.push_back(*message);
    return out;
}

std::expected<std::vector<std::optional<EwsElement>>, ProviderError> ews_get_item_list(
    const EwsSession& session, std::string_view shape, std::span<const std::string> ids,
    const contracts::CancelToken& cancel, std::size_t at_most) {
    auto messages = ews_get_items(session, shape, ids, cancel, at_most);
    if (!messages) return std::unexpected(messages.error());
    std::vector<std::optional<EwsElement>> out;
    out.reserve(messages->size());
    for (std::size_t i = 0; i < messages->size(); ++i) {
        // A gone item gives an empty entry and keeps its place in the list, but any other failed
        // entry makes the whole call fail, even if the other items were read.
        auto entry = ews_batch_response_item((*messages)[i], ids[i]);
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

std::expected<FindItemsPage, ProviderError> ews_find_items(const EwsSession& session, std::string_view folder_id,
                                                           std::string_view restriction, std::uint32_t offset,
                                                           std::uint32_t page_size,
                                                           const contracts::CancelToken& cancel,
                                                           std::string_view shape) {
    // Out-of-range sizes are adjusted, not refused: 0 asks for 1 item and 5000 asks for
    // kFindItemPageMax.
    const std::uint32_t size = std::clamp<std::uint32_t>(page_size, 1, kFindItemPageMax);
    auto message =
        ews_call(session, "FindItem", ews_find_items_body(folder_id, restriction, offset, size, shape), cancel);
    if (!message) return std::unexpected(message.error());
    auto root = xml_require_child(*message, "RootFolder");
    if (!root) return std::unexpected(root.error());
    auto items = xml_require_child(**root, "Items");
    if (!items) return std::unexpected(items.error());
    FindItemsPage page;
    page.items = (*items)->children;
    // Anything but the exact text "true", a missing attribute included, means that more pages
    // follow.
    const auto* last = (*root)->attribute("IncludesLastItemInRange");
    page.includes_last_item = last && *last == "true";
    const auto next = xml_unsigned32((*root)->attribute("IndexedPagingOffset"));
    // Without a readable IndexedPagingOffset the next offset is counted from the items received:
    // offset 256 with 100 items gives 356.
    page.next_offset = next ? *next : offset + static_cast<std::uint32_t>(page.items.size());
    // An empty page that isn't the last and names no next offset would leave the offset where it
    // was, and a caller would ask for the same page again. Refusing it here means that each
    // further page starts at a higher offset.
    if (!page.includes_last_item && page.next_offset <= offset)
        return std::unexpected(protocol_error(texts::kItemPaginationStuck));
    return page;
}

std::expected<std::vector<EwsElement>, ProviderError> ews_find_item_by_property(const EwsSession& session,
                                                                                std::string_view folder_id,
                                                                                std::string_view property_uri,
                                                                                std::string_view value,
                                                                                const contracts::CancelToken& cancel) {
    // property_uri is inserted as it stands because it is an XML element itself, while the value
    // is plain text inside an attribute and has to be escaped.
    const std::string restriction = "<t:IsEqualTo>" + std::string(property_uri) +
                                    "<t:FieldURIOrConstant><t:Constant Value=\"" + xml_escape(value) +
                                    "\"/></t:FieldURIOrConstant></t:IsEqualTo>";
    std::vector<EwsElement> found;
    std::uint32_t offset = 0;
    for (std::uint32_t page_number = 0; page_number < kMaxPages; ++page_number) {
        auto page = ews_find_items(session, folder_id, restriction, offset, kPropertySearchPage, cancel);
        if (!page) return std::unexpected(page.error());
        std::move(page->items.begin(), page->items.end(), std::back_inserter(found));
        // The last-item flag ends the search, not an empty page, so a page without items but with
        // a higher next offset is simply passed over.
        if (page->includes_last_item) return found;
        offset = page->next_offset;
    }
    // Running out of pages is an error, so a caller doesn't mistake a cut-off list for the full
    // set of matches.
    return std::unexpected(protocol_error(texts::kSearchLimits));
}

std::expected<EwsElement, ProviderError> ews_get_item(const EwsSession& session, std::string_view id, bool with_mime,
                                                      const contracts::CancelToken& cancel) {
    // The application's own properties are named one by one, because AllProperties doesn't bring
    // extended properties with it.
    const std::string shape = std::string("<t:BaseShape>AllProperties</t:BaseShape><t:IncludeMimeContent>") +
                              (with_mime ? "true" : "false") +
                              "</t:IncludeMimeContent><t:BodyType>Text</t:BodyType><t:AdditionalProperties>" +
                              ews_app_property_uri_xml("Uid") + ews_app_property_uri_xml("DraftFingerprint") +
                              ews_app_property_uri_xml("Canonical") + ews_app_property_uri_xml("Fingerprint") +
                              "<t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>"
                              "</t:AdditionalProperties>";
    // One id gives exactly one entry on success, which is why front() can be read below without a
    // size check.
    const std::string ids[] = {std::string(id)};
    auto entries = ews_get_item_list(session, shape, ids, cancel);
    if (!entries) return std::unexpected(entries.error());
    // The empty entry that stands for a gone item in a batch becomes a NotFound error here, where
    // only one item was asked for.
    if (!entries->front()) return std::unexpected(ProviderError::NotFound{});
    return std::move(*entries->front());
}

std::expected<std::vector<std::optional<EwsElement>>, ProviderError> ews_get_message_items(
    const EwsSession& session, std::span<const std::string> ids, const contracts::CancelToken& cancel) {
    auto messages = ews_get_items(session, ews_summary_properties(), ids, cancel);
    if (!messages) return std::unexpected(messages.error());
    std::vector<std::optional<EwsElement>> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < messages->size(); ++i) {
        const auto& message = (*messages)[i];
        const auto* code = xml_find_child(message, "ResponseCode");
        // The refusal concerns the requested properties and doesn't tell what kind of item the id
        // belongs to. Asking again with ids only reveals the kind through the element name, at the
        // price of one extra request for each refused id.
        if (code && code->text == "ErrorInvalidPropertyRequest") {
            const std::string one[] = {ids[i]};
            auto again = ews_get_item_list(session, kIdOnlyShape, one, cancel);
            if (!again) return std::unexpected(again.error());
            // The missing entry is tested first because name can only be read from an item that is
            // there. If the second read shows a message after all, control falls through and the
            // first answer is evaluated, so its refusal counts and not the id-only item, which
            // lacks the summary properties.
            if (!again->front() || !ews_is_message_item(again->front()->name)) {
                out.push_back(std::move(again->front()));
                continue;
            }
        }
        // Reached by ordinary answers and by refused messages. An error returned here ends the
        // whole call, and the entries gathered so far are dropped.
        auto entry = ews_batch_response_item(message, ids[i]);
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

std::expected<contracts::RemoteRef, ProviderError> ews_fetch_item(contracts::LocalId account,
                                                                  const EwsSession& session,
                                                                  const contracts::RemoteRef& item,
                                                                  const contracts::CancelToken& cancel) {
    // A reference of another account, or one without an id, is turned away before any request is
    // made.
    if (item.account_id != account || item.remote_id.empty())
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    // A change key that is already there is handed back without asking the server, so it may be
    // older than the one the server holds; ews_update_item then leaves it to the server to detect
    // that.
    if (item.remote_rev) return item;
    // The item is read without its MIME content, since only the ItemId and its change key are
    // used.
    auto element = ews_get_item(session, item.remote_id, false, cancel);
    if (!element) return std::unexpected(element.error());
    return single_response_item(account, *element);
}

std::expected<EwsElement, ProviderError> ews_create_item(const EwsSession& session, std::string_view folder_id,
                                                         std::string_view kind, std::string_view content,
                                                         bool send_invitations, const contracts::CancelToken& cancel) {
    // The folder id is escaped, but kind and content go into the body unchanged: kind becomes the
    // element name and content must already be well-formed XML with its text escaped. Invitations
    // go out only if send_invitations is set.
    const std::string body = std::string("<m:CreateItem MessageDisposition=\"SaveOnly\" SendMeetingInvitations=\"") +
                             (send_invitations ? "SendToAllAndSaveCopy" : "SendToNone") +
                             "\"><m:SavedItemFolderId><t:FolderId Id=\"" + xml_escape(folder_id) +
                             "\"/></m:SavedItemFolderId><m:Items><t:" + std::string(kind) + ">" + std::string(content) +
                             "</t:" + std::string(kind) + "></m:Items></m:CreateItem>";
    return ews_call(session, "CreateItem", body, cancel);
}

std::expected<EwsElement, ProviderError> ews_update_item(const EwsSession& session, const contracts::RemoteRef& item,
                                                         std::string_view updates, bool send,
                                                         const contracts::CancelToken& cancel) {
    // NeverOverwrite relies on the change key to tell whether the item has changed since it was
    // read, so a reference without one is stopped before the request is built. Callers can get a
    // key from ews_fetch_item first.
    if (!item.remote_rev) return std::unexpected(ProviderError::Conflict{});
    // As with the content of a new item, updates is inserted as ready XML. The send flag decides
    // whether attendees are told about the change.
    const std::string body =
        std::string("<m:UpdateItem ConflictResolution=\"NeverOverwrite\" MessageDisposition=\"SaveOnly\" "
                    "SendMeetingInvitationsOrCancellations=\"") +
        (send ? "SendToAllAndSaveCopy" : "SendToNone") +
        "\" SuppressReadReceipts=\"true\"><m:ItemChanges><t:ItemChange>" +
        ews_item_id_xml(item.remote_id, item.remote_rev) + "<t:Updates>" + std::string(updates) +
        "</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>";
    return ews_call(session, "UpdateItem", body, cancel);
}

std::expected<void, ProviderError> ews_delete_item(contracts::LocalId account, const EwsSession& session,
                                                   std::string_view kind, const contracts::RemoteRef& item,
                                                   bool send_cancellations, const contracts::CancelToken& cancel) {
    if (item.account_id != account || item.remote_id.empty())
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    std::string body = "<m:DeleteItem DeleteType=\"MoveToDeletedItems\"";
    // EWS requires SendMeetingCancellations when a calendar item is deleted and
    // AffectedTaskOccurrences when a task is, so kind has to match the item. Other kinds get
    // neither attribute, and send_cancellations has no effect on them.
    if (kind == "CalendarItem")
        body += std::string(" SendMeetingCancellations=\"") +
                (send_cancellations ? "SendToAllAndSaveCopy" : "SendToNone") + "\"";
    else if (kind == "Task")
        body += " AffectedTaskOccurrences=\"AllOccurrences\"";
    // Unlike an update, a deletion goes ahead without a change key; remote_rev is passed on
    // whether it is set or not.
    body += "><m:ItemIds>" + ews_item_id_xml(item.remote_id, item.remote_rev) + "</m:ItemIds></m:DeleteItem>";
    auto message = ews_call(session, "DeleteItem", body, cancel);
    if (!message) return std::unexpected(message.error());
    return {};
}

MoveCopyOutcome ews_move_copy_items(contracts::LocalId account, const EwsSession& session,
                                    std::span<const contracts::RemoteRef> items,
                                    const contracts::RemoteRef& destination, bool copy,
                                    const contracts::CancelToken& cancel) {
    MoveCopyOutcome outcome;
    const auto foreign = [&](const contracts::RemoteRef& ref) {
        return ref.account_id != account || ref.remote_id.empty();
    };
    // The destination and the entire list are checked before the first request, so one bad
    // reference at the end can't leave the earlier items already moved. With an empty list only
    // the destination is checked, and the outcome has neither entries nor an error.
    if (foreign(destination) || std::any_of(items.begin(), items.end(), foreign)) {
        outcome.error = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
        return outcome;
    }
    const std::string_view message_name = copy ? "CopyItemResponseMessage" : "MoveItemResponseMessage";
    for (const auto& item : items) {
        // Cancellation is looked at before each item, and the references collected up to then are
        // returned with the error.
        if (cancel.stop_requested()) {
            outcome.error = ProviderError::Network{texts::kCancelled};
            return outcome;
        }
        auto request = ews_move_copy_request(item.remote_id, destination.remote_id, copy);
        if (!request) {
            outcome.error = request.error();
            return outcome;
        }
        auto answer = ews_soap_call(session, *request, cancel);
        if (!answer) {
            outcome.error = answer.error();
            return outcome;
        }
        auto id = ews_read_move_copy_response(std::move(*answer), message_name);
        if (!id) {
            outcome.error = id.error();
            return outcome;
        }
        // Entries are added in input order and only after a readable new id, so done.size() is the
        // index of the item that failed. If the third of five items fails, done holds two
        // references, error is set, and items four and five were not sent.
        outcome.done.push_back({account, std::move(id->id), std::move(id->change_key)});
    }
    return outcome;
}

}  // namespace quillpost::ews
