/*
 * Answers two kinds of Email/query with references to the emails found. The search groups the
 * requested folders by JMAP account, asks one account after another for the same window and cuts
 * the joined results to the limit. The inventory walks one mailbox page by page and keeps nothing
 * between calls: folder, query state and position travel in the cursor that the caller hands back.
 * Each step checks that cursor before asking the server and the answer's query state afterwards,
 * so pages of different listings are never joined.
 */
#include "mail_search.hpp"

#include <algorithm>
#include <map>

#include "errors.hpp"
#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// The sort argument with its single criterion: false puts the newest email first, true the oldest.
JsonValue received_at_order(bool ascending) {
    return JsonValue(JsonValue::Array{
        JsonValue(JsonValue::Object{{"property", JsonValue("receivedAt")}, {"isAscending", JsonValue(ascending)}})});
}

ProviderError conflict() {
    return ProviderError(ProviderError::Conflict{});
}

// What one inventory page hands to the next: the folder it belongs to, the query state all pages
// must share and the index of the next email.
struct InventoryCursor {
    std::string folder;
    std::string query_state;
    std::uint64_t position = 0;
};

// Accepts only an array of exactly two strings and an unsigned integer, in that order; anything
// else gives none, which the caller reports as Conflict. A position of 1.5 or "200" in quotes is
// refused.
std::optional<InventoryCursor> read_cursor(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    const auto* array = value->if_array();
    if (array == nullptr || array->size() != 3) return std::nullopt;
    const std::string* folder = (*array)[0].if_string();
    const std::string* state = (*array)[1].if_string();
    const contracts::JsonNumber* number = (*array)[2].if_number();
    const auto* position = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    if (folder == nullptr || state == nullptr || position == nullptr) return std::nullopt;
    return InventoryCursor{*folder, *state, *position};
}

