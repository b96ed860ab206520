/*
 * Removes an account in stages that can be picked up again after an interruption. A marker in the
 * settings table ties them together: marking writes it and announces the data as removed, the
 * batch call refuses to work without it, and finishing takes it away last. Each batch deletes some
 * messages in its own transaction. Once none is left, one closing transaction gives back the
 * remaining content references, clears settings and jobs and deletes the account row. Batches and
 * the closing transaction take the account's outbound file lock before they open the write
 * transaction.
 */
#include "quillpost/store/accounts/account_removal.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "../file_lock.hpp"
#include "accounts/removal_guards.hpp"
#include "change_announcements.hpp"
#include "local_ids.hpp"
#include "mail/search_document_remover.hpp"
#include "outbound_file.hpp"
#include "prepared_statement.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/draft_payloads.hpp"
#include "records/enum_columns.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"
#include "row_mapping.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::LocalOpKind;
using Changes = std::vector<StoreChange>;
using Result = std::expected<void, StoreError>;

// Drops the count of affected rows, so a statement that matches nothing is a success. The settings
// and jobs deletions rely on that, because an account need not have rows in those places.
[[nodiscard]] Result run(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return sql_failure(std::move(done.error()));
    return {};
}

// The marker's presence is the whole signal; its stored value is not read. It outlives the account
// row, which is how purge tells a removal already carried out from an unknown id.
[[nodiscard]] std::expected<bool, StoreError> marker_exists(sqlite3& db, LocalId account_id) {
    auto marked = setting_exists(db, account_removal_key(account_id));
    if (!marked) return sql_failure(std::move(marked.error()));
    return *marked;
}

// A count already at 0 is recorded, not refused: the row that named the content is going either way, and refusing
// would keep the account hidden with all its data for good.
[[nodiscard]] Result release_removed_reference(sqlite3& db, const Fingerprint& hash,
                                               std::vector<Fingerprint>& missing) {
    auto released = release_account_cache_blob(db, hash);
    if (!released) return std::unexpected(std::move(released.error()));
    if (!*released) missing.push_back(hash);
    return {};
}

// The account id fills both ids and account_id, and no folder is named. For a kind such as
// Messages the ids list therefore holds the account id, not message ids.
StoreChange removed_change(LocalId account_id, ChangeKind kind) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = {account_id},
                       .account_id = account_id,
                       .action = ChangeAction::Removed,
                       .kind = kind};
}

// An empty optional means there is no such account row, while an error means the query itself
// failed. Callers need the difference, since purge treats a missing row as normal when the marker
// is set.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> account_kind(sqlite3& db, LocalId account_id) {
    auto kind = query_optional_row(query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id}));
    if (!kind) return sql_failure(std::move(kind.error()));
    return std::move(*kind);
}

// Whether a queued change still holds the reference its queueing took on its content. A change that finished gave
// it back; so did a draft upload set aside as failed and a send the server refused (the draft became editable).
bool queued_change_holds_content(LocalOpKind kind, std::string_view state, std::string_view last_error) {
    if (state == "done") return false;
    // A state other than done or failed means the change is still unsettled, so its reference is
    // still counted. Failed changes need the closer look below, because some kinds gave the
    // reference back when they failed.
    if (state != "failed") return true;
    switch (kind) {
        case LocalOpKind::CreateDraft:
        case LocalOpKind::UpdateDraft:
            return false;
        case LocalOpKind::Send:
        {
            // The stored error is turned into its English wording before the comparison, so the
            // result depends on those two texts matching exactly. A send that failed with another
            // message still holds its content.
            const std::string words = contracts::text_from_column(std::string(last_error)).english();
            return words != texts::kSendCancelled && words != texts::kSenderRefused;
        }
        // Other failed changes, such as those to events, contacts and tasks, keep their reference,
        // so it has to be given back during the removal.
        default:
            return true;
    }
}

