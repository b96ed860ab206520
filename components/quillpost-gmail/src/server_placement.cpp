// Moves and copies inside the account by Gmail itself: a message keeps its id under every label, so a move or a copy
// changes its labels alone, up to a thousand messages a messages.batchModify, and nothing is downloaded or imported.

#include <algorithm>
#include <map>
#include <set>

#include "deletion.hpp"
#include "gmail_provider.hpp"
#include "labels.hpp"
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
                read[i].reset();
            }
            sent = gmail_batch_modify(*this, refs, relabelling.change.add, relabelling.change.remove, cancel);
        }
        if (!sent) return std::unexpected(std::move(sent.error()));
    }

    // Each placement read back as the sync reads a message, so that its size (Gmail's estimate, which is what the
    // store keeps for a Gmail message) and its Message-ID compare with the stored ones like for like.
    const std::set<std::string_view> taken(claimed.begin(), claimed.end());
    std::set<std::string_view> answered;
    std::vector<ServerPlacement> placements(messages.size());
    for (const auto& [left, relabelling] : changes) {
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
