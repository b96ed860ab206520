// The folder pane: the tree, creating, following a shared mailbox, marking read, emptying, renaming and deleting. Each
// reads its arguments in order and hands the values unchanged to the Core's folder operation.

#include "commands/subjects.hpp"
#include "quillpost/core/folders.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> folder_tree(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.optional_arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto tree = co_await core::folder_tree(**core, *account);
    co_return answer(tree);
}

rt::Awaitable<Answer> set_shared_sync(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto folder = call.arg<LocalId>("id");
    if (!folder) co_return reject(folder.error());
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) co_return reject(enabled.error());
    auto switched = co_await core::set_shared_folder_sync(**core, *folder, *enabled);
    co_return answer(switched);
}

rt::Awaitable<Answer> create_folder(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto parent = call.optional_arg<LocalId>("parentId");
    if (!parent) co_return reject(parent.error());
    auto name = call.arg<std::string>("name");
    if (!name) co_return reject(name.error());
    auto created = co_await core::create_mail_folder(**core, *account, *parent, std::move(*name));
    co_return answer(created);
}

rt::Awaitable<Answer> mark_all_read(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto folder = call.arg<LocalId>("id");
    if (!folder) co_return reject(folder.error());
    auto marked = co_await core::mark_folder_read(**core, *folder);
    co_return answer(marked);
}

rt::Awaitable<Answer> empty_folder(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto folder = call.arg<LocalId>("id");
    if (!folder) co_return reject(folder.error());
    auto permanent = call.arg<bool>("permanent");
    if (!permanent) co_return reject(permanent.error());
    auto emptied = co_await core::empty_mail_folder(**core, *folder, *permanent);
    co_return answer(emptied);
}

rt::Awaitable<Answer> rename_folder(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto folder = call.arg<LocalId>("id");
    if (!folder) co_return reject(folder.error());
    auto name = call.arg<std::string>("name");
    if (!name) co_return reject(name.error());
    auto renamed = co_await core::rename_mail_folder(**core, *folder, std::move(*name));
    co_return answer(renamed);
}

rt::Awaitable<Answer> delete_folder(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto folder = call.arg<LocalId>("id");
    if (!folder) co_return reject(folder.error());
    auto permanent = call.optional_arg<bool>("permanent");
    if (!permanent) co_return reject(permanent.error());
    auto deleted = co_await core::delete_mail_folder(**core, *folder, permanent->value_or(false));
    co_return answer(deleted);
}

}  // namespace

bool register_folder_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("folders.tree", folder_tree);
    ok = registry.add_task("folders.set_shared_sync", set_shared_sync) && ok;
    ok = registry.add_task("folders.create", create_folder) && ok;
    ok = registry.add_task("folders.mark_all_read", mark_all_read) && ok;
    ok = registry.add_task("folders.empty", empty_folder) && ok;
    ok = registry.add_task("folders.rename", rename_folder) && ok;
    ok = registry.add_task("folders.delete", delete_folder) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