// One unfinished row of local_ops, copied out as text. The kind is mapped to an enum and the
// payload is parsed after the query has ended, so a parse failure is reported as a store error
// rather than an SQL one.
struct QueuedChange {
    std::string kind;
    std::string payload;
    std::string state;
    std::string last_error;
};

// Gives back the references held by the account's unfinished queued changes. It has to run while
// the queue rows still exist, because the hash is read from their payloads. Rows are collected
// first and released afterwards, so the releases do not write while the SELECT is still being
// read.
[[nodiscard]] Result release_queued_content(sqlite3& db, LocalId account_id, std::vector<Fingerprint>& missing) {
    // The kind column holds a JSON value, so extracting '$' strips the quotes from a JSON string
    // before the name is looked up.
    auto rows = query_rows(db,
                           "SELECT json_extract(kind,'$'),payload_json,state,coalesce(last_error,'') FROM local_ops "
                           "WHERE account_id=?1 AND state<>'done' ORDER BY id",
                           {account_id}, [](const Row& row) -> std::expected<QueuedChange, SqlError> {
                               QueuedChange change;
                               // The kind is read as optional because json_extract can yield NULL;
                               // NULL then becomes an empty name and goes through the same lookup
                               // as other names.
                               auto kind = row.get<std::optional<std::string>>(0);
                               if (!kind) return std::unexpected(std::move(kind.error()));
                               change.kind = kind->value_or("");
                               // Each pair joins a column index to the field it fills. A NULL
                               // last_error was already replaced by an empty string in the SELECT,
                               // so it can be read as a plain string here.
                               for (auto [index, field] : std::array{std::pair{1, &change.payload},
                                                                     std::pair{2, &change.state},
                                                                     std::pair{3, &change.last_error}}) {
                                   auto text = row.get<std::string>(index);
                                   if (!text) return std::unexpected(std::move(text.error()));
                                   *field = std::move(*text);
                               }
                               return change;
                           });
    if (!rows) return sql_failure(std::move(rows.error()));
    for (const auto& change : *rows) {
        auto kind = records::local_op_kind_from_name(change.kind);
        // A row whose kind name is not recognised is passed over and does not stop the removal; so
        // is a change that no longer holds its reference.
        if (!kind || !queued_change_holds_content(*kind, change.state, change.last_error)) continue;
        // Stays empty for kinds without a case below and for payloads that name no content;
        // nothing is released then.
        std::optional<Fingerprint> held;
        switch (*kind) {
            case LocalOpKind::CreateDraft:
            case LocalOpKind::UpdateDraft: {
                // The kind decides which format the payload is parsed as. A payload that cannot be
                // parsed ends the purge with an error, because skipping it would leave its
                // reference counted with no row to explain it.
                auto payload = records::deserialize_draft_payload(change.payload);
                if (!payload) return std::unexpected(std::move(payload.error()));
                held = payload->blob_ref;
                break;
            }
            case LocalOpKind::Send: {
                auto payload = records::deserialize_send_payload(change.payload);
                if (!payload) return std::unexpected(std::move(payload.error()));
                held = payload->blob_ref;
                break;
            }
            case LocalOpKind::UpsertEvent:
            case LocalOpKind::DeleteEvent:
            case LocalOpKind::UpsertContact:
            case LocalOpKind::DeleteContact:
            case LocalOpKind::UpsertTask:
            case LocalOpKind::DeleteTask: {
                auto operation = records::deserialize_collaboration_operation(change.payload);
                if (!operation) return std::unexpected(std::move(operation.error()));
                held = operation->blob;
                break;
            }
            default:
                break;
        }
        if (held) {
            if (auto released = release_removed_reference(db, *held, missing); !released) return released;
        }
    }
    return {};
}

