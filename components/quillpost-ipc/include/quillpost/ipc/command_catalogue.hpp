#pragma once
// The typed description of every command the page may call, in catalogue order, built from the one signature table
// (command_signatures.hpp). Describing the commands enters every record they take or answer into the type catalogue,
// from which the page's bindings are generated. Built once at start-up, on the thread that assembles the bridge.
//
// Light header: the type catalogue's records only.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/catalogue/type_catalogue.hpp"

namespace quillpost::ipc {

struct CommandArgument {
    std::string_view name;  // snake_case, as declared; the page passes it in camelCase (page_name)
    std::string_view page_name;
    catalogue::TypeDefinition type;
    friend bool operator==(const CommandArgument&, const CommandArgument&) = default;
};

struct CommandDescription {
    std::string_view name;
    bool asynchronous = true;
    // Page-visible arguments in declaration order; host-supplied parameters never appear.
    std::vector<CommandArgument> arguments;
    // The result entry binding the success type and CoreError, or, for a command that never fails, its plain value.
    catalogue::TypeDefinition result;
    // Whether `result` is the result entry (a failure answers a CoreError).
    bool fallible = true;
    std::string_view documentation;
    std::optional<catalogue::Deprecation> deprecation;
    friend bool operator==(const CommandDescription&, const CommandDescription&) = default;
};

// Every command, in catalogue order. A failure while a type is described is answered as it is; nothing partial is
// returned. The catalogue must not be shared while this runs.
[[nodiscard]] std::expected<std::vector<CommandDescription>, catalogue::DescriptionError> command_catalogue(
    catalogue::TypeCatalogue& types);

// One bridge event: its name as the page listens to it, and its payload.
struct EventDescription {
    std::string_view name;
    catalogue::TypeDefinition payload;
    friend bool operator==(const EventDescription&, const EventDescription&) = default;
};

// The eight events in the order the shell registers them (store, job, sync, notification, reminder, sign-in
// needed, OAuth completed, send result); describing them enters their payload records.
[[nodiscard]] std::expected<std::vector<EventDescription>, catalogue::DescriptionError> event_catalogue(
    catalogue::TypeCatalogue& types);

// What the shell's start-up registers before the commands are described: Thread, then LocalOp.
[[nodiscard]] std::expected<void, catalogue::DescriptionError> register_startup_types(catalogue::TypeCatalogue& types);

// What the shell keeps beside the command dispatcher for the life of the program: the type catalogue and the command
// and event descriptions, built once at start-up.
struct BridgeCatalogue {
    catalogue::TypeCatalogue types;
    std::vector<CommandDescription> commands;
    std::vector<EventDescription> events;
};

// The start-up types, then the commands, then the events, each in its fixed order.
[[nodiscard]] std::expected<BridgeCatalogue, catalogue::DescriptionError> build_bridge_catalogue();

}  // namespace quillpost::ipc
