#pragma once
// The shell's services on GTK: the application menu and its commands, the update check with its dialogs and
// schedule, display recovery, and the desktop notifications of new mail and reminders. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/core/core.hpp"
#include "quillpost/ipc/event_hub.hpp"
#include "windows.hpp"

namespace quillpost::desktop {

namespace notifications {
class DesktopNotifier;
}

// What the services need of the shell's windows; every function is called on the main thread.
struct ShellServicesHost {
    GtkApplication* app = nullptr;
    std::optional<core::Core> core;
    std::shared_ptr<ipc::EventHub> hub;
    std::filesystem::path log_folder;
    std::function<WebKitWebView*(std::string_view label)> find_view;
    std::function<std::vector<std::string>()> labels;
    // Opens the window, or brings it forward when it is open.
    std::function<void(const WindowSpec& spec)> open_window;
    std::function<void()> save_window_size;
};

// Installs the menu and starts the update schedule and the notifiers.
void start_shell_services(ShellServicesHost host);
// Builds the menu again in the current language (after a language change); the update item reads "Check for
// Updates…" again.
void rebuild_app_menu();
// Stops the notifiers and the schedule before the Core goes.
void stop_shell_services();
// The notification service the toasts go through; none before the services start or after they stop.
[[nodiscard]] std::shared_ptr<notifications::DesktopNotifier> shell_notifier();

}  // namespace quillpost::desktop
