#pragma once
// How a committed change of the local store is announced to the page ("store:changed").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// Which sort of records changed. The numbers are fixed: tests and logs name kinds by them.
enum class ChangeKind : std::uint8_t {
    Folders = 0,
    Messages = 1,
    Events = 2,
    Contacts = 3,
    Tasks = 4,
    Notes = 5,
    Jobs = 6,
    Accounts = 7,
    Submissions = 8,
    Settings = 9,
    Profiles = 10,
};

enum class ChangeAction : std::uint8_t {
    Changed = 0,
    Saved = 1,
    Removed = 2,
    ContentEvicted = 3,
};

// What the store sends on its change channel after a committed write. Jobs and submissions name the changed jobs
// or send operations in `ids`; settings and profile changes carry a placeholder account (1); `ids` is empty when
// the change names no records.
struct StoreChange {
    std::optional<LocalId> folder_id;
    std::vector<LocalId> ids;
    LocalId account_id;
    ChangeAction action = ChangeAction::Changed;
    ChangeKind kind = ChangeKind::Folders;

    friend bool operator==(const StoreChange&, const StoreChange&) = default;
};

// The payload of "store:changed": which of the page's views to reload.
struct StoreChanged {
    std::string scope;
    std::optional<LocalId> account_id;
    std::optional<LocalId> folder_id;
    // A converted change always gives a list; absent only for payloads that do not come from one change.
    std::optional<std::vector<LocalId>> ids;

    friend bool operator==(const StoreChanged&, const StoreChanged&) = default;
};
QUILLPOST_RECORD(StoreChanged, (scope, account_id, folder_id, ids))

// Never fails. The folder and the identifiers are moved over; a kind this build does not know reloads the folders.
StoreChanged store_changed_from(StoreChange change);

}  // namespace quillpost::contracts
