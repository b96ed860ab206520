// The folder tree of the mailbox: the well-known folders' roles first, then the tree breadth first.

#include <deque>
#include <map>
#include <set>

#include "errors.hpp"
#include "graph_provider.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::FolderRole;
using contracts::JsonValue;
using contracts::ProviderResult;

// Pairs a name that Graph accepts in a URL in place of a folder id with the role its folder gets.
// The names are the same for every mailbox, whatever the language of the display names.
struct WellKnownFolder {
    std::string_view name;
    FolderRole role;
};
constexpr WellKnownFolder kWellKnownFolders[] = {
    {"inbox", FolderRole::Inbox},        {"sentitems", FolderRole::Sent}, {"drafts", FolderRole::Drafts},
    {"deleteditems", FolderRole::Trash}, {"junkemail", FolderRole::Junk}, {"archive", FolderRole::Archive},
};
constexpr std::string_view kFolderSelect = "id,displayName,childFolderCount,totalItemCount,unreadItemCount";

// One folder whose children are still to be listed. No parent means the top level of the mailbox,
// where the path is empty; otherwise the path is the parent's full path, the prefix for its
// children.
struct WorkItem {
    std::optional<std::string> parent;
    std::string path;
};

// Decides whether a further listing request is worth making. A missing count, zero, or a number
// not stored as an unsigned integer counts as no children, so nothing below such a folder is
// listed.
bool has_children(const JsonValue& folder) {
    const auto* value = folder.find("childFolderCount");
    const auto* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr) return false;
    const auto* u = std::get_if<std::uint64_t>(&number->storage());
    return u != nullptr && *u > 0;
}

// Asks for each well-known name in turn and maps the id it resolves to onto its role. The folder
// listing doesn't request roles, so ids are the only link between the two.
[[nodiscard]] ProviderResult<std::map<std::string, FolderRole>> well_known_roles(const GraphProvider& provider,
                                                                                 const contracts::CancelToken& cancel) {
    std::map<std::string, FolderRole> roles;
    for (const auto& known : kWellKnownFolders) {
        auto url = graph_url(provider.base_url(), {"me", "mailFolders", known.name});
        if (!url) return std::unexpected(std::move(url.error()));
        auto query = with_query(*url, {{"$select", "id"}});
        if (!query) return std::unexpected(std::move(query.error()));
        auto document = graph_get_json(provider, *query, cancel);
        // A mailbox need not have every one of these folders, an archive for instance, so a
        // missing one is skipped. Any other error ends the listing, since going on would return
        // folders with their roles silently missing.
        if (!document && document.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!document) return std::unexpected(std::move(document.error()));
        auto id = graph_string_field(*document, "id");
        if (!id) return std::unexpected(std::move(id.error()));
        roles[*id] = known.role;
    }
    return roles;
}

}  // namespace

// Walks the tree with a queue instead of recursion, following every page of one level before
// taking the next item. Each folder enters the result before its children are requested, so a
// parent always precedes its children. Any error discards the whole list.
ProviderResult<std::vector<contracts::RemoteFolder>> GraphProvider::list_folders(const contracts::CancelToken& cancel) {
    auto roles = well_known_roles(*this, cancel);
    if (!roles) return std::unexpected(std::move(roles.error()));

    std::vector<contracts::RemoteFolder> result;
    // Holds ids across the entire walk. A repeated id, whether from overlapping pages or from a
    // folder appearing below itself, is treated as an invalid response, which also keeps the queue
    // from growing forever.
    std::set<std::string> seen;
    std::deque<WorkItem> queue{WorkItem{std::nullopt, std::string()}};
    while (!queue.empty()) {
        const WorkItem item = std::move(queue.front());
        queue.pop_front();
        auto path = item.parent ? graph_url(base_url(), {"me", "mailFolders", *item.parent, "childFolders"})
                                : graph_url(base_url(), {"me", "mailFolders"});
        if (!path) return std::unexpected(std::move(path.error()));
        auto first = with_query(*path, {{"$top", "200"}, {"$select", kFolderSelect}});
        if (!first) return std::unexpected(std::move(first.error()));
        // Holds the page URLs of this one listing. A continuation link that leads back to a page
        // already read would loop without end, so it is refused before the request is sent.
        std::set<std::string> requested;
        contracts::Url current = *first;
        for (;;) {
            if (!requested.insert(current.href()).second) return std::unexpected(invalid_graph_response());
            auto page = graph_get_json(*this, current, cancel);
            if (!page) return std::unexpected(std::move(page.error()));
            const auto* value = page->if_object() != nullptr ? page->find("value") : nullptr;
            if (value == nullptr || value->if_array() == nullptr) return std::unexpected(invalid_graph_response());
            for (const auto& element : *value->if_array()) {
                auto id = graph_string_field(element, "id");
                if (!id || !seen.insert(*id).second) return std::unexpected(invalid_graph_response());
                auto name = graph_string_field(element, "displayName");
                if (!name) return std::unexpected(invalid_graph_response());
                contracts::RemoteFolder folder;
                folder.remote = contracts::RemoteRef{account_id(), *id, std::nullopt};
                // Must run before the name is moved into the folder on the next line. A child
                // "Work" of "Inbox" gets "Inbox/Work", and a top-level folder just its own name.
                folder.full_path = item.parent ? item.path + "/" + *name : *name;
                folder.name = std::move(*name);
                if (item.parent) folder.parent = contracts::RemoteRef{account_id(), *item.parent, std::nullopt};
                if (auto role = roles->find(*id); role != roles->end()) folder.role = role->second;
                // The path is copied into the queue here because the folder is moved into the
                // result straight after.
                if (has_children(element)) queue.push_back(WorkItem{*id, folder.full_path});
                result.push_back(std::move(folder));
            }
            const auto* next = page->find("@odata.nextLink");
            // A page without a continuation link is the last one of this listing.
            if (next == nullptr) break;
            if (next->if_string() == nullptr) return std::unexpected(invalid_graph_response());
            // The link is text from the response, so it passes through graph_continuation_url,
            // along with the base URL and the first page's URL, before it is requested. If that
            // fails, the listing ends with its error.
            auto link = graph_continuation_url(base_url(), *next->if_string(), *first);
            if (!link) return std::unexpected(std::move(link.error()));
            current = std::move(*link);
        }
    }
    return result;
}

}  // namespace quillpost::graph
