#pragma once
// Calling a provider from a Core operation: the blocking call runs on the blocking pool within a time limit and its
// failure becomes the page's error. Brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::core::detail {

template <class T>
struct ProviderValue;
template <class T, class E>
struct ProviderValue<std::expected<T, E>> {
    using type = T;
};

// The limit of one server call of a Core operation, as for the sync engine's calls.
inline constexpr std::chrono::seconds kProviderCallLimit = sync::kProviderCallLimit;

template <class R, class Call>
contracts::runtime::Awaitable<void> provider_call_into(contracts::runtime::Executor pool, std::shared_ptr<Call> call,
                                                       std::optional<R>* out) {
    // Named before the co_await: the toolchain's coroutines destroy temporaries of the awaited expression twice.
    auto work = [call](std::stop_token token) { return (*call)(token); };
    auto result = co_await contracts::runtime::run_blocking(pool, std::move(work));
    if (result) out->emplace(std::move(*result));
}

// call(std::stop_token) -> ProviderResult<T>. A call still running after `limit` is asked to stop through its token
// and answers Network "The server did not answer in time" at once (its result, when it comes, is dropped); a call
// that ends without a result (it threw, or the pool went away) answers "The server call stopped without an answer".
template <class Call>
contracts::runtime::Awaitable<
    std::expected<typename ProviderValue<std::invoke_result_t<Call&, std::stop_token>>::type, contracts::CoreError>>
call_provider(const Core& core, Call call, std::chrono::nanoseconds limit = kProviderCallLimit) {
    using Result = std::invoke_result_t<Call&, std::stop_token>;
    std::optional<Result> done;
    auto held = std::make_shared<Call>(std::move(call));
    auto calling = provider_call_into<Result, Call>(core.runtime().pool, held, &done);
    auto timeout = core.timers().sleep_for(limit);
    const auto winner = co_await contracts::runtime::first_of(std::move(calling), std::move(timeout));
    if (winner == 1) {
        co_return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Network{sync::texts::kServerTimedOut})));
    }
    if (!done) co_return std::unexpected(contracts::protocol_core_error(texts::kServerCallStopped));
    if (!*done) co_return std::unexpected(contracts::core_error_from_provider(std::move(done->error())));
    if constexpr (std::is_void_v<typename ProviderValue<Result>::type>) {
        co_return std::expected<void, contracts::CoreError>{};
    } else {
        co_return std::move(**done);
    }
}

// As call_provider for a change of a folder on the server (its creation, renaming or deletion): a refusal the
// server gave in words of its own (a Protocol error whose detail is no text of ours) says that the server refused
// the change and quotes it, where the page read it as data the program could not understand; one it named by a
// code alone says so with the sentence of ours that tells what it refused.
template <class Call>
contracts::runtime::Awaitable<
    std::expected<typename ProviderValue<std::invoke_result_t<Call&, std::stop_token>>::type, contracts::CoreError>>
call_folder_change(const Core& core, Call call) {
    // Written by the call before it answers and read only after a Protocol answer, never after a timeout.
    auto said = std::make_shared<std::optional<contracts::UserText>>();
    auto noting = [call = std::move(call), said](std::stop_token cancel) mutable {
        auto result = call(cancel);
        if (!result) {
            const auto* refusal = result.error().template get_if<contracts::ProviderError::Protocol>();
            if (refusal != nullptr && refusal->detail.id().empty() && !refusal->detail.empty()) {
                *said = contracts::text::fill(texts::kFolderChangeRefusedTemplate, refusal->detail);
            } else if (const auto reason = contracts::refusal_reason(result.error())) {
                // Named by a code alone: a sentence of ours says what it refused.
                *said = contracts::text::fill(texts::kFolderChangeRefusedForReasonTemplate, *reason);
            }
        }
        return result;
    };
    auto answer = co_await call_provider(core, std::move(noting));
    if (!answer && answer.error().code == "Protocol" && *said) {
        co_return std::unexpected(contracts::CoreError("Protocol", std::move(**said), false));
    }
    co_return answer;
}

}  // namespace quillpost::core::detail
