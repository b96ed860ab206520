// Moving or copying a whole folder into another account: both commands read their arguments and refuse, naming
// themselves. They take no managed state and touch nothing.

#include "commands/subjects.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> refuse_folder_transfer(CommandCall call, std::string_view refusal) {
    auto folder = call.arg<LocalId>("folderId");
    if (!folder) co_return reject(folder.error());
    auto target_account = call.arg<LocalId>("targetAccountId");
    if (!target_account) co_return reject(target_account.error());
    auto target_parent = call.optional_arg<LocalId>("targetParentId");
    if (!target_parent) co_return reject(target_parent.error());
    co_return reject(core::unsupported_core_error(refusal));
}

}  // namespace

bool register_folder_transfer_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("folders.move_to_account", [](CommandCall call) {
        return refuse_folder_transfer(std::move(call), contracts::kNotAvailableYet);
    });
    ok = registry.add_task("folders.copy_to_account", [](CommandCall call) {
        return refuse_folder_transfer(std::move(call), contracts::kNotAvailableYet);
    }) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