// Gives back the references held by message, event and contact rows. Events and contacts are found
// through their calendar or address book, so this has to run before the account and its containers
// are deleted.
[[nodiscard]] Result release_row_contents(sqlite3& db, LocalId account_id, std::vector<Fingerprint>& missing) {
    // Task contents are given back by the trigger on `tasks` when the cascade deletes them.
    static constexpr std::array<std::string_view, 4> kStatements{
        "SELECT blob_hash FROM messages WHERE account_id=?1 AND blob_hash IS NOT NULL",
        "SELECT ical_blob_hash FROM events JOIN calendars c ON c.id=events.calendar_id WHERE c.account_id=?1 AND "
        "ical_blob_hash IS NOT NULL",
        "SELECT vcard_blob_hash FROM contacts JOIN addressbooks b ON b.id=contacts.addressbook_id WHERE "
        "b.account_id=?1 AND vcard_blob_hash IS NOT NULL",
        "SELECT photo_blob_hash FROM contacts JOIN addressbooks b ON b.id=contacts.addressbook_id WHERE "
        "b.account_id=?1 AND photo_blob_hash IS NOT NULL",
    };
    // The queries do not use DISTINCT, because a reference is released for each row that names a
    // hash. If two messages share one content, its hash is listed twice and released twice. A
    // contact with both a card and a photo is covered by two separate queries.
    for (const auto sql : kStatements) {
        auto hashes = query_rows(db, sql, {account_id}, [](const Row& row) { return read_fingerprint(row, 0); });
        if (!hashes) return sql_failure(std::move(hashes.error()));
        for (const auto& hash : *hashes) {
            if (auto released = release_removed_reference(db, hash, missing); !released) return released;
        }
    }
    return {};
}

// Clears settings that name the account in their key or value, where deleting the account row
// would not reach them. It must run before that row is deleted, because the creation tokens are
// found through the account's calendars, address books and task lists.
[[nodiscard]] Result delete_account_settings(sqlite3& db, LocalId account_id) {
    const std::string id = account_id.to_string();
    if (auto deleted = run(db, "DELETE FROM settings WHERE key IN(?1,?2,?3,?4)",
                           {"internal.mail_download.v1." + id, "internal.all_headers.v1." + id,
                            "internal.sync_staging." + id, "internal.public_servers.v1." + id});
        !deleted) {
        return deleted;
    }
    // The shared-folder choices ("mail.shared_sync." + id + "." + owner) and the profile made while the account was
    // added would otherwise outlive it.
    if (auto deleted = run(db, "DELETE FROM settings WHERE substr(key,1,length(?1))=?1", {"mail.shared_sync." + id + "."});
        !deleted) {
        return deleted;
    }
    // The fixed prefix is 31 characters long, so the number passed to substr must change together
    // with the text. The json_valid test screens out values on which json_extract would raise an
    // error.
    if (auto deleted = run(db,
                           "DELETE FROM settings WHERE substr(key,1,31)='internal.account_profile.setup.' AND "
                           "json_valid(value_json) AND CAST(json_extract(value_json,'$.account') AS INTEGER)=?1",
                           {account_id});
        !deleted) {
        return deleted;
    }
    // Reminder states do not name an account; the owner setting does. A key
    // "internal.reminder_owner.x" with value 7 means that state "x" belongs to account 7. The
    // states must go before the owner settings, or the subquery would no longer find them.
    if (auto deleted = run(db,
                           "DELETE FROM reminder_states WHERE key IN(SELECT substr(key,length('internal.reminder_owner.')"
                           "+1) FROM settings WHERE key LIKE 'internal.reminder_owner.%' AND CAST(value_json AS "
                           "INTEGER)=?1)",
                           {account_id});
        !deleted) {
        return deleted;
    }
    if (auto deleted = run(db,
                           "DELETE FROM settings WHERE key LIKE 'internal.reminder_owner.%' AND CAST(value_json AS "
                           "INTEGER)=?1",
                           {account_id});
        !deleted) {
        return deleted;
    }
    // Each entry holds the container table, the key prefix and the character that follows the
    // container id in the key. Events use a dot there, the other two a colon.
    static constexpr std::array<std::array<std::string_view, 3>, 3> kCreationTokens{{
        {"calendars", "internal.event_creation.", "."},
        {"addressbooks", "internal.contact_creation.", ":"},
        {"task_lists", "internal.task_creation.", ":"},
    }};
    for (const auto& [table, prefix, separator] : kCreationTokens) {
        // A table name cannot be bound as a parameter, so it is joined into the text from the
        // constant list above; the other values are bound. For calendar 12 the compared prefix is
        // "internal.event_creation.12.", whose closing separator keeps calendar 120 out.
        const std::string sql = "DELETE FROM settings WHERE EXISTS(SELECT 1 FROM " + std::string(table) +
                                " c WHERE c.account_id=?1 AND substr(settings.key,1,length(?2||c.id||?3))=?2||c.id||?3)";
        if (auto deleted = run(db, sql, {account_id, prefix, separator}); !deleted) return deleted;
    }
    return {};
}

