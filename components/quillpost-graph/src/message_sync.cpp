// Reading messages: the delta pass of a folder, summaries of given messages, where given messages sit now, and the
// migration inventory's pages.

#include <map>
#include <set>

#include "cursors.hpp"
#include "errors.hpp"
#include "graph_provider.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::Url;

// Pages one delta pass may read; ids one summary or reconciliation call may name; entries of an inventory page.
constexpr std::size_t kMaxDeltaPages = 10000;
constexpr std::size_t kMaxIdsPerCall = 200;
// Equal to the $top that inventory_request asks for, so a page with more entries than requested is
// rejected.
constexpr std::size_t kMaxInventoryEntries = 200;
// Counted in bytes of the id before it goes into a URL: 4096 is accepted, 4097 is not.
constexpr std::size_t kMaxRemoteIdBytes = 4096;

// The result is both the first page's address and the pattern that resumed cursors and
// continuation links are checked with, so sync_folder keeps it for the whole pass.
[[nodiscard]] ProviderResult<Url> delta_request(const GraphProvider& provider, std::string_view folder) {
    auto url = graph_url(provider.base_url(), {"me", "mailFolders", folder, "messages", "delta"});
    if (!url) return url;
    return with_query(*url, {{"$select", kGraphMessageSelect}, {"$top", "200"}});
}

[[nodiscard]] ProviderResult<Url> inventory_request(const GraphProvider& provider, std::string_view folder) {
    auto url = graph_url(provider.base_url(), {"me", "mailFolders", folder, "messages"});
    if (!url) return url;
    // Inventory entries are only turned into references, so the id is all that is requested.
    return with_query(*url, {{"$top", "200"}, {"$select", "id"}});
}

[[nodiscard]] ProviderResult<Url> message_request(const GraphProvider& provider, std::string_view id) {
    // Ids come from the caller here, and an unusable one is turned down before any request is
    // sent, with the same error as a malformed answer.
    if (id.empty() || id.size() > kMaxRemoteIdBytes) return std::unexpected(invalid_graph_response());
    auto url = graph_url(provider.base_url(), {"me", "messages", id});
    if (!url) return url;
    // The same field list as the delta request, because graph_read_message parses the answers of
    // both.
    return with_query(*url, {{"$select", kGraphMessageSelect}});
}

// Null means the page is not an object or has no "value" array, which callers treat as an invalid
// response. An empty array is not null: it is a valid page without entries. The pointer leads into
// the page, so the page must outlive it.
const JsonValue::Array* page_values(const JsonValue& page) {
    const auto* value = page.if_object() != nullptr ? page.find("value") : nullptr;
    return value != nullptr ? value->if_array() : nullptr;
}

// The working state of one delta pass: a message changed on several pages counts once, with its last state, and a
// removal cancels an earlier change (and the other way round).
struct DeltaPass {
    // Keyed by message id. After each entry is taken, an id is in changed or in removed, not in
    // both.
    std::map<std::string, contracts::MessageSummary> changed;
    std::set<std::string> removed;
    // Addresses of the pages asked for so far, used both to spot a repeat and to count pages.
    std::set<std::string> requested;
};

// Entries are applied in the order received and the last one wins. If a message is changed on page
// one and removed on page two, it ends up only in removed; if the order is reversed, only in
// changed. An error may leave the pass half updated, so the caller has to drop it.
[[nodiscard]] ProviderResult<void> take_delta_page(const GraphProvider& provider, const contracts::RemoteRef& folder,
                                                   const JsonValue::Array& entries, DeltaPass& pass) {
    for (const auto& entry : entries) {
        auto id = graph_string_field(entry, "id");
        if (!id) return std::unexpected(std::move(id.error()));
        // The presence of the member decides; its content is not read. Such entries need not carry
        // the message fields, so they must not reach graph_read_message.
        if (entry.find("@removed") != nullptr) {
            pass.changed.erase(*id);
            // The id is moved here, so the erase above has to come first.
            pass.removed.insert(std::move(*id));
            continue;
        }
        pass.removed.erase(*id);
        auto summary = graph_read_message(provider.account_id(), folder, entry);
        if (!summary) return std::unexpected(std::move(summary.error()));
        // Replaces a summary taken from an earlier page; a plain insert would keep the outdated
        // one.
        pass.changed.insert_or_assign(std::move(*id), std::move(*summary));
    }
    return {};
}

}  // namespace

