// Moves and copies inside the account by Gmail itself: a message keeps its id under every label, so a move or a copy
// changes its labels alone, up to a thousand messages a messages.batchModify, and nothing is downloaded or imported.
// Every request is paced by its quota cost, so the check of the change costs what the API allows least: the listing
// of the messages that carry the labels now (5 units a page of 500 ids) where that is cheaper than a read of each
// message (20 units each).

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "deletion.hpp"
#include "gmail_provider.hpp"
#include "labels.hpp"
#include "paging.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

using contracts::ProviderResult;
using contracts::RemoteRef;
using contracts::ServerPlacement;

namespace {

// The messages of one label change: those leaving one folder (all of a copy), by their index in the call.
struct Relabelling {
    GmailLabelChange change;
    std::vector<std::size_t> positions;
};

bool carries_change(const contracts::JsonValue& message, const GmailLabelChange& change) {
    const auto labels = json_array_member(message, "labelIds");
    const auto carries = [&labels](const std::string& label) {
        return std::ranges::any_of(labels, [&label](const contracts::JsonValue& id) {
            return id.if_string() != nullptr && *id.if_string() == label;
        });
    };
    return std::ranges::all_of(change.add, carries) && std::ranges::none_of(change.remove, carries);
}

constexpr std::uint64_t kListingPageUnits = 5;
constexpr std::uint64_t kListingPageIds = 500;
constexpr std::uint64_t kMessageReadUnits = 20;

// The ids of the messages that carry every one of `labels` now, Spam and Trash included.
[[nodiscard]] ProviderResult<std::set<std::string>> ids_carrying(GmailProvider& provider,
                                                                 const std::vector<std::string>& labels,
                                                                 const contracts::CancelToken& cancel) {
    GoogleQuery query{{"maxResults", std::to_string(kListingPageIds)}, {"includeSpamTrash", "true"}};
    for (const auto& label : labels) query.emplace_back("labelIds", label);
    auto items =
        google_list_all(provider.transport(), GoogleApi::Gmail, {"messages"}, std::move(query), "messages", cancel);
    if (!items) return std::unexpected(std::move(items.error()));
    auto ids = json_item_ids(*items);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

// The labels whose listings check a change: the labels it adds (all of them at once), and each it removes together
// with those (whatever still carries it); a change that adds none (into All Mail) lists each removed label alone.
std::vector<std::vector<std::string>> check_listings(const GmailLabelChange& change) {
    std::vector<std::vector<std::string>> listings;
    if (!change.add.empty()) listings.push_back(change.add);
    for (const auto& removed : change.remove) {
        auto labels = change.add;
        labels.push_back(removed);
        listings.push_back(std::move(labels));
    }
    return listings;
}

// Whether listing costs fewer quota units than reading `count` messages one by one: the first listing is as long as
// its first label (read for 1 unit), the others at most as long, and mostly a page.
[[nodiscard]] ProviderResult<bool> listing_is_cheaper(GmailProvider& provider,
                                                      const std::vector<std::vector<std::string>>& listings,
                                                      std::size_t count, const contracts::CancelToken& cancel) {
    if (listings.empty()) return false;
    const std::uint64_t reads = kMessageReadUnits * count;
    const std::uint64_t least = 1 + kListingPageUnits * listings.size();
    if (least >= reads) return false;
    auto label = gmail_get_label(provider, gmail_remote_ref(provider, listings.front().front()), false, cancel);
    if (!label) return std::unexpected(std::move(label.error()));
    const auto* total = label->find("messagesTotal");
    if (total == nullptr || total->if_number() == nullptr) return true;
    const auto messages = static_cast<std::uint64_t>(std::max(0.0, total->if_number()->as_double()));
    const std::uint64_t first_pages = std::max<std::uint64_t>(1, (messages + kListingPageIds - 1) / kListingPageIds);
    return 1 + kListingPageUnits * (first_pages + listings.size() - 1) < reads;
}

}  // namespace

ProviderResult<std::vector<ServerPlacement>> GmailProvider::place_on_server(
    std::span<const contracts::ServerPlacementRequest> messages, const RemoteRef& target, bool move,
    std::span<const std::string> claimed, const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, target); !checked) return std::unexpected(checked.error());
    if (!move && target.remote_id == kGmailAllMail) return std::unexpected(contracts::unsupported(texts::kCopyingToAllMail));
    std::map<std::string, Relabelling> changes;  // by the folder left
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& request = messages[i];
        if (auto checked = check_google_ref(*this, request.message); !checked) return std::unexpected(checked.error());
        if (move && request.folder.remote_id.empty())
            return std::unexpected(contracts::unsupported(texts::kMoveNeedsSource));
        if (move) {
            if (auto checked = check_google_ref(*this, request.folder); !checked)
                return std::unexpected(checked.error());
        }
        const std::string left = move ? request.folder.remote_id : std::string();
        auto [entry, fresh] = changes.try_emplace(left);
        if (fresh) {
            entry->second.change = move ? gmail_move_label_change(left, target.remote_id)
                                        : GmailLabelChange{{target.remote_id}, {}};
        }
        entry->second.positions.push_back(i);
    }

    std::vector<std::optional<contracts::JsonValue>> read(messages.size());
    std::set<std::string> gone;  // found missing before the change
    const auto read_back = [&](std::size_t i) -> ProviderResult<void> {
        auto message = gmail_get_message(*this, messages[i].message.remote_id, "metadata", cancel);
        if (!message && message.error().kind() == contracts::ProviderErrorKind::NotFound) return {};
        if (!message) return std::unexpected(std::move(message.error()));
        read[i] = std::move(*message);
        return {};
    };
    for (const auto& [left, relabelling] : changes) {
        std::vector<RemoteRef> refs;
        refs.reserve(relabelling.positions.size());
        for (std::size_t i : relabelling.positions) refs.push_back(messages[i].message);
        auto sent = gmail_batch_modify(*this, refs, relabelling.change.add, relabelling.change.remove, cancel);
        if (!sent && sent.error().kind() == contracts::ProviderErrorKind::NotFound) {
            // A message gone meanwhile may fail the whole request: those still there are changed without it.
            refs.clear();
            for (std::size_t i : relabelling.positions) {
                if (auto looked = read_back(i); !looked) return std::unexpected(std::move(looked.error()));
                if (read[i]) refs.push_back(messages[i].message);
                else gone.insert(messages[i].message.remote_id);
                read[i].reset();
            }
            sent = gmail_batch_modify(*this, refs, relabelling.change.add, relabelling.change.remove, cancel);
        }
        if (!sent) return std::unexpected(std::move(sent.error()));
    }

    // Each placement is checked where Gmail files it now. Listed, the message is the one the request named (a Gmail
    // message keeps its id and its content under every label), and it keeps the size and Message-ID stored for it.
    // Read back one by one where that costs less, as the sync reads a message, so that its size (Gmail's estimate,
    // which is what the store keeps for a Gmail message) and its Message-ID compare with the stored ones like for
    // like.
    const std::set<std::string_view> taken(claimed.begin(), claimed.end());
    std::set<std::string_view> answered;
    std::vector<ServerPlacement> placements(messages.size());
    for (const auto& [left, relabelling] : changes) {
        const auto listings = check_listings(relabelling.change);
        auto cheaper = listing_is_cheaper(*this, listings, relabelling.positions.size(), cancel);
        if (!cheaper) return std::unexpected(std::move(cheaper.error()));
        if (*cheaper) {
            std::vector<std::set<std::string>> listed;
            for (const auto& labels : listings) {
                auto ids = ids_carrying(*this, labels, cancel);
                if (!ids) return std::unexpected(std::move(ids.error()));
                listed.push_back(std::move(*ids));
            }
            const bool adds = !relabelling.change.add.empty();
            for (std::size_t i : relabelling.positions) {
                const std::string& id = messages[i].message.remote_id;
                if (taken.contains(id) || !answered.insert(id).second || gone.contains(id)) continue;
                const bool carries = !adds || listed.front().contains(id);
                const bool keeps_removed =
                    std::any_of(listed.begin() + (adds ? 1 : 0), listed.end(),
                                [&id](const std::set<std::string>& ids) { return ids.contains(id); });
                if (!carries || keeps_removed) continue;
                placements[i].placed = gmail_remote_ref(*this, id);
                placements[i].size = messages[i].size;
                placements[i].message_id = messages[i].message_id;
            }
            continue;
        }
        for (std::size_t i : relabelling.positions) {
            const std::string& id = messages[i].message.remote_id;
            // One message stands for one item: another item's claim, or an earlier request of this call, keeps it.
            if (taken.contains(id) || !answered.insert(id).second) continue;
            if (auto looked = read_back(i); !looked) return std::unexpected(std::move(looked.error()));
            if (!read[i]) continue;
            // Asked for by its id, Gmail answers with that message: any other is not the one moved or copied.
            if (json_str_field(*read[i], "id") != id) {
                placements[i].unverified = true;
                read[i].reset();
                continue;
            }
            if (!carries_change(*read[i], relabelling.change)) continue;
            auto summary = gmail_read_message(*this, *read[i], target);
            if (!summary) return std::unexpected(std::move(summary.error()));
            placements[i].placed = gmail_remote_ref(*this, id);
            placements[i].size = summary->size;
            placements[i].message_id = summary->message_id.value_or("");
            read[i].reset();
        }
    }
    return placements;
}

}  // namespace quillpost::gmail
