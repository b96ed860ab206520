// The attachments of a stored message: a preview file in the private cache, opening one with the desktop's
// application, and saving a selection into a folder the user chose. The Core makes every check.

#include "commands/subjects.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/ipc/bridge_records.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

CommandTask<PartPath> cached_part(CommandCall call, LocalId message, std::string part) {
    auto core = core_of(call);
    auto work = core::extract_part_to_cache(*core, message, std::move(part), false);
    auto path = co_await std::move(work);
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return PartPath{std::move(*path)};
}

CommandTask<void> open_part(CommandCall call, LocalId message, std::string part) {
    auto core = core_of(call);
    auto work = core::extract_part_to_cache(*core, message, std::move(part), true);
    auto path = co_await std::move(work);
    if (!path) co_return std::unexpected(std::move(path.error()));
    co_return std::expected<void, contracts::CoreError>{};
}

// The folder is checked by the Core: only one the user chose in this run is written to.
CommandTask<core::SavePartsResult> save_parts(CommandCall call, LocalId message, std::vector<std::string> parts,
                                              std::string folder) {
    auto core = core_of(call);
    auto work = core::save_message_parts(*core, message, std::move(parts), std::move(folder));
    co_return co_await std::move(work);
}

}  // namespace

bool register_message_part_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.part", cached_part>(registry);
    ok = add_typed<"messages.open_part", open_part>(registry) && ok;
    ok = add_typed<"messages.save_parts", save_parts>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
