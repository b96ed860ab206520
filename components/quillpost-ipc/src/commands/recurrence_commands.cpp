// The recurrence dialog's choices turned into the rule the event editor stores. Answered inline: a pure
// computation with no managed state.

#include "commands/subjects.hpp"
#include "quillpost/core/recurrence_options.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

[[nodiscard]] std::expected<contracts::Recurrence, contracts::CoreError> recurrence_from_options(
    CommandCall, core::RecurrenceOptions options) {
    return core::recurrence_from_options(options);
}

}  // namespace

bool register_recurrence_commands(CommandRegistry& registry) {
    return add_typed<"events.recurrence_from_options", recurrence_from_options>(registry);
}

}  // namespace quillpost::ipc::commands