// Requests zero ids of each listed kind, so the calls are made for their effect on the allocator;
// no id is used and just failure is checked. purge calls this while the account's rows are still
// in place.
[[nodiscard]] Result preserve_sequences(sqlite3& db) {
    static constexpr std::array kKinds{LocalIdKind::Folder,      LocalIdKind::Draft,    LocalIdKind::Operation,
                                       LocalIdKind::Event,       LocalIdKind::Calendar, LocalIdKind::Contact,
                                       LocalIdKind::Addressbook, LocalIdKind::Task,     LocalIdKind::Tasklist};
    for (const auto kind : kKinds) {
        if (auto sealed = allocate_local_ids(db, kind, 0); !sealed) return std::unexpected(std::move(sealed.error()));
    }
    return {};
}

// Does the closing work inside the caller's transaction. Everything that looks up rows, hashes or
// containers of the account comes before the DELETE on accounts, since that information cannot be
// found afterwards. It does not assume the batches ran: messages still present are handled here
// too.
[[nodiscard]] std::expected<AccountRemovalStep, StoreError> purge(sqlite3& db, LocalId account_id,
                                                                  std::optional<std::int64_t> shared_generation,
                                                                  Changes& changes) {
    auto kind = account_kind(db, account_id);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // With the account row gone, the marker decides. If it is set, an earlier purge was committed
    // and just the finishing is left, so a repeated call reports finished. Without it the id is
    // unknown.
    if (!*kind) {
        auto marked = marker_exists(db, account_id);
        if (!marked) return std::unexpected(std::move(marked.error()));
        if (!*marked) return std::unexpected(StoreError(store_error::NotFound{}));
        return AccountRemovalStep{.finished = true};
    }
    if (**kind == "local") return std::unexpected(StoreError::conflict(texts::kLocalAccountNotRemovable));
    // Checked when the caller passed a generation. The batch path passes none and skips this test.
    if (shared_generation) {
        if (auto guard = check_shared_account_removal(db, account_id, *shared_generation); !guard) {
            return std::unexpected(std::move(guard.error()));
        }
    }
    if (auto idle = ensure_no_account_transfers(db, account_id); !idle) return std::unexpected(std::move(idle.error()));

    // The step is returned only if everything below succeeds, so finished can be set at the start.
    AccountRemovalStep step{.finished = true};
    if (auto released = release_queued_content(db, account_id, step.missing_references); !released) {
        return std::unexpected(std::move(released.error()));
    }
    // Finds messages when purge is called without batches before it. After the batches this list
    // is normally empty and the loop does nothing.
    auto messages = query_rows(db, "SELECT id FROM messages WHERE account_id=?1", {account_id},
                               [](const Row& row) { return read_local_id(row, 0); });
    if (!messages) return sql_failure(std::move(messages.error()));
    for (const auto message : *messages) {
        if (auto purged = purge_message_search_terms(db, message); !purged) {
            return std::unexpected(std::move(purged.error()));
        }
    }
    if (auto released = release_row_contents(db, account_id, step.missing_references); !released) {
        return std::unexpected(std::move(released.error()));
    }
    if (auto deleted = delete_account_settings(db, account_id); !deleted) return std::unexpected(deleted.error());
    if (auto sealed = preserve_sequences(db); !sealed) return std::unexpected(sealed.error());
    // Jobs name accounts inside JSON, as source or as target, so a job between two accounts goes
    // when either one is removed. The cast lets an id stored as text match as well as a number.
    if (auto jobs = run(db,
                        "DELETE FROM jobs WHERE CAST(json_extract(source_json,'$.account_id') AS INTEGER)=?1 OR "
                        "CAST(json_extract(target_json,'$.account_id') AS INTEGER)=?1",
                        {account_id});
        !jobs) {
        return std::unexpected(jobs.error());
    }
    // The marker usually exists already, hence OR IGNORE. When purge runs on an unmarked account,
    // this row is what lets a repeated call see that the removal took place, until
    // finish_account_removal deletes it.
    if (auto marker = run(db, "INSERT OR IGNORE INTO settings(key,value_json) VALUES(?1,'true')",
                          {account_removal_key(account_id)});
        !marker) {
        return std::unexpected(marker.error());
    }
    if (auto tombstone = write_account_deletion_record(db, account_id); !tombstone) {
        return std::unexpected(tombstone.error());
    }
    // Comes last among the writes: the cascade and triggers it sets off remove rows that the steps
    // above still had to read.
    if (auto removed = run(db, "DELETE FROM accounts WHERE id=?1", {account_id}); !removed) {
        return std::unexpected(removed.error());
    }
    // Announces the Accounts kind alone; the account's other data was announced when it was
    // marked.
    changes.push_back(removed_change(account_id, ChangeKind::Accounts));
    return step;
}

