// The notes view's commands. Notes are not offered yet: every call whose arguments read answers so, and nothing
// reads or writes the store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/core/errors.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::CoreError;
using contracts::LocalId;
using contracts::Note;

// The one place where the refusal is built, so the commands below cannot drift apart in error kind
// or wording.
CoreError notes_unavailable() {
    return core::unsupported_core_error(texts::kNotesUnavailable);
}

// The parameters have no names because their values are unused, but their types still matter: they
// are the signature `add_typed` is given, and so define which arguments the command accepts.
CommandTask<std::vector<Note>> list_notes(CommandCall, std::optional<LocalId>) {
    co_return std::unexpected(notes_unavailable());
}

// A note is addressed by a string here, not by the `LocalId` that `list_notes` takes.
CommandTask<Note> get_note(CommandCall, std::string) {
    co_return std::unexpected(notes_unavailable());
}

CommandTask<std::vector<contracts::NoteVersion>> note_versions(CommandCall, std::string) {
    co_return std::unexpected(notes_unavailable());
}

// The draft is still read into its full type before the refusal, so a malformed draft does not
// reach this body.
CommandTask<Note> upsert_note(CommandCall, contracts::NoteDraft) {
    co_return std::unexpected(notes_unavailable());
}

CommandTask<void> delete_note(CommandCall, std::string, std::int64_t) {
    // Even deletion answers with the error rather than an empty success, so a caller cannot take
    // the note for deleted.
    co_return std::unexpected(notes_unavailable());
}

}  // namespace

// The names are registered although the commands refuse, so a caller gets the notes error as its
// answer and not that of an unregistered name.
bool register_note_commands(CommandRegistry& registry) {
    bool ok = add_typed<"notes.list", list_notes>(registry);
    ok = add_typed<"notes.get", get_note>(registry) && ok;
    ok = add_typed<"notes.versions", note_versions>(registry) && ok;
    ok = add_typed<"notes.upsert", upsert_note>(registry) && ok;
    ok = add_typed<"notes.delete", delete_note>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
