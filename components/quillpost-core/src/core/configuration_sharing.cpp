/*
 * Switches the recorded sharing off in two steps: a plain read that ends the call when there is
 * nothing to do, then a guarded update in a write transaction.
 */
#include "core/configuration_sharing.hpp"

#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {

using store::StoreError;

std::expected<bool, StoreError> switch_off_configuration_sharing(store::Store& store) {
    auto enabled = store::read_with(store, [](sqlite3& db) -> std::expected<bool, StoreError> {
        auto on = store::query_optional_row(
            store::query_value<bool>(db, "SELECT enabled<>0 FROM configuration_meta WHERE id=1", {}));
        if (!on) return std::unexpected(StoreError(std::move(on.error())));
        // A missing configuration row counts as off.
        return on->value_or(false);
    });
    // Passes on either the read error or the false answer, without opening a write transaction.
    if (!enabled || !*enabled) return enabled;
    return store::write_transaction(
        store, [](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<bool, StoreError> {
            // The condition on enabled is repeated because the row may change between the read and
            // this transaction. Then no row is updated, the generation stays put and the answer is
            // false.
            auto changed = store::run_statement(db,
                                                "UPDATE configuration_meta SET enabled=0,state='off',"
                                                "generation=generation+1,detail=NULL WHERE id=1 AND enabled<>0",
                                                {});
            if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
            return *changed > 0;
        });
}

}  // namespace quillpost::core
