/*
 * Stores an account's status and announces the change only when the stored values really differ.
 * The write connection lives in an inner block, so it is given up before the announcement is
 * published.
 */
#include "quillpost/store/accounts/account_status.hpp"

#include <optional>

#include "connections.hpp"
#include "change_announcements.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

std::expected<void, StoreError> set_account_status(Store& store, contracts::LocalId account_id,
                                                   const contracts::AccountStatus& status) {
    const auto columns = contracts::account_status_columns(status);
    bool changed = false;
    {
        auto connection = open_write_connection(store);
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto written = run_statement(**connection,
                                     "UPDATE accounts SET status=?2,status_detail=?3 WHERE id=?1\n"
                                     "            AND (status IS NOT ?2 OR status_detail IS NOT ?3)",
                                     {account_id, columns.status, columns.detail});
        if (!written) return std::unexpected(StoreError(std::move(written.error())));
        changed = *written > 0;
        // Zero updated rows can mean equal values or no such account; the second query separates
        // success from NotFound.
        if (!changed) {
            auto exists = query_value<bool>(**connection, "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1)",
                                            {account_id});
            if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
            if (!*exists) return std::unexpected(StoreError(store_error::NotFound{}));
        }
    }
    if (changed) publish_account_change(store, account_id);
    return {};
}

}  // namespace quillpost::store
