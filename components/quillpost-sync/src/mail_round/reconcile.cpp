#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/request_urgency.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "mail_round_steps.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::MessageSummary;
using contracts::ProviderError;
using contracts::RemoteRef;

namespace {

// The round's status as a step on another thread reaches it: absent once the round no longer waits for the step.
struct StatusReach {
    explicit StatusReach(StatusPublisher* publisher) : status(publisher) {}
    contracts::Mutex mutex;
    StatusPublisher* status QUILLPOST_GUARDED_BY(mutex);
};

// Held by the round while it waits; its end closes the reach before the round's frame (and the status) can go.
struct StatusReachHeld {
    explicit StatusReachHeld(std::shared_ptr<StatusReach> held) : reach(std::move(held)) {}
    StatusReachHeld(const StatusReachHeld&) = delete;
    StatusReachHeld& operator=(const StatusReachHeld&) = delete;
    ~StatusReachHeld() {
        contracts::MutexLock lock(reach->mutex);
        reach->status = nullptr;
    }
    std::shared_ptr<StatusReach> reach;
};

using Progress = MailSyncProgress;

[[nodiscard]] SyncError protocol(contracts::Text text) {
    return SyncError(ProviderError(ProviderError::Protocol{text}));
}
[[nodiscard]] SyncError busy() {
    return SyncError(store::StoreError(store::store_error::Busy{}));
}

[[nodiscard]] bool contains(const std::vector<std::string>& sorted, const std::string& id) {
    return std::ranges::binary_search(sorted, id);
}

// Makes `summary` a member of the record's folder: the message no longer leaves it and carries the server's
// present state.
void adopt(MailFolderRecord& record, const MessageSummary& summary) {
    const std::string& id = summary.remote.remote_id;
    std::erase(record.delta.removed, id);
    std::erase_if(record.delta.changes, [&](const contracts::MessageChange& c) { return c.remote.remote_id == id; });
    const bool listed =
        std::ranges::any_of(record.delta.messages, [&](const MessageSummary& m) { return m.remote.remote_id == id; });
    if (!listed) record.delta.messages.push_back(summary);
    record.applied = false;
}

// What one call of the round learns and carries from step to step.
struct MailRound {
    RoundContext& round;
    // The round's server calls; they give way when a change of the user's comes due meanwhile.
    ProviderCallScope calls;
    std::shared_ptr<contracts::AccountProvider> provider;
    std::vector<std::string> remote_index;  // the remote ids the server listed, sorted, each once
    std::vector<MailFolderRecord> records;  // one per synchronised folder, in processing order
    std::optional<std::vector<store::MessageSnapshotEntry>> snapshot;

