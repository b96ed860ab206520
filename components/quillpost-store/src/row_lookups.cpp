/*
 * Runs each lookup as one SQL statement with bound values and delivers the first row as a small
 * struct. The as_tuple overloads list a struct's fields in column order, columns_of turns that
 * list into a row reader, and first_row joins the reader to a statement, so a SELECT list and its
 * struct's overload have to change together. load_event_row instead hands its wide row to the
 * event record reader, and the yes/no checks ask SQLite for a single value through query_value.
 */
#include "row_lookups.hpp"

#include <tuple>

#include "records/event_record.hpp"

namespace quillpost::store {

namespace {

// std::tie yields references, so what columns_of reads lands directly in the struct. The order
// here is the order of the SELECT list: column 0 goes to blob_hash, column 1 to thread_id. An
// overload must stand above columns_of, because argument-dependent lookup on a quillpost::store
// type does not search this unnamed namespace.
auto as_tuple(MessageBlobAndThread& v) {
    return std::tie(v.blob_hash, v.thread_id);
}
auto as_tuple(MessageRemoteRef& v) {
    return std::tie(v.remote_id, v.remote_rev);
}
auto as_tuple(MessageAccountAndBlob& v) {
    return std::tie(v.account_id, v.blob_hash);
}
// account_id and thread_id have the same type, so exchanging them here or in the SELECT would
// still compile and deliver the wrong numbers.
auto as_tuple(MessageSourceIdentity& v) {
    return std::tie(v.account_id, v.remote_id, v.blob_hash, v.thread_id);
}
auto as_tuple(FoundMessage& v) {
    return std::tie(v.id, v.folder_id, v.has_submission);
}
auto as_tuple(EventBlobAndRemoteId& v) {
    return std::tie(v.ical_blob_hash, v.remote_id);
}
auto as_tuple(FoundEvent& v) {
    return std::tie(v.id, v.ical_blob_hash);
}
auto as_tuple(FoundEventWithContent& v) {
    return std::tie(v.id, v.ical_blob_hash);
}
auto as_tuple(FoundCollection& v) {
    return std::tie(v.id, v.sync_token);
}
auto as_tuple(FoundCollaborationItem& v) {
    return std::tie(v.id, v.content_hash, v.uid);
}
auto as_tuple(FoundContact& v) {
    return std::tie(v.id, v.vcard_blob_hash);
}
auto as_tuple(TrashDestination& v) {
    return std::tie(v.trash_id, v.full_path);
}
auto as_tuple(ServerFolderState& v) {
    return std::tie(v.account_id, v.remote_id, v.sync_token);
}
auto as_tuple(MessageImagesMeasure& v) {
    return std::tie(v.count, v.bytes);
}

// Maps columns 0.. of the first row into the fields of T, in order.
template <class T>
auto columns_of() {
    return [](const Row& row) -> std::expected<T, SqlError> {
        T out{};
        // Holds the first error; once it is set, the remaining fields are skipped and the
        // half-filled struct is never returned.
        std::optional<SqlError> failure;
        int position = 0;
        auto read = [&](auto& field) {
            if (failure) return;
            // The field's declared type selects the conversion. For FoundMessage this asks for
            // column 0 and column 1 as std::int64_t and column 2 as bool; an optional field asks
            // for the optional form.
            auto value = row.get<std::decay_t<decltype(field)>>(position++);
            if (!value) {
                failure = std::move(value.error());
                return;
            }
            field = std::move(*value);
        };
        // A comma fold runs strictly left to right, which keeps position in step with the fields.
        std::apply([&](auto&... fields) { (read(fields), ...); }, as_tuple(out));
        if (failure) return std::unexpected(std::move(*failure));
        return out;
    };
}

// T appears only in the result, so the caller has to name it; that choice also picks the as_tuple
// overload and with it the number of columns read.
template <class T>
std::expected<T, SqlError> first_row(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params) {
    return query_first_row(db, sql, params, columns_of<T>());
}

}  // namespace

std::expected<MessageBlobAndThread, SqlError> load_message_blob_and_thread(sqlite3& db, LocalId message_id) {
    return first_row<MessageBlobAndThread>(db, "SELECT blob_hash,thread_id FROM messages WHERE id=?1", {message_id});
}

std::expected<MessageRemoteRef, SqlError> load_message_remote_ref(sqlite3& db, LocalId message_id) {
    return first_row<MessageRemoteRef>(db, "SELECT remote_id,remote_rev FROM messages WHERE id=?1", {message_id});
}

std::expected<MessageAccountAndBlob, SqlError> load_message_account_and_blob(sqlite3& db, LocalId message_id) {
    return first_row<MessageAccountAndBlob>(db, "SELECT account_id,blob_hash FROM messages WHERE id=?1", {message_id});
}

std::expected<MessageSourceIdentity, SqlError> load_message_source_identity(sqlite3& db, LocalId message_id) {
    return first_row<MessageSourceIdentity>(
        db, "SELECT account_id,remote_id,blob_hash,thread_id FROM messages WHERE id=?1", {message_id});
}

// The submission flag is false when sidecar_json is NULL, lacks the key or holds a JSON null
// there, since json_extract gives NULL in all three cases. IS NOT NULL turns that into 0 or 1, so
// the third column is never NULL itself.
std::expected<FoundMessage, SqlError> find_message_by_remote_id(sqlite3& db, LocalId account_id,
                                                                std::string_view remote_id) {
    return first_row<FoundMessage>(db,
                                   "SELECT id,folder_id,json_extract(sidecar_json,'$.submission') IS NOT NULL FROM "
                                   "messages WHERE account_id=?1 AND remote_id=?2",
                                   {account_id, remote_id});
}

// The calendar is part of the condition: an event that exists in another calendar gives the same
// NoRow as an unknown one.
std::expected<EventBlobAndRemoteId, SqlError> load_event_blob_and_remote_id(sqlite3& db, LocalId event_id,
                                                                            LocalId calendar_id) {
    return first_row<EventBlobAndRemoteId>(
        db, "SELECT ical_blob_hash,remote_id FROM events WHERE id=?1 AND calendar_id=?2", {event_id, calendar_id});
}

std::expected<FoundEvent, SqlError> find_event_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                            std::string_view remote_id) {
    return first_row<FoundEvent>(db, "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id=?2",
                                 {calendar_id, remote_id});
}

