#pragma once
// The page's message lists read straight from the store: a folder, a virtual view or everything, inside an optional
// account profile, narrowed by full-text words and three filters, in one of ten orders, paged by offset (with a
// total) or by an opaque cursor (without one). Every call reads on a reader connection of its own, in one
// transaction, and writes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

struct MessagePageQuery {
    std::optional<contracts::LocalId> profile_id;
    std::optional<contracts::LocalId> folder_id;
    std::optional<std::string> virtual_view;  // "search", "flagged", "unified_inbox", ...
    std::optional<std::string> search;
    std::optional<std::string> sort;  // none: "received_desc"
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;     // 1 to 500
    std::optional<bool> unread;  // true: only unread
    std::optional<bool> flagged;
    std::optional<bool> attachments;
};

struct MessagePageResult {
    std::vector<contracts::MessageRow> rows;
    std::uint32_t total = 0;  // 0 unless asked for
    std::optional<std::string> next_cursor;
};

// List use: fetch_rows and with_total, no cursor. Cursor use: fetch_rows, no total, the cursor the page sent back.
// Count use: with_total only.
[[nodiscard]] std::expected<MessagePageResult, StoreError> page_messages(Store& store, const MessagePageQuery& query,
                                                                         bool fetch_rows, bool with_total,
                                                                         std::optional<std::string_view> cursor);
// The same on a connection the caller holds, inside the caller's transaction.
[[nodiscard]] std::expected<MessagePageResult, StoreError> page_messages_on(sqlite3& db, const MessagePageQuery& query,
                                                                            bool fetch_rows, bool with_total,
                                                                            std::optional<std::string_view> cursor);

[[nodiscard]] std::expected<MessagePageResult, StoreError> page_messages_by_cursor(
    Store& store, const MessagePageQuery& query, std::optional<std::string_view> cursor);
[[nodiscard]] std::expected<std::uint32_t, StoreError> count_page_total(Store& store, const MessagePageQuery& query);
// The most ids page_message_ids reads at once.
inline constexpr std::uint32_t kMaxPageIds = 100000;
// The ids of the view's messages from `offset` on, at most `limit` (1 to kMaxPageIds), in the order its pages list
// them, read without their rows: what Ctrl+A chooses.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> page_message_ids(Store& store,
                                                                                        const MessagePageQuery& query);


// One row by id, also while it waits for purge or is a discarded draft; NotFound when absent or its account is
// being removed.
[[nodiscard]] std::expected<contracts::MessageRow, StoreError> get_message_row(Store& store,
                                                                               contracts::LocalId message_id);
// As get_message_row, on a connection the caller holds (inside its read transaction).
[[nodiscard]] std::expected<contracts::MessageRow, StoreError> get_message_row_on(sqlite3& db,
                                                                                  contracts::LocalId message_id);
// What writing a message out to a file needs of its row: its reference at its server, its subject, its size and
// whether its body is stored here, each as get_message_row_on reads it.
struct MessageFileSource {
    contracts::LocalId id;
    contracts::RemoteRef remote;
    std::string subject;
    std::uint64_t size = 0;
    bool body_cached = false;

    friend bool operator==(const MessageFileSource&, const MessageFileSource&) = default;
};
// That of each message of `ids`, in the order asked (a repeated id is read again), in one statement, where the whole
// row of each cost as much as downloading its message; NotFound when any is missing or its account is being removed.
[[nodiscard]] std::expected<std::vector<MessageFileSource>, StoreError> read_message_file_sources_on(
    sqlite3& db, std::span<const contracts::LocalId> ids);
// The account and the folder a view shows it in (as get_message_row_on reads them) of each message of `ids`, in the
// order asked, read in one statement where a read of each row cost more than the action it was read for; NotFound
// when any is missing.
[[nodiscard]] std::expected<std::vector<std::pair<contracts::LocalId, contracts::LocalId>>, StoreError>
read_message_places_on(sqlite3& db, std::span<const contracts::LocalId> ids);
// The messages of a selection that are not on their way out, as leave_out_departing_messages keeps them (in the
// order asked, with its refusals when none is left), each with its place as read_message_places_on reads it (NotFound
// when the account of one is being removed), read in one statement: an action on a selection reads the two at once.
struct KeptMessagePlaces {
    std::vector<contracts::LocalId> ids;
    std::vector<std::pair<contracts::LocalId, contracts::LocalId>> places;  // (account, folder) of each of `ids`
};
[[nodiscard]] std::expected<KeptMessagePlaces, StoreError> read_kept_message_places_on(
    sqlite3& db, std::span<const contracts::LocalId> ids);
// The visible messages of the message's conversation, oldest first; none for a missing message.
[[nodiscard]] std::expected<std::vector<contracts::MessageRow>, StoreError> list_thread_message_rows(
    Store& store, contracts::LocalId message_id);

}  // namespace quillpost::store
