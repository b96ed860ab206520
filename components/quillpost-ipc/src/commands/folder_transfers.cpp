// Moving or copying a whole folder into another account: both commands read their arguments and refuse, naming
// themselves. They take no managed state and touch nothing.

#include <optional>

#include "commands/subjects.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::Job;
using contracts::LocalId;

CommandTask<Job> refuse_folder_transfer(CommandCall, LocalId, LocalId, std::optional<LocalId>) {
    co_return std::unexpected(core::unsupported_core_error(contracts::kNotAvailableYet));
}

}  // namespace

bool register_folder_transfer_commands(CommandRegistry& registry) {
    bool ok = add_typed<"folders.move_to_account", refuse_folder_transfer>(registry);
    ok = add_typed<"folders.copy_to_account", refuse_folder_transfer>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
