#include "server_placement.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "errors.hpp"
#include "identifiers.hpp"
#include "mail_reads.hpp"
#include "method_errors.hpp"
#include "quillpost/jmap/session.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

namespace {

// One email of the call: its id in the JMAP account and the mailbox it leaves (none: every other one).
struct PlacedEmail {
    std::string id;
    std::optional<std::string> source;
};

JsonValue::Object mailbox_patch(const std::string& target, const std::optional<std::string>& source, bool move) {
    JsonValue::Object patch;
    if (move && !source) {
        patch.emplace("mailboxIds", JsonValue(JsonValue::Object{{target, JsonValue(true)}}));
        return patch;
    }
    patch.emplace("mailboxIds/" + json_pointer_escape(target), JsonValue(true));
    if (move && *source != target) patch.emplace("mailboxIds/" + json_pointer_escape(*source), JsonValue(nullptr));
    return patch;
}

bool listed_in(const WireEmailPlacement& email, std::string_view mailbox) {
    const auto found = email.mailbox_ids.find(mailbox);
    return found != email.mailbox_ids.end() && found->second;
}

}  // namespace

ProviderResult<std::vector<ServerPlacement>> jmap_place_on_server(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  std::span<const ServerPlacementRequest> messages,
                                                                  const contracts::RemoteRef& target, bool move,
                                                                  std::span<const std::string> claimed,
                                                                  const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, target); !checked) return std::unexpected(checked.error());
    auto mailbox = resolve_remote_item(local_account, connection.session, target);
    if (!mailbox) return std::unexpected(mailbox.error());
    const std::string account(mailbox->account_id);
    const std::string target_id(mailbox->object_id);
    const auto elsewhere = std::unexpected(
        unsupported_capability(move ? texts::kMoveBetweenAccounts : texts::kCopyBetweenAccounts));

    std::vector<PlacedEmail> emails;
    emails.reserve(messages.size());
    for (const auto& request : messages) {
        if (auto checked = check_remote_item_id(local_account, request.message); !checked)
            return std::unexpected(checked.error());
        auto name = resolve_remote_item(local_account, connection.session, request.message);
        if (!name) return std::unexpected(name.error());
        if (name->account_id != account) return elsewhere;
        PlacedEmail email{std::string(name->object_id), std::nullopt};
        if (!request.folder.remote_id.empty()) {
            auto source = resolve_remote_item(local_account, connection.session, request.folder);
            if (!source) return std::unexpected(source.error());
            if (source->account_id != account) return elsewhere;
            email.source = std::string(source->object_id);
        }
        emails.push_back(std::move(email));
    }

    // Each email is patched once, however often it is asked for, in the order first asked.
    std::vector<std::size_t> firsts;
    {
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < emails.size(); ++i)
            if (seen.insert(emails[i].id).second) firsts.push_back(i);
    }
    std::map<std::string_view, contracts::ProviderError> refusals;  // by email id, as the server answered them
    // A move out of a named source goes only where the email is still in it: one another client moved elsewhere in
    // the meantime stays where that move put it (the other move wins, as on IMAP, where the patch would have filed
    // it in both), and its item says it changed. Emails already in the target are a repeat's, and go on.
    std::set<std::string_view> moved_away;
    if (move) {
        std::vector<std::string> sourced;
        for (std::size_t at : firsts)
            if (emails[at].source && *emails[at].source != target_id) sourced.push_back(emails[at].id);
        if (!sourced.empty()) {
            auto before = jmap_email_placement_chunks(local_account, connection, account, sourced, cancel);
            if (!before) return std::unexpected(before.error());
            std::map<std::string_view, const WireEmailPlacement*> where;
            for (const auto& email : *before) where.emplace(email.id, &email);
            for (std::size_t at : firsts) {
                const PlacedEmail& email = emails[at];
                if (!email.source || *email.source == target_id) continue;
                const auto found = where.find(email.id);
                if (found == where.end()) continue;  // gone: the reading back below finds nothing of it
                if (listed_in(*found->second, *email.source) || listed_in(*found->second, target_id)) continue;
                moved_away.insert(email.id);
                refusals.emplace(email.id, contracts::ProviderError(contracts::ProviderError::Conflict{}));
            }
        }
    }
    const std::size_t chunk = std::max<std::uint64_t>(1, connection.session.max_objects_in_set);
    for (std::size_t begin = 0; begin < firsts.size(); begin += chunk) {
        const std::size_t end = std::min(firsts.size(), begin + chunk);
        JsonValue::Object update;
        for (std::size_t at = begin; at < end; ++at) {
            const PlacedEmail& email = emails[firsts[at]];
            if (moved_away.contains(email.id)) continue;
            update.insert_or_assign(email.id, JsonValue(mailbox_patch(target_id, email.source, move)));
        }
        if (update.empty()) continue;
        // No "ifInState": every patch names the end state of what it touches, so mail arriving meanwhile does not
        // make the whole chunk fail, and sending it again after a lost answer ends the same. An email the server
        // refuses ("notUpdated") is found where it was by the reading back below.
        auto answer = jmap_api_call(connection, account, "Email/set",
                                    JsonValue(JsonValue::Object{{"update", JsonValue(std::move(update))}}), {}, cancel);
        if (!answer) return std::unexpected(answer.error());
        for (std::size_t at = begin; at < end; ++at) {
            const std::string& id = emails[firsts[at]].id;
            if (moved_away.contains(id)) continue;
            if (auto confirmed = check_set_answer(*answer, "updated", "notUpdated", id, false); !confirmed)
                refusals.emplace(id, std::move(confirmed.error()));
        }
    }

    std::vector<std::string> ids;
    ids.reserve(firsts.size());
    for (std::size_t at : firsts) ids.push_back(emails[at].id);
    auto read = jmap_email_placement_chunks(local_account, connection, account, ids, cancel);
    if (!read) return std::unexpected(read.error());
    std::map<std::string_view, const WireEmailPlacement*> found;
    for (const auto& email : *read) found.emplace(email.id, &email);

    const std::set<std::string_view> taken(claimed.begin(), claimed.end());
    std::set<std::string_view> answered;
    std::vector<ServerPlacement> placements(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Not where it was asked to go: the server's refusal, if it gave one, says why.
        if (const auto refusal = refusals.find(emails[i].id); refusal != refusals.end())
            placements[i].refused = refusal->second;
        const auto hit = found.find(emails[i].id);
        if (hit == found.end()) continue;  // gone from the account: nothing of it can be in the target
        const WireEmailPlacement& email = *hit->second;
        if (!listed_in(email, target_id)) continue;
        if (move && emails[i].source && *emails[i].source != target_id && listed_in(email, *emails[i].source)) continue;
        // One email stands for one item: another item's claim, or an earlier request of this call, keeps it.
        const std::string& reference = messages[i].message.remote_id;
        if (taken.contains(reference) || !answered.insert(reference).second) continue;
        ServerPlacement& placement = placements[i];
        placement.refused.reset();
        placement.placed = contracts::RemoteRef{local_account, reference, std::nullopt};
        placement.size = email.size;
        if (email.message_id && !email.message_id->empty()) placement.message_id = email.message_id->front();
    }
    return placements;
}

}  // namespace quillpost::jmap
