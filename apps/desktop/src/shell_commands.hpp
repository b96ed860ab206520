#pragma once
// The commands the shell serves itself: opening a link outside ("app.open_external"), and, while no subject of the
// dispatcher serves them yet, the account list, the folder tree, the preference object read and written through the
// Core, and the recurrence rule of the appointment dialog's choices.
// A name some subject already registered is left to it. Brings in Boost.Asio.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/ipc/command_registry.hpp"

namespace quillpost::desktop {

// What the commands need of the windowing side.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    // Hands a checked, normalised web or mail link to the desktop's link handler and waits for it: the handler's
    // exit status, none when it could not be started or awaited. Blocking; called on the blocking pool.
    [[nodiscard]] virtual std::optional<int> open_external(const std::string& url) = 0;
};

// The folders as trees, roots in list order, each folder's children in list order. A folder whose parent is not in
// the list is a root.
[[nodiscard]] std::vector<contracts::FolderNode> folder_tree(const std::vector<contracts::Folder>& folders);

// Adds the shell's commands that are not registered yet; the ShellHost is read from the managed state.
void register_shell_commands(ipc::CommandRegistry& registry);

}  // namespace quillpost::desktop
