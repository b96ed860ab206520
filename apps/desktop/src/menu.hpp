#pragma once
// The application menu: the program's own submenu "Quillpost" first (settings, accounts, update check, display
// recovery), then "File", "Edit", "Window" and "Help" with the shell's own items. Every label except the
// submenu's title is in the current interface language; the menu is built again when that language changes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::desktop {

inline constexpr std::string_view kSettingsItem = "quillpost-settings";
inline constexpr std::string_view kAccountsItem = "quillpost-accounts";
inline constexpr std::string_view kUpdatesItem = "quillpost-updates";
inline constexpr std::string_view kRestoreDisplayItem = "quillpost-restore-display";

struct MenuItem {
    std::string id;                          // also the name of the item's action
    std::string label;                       // translated
    std::optional<std::string> accelerator;  // in GTK's notation
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
    friend bool operator==(const Submenu&, const Submenu&) = default;
};

// The whole menu in the current language.
[[nodiscard]] std::vector<Submenu> build_app_menu();

enum class MenuCommand { None, Settings, Accounts, CheckForUpdates, RestoreDisplay };
// The program's command behind an item id (compared whole); None for the shell's own items and anything else.
[[nodiscard]] MenuCommand menu_command(std::string_view id);

}  // namespace quillpost::desktop
