#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// A note of an account. Its identifier is text, not a row id, and its three times are plain texts whose form the
// notes service fixes.
struct Note {
    std::string id;
    LocalId account_id;
    std::string title;
    std::string body;
    std::vector<std::string> labels;
    std::optional<LocalId> source_message_id;
    // Named by a later edit or deletion.
    std::int64_t revision = 0;
    std::string sync_state;
    std::optional<std::string> deleted_at;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const Note&, const Note&) = default;
};
QUILLPOST_RECORD(Note, (id, account_id, title, body, labels, source_message_id, revision, sync_state, deleted_at,
                        created_at, updated_at))
QUILLPOST_MODULE(Note, "quillpost_contracts::model")

// One stored earlier version of a note.
struct NoteVersion {
    std::int64_t revision = 0;
    std::string title;
    std::string body;
    std::vector<std::string> labels;
    std::string changed_at;
    friend bool operator==(const NoteVersion&, const NoteVersion&) = default;
};
QUILLPOST_RECORD(NoteVersion, (revision, title, body, labels, changed_at))
QUILLPOST_MODULE(NoteVersion, "quillpost_contracts::model")

// A note edit handed in by the page; read only.
struct NoteDraft {
    std::optional<std::string> id;
    std::optional<std::string> creation_token;
    LocalId account_id;
    std::optional<std::int64_t> expected_revision;
    std::string title;
    std::string body;
    std::vector<std::string> labels;
    std::optional<LocalId> source_message_id;
    friend bool operator==(const NoteDraft&, const NoteDraft&) = default;
};
QUILLPOST_RECORD(NoteDraft, (id, creation_token, account_id, expected_revision, title, body, labels, source_message_id))
QUILLPOST_MODULE(NoteDraft, "quillpost_contracts::model")

}  // namespace quillpost::contracts
