#pragma once
// The desktop's notification service as the shell uses it: show a toast with its buttons, withdraw it, learn what
// the user did with it, and keep the unread count on the program's launcher. Light header.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "notifications/toasts.hpp"

namespace quillpost::desktop::notifications {

// Called on the notifier's own thread; they must not block. For one toast at most one of `activated` and
// `dismissed_by_user` is called, once; `failed` when the service refused the toast.
struct ToastHandlers {
    // The arguments of the pressed button, or the toast's launch arguments for a click on its body.
    std::function<void(const std::string& arguments)> activated;
    // Closed by the user; not called when the toast expired or the program withdrew it.
    std::function<void()> dismissed_by_user;
    std::function<void()> failed;
};

class DesktopNotifier {
  public:
    virtual ~DesktopNotifier() = default;
    // Whether toasts with buttons can be shown now; asked afresh each time.
    [[nodiscard]] virtual bool enabled() = 0;
    // Shows the toast in place of one of the same group and tag (whose handlers are then never called). Returns at
    // once.
    virtual void show(const Toast& toast, ToastHandlers handlers) = 0;
    virtual void hide(std::string_view group, std::string_view tag) = 0;
    // The number on the launcher; 0 hides it.
    virtual void set_unread_count(std::int64_t count) = 0;
};

// The freedesktop notification service on the session bus through libnotify, and the launcher count as the
// "com.canonical.Unity.LauncherEntry" Update signal for "application://<desktop id>.desktop". Runs its own thread
// with its own main context, where every call to the service and every handler happens.
[[nodiscard]] std::shared_ptr<DesktopNotifier> make_libnotify_notifier(std::string application_name,
                                                                       std::string desktop_id);

}  // namespace quillpost::desktop::notifications
