#pragma once
// Calling a provider from a Core operation: the blocking call runs on the blocking pool and its failure becomes the
// page's error. Brings in Boost.Asio.

#include <expected>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core::detail {

template <class T>
struct ProviderValue;
template <class T, class E>
struct ProviderValue<std::expected<T, E>> {
    using type = T;
};

// call(std::stop_token) -> ProviderResult<T>; a call that never completes answers "Storage worker stopped".
template <class Call>
contracts::runtime::Awaitable<
    std::expected<typename ProviderValue<std::invoke_result_t<Call&, std::stop_token>>::type, contracts::CoreError>>
call_provider(const Core& core, Call call) {
    auto done = co_await contracts::runtime::run_blocking(core.runtime().pool, std::move(call));
    if (!done) co_return std::unexpected(contracts::protocol_core_error(texts::kStorageWorkerStopped));
    if (!*done) co_return std::unexpected(contracts::core_error_from_provider(std::move(done->error())));
    if constexpr (std::is_void_v<typename ProviderValue<std::invoke_result_t<Call&, std::stop_token>>::type>) {
        co_return std::expected<void, contracts::CoreError>{};
    } else {
        co_return std::move(**done);
    }
}

}  // namespace quillpost::core::detail
