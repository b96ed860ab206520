#include "mail/server_placement.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

// "<a@b>" and "a@b" name the same message.
std::string bare_message_id(std::string_view id) {
    while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r' || id.back() == '\n'))
        id.remove_suffix(1);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return std::string(id);
}

// Every COPYUID the answer carries, untagged (MOVE) or in its completion (COPY).
std::vector<std::pair<std::uint32_t, std::uint32_t>> copied_pairs(const CommandResult& answer, std::size_t at_most,
                                                                  std::optional<std::uint32_t>& validity) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    const auto take = [&](const Response& response) {
        if (response.status != Status::Ok) return;
        auto code = response_code(response.text);
        if (!code || !contracts::text::iequals_ascii(code->name, "COPYUID")) return;
        auto copied = parse_copyuid(code->arguments, at_most);
        if (!copied) return;
        // Copies under two UIDVALIDITYs cannot both be read back: the later one's are kept.
        if (validity && *validity != copied->validity) pairs.clear();
        validity = copied->validity;
        pairs.insert(pairs.end(), copied->pairs.begin(), copied->pairs.end());
    };
    for (const auto& response : answer.untagged) take(response);
    take(answer.completion);
    return pairs;
}

// A copy as the target lists it.
struct Listed {
    std::uint64_t size = 0;
    std::string message_id;
};

// The Message-ID of an ENVELOPE list (its tenth member), without angle brackets; empty for NIL.
std::string envelope_message_id(const Token& envelope) {
    if (envelope.kind != Token::Kind::List || envelope.items.size() < 10) return {};
    const Token& id = envelope.items[9];
    if (id.kind != Token::Kind::String && id.kind != Token::Kind::Atom) return {};
    return bare_message_id(id.text);
}

// Reads the UID, size and Message-ID of each message a FETCH of `set` answers into `listed`.
[[nodiscard]] ProviderResult<void> list_set(ImapClient& client, const std::string& set,
                                            std::map<std::uint32_t, Listed>& listed) {
    auto answer = client.run("UID FETCH " + set + " (UID RFC822.SIZE ENVELOPE)");
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    for (auto& response : answer->untagged) {
        std::string message_id;
        if (response.tokens.size() >= 3 && response.tokens[2].kind == Token::Kind::List) {
            const auto& items = response.tokens[2].items;
            for (std::size_t i = 0; i + 1 < items.size(); i += 2)
                if (items[i].is_atom("ENVELOPE")) message_id = envelope_message_id(items[i + 1]);
        }
        auto fetched = read_fetch(response);
        if (!fetched || !fetched->uid || !fetched->size) continue;
        listed[*fetched->uid] = Listed{*fetched->size, std::move(message_id)};
    }
    return {};
}

// UID, size and Message-ID of each of `uids` the selected mailbox still holds.
[[nodiscard]] ProviderResult<std::map<std::uint32_t, Listed>> list_copies(ImapClient& client, std::span<const std::uint32_t> uids) {
    std::map<std::uint32_t, Listed> listed;
    for (const std::string& set : compact_uid_sets(uids))
        if (auto read = list_set(client, set, listed); !read) return std::unexpected(read.error());
    return listed;
}

// What one call works through: the requests decoded, and each one's copy in the target once it is known.
struct Work {
    const ImapAccount& account;
    std::span<const ServerPlacementRequest> requests;
    std::vector<ImapRef> sources;
    std::string target;
    std::optional<std::uint32_t> target_validity;  // of the COPYUID answers
    std::vector<std::optional<std::uint32_t>> copies;  // each request's new UID in the target
    std::set<std::uint32_t> taken;                     // target UIDs that stand for a message already
    std::vector<bool> unverified;                      // answered with what cannot be ours: claimed by nothing
    std::set<std::string> claims;                      // the target references other messages stand for
    std::vector<bool> lost;  // in a source renumbered since it was queued, and not found there again for certain
    // Looked for by content by this call: originals copied (no MOVE) and removed after, or sources found again in
    // a mailbox renumbered since they were queued.
    bool looked_for_or_removed = false;
};

// The target's mark as placement_mark wrote it: its UIDVALIDITY and UIDNEXT then.
struct TargetMark {
    std::uint32_t validity = 0;
    std::uint32_t uidnext = 0;
};

