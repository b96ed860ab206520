// Message files in and out: the import of chosen files into a folder of Local Folders and the export of stored
// messages into a chosen folder, each queued as a background job that is answered at once.

#include "commands/subjects.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> import_files(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) co_return reject(paths.error());
    auto folder = call.arg<LocalId>("folderId");
    if (!folder) co_return reject(folder.error());
    // Each path is checked against the file dialog's choices when the job opens it.
    auto queueing = core::queue_eml_import(**core, std::move(*paths), *folder);
    auto job = co_await std::move(queueing);
    co_return answer(job);
}

rt::Awaitable<Answer> export_files(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto dir = call.arg<std::string>("dir");
    if (!dir) co_return reject(dir.error());
    // The page shows outside mail, so the folder written into must be one the user chose in this run's folder
    // dialog, never a text the page made up. The selection's size is refused first, as the export itself does.
    const bool counted = !ids->empty() && ids->size() <= core::kMaxJobMessages;
    if (counted && !(*core)->chosen_files().allows(*dir))
        co_return reject(contracts::protocol_core_error(texts::kExportFolderNotChosen));
    auto queueing = core::queue_eml_export(**core, std::move(*ids), std::move(*dir));
    auto job = co_await std::move(queueing);
    co_return answer(job);
}

}  // namespace

bool register_message_file_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.import_files", import_files);
    ok = registry.add_task("messages.export_eml", export_files) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
