// Reminders of appointments and tasks: those due now, and snoozing or dismissing one. A snooze or dismissal of an
// appointment reminder covers every reminder of that occurrence that is due with it.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/reminders.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;

// The earliest-triggering due reminder of each occurrence, in group order.
rt::Awaitable<Answer> event_reminders_due(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto listing = core::list_due_event_reminders(**core, false);
    auto groups = co_await std::move(listing);
    if (!groups) co_return reject(groups.error());
    std::vector<core::ReminderNotice> firsts;
    firsts.reserve(groups->size());
    for (auto& group : *groups) {
        if (!group.empty()) firsts.push_back(std::move(group.front()));
    }
    co_return resolve(firsts);
}

rt::Awaitable<Answer> task_reminders_due(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto listing = core::list_due_task_reminders(**core, false);
    auto notices = co_await std::move(listing);
    co_return answer(notices);
}

// "key" names the reminder; `Snooze` (core, key, minutes) is the appointment's or the task's.
template <auto Snooze>
rt::Awaitable<Answer> snooze_command(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto key = call.arg<std::string>("key");
    if (!key) co_return reject(key.error());
    auto minutes = call.arg<std::uint16_t>("minutes");
    if (!minutes) co_return reject(minutes.error());
    auto snoozing = Snooze(**core, std::move(*key), *minutes);
    auto snoozed = co_await std::move(snoozing);
    co_return answer(snoozed);
}

// "key" names the reminder; `Dismiss` (core, key) is the appointment's or the task's.
template <auto Dismiss>
rt::Awaitable<Answer> dismiss_command(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto key = call.arg<std::string>("key");
    if (!key) co_return reject(key.error());
    auto dismissing = Dismiss(**core, std::move(*key));
    auto dismissed = co_await std::move(dismissing);
    co_return answer(dismissed);
}

}  // namespace

bool register_reminder_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("events.reminders_due", event_reminders_due);
    ok = registry.add_task("events.reminder_snooze", snooze_command<core::snooze_event_reminder>) && ok;
    ok = registry.add_task("events.reminder_dismiss", dismiss_command<core::dismiss_event_reminder>) && ok;
    ok = registry.add_task("tasks.reminders_due", task_reminders_due) && ok;
    ok = registry.add_task("tasks.reminder_snooze", snooze_command<core::snooze_task_reminder>) && ok;
    ok = registry.add_task("tasks.reminder_dismiss", dismiss_command<core::dismiss_task_reminder>) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