// One message of a batch as the batch's single query reads it.
struct BatchMessage {
    LocalId id;
    std::optional<Fingerprint> blob;
    // Whether messages_fts_map has an entry for the message, read with the batch so that the
    // search removal need not ask once per message.
    bool indexed = false;
    std::optional<std::string> sidecar_json;
};

// Up to a batch of the account's messages deleted, with their search entries and content references; false when
// none was left. A foreground write waits for this transaction, so the statements it repeats per message are
// compiled once for the batch.
[[nodiscard]] std::expected<bool, StoreError> delete_message_batch(sqlite3& db, LocalId account_id,
                                                                   std::vector<Fingerprint>& missing) {
    // In no particular order: SQLite then stops after the batch's first entries of the account in an index on
    // `account_id`, where "ORDER BY id" would sort every message the account still has, in every batch.
    auto messages = query_rows(
        db,
        "SELECT m.id,m.blob_hash,EXISTS(SELECT 1 FROM messages_fts_map f WHERE f.message_id=m.id),m.sidecar_json "
        "FROM messages m WHERE m.account_id=?1 LIMIT ?2",
        {account_id, kAccountRemovalBatch}, [](const Row& row) -> std::expected<BatchMessage, SqlError> {
            BatchMessage message;
            auto id = read_local_id(row, 0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto blob = read_optional_fingerprint(row, 1);
            if (!blob) return std::unexpected(std::move(blob.error()));
            auto indexed = row.get<bool>(2);
            if (!indexed) return std::unexpected(std::move(indexed.error()));
            auto sidecar = row.get<std::optional<std::string>>(3);
            if (!sidecar) return std::unexpected(std::move(sidecar.error()));
            return BatchMessage{*id, *blob, *indexed, std::move(*sidecar)};
        });
    if (!messages) return sql_failure(std::move(messages.error()));
    // An empty batch is the signal for delete_account_data_batch to move on to the closing purge.
    // Returning here also avoids preparing statements that would not be used.
    if (messages->empty()) return false;
    // As in preserve_sequences, a count of 0 asks for no id. It is done in each batch before the
    // first message row is deleted.
    if (auto sealed = allocate_local_ids(db, LocalIdKind::Draft, 0); !sealed) {
        return std::unexpected(std::move(sealed.error()));
    }
    auto search = SearchDocumentRemover::prepare(db);
    if (!search) return std::unexpected(std::move(search.error()));
    auto release = PreparedStatement::prepare(db, kReleaseAccountCacheBlobSql);
    if (!release) return sql_failure(std::move(release.error()));
    auto remove = PreparedStatement::prepare(db, "DELETE FROM messages WHERE id=?1");
    if (!remove) return sql_failure(std::move(remove.error()));
    for (const auto& message : *messages) {
        if (auto purged = purge_message_search_terms(*search, message.id, message.indexed, message.sidecar_json);
            !purged) {
            return std::unexpected(std::move(purged.error()));
        }
        if (message.blob) {
            auto released = release->run({*message.blob});
            if (!released) return sql_failure(std::move(released.error()));
            // The statement reports how many rows it changed. A result other than 1 means no
            // reference was taken back, so the hash is recorded and the message is still deleted.
            if (*released != 1) missing.push_back(*message.blob);
        }
        if (auto deleted = remove->run({message.id}); !deleted) return sql_failure(std::move(deleted.error()));
    }
    return true;
}

}  // namespace

