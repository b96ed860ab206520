/*
 * Answers read queries on stored messages: single records, id lists, pages of a folder or search,
 * which folders hold search hits, and senders that match typed words. Functions given a Store
 * borrow a connection through read_with or read_snapshot_with, while those given an sqlite3 run on
 * the caller's connection and see its transaction. Record queries share one column list and one
 * page condition, so a count, a page and a whole folder agree on what belongs to them. SQL
 * failures come back as StoreError, and lookups that read several times do so inside one snapshot.
 */
#include "quillpost/store/mail/message_lookups.hpp"

#include <string>
#include <utility>

#include "mail/message_rows.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::Message;

// Turns the SQL layer's "no row" into NotFound, so that callers can tell a missing message from a
// failed query. Other SQL errors pass through wrapped.
[[nodiscard]] std::expected<Message, StoreError> one_message(std::expected<Message, SqlError> row) {
    if (row) return std::move(*row);
    if (row.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
    return std::unexpected(StoreError(std::move(row.error())));
}

// The statement must select the id as its first column, since that is the one read. No rows give
// an empty list, not an error.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> id_list(sqlite3& db, std::string_view sql,
                                                                      std::initializer_list<SqlParam> params) {
    auto ids = query_rows(db, sql, params, [](const Row& row) { return read_local_id(row, 0); });
    if (!ids) return std::unexpected(StoreError(std::move(ids.error())));
    return std::move(*ids);
}

// The display folder expression comes after all table columns, so the positions of the table's own
// columns stay the same as in a plain SELECT *.
const std::string& record_columns() {
    static const std::string columns = "*," + std::string(kDisplayFolderExpression);
    return columns;
}

// The folder test of a page, for ?1 (the folder or NULL).
const std::string& page_condition() {
    // A statement that uses this must bind the folder to ?1 and the full-text query to ?2, and
    // number its own parameters from ?3. NULL switches the respective test off. A message belongs
    // to a folder either through its own folder_id, where the outbox test also applies, or through
    // a message_folders row, where it does not.
    static const std::string condition =
        "pending_purge IS NULL AND " + std::string(kNotLeavingByMoveCondition) +
        " AND (?1 IS NULL OR (messages.folder_id=?1 AND " + std::string(kNotQueuedInOutboxCondition) +
        ") OR messages.id IN(SELECT message_id FROM message_folders WHERE folder_id=?1)) AND (?2 IS NULL OR id "
        "IN(SELECT message_id FROM messages_fts_map JOIN messages_fts ON messages_fts.rowid=fts_rowid WHERE "
        "messages_fts MATCH ?2))";
    return condition;
}

}  // namespace

// A message whose account fails kAccountNotRemovedCondition gives NotFound, just like an unknown
// id.
std::expected<Message, StoreError> get_message_record_on(sqlite3& db, LocalId message_id) {
    static const std::string sql =
        "SELECT " + record_columns() + " FROM messages WHERE id=?1 AND " + std::string(kAccountNotRemovedCondition);
    return one_message(query_first_row(db, sql, {message_id}, map_message_record_row));
}

std::expected<Message, StoreError> get_message_record(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) { return get_message_record_on(db, message_id); });
}

// A remote id is looked up together with its account, so the same remote id under another account
// does not match.
std::expected<Message, StoreError> get_message_by_remote_id(Store& store, LocalId account_id,
                                                            std::string_view remote_id) {
    return read_with(store, [&](sqlite3& db) {
        return one_message(query_first_row(db, "SELECT * FROM messages WHERE account_id=?1 AND remote_id=?2",
                                           {account_id, remote_id}, map_message_record_row));
    });
}

// An unknown message id gives an empty list, not NotFound: the subqueries yield NULL, and a
// comparison with NULL selects nothing. The given message is itself in the list if it passes the
// filters. A message without sent_at is placed by received_at, and equal times fall back to the
// id, which keeps the order stable.
std::expected<std::vector<LocalId>, StoreError> list_thread_context_ids(Store& store, LocalId message_id,
                                                                        std::uint32_t limit) {
    if (limit < 1 || limit > 20) return std::unexpected(StoreError::invalid(texts::kThreadContextLimit));
    return read_with(store, [&](sqlite3& db) {
        return id_list(db,
                       "SELECT id FROM messages WHERE account_id=(SELECT account_id FROM messages WHERE id=?1) AND "
                       "pending_purge IS NULL AND thread_id=(SELECT thread_id FROM messages WHERE id=?1) AND "
                       "pending_purge IS NULL AND body_cached=1 AND draft=0 AND deleted=0 AND junk=0 ORDER BY "
                       "COALESCE(sent_at,received_at) DESC,id DESC LIMIT ?2",
                       {message_id, limit});
    });
}

