/*
 * Takes one batch of a POP3 maildrop's messages per call and returns their summaries with a
 * checkpoint for the next call. The walk follows the unique-ids in the inventory's order, starting
 * after the last one the checkpoint names. Digests of the inventory tell whether something changed
 * behind the walk, in which case a second pass is owed. An error midway returns no checkpoint, so
 * the walk does not advance.
 */
#include "pop3/mail.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

constexpr std::int64_t kSecondsPerDay = 86400;

ProviderError conflict() { return ProviderError::Conflict{}; }

// Where this call's walk starts (after that unique-id; from the beginning when none) and whether it owes a pass
// from the start once it reaches the end.
struct WalkStart {
    std::optional<std::string> after;
    bool rescan = false;
};

WalkStart walk_start(const std::optional<Pop3Checkpoint>& checkpoint, const Pop3Inventory& inventory,
                     const std::string& signature) {
    if (!checkpoint || !checkpoint->after) return {};
    WalkStart start{checkpoint->after, checkpoint->rescan};
    // A changed maildrop does not restart the walk: unique-ids beyond "after" are still ahead of it, and a change
    // at or below "after" is owed one more pass, taken when this one ends.
    if (checkpoint->signature != signature &&
        checkpoint->prefix != pop3_prefix_digest(inventory, *checkpoint->after)) {
        // Example: the walk stands after "b" and "aa" has appeared since. The prefix digest
        // differs, so the walk goes on to "c" with the pass still owed.
        start.rescan = true;
    }
    // Nothing is left ahead, so the owed pass begins now: the default start has no "after" and a
    // cleared rescan.
    if (start.rescan && inventory.upper_bound(*start.after) == inventory.end()) return {};
    return start;
}

}  // namespace

contracts::DateTime pop3_day_cutoff(contracts::DateTime now, std::uint16_t days) {
    std::int64_t day = now.unix_seconds() / kSecondsPerDay;
    // Division truncates towards zero, so times before 1970 need a step down: -1 s gives day 0
    // with remainder -1, and becomes day -1.
    if (now.unix_seconds() % kSecondsPerDay < 0) --day;
    return contracts::DateTime::from_unix((day - days) * kSecondsPerDay);
}

ProviderResult<contracts::MailDelta> pop3_sync_round(const Pop3Provider& provider, const contracts::RemoteRef& folder,
                                                     const std::optional<std::string>& checkpoint_text,
                                                     const Pop3SyncWindow& window,
                                                     const contracts::CancelToken& cancel) {
    if (folder.account_id != provider.account_id() || folder.remote_id != kPop3Inbox) {
        return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    std::optional<Pop3Checkpoint> checkpoint;
    if (checkpoint_text) {
        checkpoint = read_pop3_checkpoint(*checkpoint_text);
        if (!checkpoint) return std::unexpected(conflict());
    }
    // Both checkpoint checks come before the connection is opened, so a conflict costs no network
    // traffic.
    if (pop3_checkpoint_conflicts(checkpoint, window)) return std::unexpected(conflict());

    auto session = provider.pop3_connect(cancel);
    if (!session) return std::unexpected(session.error());
    auto inventory = pop3_inventory(*session);
    if (!inventory) return std::unexpected(inventory.error());
    auto signature = pop3_inventory_digest(*inventory);
    if (!signature) return std::unexpected(signature.error());

    WalkStart start = walk_start(checkpoint, *inventory, *signature);
    auto next = start.after ? inventory->upper_bound(*start.after) : inventory->begin();
    contracts::MailDelta delta;
    std::optional<std::string> after = start.after;
    for (std::size_t taken = 0; taken < kPop3SyncBatch && next != inventory->end(); ++taken, ++next) {
        auto summary = pop3_header_summary(*session, next->second, next->first, provider.account_id(), provider.now());
        if (!summary) return std::unexpected(summary.error());
        // A message older than the cutoff is left out of the delta but still uses up a place in
        // the batch and moves `after` on, so it is not fetched again on the next call.
        if (!window.cutoff || summary->received_at >= *window.cutoff) delta.messages.push_back(std::move(*summary));
        after = next->first;
    }
    pop3_quit(*session);

    Pop3Checkpoint written{std::string(kPop3Inbox), *signature, after, window.days, window.cutoff, std::nullopt,
                           start.rescan};
    // Covers the inventory up to `after`; walk_start compares it on the next call to notice
    // changes behind the walk.
    if (after) written.prefix = pop3_prefix_digest(*inventory, *after);
    auto text = write_pop3_checkpoint(written);
    if (!text) return std::unexpected(contracts::protocol_error(texts::kPop3CheckpointNotEncoded));
    delta.checkpoint = std::move(*text);
    return delta;
}

}  // namespace quillpost::imap
