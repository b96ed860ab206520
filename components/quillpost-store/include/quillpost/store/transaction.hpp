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

namespace detail {

// A borrowed callable, so that the connection handling stays out of this header.
template <class R>
struct ConnectionWork {
    void* context;
    R (*call)(void* context, sqlite3& db);
};

// Runs the work on a reader connection; fails only when no connection could be had.
[[nodiscard]] std::expected<void, StoreError> run_on_reader(Store& store, ConnectionWork<void> work);
// Runs the work on a reader connection inside one read transaction; fails only when no connection could be had or
// the transaction could not begin.
[[nodiscard]] std::expected<void, StoreError> run_on_reader_snapshot(Store& store, ConnectionWork<void> work);
// Runs the work between "BEGIN IMMEDIATE" and commit_or_rollback on the writer connection and gives the connection
// and its slot back before returning. The work answers whether it succeeded: false rolls back and is not a failure
// here. A work that throws is rolled back before the exception leaves.
[[nodiscard]] std::expected<void, StoreError> run_write_transaction(Store& store, ConnectionWork<bool> work);

}  // namespace detail

// Runs work(sqlite3&) -> std::expected<T, StoreError> on a reader connection.
template <class F>
auto read_with(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&> {
    using Result = std::invoke_result_t<F&, sqlite3&>;
    std::optional<Result> result;
    auto call = [&](sqlite3& db) { result.emplace(work(db)); };
    using Call = decltype(call);
    auto ran = detail::run_on_reader(
        store, {&call, [](void* context, sqlite3& db) { (*static_cast<Call*>(context))(db); }});
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(*result);
}

// As read_with, inside one read transaction: every statement of the work sees the same state of the database, so
// rows that others write meanwhile are seen wholly or not at all (a listing read in pages neither skips nor repeats
// a row that moves while it runs).
template <class F>
auto read_snapshot_with(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&> {
    using Result = std::invoke_result_t<F&, sqlite3&>;
    std::optional<Result> result;
    auto call = [&](sqlite3& db) { result.emplace(work(db)); };
    using Call = decltype(call);
    auto ran = detail::run_on_reader_snapshot(
        store, {&call, [](void* context, sqlite3& db) { (*static_cast<Call*>(context))(db); }});
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(*result);
}

// Runs work(sqlite3&, std::vector<StoreChange>&) -> std::expected<T, StoreError> between "BEGIN IMMEDIATE" and
// commit_or_rollback on the writer connection. A failure of the work rolls the transaction back and publishes
// nothing; after a commit the changes the work collected are published, in order, once the writer connection and
// its slot are given back.
template <class F>
auto write_transaction(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&, std::vector<StoreChange>&> {
    using Result = std::invoke_result_t<F&, sqlite3&, std::vector<StoreChange>&>;
    std::vector<StoreChange> changes;
    std::optional<Result> result;
    auto call = [&](sqlite3& db) {
        result.emplace(work(db, changes));
        return result->has_value();
    };
    using Call = decltype(call);
    auto ran = detail::run_write_transaction(
        store, {&call, [](void* context, sqlite3& db) { return (*static_cast<Call*>(context))(db); }});
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (!*result) return std::move(*result);
    for (auto& change : changes) publish_store_change(store, std::move(change));
    return std::move(*result);
}

}  // namespace quillpost::store
