// The calendar list of the page: every calendar with the colour it is drawn in, the fixed palette calendar colours
// are chosen from, and changing a calendar's colour or whether it is shown.

#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<Answer> list_calendars(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto listed = core::list_calendars(**core);
    auto calendars = co_await std::move(listed);
    co_return answer(calendars);
}

rt::Awaitable<Answer> palette(CommandCall) {
    std::vector<std::string> colours(contracts::kPaletteColours.begin(), contracts::kPaletteColours.end());
    co_return resolve(colours);
}

rt::Awaitable<Answer> set_colour(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto colour = call.arg<std::string>("colour");
    if (!colour) co_return reject(colour.error());
    auto work = core::set_calendar_colour(**core, *id, std::move(*colour));
    auto done = co_await std::move(work);
    co_return answer(done);
}

rt::Awaitable<Answer> set_visible(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto visible = call.arg<bool>("visible");
    if (!visible) co_return reject(visible.error());
    auto work = core::set_calendar_visibility(**core, *id, *visible);
    auto done = co_await std::move(work);
    co_return answer(done);
}

}  // namespace

bool register_calendar_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("calendars.list", list_calendars);
    ok = registry.add_task("calendars.palette", palette) && ok;
    ok = registry.add_task("calendars.set_colour", set_colour) && ok;
    ok = registry.add_task("calendars.set_visible", set_visible) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