    template <class Point>
    void progress(Point point) {
        round.status.report_mail_progress(Progress{.point = std::move(point)});
    }
    [[nodiscard]] const contracts::Clock& clock() const { return round.calls.timers->clock(); }
    [[nodiscard]] bool for_this_account(const RemoteRef& ref) const { return ref.account_id == round.account_id; }
};

rt::Awaitable<SyncResult<void>> ensure_snapshot(MailRound& run) {
    if (run.snapshot) co_return SyncResult<void>{};
    auto load = load_message_snapshot(run.round.worker, run.round.account_id);
    auto rows = co_await std::move(load);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    run.snapshot = std::move(*rows);
    co_return SyncResult<void>{};
}

rt::Awaitable<SyncResult<contracts::MailDelta>> sync_one_folder(const ProviderCallScope& calls,
                                                                std::shared_ptr<contracts::AccountProvider> provider,
                                                                RemoteRef folder,
                                                                std::optional<std::string> checkpoint) {
    auto call = [provider = std::move(provider), folder = std::move(folder),
                 checkpoint = std::move(checkpoint)](const contracts::CancelToken& cancel) {
        const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
        return provider->mail()->sync_folder(folder, checkpoint, contracts::SyncWindow(contracts::SyncWindowAll{}),
                                             cancel);
    };
    co_return co_await call_provider<contracts::MailDelta>(calls, std::move(call));
}

// The folder list, the tree applied, and the folders this round synchronises: subscribed ones and every folder with
// a role whatever its subscription (a server may list a new user's Inbox unsubscribed until some client subscribes
// it), Inbox folders first.
rt::Awaitable<SyncResult<std::vector<contracts::Folder>>> plan_folders(MailRound& run) {
    auto provider = run.provider;
    auto list = [provider](const contracts::CancelToken& cancel) {
        const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
        return provider->mail()->list_folders(cancel);
    };
    auto listed = co_await call_provider<std::vector<contracts::RemoteFolder>>(run.calls, std::move(list));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    for (const auto& folder : *listed) run.remote_index.push_back(folder.remote.remote_id);
    std::ranges::sort(run.remote_index);
    run.remote_index.erase(std::ranges::unique(run.remote_index).begin(), run.remote_index.end());

    auto apply = store_server_folders(run.round.worker, run.round.account_id, std::move(*listed));
    auto stored = co_await std::move(apply);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    // A virtual folder lives only here: the server has nothing of it to report.
    std::erase_if(*stored, [](const contracts::Folder& f) { return (!f.is_subscribed && !f.role) || f.is_virtual; });
    std::ranges::stable_partition(*stored,
                                  [](const contracts::Folder& f) { return f.role == contracts::FolderRole::Inbox; });
    co_return std::move(*stored);
}

// The first screen of an account that holds no mail yet: the Inbox's newest messages before the full read.
rt::Awaitable<SyncResult<void>> load_inbox_preview(MailRound& run, const std::vector<contracts::Folder>& folders) {
    const auto target = std::ranges::find_if(
        folders, [](const contracts::Folder& f) { return f.role == contracts::FolderRole::Inbox && !f.sync_token; });
    if (target == folders.end()) co_return SyncResult<void>{};
    auto check = check_mail_state_empty(run.round.worker, run.round.account_id);
    auto empty = co_await std::move(check);
    if (!empty) co_return std::unexpected(std::move(empty.error()));
    if (!*empty) co_return SyncResult<void>{};
    run.progress(Progress::LoadingRecent{target->name});
    auto call = [provider = run.provider, inbox = target->remote](const contracts::CancelToken& cancel) {
        const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
        return provider->mail()->recent_inbox_preview(inbox, static_cast<std::uint32_t>(kInboxPreviewSize),
                                                      contracts::SyncWindow(contracts::SyncWindowAll{}), cancel);
    };
    auto preview = co_await call_provider<std::vector<MessageSummary>>(run.calls, std::move(call));
    if (!preview) {
        if (preview.error().is_provider(contracts::ProviderErrorKind::Unsupported)) co_return SyncResult<void>{};
        co_return std::unexpected(std::move(preview.error()));
    }
    auto store_preview = store_inbox_preview(run.round.worker, run.clock(), target->id, std::move(*preview));
    co_return co_await std::move(store_preview);
}

[[nodiscard]] bool is_read_refusal(const SyncError& error) {
    const auto* provider = error.provider();
    const auto* auth = provider == nullptr ? nullptr : provider->get_if<ProviderError::Auth>();
    return auth != nullptr && auth->reason == contracts::AuthReason::PermissionDenied;
}

[[nodiscard]] bool is_folder_gone(const SyncError& error) {
    return error.is_provider(contracts::ProviderErrorKind::NotFound);
}

// One step of a folder read in steps, stored; a large folder's first read takes many steps, so the status counts
// its messages as each is stored, while the next step may still be read.
rt::Awaitable<SyncResult<void>> store_folder_step(MailRound& run, std::string folder_name,
                                                  std::optional<contracts::FolderReadProgress> read,
                                                  MailFolderRecord part) {
    auto settle =
        settle_folder_delta(run.round.worker, run.clock(), run.round.account_id, std::nullopt, std::move(part));
    auto stored = co_await std::move(settle);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (read) run.progress(Progress::MessagesRead{std::move(folder_name), read->reported, read->listed});
    co_return SyncResult<void>{};
}

rt::Awaitable<SyncResult<void>> sync_folder_into_round(MailRound& run, const contracts::Folder& folder) {
    const bool listed = contains(run.remote_index, folder.remote.remote_id);
    contracts::MailDelta delta;
    bool complete = !folder.sync_token || !listed;
    if (!listed) {
        delta.checkpoint = folder.sync_token.value_or(std::string());
    } else {
        auto first = sync_one_folder(run.calls, run.provider, folder.remote, folder.sync_token);
        auto fetched = co_await std::move(first);
        if (!fetched && folder.sync_token && fetched.error().is_provider(contracts::ProviderErrorKind::Conflict)) {
            // The server no longer continues from the checkpoint: the folder is read again in full.
            auto again = sync_one_folder(run.calls, run.provider, folder.remote, std::nullopt);
            fetched = co_await std::move(again);
            complete = true;
        }
        // A folder the account may see but not read (a shared folder with lookup rights only) stays as stored and
        // the others go on; its messages keep their membership, so none of them is taken for vanished.
        if (!fetched && is_read_refusal(fetched.error())) co_return SyncResult<void>{};
        // A folder that another client renamed or deleted after the folder list: the round goes on without it,
        // and the next round's folder list settles where it went.
        if (!fetched && is_folder_gone(fetched.error())) co_return SyncResult<void>{};
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        delta = std::move(*fetched);
    }

    // A folder read in steps: each step but the last is stored with its checkpoint at once, so that a read cut
    // short goes on from there; what a step reports gone waits for the last one, which carries it with the rest.
    // The next step is read from the server while the store takes in the one before (its checkpoint is known from
    // the step read), where the server waited for every step to be stored and the store for every step to be read;
    // a step read while the one before failed to be stored is dropped unstored.
    std::optional<std::string> expected = folder.sync_token;
    std::vector<std::string> read_before;  // messages of earlier steps, for the removals of a complete listing
    std::vector<std::string> gone_before;
    while (listed && delta.more) {
        // Room at once for this step's messages and those still to come (the last step's join them at the end),
        // not twice as much in doubling.
        if (read_before.empty() && delta.read_progress && delta.read_progress->listed >= delta.read_progress->reported) {
            read_before.reserve(delta.read_progress->listed - delta.read_progress->reported + delta.messages.size());
        }
        for (const auto& m : delta.messages) read_before.push_back(m.remote.remote_id);
        // What a step names gone leaves the folder's view before the step's messages come (a folder whose messages
        // another client moved out and back lists each under a new id), though it leaves the store only with the
        // last step: the folder never lists or counts more than the server holds.
        if (!delta.removed.empty()) {
            auto hide = hide_gone_rows(run.round.worker, run.round.account_id, folder.id, delta.removed);
            if (auto hidden = co_await std::move(hide); !hidden) co_return std::unexpected(std::move(hidden.error()));
        }
        gone_before.insert(gone_before.end(), std::make_move_iterator(delta.removed.begin()),
                           std::make_move_iterator(delta.removed.end()));
        delta.removed.clear();
        std::string checkpoint = delta.checkpoint;
        const std::optional<contracts::FolderReadProgress> read = delta.read_progress;
        MailFolderRecord part{.folder_id = folder.id,
                              .remote = folder.remote,
                              .expected_token = expected,
                              .delta = std::move(delta),
                              .applied = false};
        auto store = store_folder_step(run, folder.name, read, std::move(part));
        auto next = sync_one_folder(run.calls, run.provider, folder.remote, checkpoint);
        auto both = rt::both_of(std::move(store), std::move(next));
        auto [stored, fetched] = co_await std::move(both);
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        expected = std::move(checkpoint);
        // Gone between two steps: the steps stored keep their checkpoint, the rest is the next round's.
        if (!fetched && is_folder_gone(fetched.error())) co_return SyncResult<void>{};
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        delta = std::move(*fetched);
    }
    delta.removed.insert(delta.removed.begin(), std::make_move_iterator(gone_before.begin()),
                         std::make_move_iterator(gone_before.end()));

    bool whole_listing = complete && (!listed || run.provider->mail()->syncs_per_folder());
    if (!whole_listing && listed && delta.listing_complete) {
        // The server named every message of the folder. Stored messages beyond those it named as known mean rows
        // that no checkpoint holds (a read cut short wrote them before its checkpoint moved): the listing settles
        // them as a first read would.
        std::set<std::string> known;
        for (const auto& c : delta.changes) known.insert(c.remote.remote_id);
        known.insert(delta.removed.begin(), delta.removed.end());
        auto count = count_folder_messages(run.round.worker, folder.id);
        auto stored = co_await std::move(count);
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        // The provider leaves out of `unchanged` what it names in `changes`.
        whole_listing = *stored > known.size() + delta.unchanged.size();
    }
    if (whole_listing) {
        // The folder's rows as stored now, the steps of this read included, against every message the listing
        // named: a stored row it did not name, or named gone, has left the folder. The store reads its rows one by
        // one against sorted lists of what was named, the unchanged ones in a list of their own, as a folder of
        // 200,000 held every id up to three times (the steps', the unchanged ones' and the stored rows') at the end
        // of its first read.
        FolderListing listing{.named = std::move(read_before), .also_named = std::move(delta.unchanged), .gone = {}};
        delta.unchanged = {};
        for (const auto& m : delta.messages) listing.named.push_back(m.remote.remote_id);
        for (const auto& c : delta.changes) listing.named.push_back(c.remote.remote_id);
        std::ranges::sort(listing.named);
        std::ranges::sort(listing.also_named);
        listing.gone = std::move(delta.removed);
        std::ranges::sort(listing.gone);
        delta.removed.clear();
        auto find = unlisted_folder_server_ids(run.round.worker, folder.id, std::move(listing));
        auto unlisted = co_await std::move(find);
        if (!unlisted) co_return std::unexpected(std::move(unlisted.error()));
        delta.removed = std::move(*unlisted);
    }

    delta.unchanged = {};  // nothing to write: the store need not carry them
    // The removals wait for the round's last write, after the look-up of where they went; meanwhile they are out
    // of the folder's view.
    if (!delta.removed.empty()) {
        auto hide = hide_gone_rows(run.round.worker, run.round.account_id, folder.id, delta.removed);
        if (auto hidden = co_await std::move(hide); !hidden) co_return std::unexpected(std::move(hidden.error()));
    }
    MailFolderRecord record{.folder_id = folder.id,
                            .remote = folder.remote,
                            .expected_token = expected,
                            .delta = std::move(delta),
                            .applied = false};
    auto settle =
        settle_folder_delta(run.round.worker, run.clock(), run.round.account_id, std::nullopt, std::move(record));
    auto settled = co_await std::move(settle);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    run.records.push_back(std::move(*settled));
    co_return SyncResult<void>{};
}

std::vector<RemoteRef> reconciliation_folders(const MailRound& run) {
    std::vector<RemoteRef> refs;
    for (const auto& record : run.records) {
        if (contains(run.remote_index, record.remote.remote_id)) refs.push_back(record.remote);
    }
    return refs;
}

MailFolderRecord* record_of_folder(MailRound& run, const std::string& folder_remote_id) {
    const auto it = std::ranges::find_if(
        run.records, [&](const MailFolderRecord& r) { return r.remote.remote_id == folder_remote_id; });
    return it == run.records.end() ? nullptr : &*it;
}

// Checks a whole account-wide answer before any of it is used.
[[nodiscard]] SyncResult<void> check_account_answer(const MailRound& run,
                                                    const std::vector<contracts::MessageMembership>& answer,
                                                    std::span<const std::string> batch,
                                                    const std::vector<RemoteRef>& folders) {
    std::set<std::string> seen;
    for (const auto& item : answer) {
        const bool asked = std::ranges::find(batch, item.remote_id) != batch.end();
        if (!asked || !seen.insert(item.remote_id).second) {
            return std::unexpected(protocol(texts::kInvalidAccountReconciliation));
        }
        for (const auto& where : item.summaries) {
            const bool known_folder =
                std::ranges::any_of(folders, [&](const RemoteRef& f) { return f.remote_id == where.folder.remote_id; });
            if (where.remote.remote_id != item.remote_id || !run.for_this_account(where.remote) ||
                !run.for_this_account(where.folder) || !known_folder) {
                return std::unexpected(protocol(texts::kInvalidAccountReconciliation));
            }
        }
    }
    if (seen.size() < batch.size()) return std::unexpected(protocol(texts::kIncompleteAccountReconciliation));
    return {};
}

// The most messages one probe call asks for, so that the progress moves on a large removal too.
constexpr std::size_t kProbeBatch = 10'000;

// What a batch of probed messages answered: NotFound for each is what the round expects.
struct ProbeOutcome {
    std::uint64_t answered = 0;
    bool still_held = false;
    std::optional<contracts::ProviderError> failure;

