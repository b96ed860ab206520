#include "mail/import.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "mail/content.hpp"
#include "mail/flag_names.hpp"
#include "mail/mailbox.hpp"
#include "mail/sync_round.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError permission_denied() { return ProviderError::Auth{contracts::AuthReason::PermissionDenied}; }

bool is_no_permission(const ClientError& error) {
    return error.kind == ClientError::Kind::No &&
           contracts::text::to_ascii_upper(error.text).find("[NOPERM]") != std::string::npos;
}

// A refused append: NOPERM denies the mailbox to later imports; any other failure leaves it unknown whether the
// server stored the message.
ProviderError append_failure(const ImapAccount& account, const std::string& mailbox, const ClientError& error) {
    if (is_no_permission(error)) {
        account.deny_append(mailbox);
        return permission_denied();
    }
    return contracts::protocol_error(texts::kAppendStatusUnknown);
}

// The UID that APPENDUID names for the one message appended, when it names the selected mailbox's UIDVALIDITY.
std::optional<std::uint32_t> appended_uid(const CommandResult& answer, std::uint32_t validity) {
    auto code = response_code(answer.completion.text);
    if (!code || !contracts::text::iequals_ascii(code->name, "APPENDUID")) return std::nullopt;
    const std::string_view arguments = code->arguments;
    const auto space = arguments.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto named_validity = parse_u32(arguments.substr(0, space));
    const auto uid = parse_u32(arguments.substr(space + 1));
    if (!named_validity || *named_validity != validity || !uid || *uid == 0) return std::nullopt;
    return uid;
}

}  // namespace

std::optional<std::string> quoted_internal_date(const contracts::DateTime& at) {
    const auto civil = at.civil();
    if (civil.year < 1 || civil.year > 9999) return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof text, "\"%02u-%s-%04d %02u:%02u:%02u +0000\"", unsigned{civil.day},
                  kMonthNames[civil.month - 1].data(), static_cast<int>(civil.year), unsigned{civil.hour},
                  unsigned{civil.minute}, unsigned{civil.second});
    return std::string(text);
}

