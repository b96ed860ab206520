// The command and event catalogues, walked from the signature table and the event bindings.

#include "quillpost/ipc/command_catalogue.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include "catalogue/bridge_modules.hpp"  // before the descriptions are taken
#include "quillpost/catalogue/describe.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/events.hpp"

namespace quillpost::ipc {

namespace {

namespace cat = catalogue;

// Matches std::pair exactly. A const or reference-qualified pair stays false and would be handed
// to the type catalogue as an ordinary type.
template <class T>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;

// The description of T at its place of use. A pair is a tuple of its two members, nothing the empty tuple; every
// other shape is the type catalogue's own.
template <class T>
[[nodiscard]] cat::Described describe(cat::TypeCatalogue& types) {
    // The branches are chosen at compile time, so reference_to is not instantiated for void or for
    // a pair. The pair branch calls describe again for each member, which lets pairs nest: pair<A,
    // pair<B, C>> becomes a tuple of A and a tuple of B and C.
    if constexpr (std::is_void_v<T>) {
        return cat::TypeDefinition{cat::TupleDefinition{}};
    } else if constexpr (is_pair_v<T>) {
        auto first = describe<typename T::first_type>(types);
        if (!first) return first;
        auto second = describe<typename T::second_type>(types);
        if (!second) return second;
        return cat::TypeDefinition{cat::TupleDefinition{{std::move(*first), std::move(*second)}}};
    } else {
        return cat::reference_to<T>(types);
    }
}

// Describes what a command answers with. A fallible command has its value wrapped together with
// CoreError, so a fallible void command becomes a result of the empty tuple and CoreError.
template <class Result>
[[nodiscard]] cat::Described describe_result(cat::TypeCatalogue& types) {
    auto value = describe<typename Result::type>(types);
    // One return serves two cases: a failed description goes back as the error, and an infallible
    // command's value goes back unwrapped. CoreError is not referenced for either.
    if (!value || !Result::fallible) return value;
    auto error = cat::reference_to<contracts::CoreError>(types);
    if (!error) return error;
    return cat::result_reference(types, std::move(*value), std::move(*error));
}

// The ArgList parameter is unnamed and carries no data; it is there so that the pack A can be
// deduced.
template <class... A>
[[nodiscard]] std::expected<std::vector<CommandArgument>, cat::DescriptionError> describe_arguments(
    cat::TypeCatalogue& types, ArgList<A...>) {
    std::vector<CommandArgument> arguments;
    arguments.reserve(sizeof...(A));
    std::optional<cat::DescriptionError> failed;
    // A fold expression cannot leave the enclosing function, so the first failure is kept in
    // failed and the remaining calls return at once. The comma fold runs left to right, which
    // keeps the arguments in signature order. With no arguments the fold is empty and the lambda
    // goes unused, hence the attribute.
    [[maybe_unused]] auto one = [&]<class Argument>(std::type_identity<Argument>) {
        if (failed) return;
        auto type = describe<typename Argument::type>(types);
        if (!type) {
            failed = std::move(type.error());
            return;
        }
        arguments.push_back(CommandArgument{Argument::name, Argument::page_name(), std::move(*type)});
    };
    (one(std::type_identity<A>{}), ...);
    if (failed) return std::unexpected(std::move(*failed));
    return arguments;
}

template <class Signature>
[[nodiscard]] std::expected<CommandDescription, cat::DescriptionError> describe_command(cat::TypeCatalogue& types) {
    // Arguments before the result, as the page reads them.
    auto arguments = describe_arguments(types, typename Signature::arguments{});
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    auto result = describe_result<typename Signature::result>(types);
    if (!result) return std::unexpected(std::move(result.error()));
    // The values are given by position, so their order has to follow CommandDescription. The last
    // two are left empty at this stage.
    return CommandDescription{Signature::name,    Signature::asynchronous,     std::move(*arguments),
                              std::move(*result), Signature::result::fallible, {},
                              std::nullopt};
}

template <class... C>
[[nodiscard]] std::expected<std::vector<CommandDescription>, cat::DescriptionError> describe_all(
    cat::TypeCatalogue& types, SignatureList<C...>) {
    std::vector<CommandDescription> commands;
    commands.reserve(sizeof...(C));
    std::optional<cat::DescriptionError> failed;
    // Works like the argument loop: after the first command that cannot be described, the others
    // are skipped and that error is what the caller gets. type_identity passes the signature as a
    // type without creating an object of it.
    auto one = [&]<class Signature>(std::type_identity<Signature>) {
        if (failed) return;
        auto command = describe_command<Signature>(types);
        if (!command) {
            failed = std::move(command.error());
            return;
        }
        commands.push_back(std::move(*command));
    };
    (one(std::type_identity<C>{}), ...);
    if (failed) return std::unexpected(std::move(*failed));
    return commands;
}

// Appends to events only when the payload could be described, so a failure leaves the vector as it
// was.
template <class Payload>
[[nodiscard]] std::expected<void, cat::DescriptionError> describe_event(cat::TypeCatalogue& types,
                                                                        std::vector<EventDescription>& events) {
    auto payload = cat::reference_to<Payload>(types);
    if (!payload) return std::unexpected(std::move(payload.error()));
    events.push_back(EventDescription{EventName<Payload>::value, std::move(*payload)});
    return {};
}

}  // namespace

std::expected<std::vector<CommandDescription>, cat::DescriptionError> command_catalogue(cat::TypeCatalogue& types) {
    return describe_all(types, CommandSignatures{});
}

std::expected<std::vector<EventDescription>, cat::DescriptionError> event_catalogue(cat::TypeCatalogue& types) {
    std::vector<EventDescription> events;
    events.reserve(kEventNames.size());
    // The braces evaluate the calls left to right, so this order is the order of the events. All
    // eight have run before the loop looks at the first outcome; on a failure the partly filled
    // vector is dropped. A new event needs its own entry here, since kEventNames is used just to
    // reserve space.
    for (auto described :
         {describe_event<contracts::StoreChanged>(types, events), describe_event<JobProgressEvent>(types, events),
          describe_event<SyncStatusEvent>(types, events), describe_event<Notification>(types, events),
          describe_event<ReminderOpen>(types, events), describe_event<AuthRequired>(types, events),
          describe_event<OAuthCompleted>(types, events), describe_event<SendResult>(types, events)}) {
        if (!described) return std::unexpected(std::move(described.error()));
    }
    return events;
}

// The references themselves are discarded; the calls are made for their effect on types.
std::expected<void, cat::DescriptionError> register_startup_types(cat::TypeCatalogue& types) {
    auto thread = cat::reference_to<contracts::Thread>(types);
    if (!thread) return std::unexpected(std::move(thread.error()));
    auto local_op = cat::reference_to<contracts::LocalOp>(types);
    if (!local_op) return std::unexpected(std::move(local_op.error()));
    return {};
}

// All three steps work on the same built.types, so the commands and events are returned together
// with the catalogue they were described against. The first error ends the build and nothing
// partial is returned.
std::expected<BridgeCatalogue, cat::DescriptionError> build_bridge_catalogue() {
    BridgeCatalogue built;
    if (auto registered = register_startup_types(built.types); !registered)
        return std::unexpected(std::move(registered.error()));
    auto commands = command_catalogue(built.types);
    if (!commands) return std::unexpected(std::move(commands.error()));
    built.commands = std::move(*commands);
    auto events = event_catalogue(built.types);
    if (!events) return std::unexpected(std::move(events.error()));
    built.events = std::move(*events);
    return built;
}

}  // namespace quillpost::ipc
