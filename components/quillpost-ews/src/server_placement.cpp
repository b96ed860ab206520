// Moves and copies within the mailbox by Exchange's own batch operations: MoveItem or CopyItem of many ItemIds a
// request, each item answered by its own response message in the order asked, and the new items read back by
// GetItem for what the destination lists: the parent folder, the Internet Message-ID and Exchange's size of the item
// in its store, which is not the size of its content and may grow on the move.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "chunk_sends.hpp"
#include "ews_provider.hpp"
#include "quillpost/contracts/support/creation_mark.hpp"
#include "item_readers.hpp"
#include "items.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

// Exchange throttles large batches; a few hundred ids a request keeps well inside what it serves at once.
constexpr std::size_t kPlacementChunk = 256;

// What a placement reads of an item: where it is, its size and Message-ID.
constexpr std::string_view kPlacementShape =
    "<t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI FieldURI=\"item:Size\"/>"
    "<t:FieldURI FieldURI=\"item:ParentFolderId\"/><t:FieldURI FieldURI=\"message:InternetMessageId\"/>"
    "</t:AdditionalProperties>";

// What the search of the target reads besides: when each item came into the mailbox, for the mark of a copy.
constexpr std::string_view kSearchShape =
    "<t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI FieldURI=\"item:Size\"/>"
    "<t:FieldURI FieldURI=\"item:ParentFolderId\"/><t:FieldURI FieldURI=\"message:InternetMessageId\"/>"
    "<t:FieldURI FieldURI=\"item:DateTimeCreated\"/></t:AdditionalProperties>";

// The newest items of the target a mark names, all created in the same second (Exchange's times are whole
// seconds). Past that many (a batch placed there that second, as the job before this one into the same folder does)
// the second's items are not told apart, as before marks were kept: a copy of ours made in that same second must
// stay findable, and the user's own earlier copy of the same message within it is far the rarer case.
constexpr std::uint32_t kMarkedTies = 8;

// "<a@b>" and "a@b" name the same message.
std::string placement_bare_id(std::string_view id) {
    while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r' || id.back() == '\n'))
        id.remove_suffix(1);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return std::string(id);
}

struct ListedItem {
    contracts::RemoteRef ref;
    std::string folder_id;
    std::uint64_t size = 0;
    std::string message_id;  // without angle brackets
    std::optional<contracts::DateTime> created;  // DateTimeCreated, where it was asked for
};