// Follows the pages until one has no next link, and only then returns the changes with a new
// checkpoint. Any error discards the whole pass, so the caller gets no checkpoint for changes it
// never received. The sync window is not applied.
ProviderResult<contracts::MailDelta> GraphProvider::sync_folder(const contracts::RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const contracts::SyncWindow&,
                                                                const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(folder); !ok) return std::unexpected(std::move(ok.error()));
    auto fresh = delta_request(*this, folder.remote_id);
    if (!fresh) return std::unexpected(std::move(fresh.error()));

    Url current = *fresh;
    if (checkpoint) {
        // A stored cursor that no longer reads or binds (another Graph user after a new sign-in, a link of another
        // form) would stop this folder for good; Conflict makes the engine read the folder again from the start.
        auto resumed = resume_mail_cursor(*checkpoint, CursorBinding{account_id(), user_id(), folder.remote_id},
                                          base_url(), *fresh);
        if (!resumed) return std::unexpected(ProviderError::Conflict{});
        current = std::move(*resumed);
    }

    DeltaPass pass;
    for (;;) {
        // Runs before the request, so a link back to a page already read ends the pass instead of
        // looping. The size includes the page about to be read: the 10000th is fetched, the
        // 10001st refused.
        if (!pass.requested.insert(current.href()).second || pass.requested.size() > kMaxDeltaPages) {
            return std::unexpected(invalid_graph_response());
        }
        auto page = graph_get_json(*this, current, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        const auto* entries = page_values(*page);
        if (entries == nullptr) return std::unexpected(invalid_graph_response());
        if (auto taken = take_delta_page(*this, folder, *entries, pass); !taken) {
            return std::unexpected(std::move(taken.error()));
        }
        const auto* next = page->find("@odata.nextLink");
        const auto* delta = page->find("@odata.deltaLink");
        // A next link means more pages follow. A delta link belongs to the last page only, so a
        // page with both is contradictory and rejected.
        if (next != nullptr) {
            if (delta != nullptr || next->if_string() == nullptr) return std::unexpected(invalid_graph_response());
            auto link = graph_continuation_url(base_url(), *next->if_string(), *fresh);
            if (!link) return std::unexpected(std::move(link.error()));
            current = std::move(*link);
            continue;
        }
        // With no next link this is the last page, and its delta link is where the next sync
        // starts.
        auto delta_text = graph_string_field(*page, "@odata.deltaLink");
        if (!delta_text) return std::unexpected(std::move(delta_text.error()));
        auto link = graph_continuation_url(base_url(), *delta_text, *fresh);
        if (!link) return std::unexpected(std::move(link.error()));
        contracts::MailDelta result;
        result.messages.reserve(pass.changed.size());
        // The map hands the summaries over in order of id, not in the order the server sent them.
        for (auto& [id, summary] : pass.changed) result.messages.push_back(std::move(summary));
        result.removed.assign(pass.removed.begin(), pass.removed.end());
        // Stores the same account, user and folder that CursorBinding supplies on resuming, so the
        // two must be kept in step.
        result.checkpoint = write_mail_cursor(Cursor{account_id(), user_id(), folder.remote_id, link->href()});
        return result;
    }
}

