// The life of a saved draft: saving what the editor holds, discarding it, queueing it for sending, adding files
// and inline pictures the user chose, previews of its pictures for the editor, and what the user does with it
// while it waits in the Outbox. Address completion is not
// offered yet and refuses, naming itself.

#include "commands/subjects.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> save_draft(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<contracts::Draft>("draft");
    if (!draft) co_return reject(draft.error());
    auto saved = co_await core::save_draft(**core, std::move(*draft));
    co_return answer(saved);
}

rt::Awaitable<Answer> discard_draft(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("draftId");
    if (!draft) co_return reject(draft.error());
    auto revision = call.arg<std::uint32_t>("expectedRevision");
    if (!revision) co_return reject(revision.error());
    auto discarded = co_await core::discard_draft(**core, *draft, *revision);
    co_return answer(discarded);
}

rt::Awaitable<Answer> send_draft(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("draftId");
    if (!draft) co_return reject(draft.error());
    auto options = call.arg<core::SendOptions>("options");
    if (!options) co_return reject(options.error());
    auto sent = co_await core::send_draft(**core, *draft, std::move(*options), std::nullopt);
    co_return answer(sent);
}

rt::Awaitable<Answer> attach_files(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("draftId");
    if (!draft) co_return reject(draft.error());
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) co_return reject(paths.error());
    auto saved = co_await core::attach_files(**core, *draft, std::move(*paths));
    co_return answer(saved);
}

rt::Awaitable<Answer> attach_inline(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("draftId");
    if (!draft) co_return reject(draft.error());
    auto path = call.arg<std::string>("path");
    if (!path) co_return reject(path.error());
    auto saved = co_await core::attach_inline_image(**core, *draft, std::move(*path));
    co_return answer(saved);
}

rt::Awaitable<Answer> draft_images(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("draftId");
    if (!draft) co_return reject(draft.error());
    auto previews = co_await core::compose_image_previews(**core, *draft);
    co_return answer(previews);
}

rt::Awaitable<Answer> outbox_get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto item = co_await core::outbox_item(**core, *draft);
    co_return answer(item);
}

rt::Awaitable<Answer> outbox_reopen(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto reopened = co_await core::reopen_outbox_item(**core, *draft);
    co_return answer(reopened);
}

rt::Awaitable<Answer> outbox_retry(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto retried = co_await core::retry_outbox_item(**core, *draft);
    co_return answer(retried);
}

rt::Awaitable<Answer> outbox_discard(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<LocalId>("id");
    if (!draft) co_return reject(draft.error());
    auto discarded = co_await core::discard_outbox_item(**core, *draft);
    co_return answer(discarded);
}

rt::Awaitable<Answer> autocomplete(CommandCall call) {
    auto prefix = call.arg<std::string>("prefix");
    if (!prefix) co_return reject(prefix.error());
    co_return reject(contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{std::string(contracts::kNotAvailableYet)})));
}

}  // namespace

bool register_draft_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("compose.save", save_draft);
    ok = registry.add_task("compose.discard", discard_draft) && ok;
    ok = registry.add_task("compose.send", send_draft) && ok;
    ok = registry.add_task("compose.attach", attach_files) && ok;
    ok = registry.add_task("compose.attach_inline", attach_inline) && ok;
    ok = registry.add_task("compose.images", draft_images) && ok;
    ok = registry.add_task("compose.autocomplete", autocomplete) && ok;
    ok = registry.add_task("outbox.get", outbox_get) && ok;
    ok = registry.add_task("outbox.reopen", outbox_reopen) && ok;
    ok = registry.add_task("outbox.retry", outbox_retry) && ok;
    ok = registry.add_task("outbox.discard", outbox_discard) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
