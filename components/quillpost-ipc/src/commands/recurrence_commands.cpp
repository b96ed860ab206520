// The recurrence dialog's choices turned into the rule the event editor stores. Answered inline: a pure
// computation with no managed state.

#include "commands/subjects.hpp"
#include "quillpost/core/recurrence_options.hpp"

namespace quillpost::ipc::commands {

namespace {

Answer recurrence_from_options(CommandCall call) {
    auto options = call.arg<core::RecurrenceOptions>("options");
    if (!options) return reject(options.error());
    return answer(core::recurrence_from_options(*options));
}

}  // namespace

bool register_recurrence_commands(CommandRegistry& registry) {
    return registry.add_inline("events.recurrence_from_options", recurrence_from_options);
}

}  // namespace quillpost::ipc::commands