[[nodiscard]] ProviderResult<ListedItem> read_listed(contracts::LocalId account, const EwsElement& item) {
    auto ref = single_response_item(account, item);
    if (!ref) return std::unexpected(ref.error());
    ListedItem listed{std::move(*ref), {}, 0, {}};
    if (const auto* parent = xml_find_child(item, "ParentFolderId"))
        if (const auto* id = parent->attribute("Id")) listed.folder_id = *id;
    if (const auto* size = xml_find_child(item, "Size")) {
        std::uint64_t value = 0;
        for (char c : size->text) {
            if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::unexpected(contracts::protocol_error(texts::kInvalidItemResponse));
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        listed.size = value;
    }
    if (const auto* id = xml_find_child(item, "InternetMessageId")) listed.message_id = placement_bare_id(id->text);
    if (const auto* created = xml_find_child(item, "DateTimeCreated"))
        if (auto time = contracts::parse_rfc3339(created->text)) listed.created = *time;
    return listed;
}

// Each id as the mailbox lists it now, in the order asked; none where it no longer has it.
[[nodiscard]] ProviderResult<std::vector<std::optional<ListedItem>>> list_items(contracts::LocalId account,
                                                                                const EwsSession& session,
                                                                                std::span<const std::string> ids,
                                                                                const contracts::CancelToken& cancel) {
    std::vector<std::optional<ListedItem>> out;
    out.reserve(ids.size());
    for (std::size_t from = 0; from < ids.size(); from += kPlacementChunk) {
        const auto chunk = ids.subspan(from, std::min(kPlacementChunk, ids.size() - from));
        auto entries = ews_get_item_list(session, kPlacementShape, chunk, cancel, kPlacementChunk);
        if (!entries) return std::unexpected(entries.error());
        for (auto& entry : *entries) {
            if (!entry) {
                out.emplace_back();
                continue;
            }
            auto listed = read_listed(account, *entry);
            if (!listed) return std::unexpected(listed.error());
            out.emplace_back(std::move(*listed));
        }
    }
    return out;
}

// The request of one chunk's MoveItem or CopyItem.
[[nodiscard]] std::string move_copy_envelope(std::span<const std::string> ids, const std::string& target, bool move) {
    const std::string_view op = move ? "MoveItem" : "CopyItem";
    std::string body = "<m:";
    body += op;
    body += "><m:ToFolderId><t:FolderId Id=\"" + xml_escape(target) + "\"/></m:ToFolderId><m:ItemIds>";
    for (const auto& id : ids) body += ews_item_id_xml(id, std::nullopt);
    body += "</m:ItemIds><m:ReturnNewItemIds>true</m:ReturnNewItemIds></m:";
    body += op;
    body += '>';
    return ews_envelope(body);
}

// One chunk's answer read: for each of the `asked` items its new id, or the error of its own response message.
[[nodiscard]] ProviderResult<ChunkAnswers> read_move_copy_answer(std::string answer, std::size_t asked, bool move) {
    auto envelope = parse_soap_response(std::move(answer));
    if (!envelope) return std::unexpected(envelope.error());
    auto messages = xml_find_descendants(*envelope, move ? "MoveItemResponseMessage" : "CopyItemResponseMessage");
    if (messages.size() != asked) return std::unexpected(contracts::protocol_error(texts::kInvalidItemResponse));
    ChunkAnswers out;
    out.reserve(asked);
    for (const auto* message : messages) {
        if (auto code = ews_response_code(*message); !code) {
            out.emplace_back(std::unexpected(code.error()));
            continue;
        }
        // The new ItemId, written as an empty-element tag or with an end tag. Into another mailbox (an archive)
        // Exchange gives none: empty, and the item is looked for in the target.
        auto item_ids = xml_find_local_descendants(*message, "ItemId");
        if (item_ids.empty()) {
            out.emplace_back(std::string());
            continue;
        }
        const std::string* id = item_ids.size() == 1 ? item_ids.front()->attribute("Id") : nullptr;
        if (!id || id->empty()) return std::unexpected(contracts::protocol_error(texts::kNoItemId));
        out.emplace_back(*id);
    }
    return out;
}

// Message-IDs one FindItem looks for at once, in an Or of equalities.
constexpr std::size_t kLookupsPerSearch = 32;
constexpr std::uint32_t kLookupPage = 256;
constexpr std::uint32_t kMostLookupPages = 64;

// The folder's items carrying any of the Message-IDs of the requests at `indexes`, by bare Message-ID, as FindItem
// lists them with their size.
[[nodiscard]] ProviderResult<std::map<std::string, std::vector<ListedItem>>> search_target(
    contracts::LocalId account, const EwsSession& session, const std::string& folder,
    std::span<const ServerPlacementRequest> requests, std::span<const std::size_t> indexes,
    const contracts::CancelToken& cancel) {
    std::string restriction = "<t:Or>";
    for (std::size_t index : indexes)
        restriction += "<t:IsEqualTo><t:FieldURI FieldURI=\"message:InternetMessageId\"/><t:FieldURIOrConstant>"
                       "<t:Constant Value=\"" +
                       xml_escape("<" + placement_bare_id(requests[index].message_id) + ">") +
                       "\"/></t:FieldURIOrConstant></t:IsEqualTo>";
    restriction += "</t:Or>";
    std::map<std::string, std::vector<ListedItem>> found;
    std::uint32_t offset = 0;
    for (std::uint32_t page_number = 0; page_number < kMostLookupPages; ++page_number) {
        auto page = ews_find_items(session, folder, restriction, offset, kLookupPage, cancel, kSearchShape);
        if (!page) return std::unexpected(page.error());
        for (const auto& element : page->items) {
            auto listed = read_listed(account, element);
            if (!listed) return std::unexpected(listed.error());
            found[listed->message_id].push_back(std::move(*listed));
        }
        if (page->includes_last_item) return found;
        offset = page->next_offset;
    }
    return std::unexpected(contracts::protocol_error(texts::kSearchLimits));
}

bool passing_failure(const ProviderError& error) {
    return std::holds_alternative<ProviderError::Throttled>(error.variant()) ||
           std::holds_alternative<ProviderError::Network>(error.variant());
}

}  // namespace

