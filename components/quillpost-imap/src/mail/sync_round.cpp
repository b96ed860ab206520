#include "mail/sync_round.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "mail/checkpoint.hpp"
#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/mime/message_summary.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

constexpr std::string_view kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
// The date tells a bounded round which known messages fell behind its cut-off; a round of all mail has no use for it.
constexpr std::string_view kBoundedFlagItems = "(UID FLAGS INTERNALDATE)";
constexpr std::string_view kFlagItems = "(UID FLAGS)";

ProviderError conflict() { return ProviderError::Conflict{}; }

// Fits a handed-back checkpoint to this round's bound; fixes the effective cut-off and the anchor.
struct RoundWindow {
    std::optional<contracts::DateTime> cutoff;
    std::optional<contracts::DateTime> anchor;
    // A bounded chain's anchor follows the cut-off, so that its inventory holds the window's messages and not
    // every message since the chain began; this is where the anchor stood before, when it moved this round.
    std::optional<contracts::DateTime> retired_anchor;
};

[[nodiscard]] ProviderResult<RoundWindow> fit_window(const std::optional<Checkpoint>& checkpoint,
                                                     const std::optional<SyncBound>& bound,
                                                     const contracts::RemoteRef& folder) {
    if (!checkpoint) {
        std::optional<contracts::DateTime> cutoff;
        if (bound) cutoff = bound->cutoff;
        return RoundWindow{cutoff, cutoff, std::nullopt};
    }
    if (bound) {
        if (checkpoint->days != bound->days || checkpoint->folder != folder.remote_id || !checkpoint->anchor ||
            !checkpoint->cutoff || *checkpoint->cutoff > bound->cutoff) {
            return std::unexpected(conflict());
        }
        RoundWindow window{bound->cutoff, checkpoint->anchor, std::nullopt};
        const bool later_day = bound->cutoff > *checkpoint->anchor &&
                               search_criterion(bound->cutoff) != search_criterion(checkpoint->anchor);
        if (later_day) {
            window.anchor = bound->cutoff;
            window.retired_anchor = checkpoint->anchor;
        }
        return window;
    }
    if (checkpoint->days) return std::unexpected(conflict());
    return RoundWindow{std::nullopt, checkpoint->anchor, std::nullopt};
}

// FETCH answers of one chunk, merged per UID in the order each UID first answered. Responses without a UID, or
// for a UID outside the chunk, are the server's unsolicited news (another client changing flags, say) and are
// left alone.
std::vector<FetchItems> chunk_answers(std::vector<Response>& untagged, std::span<const std::uint32_t> chunk) {
    std::vector<FetchItems> merged;
    std::map<std::uint32_t, std::size_t> index;
    for (auto& response : untagged) {
        auto items = read_fetch(response);
        if (!items || !items->uid || !std::ranges::binary_search(chunk, *items->uid)) continue;
        const std::uint32_t uid = *items->uid;
        if (auto it = index.find(uid); it != index.end()) {
            merged[it->second].merge(std::move(*items));
        } else {
            index.emplace(uid, merged.size());
            merged.push_back(std::move(*items));
        }
    }
    return merged;
}

// Of the messages the inventory listed but the FETCH commands did not describe, those another client expunged or
// moved meanwhile, ascending: the round goes on without them. One still in the mailbox means the server left out
// what it was asked for, and the round fails as before.
[[nodiscard]] ProviderResult<std::vector<std::uint32_t>> settle_vanished(ImapClient& client,
                                                                         std::span<const std::uint32_t> unanswered,
                                                                         std::span<const std::uint32_t> headless) {
    if (unanswered.empty()) return std::vector<std::uint32_t>{};
    const std::vector<std::uint32_t> ordered(unanswered.begin(), unanswered.end());
    auto remaining = search_uids(client, ordered);
    if (!remaining) return std::unexpected(remaining.error());
    for (std::uint32_t uid : *remaining) {
        if (!std::ranges::binary_search(ordered, uid)) continue;  // a UID the server added of its own accord
        const bool without_header = std::ranges::find(headless, uid) != headless.end();
        return std::unexpected(without_header ? contracts::protocol_error(texts::kOmittedHeaders) : conflict());
    }
    return ordered;
}

