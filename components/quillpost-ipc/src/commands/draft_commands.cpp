// The life of a saved draft: saving what the editor holds, discarding it, queueing it for sending, adding files
// and inline pictures the user chose, previews of its pictures for the editor, and what the user does with it
// while it waits in the Outbox. Address completion is not
// offered yet and refuses, naming itself.

#include "commands/subjects.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/contacts.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::Draft;
using contracts::LocalId;

CommandTask<Draft> save_draft(CommandCall call, Draft draft) {
    auto core = core_of(call);
    auto work = core::save_draft(*core, std::move(draft));
    co_return co_await std::move(work);
}

CommandTask<void> discard_draft(CommandCall call, LocalId draft, std::uint32_t revision) {
    auto core = core_of(call);
    auto work = core::discard_draft(*core, draft, revision);
    co_return co_await std::move(work);
}

CommandTask<void> send_draft(CommandCall call, LocalId draft, core::SendOptions options) {
    auto core = core_of(call);
    auto work = core::send_draft(*core, draft, std::move(options), std::nullopt);
    co_return co_await std::move(work);
}

// The paths come from the page: the Core opens only files the user chose in this run's file dialog.
CommandTask<Draft> attach_files(CommandCall call, LocalId draft, std::vector<std::string> paths) {
    auto core = core_of(call);
    auto work = core::attach_files(*core, draft, std::move(paths));
    co_return co_await std::move(work);
}

CommandTask<Draft> attach_inline(CommandCall call, LocalId draft, std::string path) {
    auto core = core_of(call);
    auto work = core::attach_inline_image(*core, draft, std::move(path));
    co_return co_await std::move(work);
}

CommandTask<std::vector<core::ComposeImagePreview>> draft_images(CommandCall call, LocalId draft) {
    auto core = core_of(call);
    auto work = core::compose_image_previews(*core, draft);
    co_return co_await std::move(work);
}

// The senders of stored mail for the composer's completion, beside the address books it asks itself.
CommandTask<std::vector<contracts::Address>> autocomplete(CommandCall call, std::string prefix) {
    auto core = core_of(call);
    auto work = core::complete_sender_addresses(*core, std::move(prefix));
    co_return co_await std::move(work);
}

// What the user does with a message while it waits in the Outbox.
CommandTask<std::optional<core::OutboxItem>> outbox_get(CommandCall call, LocalId draft) {
    auto core = core_of(call);
    auto work = core::outbox_item(*core, draft);
    co_return co_await std::move(work);
}

CommandTask<void> outbox_reopen(CommandCall call, LocalId draft) {
    auto core = core_of(call);
    auto work = core::reopen_outbox_item(*core, draft);
    co_return co_await std::move(work);
}

CommandTask<void> outbox_retry(CommandCall call, LocalId draft) {
    auto core = core_of(call);
    auto work = core::retry_outbox_item(*core, draft);
    co_return co_await std::move(work);
}

CommandTask<void> outbox_discard(CommandCall call, LocalId draft) {
    auto core = core_of(call);
    auto work = core::discard_outbox_item(*core, draft);
    co_return co_await std::move(work);
}

}  // namespace

bool register_draft_commands(CommandRegistry& registry) {
    bool ok = add_typed<"compose.save", save_draft>(registry);
    ok = add_typed<"compose.discard", discard_draft>(registry) && ok;
    ok = add_typed<"compose.send", send_draft>(registry) && ok;
    ok = add_typed<"compose.attach", attach_files>(registry) && ok;
    ok = add_typed<"compose.attach_inline", attach_inline>(registry) && ok;
    ok = add_typed<"compose.images", draft_images>(registry) && ok;
    ok = add_typed<"compose.autocomplete", autocomplete>(registry) && ok;
    ok = add_typed<"outbox.get", outbox_get>(registry) && ok;
    ok = add_typed<"outbox.reopen", outbox_reopen>(registry) && ok;
    ok = add_typed<"outbox.retry", outbox_retry>(registry) && ok;
    ok = add_typed<"outbox.discard", outbox_discard>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
