// The attachments of a stored message: a preview file in the private cache, opening one with the desktop's
// application, and saving a selection into a folder the user chose. The Core makes every check.

#include "commands/subjects.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/ipc/bridge_records.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> cached_part(CommandCall call, bool open) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto message = call.arg<LocalId>("id");
    if (!message) co_return reject(message.error());
    auto part = call.arg<std::string>("partId");
    if (!part) co_return reject(part.error());
    auto path = co_await core::extract_part_to_cache(**core, *message, std::move(*part), open);
    if (!path) co_return reject(path.error());
    if (open) co_return resolve_null();
    co_return resolve(PartPath{std::move(*path)});
}

rt::Awaitable<Answer> save_parts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto message = call.arg<LocalId>("id");
    if (!message) co_return reject(message.error());
    auto parts = call.arg<std::vector<std::string>>("partIds");
    if (!parts) co_return reject(parts.error());
    auto folder = call.arg<std::string>("dir");
    if (!folder) co_return reject(folder.error());
    auto saved = co_await core::save_message_parts(**core, *message, std::move(*parts), std::move(*folder));
    co_return answer(saved);
}

}  // namespace

bool register_message_part_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.part", [](CommandCall call) { return cached_part(std::move(call), false); });
    ok = registry.add_task("messages.open_part", [](CommandCall call) { return cached_part(std::move(call), true); }) &&
         ok;
    ok = registry.add_task("messages.save_parts", save_parts) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