// The newest messages by sent_at. Those without one are left out, so no fallback to received_at is
// needed in the order.
std::expected<std::vector<LocalId>, StoreError> list_style_sample_ids(Store& store, LocalId account_id,
                                                                      std::uint32_t limit) {
    if (limit < 1 || limit > 200) return std::unexpected(StoreError::invalid(texts::kStyleSampleLimit));
    return read_with(store, [&](sqlite3& db) {
        return id_list(db,
                       "SELECT id FROM messages WHERE account_id=?1 AND sent_at IS NOT NULL AND pending_purge IS NULL "
                       "AND body_cached=1 AND draft=0 AND deleted=0 AND junk=0 ORDER BY sent_at DESC,id DESC LIMIT ?2",
                       {account_id, limit});
    });
}

std::expected<MessageRecordPage, StoreError> page_message_records(Store& store, std::optional<LocalId> folder_id,
                                                                  std::optional<std::string_view> search,
                                                                  std::uint32_t offset, std::uint32_t page_size) {
    if (page_size < 1 || page_size > 500) return std::unexpected(StoreError::invalid(texts::kPageSizeRange));
    // Stays empty if the search gives no full-text query. It then binds as NULL, and the page
    // lists messages as if no search had been made.
    const std::optional<std::string> match = build_fts_match_query(search);
    return read_with(store, [&](sqlite3& db) -> std::expected<MessageRecordPage, StoreError> {
        // One snapshot for the count and the rows.
        if (auto begun = execute_batch(db, "BEGIN"); !begun) return std::unexpected(StoreError(begun.error()));
        // Ends the read transaction on every way out below, errors included. It is declared after
        // BEGIN has succeeded, so a failed BEGIN runs no ROLLBACK. Nothing was written, so rolling
        // back loses nothing.
        struct EndRead {
            sqlite3& db;
            ~EndRead() { (void)execute_batch(db, "ROLLBACK"); }
        } end_read{db};
        // The total ignores page_size and offset, so an offset past the end gives no records but
        // still the full total.
        auto total = query_value<std::int64_t>(db, "SELECT count(*) FROM messages WHERE " + page_condition(),
                                               {folder_id, match});
        if (!total) return std::unexpected(StoreError(std::move(total.error())));
        auto records = query_rows(db,
                                  "SELECT " + record_columns() + " FROM messages WHERE " + page_condition() +
                                      " ORDER BY received_at DESC,id DESC LIMIT ?3 OFFSET ?4",
                                  {folder_id, match, page_size, offset}, map_message_record_row);
        if (!records) return std::unexpected(StoreError(std::move(records.error())));
        return MessageRecordPage{std::move(*records), static_cast<std::uint32_t>(*total)};
    });
}

std::expected<std::optional<std::vector<LocalId>>, StoreError> find_folders_with_search_matches(
    Store& store, const std::vector<LocalId>& folders, std::string_view search, std::uint32_t most_matches) {
    // Without a usable query there is nothing to narrow down, so the folders return as given and
    // no snapshot is opened. The function below repeats the test because it can also be called
    // directly.
    if (!build_fts_match_query(search)) return std::optional<std::vector<LocalId>>(folders);
    return read_snapshot_with(store, [&](sqlite3& db) {
        return find_folders_with_search_matches_on(db, folders, search, most_matches);
    });
}

// Returns the listed folders that hold a hit, in ascending id order, or nullopt if more than
// most_matches documents match. Nullopt therefore means "not determined", whereas an empty list
// means that none of the folders has a hit. It runs two statements, so the caller's transaction is
// what keeps them on the same state.
std::expected<std::optional<std::vector<LocalId>>, StoreError> find_folders_with_search_matches_on(
    sqlite3& db, const std::vector<LocalId>& folders, std::string_view search, std::uint32_t most_matches) {
    const std::optional<std::string> match = build_fts_match_query(search);
    if (!match) return std::optional<std::vector<LocalId>>(folders);
    // The ids are bound as one JSON array, so the statement text does not depend on how many there
    // are. Folders 3 and 7 give "[3,7]"; no folders give "[]", which yields no rows.
    std::string listed = "[";
    for (const LocalId id : folders) listed += (listed.size() > 1 ? "," : "") + id.to_string();
    listed += "]";
    // Counting stops one past the bound, which is enough to know that it is exceeded: with
    // most_matches 1000, at most 1001 rows are visited. The sum is made in 64 bits so that the
    // largest 32-bit bound does not wrap to 0.
    auto documents = query_value<std::int64_t>(
        db, "SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ?1 LIMIT ?2)",
        {*match, std::int64_t{most_matches} + 1});
    if (!documents) return std::unexpected(StoreError(std::move(documents.error())));
    if (*documents > most_matches) return std::nullopt;
    auto found =
        id_list(db,
                "WITH hits(id) AS (" + matching_message_ids("?1") +
                    "), named(id) AS (SELECT value FROM json_each(?2)) SELECT id FROM named WHERE id IN "
                    "(SELECT folder_id FROM messages WHERE id IN (SELECT id FROM hits)) OR id IN (SELECT "
                    "folder_id FROM message_folders WHERE message_id IN (SELECT id FROM hits)) ORDER BY id",
                {*match, listed});
    if (!found) return std::unexpected(std::move(found.error()));
    return std::optional<std::vector<LocalId>>(std::move(*found));
}