    void take(contracts::ProviderResult<contracts::MessageBytes> read) {
        ++answered;
        // A message too large to read is still there, as one that is read.
        if (read || read.error().kind() == contracts::ProviderErrorKind::TooLarge) {
            still_held = true;
        } else if (read.error().kind() != contracts::ProviderErrorKind::NotFound && !failure) {
            failure = std::move(read.error());
        }
    }
};

// Finds out where the messages that left every synchronised folder went: account-wide, then folder by folder,
// then one by one. A message found somewhere becomes a member there; one the server no longer has leaves its
// folders at the commit; one the server still has but no listed folder shows ends the round.
rt::Awaitable<SyncResult<void>> resolve_vanished(MailRound& run) {
    auto loaded = ensure_snapshot(run);
    if (auto ok = co_await std::move(loaded); !ok) co_return std::unexpected(std::move(ok.error()));

    struct Membership {
        RemoteRef ref;
        std::set<LocalId> folders;
    };
    std::map<std::string, Membership> members;
    for (const auto& row : *run.snapshot) {
        members.try_emplace(row.remote.remote_id, Membership{row.remote, {}})
            .first->second.folders.insert(row.folder_id);
    }
    for (const auto& record : run.records) {
        for (const auto& id : record.delta.removed) {
            if (auto it = members.find(id); it != members.end()) it->second.folders.erase(record.folder_id);
        }
        for (const auto& m : record.delta.messages) {
            members.try_emplace(m.remote.remote_id, Membership{m.remote, {}})
                .first->second.folders.insert(record.folder_id);
        }
    }
    std::map<std::string, RemoteRef> candidates;
    for (auto& [id, entry] : members) {
        if (entry.folders.empty()) candidates.emplace(id, std::move(entry.ref));
    }
    members.clear();
    if (candidates.empty()) co_return SyncResult<void>{};
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (const auto& entry : candidates) ids.push_back(entry.first);
    const std::uint64_t total = ids.size();

    // Account-wide look-up, where the service has one.
    const auto folders = reconciliation_folders(run);
    std::set<std::string> resolved;
    for (std::size_t start = 0; start < ids.size(); start += kAccountLookupBatch) {
        run.progress(Progress::CheckingMovedCount{resolved.size(), total});
        const auto end = std::min(ids.size(), start + kAccountLookupBatch);
        auto batch = std::make_shared<std::vector<std::string>>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                                ids.begin() + static_cast<std::ptrdiff_t>(end));
        auto asked_folders = std::make_shared<std::vector<RemoteRef>>(folders);
        auto call = [provider = run.provider, batch, asked_folders](const contracts::CancelToken& cancel) {
            const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
            return provider->mail()->reconcile_account(*asked_folders, *batch, cancel);
        };
        auto answer = co_await call_provider<std::optional<std::vector<contracts::MessageMembership>>>(run.calls,
                                                                                                       std::move(call));
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (!*answer) break;
        if (auto checked = check_account_answer(run, **answer, *batch, folders); !checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
        for (const auto& item : **answer) {
            for (const auto& where : item.summaries) {
                if (auto* record = record_of_folder(run, where.folder.remote_id)) adopt(*record, where);
            }
            candidates.erase(item.remote_id);
            resolved.insert(item.remote_id);
        }
    }
    if (!resolved.empty()) run.progress(Progress::CheckingMovedCount{resolved.size(), total});

    // Look-up in each listed folder of the messages the account-wide look-up did not place, as many to a call as
    // the provider takes: a server that looks up a set of ids at once then costs a few commands per folder, not
    // some per message.
    const std::size_t batch_size = std::max<std::size_t>(1, run.provider->mail()->lookup_batch_size());
    std::vector<std::string> unresolved;
    for (const auto& id : ids) {
        if (!resolved.contains(id)) unresolved.push_back(id);
    }
    if (!unresolved.empty()) {
        for (auto& record : run.records) {
            if (!contains(run.remote_index, record.remote.remote_id)) continue;
            for (std::size_t start = 0; start < unresolved.size(); start += batch_size) {
                const auto end = std::min(unresolved.size(), start + batch_size);
                auto batch =
                    std::make_shared<std::vector<std::string>>(unresolved.begin() + static_cast<std::ptrdiff_t>(start),
                                                               unresolved.begin() + static_cast<std::ptrdiff_t>(end));
                auto call = [provider = run.provider, folder = record.remote,
                             batch](const contracts::CancelToken& cancel) {
                    const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
                    return provider->mail()->fetch_summaries(folder, *batch, cancel);
                };
                auto found = co_await call_provider<std::vector<MessageSummary>>(run.calls, std::move(call));
                // Another client deleted the folder after its turn: the look-up goes on without it, and the next
                // round's folder list settles it.
                if (!found && is_folder_gone(found.error())) break;
                if (!found) co_return std::unexpected(std::move(found.error()));
                for (const auto& summary : *found) {
                    if (!std::ranges::binary_search(unresolved, summary.remote.remote_id) ||
                        !run.for_this_account(summary.remote) || !run.for_this_account(summary.folder) ||
                        summary.folder.remote_id != record.remote.remote_id) {
                        co_return std::unexpected(protocol(texts::kInvalidOrphanReconciliation));
                    }
                    candidates.erase(summary.remote.remote_id);
                    adopt(record, summary);
                }
            }
        }
    }
    std::uint64_t done = total - candidates.size();
    run.progress(Progress::CheckingMovedCount{done, total});

    // What no folder shows must be gone from the server; a message it still returns is somewhere this round does
    // not see, and removing it here would lose it. Asked for in batches, the progress moving after each.
    const std::size_t probe_size = std::min(batch_size, kProbeBatch);
    std::vector<RemoteRef> left;
    left.reserve(candidates.size());
    for (const auto& [id, ref] : candidates) left.push_back(ref);
    for (std::size_t start = 0; start < left.size(); start += probe_size) {
        const auto end = std::min(left.size(), start + probe_size);
        auto batch = std::make_shared<std::vector<RemoteRef>>(left.begin() + static_cast<std::ptrdiff_t>(start),
                                                              left.begin() + static_cast<std::ptrdiff_t>(end));
        // Shared with the call, which a time-out leaves running after the round moved on.
        auto outcome = std::make_shared<ProbeOutcome>();
        auto call = [provider = run.provider, batch, outcome](const contracts::CancelToken& cancel) {
            const contracts::RequestUrgencyScope listing(contracts::RequestUrgency::Listing);
            return provider->mail()->fetch_raw_messages(
                *batch,
                [outcome](std::size_t, contracts::ProviderResult<contracts::MessageBytes> read) {
                    outcome->take(std::move(read));
                },
                cancel);
        };
        auto probed = co_await call_provider<void>(run.calls, std::move(call));
        if (!probed) co_return std::unexpected(std::move(probed.error()));
        if (outcome->still_held) co_return std::unexpected(SyncError(ProviderError(ProviderError::Conflict{})));
        if (outcome->failure) co_return std::unexpected(SyncError(std::move(*outcome->failure)));
        if (outcome->answered < batch->size()) {
            co_return std::unexpected(protocol(texts::kInvalidOrphanReconciliation));
        }
        done += batch->size();
        run.progress(Progress::CheckingMovedCount{done, total});
    }
    co_return SyncResult<void>{};
}

}  // namespace

