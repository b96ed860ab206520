/*
 * Looks the account up in the store through a storage task and answers with its kind alone,
 * turning a failed read into a core error.
 */
#include "account_kind.hpp"

#include <utility>

#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {

contracts::runtime::Awaitable<std::expected<contracts::AccountKind, contracts::CoreError>> listed_account_kind(
    const Core& core, contracts::LocalId account) {
    // The task captures the id by value, so it holds no reference to this coroutine's parameters.
    auto read = core.run_storage(
        [account](store::Store& store) -> std::expected<contracts::AccountKind, contracts::CoreError> {
            auto listed =
                store::read_with(store, [account](sqlite3& db) { return store::read_listed_account(db, account); });
            if (!listed) return std::unexpected(storage_error_to_core(listed.error()));
            return listed->kind;
        });
    co_return co_await std::move(read);
}

}  // namespace quillpost::core
