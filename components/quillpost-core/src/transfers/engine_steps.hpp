#pragma once
// The two ways the transfer engine waits: a store step on the blocking pool, and a blocking provider call.

#include <algorithm>
#include <cstdint>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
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

// provider_step for a call on `account`'s server: for its length the run holds that account's permit and outbound
// lock alone, and takes the others again once it has answered (not after the program's end cut it short). A call on
// an account without a permit of its own (Local Folders, whose calls are the store's and wait for no server) gives up
// nothing: handing the other account's permit on for it only sent the permit round every queued job of that account
// before the run could take it back.
template <class F>
auto provider_step_on(const Core& core, AccountTurns* turns, contracts::LocalId account, F call)
    -> contracts::runtime::Awaitable<TransferResult<typename std::invoke_result_t<F&, std::stop_token>::value_type>> {
    const bool released = turns != nullptr && std::ranges::find(turns->permit_accounts, account) !=
                                                  turns->permit_accounts.end() &&
                          hold_only(*turns, account);
    auto task = provider_step(core, std::move(call));
    auto answered = co_await std::move(task);
    if (released && !(!answered && std::holds_alternative<TransferStopped>(answered.error()))) {
        auto again = take_turns_again(core, *turns);
        if (auto taken = co_await std::move(again); !taken) co_return std::unexpected(std::move(taken.error()));
    }
    co_return answered;
}

std::span<const std::uint8_t> bytes_of(const contracts::MessageBytes& bytes);

// The staged content under its digest.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<contracts::MessageBytes>> read_staged(
    const Core& core, contracts::Fingerprint digest);

struct ParsedTransfer {
    contracts::Fingerprint fingerprint;
    store::records::SearchDocument document;
};

// The content's digest and search document, parsed on the blocking pool.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<ParsedTransfer>> parse_transfer_message(
    const Core& core, contracts::RemoteRef reference, contracts::MessageMeta meta, contracts::MessageBytes content);

// Keeps content fetched from the source's server as the source message's body; a body that cannot be kept (the
// row changed meanwhile, the content budget is spent) does not stop the transfer.
[[nodiscard]] contracts::runtime::Awaitable<void> keep_source_body(const Core& core, contracts::LocalId message_id,
                                                                   contracts::MessageBytes content);

inline TransferFailure protocol_failure(contracts::Text text) {
    return contracts::ProviderError(contracts::ProviderError::Protocol{text});
}

}  // namespace quillpost::core::transfer_steps
