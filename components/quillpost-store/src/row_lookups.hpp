/*
 * Declares one result struct per projection, so a caller gets named fields and sees from
 * std::optional which columns may be absent. Lookups by local identifier return stored facts about
 * that row, while lookups by server identifier or uid search inside one account or container and
 * return the local id. Row identifiers come back as plain std::int64_t, without the at-least-1
 * check that read_local_id applies.
 */
#pragma once
// The shared short-row lookups, counts and yes/no checks of the store modules. Each runs one fixed statement on the
// caller's connection, inside the caller's transaction when there is one; a missing row is NoRow, which each
// caller passes on, turns into absence (query_optional_row) or into its own refusal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

using contracts::LocalId;

struct MessageBlobAndThread {
    // Absence here is a NULL in a row that exists; a message that does not exist is NoRow instead.
    std::optional<Bytes> blob_hash;
    std::int64_t thread_id = 0;
};
std::expected<MessageBlobAndThread, SqlError> load_message_blob_and_thread(sqlite3& db, LocalId message_id);

// Both parts are optional, so a successful result can still name no server object.
struct MessageRemoteRef {
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
};
std::expected<MessageRemoteRef, SqlError> load_message_remote_ref(sqlite3& db, LocalId message_id);

struct MessageAccountAndBlob {
    std::int64_t account_id = 0;
    Bytes blob_hash;
};
std::expected<MessageAccountAndBlob, SqlError> load_message_account_and_blob(sqlite3& db, LocalId message_id);

// Unlike MessageRemoteRef, remote_id is a plain string here, so this lookup is for messages that
// have a server identifier.
struct MessageSourceIdentity {
    std::int64_t account_id = 0;
    std::string remote_id;
    std::optional<Bytes> blob_hash;
    std::int64_t thread_id = 0;
};
std::expected<MessageSourceIdentity, SqlError> load_message_source_identity(sqlite3& db, LocalId message_id);

struct FoundMessage {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    bool has_submission = false;
};
// The identifier is looked up within one account, since the same text may occur in another.
std::expected<FoundMessage, SqlError> find_message_by_remote_id(sqlite3& db, LocalId account_id,
                                                                std::string_view remote_id);

struct EventBlobAndRemoteId {
    Bytes ical_blob_hash;
    std::string remote_id;
};
std::expected<EventBlobAndRemoteId, SqlError> load_event_blob_and_remote_id(sqlite3& db, LocalId event_id,
                                                                            LocalId calendar_id);

// The stored event with its calendar's account. No row is NoRow: viewing, saving and deleting an event turn it into
// NotFound, creating a calendar transfer passes it on.
std::expected<contracts::Event, SqlError> load_event_row(sqlite3& db, LocalId event_id);

// Differs from FoundEventWithContent only in the optional digest: use this one where an event
// without stored content is an acceptable answer.
struct FoundEvent {
    std::int64_t id = 0;
    std::optional<Bytes> ical_blob_hash;
};
std::expected<FoundEvent, SqlError> find_event_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                            std::string_view remote_id);
// The digest has no absent state, so a caller can use it without a further check.
struct FoundEventWithContent {
    std::int64_t id = 0;
    Bytes ical_blob_hash;
};
std::expected<FoundEventWithContent, SqlError> find_event_with_content_by_remote_id(sqlite3& db, LocalId calendar_id,
                                                                                    std::string_view remote_id);

// Shared by calendars, address books and task lists. An absent sync_token belongs to a collection
// that was found, so it must not be taken for NoRow.
struct FoundCollection {
    std::int64_t id = 0;
    std::optional<std::string> sync_token;
};
std::expected<FoundCollection, SqlError> find_calendar_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id);

// Which shared collections a collaboration lookup reads.
enum class CollaborationKind : std::uint8_t { Contacts, Tasks };
std::expected<FoundCollection, SqlError> find_collaboration_container(sqlite3& db, CollaborationKind kind,
                                                                      LocalId account_id, std::string_view remote_id);
// content_hash is the vCard digest for Contacts and the VTODO digest for Tasks; the struct does
// not record which, so the caller has to remember the kind it asked for.
struct FoundCollaborationItem {
    std::int64_t id = 0;
    std::optional<Bytes> content_hash;
    std::string uid;
};
std::expected<FoundCollaborationItem, SqlError> find_collaboration_item(sqlite3& db, CollaborationKind kind,
                                                                        LocalId container_id,
                                                                        std::string_view remote_id);

struct FoundContact {
    std::int64_t id = 0;
    Bytes vcard_blob_hash;
};
// Searches by uid, not by remote identifier, so it can find a contact whose server identifier the
// caller does not know.
std::expected<FoundContact, SqlError> find_contact_by_uid(sqlite3& db, LocalId addressbook_id, std::string_view uid);

struct TrashDestination {
    std::int64_t trash_id = 0;
    std::string full_path;  // the trash folder's path, "/", the folder's name
};
// NoRow has several causes: an unknown folder, a folder of another account, or an account with no
// usable trash folder.
std::expected<TrashDestination, SqlError> find_trash_destination(sqlite3& db, LocalId folder_id, LocalId account_id);

struct ServerFolderState {
    std::int64_t account_id = 0;
    std::string remote_id;
    std::optional<std::string> sync_token;
};
// A virtual folder is NoRow, just like one that does not exist.
std::expected<ServerFolderState, SqlError> load_server_folder_state(sqlite3& db, LocalId folder_id);

struct MessageImagesMeasure {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};
std::expected<MessageImagesMeasure, SqlError> measure_message_images(sqlite3& db, LocalId message_id);

// This check and account_supports_scheduling read the account's own row, so an unknown account is
// NoRow and not false. The checks below them are EXISTS queries, which produce a row in every case
// and answer false when nothing matches.
std::expected<bool, SqlError> account_is_remote(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_supports_scheduling(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_has_pending_calendar_ops(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_has_active_jobs(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> google_account_exists(sqlite3& db, std::string_view email);
std::expected<bool, SqlError> blob_is_referenced(sqlite3& db, const contracts::Fingerprint& hash);
std::expected<bool, SqlError> configuration_account_is_mapped(sqlite3& db, std::string_view uuid);
std::expected<bool, SqlError> configuration_record_exists(sqlite3& db, std::string_view key);
std::expected<bool, SqlError> mobile_device_policy_exists(sqlite3& db);

}  // namespace quillpost::store
