/*
 * Builds the application menu as plain data and maps a chosen item's id back to a program command.
 * Labels are translated while the menu is built, so a finished menu keeps the language it was made
 * in and has to be built anew for another. Both directions share the id constants, which tie each
 * of the program's own items to its command.
 */
#include "menu.hpp"

#include "localization.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

// Leaving out the accelerator gives an item without a shortcut.
MenuItem item(std::string_view id, std::string_view english, std::optional<std::string> accelerator = std::nullopt) {
    return MenuItem{std::string(id), translate_ui_text(english), std::move(accelerator)};
}

}  // namespace

std::vector<Submenu> build_app_menu() {
    std::vector<Submenu> menu;
    menu.push_back({std::string(texts::kProductName),
                    {item(kSettingsItem, texts::kSettingsMenuItem, "<Control>comma"),
                     item(kAccountsItem, texts::kAccountsMenuItem), item(kUpdatesItem, texts::kCheckForUpdates),
                     item(kRestoreDisplayItem, texts::kRestoreDisplayMenuItem)}});
    menu.push_back(
        {translate_ui_text(texts::kFileMenu),
         {item("close-window", texts::kCloseWindow, "<Control>w"), item("quit", texts::kQuit, "<Control>q")}});
    menu.push_back({translate_ui_text(texts::kEditMenu),
                    {item("undo", texts::kUndo, "<Control>z"), item("redo", texts::kRedo, "<Shift><Control>z"),
                     item("cut", texts::kCut, "<Control>x"), item("copy", texts::kCopy, "<Control>c"),
                     item("paste", texts::kPaste, "<Control>v"), item("select-all", texts::kSelectAll, "<Control>a")}});
    menu.push_back({translate_ui_text(texts::kWindowMenu),
                    {item("minimize", texts::kMinimize, "<Control>m"), item("fullscreen", texts::kFullScreen, "F11")}});
    menu.push_back({translate_ui_text(texts::kHelpMenu), {item("about", texts::kAbout)}});
    return menu;
}

// A new item of the program needs a line here as well, or its id yields None, as "quit" and "copy"
// do.
MenuCommand menu_command(std::string_view id) {
    if (id == kSettingsItem) return MenuCommand::Settings;
    if (id == kAccountsItem) return MenuCommand::Accounts;
    if (id == kUpdatesItem) return MenuCommand::CheckForUpdates;
    if (id == kRestoreDisplayItem) return MenuCommand::RestoreDisplay;
    return MenuCommand::None;
}

}  // namespace quillpost::desktop