// First stage of a removal. Checks, deletion record, marker and announcements share one
// transaction, so the account is not left half marked. No account data is deleted here.
std::expected<void, StoreError> mark_account_for_removal(Store& store, LocalId account_id,
                                                         std::optional<std::int64_t> shared_generation) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> Result {
        auto marked_before = marker_exists(db, account_id);
        if (!marked_before) return std::unexpected(std::move(marked_before.error()));
        // Marking twice succeeds without a second announcement, and the checks below are not
        // repeated.
        if (*marked_before) return {};
        auto kind = account_kind(db, account_id);
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (!*kind) return std::unexpected(StoreError(store_error::NotFound{}));
        if (**kind == "local") return std::unexpected(StoreError::conflict(texts::kLocalAccountNotRemovable));
        if (auto idle = ensure_no_account_transfers(db, account_id); !idle) return idle;
        // With a generation given, the shared removal is checked against it and no deletion record
        // is written at this point. Without one, the deletion record is written here, in the same
        // transaction as the marker.
        if (shared_generation) {
            if (auto guard = check_shared_account_removal(db, account_id, *shared_generation); !guard) return guard;
        } else if (auto tombstone = write_account_deletion_record(db, account_id); !tombstone) {
            return tombstone;
        }
        // A plain INSERT is enough, because marker_exists found no such key earlier in this
        // transaction.
        if (auto marker = run(db, "INSERT INTO settings(key,value_json) VALUES(?1,'true')",
                              {account_removal_key(account_id)});
            !marker) {
            return marker;
        }
        // One change per kind, so that views of messages, events, contacts, tasks and notes drop
        // the account's data now, long before the rows themselves are deleted.
        for (const auto kind_of_change : {ChangeKind::Accounts, ChangeKind::Messages, ChangeKind::Events,
                                          ChangeKind::Contacts, ChangeKind::Tasks, ChangeKind::Notes}) {
            changes.push_back(removed_change(account_id, kind_of_change));
        }
        return {};
    });
}