[[nodiscard]] std::optional<TargetMark> read_target_mark(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto space = text->find(' ');
    if (space == std::string::npos) return std::nullopt;
    const auto validity = parse_u32(std::string_view(*text).substr(0, space));
    const auto uidnext = parse_u32(std::string_view(*text).substr(space + 1));
    if (!validity || !uidnext) return std::nullopt;
    return TargetMark{*validity, *uidnext};
}

// Whether the target's message `uid`, found there by its Message-ID and size, may be an earlier attempt's copy of
// the request: a copy the server made after the mark has a UID at least the mark's UIDNEXT. Under a UIDVALIDITY
// that is no longer the mark's, the target was numbered anew since, and a message there tells nothing of when it
// came (the alike messages that were there before are numbered after the mark too): none is taken, and the message
// is placed anew. A request without a mark (or one that does not read) admits everything.
bool came_after_mark(const ServerPlacementRequest& request, std::uint32_t validity, std::uint32_t uid) {
    const auto mark = read_target_mark(request.target_mark);
    return !mark || (mark->validity == validity && uid >= mark->uidnext);
}

// Whether a COPYUID answer to the UIDs `asked` (one UID set of one source mailbox) names only what may be ours: each
// source one of the set, once; each new UID once, neither standing for a message already nor claimed by another,
// and under the UIDVALIDITY of the mark one the target had not numbered yet when the mark was taken. Where the
// originals are removed on its word, its UIDVALIDITY must be the mark's too, as no read of the target comes before.
// An answer that names anything else is believed in nothing.
bool names_only_ours(const Work& work, std::span<const std::uint32_t> asked,
                     const std::map<std::uint32_t, std::size_t>& by_uid, std::uint32_t validity,
                     std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool removing) {
    std::set<std::uint32_t> sources;
    std::set<std::uint32_t> copies;
    for (const auto& [source, copy] : pairs) {
        if (!std::ranges::binary_search(asked, source) || !sources.insert(source).second) return false;
        if (copy == 0 || !copies.insert(copy).second || work.taken.contains(copy) ||
            work.claims.contains(encode_imap_ref(work.target, validity, copy)))
            return false;
        const auto mark = read_target_mark(work.requests[by_uid.at(source)].target_mark);
        if (mark && mark->validity == validity && copy < mark->uidnext) return false;
        if (mark && removing && mark->validity != validity) return false;
    }
    return true;
}

// Whether every request's copy was named by a believed answer of this call, with no earlier attempt's copy looked
// for, no source found again, none removed after a copy, and each under its request's mark: the target's UIDVALIDITY then is the mark's,
// and the copy's UID one the target had not given before the request was first tried.
bool vouched_by_answers(const Work& work, bool none_looked_for) {
    if (!none_looked_for || work.looked_for_or_removed || !work.target_validity || work.requests.empty()) return false;
    for (std::size_t i = 0; i < work.requests.size(); ++i) {
        if (!work.copies[i] || work.unverified[i] || work.lost[i]) return false;
        const auto mark = read_target_mark(work.requests[i].target_mark);
        if (!mark || mark->validity != *work.target_validity || *work.copies[i] < mark->uidnext) return false;
    }
    return true;
}

// The Message-IDs a SEARCH names at most, each "OR HEADER Message-ID a HEADER Message-ID b" deep.
constexpr std::size_t kIdsPerSearch = 50;

