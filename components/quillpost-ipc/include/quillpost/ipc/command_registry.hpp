#pragma once
// The commands this build serves, registered by subject (one file per subject under src/commands/ adds its
// commands), and the Dispatcher built over them. Only names of the command table can be registered, each once and
// in the table's mode. Brings in Boost.Asio.

#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "quillpost/ipc/command_table.hpp"
#include "quillpost/ipc/dispatcher.hpp"

namespace quillpost::ipc {

// A task command: awaited in a detached task of its own, with no limit on how many run at once.
using TaskCommand = std::function<contracts::runtime::Awaitable<Answer>(CommandCall)>;
// An inline command: answered on the delivering thread; it must not wait for anything.
using InlineCommand = std::function<Answer(CommandCall)>;

class CommandRegistry {
  public:
    using Slot = std::variant<std::monostate, TaskCommand, InlineCommand>;

    CommandRegistry() : slots_(command_table().size()) {}

    // False when the name is not in the command table, has the other mode, or is registered already.
    [[nodiscard]] bool add_task(std::string_view name, TaskCommand command);
    [[nodiscard]] bool add_inline(std::string_view name, InlineCommand command);

    [[nodiscard]] bool serves(std::string_view name) const;
    // The slot of a command table index.
    [[nodiscard]] const Slot& slot(std::size_t index) const { return slots_[index]; }

  private:
    std::vector<Slot> slots_;  // by command table index
};

// Task commands start on `executor` (the runtime the Core's own tasks run on) and read their managed states from
// `states`. Unless the registry serves it already, "commands.served" answers every name the registry serves as it
// is handed over, itself included.
[[nodiscard]] Dispatcher make_dispatcher(CommandRegistry registry, std::shared_ptr<const ManagedState> states,
                                         contracts::runtime::Executor executor);

// Every command of this build, subject by subject. False when a registration was refused (an assembly fault).
[[nodiscard]] bool register_all_commands(CommandRegistry& registry);

}  // namespace quillpost::ipc
