/*
 * Records each recipient of a send in recent_recipients and, when a local account exists and no
 * contact has the address, adds a contact to that account's collected book. Each recipient goes
 * through the same chain of checks, and the first one that says nothing needs creating ends its
 * turn. The collected flag and the returned ids tell the caller which vCard references now belong
 * to a contact.
 */
#include "outbound/collected_contacts.hpp"

#include "local_ids.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

using contracts::LocalId;

namespace {

// Builds the one-entry array that the address lookup in collect_recipients later reads through
// json_each and $.value. Quotes and backslashes get a backslash in front so they cannot end the
// string early: a"b becomes a\"b.
std::string emails_json(const std::string& email) {
    std::string escaped;
    for (char c : email) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"([{"label":"email","value":")" + escaped + R"("}])";
}

}  // namespace

std::expected<std::optional<CollectedContacts>, StoreError> collect_recipients(
    sqlite3& db, std::vector<CollectedRecipient>& recipients) {
    // With several local accounts the one with the lowest id is used, so repeated sends collect
    // into the same account.
    auto local = query_optional_row(
        query_value<std::int64_t>(db, "SELECT id FROM accounts WHERE kind='local' ORDER BY id LIMIT 1", {}));
    if (!local) return std::unexpected(StoreError(std::move(local.error())));
    std::optional<CollectedContacts> result;
    if (*local) result = CollectedContacts{LocalId(**local), {}};
    for (CollectedRecipient& recipient : recipients) {
        // Runs before the local account test, so use is counted in either case. A first use stores
        // uses=1 and a third leaves 3. The name is replaced only when the new one differs from the
        // address, so a stored "Ann" survives a later send that gave just the address.
        auto used = run_statement(
            db,
            "INSERT INTO recent_recipients(email,name,last_used,uses) VALUES(?1,?2,unixepoch(),1) ON CONFLICT(email) "
            "DO UPDATE SET last_used=excluded.last_used,uses=uses+1,name=CASE WHEN excluded.name<>excluded.email "
            "THEN excluded.name ELSE name END",
            {recipient.email, recipient.name});
        if (!used) return std::unexpected(StoreError(std::move(used.error())));
        if (!result) continue;
        // Looks through the contacts of every account, not just the local one. Malformed
        // emails_json is swapped for an empty array because json_each would otherwise fail the
        // whole query, and non-object entries are skipped. Since rows inserted earlier in this
        // loop are seen too, an address listed twice gets two uses but one contact.
        auto known = query_value<bool>(db,
                                       "SELECT EXISTS(SELECT 1 FROM contacts c,json_each(CASE WHEN "
                                       "json_valid(c.emails_json) THEN c.emails_json ELSE '[]' END) e WHERE "
                                       "e.type='object' AND lower(json_extract(e.value,'$.value'))=?1)",
                                       {recipient.email});
        if (!known) return std::unexpected(StoreError(std::move(known.error())));
        if (*known) continue;
        // The book is made only once a contact needs it. An ignored insert creates no row, so the
        // id is read back with a separate query.
        auto book_made = run_statement(db,
                                       "INSERT OR IGNORE INTO addressbooks(account_id,remote_id,name,can_write) "
                                       "VALUES(?1,'local-collected-contacts','Collected contacts',1)",
                                       {result->local_account});
        if (!book_made) return std::unexpected(StoreError(std::move(book_made.error())));
        auto book = query_value<std::int64_t>(
            db, "SELECT id FROM addressbooks WHERE account_id=?1 AND remote_id='local-collected-contacts'",
            {result->local_account});
        if (!book) return std::unexpected(StoreError(std::move(book.error())));
        auto present = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM contacts WHERE addressbook_id=?1 AND uid=?2)",
                                         {*book, recipient.uid});
        if (!present) return std::unexpected(StoreError(std::move(present.error())));
        if (*present) continue;
        auto id = next_local_id(db, LocalIdKind::Contact);
        if (!id) return std::unexpected(std::move(id.error()));
        // The contact uses its own id as remote_id. The card's reference count is not raised here:
        // the row takes over the reference the caller already holds.
        auto inserted = run_statement(db,
                                      "INSERT INTO contacts(id,addressbook_id,remote_id,uid,vcard_blob_hash,"
                                      "display_name,emails_json) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                                      {*id, *book, id->to_string(), recipient.uid, recipient.card, recipient.name,
                                       emails_json(recipient.email)});
        if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        // Set only after the insert succeeded. Every earlier continue leaves it false, which tells
        // the caller that the card reference is still its own to give back.
        recipient.collected = true;
        result->contacts.push_back(*id);
    }
    return result;
}

}  // namespace quillpost::store
