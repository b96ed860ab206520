#include "mail/content.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>

#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError not_found() { return ProviderError::NotFound{}; }

// The items that the server sent for `uid`, merged over its responses; none when it sent nothing for it. Other
// UIDs and responses without a UID are passed over.
[[nodiscard]] ProviderResult<std::optional<FetchItems>> fetch_one(ImapSession& session, std::uint32_t uid,
                                                                  std::string_view items,
                                                                  const AnswerBounds& bounds = {}) {
    auto answer = session.client().run("UID FETCH " + std::to_string(uid) + " " + std::string(items), std::nullopt, bounds);
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    std::optional<FetchItems> found;
    for (auto& response : answer->untagged) {
        auto read = read_fetch(response);
        if (!read || read->uid != uid) continue;
        if (found) {
            found->merge(std::move(*read));
        } else {
            found = std::move(*read);
        }
    }
    return found;
}

contracts::DateTime received_or_now(const ImapAccount& account, const FetchItems& items) {
    if (items.internal_date) {
        if (auto parsed = parse_internal_date(*items.internal_date)) return *parsed;
    }
    return account.now();
}

[[nodiscard]] ProviderResult<ImapRef> checked_ref(const ImapAccount& account, const contracts::RemoteRef& message) {
    if (auto checked = check_folder_ref(account, message); !checked) return std::unexpected(checked.error());
    return decode_imap_ref(message.remote_id);
}

}  // namespace

ProviderResult<contracts::MessageBytes> fetch_uid_body(ImapSession& session, std::uint32_t uid) {
    // The size is not asked first: the answer may hold one message of at most the size limit.
    auto items = fetch_one(session, uid, "(UID BODY.PEEK[])", AnswerBounds::messages(kMessageSizeLimit, 1));
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(not_found());
    if (!(*items)->body) return std::unexpected(contracts::protocol_error(texts::kOmittedBody));
    return contracts::MessageBytes(std::move(*(*items)->body));
}

