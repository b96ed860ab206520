/*
 * Two coroutine templates take a callable, deduce the value type from what it returns, and give
 * the caller that value or a CoreError, so a co_await site has one kind of error to check. Both
 * own the callable but hold the Core by reference, so the caller must keep the Core alive until
 * the await has ended.
 */
#pragma once
// How a calendar transfer waits: a store step on the storage worker and a blocking provider call on the pool, each
// answered as a CoreError.

#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core::calendar_transfer_calls {

// work(Store&) -> std::expected<T, store::StoreError>.
template <class F>
[[nodiscard]] auto on_store(const Core& core, F work) -> contracts::runtime::Awaitable<
    std::expected<typename std::invoke_result_t<F&, store::Store&>::value_type, contracts::CoreError>> {
    using T = typename std::invoke_result_t<F&, store::Store&>::value_type;
    auto task = core.run_storage(
        [work = std::move(work)](store::Store& store) mutable -> std::expected<T, contracts::CoreError> {
            // Converted inside the storage task, so the store's own error type does not leave it.
            return to_core(work(store));
        });
    co_return co_await std::move(task);
}

// call(std::stop_token) -> contracts::ProviderResult<T>.
template <class F>
[[nodiscard]] auto on_provider(const Core& core, F call) -> contracts::runtime::Awaitable<
    std::expected<typename std::invoke_result_t<F&, std::stop_token>::value_type, contracts::CoreError>> {
    using T = typename std::invoke_result_t<F&, std::stop_token>::value_type;
    auto task = contracts::runtime::run_blocking(core.runtime().pool, std::move(call));
    // Two results are nested here: the outer one tells whether the call ran, the inner one is the
    // provider's answer.
    auto ran = co_await std::move(task);
    if (!ran) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
    if (!*ran) co_return std::unexpected(contracts::core_error_from_provider(std::move(ran->error())));
    // A void result has no value to move out, so success is built by hand.
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<void, contracts::CoreError>{};
    } else {
        co_return std::move(**ran);
    }
}

}  // namespace quillpost::core::calendar_transfer_calls
