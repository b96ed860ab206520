#pragma once
// Read-only lookups of whole message records and message ids: by id (with the folder the message is shown in), by
// server identifier, the newest readable messages of a conversation, samples of the user's own writing, and pages
// of a folder or of all mail.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// With its display folder (the virtual Outbox, a Gmail Trash label, else its own folder); a message of an account
// being removed is NotFound like a missing one. A message whose body is not downloaded yet (`body_cached` false)
// is answered too, with an all-zero `fingerprint` and `blob_ref`.
[[nodiscard]] std::expected<contracts::Message, StoreError> get_message_record(Store& store,
                                                                               contracts::LocalId message_id);
// As get_message_record, on a connection the caller holds (inside its read transaction).
[[nodiscard]] std::expected<contracts::Message, StoreError> get_message_record_on(sqlite3& db,
                                                                                  contracts::LocalId message_id);
// Accounts being removed are not filtered here. Answers messages without a downloaded body as above.
[[nodiscard]] std::expected<contracts::Message, StoreError> get_message_by_remote_id(Store& store,
                                                                                     contracts::LocalId account_id,
                                                                                     std::string_view remote_id);
// 1 to 20 of the newest cached, readable messages of the message's thread, itself included when it qualifies.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_thread_context_ids(
    Store& store, contracts::LocalId message_id, std::uint32_t limit);
// 1 to 200 of the account's newest cached messages with a sent date.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_style_sample_ids(
    Store& store, contracts::LocalId account_id, std::uint32_t limit);

struct MessageRecordPage {
    std::vector<contracts::Message> records;
    std::uint32_t total = 0;
};
// Newest first, 1 to 500 at a time; messages waiting for purge or leaving for the Trash in a move are left out.
// A message belongs to folder F when F is its own folder and it is not queued in its account's virtual Outbox, or
// when message_folders files it in F.
[[nodiscard]] std::expected<MessageRecordPage, StoreError> page_message_records(
    Store& store, std::optional<contracts::LocalId> folder_id, std::optional<std::string_view> search,
    std::uint32_t offset, std::uint32_t page_size);

// Every message that page_message_records lists for the folder, in its order, read in one read transaction: a
// message that enters or leaves the folder meanwhile is listed once or not at all, never twice or in place of
// another.
[[nodiscard]] std::expected<std::vector<contracts::Message>, StoreError> list_folder_message_records(
    Store& store, contracts::LocalId folder_id);

// Which of `folders` may list a message whose search document matches the search words (as build for the message
// pages: every word a phrase, all required): its own folder or a folder that files it. Whether the message shows is
// not judged, so a folder answered may still list nothing; a folder left out lists no match. None when more than
// `most_matches` messages match, since nearly every folder then holds one. Ascending.
[[nodiscard]] std::expected<std::optional<std::vector<contracts::LocalId>>, StoreError>
find_folders_with_search_matches(Store& store, const std::vector<contracts::LocalId>& folders, std::string_view search,
                                 std::uint32_t most_matches);
// The same on a connection the caller holds, inside the caller's read transaction.
[[nodiscard]] std::expected<std::optional<std::vector<contracts::LocalId>>, StoreError>
find_folders_with_search_matches_on(sqlite3& db, const std::vector<contracts::LocalId>& folders,
                                    std::string_view search, std::uint32_t most_matches);

// Whether the message lies in the folder or is filed there. On the caller's connection.
[[nodiscard]] std::expected<bool, StoreError> message_in_folder(sqlite3& db, contracts::LocalId message_id,
                                                                contracts::LocalId folder_id);

// The senders of the stored mail in whose From line a word begins with each word of `typed` (words are runs of
// letters and digits, matched as the search index folds them), newest first, one per address (with the name of its
// newest message), at most `limit`; the user's own addresses, drafts, junk and messages on their way out are left
// out. Nothing for a text without a word.
[[nodiscard]] std::expected<std::vector<contracts::Address>, StoreError> list_sender_addresses(
    Store& store, std::string_view typed, std::uint32_t limit);

}  // namespace quillpost::store
