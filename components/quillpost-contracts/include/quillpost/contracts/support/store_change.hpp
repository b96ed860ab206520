#pragma once
// How a committed change of the local store is announced to the page ("store:changed").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// What the store sends on its change channel after a committed write.
//   kind 1 messages, 2 events, 3 contacts, 4 tasks, 5 notes, 7 accounts, 9 settings, 10 profiles;
//   0, 6 and 8 are further folder-level kinds.
// Settings and profile changes carry a placeholder account; `ids` is empty when the change names no records.
struct StoreChange {
    std::uint8_t kind = 0;
    LocalId account;
    std::optional<LocalId> folder;
    std::vector<LocalId> ids;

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

// Never fails. The folder and the identifiers are moved over.
StoreChanged store_changed_from(StoreChange change);

}  // namespace quillpost::contracts
