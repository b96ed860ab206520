#include "tools/mail_search.hpp"

#include <algorithm>
#include <set>

#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/mail_list.hpp"
#include "tools/arguments.hpp"
#include "tools/item_access.hpp"
#include "tools/mail_reading.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;
using Object = JsonValue::Object;
using Array = JsonValue::Array;
using Answer = std::expected<JsonValue, CoreError>;

struct SearchPosition {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
};

std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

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
    const JsonValue* scope = value->if_object() != nullptr ? value->find("scope") : nullptr;
    if (scope == nullptr || scope->if_string() == nullptr || *scope->if_string() != digest)
        return protocol(texts::kCursorOfAnotherQuery);
    const auto index = whole_number(value->find("index"));
    const auto offset = whole_number(value->find("offset"));
    if (!index || !offset || *offset > UINT32_MAX) return protocol(texts::kInvalidCursor);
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

Awaitable<Answer> search_coverage(const core::Core& core, std::vector<LocalId> folders, LocalId account) {
    auto counting = core::count_search_coverage(core, account, std::move(folders));
    auto counted = co_await std::move(counting);
    if (!counted) co_return std::unexpected(std::move(counted.error()));
    const auto known = static_cast<std::uint64_t>(counted->known);
    const auto cached = static_cast<std::uint64_t>(counted->cached);
    const std::uint64_t remaining = known - std::min(known, cached);
    co_return JsonValue(Object{{"known_messages", JsonValue(known)},
                               {"cached_mime", JsonValue(cached)},
                               {"remaining_missing", JsonValue(remaining)},
                               {"all_known_mime_cached", JsonValue(remaining == 0)},
                               {"server_history_complete", JsonValue(false)},
                               {"server_history_status", JsonValue(texts::kServerHistoryNotVerified)},
                               {"text_limitations", JsonValue(texts::kSearchTextLimitations)}});
}

std::string search_scope_digest(const Grant& grant, LocalId account, std::optional<LocalId> folder,
                                const std::optional<std::string>& query, const std::vector<LocalId>& folders) {
    Array listed;
    listed.reserve(folders.size());
    for (const LocalId id : folders) listed.emplace_back(id.to_string());
    const JsonValue scope(Array{grant_to_json_value(grant), JsonValue(account.to_string()),
                                folder ? JsonValue(folder->to_string()) : JsonValue(nullptr),
                                query ? JsonValue(*query) : JsonValue(nullptr), JsonValue(std::move(listed))});
    return sha256_hex(contracts::json::write_json(scope));
}

Awaitable<Answer> agent_mail_search(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    if (auto known = reject_unknown_arguments(arguments, {"account_id", "folder_id", "query", "limit", "cursor"});
        !known)
        co_return std::unexpected(std::move(known.error()));
    auto account = read_local_id_argument(arguments, "account_id");
    if (!account) co_return std::unexpected(std::move(account.error()));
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

    auto scoping = check_search_scope_size(folder, core, grant, *account);
    auto folders = co_await std::move(scoping);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    auto covering = search_coverage(core, *folders, *account);
    auto coverage = co_await std::move(covering);
    if (!coverage) co_return std::unexpected(std::move(coverage.error()));
    const std::string digest = search_scope_digest(grant, *account, folder, *query, *folders);

    auto cursor = read_string_argument(arguments, "cursor", kSearchCursorLimit);
    if (!cursor) co_return std::unexpected(std::move(cursor.error()));
    SearchPosition position;
    if (*cursor) {
        auto read = read_cursor(**cursor, digest, folders->size());
        if (!read) co_return std::unexpected(std::move(read.error()));
        position = *read;
    }

    // A folder that lists no match is passed over without asking for its page: a rare word is found in a few
    // folders of hundreds.
    std::optional<std::vector<LocalId>> with_matches;
    if (*query) {
        auto finding = core::find_folders_with_search_matches(core, *folders, **query);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found.error()));
        with_matches = std::move(*found);
    }

    std::vector<contracts::MessageRow> rows;
    std::set<LocalId> collected;
    std::optional<std::string> next_cursor;
    while (position.index < folders->size()) {
        if (rows.size() >= *limit) {
            next_cursor = write_cursor(position, digest);
            break;
        }
        if (with_matches &&
            !std::binary_search(with_matches->begin(), with_matches->end(), (*folders)[position.index])) {
            ++position.index;
            position.offset = 0;
            continue;
        }
        contracts::MessageQuery page_query;
        page_query.profile_id = grant.profile_id;
        page_query.folder_id = (*folders)[position.index];
        page_query.search = *query;
        page_query.sort = "received_desc";
        page_query.offset = static_cast<std::uint32_t>(position.offset);
        page_query.limit = static_cast<std::uint32_t>(*limit - rows.size());
        auto paging = core::list_messages(core, std::move(page_query));
        auto page = co_await std::move(paging);
        if (!page) co_return std::unexpected(std::move(page.error()));
        position.offset += page->rows.size();
        for (auto& row : page->rows) {
            // A message listed by two folders of the scope appears once per answer.
            if (collected.insert(row.id).second) rows.push_back(std::move(row));
        }
        if (position.offset < page->total) {
            next_cursor = write_cursor(position, digest);
            break;
        }
        ++position.index;
        position.offset = 0;
    }

    co_return object_of("rows", JsonValue(message_rows_to_json(rows)), "next_cursor",
                        next_cursor ? JsonValue(*next_cursor) : JsonValue(nullptr), "content_coverage",
                        std::move(*coverage), "coverage", JsonValue(texts::kSearchCoverage), "order",
                        JsonValue(texts::kSearchOrder));
}

}  // namespace quillpost::agents
