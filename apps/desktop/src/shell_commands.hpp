#pragma once
// The commands the shell answers itself until the bridge's dispatcher carries them: the account list, the folder
// tree and the preference object, read through the Core. Any other name answers "Command {0} not found".
// Brings in Boost.Asio.

#include <vector>

#include "bridge.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::desktop {

// The folders as trees, roots in list order, each folder's children in list order. A folder whose parent is not in
// the list is a root.
[[nodiscard]] std::vector<contracts::FolderNode> folder_tree(const std::vector<contracts::Folder>& folders);

class ShellCommands final : public CommandHandler {
  public:
    explicit ShellCommands(core::Core core) : core_(std::move(core)) {}
    [[nodiscard]] contracts::runtime::Awaitable<CommandAnswer> invoke(std::string command,
                                                                      contracts::JsonValue args) override;

  private:
    core::Core core_;
};

}  // namespace quillpost::desktop