struct Round {
    const ImapAccount& account;
    const contracts::RemoteRef& folder;
    const RoundWindow& window;
    bool bounded;
    std::uint32_t validity;
    contracts::MailDelta delta;
    std::vector<std::uint32_t> seen;
    std::vector<std::uint32_t> headless;  // new messages answered without their header

    [[nodiscard]] ProviderResult<void> take(FetchItems& items, bool new_messages) {
        const std::uint32_t uid = *items.uid;
        if (new_messages && !items.header) {
            // Another client may have expunged it since the inventory: the server then answers NIL (and no date).
            // Whether it is gone is settled once every chunk is read.
            headless.push_back(uid);
            return {};
        }
        seen.push_back(uid);
        std::optional<contracts::DateTime> received;
        if (items.internal_date) received = parse_internal_date(*items.internal_date);
        if (!received) {
            if (bounded) return std::unexpected(contracts::protocol_error(texts::kOmittedInternalDate));
            received = account.now();
        }
        if (window.cutoff && *received < *window.cutoff) return {};
        auto remote = message_ref(account, folder.remote_id, validity, uid);
        auto reading = read_flags(items.flags);
        if (!new_messages) {
            delta.changes.push_back(contracts::MessageChange{std::move(remote), reading.flags, std::move(reading.keywords)});
            return {};
        }
        contracts::MessageState state;
        state.received_at = *received;
        state.flags = reading.flags;
        state.keywords = std::move(reading.keywords);
        // The header alone gives the summary; the rest of what a parse reads is the body's, stored with it.
        auto summary = mime::parse_mime_summary(mime::as_raw(*items.header), folder, state);
        if (!summary) return std::unexpected(summary.error());
        if (!items.size) return std::unexpected(contracts::protocol_error(texts::kOmittedSize));
        summary->remote = std::move(remote);
        summary->size = *items.size;
        delta.messages.push_back(std::move(*summary));
        return {};
    }
};

}  // namespace

namespace {

// "31-Mar-2024" for the anchor 2024-04-01: the day before the anchor's UTC date.
[[nodiscard]] ProviderResult<std::string> day_before(const contracts::DateTime& anchor) {
    const auto civil = anchor.civil();
    const auto date = contracts::CalendarDate::from_ymd(civil.year, civil.month, civil.day);
    if (!date || civil.year <= 1) return std::unexpected(contracts::protocol_error(texts::kInvalidCutoff));
    const auto before = contracts::CalendarDate::from_days(date->days_since_epoch() - 1);
    if (before.year < 1 || before.year > 9999) return std::unexpected(contracts::protocol_error(texts::kInvalidCutoff));
    char text[32];
    std::snprintf(text, sizeof text, "%02u-%s-%04d", unsigned{before.day}, kMonthNames[before.month - 1].data(),
                  static_cast<int>(before.year));
    return std::string(text);
}

}  // namespace

ProviderResult<std::string> search_criterion(const std::optional<contracts::DateTime>& anchor) {
    if (!anchor) return std::string("ALL");
    auto date = day_before(*anchor);
    if (!date) return std::unexpected(date.error());
    return "SINCE " + *date;
}

ProviderResult<contracts::MailDelta> imap_sync_folder(const ImapAccount& account, const contracts::RemoteRef& folder,
                                                      const std::optional<std::string>& checkpoint,
                                                      const contracts::SyncWindow& window,
                                                      const contracts::CancelToken& cancel) {
    auto cutoff = contracts::sync_window_cutoff(window, account.now());
    if (!cutoff) return std::unexpected(cutoff.error());
    std::optional<SyncBound> bound;
    if (*cutoff) bound = SyncBound{**cutoff, std::get<contracts::SyncWindowDays>(window).value};
    return imap_sync_folder_round(account, folder, checkpoint, bound, cancel);
}

