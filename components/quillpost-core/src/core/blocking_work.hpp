#pragma once
// Blocking work of a Core operation other than database work (files, the vault, a mix of both): run on the
// blocking pool, a task that does not complete answering the text that names its worker. Brings in Boost.Asio.

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core::detail {

// work() -> std::expected<T, CoreError>; `stopped` is the message of the "Protocol" error of a lost task.
template <class F>
contracts::runtime::Awaitable<std::invoke_result_t<F&>> run_named_blocking(const Core& core, F work,
                                                                           contracts::Text stopped) {
    auto task = contracts::runtime::run_blocking(core.runtime().pool, std::move(work));
    auto done = co_await std::move(task);
    if (!done) co_return std::unexpected(contracts::protocol_core_error(stopped));
    co_return std::move(*done);
}

}  // namespace quillpost::core::detail
