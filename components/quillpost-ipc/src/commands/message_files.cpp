// Message files in and out: the import of chosen files into a folder of Local Folders and the export of stored
// messages into a chosen folder, each queued as a background job that is answered at once.

#include "commands/subjects.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/jobs.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::Job;
using contracts::LocalId;

CommandTask<std::vector<Job>> import_files(CommandCall call, std::vector<std::string> paths, LocalId folder) {
    auto core = core_of(call);
    // The whole pick in one command, its jobs stored together. Each path is checked against the file dialog's
    // choices when its job opens it.
    auto work = core::queue_eml_import(*core, std::move(paths), folder);
    co_return co_await std::move(work);
}

CommandTask<std::vector<Job>> export_files(CommandCall call, std::vector<LocalId> ids, std::string dir) {
    auto core = core_of(call);
    // The page shows outside mail, so the folder written into must be one the user chose in this run's folder
    // dialog, never a text the page made up. The selection's size is refused first, as the export itself does.
    const bool counted = !ids.empty() && ids.size() <= core::kMaxExportMessages;
    if (counted && !core->chosen_files().allows(dir))
        co_return std::unexpected(contracts::protocol_core_error(texts::kExportFolderNotChosen));
    auto work = core::queue_eml_export(*core, std::move(ids), std::move(dir));
    co_return co_await std::move(work);
}

}  // namespace

bool register_message_file_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.import_files", import_files>(registry);
    ok = add_typed<"messages.export_eml", export_files>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
