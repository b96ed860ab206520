// The calendar list of the page: every calendar with the colour it is drawn in, the fixed palette calendar colours
// are chosen from, and changing a calendar's colour or whether it is shown.

#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

CommandTask<std::vector<core::CalendarView>> list_calendars(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_calendars(*core);
    co_return co_await std::move(work);
}

rt::Awaitable<std::vector<std::string>> palette(CommandCall) {
    co_return std::vector<std::string>(contracts::kPaletteColours.begin(), contracts::kPaletteColours.end());
}

CommandTask<void> set_colour(CommandCall call, LocalId id, std::string colour) {
    auto core = core_of(call);
    auto work = core::set_calendar_colour(*core, id, std::move(colour));
    co_return co_await std::move(work);
}

CommandTask<void> set_visible(CommandCall call, LocalId id, bool visible) {
    auto core = core_of(call);
    auto work = core::set_calendar_visibility(*core, id, visible);
    co_return co_await std::move(work);
}

}  // namespace

bool register_calendar_commands(CommandRegistry& registry) {
    bool ok = add_typed<"calendars.list", list_calendars>(registry);
    ok = add_typed<"calendars.palette", palette>(registry) && ok;
    ok = add_typed<"calendars.set_colour", set_colour>(registry) && ok;
    ok = add_typed<"calendars.set_visible", set_visible>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
