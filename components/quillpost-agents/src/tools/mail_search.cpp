/*
 * Answers an agent's mail search from stored mail and reports how much of the searched scope has
 * cached text. The arguments are checked first; then one storage step resolves the folder scope,
 * measures its coverage, reads the cursor and walks the folders until the row limit is reached. A
 * cursor is a JSON text holding a folder index, a row offset within that folder and a digest of
 * the search. Scope, digest, index check and page walk all use the same folder list, so an index
 * keeps its meaning from one call to the next.
 */
#include "tools/mail_search.hpp"

#include <algorithm>
#include <set>

#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "tools/arguments.hpp"
#include "tools/item_access.hpp"
#include "tools/mail_reading.hpp"
#include "tools/records.hpp"
#include "tools/store_snapshot.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;
using Object = JsonValue::Object;
using Array = JsonValue::Array;
using Answer = std::expected<JsonValue, CoreError>;

// Where the traversal goes on: index points into the scope's folder list, and offset counts the
// rows already read from that folder, duplicates included.
struct SearchPosition {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
};

std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Takes the result of a find as it is, null included. Only a number held as an unsigned 64-bit
// integer counts; a missing member or a value of another kind gives nothing.
std::optional<std::uint64_t> whole_number(const JsonValue* value) {
    if (value == nullptr || value->if_number() == nullptr) return std::nullopt;
    if (const auto* whole = std::get_if<std::uint64_t>(&value->if_number()->storage())) return *whole;
    return std::nullopt;
}

// The cursor's position, once its scope proves it was issued for this very search.
[[nodiscard]] std::expected<SearchPosition, CoreError> read_cursor(std::string_view text, std::string_view digest,
                                                      std::size_t folder_count) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return protocol(texts::kInvalidSearchCursor);
    // JSON that is not an object has no scope either, so it is answered as a cursor of another
    // query and not as an invalid one.
    const JsonValue* scope = value->if_object() != nullptr ? value->find("scope") : nullptr;
    if (scope == nullptr || scope->if_string() == nullptr || *scope->if_string() != digest)
        return protocol(texts::kCursorOfAnotherQuery);
    const auto index = whole_number(value->find("index"));
    const auto offset = whole_number(value->find("offset"));
    if (!index || !offset || *offset > UINT32_MAX) return protocol(texts::kInvalidCursor);
    // An index equal to the folder count is accepted as the end of the traversal: with 3 folders,
    // index 3 gives no rows and a null cursor, while 4 is refused.
    if (*offset > kMaxOffset || *index > folder_count) return protocol(texts::kInvalidSearchCursor);
    return SearchPosition{*index, *offset};
}

std::string write_cursor(const SearchPosition& position, const std::string& digest) {
    return contracts::json::write_json(
        JsonValue(Object{{"index", JsonValue(position.index)},
                         {"offset", JsonValue(position.offset)},
                         {"scope", JsonValue(digest)}}));
}

}  // namespace

namespace {

JsonValue coverage_to_json(const core::SearchCoverageCount& counted) {
    const auto known = static_cast<std::uint64_t>(counted.known);
    const auto cached = static_cast<std::uint64_t>(counted.cached);
    // The minimum keeps the unsigned subtraction from wrapping: 10 known and 7 cached leave 3,
    // while 5 known and 7 cached leave 0 rather than a huge number.
    const std::uint64_t remaining = known - std::min(known, cached);
    // A scope without messages has nothing remaining and so reports all_known_mime_cached as true.
    // The server history members are constants, because these counts describe stored mail alone.
    return JsonValue(Object{{"known_messages", JsonValue(known)},
                            {"cached_mime", JsonValue(cached)},
                            {"remaining_missing", JsonValue(remaining)},
                            {"all_known_mime_cached", JsonValue(remaining == 0)},
                            {"server_history_complete", JsonValue(false)},
                            {"server_history_status", JsonValue(texts::kServerHistoryNotVerified)},
                            {"text_limitations", JsonValue(texts::kSearchTextLimitations)}});
}

}  // namespace