rt::Awaitable<SyncResult<std::vector<RemoteRef>>> mail_reconcile_round(RoundContext& round) {
    MailRound run{.round = round,
                  .calls = round.calls,
                  .provider = round.provider,
                  .remote_index = {},
                  .records = {},
                  .snapshot = {}};
    run.progress(Progress::FindingFolders{});
    auto guard = guard_local_folders_sync(round.worker, round.account_id);
    auto opened = co_await std::move(guard);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // The guard found nothing due: from here a change of the user's that comes due cannot be claimed while the round
    // holds the lock, and the round's server calls give way to it.
    if (round.change_due != nullptr) run.calls.give_way = round.change_due->open();
    if (run.provider->account_kind() != opened->settings.kind) {
        co_return std::unexpected(protocol(texts::kProviderAccountMismatch));
    }
    if (run.provider->mail() == nullptr) {
        co_return std::unexpected(SyncError(ProviderError(ProviderError::Unsupported{texts::kMailFacet})));
    }

    auto plan = plan_folders(run);
    auto folders = co_await std::move(plan);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    auto preview = load_inbox_preview(run, *folders);
    if (auto ok = co_await std::move(preview); !ok) co_return std::unexpected(std::move(ok.error()));

    const std::uint64_t total = folders->size();
    run.records.reserve(folders->size());
    run.progress(Progress::FoldersChecked{std::nullopt, 0, total});
    std::uint64_t checked = 0;
    for (const auto& folder : *folders) {
        auto check = check_pending_outbound_work(round.worker, round.account_id);
        auto pending = co_await std::move(check);
        if (!pending) co_return std::unexpected(std::move(pending.error()));
        if (*pending) co_return std::unexpected(busy());
        run.progress(Progress::FoldersChecked{folder.name, checked, total});
        auto one = sync_folder_into_round(run, folder);
        if (auto ok = co_await std::move(one); !ok) co_return std::unexpected(std::move(ok.error()));
        ++checked;
        run.progress(Progress::FoldersChecked{std::nullopt, checked, total});
    }

    run.progress(Progress::CheckingMoved{});
    const bool removals =
        std::ranges::any_of(run.records, [](const MailFolderRecord& r) { return !r.delta.removed.empty(); });
    if (removals) {
        auto resolve = resolve_vanished(run);
        if (auto ok = co_await std::move(resolve); !ok) co_return std::unexpected(std::move(ok.error()));
    }

    auto result = reconciliation_folders(run);
    run.progress(Progress::SavingChanges{});
    // Thousands of messages another client expunged take a while to leave: the status counts them as they go (the
    // status cell is locked, so the storage worker's thread may write it while the round waits). The step may run on
    // after the round stopped waiting for it (the program's end), when the status may be gone: it counts only while
    // the round's frame holds `counting`.
    auto reach = std::make_shared<StatusReach>(&round.status);
    StatusReachHeld counting{reach};
    store::RemovalProgress counted = [reach](std::uint64_t done, std::uint64_t total) {
        contracts::MutexLock lock(reach->mutex);
        if (reach->status)
            reach->status->report_mail_progress(Progress{.point = Progress::SavingChangesCount{done, total}});
    };
    auto commit = apply_deferred_folder_deltas(round.worker, run.clock(), round.account_id, std::nullopt,
                                               std::move(run.records), std::move(run.remote_index), std::move(counted));
    if (auto ok = co_await std::move(commit); !ok) co_return std::unexpected(std::move(ok.error()));
    if (round.change_due != nullptr) round.change_due->close();
    co_return result;
}

}  // namespace quillpost::sync
