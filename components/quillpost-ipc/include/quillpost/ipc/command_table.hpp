#pragma once
// The fixed table of the page's command names: the signature table's (command_signatures.hpp) and the few below
// that the catalogue does not describe, sorted at build time. A name is served only when it equals one entry exactly
// (same length, same bytes); matching allocates nothing. Light header.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/ipc/command_names.hpp"

namespace quillpost::ipc {

enum class CommandMode {
    Task,    // runs as a detached task on the shared runtime
    Inline,  // answered on the thread that delivered the call; does no file, network or database work
};

struct CommandEntry {
    std::string_view name;  // the served name
    CommandMode mode = CommandMode::Task;
    bool bare_label = false;  // error texts name the command without quotes (command_names.hpp)
};

// The entry of the command named Declared in C++ (subject.verb).
template <FixedName Declared>
[[nodiscard]] constexpr CommandEntry command_entry(CommandMode mode) {
    return {CommandName<Declared>::served, mode, CommandName<Declared>::bare_label};
}

// The names served beside the signature table, whose arguments and answers the page types itself: the list of
// what is served (answered inline), the deletion of an agent grant and the pages of the agent audit and grants.
inline constexpr std::string_view kServedCommandsCommand = served_name<"commands.served">;
inline constexpr std::string_view kAgentsDeleteGrantCommand = served_name<"agents.delete_grant">;
inline constexpr std::string_view kAgentsAuditCommand = served_name<"agents.audit">;
inline constexpr std::string_view kAgentsGrantsCommand = served_name<"agents.grants">;

inline constexpr std::array<CommandEntry, 4> kUncataloguedCommands{{
    command_entry<"commands.served">(CommandMode::Inline),
    command_entry<"agents.delete_grant">(CommandMode::Task),
    command_entry<"agents.audit">(CommandMode::Task),
    command_entry<"agents.grants">(CommandMode::Task),
}};

// Every entry, in ascending byte order of the names.
[[nodiscard]] std::span<const CommandEntry> command_table() noexcept;

// The entry's index in command_table(), or none. Exact match only: no case folding, no trimming, no prefixes.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name) noexcept;

// How error texts name the command served as `name`: the name between two double quotes, or the bare name where its
// entry says so (the agent-connection commands).
[[nodiscard]] std::string command_label(std::string_view name);

}  // namespace quillpost::ipc
