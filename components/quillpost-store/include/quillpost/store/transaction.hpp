#pragma once
// The two shapes of database work: a read on a reader connection, and a write transaction on the writer
// connection that publishes its changes only after the commit and after the writer connection is given back.

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Runs work(sqlite3&) -> std::expected<T, StoreError> on a reader connection.
template <class F>
auto read_with(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&> {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return work(**connection);
}

// Runs work(sqlite3&, std::vector<StoreChange>&) -> std::expected<T, StoreError> between "BEGIN IMMEDIATE" and
// commit_or_rollback on the writer connection. A failure of the work rolls the transaction back and publishes
// nothing; after a commit the changes the work collected are published, in order, once the writer connection and
// its slot are given back.
template <class F>
auto write_transaction(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&, std::vector<StoreChange>&> {
    using Result = std::invoke_result_t<F&, sqlite3&, std::vector<StoreChange>&>;
    std::vector<StoreChange> changes;
    auto opened = open_write_connection(store);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::optional<WriteConnection> connection(std::move(*opened));
    // A work that throws must not hand the writer connection back inside its transaction.
    struct RollbackOnUnwind {
        std::optional<WriteConnection>& connection;
        ~RollbackOnUnwind() {
            if (connection && !in_autocommit(**connection)) (void)execute_batch(**connection, "ROLLBACK");
        }
    } rollback_on_unwind{connection};
    if (auto begun = execute_batch(**connection, "BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(StoreError(std::move(begun.error())));
    }
    Result result = work(**connection, changes);
    if (!result) {
        if (!in_autocommit(**connection)) (void)execute_batch(**connection, "ROLLBACK");
        return result;
    }
    if (auto committed = commit_or_rollback(**connection); !committed) {
        return std::unexpected(StoreError(std::move(committed.error())));
    }
    connection.reset();
    for (auto& change : changes) publish_store_change(store, std::move(change));
    return result;
}

}  // namespace quillpost::store