namespace {

// The UIDs of the selected mailbox that the round's criterion takes, ascending. A mailbox read whole before
// (`known`, under the same UIDVALIDITY) is first compared by its UIDNEXT and message count: the same UIDNEXT and
// count mean the same messages, with no command at all; messages only added are the UIDs from the last UIDNEXT
// on. Only then is every UID listed, where a quiet round of a folder of 200,000 cost an answer of 200,000 UIDs.
[[nodiscard]] ProviderResult<std::vector<std::uint32_t>> read_inventory(SelectedFolder& selected,
                                                                        const Checkpoint* known,
                                                                        const std::string& criterion) {
    ImapClient& client = selected.session.client();
    const std::uint64_t count = client.exists().value_or(0);
    if (known && known->uidnext && selected.uidnext && *selected.uidnext >= *known->uidnext) {
        if (*selected.uidnext == *known->uidnext && count == known->uids.size()) return known->uids;
        if (*selected.uidnext > *known->uidnext && count > known->uids.size()) {
            // "n:*" names the last message even when its UID is below n: only those from n on are new.
            auto added = search_uid_set(client, "UID " + std::to_string(*known->uidnext) + ":*",
                                        count - known->uids.size());
            if (!added) return std::unexpected(added.error());
            std::erase_if(*added, [&](std::uint32_t uid) { return uid < *known->uidnext; });
            std::vector<std::uint32_t> held;
            held.reserve(known->uids.size() + added->size());
            std::ranges::set_union(known->uids, *added, std::back_inserter(held));
            // Every message the mailbox holds is a known one or a new one: as many as it announces means none went.
            if (held.size() == client.exists().value_or(0)) return held;
        }
    }
    return search_uid_set(client, criterion, count);
}

// What a round reads once its window is fitted.
struct RoundRequest {
    const RoundWindow& window;
    const std::string& criterion;
    const std::function<void()>& after_inventory;
};

// The round on the selected mailbox: the inventory, the FETCH commands, the messages that went, the next checkpoint.
// None where the selection goes on from the step before and this step is the read's last: that one reads the flags
// of every message changed since the read began, which only a HIGHESTMODSEQ selected now tells.
[[nodiscard]] ProviderResult<std::optional<contracts::MailDelta>> read_round(const ImapAccount& account,
                                                              const contracts::RemoteRef& folder,
                                                              const std::optional<Checkpoint>& checkpoint,
                                                              const std::optional<SyncBound>& bound,
                                                              const RoundRequest& request, SelectedFolder& selected) {
    ImapClient& client = selected.session.client();
    const std::uint32_t validity = selected.validity;
    const RoundWindow& window = request.window;

    static const std::vector<std::uint32_t> kNone;
    const bool same_validity = checkpoint && checkpoint->validity == validity;
    auto listed = read_inventory(selected, same_validity && !bound ? &*checkpoint : nullptr, request.criterion);
    if (!listed) return std::unexpected(listed.error());
    const std::vector<std::uint32_t> server = std::move(*listed);
    if (server.size() > (bound ? kBoundedUidLimit : kUnboundedUidLimit)) {
        return std::unexpected(contracts::protocol_error(texts::kInventoryTooLarge));
    }
    const std::vector<std::uint32_t>& known = same_validity ? checkpoint->uids : kNone;
    std::vector<std::uint32_t> fresh;
    std::vector<std::uint32_t> existing;
    std::ranges::set_difference(server, known, std::back_inserter(fresh));
    std::ranges::set_intersection(server, known, std::back_inserter(existing));
    // Many new messages are reported in steps, the newest first, so that a first read cut short keeps what it has
    // read. The flags of known messages wait for the last step, which reads them all.
    std::vector<std::uint32_t> later;
    // Measured on the whole listing, which the steps of one read share, so that their size holds from step to step.
    const std::size_t step = new_messages_in_step(server.size(), account.new_messages_per_step());
    if (fresh.size() > step) {
        const auto split = fresh.end() - static_cast<std::ptrdiff_t>(step);
        later.assign(fresh.begin(), split);
        fresh.erase(fresh.begin(), split);
        existing.clear();
    } else if (selected.continued) {
        return std::nullopt;
    }

    Round round{account, folder, window, bound.has_value(), validity, {}, {}, {}};
    // A large folder's step holds thousands of headers: room for them at once, not twice as many in doubling.
    round.delta.messages.reserve(fresh.size());
    // What the mailbox held under earlier UIDVALIDITYs is reported gone by the step that ends the read, so that a
    // read in steps cut short (the process killed, say) still removes it when a later round finishes the read.
    std::vector<RetiredUids> retired;
    if (checkpoint) retired = checkpoint->retired;
    if (checkpoint && !same_validity) {
        retired.push_back(RetiredUids{checkpoint->validity, encode_uid_deltas(checkpoint->uids)});
        // Their rows also go at once, before the first messages under the new UIDVALIDITY are stored: a folder read
        // again in steps never lists a message under both.
        for (const auto& earlier : retired) {
            auto uids = decode_uid_deltas(earlier.uid_deltas, kUnboundedUidLimit);
            if (!uids || earlier.validity == 0) return std::unexpected(conflict());
            for (std::uint32_t uid : *uids) {
                round.delta.superseded.push_back(encode_imap_ref(folder.remote_id, earlier.validity, uid));
            }
        }
    } else if (checkpoint) {
        std::vector<std::uint32_t> gone;
        std::ranges::set_difference(known, server, std::back_inserter(gone));
        if (window.retired_anchor && !gone.empty()) {
            // Known messages that fell behind the moved anchor are still on the server: they leave the inventory
            // without being reported as removed.
            auto since = day_before(*window.retired_anchor);
            if (!since) return std::unexpected(since.error());
            auto until = day_before(*window.anchor);
            if (!until) return std::unexpected(until.error());
            auto aged = client.run("UID SEARCH SINCE " + *since + " BEFORE " + *until, std::nullopt, search_bounds(client));
            if (!aged) return std::unexpected(imap_error_to_provider(aged.error()));
            auto aged_uids = read_search(aged->untagged);
            if (!aged_uids) return std::unexpected(aged_uids.error());
            std::vector<std::uint32_t> still_gone;
            std::ranges::set_difference(gone, *aged_uids, std::back_inserter(still_gone));
            gone = std::move(still_gone);
        }
        for (std::uint32_t uid : gone) round.delta.removed.push_back(encode_imap_ref(folder.remote_id, validity, uid));
    }

    // Where the mailbox keeps mod-sequences and the checkpoint knows every flag as of one, only the flags changed
    // since are read: one FETCH for the folder, none when its HIGHESTMODSEQ has not moved, where a read of every
    // flag costs a command per 100 messages. The others are named unchanged. The account's own flag changes that
    // the store holds and that no other change came between are not read back (a folder marked read would be read
    // again whole).
    const std::optional<std::uint64_t> now_modseq = selected.highest_modseq;
    std::optional<std::uint64_t> since;
    if (same_validity && checkpoint->modseq && now_modseq && *checkpoint->modseq <= *now_modseq) {
        since = checkpoint->modseq;
        auto past_own = account.past_own_flag_changes(folder.remote_id, validity, *since);
        if (past_own && *past_own <= *now_modseq) since = past_own;
    }

    const std::string_view flag_items = bound ? kBoundedFlagItems : kFlagItems;
    const std::optional<std::uint32_t> exists_at_inventory = client.exists();
    if (request.after_inventory) request.after_inventory();
    std::vector<std::uint32_t> expunged_meanwhile;
    if (since && !existing.empty()) {
        if (*since < *now_modseq) {
            const std::string changed_since = " (CHANGEDSINCE " + std::to_string(*since) + ")";
            for (const std::string& set : compact_uid_sets(existing, kMaxUidSetBytes - changed_since.size())) {
                auto answer = client.run("UID FETCH " + set + " " + std::string(flag_items) + changed_since);
                if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
                for (auto& items : chunk_answers(answer->untagged, existing)) {
                    if (auto taken = round.take(items, false); !taken) return std::unexpected(taken.error());
                }
            }
        }
        // A read of changes says nothing of a known message expunged since the inventory; the server's count
        // does, and then the known ones are looked for.
        if (client.exists() != exists_at_inventory) {
            auto held = search_uids(client, existing);
            if (!held) return std::unexpected(held.error());
            std::ranges::set_difference(existing, *held, std::back_inserter(expunged_meanwhile));
        }
        std::vector<std::uint32_t> answered = round.seen;
        std::ranges::sort(answered);
        // Most known messages of a large folder are unchanged: their room at once, not twice as much in doubling.
        round.delta.unchanged.reserve(existing.size() - std::min(existing.size(), answered.size()));
        for (std::uint32_t uid : existing) {
            if (!std::ranges::binary_search(answered, uid) && !std::ranges::binary_search(expunged_meanwhile, uid)) {
                round.delta.unchanged.push_back(encode_imap_ref(folder.remote_id, validity, uid));
            }
        }
    }
    for (const bool new_messages : {true, false}) {
        const auto& uids = new_messages ? fresh : existing;
        if (!new_messages && since) break;
        // Flags alone are short: a server without mod-sequences is asked for a run of them in compact sets,
        // where runs of headers stay small.
        const std::size_t run = new_messages ? kFetchChunk : kFlagRun;
        for (std::size_t start = 0; start < uids.size(); start += run) {
            const auto chunk = std::span(uids).subspan(start, std::min(run, uids.size() - start));
            const std::vector<std::string> sets =
                new_messages ? std::vector<std::string>{uid_set(chunk)} : compact_uid_sets(chunk);
            for (const std::string& set : sets) {
                auto answer = client.run("UID FETCH " + set + " " +
                                         std::string(new_messages ? kHeaderItems : flag_items));
                if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
                for (auto& items : chunk_answers(answer->untagged, chunk)) {
                    if (auto taken = round.take(items, new_messages); !taken) return std::unexpected(taken.error());
                }
            }
        }
    }

    std::ranges::sort(round.seen);
    std::vector<std::uint32_t> asked;
    // A read of what changed since answers only for those: the others are not missing from its answer.
    if (since) {
        std::ranges::set_union(fresh, round.seen, std::back_inserter(asked));
    } else {
        std::ranges::set_union(fresh, existing, std::back_inserter(asked));
    }
    std::vector<std::uint32_t> unanswered;
    std::ranges::set_difference(asked, round.seen, std::back_inserter(unanswered));
    auto vanished = settle_vanished(client, unanswered, round.headless);
    if (!vanished) return std::unexpected(vanished.error());
    if (!expunged_meanwhile.empty()) {
        std::vector<std::uint32_t> all_gone;
        std::ranges::set_union(*vanished, expunged_meanwhile, std::back_inserter(all_gone));
        *vanished = std::move(all_gone);
        // A change read for one of them before it went is no longer the folder's.
        std::erase_if(round.delta.changes, [&](const contracts::MessageChange& change) {
            auto ref = decode_imap_ref(change.remote.remote_id);
            return ref && std::ranges::binary_search(expunged_meanwhile, ref->uid);
        });
    }
    for (std::uint32_t uid : *vanished) {
        if (std::ranges::binary_search(existing, uid)) {
            round.delta.removed.push_back(encode_imap_ref(folder.remote_id, validity, uid));
        }
    }

    Checkpoint next;
    next.validity = validity;
    if (!later.empty()) {
        next.retired = std::move(retired);
    } else {
        for (const auto& earlier : retired) {
            auto uids = decode_uid_deltas(earlier.uid_deltas, kUnboundedUidLimit);
            if (!uids || earlier.validity == 0) return std::unexpected(conflict());
            for (std::uint32_t uid : *uids) {
                round.delta.removed.push_back(encode_imap_ref(folder.remote_id, earlier.validity, uid));
            }
        }
    }
    std::vector<std::uint32_t> reported;
    std::ranges::set_difference(server, later, std::back_inserter(reported));
    std::ranges::set_difference(reported, *vanished, std::back_inserter(next.uids));
    if (bound) {
        next.days = bound->days;
        next.folder = folder.remote_id;
    }
    next.anchor = window.anchor;
    next.cutoff = window.cutoff;
    // Only a read of the whole mailbox knows every message below the UIDNEXT its selection announced.
    if (!bound && later.empty()) next.uidnext = selected.uidnext;
    // The checkpoint's UIDs have their flags as of this selection when this step read the flags of the known ones
    // (or there were none); a step that left them for a later one keeps the point they were read at.
    if (now_modseq) {
        if (later.empty() || known.empty()) {
            next.modseq = now_modseq;
        } else if (since) {
            next.modseq = since;
        }
    }
    auto text = encode_checkpoint(std::move(next));
    if (!text) return std::unexpected(text.error());
    round.delta.checkpoint = std::move(*text);
    round.delta.more = !later.empty();
    round.delta.read_progress = contracts::FolderReadProgress{server.size() - later.size(), server.size()};
    // The last step has read every message of the mailbox (known ones for their flags), so a stored message it
    // names nowhere has gone, also one an earlier read cut short stored beside what its checkpoint holds. A bounded
    // round leaves out what lies before its cut-off and says nothing of it.
    round.delta.listing_complete = later.empty() && !bound;
    // The next step, asked with this checkpoint, goes on with this selection.
    if (Selection* selection = client.selection()) {
        selection->continued_by = round.delta.more ? round.delta.checkpoint : std::string();
    }
    return std::optional(std::move(round.delta));
}

}  // namespace

