// The folder pane: the tree, creating, following a shared mailbox, marking read, emptying, renaming and deleting. Each
// reads its arguments in order and hands the values unchanged to the Core's folder operation.

#include "commands/subjects.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

CommandTask<std::vector<contracts::FolderNode>> folder_tree(CommandCall call, std::optional<LocalId> account) {
    auto core = core_of(call);
    // An absent account is forwarded as such, not replaced by a default account, so the Core
    // operation decides what a tree without one covers.
    auto work = core::folder_tree(*core, account);
    co_return co_await std::move(work);
}

CommandTask<void> set_shared_sync(CommandCall call, LocalId folder, bool enabled) {
    auto core = core_of(call);
    auto work = core::set_shared_folder_sync(*core, folder, enabled);
    co_return co_await std::move(work);
}

CommandTask<contracts::Folder> create_folder(CommandCall call, LocalId account, std::optional<LocalId> parent,
                                             std::string name) {
    auto core = core_of(call);
    // Without a parent the optional stays empty; the account is passed separately and is required
    // in both cases. The name is moved on as typed, with no trimming or check for emptiness here.
    auto work = core::create_mail_folder(*core, account, parent, std::move(name));
    co_return co_await std::move(work);
}

// This and `empty_folder` answer with a `ServerChangeAnswer` where renaming and deleting answer
// with nothing, so the caller has a result to look at beyond plain success.
CommandTask<core::ServerChangeAnswer> mark_all_read(CommandCall call, LocalId folder) {
    auto core = core_of(call);
    auto work = core::mark_folder_read(*core, folder);
    co_return co_await std::move(work);
}

// `permanent` is a plain bool here, so the caller has to state it; `delete_folder` lets it be left
// out.
CommandTask<core::ServerChangeAnswer> empty_folder(CommandCall call, LocalId folder, bool permanent) {
    auto core = core_of(call);
    auto work = core::empty_mail_folder(*core, folder, permanent);
    co_return co_await std::move(work);
}

CommandTask<void> rename_folder(CommandCall call, LocalId folder, std::string name) {
    auto core = core_of(call);
    auto work = core::rename_mail_folder(*core, folder, std::move(name));
    co_return co_await std::move(work);
}

CommandTask<void> delete_folder(CommandCall call, LocalId folder, std::optional<bool> permanent) {
    auto core = core_of(call);
    // Leaving the flag out means the non-permanent form: absent gives false, false gives false,
    // and only an explicit true gives true. Changing this default would change what callers that
    // omit the flag get.
    auto work = core::delete_mail_folder(*core, folder, permanent.value_or(false));
    co_return co_await std::move(work);
}

}  // namespace

// The strings are the names callers use, and they are independent of the function names:
// `mark_all_read` may be renamed freely, "folders.mark_all_read" may not without changing its
// callers. Registration goes on after a failure, because the call comes before `&& ok`.
bool register_folder_commands(CommandRegistry& registry) {
    bool ok = add_typed<"folders.tree", folder_tree>(registry);
    ok = add_typed<"folders.set_shared_sync", set_shared_sync>(registry) && ok;
    ok = add_typed<"folders.create", create_folder>(registry) && ok;
    ok = add_typed<"folders.mark_all_read", mark_all_read>(registry) && ok;
    ok = add_typed<"folders.empty", empty_folder>(registry) && ok;
    ok = add_typed<"folders.rename", rename_folder>(registry) && ok;
    ok = add_typed<"folders.delete", delete_folder>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
