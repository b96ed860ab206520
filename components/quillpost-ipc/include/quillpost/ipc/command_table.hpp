#pragma once
// The fixed table of the page's command names. A name is served only when it equals one entry exactly (same
// length, same bytes); the table is known at build time and matching allocates nothing. Light header.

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

inline constexpr std::size_t kCommandCount = 182;
inline constexpr std::size_t kShortestCommandName = 7;
inline constexpr std::size_t kLongestCommandName = 36;

// Every entry, in ascending byte order of the names.
[[nodiscard]] std::span<const CommandEntry> command_table() noexcept;

// The entry's index in command_table(), or none. Exact match only: no case folding, no trimming, no prefixes.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name) noexcept;

// How error texts name a command: the name between two double quotes; the agent-connection commands ("agents_")
// by their bare name.
[[nodiscard]] std::string command_label(std::string_view name);

}  // namespace quillpost::ipc
