// Moves and copies within the mailbox by JSON batching (batch.hpp): up to 20 "move" or "copy" requests a batch, each
// answered with the message where it is now, or its own error status.

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "batch.hpp"
#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/support/creation_mark.hpp"
#include "graph_provider.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "texts.hpp"
#include "status.hpp"
#include "submission.hpp"
#include "urls.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

// The newest messages of a target a mark names, all created in the same second (Graph dates its messages to the
// second); past that many, a message of that second is taken for none of the copies.
constexpr std::size_t kMarkedTies = 8;

// The path of the segments under the version root, each percent-encoded as graph_url encodes it.
[[nodiscard]] ProviderResult<std::string> relative_url(const GraphProvider& provider,
                                                      std::initializer_list<std::string_view> segments) {
    return relative_to_root(provider, graph_url(provider.base_url(), segments));
}

// The messages of the folder carrying the Message-ID ("<...>", as Graph keeps it), a few properties of each.
[[nodiscard]] ProviderResult<std::string> message_id_lookup(const GraphProvider& provider, const std::string& folder,
                                                           std::string_view message_id) {
    auto listing = graph_url(provider.base_url(), {"me", "mailFolders", folder, "messages"});
    if (!listing) return std::unexpected(std::move(listing.error()));
    const std::string filter = graph_message_id_filter(message_id);
    return relative_to_root(provider, with_query(*listing, {{"$filter", filter},
                                                             {"$select", "id,parentFolderId,internetMessageId,createdDateTime"},
                                                             {"$top", "25"}}));
}

}  // namespace

ProviderResult<void> graph_move_in_batches(const GraphProvider& provider, std::span<const contracts::RemoteRef> messages,
                                           std::string_view folder_id, const contracts::CancelToken& cancel) {
    const auto request_of = [&](std::size_t i) -> ProviderResult<SubRequest> {
        auto url = relative_url(provider, {"me", "messages", messages[i].remote_id, "move"});
        if (!url) return std::unexpected(std::move(url.error()));
        return SubRequest{"POST", std::move(*url), JsonValue(JsonValue::Object{{"destinationId", std::string(folder_id)}})};
    };
    const auto take = [](BatchSlice, ProviderResult<std::vector<SubAnswer>> answers) -> ProviderResult<bool> {
        if (!answers) return std::unexpected(std::move(answers.error()));
        for (const auto& answer : *answers) {
            // A message gone from the mailbox has nothing left to move.
            if ((answer.status >= 200 && answer.status <= 299) || answer.status == 404) continue;
            return std::unexpected(sub_error(answer));
        }
        return true;
    };
    // Messages go into Deleted Items alone: a batch sent past a failed one takes nothing that is not to go there.
    return send_batches(provider, messages.size(), request_of, take, cancel);
}

