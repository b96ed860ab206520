/*
 * Reads single facts about messages, and the identities that link them to server, thread and
 * stored body. Look-ups of several columns go through lookups::first_row and an as_tuple overload
 * whose field order must match the SELECT list; the rest use query_value. The field type decides
 * how NULL is taken: an optional accepts it, a plain type needs a value. Checks written with
 * SELECT EXISTS answer false when nothing matches, whereas direct column reads give NoRow.
 */
#include "lookups/messages.hpp"

#include <tuple>

#include "lookups/first_row.hpp"

namespace quillpost::store {

using contracts::LocalId;

// Found by first_row through argument-dependent lookup, hence in the store namespace itself.
static auto as_tuple(MessageBlobAndThread& v) {
    return std::tie(v.blob_hash, v.thread_id);
}
static auto as_tuple(MessageRemoteRef& v) {
    return std::tie(v.remote_id, v.remote_rev);
}
static auto as_tuple(MessageAccountAndBlob& v) {
    return std::tie(v.account_id, v.blob_hash);
}
static auto as_tuple(MessageSourceIdentity& v) {
    return std::tie(v.account_id, v.remote_id, v.blob_hash, v.thread_id);
}
// id and folder_id have the same type, so swapping them here would still compile and silently hand
// out the folder's id as the message's.
static auto as_tuple(FoundMessage& v) {
    return std::tie(v.id, v.folder_id, v.has_submission);
}
static auto as_tuple(MessageImagesMeasure& v) {
    return std::tie(v.count, v.bytes);
}
// A message whose body is not stored still gives a row, with blob_hash empty and thread_id set;
// only an unknown message is NoRow.
std::expected<MessageBlobAndThread, SqlError> load_message_blob_and_thread(sqlite3& db, LocalId message_id) {
    return lookups::first_row<MessageBlobAndThread>(db, "SELECT blob_hash,thread_id FROM messages WHERE id=?1", {message_id});
}

std::expected<MessageRemoteRef, SqlError> load_message_remote_ref(sqlite3& db, LocalId message_id) {
    return lookups::first_row<MessageRemoteRef>(db, "SELECT remote_id,remote_rev FROM messages WHERE id=?1", {message_id});
}

// blob_hash is a plain Bytes here, so a message without a stored body is a failure, not an empty
// hash.
std::expected<MessageAccountAndBlob, SqlError> load_message_account_and_blob(sqlite3& db, LocalId message_id) {
    return lookups::first_row<MessageAccountAndBlob>(db, "SELECT account_id,blob_hash FROM messages WHERE id=?1", {message_id});
}

// The body may be missing but the remote id may not: a message that has none fails to load.
std::expected<MessageSourceIdentity, SqlError> load_message_source_identity(sqlite3& db, LocalId message_id) {
    return lookups::first_row<MessageSourceIdentity>(
        db, "SELECT account_id,remote_id,blob_hash,thread_id FROM messages WHERE id=?1", {message_id});
}

std::expected<FoundMessage, SqlError> find_message_by_remote_id(sqlite3& db, LocalId account_id,
                                                                std::string_view remote_id) {
    // The third column is 1 when the sidecar has a submission and 0 when the member is absent or
    // JSON null, because json_extract gives NULL for both.
    return lookups::first_row<FoundMessage>(db,
                                   "SELECT id,folder_id,json_extract(sidecar_json,'$.submission') IS NOT NULL FROM "
                                   "messages WHERE account_id=?1 AND remote_id=?2",
                                   {account_id, remote_id});
}

std::expected<MessageImagesMeasure, SqlError> measure_message_images(sqlite3& db, LocalId message_id) {
    // sum over no rows is NULL, so coalesce is what lets a message without images measure 0 and 0.
    // An unknown message measures the same and is not NoRow. Each message_images row counts: one
    // 500-byte blob used twice gives count 2 and bytes 1000.
    return lookups::first_row<MessageImagesMeasure>(db,
                                           "SELECT count(*),coalesce(sum(b.size),0) FROM message_images i JOIN blobs b "
                                           "ON b.hash=i.image_blob_hash WHERE i.message_id=?1",
                                           {message_id});
}

// Reads the column without EXISTS, so callers can tell an unknown message (NoRow) from one that is
// not discarded (false).
std::expected<bool, SqlError> message_is_discarded(sqlite3& db, LocalId message_id) {
    return query_value<bool>(db, "SELECT discarded FROM messages WHERE id=?1", {message_id});
}

// Leaving out message_id lets a message keep the remote id it already has.
std::expected<bool, SqlError> remote_id_in_use(sqlite3& db, LocalId account_id, std::string_view remote_id,
                                               LocalId message_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM messages WHERE account_id=?1 AND remote_id=?2 AND id<>?3)",
                             {account_id, remote_id, message_id});
}

// Every link must still hold at the time of the call: the item is verified, the message is claimed
// by this same job, its account is local and the job is queued or running. Comparing the
// fingerprint with blob_hash makes the answer false once the stored body differs from the one
// verified, or is gone.
std::expected<bool, SqlError> verified_move_item_is_active(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                           LocalId message_id, std::string_view stored_move_kind) {
    return query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM job_items i JOIN jobs j ON j.id=i.job_id JOIN messages m ON m.id=i.local_id "
        "JOIN accounts a ON a.id=m.account_id WHERE i.job_id=?1 AND i.seq=?2 AND i.local_id=?3 AND "
        "i.state='verified' AND i.fingerprint=m.blob_hash AND m.in_flight_job_id=j.id AND a.kind='local' AND "
        "j.kind=?4 AND j.state IN('queued','running'))",
        {job_id, seq, message_id, stored_move_kind});
}

// Several threads may carry the same remote id; the lowest local id is taken so that repeated
// calls agree.
std::expected<std::int64_t, SqlError> find_thread_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_thread_id) {
    return query_value<std::int64_t>(
        db, "SELECT id FROM threads WHERE account_id=?1 AND remote_thread_id=?2 ORDER BY id LIMIT 1",
        {account_id, remote_thread_id});
}

std::expected<std::int64_t, SqlError> find_message_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                   std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

// Two kinds of absence stay apart: NoRow for an unknown message, and an empty optional inside a
// successful result for one without a stored body.
std::expected<std::optional<Bytes>, SqlError> load_message_blob_hash(sqlite3& db, LocalId message_id) {
    return query_value<std::optional<Bytes>>(db, "SELECT blob_hash FROM messages WHERE id=?1", {message_id});
}

std::expected<Bytes, SqlError> load_cached_message_blob_hash(sqlite3& db, LocalId message_id) {
    return query_value<Bytes>(db, "SELECT blob_hash FROM messages WHERE id=?1", {message_id});
}

// As with the blob hash, an empty optional means that the message exists but has no remote id.
std::expected<std::optional<std::string>, SqlError> load_message_remote_id(sqlite3& db, LocalId message_id) {
    return query_value<std::optional<std::string>>(db, "SELECT remote_id FROM messages WHERE id=?1", {message_id});
}

}  // namespace quillpost::store
