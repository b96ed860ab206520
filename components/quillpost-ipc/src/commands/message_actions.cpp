// Searching the local store and acting on selected messages: flags, "not spam" and deletion. Each action hands the
// selection to one Core operation, which checks it whole before anything changes.

#include "commands/subjects.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

// The search always answers the first page of its matches, in the list's default order.
inline constexpr std::uint32_t kSearchPageSize = 100;

CommandTask<contracts::MessagePage> search(CommandCall call, std::string text, std::optional<LocalId> scope) {
    auto core = core_of(call);
    contracts::MessageQuery query;
    query.folder_id = scope;
    query.search = std::move(text);
    query.limit = kSearchPageSize;
    auto work = core::list_messages(*core, std::move(query));
    co_return co_await std::move(work);
}

CommandTask<void> set_flags(CommandCall call, std::vector<LocalId> ids, contracts::FlagsPatch patch) {
    auto core = core_of(call);
    auto work = core::queue_flag_changes(*core, std::move(ids), patch);
    co_return co_await std::move(work);
}

// As set_flags, answered once the server has the change, or with what it has not taken in time, which stays stored
// to go out with a later round: for the list's bulk changes, whose notice says done only then.
CommandTask<core::ServerChangeAnswer> set_flags_until_sent(CommandCall call, std::vector<LocalId> ids,
                                                           contracts::FlagsPatch patch) {
    auto core = core_of(call);
    auto work = core::queue_flag_changes_until_sent(*core, std::move(ids), patch);
    co_return co_await std::move(work);
}

// Waits a while for changes an action answered as still unsent: true once their servers have them, false while
// one is still to go, a server's refusal as the error. The notice that said they are stored here follows them.
CommandTask<bool> changes_sent(CommandCall call, core::PendingServerChanges pending) {
    auto core = core_of(call);
    auto work = core::server_changes_sent(*core, std::move(pending));
    co_return co_await std::move(work);
}

CommandTask<void> mark_not_junk(CommandCall call, std::vector<LocalId> ids) {
    auto core = core_of(call);
    auto work = core::mark_messages_not_junk(*core, std::move(ids));
    co_return co_await std::move(work);
}

// `source` or `source_role`: the folder shown, or the unified folder's role, which a move into the Trash takes the
// messages out of, as messages.move does.
CommandTask<void> delete_messages(CommandCall call, std::vector<LocalId> ids, bool permanent,
                                  std::optional<LocalId> source, std::optional<contracts::FolderRole> source_role) {
    auto core = core_of(call);
    auto work = core::trash_or_delete_messages(*core, std::move(ids), permanent, core::MoveOrigin{source, source_role});
    co_return co_await std::move(work);
}

}  // namespace

bool register_message_action_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.search", search>(registry);
    ok = add_typed<"messages.set_flags", set_flags>(registry) && ok;
    ok = add_typed<"messages.set_flags_until_sent", set_flags_until_sent>(registry) && ok;
    ok = add_typed<"messages.changes_sent", changes_sent>(registry) && ok;
    ok = add_typed<"messages.mark_not_junk", mark_not_junk>(registry) && ok;
    ok = add_typed<"messages.delete", delete_messages>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
