#include "shell_commands.hpp"

#include <map>

#include "localization.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

using contracts::CoreError;
using contracts::LocalId;

contracts::FolderNode build_node(const contracts::Folder& folder,
                                 const std::multimap<LocalId, const contracts::Folder*>& children, int depth) {
    contracts::FolderNode node{folder, {}};
    // A parent chain that loops is cut rather than followed forever.
    if (depth > 256) return node;
    const auto [first, last] = children.equal_range(folder.id);
    for (auto it = first; it != last; ++it) node.children.push_back(build_node(*it->second, children, depth + 1));
    return node;
}

CommandAnswer ok_json(std::string json) {
    return CommandAnswer{std::move(json)};
}
CommandAnswer error(CoreError error) {
    return CommandAnswer{std::unexpected(std::move(error))};
}

}  // namespace

std::vector<contracts::FolderNode> folder_tree(const std::vector<contracts::Folder>& folders) {
    std::map<LocalId, const contracts::Folder*> by_id;
    for (const auto& folder : folders) by_id.emplace(folder.id, &folder);
    std::multimap<LocalId, const contracts::Folder*> children;
    std::vector<const contracts::Folder*> roots;
    for (const auto& folder : folders) {
        if (folder.parent_id && folder.parent_id != folder.id && by_id.contains(*folder.parent_id)) {
            children.emplace(*folder.parent_id, &folder);
        } else {
            roots.push_back(&folder);
        }
    }
    std::vector<contracts::FolderNode> tree;
    for (const auto* root : roots) tree.push_back(build_node(*root, children, 0));
    return tree;
}

contracts::runtime::Awaitable<CommandAnswer> ShellCommands::invoke(std::string command, contracts::JsonValue args) {
    if (command == "accounts.list") {
        auto accounts = co_await core::list_accounts(core_);
        if (!accounts) co_return error(std::move(accounts.error()));
        co_return ok_json(contracts::json::write_json(*accounts));
    }
    if (command == "folders.tree") {
        std::optional<LocalId> account;
        if (const auto* value = args.find("accountId"); value != nullptr && !value->is_null()) {
            auto id = contracts::parse_local_id_value(*value);
            if (!id) {
                const std::string parts[] = {"accountId", command, id.error().message()};
                co_return CommandAnswer::frame(fill_placeholders(texts::kInvalidArgs, parts));
            }
            account = *id;
        }
        auto folders = co_await core::list_folders(core_, account);
        if (!folders) co_return error(std::move(folders.error()));
        co_return ok_json(contracts::json::write_json(folder_tree(*folders)));
    }
    if (command == "settings.get") {
        auto preferences = co_await core::read_preferences(core_);
        if (!preferences) co_return error(std::move(preferences.error()));
        co_return ok_json(contracts::json::write_json(contracts::JsonValue(std::move(*preferences))));
    }
    const std::string names[] = {command};
    co_return CommandAnswer::frame(fill_placeholders(texts::kCommandNotFound, names));
}

}  // namespace quillpost::desktop
