/*
 * Stores messages with their search entries and totals, and reads full records and sidecars back.
 * An insert makes a thread, the message row, its full-text entry and the map row tying the two
 * together, while the totals gather in memory until `count_inserted` writes them after the last
 * insert. The sidecar keeps the indexed document, because taking an entry out of the index needs
 * the very terms that went in. Nothing here begins or ends a transaction: several statements make
 * up one change, so the caller's transaction has to hold them together.
 */
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/mail/message_store.hpp"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "json_columns.hpp"
#include "mail/message_inserter.hpp"
#include "mail/message_rows.hpp"
#include "mail/message_totals.hpp"
#include "mail/search_document_remover.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/store/texts.hpp"
#include "records/message_records.hpp"
#include "row_mapping.hpp"
#include "rows_statement.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {

using records::MessageSidecar;
using records::SearchDocument;

using contracts::LocalId;

// Only the case changes; a prefix such as "Re:" stays, in lower case. The root locale keeps the
// result the same on every machine, where a Turkish locale would turn "I" into a dotless letter
// and give the same subject another key.
std::string normalize_thread_subject(std::string_view subject) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), static_cast<int32_t>(subject.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

namespace {

// ?3 is bound once and used twice, so the fingerprint and `blob_hash` are the same value at
// insert. `body_cached` is a fixed 1, which is why `count_inserted` may count every body as
// present. The id, remote id and sidecar come last, as ?27 to ?29, and the value list in `insert`
// must follow this numbering.
constexpr std::string_view kInsertMessageSql =
    "INSERT INTO messages(account_id,folder_id,fingerprint,message_id,thread_id,blob_hash,size,received_at,"
    "sent_at,from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,seen,flagged,answered,forwarded,"
    "draft,deleted,junk,importance,keywords_json,has_attachments,attachments_json,body_cached,id,remote_id,"
    "sidecar_json) VALUES(?1,?2,?3,?4,?5,?3,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,"
    "?24,?25,?26,1,?27,?28,?29)";
constexpr std::string_view kInsertSearchTextSql =
    "INSERT INTO messages_fts(rowid,subject,from_text,to_text,body,attachment_names) VALUES(?1,?2,?3,?4,?5,?6)";

}  // namespace

// Prepares all six statements once so that a batch of inserts reuses them. If any fails to
// prepare, no inserter is returned and nothing has been written.
std::expected<MessageInserter, StoreError> MessageInserter::prepare(sqlite3& db) {
    auto last_id = PreparedStatement::prepare(db, "SELECT max(id) FROM messages");
    if (!last_id) return sql_failure(std::move(last_id.error()));
    auto thread =
        PreparedStatement::prepare(db, "INSERT INTO threads(account_id,subject_norm,newest_at) VALUES(?1,?2,?3)");
    if (!thread) return sql_failure(std::move(thread.error()));
    auto message = PreparedStatement::prepare(db, kInsertMessageSql);
    if (!message) return sql_failure(std::move(message.error()));
    auto remote = PreparedStatement::prepare(db, "UPDATE messages SET remote_id=?1 WHERE id=?2");
    if (!remote) return sql_failure(std::move(remote.error()));
    auto text = PreparedStatement::prepare(db, kInsertSearchTextSql);
    if (!text) return sql_failure(std::move(text.error()));
    auto map = PreparedStatement::prepare(db, search_map_statement(1, SearchEntryMapping::New));
    if (!map) return sql_failure(std::move(map.error()));
    return MessageInserter(db, std::move(*last_id), std::move(*thread), std::move(*message), std::move(*remote),
                           std::move(*text), std::move(*map));
}

// The steps depend on each other: the row needs the thread's id, and the search entry and map row
// need the message's id. A failure part way returns at once and leaves the earlier rows in place,
// so undoing them falls to the caller's transaction. After the last insert the caller still has to
// call `count_inserted`, or the totals miss these messages.
std::expected<LocalId, StoreError> MessageInserter::insert(
    LocalId folder_id, LocalId account_id, const MessageProjection& projection, const MessageEnvelope& envelope,
    const SearchDocument& document, std::optional<LocalId> explicit_id, std::optional<std::string_view> remote_id) {
    const std::int64_t received_seconds = projection.received_at.unix_seconds();
    // Each insert makes a thread of its own; no existing thread with the same subject is looked up
    // here.
    auto thread = thread_.run({account_id, normalize_thread_subject(envelope.subject), received_seconds});
    if (!thread) return sql_failure(std::move(thread.error()));
    // Must be read before the next insert on this connection, which would replace it with the
    // message's id.
    const std::int64_t thread_id = sqlite3_last_insert_rowid(db_);

    // Without an id of its own the message gets the one the table would give it (one past the largest), so that
    // its remote id, which names it by that id, is written with the row rather than by a second write of it.
    std::optional<LocalId> id = explicit_id;
    if (!id) {
        // The largest id is read from the table once and then carried along: with 41 stored, the
        // next messages get 42 and 43 without another query. An empty table gives NULL, hence 0,
        // and the first message gets 1. While an inserter is numbering messages this way, other
        // code must not add any on its own, or the remembered id falls behind the table.
        if (!largest_id_) {
            auto largest =
                last_id_.first_row(SqlParams{}, [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
            if (!largest) return sql_failure(std::move(largest.error()));
            largest_id_ = largest->value_or(0);
        }
        // At the largest 64-bit value adding one would overflow, so `id` stays empty and the
        // choice is left to the table.
        if (*largest_id_ < std::numeric_limits<std::int64_t>::max()) id = LocalId(*largest_id_ + 1);
    }
    // Still empty after this only when neither a remote id nor a local id is known yet; the update
    // after the insert then fills it in.
    std::optional<std::string> own_remote;
    if (remote_id) {
        own_remote = std::string(*remote_id);
    } else if (id) {
        own_remote = id->to_string();
    }

    const std::string from = encode_json_column(envelope.from);
    const std::string to = encode_json_column(envelope.to);
    const std::string cc = encode_json_column(envelope.cc);
    const std::string bcc = encode_json_column(envelope.bcc);
    const std::string reply_to = encode_json_column(envelope.reply_to);
    const std::string keywords = encode_json_column(projection.keywords);
    const std::string attachments = encode_json_column(envelope.attachments);
    // The sidecar keeps the received time in full, while the `received_at` column holds whole
    // seconds. It also keeps the document exactly as it is indexed below, for its later removal
    // from the index.
    const std::string sidecar =
        records::serialize_message_sidecar(MessageSidecar{projection.received_at, document, {}, {}, {}});
    std::optional<std::int64_t> sent_at;
    if (envelope.sent_at) sent_at = envelope.sent_at->unix_seconds();
    const contracts::Flags& flags = projection.flags;

    auto inserted = message_.run({account_id,
                                  folder_id,
                                  projection.fingerprint,
                                  envelope.message_id,
                                  thread_id,
                                  static_cast<std::int64_t>(projection.raw.size()),
                                  received_seconds,
                                  sent_at,
                                  from,
                                  to,
                                  cc,
                                  bcc,
                                  reply_to,
                                  envelope.subject,
                                  envelope.snippet,
                                  flags.seen,
                                  flags.flagged,
                                  flags.answered,
                                  flags.forwarded,
                                  flags.draft,
                                  flags.deleted,
                                  flags.junk,
                                  contracts::importance_to_column(envelope.importance),
                                  keywords,
                                  envelope.has_attachments,
                                  attachments,
                                  id,
                                  own_remote,
                                  sidecar});
    if (!inserted) return sql_failure(std::move(inserted.error()));
    const std::int64_t new_id = sqlite3_last_insert_rowid(db_);
    // An explicit id may be zero or negative, which SQLite accepts as a rowid, so the id is
    // checked before it is used as a `LocalId`. The row is already written at this point.
    if (new_id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    const LocalId stored(new_id);
    // `max` keeps a smaller explicit id from lowering the counter. If the counter was never read
    // there is nothing to update, as a later read of the table will see this row.
    if (largest_id_) largest_id_ = std::max(*largest_id_, new_id);
    if (!own_remote) {
        auto named = remote_.run({stored.to_string(), stored});
        if (!named) return sql_failure(std::move(named.error()));
    }
    // Added only once the row is in, so a refused row is not counted.
    totals_.add(account_id, folder_id, flags, envelope.has_attachments,
                static_cast<std::int64_t>(projection.raw.size()));
    // The search entry takes the message's id as its rowid, so the map row below names the same
    // number twice. This is the common case that the first half of `matching_message_ids` looks
    // for.
    auto indexed = text_.run(
        {stored, document.subject, document.from_text, document.to_text, document.body, document.attachment_names});
    if (!indexed) return sql_failure(std::move(indexed.error()));
    auto mapped = map_.run({stored, stored});
    if (!mapped) return sql_failure(std::move(mapped.error()));
    return stored;
}

// Call it once the batch is done. `write` empties the gathered counts, so a second call with no
// insert in between adds nothing.
std::expected<void, StoreError> MessageInserter::count_inserted() {
    // Every message stored here has its body.
    return totals_.write(*db_, true);
}

// Messages that would change the same totals are folded into one group, so the cost of writing
// grows with the number of groups and not of messages. Three seen messages of 100, 200 and 300
// bytes in one account become a single account write of 3 messages and 600 bytes.
void InsertedTotals::add(LocalId account_id, LocalId folder_id, const contracts::Flags& flags, bool has_attachments,
                         std::int64_t size) {
    auto& account = accounts_[{account_id.value(), flags.seen}];
    ++account.messages;
    account.bytes += size;
    // Deleted, junk and draft share one part of the key, so a message that is both junk and
    // deleted is still set aside once. A group seen for the first time starts from zero.
    ++folders_[{folder_id.value(), account_id.value(), flags.seen, flags.flagged, has_attachments,
                flags.deleted || flags.junk || flags.draft}];
}

// Accounts are written before folders, and each map is emptied only after all its groups are
// written, so that no later call counts them again. `bodies_cached` applies to the whole batch, so
// messages with and without bodies must not be mixed in one.
std::expected<void, StoreError> InsertedTotals::write(sqlite3& db, bool bodies_cached) {
    for (const auto& [key, count] : accounts_) {
        auto counted = run_statement(db, kCountInsertedMessages,
                                     {key.first, bodies_cached, key.second, count.bytes, count.messages});
        if (!counted) return sql_failure(std::move(counted.error()));
    }
    accounts_.clear();
    for (const auto& [key, messages] : folders_) {
        const auto& [folder, account, seen, flagged, attachments, set_aside] = key;
        // The last value is how many of the group's messages have their body: all of them or none.
        auto counted = run_statement(db, kCountInsertedFolderMessages,
                                     {folder, account, seen, flagged, attachments, set_aside, messages,
                                      bodies_cached ? messages : std::int64_t{0}});
        if (!counted) return sql_failure(std::move(counted.error()));
    }
    folders_.clear();
    return {};
}

// For a single message: prepares, inserts and counts in one call. For many, one `MessageInserter`
// saves preparing the statements and writing the totals for each. An error from the counting comes
// after the message is written, so an error here does not mean that nothing was stored.
std::expected<LocalId, StoreError> insert_message(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                  const MessageProjection& projection, const MessageEnvelope& envelope,
                                                  const SearchDocument& document, std::optional<LocalId> explicit_id,
                                                  std::optional<std::string_view> remote_id) {
    auto inserter = MessageInserter::prepare(db);
    if (!inserter) return std::unexpected(std::move(inserter.error()));
    auto id = inserter->insert(folder_id, account_id, projection, envelope, document, explicit_id, remote_id);
    if (!id) return id;
    if (auto counted = inserter->count_inserted(); !counted) return std::unexpected(std::move(counted.error()));
    return id;
}

// Only the id is bound, so what is counted comes from the stored row, which must be in place
// before this is called. The account and folder totals are two statements, and a failure of the
// second leaves the first applied.
std::expected<void, StoreError> count_stored_message(sqlite3& db, LocalId message_id) {
    auto counted = run_statement(db, kCountStoredMessage, {message_id});
    if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
    auto folder_counted = run_statement(db, kCountStoredFolderMessage, {message_id});
    if (!folder_counted) return std::unexpected(StoreError(std::move(folder_counted.error())));
    return {};
}

// Adds the index entry alone. Until its map row exists, `matching_message_ids` does not find the
// message, so callers follow this with `map_search_entry`.
std::expected<void, StoreError> insert_search_terms(sqlite3& db, LocalId message_id, const SearchDocument& document) {
    auto inserted = run_statement(
        db, kInsertSearchTextSql,
        {message_id, document.subject, document.from_text, document.to_text, document.body, document.attachment_names});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return {};
}

// `rows` lets one statement map several messages, with the message id and then the entry's rowid
// bound for each. With `New` there is no conflict clause, so a message that is already mapped
// makes the statement fail instead of being quietly mapped again.
std::string search_map_statement(std::size_t rows, SearchEntryMapping mapping) {
    // A replaced entry's message has its row in the map already, naming this entry: it is written only when it
    // named another, and made when missing.
    return rows_statement("INSERT INTO messages_fts_map(message_id,fts_rowid) VALUES ", "(?,?)", rows,
                          mapping == SearchEntryMapping::New
                              ? ""
                              : " ON CONFLICT(message_id) DO UPDATE SET fts_rowid=excluded.fts_rowid WHERE "
                                "fts_rowid<>excluded.fts_rowid");
}

std::expected<void, StoreError> map_search_entry(sqlite3& db, LocalId message_id, SearchEntryMapping mapping) {
    auto mapped = run_statement(db, search_map_statement(1, mapping), {message_id, message_id});
    if (!mapped) return std::unexpected(StoreError(std::move(mapped.error())));
    return {};
}

// For a message with no entry yet; a map row left from an earlier one makes the second step fail.
std::expected<void, StoreError> insert_search_document(sqlite3& db, LocalId message_id,
                                                       const SearchDocument& document) {
    if (auto inserted = insert_search_terms(db, message_id, document); !inserted) return inserted;
    return map_search_entry(db, message_id, SearchEntryMapping::New);
}

// Adds the new terms without taking out the old ones. The caller first removes those with the old
// document, for which `remove_terms` is enough, since it leaves the map row for this to reuse.
std::expected<void, StoreError> replace_search_document(sqlite3& db, LocalId message_id,
                                                        const SearchDocument& document) {
    if (auto inserted = insert_search_terms(db, message_id, document); !inserted) return inserted;
    return map_search_entry(db, message_id, SearchEntryMapping::Kept);
}

std::expected<SearchDocumentRemover, StoreError> SearchDocumentRemover::prepare(sqlite3& db) {
    // This is FTS5's 'delete' command: an insert whose first value names the command and whose
    // other values are the text to take out. FTS5 does not check them against what was indexed, so
    // a different text would leave old terms behind and upset the index.
    auto text = PreparedStatement::prepare(db,
                                           "INSERT INTO messages_fts(messages_fts,rowid,subject,from_text,to_text,body,"
                                           "attachment_names) VALUES('delete',?1,?2,?3,?4,?5,?6)");
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    auto map = PreparedStatement::prepare(db, "DELETE FROM messages_fts_map WHERE message_id=?1");
    if (!map) return std::unexpected(StoreError(std::move(map.error())));
    return SearchDocumentRemover(std::move(*text), std::move(*map));
}

// Takes out the terms but keeps the map row, for an entry that is about to be replaced. `document`
// must be the one that was indexed, normally the one the sidecar holds.
std::expected<void, StoreError> SearchDocumentRemover::remove_terms(LocalId message_id,
                                                                   const SearchDocument& document) {
    auto removed = text_.run(
        {message_id, document.subject, document.from_text, document.to_text, document.body, document.attachment_names});
    if (!removed) return std::unexpected(StoreError(std::move(removed.error())));
    return {};
}

// For an entry that will not come back: the map row goes too, so nothing points at the removed
// entry. If removing the terms fails, the map row is left as it was.
std::expected<void, StoreError> SearchDocumentRemover::remove(LocalId message_id, const SearchDocument& document) {
    if (auto removed = remove_terms(message_id, document); !removed) return removed;
    auto unmapped = map_.run({message_id});
    if (!unmapped) return std::unexpected(StoreError(std::move(unmapped.error())));
    return {};
}

std::expected<void, StoreError> remove_search_document(sqlite3& db, LocalId message_id,
                                                       const SearchDocument& document) {
    auto remover = SearchDocumentRemover::prepare(db);
    if (!remover) return std::unexpected(std::move(remover.error()));
    return remover->remove(message_id, document);
}

// Builds on the list projection, so the query must select all columns that needs plus the blob,
// bcc, reply-to, attachment and `os_index` ones.
std::expected<contracts::Message, SqlError> map_message_record_row(const Row& row) {
    auto projected = map_message_row(row);
    if (!projected) return std::unexpected(std::move(projected.error()));
    // Read again because the projection replaces a NULL thread with the message's own id. A full
    // record must name its real thread, so here NULL is an error.
    auto thread = read_local_id(row, "thread_id");
    if (!thread) return std::unexpected(std::move(thread.error()));
    // A message whose body is not downloaded yet has no content address; its record is still whole.
    auto blob = read_optional_fingerprint(row, "blob_hash");
    if (!blob) return std::unexpected(std::move(blob.error()));
    // A row that claims a cached body must have a content address. Reading the column again with
    // the strict reader turns the NULL into that reader's own error.
    if (!*blob && projected->body_cached) {
        auto required = read_fingerprint(row, "blob_hash");
        if (!required) return std::unexpected(std::move(required.error()));
    }
    // Without a blob, both `fingerprint` and `blob_ref` get a default `Fingerprint`, so check
    // `body_cached` before using either to find content.
    const contracts::Fingerprint content = blob->value_or(contracts::Fingerprint{});
    auto bcc = records::read_address_list_column(row, "bcc_json");
    if (!bcc) return std::unexpected(std::move(bcc.error()));
    auto reply_to = records::read_address_list_column(row, "reply_to_json");
    if (!reply_to) return std::unexpected(std::move(reply_to.error()));
    auto attachments = read_json_column<std::vector<contracts::AttachmentMeta>>(row, "attachments_json");
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    auto os_state = read_optional_store_enum<contracts::OsIndexState>(row, "os_index_state");
    if (!os_state) return std::unexpected(std::move(os_state.error()));
    auto os_at = read_optional_instant(row, "os_index_at");
    if (!os_at) return std::unexpected(std::move(os_at.error()));

    // The strings and lists are moved out of the projection, so it must not be read after this
    // block.
    contracts::MessageRow& p = *projected;
    contracts::Message message;
    message.id = p.id;
    message.account_id = p.account_id;
    message.folder_id = p.folder_id;
    message.remote = std::move(p.remote);
    message.fingerprint = content;
    message.message_id = std::move(p.message_id);
    message.thread_id = *thread;
    message.blob_ref = content;
    message.size = p.size;
    message.received_at = p.received_at;
    message.sent_at = p.sent_at;
    message.from = std::move(p.from);
    message.to = std::move(p.to);
    message.cc = std::move(p.cc);
    message.bcc = std::move(*bcc);
    message.reply_to = std::move(*reply_to);
    message.subject = std::move(p.subject);
    message.snippet = std::move(p.snippet);
    message.flags = p.flags;
    message.keywords = std::move(p.keywords);
    message.importance = p.importance;
    message.has_attachments = p.has_attachments;
    message.attachments = std::move(*attachments);
    message.body_cached = p.body_cached;
    message.os_index_state = *os_state;
    message.os_index_at = *os_at;
    return message;
}

std::expected<MessageSidecar, StoreError> read_message_sidecar(sqlite3& db, LocalId message_id) {
    auto text =
        query_value<std::optional<std::string>>(db, "SELECT sidecar_json FROM messages WHERE id=?1", {message_id});
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    // A NULL sidecar is not an error here but gives an empty one. A caller that needs the indexed
    // terms has to check for them itself, as an empty document would not match what is in the
    // index.
    if (!*text) return MessageSidecar{};
    return records::deserialize_message_sidecar(std::string_view(**text));
}

namespace {

// Decodes one UTF-8 character; none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view& text) {
    // `text` must not be empty. On success the character is cut from its front; on failure it is
    // left untouched, so the caller has to stop or it would loop on the same byte.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A character cut off at the end of the text is refused here, before its missing bytes could
    // be read.
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each following byte adds six bits. For C3 A9 the lead gives 3 and the next byte 0x29, so
        // 3 * 64 + 41 = 233, which is U+00E9.
        value = (value << 6) | (next & 0x3F);
    }
    text.remove_prefix(length);
    return value;
}

}  // namespace

// Every refusal gives the same error, so the caller cannot tell a wrong account from a bad id.
std::expected<void, StoreError> check_remote_ref(const contracts::RemoteRef& ref, LocalId account_id) {
    const auto refused = std::unexpected(StoreError::invalid(texts::kRemoteRefInvalid));
    if (ref.account_id != account_id) return refused;
    // The limit counts bytes, not characters: 2048 two-byte characters just fit.
    if (ref.remote_id.empty() || ref.remote_id.size() > 4096) return refused;
    std::string_view rest = ref.remote_id;
    while (!rest.empty()) {
        // Characters are decoded because the controls from 0x80 to 0x9F take two bytes in UTF-8:
        // C2 85 decodes to 0x85 and is refused, while the same byte 0x85 inside another character
        // is no control. Malformed UTF-8 is refused as well.
        auto code = next_code_point(rest);
        if (!code || *code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) return refused;
    }
    return {};
}

}  // namespace quillpost::store
