// Moving and copying a whole selection of messages into another folder, answered with the background jobs that
// carry the work, all stored before the answer (none for a move that stayed inside Local Folders). Setting categories and follow-up flags is not
// offered yet: both read their arguments and refuse, naming themselves.

#include "commands/subjects.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::Job;
using contracts::LocalId;

// `source`: the folder shown where the user chose the messages; `source_role`: the role of the unified folder shown
// instead, whose messages each leave their own account's folder of that role.
CommandTask<std::vector<Job>> move_messages(CommandCall call, std::vector<LocalId> ids, LocalId target,
                                            std::optional<LocalId> source,
                                            std::optional<contracts::FolderRole> source_role) {
    auto core = core_of(call);
    auto work = core::queue_message_moves(*core, std::move(ids), target, core::MoveOrigin{source, source_role});
    co_return co_await std::move(work);
}

CommandTask<std::vector<Job>> copy_messages(CommandCall call, std::vector<LocalId> ids, LocalId target) {
    auto core = core_of(call);
    auto work = core::queue_mail_transfers(*core, std::move(ids), target, false);
    co_return co_await std::move(work);
}

CommandTask<void> set_categories(CommandCall, std::vector<LocalId>, std::vector<LocalId>, std::vector<LocalId>) {
    co_return std::unexpected(core::unsupported_core_error(contracts::kNotAvailableYet));
}

CommandTask<void> set_followup(CommandCall, std::vector<LocalId>, std::optional<std::string>, std::optional<bool>) {
    co_return std::unexpected(core::unsupported_core_error(contracts::kNotAvailableYet));
}

}  // namespace

bool register_message_move_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.move", move_messages>(registry);
    ok = add_typed<"messages.copy", copy_messages>(registry) && ok;
    ok = add_typed<"messages.set_categories", set_categories>(registry) && ok;
    ok = add_typed<"messages.set_followup", set_followup>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
