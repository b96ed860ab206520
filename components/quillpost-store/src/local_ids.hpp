#pragma once
// Identifiers that are never handed out twice: eleven kinds of record, and accounts, take theirs from counters in
// the settings table, raised past the largest identifier present. Every allocation belongs to the caller's write
// transaction and is undone with it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

enum class LocalIdKind : std::uint8_t {
    MailNotification = 0,
    Folder = 1,
    AccountProfile = 2,
    Draft = 3,
    Operation = 4,
    Event = 5,
    Calendar = 6,
    Contact = 7,
    Addressbook = 8,
    Tasklist = 9,
    Task = 10,
};

std::string_view counter_key(LocalIdKind kind) noexcept;

// Reserves n identifiers (0 seals: the counter rises to the largest identifier present and nothing is reserved).
// The result is the last identifier reserved.
[[nodiscard]] std::expected<std::int64_t, StoreError> allocate_local_ids(sqlite3& db, LocalIdKind kind, std::int64_t n);
[[nodiscard]] std::expected<contracts::LocalId, StoreError> next_local_id(sqlite3& db, LocalIdKind kind);
[[nodiscard]] std::expected<contracts::LocalId, StoreError> allocate_account_id(sqlite3& db);

}  // namespace quillpost::store
