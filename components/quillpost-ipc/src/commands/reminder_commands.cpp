// Reminders of appointments and tasks: those due now, and snoozing or dismissing one. A snooze or dismissal of an
// appointment reminder covers every reminder of that occurrence that is due with it.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

// The earliest-triggering due reminder of each occurrence, in group order.
CommandTask<std::vector<core::ReminderNotice>> event_reminders_due(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_due_event_reminders(*core, false);
    auto groups = co_await std::move(work);
    if (!groups) co_return std::unexpected(std::move(groups.error()));
    std::vector<core::ReminderNotice> firsts;
    firsts.reserve(groups->size());
    for (auto& group : *groups) {
        if (!group.empty()) firsts.push_back(std::move(group.front()));
    }
    co_return firsts;
}

CommandTask<std::vector<core::TaskReminderNotice>> task_reminders_due(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_due_task_reminders(*core, false);
    co_return co_await std::move(work);
}

// `key` names the reminder; `Snooze` (core, key, minutes) is the appointment's or the task's.
template <auto Snooze>
CommandTask<void> snooze_command(CommandCall call, std::string key, std::uint16_t minutes) {
    auto core = core_of(call);
    auto work = Snooze(*core, std::move(key), minutes);
    co_return co_await std::move(work);
}

// `key` names the reminder; `Dismiss` (core, key) is the appointment's or the task's.
template <auto Dismiss>
CommandTask<void> dismiss_command(CommandCall call, std::string key) {
    auto core = core_of(call);
    auto work = Dismiss(*core, std::move(key));
    co_return co_await std::move(work);
}

}  // namespace

bool register_reminder_commands(CommandRegistry& registry) {
    bool ok = add_typed<"events.reminders_due", event_reminders_due>(registry);
    ok = add_typed<"events.reminder_snooze", snooze_command<core::snooze_event_reminder>>(registry) && ok;
    ok = add_typed<"events.reminder_dismiss", dismiss_command<core::dismiss_event_reminder>>(registry) && ok;
    ok = add_typed<"tasks.reminders_due", task_reminders_due>(registry) && ok;
    ok = add_typed<"tasks.reminder_snooze", snooze_command<core::snooze_task_reminder>>(registry) && ok;
    ok = add_typed<"tasks.reminder_dismiss", dismiss_command<core::dismiss_task_reminder>>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
