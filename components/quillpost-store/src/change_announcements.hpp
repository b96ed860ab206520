#pragma once
// The announcements that callers make after committing a change of an account, or of a transfer job and the
// messages it moves or copies. Never inside a transaction; they cannot fail.

#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store {

class Store;

// Kind accounts, no folder, the account as account and only id.
StoreChange account_change(contracts::LocalId account_id);
void publish_account_change(Store& store, contracts::LocalId account_id);
// Kind profiles: no folder, no ids, account 1.
StoreChange profiles_change();
// Kind messages: `ids`, messages of one folder of one account.
StoreChange folder_messages_change(contracts::LocalId account_id, contracts::LocalId folder_id,
                                   std::vector<contracts::LocalId> ids, ChangeAction action);
// A job change (kind 6) for the plan's destination account, then one messages change listing the plan's source
// messages in plan order, for the first source's account. A plan without sources announces the job alone.
void publish_folder_and_message_changes(Store& store, contracts::LocalId job_id, const records::TransferPlan& plan);
// The same for the jobs of one action stored together (`plans[i]` is the plan of `job_ids[i]`, all of one source
// and one destination account): one job change naming every job, one messages change naming every source message.
void publish_transfer_changes(Store& store, std::span<const contracts::LocalId> job_ids,
                              std::span<const records::TransferPlan> plans);

}  // namespace quillpost::store