// Looks in the selected target for copies of the requests at `indexes` whose source is no longer known to be
// elsewhere: a message with the same Message-ID and size that no other message claims, and that came into the
// target after the request's mark (one there before is another message, however alike). A batch costs a few
// commands, not a search a message: what came after the marks is listed at once, from the lowest UIDNEXT they
// name; the requests without a mark are looked for by one SEARCH for many Message-IDs.
[[nodiscard]] ProviderResult<void> find_in_target(Work& work, ImapClient& client, std::uint32_t validity,
                                    std::span<const std::size_t> indexes) {
    std::map<std::string, std::vector<std::size_t>> by_id;  // bare Message-ID -> requests that carry it
    std::optional<std::uint32_t> listed_from;                // the lowest UIDNEXT of the marks
    std::vector<std::string> unmarked;                       // quoted Message-IDs to search for
    for (std::size_t index : indexes) {
        const auto& request = work.requests[index];
        const std::string id = bare_message_id(request.message_id);
        if (id.empty() || work.unverified[index] || work.lost[index]) continue;
        auto text = quoted("<" + id + ">");
        if (!text) continue;  // an id that cannot be sent is found nowhere
        by_id[id].push_back(index);
        const auto mark = read_target_mark(request.target_mark);
        if (!mark) {
            unmarked.push_back(std::move(*text));
        } else if (mark->validity == validity) {
            listed_from = std::min(listed_from.value_or(mark->uidnext), mark->uidnext);
        }  // under another UIDVALIDITY no message there is taken for the copy
    }
    if (by_id.empty()) return {};
    std::map<std::uint32_t, Listed> listed;
    if (listed_from) {
        // "n:*" also names the last message when none has a UID of n or more: such an answer is passed over below.
        if (auto read = list_set(client, std::to_string(*listed_from) + ":*", listed); !read)
            return std::unexpected(read.error());
        std::erase_if(listed, [&](const auto& copy) { return copy.first < *listed_from; });
    }
    std::sort(unmarked.begin(), unmarked.end());
    unmarked.erase(std::unique(unmarked.begin(), unmarked.end()), unmarked.end());
    std::vector<std::uint32_t> found;
    for (std::size_t start = 0; start < unmarked.size(); start += kIdsPerSearch) {
        const std::size_t end = std::min(unmarked.size(), start + kIdsPerSearch);
        std::string criteria;
        for (std::size_t k = start; k < end; ++k) {
            const std::string one = "HEADER Message-ID " + unmarked[k];
            criteria += k + 1 < end ? "OR " + one + " " : one;
        }
        auto search = client.run("UID SEARCH " + criteria, std::nullopt, search_bounds(client));
        if (!search) return std::unexpected(imap_error_to_provider(search.error()));
        auto uids = read_search(search->untagged);
        if (!uids) return std::unexpected(uids.error());
        for (std::uint32_t uid : *uids)
            if (!listed.contains(uid)) found.push_back(uid);
    }
    if (!found.empty()) {
        auto more = list_copies(client, found);
        if (!more) return std::unexpected(more.error());
        listed.merge(*more);
    }
    for (const auto& [uid, copy] : listed) {
        if (work.taken.contains(uid) || work.claims.contains(encode_imap_ref(work.target, validity, uid))) continue;
        const auto requests = by_id.find(copy.message_id);
        if (requests == by_id.end()) continue;
        for (std::size_t index : requests->second) {
            const auto& request = work.requests[index];
            if (work.copies[index] || copy.size != request.size || !came_after_mark(request, validity, uid)) continue;
            work.copies[index] = uid;
            work.taken.insert(uid);
            break;
        }
    }
    return {};
}

// Finds the requests at `indexes` again in their selected source, which the server renumbered (a new UIDVALIDITY)
// since they were queued, as a waiting flag change is found again: by its Message-ID, the one message there with
// that Message-ID and the request's size that no other request of the call stands for. One that is not found so for
// certain (no Message-ID, none or several alike) is lost: nothing is placed or removed for it on a guess.
[[nodiscard]] ProviderResult<void> find_in_source(Work& work, ImapClient& client, std::uint32_t validity,
                                                  std::span<const std::size_t> indexes,
                                                  const std::set<std::uint32_t>& standing) {
    std::map<std::string, std::vector<std::size_t>> by_id;  // bare Message-ID -> requests that carry it
    std::vector<std::string> wanted;                         // quoted Message-IDs to search for
    for (std::size_t index : indexes) {
        work.lost[index] = true;
        const std::string id = bare_message_id(work.requests[index].message_id);
        if (id.empty()) continue;
        auto text = quoted("<" + id + ">");
        if (!text) continue;
        by_id[id].push_back(index);
        wanted.push_back(std::move(*text));
    }
    std::ranges::sort(wanted);
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::uint32_t> found;
    for (std::size_t start = 0; start < wanted.size(); start += kIdsPerSearch) {
        const std::size_t end = std::min(wanted.size(), start + kIdsPerSearch);
        std::string criteria;
        for (std::size_t k = start; k < end; ++k) {
            const std::string one = "HEADER Message-ID " + wanted[k];
            criteria += k + 1 < end ? "OR " + one + " " : one;
        }
        auto search = client.run("UID SEARCH " + criteria, std::nullopt, search_bounds(client));
        if (!search) return std::unexpected(imap_error_to_provider(search.error()));
        auto uids = read_search(search->untagged);
        if (!uids) return std::unexpected(uids.error());
        found.insert(found.end(), uids->begin(), uids->end());
    }
    if (found.empty()) return {};
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    auto listed = list_copies(client, found);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& [id, requests] : by_id) {
        // The alike messages of the source no other request stands for; each request of this Message-ID takes one
        // only where they are as many as the requests and one size tells them apart.
        for (std::size_t index : requests) {
            std::vector<std::uint32_t> alike;
            for (const auto& [uid, message] : *listed)
                if (message.message_id == id && message.size == work.requests[index].size && !standing.contains(uid))
                    alike.push_back(uid);
            const auto same = std::ranges::count_if(requests, [&](std::size_t other) {
                return work.requests[other].size == work.requests[index].size;
            });
            if (alike.size() != 1 || same != 1) continue;
            work.sources[index].validity = validity;
            work.sources[index].uid = alike.front();
            work.lost[index] = false;
        }
    }
    return {};
}

