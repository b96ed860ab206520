#pragma once
// The accounts' and the folders' message totals (account_message_totals, folder_message_totals) as the statements
// that store a message keep them; triggers keep them through deletions and changes.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

// Counts one message just stored (its row id as ?1) in its account's totals: every statement that inserts into
// messages runs it after the insert, in the same transaction. One row of values read from the stored row, not an
// INSERT ... SELECT: a statement that may write several rows opens a statement transaction, and each of those makes
// the full-text index write out the terms it holds for the transaction as a segment of its own, so a batch of
// inserts would leave one small segment per message for the index to merge.
inline constexpr std::string_view kCountStoredMessage =
    "INSERT INTO account_message_totals VALUES((SELECT account_id FROM messages WHERE id=?1),(SELECT pending_purge IS "
    "NOT NULL OR discarded<>0 FROM messages WHERE id=?1),(SELECT "
    "body_cached FROM messages WHERE id=?1),(SELECT seen FROM messages WHERE id=?1),1,(SELECT coalesce(size,0) FROM "
    "messages WHERE id=?1)) ON CONFLICT DO UPDATE SET messages=messages+1,bytes=bytes+excluded.bytes";

// Counts one message just stored (?1) in its folder's totals, with whether its body is cached, in the same single-row
// form and for the same reason; a message stored waiting for purge or discarded adds a row of none.
inline constexpr std::string_view kCountStoredFolderMessage =
    "INSERT INTO folder_message_totals(folder_id,account_id,seen,flagged,has_attachments,set_aside,messages,cached) "
    "VALUES((SELECT folder_id FROM messages WHERE id=?1),(SELECT account_id FROM messages WHERE id=?1),(SELECT seen "
    "FROM messages WHERE id=?1),(SELECT flagged FROM messages WHERE id=?1),(SELECT has_attachments FROM messages "
    "WHERE id=?1),(SELECT deleted<>0 OR junk<>0 OR draft<>0 FROM messages WHERE id=?1),(SELECT pending_purge IS NULL "
    "AND discarded=0 FROM messages WHERE id=?1),(SELECT pending_purge IS NULL AND discarded=0 AND body_cached<>0 FROM "
    "messages WHERE id=?1)) ON CONFLICT DO UPDATE SET messages=messages+excluded.messages,cached=cached+excluded.cached";

// Counts ?5 messages stored live, of ?4 bytes in all, in their account's totals (?1 account, ?2 whether their bodies
// are cached, ?3 read flag), for a batch that counts what it inserted once at its end.
inline constexpr std::string_view kCountInsertedMessages =
    "INSERT INTO account_message_totals VALUES(?1,0,?2,?3,?5,?4) ON CONFLICT DO UPDATE SET "
    "messages=messages+excluded.messages,bytes=bytes+excluded.bytes";

// The same in their folder's totals: ?1 folder, ?2 account, ?3 read, ?4 flagged, ?5 attachments, ?6 marked deleted,
// junk or a draft, ?7 the number of messages and ?8 how many of them have their bodies cached.
inline constexpr std::string_view kCountInsertedFolderMessages =
    "INSERT INTO folder_message_totals(folder_id,account_id,seen,flagged,has_attachments,set_aside,messages,cached) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT DO UPDATE SET messages=messages+excluded.messages,"
    "cached=cached+excluded.cached";

// What messages stored live add to their accounts' and folders' totals, gathered and written once for all of them
// (a row per account and read flag, and per folder and combination of flags) where each message ran two upserts of
// its own. The triggers that follow changes of stored messages move counts that must be there: the caller writes
// these before any statement that changes or removes a message, or reads the totals, and before its commit.
class InsertedTotals {
  public:
    void add(contracts::LocalId account_id, contracts::LocalId folder_id, const contracts::Flags& flags,
             bool has_attachments, std::int64_t size);

    // Writes what was added, every message with its body cached or none, and forgets it; a failure leaves the
    // transaction to be rolled back.
    [[nodiscard]] std::expected<void, StoreError> write(sqlite3& db, bool bodies_cached);

  private:
    struct AccountCount {
        std::int64_t messages = 0;
        std::int64_t bytes = 0;
    };
    std::map<std::pair<std::int64_t, bool>, AccountCount> accounts_;
    std::map<std::tuple<std::int64_t, std::int64_t, bool, bool, bool, bool>, std::int64_t> folders_;
};

}  // namespace quillpost::store