std::expected<FoundEventWithContent, SqlError> find_event_with_content_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                                                    std::string_view remote_id) {
    return first_row<FoundEventWithContent>(
        db, "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id=?2", {calendar_id, remote_id});
}

std::expected<FoundCollection, SqlError> find_calendar_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id) {
    return first_row<FoundCollection>(db, "SELECT id,sync_token FROM calendars WHERE account_id=?1 AND remote_id=?2",
                                      {account_id, remote_id});
}

// SQLite cannot bind a table name as a parameter, so it is chosen from two literals and joined
// into the text, while the account and remote identifier stay bound values.
std::expected<FoundCollection, SqlError> find_collaboration_container(sqlite3& db, CollaborationKind kind,
                                                                      LocalId account_id, std::string_view remote_id) {
    const std::string_view table = kind == CollaborationKind::Contacts ? "addressbooks" : "task_lists";
    const std::string sql = "SELECT id,sync_token FROM " + std::string(table) + " WHERE account_id=?1 AND remote_id=?2";
    return first_row<FoundCollection>(db, sql, {account_id, remote_id});
}

// Table, digest column and container column all follow from the one flag and must stay matched.
// For Tasks the text becomes SELECT id,vtodo_blob_hash,uid FROM tasks WHERE list_id=?1 AND
// remote_id=?2. Reading by position lets either digest column fill content_hash.
std::expected<FoundCollaborationItem, SqlError> find_collaboration_item(sqlite3& db, CollaborationKind kind,
                                                                        LocalId container_id,
                                                                        std::string_view remote_id) {
    const bool contacts = kind == CollaborationKind::Contacts;
    const std::string sql = "SELECT id," + std::string(contacts ? "vcard_blob_hash" : "vtodo_blob_hash") +
                            ",uid FROM " + std::string(contacts ? "contacts" : "tasks") + " WHERE " +
                            std::string(contacts ? "addressbook_id" : "list_id") + "=?1 AND remote_id=?2";
    return first_row<FoundCollaborationItem>(db, sql, {container_id, remote_id});
}

std::expected<FoundContact, SqlError> find_contact_by_uid(sqlite3& db, LocalId addressbook_id, std::string_view uid) {
    return first_row<FoundContact>(db, "SELECT id,vcard_blob_hash FROM contacts WHERE addressbook_id=?1 AND uid=?2",
                                   {addressbook_id, uid});
}

