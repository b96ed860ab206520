// The notes view's commands. Notes are not offered yet: every call whose arguments read answers so, and nothing
// reads or writes the store (the Core is taken only as every command takes it).

#include <cstdint>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

Answer notes_unavailable() {
    return reject(core::unsupported_core_error(texts::kNotesUnavailable));
}

rt::Awaitable<Answer> list_notes(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.optional_arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    co_return notes_unavailable();
}

// notes.get and notes.versions.
rt::Awaitable<Answer> read_note(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<std::string>("id");
    if (!id) co_return reject(id.error());
    co_return notes_unavailable();
}

rt::Awaitable<Answer> upsert_note(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<contracts::NoteDraft>("draft");
    if (!draft) co_return reject(draft.error());
    co_return notes_unavailable();
}

rt::Awaitable<Answer> delete_note(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<std::string>("id");
    if (!id) co_return reject(id.error());
    auto revision = call.arg<std::int64_t>("expectedRevision");
    if (!revision) co_return reject(revision.error());
    co_return notes_unavailable();
}

}  // namespace

bool register_note_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("notes.list", list_notes);
    ok = registry.add_task("notes.get", read_note) && ok;
    ok = registry.add_task("notes.versions", read_note) && ok;
    ok = registry.add_task("notes.upsert", upsert_note) && ok;
    ok = registry.add_task("notes.delete", delete_note) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