ProviderResult<std::string> EwsProvider::placement_mark(const contracts::RemoteRef& target,
                                                        const contracts::CancelToken& cancel) {
    if (!owns(target) || target.remote_id.empty())
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // The target's newest items by DateTimeCreated, in Exchange's own clock, one more than a mark names.
    const std::string body =
        "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>"
        "<t:FieldURI FieldURI=\"item:DateTimeCreated\"/></t:AdditionalProperties></m:ItemShape>"
        "<m:IndexedPageItemView MaxEntriesReturned=\"" +
        std::to_string(kMarkedTies + 1) +
        "\" Offset=\"0\" BasePoint=\"Beginning\"/><m:SortOrder><t:FieldOrder Order=\"Descending\">"
        "<t:FieldURI FieldURI=\"item:DateTimeCreated\"/></t:FieldOrder></m:SortOrder><m:ParentFolderIds>"
        "<t:FolderId Id=\"" +
        xml_escape(target.remote_id) + "\"/></m:ParentFolderIds></m:FindItem>";
    auto message = ews_call((*connection)->transport, "FindItem", body, cancel);
    if (!message) return std::unexpected(message.error());
    auto root = xml_require_child(*message, "RootFolder");
    if (!root) return std::unexpected(root.error());
    auto items = xml_require_child(**root, "Items");
    if (!items) return std::unexpected(items.error());
    std::vector<contracts::DatedItem> newest;
    for (const auto& element : (*items)->children) {
        auto listed = read_listed(account_id(), element);
        if (!listed) return std::unexpected(listed.error());
        // A time Exchange did not give cannot be told apart: the mark then admits every item, as none was kept.
        if (!listed->created) return std::string("0");
        newest.push_back(contracts::DatedItem{listed->ref.remote_id, *listed->created});
    }
    return contracts::creation_mark_text(newest, kMarkedTies);
}

