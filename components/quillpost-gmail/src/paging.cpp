/*
 * Walks a paged Google listing one request at a time, moving each page's elements into a single
 * result. The caller gets the whole list or an error, not a shortened list: a failed page, too
 * many items or a token that repeats ends the walk with an error. google_list_all is the same walk
 * without a context check, for callers that need only the elements.
 */
#include "paging.hpp"

#include <algorithm>
#include <set>

#include "texts.hpp"

namespace quillpost::gmail {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderResult<GooglePages> google_paginate(GoogleTransport& transport, const GoogleListing& listing,
                                            const contracts::CancelToken& cancel) {
    GoogleRequest request{.api = listing.api, .method = "GET", .path = listing.path, .query = listing.query};
    std::set<std::string, std::less<>> followed;
    GooglePages pages;
    for (;;) {
        auto page = google_send_request(transport, request, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        // Pages without the member are passed over: "A", then none, then "A" is accepted, while
        // "A", then "B" fails.
        if (listing.context_key) {
            if (const auto* context = page->find(*listing.context_key); context != nullptr) {
                if (pages.context && *pages.context != *context) {
                    return std::unexpected(ProviderError::Protocol{texts::kPaginationContextChanged});
                }
                pages.context = *context;
            }
        }
        // A page without the list adds nothing, and the walk goes on if it names a next page. The
        // second lookup goes through the mutable object because moving the elements out needs
        // non-const access.
        if (const auto* items = page->find(listing.items_key); items != nullptr && items->if_array() != nullptr) {
            auto* elements = page->if_object()->find(listing.items_key)->second.if_array();
            pages.items.insert(pages.items.end(), std::make_move_iterator(elements->begin()),
                               std::make_move_iterator(elements->end()));
        }
        if (pages.items.size() > kGoogleMaxListedItems) {
            return std::unexpected(ProviderError::Protocol{texts::kCollectionTooLarge});
        }
        const auto* next = page->find("nextPageToken");
        if (next == nullptr || next->if_string() == nullptr || next->if_string()->empty()) return pages;
        const std::string& token = *next->if_string();
        // Every token followed so far is compared, so a cycle of any length is caught. The count
        // allows the first page plus 1000 followed tokens.
        if (followed.size() >= kGoogleMaxPageTokens || followed.contains(token)) {
            return std::unexpected(ProviderError::Protocol{texts::kPaginationIncomplete});
        }
        followed.insert(token);
        // The last page's token has to go first, or the query would carry two. The other
        // parameters stay as the listing gave them.
        std::erase_if(request.query, [](const auto& pair) { return pair.first == "pageToken"; });
        request.query.emplace_back("pageToken", token);
    }
}

ProviderResult<std::vector<JsonValue>> google_list_all(GoogleTransport& transport, GoogleApi api, GooglePath path,
                                                       GoogleQuery query, std::string items_key,
                                                       const contracts::CancelToken& cancel) {
    GoogleListing listing{.api = api,
                          .path = std::move(path),
                          .query = std::move(query),
                          .items_key = std::move(items_key),
                          .context_key = std::nullopt};
    auto pages = google_paginate(transport, listing, cancel);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return std::move(pages->items);
}

}  // namespace quillpost::gmail