// Recovers the ids of unfinished removals from the marker keys, so that they can be resumed. One
// malformed key fails the whole listing instead of being left out.
std::expected<std::vector<LocalId>, StoreError> list_pending_account_removals(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<std::vector<LocalId>, StoreError> {
        auto keys = query_rows(db, "SELECT key FROM settings WHERE key LIKE 'internal.account_removal.%'", {},
                               [](const Row& row) { return row.get<std::string>(0); });
        if (!keys) return sql_failure(std::move(keys.error()));
        std::vector<LocalId> ids;
        for (const auto& key : *keys) {
            std::string_view rest(key);
            // LIKE ignores ASCII case and treats the underscore as a wildcard, so it can return
            // keys that merely resemble the prefix. The exact comparison is made here.
            const bool prefixed = rest.starts_with(kAccountRemovalPrefix);
            if (prefixed) rest.remove_prefix(kAccountRemovalPrefix.size());
            if (rest.starts_with('+')) rest.remove_prefix(1);
            std::int64_t id = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
            // from_chars would accept a leading minus, so the first character has to be a digit.
            // "+12" and "12" both give 12, while "-3", "+-3", "12x", "0", an empty rest and a
            // number too large for 64 bits are refused.
            const bool digits_only = !rest.empty() && (rest.front() >= '0' && rest.front() <= '9');
            if (!prefixed || !digits_only || error != std::errc() || end != rest.data() + rest.size() || id < 1) {
                return std::unexpected(StoreError::invalid(texts::kInvalidAccountRemovalReceipt));
            }
            ids.emplace_back(id);
        }
        return ids;
    });
}

// Deletes one batch of messages, or runs the closing purge when none is left. Callers repeat it
// until a step comes back with finished set. Each call commits its own work, so an interruption
// loses at most the current batch.
std::expected<AccountRemovalStep, StoreError> delete_account_data_batch(Store& store, LocalId account_id) {
    {
        // The inner block ends the lock's lifetime before purge_removed_account is called, which
        // takes the same lock itself.
        auto lock = detail::lock_outbound_file(store.data_dir(), account_id);
        if (!lock) return std::unexpected(std::move(lock.error()));
        AccountRemovalStep step;
        auto batch = write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<bool, StoreError> {
            auto marked = marker_exists(db, account_id);
            if (!marked) return std::unexpected(std::move(marked.error()));
            // Refuses an account that has no marker, so message rows cannot be deleted for an
            // account that is still in use.
            if (!*marked) return std::unexpected(StoreError::conflict(texts::kAccountRemovalNotQueued));
            if (auto idle = ensure_no_account_transfers(db, account_id); !idle) {
                return std::unexpected(std::move(idle.error()));
            }
            return delete_message_batch(db, account_id, step.missing_references);
        });
        if (!batch) return std::unexpected(std::move(batch.error()));
        // Messages were deleted, so the step goes back without finished being set and carries the
        // missing references of this batch alone.
        if (*batch) return step;
    }
    // The lock was given up in between, so purge repeats the transfer check and reads the
    // account's state afresh in its own transaction.
    return purge_removed_account(store, account_id, std::nullopt);
}

// Takes the lock and runs the whole purge in one transaction. Called directly, it deletes an
// account of whatever size in one go, and other writers wait for that long.
std::expected<AccountRemovalStep, StoreError> purge_removed_account(Store& store, LocalId account_id,
                                                                    std::optional<std::int64_t> shared_generation) {
    auto lock = detail::lock_outbound_file(store.data_dir(), account_id);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return write_transaction(store, [&](sqlite3& db, Changes& changes) {
        return purge(db, account_id, shared_generation, changes);
    });
}

// Last stage, for use after a step with finished set; the account row is not looked at here. If
// something fails before the last line the marker stays, so the account is listed as pending again
// and purge answers finished at once.
std::expected<void, StoreError> finish_account_removal(Store& store, LocalId account_id) {
    if (auto collected = collect_unreferenced_blobs(store); !collected) {
        return std::unexpected(std::move(collected.error()));
    }
    {
        // Deleted while held, so that no later holder locks a file that is about to go.
        auto lock = detail::lock_outbound_file(store.data_dir(), account_id);
        if (!lock) return std::unexpected(std::move(lock.error()));
        // A failed removal of the lock file, or a file that is already absent, does not hold up
        // the rest.
        std::error_code ignored;
        std::filesystem::remove(outbound_lock_path(store.data_dir(), account_id), ignored);
    }
    // Must stay last, because the marker is the sole record that this removal is unfinished.
    return remove_setting(store, account_removal_key(account_id));
}

}  // namespace quillpost::store