Awaitable<Answer> search_coverage(const core::Core& core, std::vector<LocalId> folders, LocalId account) {
    auto counting = core::count_search_coverage(core, account, std::move(folders));
    auto counted = co_await std::move(counting);
    if (!counted) co_return std::unexpected(std::move(counted.error()));
    co_return coverage_to_json(*counted);
}

std::string search_scope_digest(const Grant& grant, LocalId account, std::optional<LocalId> folder,
                                const std::optional<std::string>& query, const std::vector<LocalId>& folders) {
    // The resolved folders go into the digest, in their order, beside the folder argument. If a
    // folder joins the account between two pages, index 2 may mean another folder; the changed
    // digest refuses the old cursor instead of skipping or repeating mail.
    Array listed;
    listed.reserve(folders.size());
    for (const LocalId id : folders) listed.emplace_back(id.to_string());
    // Every part has a fixed place, with null for one not given, so a missing query and an empty
    // one give different digests. The row limit is left out: a caller may change it from page to
    // page and keep the cursor.
    const JsonValue scope(Array{grant_to_json_value(grant), JsonValue(account.to_string()),
                                folder ? JsonValue(folder->to_string()) : JsonValue(nullptr),
                                query ? JsonValue(*query) : JsonValue(nullptr), JsonValue(std::move(listed))});
    return sha256_hex(contracts::json::write_json(scope));
}

namespace {

// Holds its parts by value, since the storage step runs apart from the frame that read the
// arguments.
struct SearchRequest {
    Grant grant;
    LocalId account;
    std::optional<LocalId> folder;
    std::optional<std::string> query;
    std::uint64_t limit = 0;
    // Kept as the result of reading the argument, failure included, so that read_search can report
    // it in its turn.
    std::expected<std::optional<std::string>, CoreError> cursor;
};

// The whole search on one reader connection, in one read transaction: the scope, its coverage, the folders with
// matches and the pages, each check in the order a caller meets its failure.
[[nodiscard]] Answer read_search(sqlite3& db, const SearchRequest& request) {
    auto folders = read_search_scope(db, request.folder, request.grant, request.account);
    if (!folders) return std::unexpected(std::move(folders.error()));
    auto measured = store::measure_search_body_coverage_on(db, request.account, *folders, 0, 0);
    if (!measured) return std::unexpected(core::storage_error_to_core(measured.error()));
    JsonValue coverage = coverage_to_json(core::SearchCoverageCount{measured->total, measured->cached});
    const std::string digest =
        search_scope_digest(request.grant, request.account, request.folder, request.query, *folders);

    if (!request.cursor) return std::unexpected(request.cursor.error());
    SearchPosition position;
    if (*request.cursor) {
        auto read = read_cursor(**request.cursor, digest, folders->size());
        if (!read) return std::unexpected(std::move(read.error()));
        position = *read;
    }

    // A folder that lists no match is passed over without asking for its page: a rare word is found in a few
    // folders of hundreds.
    std::optional<std::vector<LocalId>> with_matches;
    // Without a query the list stays unset and no folder is passed over. A list that is set but
    // empty passes over every folder, which ends in no rows and a null cursor.
    if (request.query) {
        auto found = store::find_folders_with_search_matches_on(db, *folders, *request.query,
                                                                core::kMostMatchesToPlaceInFolders);
        if (!found) return std::unexpected(core::storage_error_to_core(found.error()));
        with_matches = std::move(*found);
    }

    std::vector<contracts::MessageRow> rows;
    // Lives for this call alone: a message given on an earlier page can come again when a later
    // folder lists it too.
    std::set<LocalId> collected;
    std::optional<std::string> next_cursor;
    while (position.index < folders->size()) {
        // Checked before a folder is opened, so a page filled exactly at a folder's end still gets
        // a cursor. With a limit of 50 and 50 rows in folder 0, the cursor says index 1, offset 0.
        // It also keeps the remaining limit computed below above zero.
        if (rows.size() >= request.limit) {
            next_cursor = write_cursor(position, digest);
            break;
        }
        // The binary search relies on with_matches being in ascending id order.
        if (with_matches &&
            !std::binary_search(with_matches->begin(), with_matches->end(), (*folders)[position.index])) {
            ++position.index;
            position.offset = 0;
            continue;
        }
        contracts::MessageQuery page_query;
        page_query.profile_id = request.grant.profile_id;
        page_query.folder_id = (*folders)[position.index];
        page_query.search = request.query;
        page_query.sort = "received_desc";
        // A folder is read at most once in a call, so this offset is either zero or the cursor's
        // own, which read_cursor has kept within 32 bits.
        page_query.offset = static_cast<std::uint32_t>(position.offset);
        page_query.limit = static_cast<std::uint32_t>(request.limit - rows.size());
        auto page_request = core::message_page_request(std::move(page_query));
        if (!page_request) return std::unexpected(std::move(page_request.error()));
        auto page = core::read_message_page_on(db, *page_request);
        if (!page) return std::unexpected(std::move(page.error()));
        // Counts the rows the store returned, before duplicates are dropped. Counting only the
        // rows kept would make the next page start too early and read some of them again.
        position.offset += page->rows.size();
        for (auto& row : page->rows) {
            // A message listed by two folders of the scope appears once per answer.
            if (collected.insert(row.id).second) rows.push_back(std::move(row));
        }
        // The page ends here even if dropped duplicates left room. With a limit of 50 and 80 rows
        // in the folder, 5 duplicates among the first 50 give an answer of 45 rows and a cursor at
        // offset 50. A caller must therefore go by next_cursor, not by the number of rows, to know
        // whether more follows.
        if (position.offset < page->total) {
            next_cursor = write_cursor(position, digest);
            break;
        }
        ++position.index;
        position.offset = 0;
    }

    return object_of("rows", JsonValue(message_rows_to_json(rows)), "next_cursor",
                     next_cursor ? JsonValue(*next_cursor) : JsonValue(nullptr), "content_coverage",
                     std::move(coverage), "coverage", JsonValue(texts::kSearchCoverage), "order",
                     JsonValue(texts::kSearchOrder));
}

}  // namespace