// The originals of made copies, marked deleted and expunged by UID: other messages marked deleted stay.
[[nodiscard]] ProviderResult<void> remove_originals(ImapClient& client, std::vector<std::uint32_t> uids) {
    std::ranges::sort(uids);
    for (const std::string& set : compact_uid_sets(uids)) {
        if (auto stored = client.run("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"); !stored)
            return std::unexpected(imap_error_to_provider(stored.error()));
        if (auto expunged = client.run("UID EXPUNGE " + set); !expunged)
            return std::unexpected(imap_error_to_provider(expunged.error()));
    }
    return {};
}

// The server's answer to the placement of one UID set: the COPYUID pairs, and whether the originals are still in
// the source (copied where the server knows no MOVE), to be removed once the answer is believed.
struct SetAnswer {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    bool originals_left = false;
};

// UID MOVE of the set where the server announced MOVE, otherwise (or where it answers MOVE as a command it does
// not know) UID COPY; a copy's UID COPY. A server may take an extension's command it does not announce, but only
// what it announces is promised to work as the extension says.
[[nodiscard]] ProviderResult<SetAnswer> place_set(ImapClient& client, const std::string& set,
                                                  const std::string& target, bool move, std::size_t at_most,
                                                  std::optional<std::uint32_t>& validity) {
    if (move && client.offers("MOVE")) {
        auto moved = client.run("UID MOVE " + set + " " + target);
        if (moved) return SetAnswer{copied_pairs(*moved, at_most, validity), false};
        if (moved.error().kind != ClientError::Kind::Bad) return std::unexpected(imap_error_to_provider(moved.error()));
    }
    auto copied = client.run("UID COPY " + set + " " + target);
    if (!copied) return std::unexpected(imap_error_to_provider(copied.error()));
    return SetAnswer{copied_pairs(*copied, at_most, validity), move};
}

}  // namespace

std::optional<CopiedUids> parse_copyuid(std::string_view arguments, std::size_t at_most) {
    const auto first_space = arguments.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    const auto second_space = arguments.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return std::nullopt;
    const auto validity = parse_u32(arguments.substr(0, first_space));
    auto sources = expand_uid_set(arguments.substr(first_space + 1, second_space - first_space - 1), at_most);
    auto copies = expand_uid_set(arguments.substr(second_space + 1), at_most);
    if (!validity || *validity == 0 || !sources || !copies || sources->size() != copies->size()) return std::nullopt;
    CopiedUids out{*validity, {}};
    for (std::size_t i = 0; i < sources->size(); ++i) out.pairs.emplace_back((*sources)[i], (*copies)[i]);
    return out;
}

ProviderResult<std::string> imap_placement_mark(const ImapAccount& account, const contracts::RemoteRef& target,
                                                const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, target); !checked) return std::unexpected(checked.error());
    auto name = quoted(target.remote_id);
    if (!name) return std::unexpected(imap_error_to_provider(name.error()));
    {
        // One STATUS, which leaves the session's selection as it was: the placement then selects each folder once.
        auto session = account.open_imap_session(cancel);
        if (!session) return std::unexpected(session.error());
        auto answer = session->client().run("STATUS " + *name + " (UIDVALIDITY UIDNEXT)");
        if (!answer && answer.error().kind != ClientError::Kind::No && answer.error().kind != ClientError::Kind::Bad)
            return std::unexpected(imap_error_to_provider(answer.error()));
        std::optional<std::uint32_t> validity;
        std::optional<std::uint32_t> uidnext;
        for (const auto& response : answer ? answer->untagged : std::vector<Response>{}) {
            if (response.tokens.size() < 3 || !response.tokens[0].is_atom("STATUS") ||
                response.tokens[2].kind != Token::Kind::List)
                continue;
            const auto& items = response.tokens[2].items;
            for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                if (items[i].is_atom("UIDVALIDITY")) validity = parse_u32(items[i + 1].text);
                else if (items[i].is_atom("UIDNEXT")) uidnext = parse_u32(items[i + 1].text);
            }
        }
        if (validity && *validity != 0 && uidnext && *uidnext != 0)
            return std::to_string(*validity) + " " + std::to_string(*uidnext);
    }
    // A server that would not tell (or a folder it refuses STATUS for) is asked by a SELECT, whose answer carries
    // both; one that announced no UIDNEXT even there gets a mark that admits every message, as before marks were kept.
    auto selected = open_selected_folder(account, target.remote_id, cancel);
    if (!selected) return std::unexpected(selected.error());
    return std::to_string(selected->validity) + " " + std::to_string(selected->uidnext.value_or(1));
}

