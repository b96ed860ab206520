/*
 * Builds the mail list's answers: a page by offset, a page by cursor, the ids alone, or a total. A
 * query is first checked for shapes and search lengths that are refused, then turned into a store
 * request, and only then handed to the storage pool, so a refused query costs no storage step. The
 * store's result passes through to_core, which carries its error over to the caller.
 * read_message_page_on does the same page read directly on a connection its caller already holds.
 */
#include "quillpost/core/mail_list.hpp"

#include "core/store_results.hpp"
#include "mail_actions/folder_readying.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/mail/message_pages.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

// A search's words go through the store's tokeniser and matching once per message; a text of megabytes (a paste,
// or a page calling the bridge) would hold a reader for a minute. Counted in characters, as the user sees them.
bool is_search_too_long(std::string_view text) {
    // A character takes at least one byte, so a text within the limit in bytes is within it in
    // characters too; usual searches end here without a loop.
    if (text.size() <= kMaxSearchCharacters) return false;
    // A UTF-8 character takes at most four bytes, so more than four times the limit in bytes must
    // be too many characters. This bounds the loop below, however large the text is.
    if (text.size() > 4 * kMaxSearchCharacters) return true;
    std::size_t characters = 0;
    for (const char c : text) {
        // Counts the bytes that do not continue a character (continuation bytes look like
        // 10xxxxxx): "é" is 0xC3 0xA9, and only the 0xC3 adds one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters > kMaxSearchCharacters;
}

// Conversation view and grouping are not built yet.
std::optional<CoreError> refuse_unbuilt_shapes(const contracts::MessageQuery& query) {
    if (query.conversation || query.group_by) return unsupported_core_error(texts::kGroupedQueriesUnavailable);
    if (query.search && is_search_too_long(*query.search)) return contracts::protocol_core_error(texts::kSearchTooLong);
    return std::nullopt;
}

// Takes the query by value so that its strings and sort can be moved into the request. Without
// filters, the three filter fields keep the request's own defaults.
store::MessagePageQuery page_request(contracts::MessageQuery query) {
    store::MessagePageQuery request;
    request.profile_id = query.profile_id;
    request.folder_id = query.folder_id;
    request.virtual_view = std::move(query.virtual_view);
    request.search = std::move(query.search);
    request.sort = std::move(query.sort);
    request.offset = query.offset;
    request.limit = query.limit;
    if (query.filters) {
        request.unread = query.filters->unread;
        request.flagged = query.filters->flagged;
        request.attachments = query.filters->attachments;
    }
    return request;
}

}  // namespace

// The check must come first, because page_request drops the conversation and grouping fields:
// skipping it would answer a grouped query with a plain list.
std::expected<store::MessagePageQuery, CoreError> message_page_request(contracts::MessageQuery query) {
    if (auto refused = refuse_unbuilt_shapes(query)) return std::unexpected(std::move(*refused));
    return page_request(std::move(query));
}

// Runs at once on the caller's thread and does no check of its own, so the request should come
// from message_page_request. The arguments to the store match those in list_messages; keep the two
// alike, or the same query would give different pages.
std::expected<contracts::MessagePage, CoreError> read_message_page_on(sqlite3& db,
                                                                      const store::MessagePageQuery& request) {
    auto page = to_core(store::page_messages_on(db, request, true, true, std::nullopt));
    if (!page) return std::unexpected(std::move(page.error()));
    return contracts::MessagePage{std::move(page->rows), page->total};
}

rt::Awaitable<std::expected<contracts::MessagePage, CoreError>> list_messages(const Core& core,
                                                                              contracts::MessageQuery query) {
    auto request = message_page_request(std::move(query));
    if (!request) co_return std::unexpected(std::move(request.error()));
    // The request is moved into the closure because the work runs later, on storage, when nothing
    // may depend on the caller's query.
    auto work = [request = std::move(*request)](
                    store::Store& store) -> std::expected<contracts::MessagePage, CoreError> {
        auto page = to_core(store::page_messages(store, request, true, true, std::nullopt));
        if (!page) return std::unexpected(std::move(page.error()));
        return contracts::MessagePage{std::move(page->rows), page->total};
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<contracts::CursorMessagePage, CoreError>> list_message_page(
    const Core& core, contracts::MessageQuery query, std::optional<std::string> cursor) {
    if (auto refused = refuse_unbuilt_shapes(query)) co_return std::unexpected(std::move(*refused));
    auto work = [request = page_request(std::move(query)), cursor = std::move(cursor)](
                    store::Store& store) -> std::expected<contracts::CursorMessagePage, CoreError> {
        // The store gets a view of the cursor string that the closure owns, so the text lives as
        // long as the read. No cursor is passed on as no cursor, not as an empty one.
        auto page = to_core(store::page_messages_by_cursor(
            store, request, cursor ? std::optional<std::string_view>(*cursor) : std::nullopt));
        if (!page) return std::unexpected(std::move(page.error()));
        return contracts::CursorMessagePage{std::move(page->rows), std::move(page->next_cursor)};
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<std::vector<contracts::LocalId>, CoreError>> list_message_ids(
    const Core& core, contracts::MessageQuery query) {
    if (auto refused = refuse_unbuilt_shapes(query)) co_return std::unexpected(std::move(*refused));
    // Every message of a folder read at once is a whole folder chosen: what the user does with the choice goes to
    // that folder's server, which opens it meanwhile.
    if (query.folder_id) ready_folder_for_change(core, *query.folder_id);
    // Moves the query away, so the folder id has to be read before this point.
    auto work = [request = page_request(std::move(query))](store::Store& store) {
        return to_core(store::page_message_ids(store, request));
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<std::uint32_t, CoreError>> count_messages(const Core& core, contracts::MessageQuery query) {
    if (auto refused = refuse_unbuilt_shapes(query)) co_return std::unexpected(std::move(*refused));
    auto work = [request = page_request(std::move(query))](store::Store& store) {
        return to_core(store::count_page_total(store, request));
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