ProviderResult<std::string> GraphProvider::placement_mark(const contracts::RemoteRef& target,
                                                          const contracts::CancelToken& cancel) {
    if (auto ok = check_reference(target); !ok) return std::unexpected(std::move(ok.error()));
    auto listing = graph_url(base_url(), {"me", "mailFolders", target.remote_id, "messages"});
    if (!listing) return std::unexpected(std::move(listing.error()));
    const std::string top = std::to_string(kMarkedTies + 1);
    auto url = with_query(*listing, {{"$orderby", "createdDateTime desc"},
                                     {"$select", "id,createdDateTime"},
                                     {"$top", top}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto page = graph_get_json(*this, *url, cancel);
    if (!page) return std::unexpected(std::move(page.error()));
    const auto* listed = page->find("value");
    if (listed == nullptr || listed->if_array() == nullptr) return std::unexpected(invalid_graph_response());
    std::vector<contracts::DatedItem> newest;
    for (const auto& message : *listed->if_array()) {
        auto id = graph_string_field(message, "id");
        if (!id) return std::unexpected(invalid_graph_response());
        auto created = graph_string_field(message, "createdDateTime");
        const auto when = created ? read_graph_date_time(*created) : std::nullopt;
        // A time Graph did not give cannot be told apart: the mark then admits every message, as none was kept.
        if (!when) return std::string("0");
        newest.push_back(contracts::DatedItem{std::move(*id), *when});
    }
    return contracts::creation_mark_text(newest, kMarkedTies);
}

ProviderResult<std::vector<contracts::SourceStanding>> GraphProvider::check_sources_unchanged(
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) {
    for (const auto& message : messages) {
        if (auto ok = check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::vector<contracts::SourceStanding> standing(messages.size(), contracts::SourceStanding::Unknown);
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].remote_rev && !messages[i].remote_rev->empty()) keyed.push_back(i);
    const auto request_of = [&](std::size_t k) -> ProviderResult<SubRequest> {
        auto url = graph_url(base_url(), {"me", "messages", messages[keyed[k]].remote_id});
        if (!url) return std::unexpected(std::move(url.error()));
        auto relative = relative_to_root(*this, with_query(*url, {{"$select", "id,changeKey"}}));
        if (!relative) return std::unexpected(std::move(relative.error()));
        return SubRequest{"GET", std::move(*relative), std::nullopt};
    };
    const auto take = [&](BatchSlice part, ProviderResult<std::vector<SubAnswer>> answers) -> ProviderResult<bool> {
        if (!answers) return std::unexpected(std::move(answers.error()));
        for (std::size_t j = 0; j < answers->size(); ++j) {
            const SubAnswer& answer = (*answers)[j];
            const std::size_t i = keyed[part.first + j];
            if (answer.status == 404) {
                standing[i] = contracts::SourceStanding::Gone;
            } else if (passes(answer.status)) {
                return std::unexpected(sub_error(answer));
            } else if (answer.status >= 200 && answer.status <= 299) {
                auto id = graph_string_field(answer.body, "id");
                auto key = graph_string_field(answer.body, "changeKey");
                if (id && key && *id == messages[i].remote_id && *key == *messages[i].remote_rev)
                    standing[i] = contracts::SourceStanding::Unchanged;
            }
        }
        return true;
    };
    if (auto sent = send_batches(*this, keyed.size(), request_of, take, cancel); !sent)
        return std::unexpected(std::move(sent.error()));
    return standing;
}

ProviderResult<std::vector<ServerPlacement>> GraphProvider::place_on_server(
    std::span<const ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
    std::span<const std::string> claimed, const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(target); !ok) return std::unexpected(std::move(ok.error()));
    for (const auto& request : messages) {
        if (auto ok = check_reference(request.message); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::vector<ServerPlacement> placements(messages.size());
    std::set<std::string> taken;
    const std::set<std::string> claims(claimed.begin(), claimed.end());
    // Graph lists no size of a message: the one the caller knows stands, as the move or copy leaves the content
    // as it was.
    const auto place = [&](std::size_t index, const JsonValue& message) -> ProviderResult<void> {
        auto id = graph_string_field(message, "id");
        if (!id) return std::unexpected(invalid_graph_response());
        auto& placement = placements[index];
        // A message answered for it that is in another folder, or that another message already stands for, is
        // not its copy, whatever the answer says: nothing is claimed on its word.
        const auto parent = graph_string_field(message, "parentFolderId");
        if (!parent || *parent != target.remote_id || claims.contains(*id)) {
            placement.unverified = true;
            return {};
        }
        placement.placed = contracts::RemoteRef{account_id(), *id, std::nullopt};
        placement.size = messages[index].size;
        if (const auto* mid = message.find("internetMessageId"); mid != nullptr && mid->if_string() != nullptr)
            placement.message_id = trim_message_id_brackets(*mid->if_string());
        taken.insert(std::move(*id));
        return {};
    };
    const auto run = [&](std::span<const std::size_t> indexes, auto&& make,
                         auto&& take) -> ProviderResult<void> {
        std::optional<ProviderError> passing;
        for (std::size_t from = 0; from < indexes.size(); from += kBatchRequests) {
            const auto chunk = indexes.subspan(from, std::min(kBatchRequests, indexes.size() - from));
            std::vector<SubRequest> requests;
            for (std::size_t index : chunk) {
                auto request = make(index);
                if (!request) return std::unexpected(std::move(request.error()));
                requests.push_back(std::move(*request));
            }
            auto answers = send_batch(*this, requests, cancel);
            if (!answers) return std::unexpected(std::move(answers.error()));
            for (std::size_t k = 0; k < chunk.size(); ++k) {
                const auto& answer = (*answers)[k];
                if (passes(answer.status)) {
                    if (!passing) passing = sub_error(answer);
                    continue;
                }
                if (auto taken_here = take(chunk[k], answer); !taken_here) return taken_here;
            }
            // What the batch did stands; the next attempt finds it (the caller tells it so).
            if (passing) return std::unexpected(std::move(*passing));
        }
        return {};
    };

    // Earlier attempts may have placed some already. A moved message keeps its immutable id, so where it is now
    // tells; a copy is told by its Message-ID in the target, passing over copies other messages claim.
    std::vector<std::size_t> to_send;
    std::vector<std::size_t> maybe;
    for (std::size_t i = 0; i < messages.size(); ++i) (messages[i].maybe_placed ? maybe : to_send).push_back(i);
    if (!maybe.empty() && move) {
        auto looked = run(
            maybe,
            [&](std::size_t index) -> ProviderResult<SubRequest> {
                auto url = relative_url(*this, {"me", "messages", messages[index].message.remote_id});
                if (!url) return std::unexpected(std::move(url.error()));
                return SubRequest{"GET", *url + "?$select=id,parentFolderId,internetMessageId", std::nullopt};
            },
            [&](std::size_t index, const SubAnswer& answer) -> ProviderResult<void> {
                if (answer.status == 404) return {};  // gone from the mailbox: nothing stands for it
                if (answer.status < 200 || answer.status > 299) {
                    placements[index].refused = sub_error(answer);
                    return {};
                }
                // Asked by its immutable id, Graph answers with that message or with none.
                if (auto id = graph_string_field(answer.body, "id"); !id || *id != messages[index].message.remote_id) {
                    placements[index].unverified = true;
                    return {};
                }
                const auto* parent = answer.body.find("parentFolderId");
                if (parent != nullptr && parent->if_string() != nullptr && *parent->if_string() == target.remote_id)
                    return place(index, answer.body);
                to_send.push_back(index);
                return {};
            });
        if (!looked) return std::unexpected(std::move(looked.error()));
    } else if (!maybe.empty()) {
        // A copy's new id is unknown after a lost answer: the target's messages of the same Message-ID, 20 lookups
        // a batch. One dated before the attempts began was there already and is never taken for this copy.
        std::vector<std::size_t> lookups;
        for (std::size_t index : maybe) (messages[index].message_id.empty() ? to_send : lookups).push_back(index);
        auto looked = run(
            lookups,
            [&](std::size_t index) -> ProviderResult<SubRequest> {
                auto url = message_id_lookup(*this, target.remote_id, "<" + messages[index].message_id + ">");
                if (!url) return std::unexpected(std::move(url.error()));
                return SubRequest{"GET", std::move(*url), std::nullopt};
            },
            [&](std::size_t index, const SubAnswer& answer) -> ProviderResult<void> {
                if (answer.status < 200 || answer.status > 299) {
                    placements[index].refused = sub_error(answer);
                    return {};
                }
                const auto* listed = answer.body.find("value");
                if (listed == nullptr || listed->if_array() == nullptr) return std::unexpected(invalid_graph_response());
                const auto& since = messages[index].made_since;
                const auto mark = contracts::read_creation_mark(messages[index].target_mark);
                for (const auto& copy : *listed->if_array()) {
                    auto id = graph_string_field(copy, "id");
                    if (!id) return std::unexpected(invalid_graph_response());
                    if (taken.contains(*id) || claims.contains(*id)) continue;
                    auto created = graph_string_field(copy, "createdDateTime");
                    const auto when = created ? read_graph_date_time(*created) : std::nullopt;
                    // The mark of the target taken before the first attempt, in Graph's own clock, tells; without
                    // one (a job of an older build), the bound of this machine's clock, which an undated message
                    // does not pass.
                    if (mark ? !contracts::made_after(*mark, *id, when) : since && (!when || *when < *since)) continue;
                    return place(index, copy);
                }
                to_send.push_back(index);
                return {};
            });
        if (!looked) return std::unexpected(std::move(looked.error()));
    }
    std::ranges::sort(to_send);

    auto sent = run(
        to_send,
        [&](std::size_t index) -> ProviderResult<SubRequest> {
            auto url = relative_url(*this, {"me", "messages", messages[index].message.remote_id, move ? "move" : "copy"});
            if (!url) return std::unexpected(std::move(url.error()));
            return SubRequest{"POST", *url, JsonValue(JsonValue::Object{{"destinationId", target.remote_id}})};
        },
        [&](std::size_t index, const SubAnswer& answer) -> ProviderResult<void> {
            if (answer.status == 404) return {};  // gone from the mailbox before it was asked
            if (answer.status < 200 || answer.status > 299) {
                placements[index].refused = sub_error(answer);
                return {};
            }
            return place(index, answer.body);
        });
    if (!sent) return std::unexpected(std::move(sent.error()));
    // Two requests answered with one message: it is the copy of neither.
    std::map<std::string, int> answered;
    for (const auto& placement : placements)
        if (placement.placed) ++answered[placement.placed->remote_id];
    for (auto& placement : placements) {
        if (!placement.placed || answered[placement.placed->remote_id] < 2) continue;
        placement = ServerPlacement{};
        placement.unverified = true;
    }
    return placements;
}

}  // namespace quillpost::graph
