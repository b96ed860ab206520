#pragma once
// A tool's store reads in one storage step: on one reader connection, inside one read transaction, so that what
// they read together was true together, and the call waits for a pool thread and for the runtime once, not once a
// read. Blocking: run it inside Core::run_storage.

#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::agents {

// work(sqlite3&) -> std::expected<T, contracts::CoreError>; a reader that cannot be had is the storage failure.
template <class F>
auto read_in_one_snapshot(store::Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&> {
    std::optional<std::invoke_result_t<F&, sqlite3&>> result;
    auto ran = store::read_snapshot_with(store, [&](sqlite3& db) -> std::expected<void, store::StoreError> {
        result.emplace(work(db));
        return {};
    });
    if (!ran) return std::unexpected(core::storage_error_to_core(ran.error()));
    return std::move(*result);
}

}  // namespace quillpost::agents
