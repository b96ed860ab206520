// The invitation banner of the message view: what invitation a message carries, whether it is in the calendar
// already and which appointments it overlaps; and accepting it into a calendar of the message's account.

#include <optional>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

CommandTask<std::optional<contracts::MailInvitation>> invitation(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::describe_mail_invitation(*core, id);
    co_return co_await std::move(work);
}

CommandTask<contracts::InvitationAcceptance> accept(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::accept_mail_invitation(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

bool register_invitation_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.invitation", invitation>(registry);
    ok = add_typed<"messages.accept_invitation", accept>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
