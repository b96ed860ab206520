#pragma once
// A provider call of a command, on the blocking pool, with its failure as the page receives it.

#include <expected>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::ipc::commands {

// `call` (stop token) answers a ProviderResult; a pool that drops it answers "Storage worker stopped".
template <class Call>
contracts::runtime::Awaitable<
    std::expected<typename std::invoke_result_t<Call&, std::stop_token>::value_type, contracts::CoreError>>
call_provider(const core::Core& core, Call call) {
    auto running = contracts::runtime::run_blocking(core.runtime().pool, std::move(call));
    auto done = co_await std::move(running);
    if (!done) co_return std::unexpected(contracts::protocol_core_error(core::texts::kStorageWorkerStopped));
    if (!*done) co_return std::unexpected(contracts::core_error_from_provider(std::move(done->error())));
    if constexpr (std::is_void_v<typename std::invoke_result_t<Call&, std::stop_token>::value_type>) {
        co_return std::expected<void, contracts::CoreError>{};
    } else {
        co_return std::move(**done);
    }
}

}  // namespace quillpost::ipc::commands
