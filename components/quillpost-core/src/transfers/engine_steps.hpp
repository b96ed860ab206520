#pragma once
// The two ways the transfer engine waits: a store step on the blocking pool, and a blocking provider call.

#include <stop_token>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core::transfer_steps {

// work(Store&) -> std::expected<T, store::StoreError>.
template <class F>
auto store_step(const Core& core, F work)
    -> contracts::runtime::Awaitable<TransferResult<typename std::invoke_result_t<F&, store::Store&>::value_type>> {
    using T = typename std::invoke_result_t<F&, store::Store&>::value_type;
    auto task = contracts::runtime::run_blocking(core.runtime().pool,
                                                 [store = core.store(), work = std::move(work)]() mutable {
                                                     return work(*store);
                                                 });
    auto ran = co_await std::move(task);
    if (!ran) co_return std::unexpected(TransferFailure(TransferStopped{}));
    if (!*ran) co_return std::unexpected(TransferFailure(std::move(ran->error())));
    if constexpr (std::is_void_v<T>) {
        co_return TransferResult<void>{};
    } else {
        co_return TransferResult<T>(std::move(**ran));
    }
}

// call(std::stop_token) -> contracts::ProviderResult<T>.
template <class F>
auto provider_step(const Core& core, F call)
    -> contracts::runtime::Awaitable<TransferResult<typename std::invoke_result_t<F&, std::stop_token>::value_type>> {
    using T = typename std::invoke_result_t<F&, std::stop_token>::value_type;
    auto task = contracts::runtime::run_blocking(core.runtime().pool, std::move(call));
    auto ran = co_await std::move(task);
    if (!ran) co_return std::unexpected(TransferFailure(TransferStopped{}));
    if (!*ran) co_return std::unexpected(TransferFailure(std::move(ran->error())));
    if constexpr (std::is_void_v<T>) {
        co_return TransferResult<void>{};
    } else {
        co_return TransferResult<T>(std::move(**ran));
    }
}

inline TransferFailure protocol_failure(contracts::Text text) {
    return contracts::ProviderError(contracts::ProviderError::Protocol{text});
}

}  // namespace quillpost::core::transfer_steps
