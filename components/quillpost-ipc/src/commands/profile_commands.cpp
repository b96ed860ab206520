// Account profiles: every command answers the whole profile state after its one store operation.

#include "commands/subjects.hpp"
#include "quillpost/core/account_profiles.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::AccountProfileState;
using contracts::LocalId;

// Value and error both pass through unchanged; nothing is inspected between the store operation
// and the caller.
CommandTask<AccountProfileState> get_profiles(CommandCall call) {
    auto core = core_of(call);
    // `core` stays in the coroutine frame until the await below has ended, so the operation can go
    // on using *core while this command is suspended.
    auto work = core::account_profiles(*core);
    co_return co_await std::move(work);
}

CommandTask<AccountProfileState> save_profile(CommandCall call, contracts::AccountProfileInput input) {
    auto core = core_of(call);
    auto work = core::save_profile(*core, std::move(input));
    co_return co_await std::move(work);
}

// The order of `ids` is the request itself. Duplicate, unknown or left-out ids are not checked
// here; the list goes on as it came.
CommandTask<AccountProfileState> reorder_profiles(CommandCall call, std::vector<LocalId> ids) {
    auto core = core_of(call);
    auto work = core::reorder_profiles(*core, std::move(ids));
    co_return co_await std::move(work);
}

// An absent id is handed on as nullopt, so core::select_profile decides what selecting none means.
CommandTask<AccountProfileState> select_profile(CommandCall call, std::optional<LocalId> id) {
    auto core = core_of(call);
    auto work = core::select_profile(*core, id);
    co_return co_await std::move(work);
}

CommandTask<AccountProfileState> delete_profile(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::delete_profile(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

bool register_profile_commands(CommandRegistry& registry) {
    bool ok = add_typed<"profiles.get", get_profiles>(registry);
    // add_typed stands left of && so that it runs even after an earlier refusal; with the operands
    // swapped, one failure would leave the later commands unregistered.
    ok = add_typed<"profiles.save", save_profile>(registry) && ok;
    ok = add_typed<"profiles.reorder", reorder_profiles>(registry) && ok;
    ok = add_typed<"profiles.select", select_profile>(registry) && ok;
    ok = add_typed<"profiles.delete", delete_profile>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
