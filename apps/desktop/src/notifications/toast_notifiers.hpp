#pragma once
// The two long-lived tasks behind the desktop notifications, and what their buttons do.
//
// New mail: every 30 seconds (missed ticks skipped) and about 2 seconds after a burst of relevant store changes,
// one pass counts the unread inbox messages for the launcher and, when notifications are possible and the user has
// not turned them off, claims at most 20 new-mail notifications and shows one toast each ("Open", "Delete").
//
// Reminders: every 30 seconds and at once on a change of events, tasks, accounts or settings, one pass withdraws
// the toasts whose reminder is no longer due and shows each due reminder the core lets it claim, at most 20 per
// pass ("Open meeting", "Open appointment"/"Open Tasks", "Remind in 15 minutes", "Dismiss"). Closing a reminder's
// toast dismisses the reminder.
//
// Failures of a button reach the page as the "notification" event. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "notifications/desktop_notifier.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ical/zone.hpp"
#include "quillpost/ipc/event_hub.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::desktop::notifications {

inline constexpr std::chrono::seconds kPassInterval{30};
inline constexpr std::chrono::seconds kChangeSettling{2};
inline constexpr std::chrono::hours kToastLifetime{24};
inline constexpr std::size_t kToastsPerPass = 20;
inline constexpr std::uint16_t kSnoozeMinutes = 15;
// The list a new-mail notice's message window is opened as from: the unified Inbox, whose messages it tells of.
inline constexpr std::string_view kNotifiedFolder = "unified:inbox";

// What the buttons need of the windows. Called from the runtime's threads; implementations post to the main thread.
class ToastWindows {
  public:
    virtual ~ToastWindows() = default;
    // Brings the message's window forward, or opens it; tells the page itself when it cannot. `folder`: the folder
    // the message is in, which the window's moves and deletions take it out of.
    virtual void open_message(std::int64_t message_id, const std::string& theme, const std::string& folder) = 0;
    // Unminimises, shows and focuses the main window, when there is one.
    virtual void bring_main_forward() = 0;
    // Opens a checked web link with the system's handler; the failure's text, with its id, when it could not.
    [[nodiscard]] virtual std::expected<void, contracts::UserText> open_external(const std::string& url) = 0;
};

struct ToastContext {
    core::Core core;
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<ToastWindows> windows;
    std::shared_ptr<ipc::EventHub> hub;
    // One line on the standard error stream.
    std::function<void(const std::string&)> error_line;
    ical::Zone zone = ical::Zone::utc();
};

// The page's error notice: "notification" with kind "error" and both texts translated.
void emit_toast_event(ipc::EventHub& hub, std::string_view title, std::string_view body);

enum class MailAction { Open, Delete };
enum class ReminderAction { Dismiss, OpenMeeting, Snooze, Open };

class MailToasts {
  public:
    explicit MailToasts(ToastContext context) : context(std::move(context)) {}
    ToastContext context;
    // The toasts handed to the service (by message), with when; forgotten when used, dismissed or a day old.
    mutable contracts::Mutex mutex;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> active QUILLPOST_GUARDED_BY(mutex);
};

class ReminderToasts {
  public:
    explicit ReminderToasts(ToastContext context) : context(std::move(context)) {}
    ToastContext context;
    // The action keys whose toast is shown.
    mutable contracts::Mutex mutex;
    std::set<std::string> shown QUILLPOST_GUARDED_BY(mutex);
};

[[nodiscard]] contracts::runtime::Awaitable<void> mail_toast_pass(std::shared_ptr<MailToasts> toasts);
[[nodiscard]] contracts::runtime::Awaitable<void> handle_mail_toast(std::shared_ptr<MailToasts> toasts, std::int64_t id,
                                                                    MailAction action);
// Runs until aborted.
[[nodiscard]] contracts::runtime::Awaitable<void> show_mail_toasts(std::shared_ptr<MailToasts> toasts,
                                                                   store::ChangeReceiver changes);

[[nodiscard]] contracts::runtime::Awaitable<void> reminder_toast_pass(std::shared_ptr<ReminderToasts> toasts);
[[nodiscard]] contracts::runtime::Awaitable<void> handle_reminder_toast(std::shared_ptr<ReminderToasts> toasts,
                                                                        std::string action_key, ReminderAction action);
[[nodiscard]] contracts::runtime::Awaitable<void> show_reminder_toasts(std::shared_ptr<ReminderToasts> toasts,
                                                                       store::ChangeReceiver changes);

struct ToastTasks {
    contracts::runtime::TaskHandle reminders;
    contracts::runtime::TaskHandle mail;
};
// Subscribes to the store's changes and starts both notifiers on the Core's runtime; dropping the handles stops
// them.
[[nodiscard]] ToastTasks start_mail_notifications(const ToastContext& context);

}  // namespace quillpost::desktop::notifications