std::expected<std::vector<Message>, StoreError> list_folder_message_records(Store& store, LocalId folder_id) {
    constexpr std::uint32_t kPage = 500;
    // The id in the order breaks ties of received_at; without it, rows of equal time could be
    // repeated or skipped between pages.
    const std::string sql = "SELECT " + record_columns() + " FROM messages WHERE " + page_condition() +
                            " ORDER BY received_at DESC,id DESC LIMIT ?3 OFFSET ?4";
    return read_snapshot_with(store, [&](sqlite3& db) -> std::expected<std::vector<Message>, StoreError> {
        std::vector<Message> all;
        for (;;) {
            // The rows read so far are the next offset, which holds only because the snapshot
            // keeps the set of rows unchanged between pages.
            auto page = query_rows(db, sql, {folder_id, std::nullopt, kPage, all.size()}, map_message_record_row);
            if (!page) return std::unexpected(StoreError(std::move(page.error())));
            const std::size_t read = page->size();
            all.insert(all.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
            // A short page is the last one. 1200 messages take pages of 500, 500 and 200; exactly
            // 1000 take a third, empty page.
            if (read < kPage) return all;
        }
    });
}

// Tests membership alone: an unknown message gives false, and one pending purge still counts.
std::expected<bool, StoreError> message_in_folder(sqlite3& db, LocalId message_id, LocalId folder_id) {
    auto found = query_value<bool>(db,
                                   "SELECT EXISTS(SELECT 1 FROM messages WHERE id=?1 AND (folder_id=?2 OR id "
                                   "IN(SELECT message_id FROM message_folders WHERE folder_id=?2)))",
                                   {message_id, folder_id});
    if (!found) return std::unexpected(StoreError(std::move(found.error())));
    return *found;
}

namespace {

// Bytes from 0x80 up count as letters, which keeps UTF-8 sequences whole. The cast is needed
// because char may be signed, and such bytes would then compare as negative.
bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The words of a text as the search index splits a sender (letters and digits; the rest separates), in lower case.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (word_character(c)) {
            word += lower_ascii(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::expected<std::vector<contracts::Address>, StoreError> list_sender_addresses(Store& store, std::string_view typed,
                                                                                 std::uint32_t limit) {
    const std::vector<std::string> words = words_of(typed);
    // Returns before a query is built, since empty parentheses are not a valid full-text
    // expression.
    if (words.empty() || limit == 0) return std::vector<contracts::Address>{};
    // The index's sender column, each typed word as the start of one of its words (the index folds case and accents).
    std::string match = "from_text : (";
    // "Ann.Lee" becomes from_text : ("ann"* "lee"*), and a sender must match both words. The words
    // hold no quotes or other ASCII punctuation, so typed text cannot end a quoted word early.
    for (const std::string& word : words) match += (match.back() == '(' ? "\"" : " \"") + word + "\"*";
    match += ")";
    // SQLite takes the bare email and name columns from the row that supplies the single max().
    // Padding to 20 digits makes the text compare like numbers; unpadded, "900" would sort after
    // "1000". Addresses that differ only in ASCII case form one group, and the accounts' and
    // identities' own addresses are left out.
    static const std::string sql =
        "WITH hits(id) AS (" + matching_message_ids("?1") +
        ") SELECT json_extract(messages.from_json,'$[0].email') AS email,"
        "NULLIF(json_extract(messages.from_json,'$[0].name'),'') AS name,"
        // One aggregate, so that the name is the newest message's: arrival, then the order of storing.
        "max(printf('%020d%020d',messages.received_at,messages.id)) AS latest "
        "FROM hits CROSS JOIN messages ON messages.id=hits.id WHERE " +
        std::string(kLiveMessageCondition) + " AND " + std::string(kAccountNotRemovedCondition) +
        " AND messages.draft=0 AND messages.junk=0 AND json_extract(messages.from_json,'$[0].email')<>'' "
        "AND lower(json_extract(messages.from_json,'$[0].email')) NOT IN "
        "(SELECT lower(email) FROM accounts UNION SELECT lower(email) FROM identities) "
        "GROUP BY lower(json_extract(messages.from_json,'$[0].email')) ORDER BY latest DESC LIMIT ?2";
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::Address>, StoreError> {
        auto senders = query_rows(db, sql, {match, std::int64_t{limit}},
                                  [](const Row& row) -> std::expected<contracts::Address, SqlError> {
                                      auto email = row.get<std::string>(0);
                                      if (!email) return std::unexpected(std::move(email.error()));
                                      // The statement turns an empty name into NULL, so a sender
                                      // without a name arrives here as nullopt.
                                      auto name = row.get<std::optional<std::string>>(1);
                                      if (!name) return std::unexpected(std::move(name.error()));
                                      return contracts::Address{std::move(*name), std::move(*email)};
                                  });
        if (!senders) return std::unexpected(StoreError(std::move(senders.error())));
        return std::move(*senders);
    });
}

}  // namespace quillpost::store
