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

namespace quillpost::ipc {

enum class CommandMode {
    Task,    // runs as a detached task on the shared runtime
    Inline,  // answered on the thread that delivered the call; does no file, network or database work
};

struct CommandEntry {
    std::string_view name;
    CommandMode mode = CommandMode::Task;
};

// The names served beside the signature table, whose arguments and answers the page types itself: the list of
// what is served (answered inline), the deletion of an agent grant and the pages of the agent audit.
inline constexpr std::string_view kServedCommandsCommand = "commands.served";
inline constexpr std::string_view kAgentsDeleteGrantCommand = "agents_delete_grant";
inline constexpr std::string_view kAgentsAuditCommand = "agents_audit";

inline constexpr std::array<CommandEntry, 3> kUncataloguedCommands{{
    {kServedCommandsCommand, CommandMode::Inline},
    {kAgentsDeleteGrantCommand, CommandMode::Task},
    {kAgentsAuditCommand, CommandMode::Task},
}};

// Every entry, in ascending byte order of the names.
[[nodiscard]] std::span<const CommandEntry> command_table() noexcept;

// The entry's index in command_table(), or none. Exact match only: no case folding, no trimming, no prefixes.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name) noexcept;

// How error texts name a command: the name between two double quotes; the agent-connection commands ("agents_")
// by their bare name.
[[nodiscard]] std::string command_label(std::string_view name);

}  // namespace quillpost::ipc