// Appends the folder's own name to the trash path, without the folder's present parents: trash at
// Trash and a folder named Old give Trash/Old. Virtual trash folders and those with pending_purge
// set are passed over.
std::expected<TrashDestination, SqlError> find_trash_destination(sqlite3& db, LocalId folder_id, LocalId account_id) {
    return first_row<TrashDestination>(
        db,
        "SELECT t.id,t.full_path||'/'||f.name FROM folders t JOIN folders f ON f.id=?1 AND f.account_id=t.account_id "
        "WHERE t.account_id=?2 AND t.role='trash' AND t.is_virtual=0 AND t.pending_purge IS NULL",
        {folder_id, account_id});
}

// The inner join supplies the account, which is read from the calendar; an event whose calendar
// row is gone is therefore NoRow too.
std::expected<contracts::Event, SqlError> load_event_row(sqlite3& db, LocalId event_id) {
    return query_first_row(db,
                           "SELECT events.*,calendars.account_id FROM events JOIN calendars ON "
                           "calendars.id=events.calendar_id WHERE events.id=?1",
                           {event_id}, [](const Row& row) { return records::read_stored_event_row(row); });
}

std::expected<ServerFolderState, SqlError> load_server_folder_state(sqlite3& db, LocalId folder_id) {
    return first_row<ServerFolderState>(
        db, "SELECT account_id,remote_id,sync_token FROM folders WHERE id=?1 AND is_virtual=0", {folder_id});
}

// An aggregate without GROUP BY produces one row even when nothing matches, so a message without
// images, or an unknown one, measures 0 and 0 and not NoRow. The coalesce is needed because sum
// over no rows is NULL. An image whose blob row is missing drops out of both figures through the
// join.
std::expected<MessageImagesMeasure, SqlError> measure_message_images(sqlite3& db, LocalId message_id) {
    return first_row<MessageImagesMeasure>(db,
                                           "SELECT count(*),coalesce(sum(b.size),0) FROM message_images i JOIN blobs b "
                                           "ON b.hash=i.image_blob_hash WHERE i.message_id=?1",
                                           {message_id});
}

std::expected<bool, SqlError> account_is_remote(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT kind<>'local' FROM accounts WHERE id=?1", {account_id});
}

// The coalesce turns an absent capability into 0; without it a listed kind would make the whole
// expression NULL. JSON true arrives as 1, so the result is 1 only when both the kind and the
// capability agree.
std::expected<bool, SqlError> account_supports_scheduling(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT kind IN ('ruzuvir','ews','gmail') AND "
                             "coalesce(json_extract(capabilities_json,'$.scheduling'),0) FROM accounts WHERE id=?1",
                             {account_id});
}

// json_extract with the root path strips the quotation marks of a kind stored as a JSON string, so
// "UpsertEvent" compares equal to UpsertEvent. Every non-NULL state except done counts as pending.
std::expected<bool, SqlError> account_has_pending_calendar_ops(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND json_extract(kind,'$') IN "
                             "('UpsertEvent','DeleteEvent') AND state<>'done')",
                             {account_id});
}

// The identifier is bound as text because SQLite does not treat the number 7 and the extracted
// text 7 as equal here. Matching either side is enough, and a side without the key gives NULL,
// which does not hide a match on the other.
std::expected<bool, SqlError> account_has_active_jobs(sqlite3& db, LocalId account_id) {
    // Job records keep account identifiers as decimal strings.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM jobs WHERE state NOT IN ('done','cancelled') AND "
                             "(json_extract(source_json,'$.account_id')=?1 OR "
                             "json_extract(target_json,'$.account_id')=?1))",
                             {account_id.to_string()});
}

// SQLite's built-in lower() folds ASCII letters only, so addresses that differ in the case of
// other letters count as different.
std::expected<bool, SqlError> google_account_exists(sqlite3& db, std::string_view email) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM accounts WHERE kind='gmail' AND lower(email)=lower(?1))",
                             {email});
}

// A blob row whose refcount is 0 answers false, the same as an unknown hash.
std::expected<bool, SqlError> blob_is_referenced(sqlite3& db, const contracts::Fingerprint& hash) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM blobs WHERE hash=?1 AND refcount>0)", {hash});
}

// A row whose account_id is still NULL answers false, so false does not mean that the uuid is
// unknown.
std::expected<bool, SqlError> configuration_account_is_mapped(sqlite3& db, std::string_view uuid) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM configuration_accounts WHERE uuid=?1 AND account_id IS NOT NULL)", {uuid});
}

std::expected<bool, SqlError> configuration_record_exists(sqlite3& db, std::string_view key) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM configuration_records WHERE key=?1)", {key});
}

std::expected<bool, SqlError> mobile_device_policy_exists(sqlite3& db) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_device_policy)", {});
}

}  // namespace quillpost::store