ProviderResult<contracts::MessageBytes> imap_fetch_raw_message(const ImapAccount& account,
                                                               const contracts::RemoteRef& message,
                                                               const contracts::CancelToken& cancel) {
    auto ref = checked_ref(account, message);
    if (!ref) return std::unexpected(ref.error());
    auto selected = open_selected_folder(account, ref->mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    if (selected->validity != ref->validity) return std::unexpected(not_found());
    return fetch_uid_body(selected->session, ref->uid);
}

namespace {

// The positions in the batch that ask for each UID of one mailbox (a reference may be asked for twice).
using Wanted = std::map<std::uint32_t, std::vector<std::size_t>>;

// Of the UIDs the body FETCH did not answer, those still in the mailbox: the server left out what it was asked for.
[[nodiscard]] ProviderResult<std::vector<std::uint32_t>> still_listed(ImapClient& client,
                                                                      std::span<const std::uint32_t> unanswered) {
    if (unanswered.empty()) return std::vector<std::uint32_t>{};
    return search_uids(client, unanswered);
}

constexpr std::size_t kBodyRun = 100;
// A FETCH of whole messages asks for at most this many, of at most this many announced bytes in all (a single larger
// one alone). The answer is taken in message by message, and each command is a round trip and a search of the
// mailbox for the server: 1,000 short messages took half again as long in ten commands as in one.
constexpr std::size_t kRawBodyRun = 1000;
constexpr std::uint64_t kRawBodyRunBytes = 8ull << 20;

// Whether a read may ask once more for the messages its FETCH passed over.
enum class Look : std::uint8_t { First, Second };

// The sizes of UIDs of one mailbox as the caller knows them, each at most kMessageSizeLimit.
using KnownSizes = std::map<std::uint32_t, std::uint64_t>;

// The wanted UIDs of the selected mailbox (ascending): the sizes of those not in `known` first, in compact sets, so
// that a message past the limit is answered TooLarge without its literal ending the connection and one another
// client expunged costs nothing more; then the bodies of the others, kRawBodyRun and kRawBodyRunBytes at most to a
// command, as they arrive. A message that neither answer named and a search does not find either is NotFound.
// `sizes_wrong` is set when a body FETCH bounded by sizes from `known` failed on those bounds: a size was wrong, and
// the connection is gone.
[[nodiscard]] ProviderResult<void> fetch_bodies(ImapClient& client, const Wanted& wanted,
                                                std::span<const std::uint32_t> uids,
                                                const contracts::RawMessageSink& deliver, Look look = Look::First,
                                                const KnownSizes* known = nullptr, bool* sizes_wrong = nullptr) {
    const auto deliver_all = [&](std::uint32_t uid, const auto& make) {
        for (std::size_t index : wanted.at(uid)) deliver(index, make());
    };
    std::map<std::uint32_t, std::uint64_t> readable;  // UID to its announced size
    std::vector<std::uint32_t> answered;              // a body delivered, or TooLarge
    std::vector<std::uint32_t> unsized;               // the UIDs whose sizes are asked for
    for (std::uint32_t uid : uids) {
        const auto size = known != nullptr ? known->find(uid) : KnownSizes::const_iterator{};
        if (known != nullptr && size != known->end()) {
            readable.emplace(uid, size->second);
        } else {
            unsized.push_back(uid);
        }
    }
    for (const std::string& set : compact_uid_sets(unsized)) {
        auto sizes = client.run("UID FETCH " + set + " (UID RFC822.SIZE)");
        if (!sizes) return std::unexpected(imap_error_to_provider(sizes.error()));
        for (auto& response : sizes->untagged) {
            auto items = read_fetch(response);
            if (!items || !items->uid || !std::ranges::binary_search(unsized, *items->uid) || !items->size) continue;
            if (std::ranges::find(answered, *items->uid) != answered.end() || readable.contains(*items->uid)) continue;
            if (*items->size > kMessageSizeLimit) {
                answered.push_back(*items->uid);
                deliver_all(*items->uid, [] {
                    return ProviderResult<contracts::MessageBytes>(
                        std::unexpected(ProviderError(ProviderError::TooLarge{kMessageSizeLimit})));
                });
            } else {
                readable.emplace(*items->uid, *items->size);
            }
        }
    }

    std::vector<std::uint32_t> run;
    std::uint64_t announced = 0;
    // The bodies delivered so far, each once, however often the server sends it.
    std::unordered_set<std::uint32_t> delivered;
    const auto read_run = [&]() -> ProviderResult<void> {
        if (run.empty()) return {};
        std::function<void(Response&)> each = [&](Response& response) {
            auto items = read_fetch(response);
            if (!items || !items->uid || !items->body || !std::ranges::binary_search(run, *items->uid)) return;
            if (!delivered.insert(*items->uid).second) return;
            answered.push_back(*items->uid);
            const contracts::MessageBytes bytes(std::move(*items->body));
            for (std::size_t index : wanted.at(*items->uid)) deliver(index, bytes);
        };
        // The answer may carry the bodies the sizes announced, one literal each, and not more.
        auto bodies = client.run_streamed("UID FETCH " + uid_set(run) + " (UID BODY.PEEK[])", each, std::nullopt,
                                          AnswerBounds::messages(announced, run.size()));
        if (!bodies) {
            const bool bounded_by_known =
                known != nullptr && std::ranges::any_of(run, [&](std::uint32_t uid) { return known->contains(uid); });
            if (sizes_wrong != nullptr && bounded_by_known &&
                (bodies.error().kind == ClientError::Kind::TooLarge ||
                 bodies.error().kind == ClientError::Kind::Excessive))
                *sizes_wrong = true;
            return std::unexpected(imap_error_to_provider(bodies.error()));
        }
        run.clear();
        announced = 0;
        return {};
    };
    for (const auto& [uid, size] : readable) {
        if (!run.empty() && (run.size() == kRawBodyRun || announced + size > kRawBodyRunBytes)) {
            if (auto read = read_run(); !read) return read;
        }
        run.push_back(uid);
        announced += size;
    }
    if (auto read = read_run(); !read) return read;

    std::ranges::sort(answered);
    std::vector<std::uint32_t> unanswered;
    std::ranges::set_difference(uids, answered, std::back_inserter(unanswered));
    auto listed = still_listed(client, unanswered);
    if (!listed) return std::unexpected(listed.error());
    // A message another session added just before the FETCH may be unknown to this one until the server reports the
    // mailbox's new size, which it may do only as that command ends: the FETCH passes it over, the SEARCH after it
    // finds it. Asked once more, such a message is answered; only a server that still leaves it out omits it.
    if (look == Look::First) {
        std::vector<std::uint32_t> again;
        std::ranges::set_intersection(unanswered, *listed, std::back_inserter(again));
        if (!again.empty()) {
            auto second = fetch_bodies(client, wanted, again, deliver, Look::Second);
            if (!second) return second;
        }
        for (std::uint32_t uid : unanswered) {
            if (std::ranges::binary_search(*listed, uid)) continue;
            deliver_all(uid, [] {
                return ProviderResult<contracts::MessageBytes>(
                    std::unexpected(ProviderError(ProviderError::NotFound{})));
            });
        }
        return {};
    }
    for (std::uint32_t uid : unanswered) {
        if (std::ranges::binary_search(*listed, uid)) {
            deliver_all(uid, [] {
                return ProviderResult<contracts::MessageBytes>(
                    std::unexpected(contracts::protocol_error(texts::kOmittedBody)));
            });
        } else {
            deliver_all(uid, [] {
                return ProviderResult<contracts::MessageBytes>(
                    std::unexpected(ProviderError(ProviderError::NotFound{})));
            });
        }
    }
    return {};
}

}  // namespace

ProviderResult<void> fetch_listed_bodies(ImapClient& client, std::span<const std::uint32_t> uids,
                                         const std::map<std::uint32_t, std::uint64_t>& sizes,
                                         const contracts::RawMessageSink& deliver) {
    Wanted wanted;
    KnownSizes known;
    for (std::size_t i = 0; i < uids.size(); ++i) {
        wanted[uids[i]].push_back(i);
        // One past the limit is not taken on trust: the server's own answer says whether it is too large.
        if (auto size = sizes.find(uids[i]); size != sizes.end() && size->second > 0 && size->second <= kMessageSizeLimit)
            known.emplace(uids[i], size->second);
    }
    return fetch_bodies(client, wanted, uids, deliver, Look::First, &known);
}

ProviderResult<void> imap_fetch_raw_messages(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                             const contracts::RawMessageSink& deliver,
                                             const contracts::CancelToken& cancel,
                                             std::span<const std::uint64_t> sizes, bool readied) {
    // Every reference is checked before the first request; the mailboxes keep the order they first appear in.
    std::vector<ImapRef> refs;
    std::vector<std::string> mailboxes;
    for (const auto& message : messages) {
        auto ref = checked_ref(account, message);
        if (!ref) return std::unexpected(ref.error());
        if (std::ranges::find(mailboxes, ref->mailbox) == mailboxes.end()) mailboxes.push_back(ref->mailbox);
        refs.push_back(std::move(*ref));
    }
    // The positions delivered so far: a read taken up again after a wrong size asks only for the others.
    std::vector<bool> delivered(refs.size(), false);
    const contracts::RawMessageSink note = [&](std::size_t index, ProviderResult<contracts::MessageBytes> result) {
        delivered[index] = true;
        deliver(index, std::move(result));
    };
    for (const auto& mailbox : mailboxes) {
        // The sizes known for this mailbox's UIDs. One past the limit is not taken on trust: the server's own
        // answer says whether such a message is too large.
        KnownSizes known;
        for (std::size_t i = 0; i < refs.size() && i < sizes.size(); ++i) {
            if (refs[i].mailbox != mailbox || sizes[i] == 0 || sizes[i] > kMessageSizeLimit) continue;
            auto& size = known[refs[i].uid];
            size = std::max(size, sizes[i]);
        }
        bool sizes_wrong = false;
        for (int attempt = 0;; ++attempt) {
            // A selection made ahead (the user chose the whole folder, or the export readied it while storing its
            // jobs) serves the first attempt once; a read taken up again selects the mailbox anew.
            const bool ahead = readied && attempt == 0;
            if (ahead && !account.wait_until_readied(cancel))
                return std::unexpected(ProviderError(ProviderError::Network{texts::kOperationFailed}));
            auto selected = open_selected_folder(account, mailbox, cancel, SelectRefusal::Retry,
                                                 ahead ? kReadiedSelection : std::string_view());
            if (Selection* kept = selected ? selected->session.client().selection() : nullptr;
                kept != nullptr && selected->continued) {
                kept->continued_by.clear();
            }
            // A mailbox that another client deleted holds none of its messages any more: each is its own NotFound.
            if (!selected && selected.error().kind() == contracts::ProviderErrorKind::NotFound) {
                for (std::size_t i = 0; i < refs.size(); ++i) {
                    if (refs[i].mailbox == mailbox && !delivered[i]) note(i, std::unexpected(not_found()));
                }
                break;
            }
            if (!selected) return std::unexpected(selected.error());
            // Only this SELECT's UIDVALIDITY says what the UIDs mean now: a reference made under another one names
            // a message of a mailbox that is gone, whatever now carries its UID.
            Wanted wanted;
            for (std::size_t i = 0; i < refs.size(); ++i) {
                if (refs[i].mailbox != mailbox || delivered[i]) continue;
                if (refs[i].validity != selected->validity) {
                    note(i, std::unexpected(not_found()));
                    continue;
                }
                wanted[refs[i].uid].push_back(i);
            }
            std::vector<std::uint32_t> uids;
            for (const auto& [uid, indices] : wanted) uids.push_back(uid);
            // A size the caller knew that proved wrong ended the connection: the rest is read again once, with the
            // sizes asked of the server.
            const bool trusted = attempt == 0 && !known.empty();
            auto read = fetch_bodies(selected->session.client(), wanted, uids, note, Look::First,
                                     trusted ? &known : nullptr, &sizes_wrong);
            if (read) break;
            if (!trusted || !sizes_wrong) return std::unexpected(read.error());
        }
    }
    return {};
}

ProviderResult<std::vector<contracts::SourceStanding>> imap_check_sources_unchanged(
    const ImapAccount& account, std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) {
    using contracts::SourceStanding;
    std::vector<ImapRef> refs;
    std::vector<std::string> mailboxes;
    for (const auto& message : messages) {
        auto ref = checked_ref(account, message);
        if (!ref) return std::unexpected(ref.error());
        if (std::ranges::find(mailboxes, ref->mailbox) == mailboxes.end()) mailboxes.push_back(ref->mailbox);
        refs.push_back(std::move(*ref));
    }
    std::vector<SourceStanding> standing(refs.size(), SourceStanding::Gone);
    for (const auto& mailbox : mailboxes) {
        auto selected = open_selected_folder(account, mailbox, cancel);
        if (!selected && selected.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!selected) return std::unexpected(selected.error());
        std::vector<std::uint32_t> asked;
        for (const auto& ref : refs)
            if (ref.mailbox == mailbox && ref.validity == selected->validity) asked.push_back(ref.uid);
        if (asked.empty()) continue;
        std::ranges::sort(asked);
        asked.erase(std::ranges::unique(asked).begin(), asked.end());
        auto held = search_uids(selected->session.client(), asked);
        if (!held) return std::unexpected(held.error());
        for (std::size_t i = 0; i < refs.size(); ++i)
            if (refs[i].mailbox == mailbox && refs[i].validity == selected->validity &&
                std::ranges::binary_search(*held, refs[i].uid))
                standing[i] = SourceStanding::Unchanged;
    }
    return standing;
}

ProviderResult<contracts::MessageBytes> imap_fetch_partial_message(const ImapAccount& account,
                                                                   const contracts::RemoteRef& message,
                                                                   std::string_view part_id,
                                                                   const contracts::CancelToken& cancel) {
    auto whole = imap_fetch_raw_message(account, message, cancel);
    if (!whole) return std::unexpected(whole.error());
    auto part = mime::read_mime_part(whole->bytes(), part_id);
    if (!part) return std::unexpected(part.error());
    return contracts::MessageBytes(std::move(*part));
}

ProviderResult<contracts::MessageState> imap_fetch_message_states(const ImapAccount& account,
                                                                  const contracts::RemoteRef& message,
                                                                  const contracts::CancelToken& cancel) {
    auto bytes = imap_fetch_raw_message(account, message, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    auto ref = decode_imap_ref(message.remote_id);
    if (!ref) return std::unexpected(ref.error());
    auto selected = open_selected_folder(account, ref->mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    // The bytes were read a moment ago under the reference's UIDVALIDITY: a change now is a race, not a loss.
    if (selected->validity != ref->validity) return std::unexpected(ProviderError(ProviderError::Conflict{}));
    auto items = fetch_one(selected->session, ref->uid, "(UID FLAGS INTERNALDATE)");
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(not_found());
    auto reading = read_flags((*items)->flags);
    contracts::MessageState state;
    state.mime = std::move(*bytes);
    state.received_at = received_or_now(account, **items);
    state.flags = reading.flags;
    state.keywords = std::move(reading.keywords);
    return state;
}

ProviderResult<std::vector<contracts::MessageSummary>> imap_fetch_summaries(const ImapAccount& account,
                                                                           const contracts::RemoteRef& folder,
                                                                           std::span<const std::string> remote_ids,
                                                                           const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    // A UID names a message of its own mailbox only: the ids of other mailboxes cost no command here.
    std::vector<ImapRef> refs;
    for (const std::string& remote_id : remote_ids) {
        auto ref = decode_imap_ref(remote_id);
        if (!ref) return std::unexpected(ref.error());
        refs.push_back(std::move(*ref));
    }
    if (std::ranges::none_of(refs, [&](const ImapRef& ref) { return ref.mailbox == folder.remote_id; })) {
        return std::vector<contracts::MessageSummary>{};
    }
    auto selected = open_selected_folder(account, folder.remote_id, cancel);
    if (!selected) return std::unexpected(selected.error());
    std::vector<std::uint32_t> asked;
    for (const auto& ref : refs) {
        if (ref.mailbox == folder.remote_id && ref.validity == selected->validity) asked.push_back(ref.uid);
    }
    std::ranges::sort(asked);
    asked.erase(std::ranges::unique(asked).begin(), asked.end());
    // Which of them the mailbox still holds, in one search per compact set; only those are read.
    auto held = search_uids(selected->session.client(), asked);
    if (!held) return std::unexpected(held.error());
    std::map<std::uint32_t, FetchItems> found;
    for (std::size_t start = 0; start < held->size(); start += kBodyRun) {
        const auto run = std::span(*held).subspan(start, std::min(kBodyRun, held->size() - start));
        auto answer = selected->session.client().run("UID FETCH " + uid_set(run) +
                                                     " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
        for (auto& response : answer->untagged) {
            auto read = read_fetch(response);
            if (!read || !read->uid || !std::ranges::binary_search(run, *read->uid)) continue;
            if (auto it = found.find(*read->uid); it != found.end()) {
                it->second.merge(std::move(*read));
            } else {
                const std::uint32_t uid = *read->uid;
                found.emplace(uid, std::move(*read));
            }
        }
    }
    std::vector<contracts::MessageSummary> summaries;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const ImapRef& ref = refs[i];
        if (ref.mailbox != folder.remote_id || ref.validity != selected->validity) continue;
        const auto it = found.find(ref.uid);
        if (it == found.end()) continue;  // gone from the server
        const FetchItems& items = it->second;
        auto reading = read_flags(items.flags);
        contracts::MessageState state;
        state.received_at = received_or_now(account, items);
        state.flags = reading.flags;
        state.keywords = std::move(reading.keywords);
        if (!items.header) return std::unexpected(contracts::protocol_error(texts::kOmittedHeaders));
        auto parsed = mime::parse_mime_message(mime::as_raw(*items.header), folder, state);
        if (!parsed) return std::unexpected(parsed.error());
        if (!items.size) return std::unexpected(contracts::protocol_error(texts::kOmittedSize));
        parsed->summary.remote = contracts::RemoteRef{account.id(), remote_ids[i], std::nullopt};
        parsed->summary.size = *items.size;
        summaries.push_back(std::move(parsed->summary));
    }
    return summaries;
}

}  // namespace quillpost::imap
