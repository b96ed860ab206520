#pragma once
// What a desktop notification shows and offers, independent of the notification service that shows it: three
// lines, the buttons with the argument text each hands back, and the tag and group that identify it. The same
// content is written as the toast document the notifications are specified in, so what is shown can be checked as
// text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::desktop::notifications {

inline constexpr std::string_view kMailGroup = "mail";
inline constexpr std::string_view kReminderGroup = "reminders";
inline constexpr std::size_t kSenderLength = 100;
inline constexpr std::size_t kSubjectLength = 160;
inline constexpr std::size_t kPreviewLength = 200;
inline constexpr std::size_t kReminderTitleLength = 160;
inline constexpr std::size_t kReminderLocationLength = 120;

struct ToastAction {
    std::string label;
    std::string arguments;
    friend bool operator==(const ToastAction&, const ToastAction&) = default;
};

struct Toast {
    std::string group;
    std::string tag;
    std::string launch;  // the arguments of a click on the body
    std::array<std::string, 3> lines;
    std::vector<ToastAction> actions;
    friend bool operator==(const Toast&, const Toast&) = default;
};

// Drops U+0000..U+001F and U+007F..U+009F, then keeps at most `limit` characters (scalar values). Malformed UTF-8
// reads as U+FFFD.
[[nodiscard]] std::string clean_toast_text(std::string_view text, std::size_t limit);

// <toast launch=…><visual><binding template="ToastGeneric"><text>…</text>×3</binding></visual><actions><action
// content=… arguments=… activationType="foreground"/>…</actions></toast>
[[nodiscard]] std::string toast_document(const Toast& toast);

// One new message: sender, subject and (when `preview`) the snippet; "Open" and "Delete". `id` names the
// announced message.
[[nodiscard]] Toast mail_toast(std::int64_t id, const contracts::MessageRow& row, bool preview);

// One due reminder: title, time, place; "Open meeting" (with a link), "Open appointment" or "Open Tasks",
// "Remind in 15 minutes" and "Dismiss". Times are written in `zone`.
[[nodiscard]] Toast reminder_toast(const core::DueReminder& reminder, const ical::Zone& zone);
[[nodiscard]] std::string reminder_time_line(const contracts::DateTime& start,
                                             const std::optional<contracts::DateTime>& end, const ical::Zone& zone);

}  // namespace quillpost::desktop::notifications