// The counterpart of read_cursor: order and types must stay the same in both. JSON quoting keeps a
// folder id or state with quotes or commas readable.
std::string write_cursor(const InventoryCursor& cursor) {
    return contracts::json::write_json(JsonValue(
        JsonValue::Array{JsonValue(cursor.folder), JsonValue(cursor.query_state), JsonValue(cursor.position)}));
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteRef>> jmap_search_emails(contracts::LocalId local_account,
                                                                     const JmapConnection& connection,
                                                                     const contracts::SearchRequest& request,
                                                                     const contracts::CancelToken& cancel) {
    std::vector<contracts::RemoteRef> found;
    // Caps what is asked of each account as well as the joined result.
    const std::uint32_t limit = std::min(request.limit, kMaxSearchResults);
    if (limit == 0) return found;
    // Folder ids by account. As an ordered map it also fixes the ascending order in which the
    // accounts are asked.
    std::map<std::string, std::vector<std::string>, std::less<>> mailboxes;
    for (const auto& remote_id : request.folders) {
        auto name = parse_jmap_remote_id(remote_id, connection.session.account_id);
        if (!name) return std::unexpected(name.error());
        // Every folder is checked before the first query, so one folder in an account outside the
        // session fails the search without a request.
        if (connection.session.find_account(name->account_id) == nullptr) {
            return std::unexpected(permission_denied());
        }
        mailboxes[std::string(name->account_id)].emplace_back(name->object_id);
    }
    std::vector<std::string> accounts;
    // No folders means every account, in the session's order, and no mailbox condition below.
    if (request.folders.empty()) {
        for (const auto& account : connection.session.accounts) accounts.push_back(account.id);
    } else {
        for (const auto& [account, ids] : mailboxes) accounts.push_back(account);
    }
    // Every account is asked for the same window (the offset applies to each alike); their answers follow one
    // another in account order, so the first accounts can fill the whole result.
    for (const auto& account : accounts) {
        // The text condition always applies. With folders, a second condition joins it, so two
        // mailboxes A and B give: text AND (in A OR in B).
        JsonValue::Array conditions{JsonValue(JsonValue::Object{{"text", JsonValue(request.query)}})};
        if (auto own = mailboxes.find(account); own != mailboxes.end()) {
            JsonValue::Array any;
            for (const auto& id : own->second) any.emplace_back(JsonValue::Object{{"inMailbox", JsonValue(id)}});
            conditions.emplace_back(
                JsonValue::Object{{"operator", JsonValue("OR")}, {"conditions", JsonValue(std::move(any))}});
        }
        JsonValue::Object arguments{
            {"filter", JsonValue(JsonValue::Object{{"operator", JsonValue("AND")},
                                                   {"conditions", JsonValue(std::move(conditions))}})},
            {"sort", received_at_order(false)},
            {"position", JsonValue(std::uint64_t{request.offset})},
            {"limit", JsonValue(std::uint64_t{limit})}};
        // A failure in one account ends the search and drops what earlier accounts found; a
        // partial result is not returned.
        auto answer = jmap_api_call(connection, account, "Email/query", JsonValue(std::move(arguments)), {}, cancel);
        if (!answer) return std::unexpected(answer.error());
        auto ids = json_object_field(*answer, "ids");
        if (!ids) return std::unexpected(ids.error());
        for (const auto& id : *ids) found.push_back(jmap_remote_ref(local_account, account, id));
    }
    // Each account may bring up to `limit` ids. With a limit of 100 and three accounts, up to 300
    // references are cut to the first 100.
    if (found.size() > limit) found.resize(limit);
    return found;
}

ProviderResult<contracts::InventoryPage> jmap_migration_inventory(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  const contracts::RemoteRef& folder,
                                                                  const std::optional<std::string>& cursor,
                                                                  const contracts::CancelToken& cancel) {
    std::optional<InventoryCursor> from;
    if (cursor) {
        from = read_cursor(*cursor);
        // A cursor of another folder is refused before any request, since its position and state
        // mean nothing in this one.
        if (!from || from->folder != folder.remote_id) return std::unexpected(conflict());
    }
    const std::uint64_t position = from ? from->position : 0;
    auto mailbox = resolve_remote_item(local_account, connection.session, folder);
    if (!mailbox) return std::unexpected(mailbox.error());
    // Oldest first, so mail that arrives with a newer date lands behind the pages already read.
    // The total is requested because the end of the walk is judged by it.
    JsonValue::Object arguments{
        {"filter", JsonValue(JsonValue::Object{{"inMailbox", JsonValue(std::string(mailbox->object_id))}})},
        {"sort", received_at_order(true)},
        {"position", JsonValue(position)},
        {"limit", JsonValue(std::uint64_t{kInventoryPageSize})},
        {"calculateTotal", JsonValue(true)}};
    auto answer =
        jmap_api_call(connection, mailbox->account_id, "Email/query", JsonValue(std::move(arguments)), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto query_state = json_string_field(*answer, "queryState");
    if (!query_state) return std::unexpected(query_state.error());
    // A differing state means the result list has changed and the saved position may point at
    // another email; going on could skip or repeat some. The first page has no state to compare
    // and sets it.
    if (from && from->query_state != *query_state) return std::unexpected(conflict());
    auto ids = json_object_field(*answer, "ids");
    if (!ids) return std::unexpected(ids.error());
    const JsonValue* total_member = answer->find("total");
    const contracts::JsonNumber* number = total_member != nullptr ? total_member->if_number() : nullptr;
    const auto* total = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    if (total == nullptr) return std::unexpected(protocol(texts::kInventoryTotalMissing));
    const std::uint64_t end = position + ids->size();
    // From position 400, 57 ids and a total of 457 end the walk exactly; a total of 450 would be
    // refused as overrun. An empty page is valid only at the end, as in an empty mailbox, because
    // otherwise the next cursor would repeat the same position forever. A short page that is not
    // empty is fine.
    if (ids->size() > kInventoryPageSize || end > *total || (ids->empty() && end != *total)) {
        return std::unexpected(protocol(texts::kInvalidInventoryPage));
    }
    contracts::InventoryPage page;
    for (const auto& id : *ids) page.items.push_back(jmap_remote_ref(local_account, mailbox->account_id, id));
    // The next cursor starts where this page ended, by the ids received and not by the page size.
    // Without one the walk is complete.
    if (end < *total) page.next = write_cursor({folder.remote_id, *query_state, end});
    return page;
}

}  // namespace quillpost::jmap