ProviderResult<std::vector<ServerPlacement>> EwsProvider::place_on_server(std::span<const ServerPlacementRequest> messages,
                                                                          const contracts::RemoteRef& target, bool move,
                                                                          std::span<const std::string> claimed,
                                                                          const contracts::CancelToken& cancel) {
    const auto foreign = [&](const contracts::RemoteRef& ref) { return !owns(ref) || ref.remote_id.empty(); };
    if (foreign(target) || std::ranges::any_of(messages, [&](const auto& request) { return foreign(request.message); }))
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const EwsSession& session = (*connection)->transport;

    std::vector<ServerPlacement> placements(messages.size());
    std::vector<std::optional<std::string>> copies(messages.size());  // each request's item in the target
    std::set<std::string> taken;                                      // target items that stand for a request
    std::set<std::string> claims(claimed.begin(), claimed.end());
    std::vector<std::size_t> to_send;
    std::vector<std::size_t> to_find;  // gone from their source: looked for in the target
    std::vector<bool> answered_ids(messages.size(), false);  // its copy's id is the one MoveItem or CopyItem gave

    // An earlier attempt may have placed some already. Exchange gives a moved item a new id, so a moved source no
    // longer answers to its old one; a copy's source stays, and its copy can only be told by its Message-ID.
    std::vector<std::size_t> maybe;
    std::vector<std::string> maybe_ids;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!messages[i].maybe_placed) {
            to_send.push_back(i);
        } else if (!move) {
            to_find.push_back(i);
        } else {
            maybe.push_back(i);
            maybe_ids.push_back(messages[i].message.remote_id);
        }
    }
    if (!maybe.empty()) {
        auto listed = list_items(account_id(), session, maybe_ids, cancel);
        if (!listed) return std::unexpected(listed.error());
        for (std::size_t k = 0; k < maybe.size(); ++k) {
            auto& source = (*listed)[k];
            if (!source) {
                to_find.push_back(maybe[k]);
            } else if (source->folder_id == target.remote_id) {
                copies[maybe[k]] = source->ref.remote_id;
                taken.insert(source->ref.remote_id);
            } else {
                to_send.push_back(maybe[k]);
            }
        }
    }
    // What an earlier attempt placed is found in the target by Message-ID, many Message-IDs a FindItem: an item of
    // the size the source had first, else another (Exchange's size of an item counts properties a move or copy
    // adds, so the placed item may be listed larger than its source was).
    const auto find_in_target = [&](std::span<const std::size_t> indexes,
                                    std::vector<std::size_t>* unfound) -> ProviderResult<void> {
        std::vector<std::size_t> asked;
        for (std::size_t index : indexes) {
            if (!messages[index].message_id.empty()) asked.push_back(index);
            else if (unfound) unfound->push_back(index);
        }
        for (std::size_t from = 0; from < asked.size(); from += kLookupsPerSearch) {
            const auto chunk = std::span(asked).subspan(from, std::min(kLookupsPerSearch, asked.size() - from));
            auto found = search_target(account_id(), session, target.remote_id, messages, chunk, cancel);
            if (!found) return std::unexpected(found.error());
            for (std::size_t index : chunk) {
                const auto& request = messages[index];
                // A moved item keeps its creation time, so the mark tells nothing of a move: a move's repeat
                // looks its sources up by id first, and only one gone is looked for here.
                const auto mark = move ? std::nullopt : contracts::read_creation_mark(request.target_mark);
                const auto& listed = (*found)[placement_bare_id(request.message_id)];
                for (const bool same_size : {true, false}) {
                    for (const auto& item : listed) {
                        if (taken.contains(item.ref.remote_id) || claims.contains(item.ref.remote_id) ||
                            (same_size && request.size != 0 && item.size != request.size) ||
                            (mark && !contracts::made_after(*mark, item.ref.remote_id, item.created)))
                            continue;
                        copies[index] = item.ref.remote_id;
                        taken.insert(item.ref.remote_id);
                        break;
                    }
                    if (copies[index]) break;
                }
                if (!copies[index] && unfound) unfound->push_back(index);
            }
        }
        return {};
    };
    if (!move) {
        std::vector<std::size_t> unfound;
        if (auto found = find_in_target(to_find, &unfound); !found) return std::unexpected(found.error());
        to_find.clear();
        to_send.insert(to_send.end(), unfound.begin(), unfound.end());
        std::ranges::sort(to_send);
    }

    // Each chunk's request goes out as soon as the answer before it came, once that answer's text shows every item
    // done, and the answers are read beside the requests; an answer that names any other code (a busy Exchange that
    // stopped part-way, an item refused) is read first, so that a throttled mailbox gets nothing more.
    const auto chunk_count = [&](std::size_t chunk) {
        return std::min(kPlacementChunk, to_send.size() - chunk * kPlacementChunk);
    };
    ChunkSteps steps;
    steps.send = [&](std::size_t chunk) -> ProviderResult<std::string> {
        if (cancel.stop_requested()) return std::unexpected(ProviderError::Network{texts::kCancelled});
        const std::size_t from = chunk * kPlacementChunk;
        const std::size_t count = chunk_count(chunk);
        std::vector<std::string> ids;
        ids.reserve(count);
        for (std::size_t k = 0; k < count; ++k) ids.push_back(messages[to_send[from + k]].message.remote_id);
        return ews_soap_call(session, move_copy_envelope(ids, target.remote_id, move), cancel);
    };
    steps.read = [&](std::string text, std::size_t chunk) {
        return read_move_copy_answer(std::move(text), chunk_count(chunk), move);
    };
    steps.take = [&](std::size_t chunk, ChunkAnswers& answered) -> ProviderResult<void> {
        std::optional<ProviderError> passing;
        const std::size_t from = chunk * kPlacementChunk;
        const std::size_t count = chunk_count(chunk);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t index = to_send[from + k];
            auto& answer = answered[k];
            if (answer && answer->empty()) {
                to_find.push_back(index);  // done, without its new id
            } else if (answer) {
                // A new id another message stands for, or that answered another item of the call too, is not
                // this item's: neither is claimed on the answer's word.
                if (claims.contains(*answer) || !taken.insert(*answer).second) {
                    placements[index].unverified = true;
                    for (std::size_t other = 0; other < messages.size(); ++other) {
                        if (copies[other] != *answer) continue;
                        copies[other].reset();
                        placements[other].unverified = true;
                    }
                    continue;
                }
                copies[index] = std::move(*answer);
                answered_ids[index] = true;
            } else if (answer.error().kind() == contracts::ProviderErrorKind::NotFound) {
                // Gone from its source: moved by an attempt whose answer was lost, or by someone else.
                to_find.push_back(index);
            } else if (passing_failure(answer.error())) {
                // Exchange stopped part-way (busy): what it did is found again by the next attempt.
                if (!passing) passing = answer.error();
            } else {
                placements[index].refused = answer.error();
            }
        }
        if (passing) return std::unexpected(*passing);
        return {};
    };
    const std::size_t chunks = (to_send.size() + kPlacementChunk - 1) / kPlacementChunk;
    if (auto sent = send_chunks(chunks, steps); !sent) return std::unexpected(sent.error());
    if (auto found = find_in_target(to_find, nullptr); !found) return std::unexpected(found.error());

    // Every new item is read back from the target: what the destination lists is what the caller checks.
    std::vector<std::size_t> placed;
    std::vector<std::string> placed_ids;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!copies[i]) continue;
        placed.push_back(i);
        placed_ids.push_back(*copies[i]);
    }
    auto listed = list_items(account_id(), session, placed_ids, cancel);
    if (!listed) return std::unexpected(listed.error());
    for (std::size_t k = 0; k < placed.size(); ++k) {
        auto& item = (*listed)[k];
        auto& placement = placements[placed[k]];
        // An id Exchange answered the move or copy with that names an item outside the target is not its copy.
        if (answered_ids[placed[k]] && (!item || item->folder_id != target.remote_id)) {
            placement.unverified = item.has_value();
            continue;
        }
        // Gone again (or elsewhere) before it was read back: nothing stands for it in the target.
        if (!item || (!item->folder_id.empty() && item->folder_id != target.remote_id)) continue;
        placement.placed = std::move(item->ref);
        placement.size = item->size;
        placement.size_is_the_services = true;
        placement.message_id = std::move(item->message_id);
    }
    return placements;
}

}  // namespace quillpost::ews