Awaitable<Answer> agent_mail_search(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    if (auto known = reject_unknown_arguments(arguments, {"account_id", "folder_id", "query", "limit", "cursor"});
        !known)
        co_return std::unexpected(std::move(known.error()));
    auto account = read_local_id_argument(arguments, "account_id");
    if (!account) co_return std::unexpected(std::move(account.error()));
    // Refused before any storage work is started. The grant is passed on as well, because the
    // folder scope is resolved under it later.
    if (!grant_covers_account(grant, *account)) co_return std::unexpected(agent_forbidden_error());
    std::optional<LocalId> folder;
    if (arguments.find("folder_id") != nullptr) {
        auto read = read_local_id_argument(arguments, "folder_id");
        if (!read) co_return std::unexpected(std::move(read.error()));
        folder = *read;
    }
    auto query = read_string_argument(arguments, "query", kSearchQueryLimit);
    if (!query) co_return std::unexpected(std::move(query.error()));
    auto limit = read_limit_argument(arguments);
    if (!limit) co_return std::unexpected(std::move(limit.error()));

    // One storage step for the scope, the coverage and the pages; the cursor's own failure is answered after the
    // scope's, as it is checked against the scope.
    auto reading = core.run_storage(
        [request = SearchRequest{grant, *account, folder, std::move(*query), *limit,
                                 read_string_argument(arguments, "cursor", kSearchCursorLimit)}](
            store::Store& store) {
            // A failure of the search comes back as its own error inside the answer; only a
            // snapshot that could not be run is turned into a storage error here.
            return read_in_one_snapshot(store, [&](sqlite3& db) { return read_search(db, request); });
        });
    co_return co_await std::move(reading);
}

}  // namespace quillpost::agents