ProviderResult<std::vector<ServerPlacement>> imap_place_on_server(const ImapAccount& account,
                                                                  std::span<const ServerPlacementRequest> messages,
                                                                  const contracts::RemoteRef& target, bool move,
                                                                  std::span<const std::string> claimed,
                                                                  const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, target); !checked) return std::unexpected(checked.error());
    Work work{account,
              messages,
              {},
              target.remote_id,
              std::nullopt,
              std::vector<std::optional<std::uint32_t>>(messages.size()),
              {},
              std::vector<bool>(messages.size(), false),
              std::set<std::string>(claimed.begin(), claimed.end()),
              std::vector<bool>(messages.size(), false),
              false};
    std::vector<std::string> mailboxes;  // in the order their first message came
    for (const auto& request : messages) {
        if (auto checked = check_folder_ref(account, request.message); !checked) return std::unexpected(checked.error());
        auto ref = decode_imap_ref(request.message.remote_id);
        if (!ref) return std::unexpected(ref.error());
        if (std::ranges::find(mailboxes, ref->mailbox) == mailboxes.end()) mailboxes.push_back(ref->mailbox);
        work.sources.push_back(std::move(*ref));
    }
    auto target_name = quoted(target.remote_id);
    if (!target_name) return std::unexpected(imap_error_to_provider(target_name.error()));

    // What an earlier attempt may have placed is looked for first, so that it is neither copied twice nor lost.
    std::vector<std::size_t> maybe_placed;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].maybe_placed) maybe_placed.push_back(i);
    if (!maybe_placed.empty()) {
        auto selected = open_selected_folder(account, target.remote_id, cancel);
        if (!selected) return std::unexpected(selected.error());
        if (auto found = find_in_target(work, selected->session.client(), selected->validity, maybe_placed); !found)
            return std::unexpected(found.error());
        work.target_validity = selected->validity;
    }

    for (const std::string& mailbox : mailboxes) {
        auto selected = open_selected_folder(account, mailbox, cancel);
        if (!selected) return std::unexpected(selected.error());
        ImapClient& client = selected->session.client();
        // Sources queued under another UIDVALIDITY are found again first: their UIDs name other messages now.
        std::vector<std::size_t> renumbered;
        std::set<std::uint32_t> standing;  // source UIDs of this mailbox's requests queued under its UIDVALIDITY
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (work.sources[i].mailbox != mailbox) continue;
            if (work.sources[i].validity != selected->validity) renumbered.push_back(i);
            else standing.insert(work.sources[i].uid);
        }
        if (!renumbered.empty()) {
            work.looked_for_or_removed = true;
            if (auto found = find_in_source(work, client, selected->validity, renumbered, standing); !found)
                return std::unexpected(found.error());
        }
        std::map<std::uint32_t, std::size_t> by_uid;  // source UID -> request
        std::vector<std::uint32_t> found_before;      // sources whose copy an earlier attempt made
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (work.sources[i].mailbox != mailbox || work.lost[i]) continue;
            if (work.sources[i].validity != selected->validity)
                return std::unexpected(ProviderError(ProviderError::Conflict{}));
            if (work.copies[i]) found_before.push_back(work.sources[i].uid);
            else if (!by_uid.emplace(work.sources[i].uid, i).second) work.lost[i] = true;
        }
        std::vector<std::uint32_t> uids;
        for (const auto& [uid, ignored] : by_uid) uids.push_back(uid);
        for (const std::string& set : compact_uid_sets(uids)) {
            // The set is of our making: it always reads (and one that did not would make every answer unbelieved).
            auto asked = expand_uid_set(set, uids.size()).value_or(std::vector<std::uint32_t>{});
            std::ranges::sort(asked);
            std::optional<std::uint32_t> validity = work.target_validity;
            auto answer = place_set(client, set, *target_name, move, uids.size(), validity);
            if (!answer) return std::unexpected(answer.error());
            // A target recreated between two sets: the earlier copies' UIDs name nothing there now.
            if (work.target_validity && validity != work.target_validity) {
                for (auto& copy : work.copies) copy.reset();
                work.taken.clear();
            }
            work.target_validity = validity;
            if (!validity || !names_only_ours(work, asked, by_uid, *validity, answer->pairs, answer->originals_left)) {
                // Nothing of an answer naming what was never asked is believed. Where the originals are still in
                // the source, none is removed, and every message of the set fails unverified: its copy, if the
                // server made one, is listed by the next read of the target.
                if (answer->originals_left || !answer->pairs.empty())
                    for (std::uint32_t uid : asked) work.unverified[by_uid.at(uid)] = true;
                continue;
            }
            std::vector<std::uint32_t> originals;
            for (const auto& [source, copy] : answer->pairs) {
                work.copies[by_uid.at(source)] = copy;
                work.taken.insert(copy);
                originals.push_back(source);
            }
            if (!answer->originals_left) continue;
            work.looked_for_or_removed = true;
            // Only the originals of the copies the server named are removed; one it named no copy of stays, and
            // fails unverified, as its copy cannot be told from another message.
            for (std::uint32_t uid : asked)
                if (!work.copies[by_uid.at(uid)]) work.unverified[by_uid.at(uid)] = true;
            if (auto removed = remove_originals(client, std::move(originals)); !removed)
                return std::unexpected(removed.error());
        }
        // The originals of copies an earlier attempt made and left (a COPY whose removal it never reached).
        if (move && !found_before.empty()) {
            if (auto removed = remove_originals(client, std::move(found_before)); !removed)
                return std::unexpected(removed.error());
        }
    }

    // Where the server's own answers named every copy, each believed (a source of the set asked, once; a new UID,
    // once, that no other message stands for and that the target had not given when its mark was taken, under the
    // mark's UIDVALIDITY), and nothing was looked for or removed besides, the copies are what the answers say: a UID
    // names one message for good, so the copy of a source's UID is the message queued under it, of its size and
    // Message-ID. A read-back of every copy would tell nothing more.
    if (vouched_by_answers(work, maybe_placed.empty())) {
        std::vector<ServerPlacement> placements(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            placements[i].placed = message_ref(account, target.remote_id, *work.target_validity, *work.copies[i]);
            placements[i].size = messages[i].size;
            placements[i].message_id = messages[i].message_id;
        }
        return placements;
    }

    // Every copy is read back from the target; what the answers left unplaced is looked for there.
    auto selected = open_selected_folder(account, target.remote_id, cancel);
    if (!selected) return std::unexpected(selected.error());
    if (work.target_validity != selected->validity) {
        for (auto& copy : work.copies) copy.reset();
        work.taken.clear();
    }
    std::vector<std::size_t> unplaced;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!work.copies[i]) unplaced.push_back(i);
    ImapClient& client = selected->session.client();
    if (!unplaced.empty()) {
        if (auto found = find_in_target(work, client, selected->validity, unplaced); !found)
            return std::unexpected(found.error());
    }
    std::vector<std::uint32_t> copies(work.taken.begin(), work.taken.end());
    auto listed = list_copies(client, copies);
    if (!listed) return std::unexpected(listed.error());
    std::vector<ServerPlacement> placements(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        placements[i].unverified = work.unverified[i] && !work.copies[i];
        // Not found again in its renumbered source: it stays there, and the item says the source changed.
        if (work.lost[i] && !work.copies[i]) placements[i].refused = ProviderError(ProviderError::Conflict{});
        if (!work.copies[i]) continue;
        auto copy = listed->find(*work.copies[i]);
        if (copy == listed->end()) continue;  // gone from the target again before it was read back
        placements[i].placed = message_ref(account, target.remote_id, selected->validity, *work.copies[i]);
        placements[i].size = copy->second.size;
        placements[i].message_id = copy->second.message_id;
    }
    return placements;
}

}  // namespace quillpost::imap
