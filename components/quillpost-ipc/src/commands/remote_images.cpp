// Loading a displayed message's remote images into its image cache, once or as the automatic preference allows,
// and answering the message shown again with them.

#include "commands/subjects.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> load_images(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto mode_text = call.arg<std::string>("mode");
    if (!mode_text) co_return reject(mode_text.error());
    const auto mode = core::image_load_mode_from_text(*mode_text);
    if (!mode) {
        std::string detail(texts::kUnknownVariantHead);
        detail += *mode_text;
        detail += texts::kImageModeExpected;
        co_return reject(call.invalid_args("mode", detail));
    }
    auto loading = core::load_message_images(**core, *id, *mode);
    auto detail = co_await std::move(loading);
    co_return answer(detail);
}

}  // namespace

bool register_remote_image_commands(CommandRegistry& registry) {
    return registry.add_task("messages.load_images", load_images);
}

}  // namespace quillpost::ipc::commands
