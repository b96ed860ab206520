// Loading a displayed message's remote images into its image cache, once or as the automatic preference allows,
// and answering the message shown again with them.

#include "catalogue/bridge_modules.hpp"  // the mode's JSON names
#include "commands/subjects.hpp"
#include "quillpost/core/images.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

CommandTask<contracts::MessageDetail> load_images(CommandCall call, contracts::LocalId id, core::ImageLoadMode mode) {
    auto core = core_of(call);
    auto work = core::load_message_images(*core, id, mode);
    co_return co_await std::move(work);
}

}  // namespace

bool register_remote_image_commands(CommandRegistry& registry) {
    return add_typed<"messages.load_images", load_images>(registry);
}

}  // namespace quillpost::ipc::commands