ProviderResult<contracts::MailDelta> imap_sync_folder_round(const ImapAccount& account,
                                                            const contracts::RemoteRef& folder,
                                                            const std::optional<std::string>& checkpoint_text,
                                                            const std::optional<SyncBound>& bound,
                                                            const contracts::CancelToken& cancel,
                                                            const std::function<void()>& after_inventory) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    std::optional<Checkpoint> checkpoint;
    if (checkpoint_text) {
        checkpoint = read_checkpoint(*checkpoint_text);
        if (!checkpoint) return std::unexpected(conflict());
    }
    auto window = fit_window(checkpoint, bound, folder);
    if (!window) return std::unexpected(window.error());
    auto criterion = search_criterion(window->anchor);
    if (!criterion) return std::unexpected(criterion.error());

    const RoundRequest request{*window, *criterion, after_inventory};
    const std::string_view continues = checkpoint_text ? std::string_view(*checkpoint_text) : std::string_view();
    for (const bool go_on : {true, false}) {
        auto selected =
            open_selected_folder(account, folder.remote_id, cancel, SelectRefusal::ReadRefusal, go_on ? continues : "");
        if (!selected) return std::unexpected(selected.error());
        auto read = read_round(account, folder, checkpoint, bound, request, *selected);
        if (!read) return std::unexpected(read.error());
        if (*read) return std::move(**read);
    }
    // A selection made now is never one that goes on.
    return std::unexpected(conflict());
}

}  // namespace quillpost::imap
