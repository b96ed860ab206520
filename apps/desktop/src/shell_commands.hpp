#pragma once
// The command the shell serves itself: opening a link outside ("app.open_external"), which needs the desktop's link
// handler. A name some subject already registered is left to it. Brings in Boost.Asio.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/invoke.hpp"

namespace quillpost::desktop {

namespace notifications {
class DesktopNotifier;
}

// What the commands need of the windowing side.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    // Hands a checked, normalised web or mail link to the desktop's link handler without waiting for it: true once
    // the handler runs. Called on the blocking pool.
    [[nodiscard]] virtual bool open_external(const std::string& url) = 0;
};

// Adds the shell's commands that are not registered yet; the ShellHost is read from the managed state.
void register_shell_commands(ipc::CommandRegistry& registry);

// The page asks whether it shows due reminders itself; the shell answers before the dispatcher is asked.
inline constexpr std::string_view kReminderFallbackCommand = "reminder_fallback_enabled";
// "true" when reminders cannot appear as toasts (no notifier, or one that cannot show toasts with buttons), else
// "false". Blocking: asks the notification service.
[[nodiscard]] ipc::Answer reminder_fallback_answer(notifications::DesktopNotifier* notifier);

}  // namespace quillpost::desktop
