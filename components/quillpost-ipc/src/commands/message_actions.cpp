// Searching the local store and acting on selected messages: flags, "not spam" and deletion. Each action hands the
// selection to one Core operation, which checks it whole before anything changes.

#include "commands/subjects.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

// The search always answers the first page of its matches, in the list's default order.
inline constexpr std::uint32_t kSearchPageSize = 100;

rt::Awaitable<Answer> search(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto text = call.arg<std::string>("query");
    if (!text) co_return reject(text.error());
    auto scope = call.optional_arg<LocalId>("scope");
    if (!scope) co_return reject(scope.error());
    contracts::MessageQuery query;
    query.folder_id = *scope;
    query.search = std::move(*text);
    query.limit = kSearchPageSize;
    auto listing = core::list_messages(**core, std::move(query));
    auto page = co_await std::move(listing);
    co_return answer(page);
}

rt::Awaitable<Answer> set_flags(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto patch = call.arg<contracts::FlagsPatch>("patch");
    if (!patch) co_return reject(patch.error());
    auto changing = core::queue_flag_changes(**core, std::move(*ids), *patch);
    auto changed = co_await std::move(changing);
    co_return answer(changed);
}

rt::Awaitable<Answer> mark_not_junk(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto marking = core::mark_messages_not_junk(**core, std::move(*ids));
    auto marked = co_await std::move(marking);
    co_return answer(marked);
}

rt::Awaitable<Answer> delete_messages(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto permanent = call.arg<bool>("permanent");
    if (!permanent) co_return reject(permanent.error());
    auto deleting = core::trash_or_delete_messages(**core, std::move(*ids), *permanent);
    auto deleted = co_await std::move(deleting);
    co_return answer(deleted);
}

}  // namespace

bool register_message_action_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.search", search);
    ok = registry.add_task("messages.set_flags", set_flags) && ok;
    ok = registry.add_task("messages.mark_not_junk", mark_not_junk) && ok;
    ok = registry.add_task("messages.delete", delete_messages) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
