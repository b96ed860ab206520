/*
 * Builds change records and hands them to publish_store_change. The functions that return a
 * StoreChange only fill one in, so a caller can publish it itself; the publishing ones build and
 * send in one step. A transfer sends its Jobs record first and then at most one Messages record
 * that gathers the sources of all plans.
 */
#include "change_announcements.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "quillpost/store/store.hpp"

namespace quillpost::store {

StoreChange account_change(contracts::LocalId account_id) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = {account_id},
                       .account_id = account_id,
                       .action = ChangeAction::Changed,
                       .kind = ChangeKind::Accounts};
}

StoreChange folder_messages_change(contracts::LocalId account_id, contracts::LocalId folder_id,
                                   std::vector<contracts::LocalId> ids, ChangeAction action) {
    return StoreChange{.folder_id = folder_id,
                       .ids = std::move(ids),
                       .account_id = account_id,
                       .action = action,
                       .kind = ChangeKind::Messages};
}

StoreChange profiles_change() {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = {},
                       .account_id = contracts::LocalId(1),
                       .action = ChangeAction::Changed,
                       .kind = ChangeKind::Profiles};
}

void publish_account_change(Store& store, contracts::LocalId account_id) {
    publish_store_change(store, account_change(account_id));
}

// Wraps the one job and the one plan in spans of length 1, without copying either, so a single
// transfer follows the same path as a batch.
void publish_folder_and_message_changes(Store& store, contracts::LocalId job_id, const records::TransferPlan& plan) {
    publish_transfer_changes(store, std::span(&job_id, 1), std::span(&plan, 1));
}

void publish_transfer_changes(Store& store, std::span<const contracts::LocalId> job_ids,
                              std::span<const records::TransferPlan> plans) {
    // Without a plan there is no target account to read, so nothing is announced, not even the job
    // ids.
    if (plans.empty()) return;
    publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                            .ids = {job_ids.begin(), job_ids.end()},
                                            .account_id = plans.front().target.account_id,
                                            .action = ChangeAction::Changed,
                                            .kind = ChangeKind::Jobs});
    // Plans without sources are skipped to find the account, because front() needs a non-empty
    // list. With sources {}, {7, 8} and {9}, the account is that of message 7 and the ids are 7,
    // 8, 9.
    const auto first = std::find_if(plans.begin(), plans.end(), [](const auto& plan) { return !plan.sources.empty(); });
    if (first == plans.end()) return;
    StoreChange messages{.folder_id = std::nullopt,
                         .ids = {},
                         .account_id = first->sources.front().remote.account_id,
                         .action = ChangeAction::Changed,
                         .kind = ChangeKind::Messages};
    for (const auto& plan : plans)
        for (const auto& source : plan.sources) messages.ids.push_back(source.id);
    publish_store_change(store, std::move(messages));
}

}  // namespace quillpost::store
