/*
 * Address books and task lists live in separate tables with different column names, so the
 * statements for containers and items are assembled from the kind, and both kinds share one result
 * type. The ids and names being looked for are still bound as parameters. Rows reach the result
 * structs through first_row and the as_tuple overloads.
 */
#include "lookups/collaboration.hpp"

#include <tuple>

#include "lookups/first_row.hpp"

namespace quillpost::store {

using contracts::LocalId;

// Found by first_row through argument-dependent lookup, hence in the store namespace itself.
static auto as_tuple(FoundCollaborationItem& v) {
    // The order follows the SELECT in find_collaboration_item; change both together.
    return std::tie(v.id, v.content_hash, v.uid);
}
static auto as_tuple(FoundContact& v) {
    return std::tie(v.id, v.vcard_blob_hash);
}
std::expected<FoundCollection, SqlError> find_collaboration_container(sqlite3& db, CollaborationKind kind,
                                                                      LocalId account_id, std::string_view remote_id) {
    // A table name cannot be a bound parameter, so it is picked from two literals. Every kind
    // other than Contacts goes to task_lists.
    const std::string_view table = kind == CollaborationKind::Contacts ? "addressbooks" : "task_lists";
    const std::string sql = "SELECT id,sync_token FROM " + std::string(table) + " WHERE account_id=?1 AND remote_id=?2";
    return lookups::first_row<FoundCollection>(db, sql, {account_id, remote_id});
}

std::expected<FoundCollaborationItem, SqlError> find_collaboration_item(sqlite3& db, CollaborationKind kind,
                                                                        LocalId container_id,
                                                                        std::string_view remote_id) {
    const bool contacts = kind == CollaborationKind::Contacts;
    // For Contacts this becomes SELECT id,vcard_blob_hash,uid FROM contacts WHERE
    // addressbook_id=?1 AND remote_id=?2. The hash column differs by kind but always lands in
    // content_hash.
    const std::string sql = "SELECT id," + std::string(contacts ? "vcard_blob_hash" : "vtodo_blob_hash") +
                            ",uid FROM " + std::string(contacts ? "contacts" : "tasks") + " WHERE " +
                            std::string(contacts ? "addressbook_id" : "list_id") + "=?1 AND remote_id=?2";
    return lookups::first_row<FoundCollaborationItem>(db, sql, {container_id, remote_id});
}

// Matches on the uid within one address book, so the same uid in another book is not found.
std::expected<FoundContact, SqlError> find_contact_by_uid(sqlite3& db, LocalId addressbook_id, std::string_view uid) {
    return lookups::first_row<FoundContact>(db, "SELECT id,vcard_blob_hash FROM contacts WHERE addressbook_id=?1 AND uid=?2",
                                   {addressbook_id, uid});
}

std::expected<std::string, SqlError> load_task_data(sqlite3& db, LocalId task_id) {
    return query_value<std::string>(db, "SELECT data_json FROM tasks WHERE id=?1", {task_id});
}

}  // namespace quillpost::store