// The result can be shorter than the list of ids: messages that are gone or now sit in another
// folder are left out without an error. The rest keep the order of the ids, and an id given twice
// is fetched and returned twice.
ProviderResult<std::vector<contracts::MessageSummary>> GraphProvider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(folder); !ok) return std::unexpected(std::move(ok.error()));
    if (remote_ids.size() > kMaxIdsPerCall) return std::unexpected(invalid_graph_response());
    std::vector<contracts::MessageSummary> out;
    for (const auto& id : remote_ids) {
        auto url = message_request(*this, id);
        if (!url) return std::unexpected(std::move(url.error()));
        auto document = graph_get_json(*this, *url, cancel);
        // Must come before the general error check below, which would otherwise turn one deleted
        // message into a failure of the whole call.
        if (!document && document.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!document) return std::unexpected(std::move(document.error()));
        const auto* parent = document->if_object() != nullptr ? document->find("parentFolderId") : nullptr;
        if (parent == nullptr || parent->if_string() == nullptr || *parent->if_string() != folder.remote_id) continue;
        auto echoed = graph_string_field(*document, "id");
        // The answer must name exactly the id that was asked for, or a summary could be filed
        // under the wrong message.
        if (!echoed || *echoed != id) return std::unexpected(invalid_graph_response());
        auto summary = graph_read_message(account_id(), folder, *document);
        if (!summary) return std::unexpected(std::move(summary.error()));
        out.push_back(std::move(*summary));
    }
    return out;
}

ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> GraphProvider::reconcile_account(
    std::span<const contracts::RemoteRef> folders, std::span<const std::string> remote_ids,
    const contracts::CancelToken& cancel) {
    // An empty optional is a success that carries no answer, unlike the errors other methods
    // return without full access. It also differs from an engaged optional holding an empty list,
    // which is the result for no ids.
    if (!full_access()) return std::optional<std::vector<contracts::MessageMembership>>();
    if (remote_ids.size() > kMaxIdsPerCall) return std::unexpected(invalid_graph_response());
    // Repeated ids collapse in the set: three ids with one repeated give a size of two, and the
    // call is refused. The views point into remote_ids, so no strings are copied.
    if (std::set<std::string_view>(remote_ids.begin(), remote_ids.end()).size() != remote_ids.size()) {
        return std::unexpected(invalid_graph_response());
    }
    for (const auto& folder : folders) {
        if (auto ok = check_reference(folder); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::vector<contracts::MessageMembership> out;
    out.reserve(remote_ids.size());
    for (const auto& id : remote_ids) {
        auto url = message_request(*this, id);
        if (!url) return std::unexpected(std::move(url.error()));
        auto document = graph_get_json(*this, *url, cancel);
        if (!document && document.error().kind() == contracts::ProviderErrorKind::NotFound) {
            // A missing message still gets an entry, with an empty list of places. The result thus
            // has one entry per id in the order asked, and the caller can tell which messages are
            // gone.
            out.push_back(contracts::MessageMembership{id, {}});
            continue;
        }
        if (!document) return std::unexpected(std::move(document.error()));
        auto echoed = graph_string_field(*document, "id");
        if (!echoed || *echoed != id) return std::unexpected(invalid_graph_response());
        const auto* parent = document->find("parentFolderId");
        const auto* parent_id = parent != nullptr ? parent->if_string() : nullptr;
        // A missing or non-string parent gives the same result as an unknown folder, so both end
        // in the Conflict below.
        const auto where = parent_id == nullptr ? folders.end() : std::ranges::find_if(folders, [&](const auto& f) {
            return f.remote_id == *parent_id;
        });
        // The message sits in a folder the caller did not name.
        if (where == folders.end()) return std::unexpected(ProviderError::Conflict{});
        auto summary = graph_read_message(account_id(), *where, *document);
        if (!summary) return std::unexpected(std::move(summary.error()));
        // The list holds one summary, as a Graph message has a single parent folder.
        out.push_back(contracts::MessageMembership{id, {std::move(*summary)}});
    }
    return std::optional(std::move(out));
}

// Reads one page per call; the caller passes the returned cursor back to get the next one. As
// there is no full_access check, it also works in read-only mode.
ProviderResult<contracts::InventoryPage> GraphProvider::migration_inventory(const contracts::RemoteRef& folder,
                                                                            const std::optional<std::string>& cursor,
                                                                            const contracts::CancelToken& cancel) {
    if (auto ok = check_reference(folder); !ok) return std::unexpected(std::move(ok.error()));
    auto fresh = inventory_request(*this, folder.remote_id);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    Url current = *fresh;
    if (cursor) {
        auto resumed =
            resume_mail_cursor(*cursor, CursorBinding{account_id(), user_id(), folder.remote_id}, base_url(), *fresh);
        // The cursor's own error is passed on here, whereas sync_folder replaces it with Conflict
        // to force a fresh read.
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        current = std::move(*resumed);
    }
    auto page = graph_get_json(*this, current, cancel);
    if (!page) return std::unexpected(std::move(page.error()));
    const auto* entries = page_values(*page);
    if (entries == nullptr || entries->size() > kMaxInventoryEntries) return std::unexpected(invalid_graph_response());
    contracts::InventoryPage out;
    out.items.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto ref = graph_read_message_ref(account_id(), entry);
        if (!ref) return std::unexpected(std::move(ref.error()));
        out.items.push_back(std::move(*ref));
    }
    const auto* next = page->find("@odata.nextLink");
    // Without a next link this was the last page, and next stays unset to tell the caller so. An
    // empty page that has a link does not end the inventory.
    if (next == nullptr) return out;
    if (next->if_string() == nullptr) return std::unexpected(invalid_graph_response());
    // Checked with the fresh request even when this page came from a cursor, so each link is held
    // to the same pattern however far the inventory has got.
    auto link = graph_continuation_url(base_url(), *next->if_string(), *fresh);
    if (!link) return std::unexpected(std::move(link.error()));
    // A page that points to itself would never end.
    if (link->href() == current.href()) return std::unexpected(invalid_graph_response());
    out.next = write_mail_cursor(Cursor{account_id(), user_id(), folder.remote_id, link->href()});
    return out;
}

}  // namespace quillpost::graph
