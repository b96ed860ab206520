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

// The Outbox's commands stand outside the catalogue.
rt::Awaitable<Answer> outbox_get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto work = core::outbox_item(**core, *draft);
    auto item = co_await std::move(work);
    co_return answer(item);
}

rt::Awaitable<Answer> outbox_reopen(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto work = core::reopen_outbox_item(**core, *draft);
    auto reopened = co_await std::move(work);
    co_return answer(reopened);
}

rt::Awaitable<Answer> outbox_retry(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto work = core::retry_outbox_item(**core, *draft);
    auto retried = co_await std::move(work);
    co_return answer(retried);
}

rt::Awaitable<Answer> outbox_discard(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto work = core::discard_outbox_item(**core, *draft);
    auto discarded = co_await std::move(work);
    co_return answer(discarded);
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
    ok = registry.add_task(kOutboxGetCommand, outbox_get) && ok;
    ok = registry.add_task(kOutboxReopenCommand, outbox_reopen) && ok;
    ok = registry.add_task(kOutboxRetryCommand, outbox_retry) && ok;
    ok = registry.add_task(kOutboxDiscardCommand, outbox_discard) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