ProviderResult<CopySearch> find_message_by_fingerprint(const ImapAccount& account, std::string_view mailbox,
                                                       std::uint64_t size, const contracts::Fingerprint& fingerprint,
                                                       const CopyFilter& filter, const contracts::CancelToken& cancel) {
    auto selected = open_selected_folder(account, mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    ImapClient& client = selected->session.client();
    auto found = search_all_uids(client);
    if (!found) return std::unexpected(found.error());
    const std::vector<std::uint32_t> all = std::move(*found);
    CopySearch search;
    if (!all.empty()) search.last_uid = all.back();
    const std::vector<std::uint32_t> uids(std::ranges::upper_bound(all, filter.above_uid), all.end());
    std::size_t candidates = 0;
    for (std::size_t start = 0; start < uids.size(); start += kFetchChunk) {
        const auto chunk = std::span(uids).subspan(start, std::min(kFetchChunk, uids.size() - start));
        auto answer = client.run("UID FETCH " + uid_set(chunk) + " (UID RFC822.SIZE FLAGS)");
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        for (auto& response : answer->untagged) {
            auto items = read_fetch(response);
            if (!items || items->size != size) continue;
            if (++candidates > kFingerprintCandidateLimit) {
                return std::unexpected(contracts::protocol_error(texts::kTooManyCandidates));
            }
            if (!items->uid) return std::unexpected(contracts::protocol_error(texts::kOmittedUid));
            // A size reported for a message outside the chunk is news of another client, not a candidate.
            if (!std::ranges::binary_search(chunk, *items->uid)) continue;
            if (read_flags(items->flags).flags.deleted) continue;
            const std::string remote_id = encode_imap_ref(mailbox, selected->validity, *items->uid);
            if (std::ranges::find(filter.claimed, remote_id) != filter.claimed.end()) continue;
            auto body = fetch_uid_body(selected->session, *items->uid);
            if (!body) {
                // Expunged by another client between the size fetch and this one.
                if (body.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
                return std::unexpected(body.error());
            }
            if (contracts::Fingerprint::of(body->view()) == fingerprint) {
                search.found = message_ref(account, mailbox, selected->validity, *items->uid);
                return search;
            }
        }
    }
    return search;
}

ProviderResult<contracts::ImportOutcome> imap_import_message(const ImapAccount& account,
                                                             const contracts::RemoteRef& folder,
                                                             const contracts::ImportRequest& request,
                                                             const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    const std::string_view bytes = request.mime.view();
    if (bytes.size() > kImportSizeLimit) return std::unexpected(ProviderError(ProviderError::TooLarge{kImportSizeLimit}));
    if (contracts::Fingerprint::of(bytes) != request.fingerprint) {
        return std::unexpected(contracts::protocol_error(texts::kImportFingerprintMismatch));
    }

    auto appends = account.append_lock(cancel);
    if (!appends) return std::unexpected(ProviderError(ProviderError::Network{texts::kOperationFailed}));
    const std::string& mailbox = folder.remote_id;
    if (account.append_denied(mailbox)) return std::unexpected(permission_denied());

    for (const auto& keyword : request.keywords) {
        if (!is_valid_keyword(keyword)) return std::unexpected(contracts::protocol_error(texts::kInvalidKeyword));
    }
    auto name = quoted(mailbox);
    if (!name) return std::unexpected(imap_error_to_provider(name.error()));
    std::string head = "APPEND " + *name + " " + append_flag_list(request.flags, request.keywords);
    if (auto date = quoted_internal_date(request.received_at)) head += " " + *date;

    // Where an earlier attempt may have stored the message, the mailbox is searched for it first. On a first attempt
    // only the mailbox's next UID is learnt, from the selection that the append then uses: a copy already there is
    // some other message, however alike, and taking it for this one would lose this one once its source is deleted.
    // The server names the new message's UID (UIDPLUS), so no search follows; one of the whole mailbox before and
    // after every append made a move of many messages into a large folder quadratic.
    std::uint32_t last_uid = 0;
    if (request.may_exist) {
        const CopyFilter earlier{0U, request.claimed};
        auto existing = find_message_by_fingerprint(account, mailbox, bytes.size(), request.fingerprint, earlier, cancel);
        if (!existing) return std::unexpected(existing.error());
        if (existing->found) return contracts::ImportExisting{std::move(*existing->found)};
        last_uid = existing->last_uid;
        // Its own session, dropped before the verification opens the next.
        auto session = account.open_imap_session(cancel);
        if (!session) return std::unexpected(session.error());
        auto appended = session->client().run_with_literal(head, bytes);
        if (!appended) return std::unexpected(append_failure(account, mailbox, appended.error()));
    } else {
        auto selected = open_selected_folder(account, mailbox, cancel);
        if (!selected) return std::unexpected(selected.error());
        if (selected->uidnext) {
            last_uid = *selected->uidnext - 1;
        } else {
            // A selection that announced no UIDNEXT: the highest UID there is the last one.
            auto all = search_all_uids(selected->session.client());
            if (!all) return std::unexpected(all.error());
            if (!all->empty()) last_uid = all->back();
        }
        auto appended = selected->session.client().run_with_literal(head, bytes);
        if (!appended) return std::unexpected(append_failure(account, mailbox, appended.error()));
        // Believed only where it names a UID the mailbox had not given before the append and no other message
        // stands for; any other answer is passed over, and the message is read back by its content.
        if (auto uid = appended_uid(*appended, selected->validity); uid && *uid > last_uid) {
            auto ref = message_ref(account, mailbox, selected->validity, *uid);
            if (std::ranges::find(request.claimed, ref.remote_id) == request.claimed.end())
                return contracts::ImportStored{std::move(ref)};
        }
    }

    const CopyFilter appended{last_uid, request.claimed};
    auto stored = find_message_by_fingerprint(account, mailbox, bytes.size(), request.fingerprint, appended, cancel);
    if (!stored) return std::unexpected(stored.error());
    if (!stored->found) return std::unexpected(contracts::protocol_error(texts::kAppendedMessageMissing));
    return contracts::ImportStored{std::move(*stored->found)};
}

namespace {

// What one MULTIAPPEND carries at most: the server holds every literal of the command until its end.
constexpr std::size_t kAppendChunkMessages = 256;
constexpr std::uint64_t kAppendChunkBytes = 16 * 1024 * 1024;

// The UIDs that APPENDUID names for the messages of one MULTIAPPEND, in their order, when it names the selected
// mailbox's UIDVALIDITY and one UID for each.
std::optional<std::vector<std::uint32_t>> appended_uids(const CommandResult& answer, std::uint32_t validity,
                                                        std::size_t count) {
    auto code = response_code(answer.completion.text);
    if (!code || !contracts::text::iequals_ascii(code->name, "APPENDUID")) return std::nullopt;
    const std::string_view arguments = code->arguments;
    const auto space = arguments.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto named_validity = parse_u32(arguments.substr(0, space));
    if (!named_validity || *named_validity != validity) return std::nullopt;
    auto uids = expand_uid_set(arguments.substr(space + 1), count);
    if (!uids || uids->size() != count || std::ranges::find(*uids, 0U) != uids->end()) return std::nullopt;
    return uids;
}

// The APPEND arguments of one message after the mailbox's name: its flags and, where IMAP can write it, its date.
std::string append_arguments(const contracts::ImportRequest& request) {
    std::string arguments = append_flag_list(request.flags, request.keywords);
    if (auto date = quoted_internal_date(request.received_at)) arguments += " " + *date;
    return arguments;
}

// The Message-ID of a message's header as one plain <left@right> (without its brackets), when it reads as exactly
// that; empty otherwise (no such field, several ids, comments), when nothing is told from it.
std::string plain_message_id(std::string_view mime) {
    std::size_t at = 0;
    while (at < mime.size()) {
        std::size_t end = mime.find('\n', at);
        if (end == std::string_view::npos) end = mime.size();
        std::string_view line = mime.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return {};  // the end of the header
        constexpr std::string_view kName = "message-id:";
        if (line.size() >= kName.size() && contracts::text::iequals_ascii(line.substr(0, kName.size()), kName)) {
            std::string value(line.substr(kName.size()));
            for (std::size_t next = end + 1; next < mime.size() && (mime[next] == ' ' || mime[next] == '\t');) {
                std::size_t stop = mime.find('\n', next);
                if (stop == std::string_view::npos) stop = mime.size();
                std::string_view more = mime.substr(next, stop - next);
                if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
                value += more;
                next = stop + 1;
            }
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            if (first == std::string::npos || value[first] != '<' || value[last] != '>') return {};
            std::string id = value.substr(first + 1, last - first - 1);
            if (id.find_first_of("<>()\" \t") != std::string::npos || id.find('@') == std::string::npos) return {};
            return id;
        }
        at = end + 1;
    }
    return {};
}

// The Message-ID of an ENVELOPE list (its tenth member) as written, without angle brackets; empty for NIL.
std::string envelope_id(const Token& envelope) {
    if (envelope.kind != Token::Kind::List || envelope.items.size() < 10) return {};
    const Token& id = envelope.items[9];
    if (id.kind != Token::Kind::String && id.kind != Token::Kind::Atom) return {};
    std::string_view text = id.text;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// Where earlier attempts of several imports may have stored their messages: the mailbox listed once (UID, size,
// flags and Message-ID), then the candidates of every repeat's size read together in a few ranged FETCHes and each
// compared by fingerprint, where one import each listed the whole mailbox again and a candidate took a FETCH of its
// own. A candidate the server lists under another Message-ID than the
// message's own plain one is not read; a copy a claim names, or one an earlier request took, stands for none.
// found[i] is the copy of requests[i] when it is already there.
[[nodiscard]] ProviderResult<std::vector<std::optional<contracts::RemoteRef>>> find_earlier_copies(
    const ImapAccount& account, std::string_view mailbox, std::span<const contracts::ImportRequest> requests,
    const contracts::CancelToken& cancel) {
    auto selected = open_selected_folder(account, mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    ImapClient& client = selected->session.client();
    auto all = search_all_uids(client);
    if (!all) return std::unexpected(all.error());
    struct Listed {
        std::uint64_t size = 0;
        std::string message_id;
    };
    std::map<std::uint32_t, Listed> listed;
    for (std::size_t start = 0; start < all->size(); start += kFetchChunk) {
        const auto chunk = std::span(*all).subspan(start, std::min(kFetchChunk, all->size() - start));
        auto answer = client.run("UID FETCH " + uid_set(chunk) + " (UID RFC822.SIZE FLAGS ENVELOPE)");
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        for (auto& response : answer->untagged) {
            std::string message_id;
            if (response.tokens.size() >= 3 && response.tokens[2].kind == Token::Kind::List) {
                const auto& items = response.tokens[2].items;
                for (std::size_t i = 0; i + 1 < items.size(); i += 2)
                    if (items[i].is_atom("ENVELOPE")) message_id = envelope_id(items[i + 1]);
            }
            auto items = read_fetch(response);
            if (!items || !items->uid || !items->size || !std::ranges::binary_search(chunk, *items->uid)) continue;
            if (read_flags(items->flags).flags.deleted) continue;
            listed[*items->uid] = Listed{*items->size, std::move(message_id)};
        }
    }
    // Each repeat's candidates in UID order, and every candidate of them all read in a few ranged FETCHes, each
    // once whichever repeats it may be.
    std::vector<std::vector<std::uint32_t>> candidates(requests.size());
    std::set<std::uint32_t> to_read;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        if (!request.may_exist) continue;
        const std::string wanted = plain_message_id(request.mime.view());
        for (const auto& [uid, copy] : listed) {
            if (copy.size != request.mime.size()) continue;
            if (!wanted.empty() && !copy.message_id.empty() && !contracts::text::iequals_ascii(copy.message_id, wanted))
                continue;
            const std::string remote_id = encode_imap_ref(mailbox, selected->validity, uid);
            if (std::ranges::find(request.claimed, remote_id) != request.claimed.end()) continue;
            if (candidates[i].size() == kFingerprintCandidateLimit)
                return std::unexpected(contracts::protocol_error(texts::kTooManyCandidates));
            candidates[i].push_back(uid);
            to_read.insert(uid);
        }
    }
    const std::vector<std::uint32_t> uids(to_read.begin(), to_read.end());
    std::map<std::uint32_t, std::uint64_t> sizes;
    for (std::uint32_t uid : uids) sizes.emplace(uid, listed.at(uid).size);
    std::map<std::uint32_t, contracts::Fingerprint> prints;
    std::optional<ProviderError> failed;
    auto read = fetch_listed_bodies(client, uids, sizes, [&](std::size_t at, ProviderResult<contracts::MessageBytes> body) {
        if (body) {
            prints.emplace(uids[at], contracts::Fingerprint::of(body->view()));
        } else if (body.error().kind() != contracts::ProviderErrorKind::NotFound && !failed) {
            failed = std::move(body.error());  // a copy expunged meanwhile is no candidate; anything else fails
        }
    });
    if (!read) return std::unexpected(read.error());
    if (failed) return std::unexpected(std::move(*failed));
    std::vector<std::optional<contracts::RemoteRef>> found(requests.size());
    std::set<std::uint32_t> taken;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        for (std::uint32_t uid : candidates[i]) {
            const auto print = prints.find(uid);
            if (taken.contains(uid) || print == prints.end() || print->second != requests[i].fingerprint) continue;
            found[i] = message_ref(account, std::string(mailbox), selected->validity, uid);
            taken.insert(uid);
            break;
        }
    }
    return found;
}

}  // namespace

ProviderResult<std::vector<contracts::ImportOutcome>> imap_import_messages(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
    const contracts::CancelToken& cancel) {
    std::vector<contracts::ImportOutcome> outcomes;
    const auto one_by_one = [&]() -> ProviderResult<std::vector<contracts::ImportOutcome>> {
        for (std::size_t i = outcomes.size(); i < requests.size(); ++i) {
            auto imported = imap_import_message(account, folder, requests[i], cancel);
            if (!imported) {
                if (outcomes.empty()) return std::unexpected(std::move(imported.error()));
                break;
            }
            outcomes.push_back(std::move(*imported));
        }
        return std::move(outcomes);
    };
    // A batch of one is the single import. Repeats among several are looked for together first, and what is not
    // found goes on as first imports: it is not in the mailbox.
    if (requests.size() < 2) return one_by_one();
    if (std::ranges::any_of(requests, [](const auto& r) { return r.may_exist; })) {
        if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
        std::vector<std::optional<contracts::RemoteRef>> found;
        {
            auto appends = account.append_lock(cancel);
            if (!appends) return std::unexpected(ProviderError(ProviderError::Network{texts::kOperationFailed}));
            auto earlier = find_earlier_copies(account, folder.remote_id, requests, cancel);
            if (!earlier) return std::unexpected(earlier.error());
            found = std::move(*earlier);
        }
        std::vector<contracts::ImportRequest> fresh;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (found[i]) continue;
            contracts::ImportRequest first = requests[i];
            first.may_exist = false;
            for (const auto& copy : found)
                if (copy) first.claimed.push_back(copy->remote_id);
            fresh.push_back(std::move(first));
        }
        std::vector<contracts::ImportOutcome> appended;
        if (!fresh.empty()) {
            auto sent = imap_import_messages(account, folder, fresh, cancel);
            if (!sent && std::ranges::none_of(found, [](const auto& copy) { return copy.has_value(); }))
                return std::unexpected(std::move(sent.error()));
            if (sent) appended = std::move(*sent);
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (found[i]) {
                outcomes.push_back(contracts::ImportExisting{std::move(*found[i])});
            } else if (next < appended.size()) {
                outcomes.push_back(std::move(appended[next++]));
            } else {
                break;  // the rest stay unanswered, as a call cut short leaves them
            }
        }
        if (outcomes.empty()) return std::unexpected(contracts::protocol_error(texts::kAppendedMessageMissing));
        return outcomes;
    }
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    // Only the requests before the first that cannot be sent go: that one fails alone, on its own import.
    std::size_t sendable = 0;
    for (; sendable < requests.size(); ++sendable) {
        const auto& request = requests[sendable];
        const std::string_view bytes = request.mime.view();
        if (bytes.size() > kImportSizeLimit || contracts::Fingerprint::of(bytes) != request.fingerprint) break;
        if (!std::ranges::all_of(request.keywords, [](const std::string& k) { return is_valid_keyword(k); })) break;
    }
    if (sendable == 0) return one_by_one();
    requests = requests.first(sendable);

    const std::string& mailbox = folder.remote_id;
    auto name = quoted(mailbox);
    if (!name) return std::unexpected(imap_error_to_provider(name.error()));
    {
        auto appends = account.append_lock(cancel);
        if (!appends) return std::unexpected(ProviderError(ProviderError::Network{texts::kOperationFailed}));
        if (account.append_denied(mailbox)) return std::unexpected(permission_denied());
        auto selected = open_selected_folder(account, mailbox, cancel);
        if (!selected) return std::unexpected(selected.error());
        ImapClient& client = selected->session.client();
        const bool multiple = client.offers("MULTIAPPEND");
        const bool non_synchronising = client.offers("LITERAL+");
        // The UIDs an APPENDUID may name: above every one the mailbox gave before, each once.
        std::uint32_t given = selected->uidnext ? *selected->uidnext - 1 : 0;
        if (!selected->uidnext) {
            auto all = search_all_uids(client);
            if (!all) return std::unexpected(all.error());
            if (!all->empty()) given = all->back();
        }
        for (std::size_t start = 0; start < requests.size();) {
            if (cancel.stop_requested()) break;
            std::size_t end = start;
            std::uint64_t bytes = 0;
            while (end < requests.size() && (end == start || (multiple && end - start < kAppendChunkMessages &&
                                                              bytes + requests[end].mime.size() <= kAppendChunkBytes))) {
                bytes += requests[end].mime.size();
                ++end;
            }
            std::vector<std::string> parts;
            std::vector<std::string_view> literals;
            for (std::size_t i = start; i < end; ++i) {
                parts.push_back((i == start ? "APPEND " + *name + " " : std::string(" ")) + append_arguments(requests[i]));
                literals.push_back(requests[i].mime.view());
            }
            auto appended = client.run_with_literals(parts, literals, non_synchronising);
            if (!appended) {
                if (outcomes.empty()) return std::unexpected(append_failure(account, mailbox, appended.error()));
                return outcomes;
            }
            auto uids = appended_uids(*appended, selected->validity, end - start);
            // Without a usable APPENDUID the copies are not known by their UIDs: the rest go on their own imports,
            // which find what this one stored. One naming a UID given before or twice, or one another message
            // stands for, is not usable.
            if (uids) {
                std::vector<std::uint32_t> sorted = *uids;
                std::ranges::sort(sorted);
                const bool fresh = sorted.front() > given && std::ranges::adjacent_find(sorted) == sorted.end();
                const bool unclaimed = std::ranges::none_of(*uids, [&](std::uint32_t uid) {
                    const std::string id = encode_imap_ref(mailbox, selected->validity, uid);
                    return std::ranges::any_of(requests.subspan(start, end - start), [&](const auto& request) {
                        return std::ranges::find(request.claimed, id) != request.claimed.end();
                    });
                });
                if (!fresh || !unclaimed) uids.reset();
                else given = sorted.back();
            }
            if (!uids) break;
            for (std::uint32_t uid : *uids)
                outcomes.push_back(contracts::ImportStored{message_ref(account, mailbox, selected->validity, uid)});
            start = end;
        }
    }
    if (outcomes.size() == requests.size() || cancel.stop_requested()) return outcomes;
    // What this call appended without naming it is found among the new UIDs by its content.
    for (std::size_t i = outcomes.size(); i < requests.size(); ++i) {
        contracts::ImportRequest again = requests[i];
        again.may_exist = true;
        for (const auto& outcome : outcomes) again.claimed.push_back(outcome.remote().remote_id);
        auto imported = imap_import_message(account, folder, again, cancel);
        if (!imported) break;
        outcomes.push_back(std::move(*imported));
    }
    if (outcomes.empty()) return std::unexpected(contracts::protocol_error(texts::kAppendedMessageMissing));
    return outcomes;
}

}  // namespace quillpost::imap
