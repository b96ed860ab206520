#pragma once
// Binding a handler to a command of the signature table. The arguments are read from the page's payload under their
// camelCase names, in the table's order and with the table's types; the handler receives them typed, after the call
// itself (for its host-supplied states), and answers the table's result. A handler whose parameters or result differ
// from the table does not compile.
//
//   Awaitable<std::expected<Note, CoreError>> get_note(CommandCall call, std::string id);
//   ok = add_typed<"notes.get", get_note>(registry) && ok;
//
// Heavy header (the signature table, Asio through the registry).

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/command_signatures.hpp"

namespace quillpost::ipc {

namespace typed_detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// What the handler of a command answers: a fallible value, or a plain one.
template <class Result>
struct Answered;
template <class T>
struct Answered<Fallible<T>> {
    using type = std::expected<T, contracts::CoreError>;
};
template <class T>
struct Answered<Plain<T>> {
    using type = T;
};

template <class Signature, class Arguments>
struct HandlerOf;
template <class Signature, class... A>
struct HandlerOf<Signature, ArgList<A...>> {
    using answered = typename Answered<typename Signature::result>::type;
    using task = contracts::runtime::Awaitable<answered> (*)(CommandCall, typename A::type...);
    using inline_call = answered (*)(CommandCall, typename A::type...);
    using type = std::conditional_t<Signature::asynchronous, task, inline_call>;
};

template <class Argument>
[[nodiscard]] std::expected<typename Argument::type, FrameError> read_argument(const CommandCall& call) {
    using T = typename Argument::type;
    if constexpr (std::is_same_v<T, contracts::Credentials>) {
        // Credentials have their own reader, stricter than the generic one about the form of their data.
        auto raw = call.arg<contracts::JsonValue>(Argument::page_name());
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto credentials = contracts::read_credentials(*raw);
        if (!credentials) return std::unexpected(call.invalid_args(Argument::page_name(), credentials.error().text));
        return std::move(*credentials);
    } else if constexpr (is_optional_v<T>) {
        return call.optional_arg<typename T::value_type>(Argument::page_name());
    } else {
        return call.arg<T>(Argument::page_name());
    }
}

// Every argument in order; the first that does not read is the answer.
template <class... A>
[[nodiscard]] std::expected<std::tuple<typename A::type...>, FrameError> read_arguments(const CommandCall& call,
                                                                                        ArgList<A...>) {
    std::tuple<std::optional<typename A::type>...> read;
    std::optional<FrameError> failed;
    [[maybe_unused]] auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (failed) return;
        using Argument = std::tuple_element_t<I, std::tuple<A...>>;
        auto value = read_argument<Argument>(call);
        if (!value) {
            failed = std::move(value.error());
            return;
        }
        std::get<I>(read).emplace(std::move(*value));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::index_sequence_for<A...>{});
    if (failed) return std::unexpected(std::move(*failed));
    return std::apply([](auto&... value) { return std::tuple<typename A::type...>(std::move(*value)...); }, read);
}

template <class Result, class Value>
[[nodiscard]] Answer answer_with(const Value& value) {
    if constexpr (Result::fallible) {
        return answer(value);
    } else {
        return resolve(value);
    }
}

template <class Signature>
constexpr bool takes_core() {
    return std::find(Signature::hosts.begin(), Signature::hosts.end(), Host::Core) != Signature::hosts.end();
}

// A command that takes the Core is refused before its arguments are read when the application has none.
template <class Signature, bool UsesCore>
[[nodiscard]] std::optional<FrameError> missing_core(const CommandCall& call) {
    if constexpr (UsesCore || takes_core<Signature>()) {
        if (auto core = call.state<core::Core>("core"); !core) return std::move(core.error());
    }
    return std::nullopt;
}

template <class Signature, auto Handler, bool UsesCore>
contracts::runtime::Awaitable<Answer> run_task(CommandCall call) {
    if (auto missing = missing_core<Signature, UsesCore>(call)) co_return reject(*missing);
    auto arguments = read_arguments(call, typename Signature::arguments{});
    if (!arguments) co_return reject(arguments.error());
    auto running = std::apply([&](auto&... value) { return Handler(call, std::move(value)...); }, *arguments);
    auto result = co_await std::move(running);
    co_return answer_with<typename Signature::result>(result);
}

template <class Signature, auto Handler, bool UsesCore>
Answer run_inline(CommandCall call) {
    if (auto missing = missing_core<Signature, UsesCore>(call)) return reject(*missing);
    auto arguments = read_arguments(call, typename Signature::arguments{});
    if (!arguments) return reject(arguments.error());
    auto result = std::apply([&](auto&... value) { return Handler(call, std::move(value)...); }, *arguments);
    return answer_with<typename Signature::result>(result);
}

}  // namespace typed_detail

// What a task handler answers: T or a CoreError.
template <class T>
using CommandTask = contracts::runtime::Awaitable<std::expected<T, contracts::CoreError>>;

// The Core of a command whose signature takes it (or that is bound with kUsesCore): add_typed refuses the call before
// its handler runs when the application has none, so the handler may take it as given. Held for as long as the handler
// keeps it.
[[nodiscard]] inline std::shared_ptr<core::Core> core_of(const CommandCall& call) {
    return *call.state<core::Core>("core");
}

// The handler type the table asks of the command named Name.
template <FixedName Name>
using HandlerFor = typename typed_detail::HandlerOf<SignatureOf<Name>, typename SignatureOf<Name>::arguments>::type;

// Whether a handler whose command takes no Core still works with it (as a lender of its pool, say): it is then
// refused in the same way before its arguments are read, and may take it with core_of.
inline constexpr bool kUsesCore = true;

// Registers Handler for the command named Name. False as CommandRegistry::add_task and add_inline answer.
template <FixedName Name, auto Handler, bool UsesCore = false>
[[nodiscard]] bool add_typed(CommandRegistry& registry) {
    using Signature = SignatureOf<Name>;
    static_assert(std::is_same_v<decltype(Handler), HandlerFor<Name>>,
                  "the handler's parameters or result differ from the command's signature");
    if constexpr (Signature::asynchronous) {
        return registry.add_task(Signature::name, &typed_detail::run_task<Signature, Handler, UsesCore>);
    } else {
        return registry.add_inline(Signature::name, &typed_detail::run_inline<Signature, Handler, UsesCore>);
    }
}

}  // namespace quillpost::ipc
