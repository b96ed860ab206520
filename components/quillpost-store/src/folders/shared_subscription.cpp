#include "quillpost/store/folders/shared_subscription.hpp"

#include <string>
#include <vector>

#include "quillpost/store/accounts/account_writes.hpp"
#include "row_mapping.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

std::expected<void, StoreError> set_folder_subscription(Store& store, contracts::LocalId folder_id, bool subscribed) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        struct Shared {
            contracts::LocalId account_id;
            std::string owner;
        };
        auto folder = query_optional_row(query_first_row(
            db, "SELECT account_id,owner FROM folders WHERE id=?1 AND is_shared=1 AND owner IS NOT NULL", {folder_id},
            [](const Row& row) { return read_positional_row<Shared, contracts::LocalId, std::string>(row); }));
        if (!folder) return std::unexpected(StoreError(std::move(folder.error())));
        if (!*folder) return std::unexpected(StoreError(store_error::NotFound{}));
        const auto& [account_id, owner] = **folder;
        auto stored = run_statement(db,
                                    "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                                    "value_json=excluded.value_json",
                                    {shared_sync_setting_key(account_id, owner), subscribed ? "true" : "false"});
        if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
        auto applied = run_statement(db,
                                     "UPDATE folders SET is_subscribed=?3,sync_token=CASE WHEN ?3 THEN NULL ELSE "
                                     "sync_token END WHERE account_id=?1 AND owner=?2 AND is_shared=1",
                                     {account_id, owner, subscribed});
        if (!applied) return std::unexpected(StoreError(std::move(applied.error())));
        changes.push_back(StoreChange{.folder_id = folder_id,
                                      .ids = {folder_id},
                                      .account_id = account_id,
                                      .action = ChangeAction::Changed,
                                      .kind = ChangeKind::Folders});
        return {};
    });
}

}  // namespace quillpost::store
