#pragma once
// What a confirmed send teaches the store about the people written to: recent use of each address, and a minimal
// contact in the local account's "Collected contacts" book for an address no contact knows yet.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

struct CollectedRecipient {
    std::string email;  // trimmed, ASCII letters lower-cased
    std::string name;   // the display name, or the address
    std::string uid;
    contracts::Fingerprint card;  // the stored vCard; the caller holds one reference on it
    bool collected = false;       // set when a contact adopted the card's reference
};

struct CollectedContacts {
    contracts::LocalId local_account;
    std::vector<contracts::LocalId> contacts;  // created, in recipient order
};

// Inside the caller's transaction. None when the store has no local account (uses are still recorded). The caller
// gives back the card reference of every recipient left uncollected.
[[nodiscard]] std::expected<std::optional<CollectedContacts>, StoreError> collect_recipients(
    sqlite3& db, std::vector<CollectedRecipient>& recipients);

}  // namespace quillpost::store
