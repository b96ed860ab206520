// Removing an account: nothing of it may stay in any table of the schema, in the blob store or among the settings,
// also when the removal is interrupted and started again; contents shared with another account keep their holders.

#include "quillpost/store/accounts/account_removal.hpp"

#include <map>
#include <set>

#include "../mail/message_builders.hpp"
#include "account_fixture.hpp"
#include "accounts/removal_guards.hpp"
#include "local_ids.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/texts.hpp"
#include "records/draft_payloads.hpp"
#include "records/enum_columns.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::testing {
namespace account_removal_test {

using contracts::AccountKind;
using contracts::Fingerprint;
using contracts::LocalId;
using contracts::LocalOpKind;

// Tables that hold nothing of any one account. Every other table of the schema must receive rows of the account
// the removal test seeds, so a table added later is either seeded there or named here.
const std::set<std::string> kTablesWithoutAccountData = {
    "schema_version", "categories",       "recent_recipients",  "quick_steps",   "trusted_certs",
    "remote_content_allow", "mobile_device_policy", "account_profiles", "configuration_profiles",
    "desktop_content_policy", "cache_staging", "assistant_action_receipts", "message_totals_in_bulk",
};

using TableDump = std::map<std::string, std::multiset<std::string>>;

// Compares the whole database before and after a removal. The table names are read from the
// schema, so a new table takes part in the comparison without a change to the helpers.
class AccountRemovalTest : public AccountFixture {
  protected:
    // A failing query fails the test but returns an empty list, so a caller that takes the first
    // entry must use at(0), which throws instead of reading past the end.
    std::vector<std::string> texts(std::string_view sql) {
        auto rows = query_rows(db(), sql, {}, [](const Row& row) { return row.get<std::string>(0); });
        EXPECT_TRUE(rows) << sql;
        return rows.value_or(std::vector<std::string>{});
    }

    // Every table of the schema read from the database itself; the full-text index's own tables are checked
    // through its queries instead.
    std::vector<std::string> schema_tables() {
        std::set<std::string> shadow;
        for (const auto& name : texts("SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE "
                                      "VIRTUAL TABLE%'")) {
            shadow.insert(name);
            // A full-text table keeps its data in ordinary tables named after it: for messages_fts
            // these include messages_fts_data and messages_fts_idx. Their rows are internal to the
            // index and need not return to the same bytes after a delete, so they are kept out of
            // the dump.
            for (const char* suffix : {"_data", "_idx", "_config", "_docsize", "_content"}) shadow.insert(name + suffix);
        }
        std::vector<std::string> tables;
        // An underscore matches any character in LIKE, hence the escape: only names that really
        // begin with "sqlite_", which SQLite reserves for itself, are left out.
        for (auto& name : texts("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\' ORDER BY name")) {
            if (!shadow.contains(name)) tables.push_back(std::move(name));
        }
        return tables;
    }

    // Each row of each table as one text. `filters` narrows a table's rows or columns by the given SELECT.
    TableDump dump(const std::map<std::string, std::string>& filters = {}) {
        TableDump out;
        for (const auto& table : schema_tables()) {
            std::string select;
            if (auto found = filters.find(table); found != filters.end()) {
                select = found->second;
            } else {
                std::string columns;
                // quote() turns NULL into the text NULL. Without it one NULL column would make the
                // whole joined row NULL, since || with NULL gives NULL. It also keeps the number 1
                // apart from the text '1'. A row of 1, NULL and a reads 1|NULL|'a'.
                for (const auto& column : texts("SELECT name FROM pragma_table_info('" + table + "')")) {
                    columns += (columns.empty() ? "" : "||'|'||") + ("quote(" + column + ")");
                }
                select = "SELECT " + columns + " FROM " + table;
            }
            auto rows = texts(select);
            // A multiset ignores the order in which rows are returned but still counts equal rows,
            // so a lost duplicate shows up as a difference.
            out[table] = std::multiset<std::string>(rows.begin(), rows.end());
        }
        return out;
    }

    // What a removal leaves on purpose: the identifier sequences, the account's shared identity with its account,
    // deletion and order records, and the revision counter.
    static std::map<std::string, std::string> outliving_filters(const std::string& uuid) {
        // These queries narrow columns as well as rows, so a dump made with them can only be
        // compared with another made with them. A table that is not named here is dumped whole.
        return {
            {"settings",
             "SELECT key||'|'||value_json FROM settings WHERE key NOT LIKE 'internal.%\\_sequence' ESCAPE '\\'"},
            {"configuration_records", "SELECT key||'|'||value_json FROM configuration_records WHERE key NOT IN("
                                      "'order','account/" + uuid + "','deleted/" + uuid + "')"},
            {"configuration_meta", "SELECT device||enabled||generation||state FROM configuration_meta"},
            {"configuration_accounts", "SELECT uuid FROM configuration_accounts WHERE uuid<>'" + uuid + "'"},
        };
    }

    std::set<std::string> blob_files() {
        std::set<std::string> files;
        // Before the first blob is written the folder may not exist, and the directory iterator
        // would throw on it. No folder counts as no files.
        if (!std::filesystem::exists(dir() / "blobs")) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir() / "blobs")) {
            if (entry.is_regular_file()) files.insert(entry.path().filename().string());
        }
        return files;
    }

    Fingerprint stored(std::string_view content) {
        auto address = store_blob(store(), content);
        EXPECT_TRUE(address) << to_string(address.error());
        return *address;
    }
    std::int64_t refcount(const Fingerprint& address) {
        // -1 means that there is no row for this content and -2 that the query failed, so neither
        // can be mistaken for a real count of 0.
        auto count = query_value<std::int64_t>(db(), "SELECT coalesce((SELECT refcount FROM blobs WHERE hash=?1),-1)",
                                               {address});
        return count.value_or(-2);
    }

    LocalId create(std::string email, AccountKind kind = AccountKind::Imap) {
        // Uses the store's own creation path. Tests that go on to read the account's uuid from
        // configuration_accounts rely on the row being there after this call.
        auto account = create_account(store(), settings(std::move(email), kind), std::nullopt);
        EXPECT_TRUE(account) << to_string(account.error());
        return account ? account->id : LocalId();
    }

    // Writes the operation as a raw row and returns its id. The payload is not checked, so a test
    // can queue one that does not parse, and no reference is taken for a blob that it names: the
    // caller arranges that with `stored`.
    std::int64_t queue(std::int64_t account, LocalOpKind kind, const std::string& payload, std::string_view state,
                       std::optional<std::string_view> last_error = std::nullopt) {
        run("INSERT INTO local_ops(account_id,kind,payload_json,state,last_error,created_at) "
            "VALUES(?1,?2,?3,?4,?5,0)",
            {account, records::serialize_local_op_kind(kind), payload, state,
             last_error ? SqlParam(*last_error) : SqlParam(std::nullopt)});
        return last_id();
    }

    // Drives the removal to its end as the removal worker does.
    void remove_fully(LocalId account) {
        // The bound keeps a removal that does not report its end from hanging the test. A failed
        // ASSERT in this helper leaves only the helper, and the calling test runs on to its own
        // checks.
        for (int round = 0; round < 10; ++round) {
            auto step = delete_account_data_batch(store(), account);
            ASSERT_TRUE(step) << to_string(step.error());
            EXPECT_TRUE(step->missing_references.empty());
            if (step->finished) break;
        }
        // These two steps follow the last batch. finish_account_removal comes last, and after it
        // the account is no longer listed as a pending removal.
        ASSERT_TRUE(delete_google_account_identity(store(), account));
        ASSERT_TRUE(finish_account_removal(store(), account));
    }
};

// Dumps the database before the account exists, gives the account rows in each table that can hold
// its data, proves that seeding complete, then removes the account and expects the first dump
// again. On the way the removal is interrupted by a failing statement and held up by a lock. The
// order matters: both early dumps must be made after the keeper's rows and before the removed
// account is created.
TEST_F(AccountRemovalTest, NothingOfTheAccountStaysInAnyTableFileOrSetting) {
    // What other accounts and the device hold, before the removed account exists.
    const LocalId keeper = create("keep@example.org");
    const std::int64_t keeper_inbox = add_folder(keeper.value(), "inbox");
    // Categories and profiles belong to the device and are named in kTablesWithoutAccountData.
    // They are inserted before the first dump because a change to them later would count as
    // account data and fail the seeding check.
    run("INSERT INTO categories(name,colour) VALUES('Work','#112233')");
    run("INSERT INTO account_profiles(id,name,icon,colour) VALUES(1,'Home','house','#112233')");
    const std::string shared_raw = "the same message in two accounts";
    ASSERT_TRUE(write_blob_file(store(), {reinterpret_cast<const std::uint8_t*>(shared_raw.data()), shared_raw.size()}));
    ASSERT_TRUE(insert_test_message(db(), keeper.value(), keeper_inbox, TestMessage{.raw = shared_raw}));
    const Fingerprint shared = Fingerprint::of(std::string_view(shared_raw));
    // The unfiltered dump is for judging the seeding, the filtered one for judging the end state.
    // "none" matches no account's uuid, so that filter leaves out only what is dropped whatever
    // the account.
    const TableDump before_unfiltered = dump();
    const TableDump before = dump(outliving_filters("none"));
    const std::set<std::string> files_before = blob_files();

    // The account to remove, with rows in every table that can hold data of an account.
    const LocalId gone = create("gone@example.org", AccountKind::Gmail);
    const std::int64_t id = gone.value();
    const std::string uuid = texts("SELECT uuid FROM configuration_accounts WHERE account_id=" + gone.to_string()).at(0);
    run("INSERT INTO identities(account_id,email,is_default) VALUES(?1,'gone@example.org',1)", {id});
    const std::int64_t inbox = add_folder(id, "inbox");
    const std::int64_t archive = add_folder(id, "archive");
    run("INSERT INTO mail_notification_floors(folder_id,started_at) VALUES(?1,5)", {inbox});
    run("INSERT INTO threads(account_id,subject_norm) VALUES(?1,'plan')", {id});
    const std::int64_t thread = last_id();
    std::vector<std::int64_t> messages;
    // These 130 messages and the one with shared content make 131, three more than a batch of 128,
    // so the first batch cannot empty the account and the removal has to go on in a second one.
    for (int i = 0; i < 130; ++i) {
        const std::string raw = "message " + std::to_string(i) + " of the removed account";
        // Three messages get a file here, so that the comparison of file names at the end can
        // notice a content that was left on disk.
        if (i < 3) {
            ASSERT_TRUE(write_blob_file(store(), {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}));
        }
        auto message = insert_test_message(db(), id, inbox, TestMessage{.subject = "zebraquux", .raw = raw});
        ASSERT_TRUE(message);
        messages.push_back(message->value());
    }
    // The same content is now held by a message of each account. Removing this one must give back
    // a single reference and leave the keeper's count at 1, with its file in place.
    auto same_content = insert_test_message(db(), id, inbox, TestMessage{.raw = shared_raw});
    ASSERT_TRUE(same_content);
    const std::int64_t first = messages.front();
    run("UPDATE messages SET thread_id=?2 WHERE id=?1", {first, thread});
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {first, archive});
    run("INSERT INTO message_categories(message_id,category_id) SELECT ?1,id FROM categories", {first});
    // Each content made with `stored` from here on is named by one row or one queued operation of
    // the account. The removal has to find each of those columns and payloads, or the file stays
    // and the last comparison fails.
    const Fingerprint image = stored("an image of the removed account");
    run("INSERT INTO message_images(message_id,source_hash,message_blob_hash,image_blob_hash,media_type,created_at) "
        "SELECT id,zeroblob(32),blob_hash,?2,'image/png',0 FROM messages WHERE id=?1",
        {first, image});
    run("INSERT INTO mail_notifications(message_id,created_at) VALUES(?1,0)", {first});
    run("INSERT INTO content_access(message_id,used_at) VALUES(?1,0)", {first});
    run("INSERT INTO mobile_deferred_bodies(message_id,required_bytes) VALUES(?1,10)", {messages[1]});
    run("INSERT INTO mobile_cache_blobs(hash) SELECT blob_hash FROM messages WHERE id=?1", {messages[2]});

    const Fingerprint ical = stored("BEGIN:VCALENDAR removed");
    run("INSERT INTO calendars(account_id,name,colour) VALUES(?1,'Cal','#112233')", {id});
    const std::int64_t calendar = last_id();
    run("INSERT INTO events(calendar_id,uid,ical_blob_hash,start_utc,end_utc) VALUES(?1,'u1',?2,0,1)",
        {calendar, ical});
    const Fingerprint card = stored("BEGIN:VCARD removed");
    const Fingerprint photo = stored("a photo of the removed account");
    run("INSERT INTO addressbooks(account_id,name) VALUES(?1,'Book')", {id});
    const std::int64_t book = last_id();
    run("INSERT INTO contacts(addressbook_id,uid,vcard_blob_hash,photo_blob_hash) VALUES(?1,'c1',?2,?3)",
        {book, card, photo});
    const Fingerprint todo = stored("BEGIN:VTODO removed");
    run("INSERT INTO task_lists(account_id,remote_id,name) VALUES(?1,'l1','List')", {id});
    const std::int64_t list = last_id();
    run("INSERT INTO tasks(list_id,uid,vtodo_blob_hash,title,status,data_json) VALUES(?1,'t1',?2,'T','open','{}')",
        {list, todo});

    // Queued changes: a send and an appointment change each hold their content; a draft upload set aside as failed
    // gave its reference back already, and its content is also the other account's message.
    const Fingerprint frozen = stored("the frozen message to send");
    queue(id, LocalOpKind::Send,
          records::serialize_send_payload(records::SendPayload{2, LocalId(first), 1, frozen,
                                                               records::SmtpEnvelope{false, "gone@example.org", {"x@y.org"}},
                                                               0, true, {}}),
          "pending");
    const Fingerprint change = stored("an appointment change on its way");
    records::CollaborationOperation operation;
    operation.item = LocalId(1);
    operation.events = true;
    operation.collection = contracts::RemoteRef{gone, "cal", std::nullopt};
    operation.blob = change;
    queue(id, LocalOpKind::UpsertEvent, records::serialize_collaboration_operation(operation), "pending");
    // This failed upload names the shared content but holds no reference to it. If the removal
    // gave one back for it as well as for the message, the count would go from 2 to 0 instead of 1
    // and the keeper would lose its content.
    queue(id, LocalOpKind::CreateDraft,
          records::serialize_draft_payload(
              records::DraftPayload{2, LocalId(first), 1, shared, contracts::RemoteRef{gone, "Drafts", std::nullopt}, {}}),
          "failed", "Draft upload failed");
    // The payload of a finished operation cannot be parsed here, and that must not stop the
    // removal.
    queue(id, LocalOpKind::SetFlags, "not even JSON", "done");
    // Links a message to the newest queued operation, so the removal meets two of the account's
    // own rows that are tied to each other.
    run("UPDATE messages SET pending_purge=(SELECT max(id) FROM local_ops) WHERE id=?1", {messages[3]});

    // The table row names the account only inside its source JSON, and the target names a
    // different one. The state is 'done' because a running job would make the marking refuse.
    run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES('\"MoveMessages\"',?1,"
        "'{\"account_id\":9999}','done',0,0)",
        {"{\"account_id\":" + gone.to_string() + "}"});
    // last_id() is evaluated before this insert runs, so it still gives the id of the job above.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,state) VALUES(?1,0,'\"Message\"',?2,'done')",
        {last_id(), first});
    run("INSERT INTO rules(account_id,name,conditions_json,actions_json) VALUES(?1,'r','[]','[]')", {id});
    run("INSERT INTO notes(id,account_id,title,body,revision,created_at,updated_at) VALUES('n1',?1,'t','b',1,'x','x')",
        {id});
    run("INSERT INTO note_versions(note_id,revision,title,body,labels_json,changed_at) VALUES('n1',1,'t','b','[]','x')");
    // This row carries no account. Its owner is known only through the setting
    // 'internal.reminder_owner.event:7', written further down, so the removal has to read that
    // setting before it is deleted.
    run("INSERT INTO reminder_states(key,updated_at) VALUES('event:7','x')");
    run("INSERT INTO reminder_notification_receipts(key,account_id,generation,action_key,claimed_at) "
        "VALUES('k',?1,'g','a','x')",
        {id});
    run("INSERT INTO google_accounts(account_id,subject,email,client_id) VALUES(?1,'sub','gone@example.org','')", {id});
    run("INSERT INTO google_provider_state(account_id,key,value_json) VALUES(?1,'history','1')", {id});
    run("INSERT INTO microsoft_accounts(account_id,user_id,client_id) VALUES(?1,'u','c')", {id});
    run("INSERT INTO mobile_account_policy(account_id) VALUES(?1)", {id});
    run("INSERT INTO account_profile_members(profile_id,account_id) VALUES(1,?1)", {id});
    // The first four keys carry the account's id, the last three the id of its calendar, address
    // book or task list. Those can only be matched while the collections are still known. The
    // separator after the id differs too: a dot for events, a colon for contacts and tasks.
    for (const std::string& key :
         {"internal.mail_download.v1." + gone.to_string(), "internal.all_headers.v1." + gone.to_string(),
          "internal.sync_staging." + gone.to_string(), "mail.shared_sync." + gone.to_string() + ".team",
          "internal.event_creation." + std::to_string(calendar) + ".tok",
          "internal.contact_creation." + std::to_string(book) + ":tok",
          "internal.task_creation." + std::to_string(list) + ":tok"}) {
        run("INSERT INTO settings(key,value_json) VALUES(?1,'{}')", {key});
    }
    run("INSERT INTO settings(key,value_json) VALUES('internal.reminder_owner.event:7',?1)", {gone.to_string()});
    // The account's id is bound as text, so inside the JSON it is a string and not a number.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_profile.setup.req',json_object('account',?1,"
        "'profile','1','intent',json_object()))",
        {gone.to_string()});

    // Every table either received rows of the account or holds no account's data.
    const TableDump seeded = dump();
    // The two flags must differ. A table that changed must not be in the list, and one that did
    // not change must be in it. A new table that is neither seeded nor listed gives false and
    // false, and fails under its own name.
    for (const auto& [table, rows] : seeded) {
        const bool touched = rows != before_unfiltered.at(table);
        EXPECT_NE(touched, kTablesWithoutAccountData.contains(table)) << table;
    }
    // Must be read now, because the messages are gone by the time it is compared.
    const std::int64_t highest_message = value("SELECT max(id) FROM messages");

    // Marking hides the account at once and is announced for every kind of record.
    (void)announced();
    // The announcements of the seeding were drained just before, so the six counted next come from
    // the marking alone. Marking a second time succeeds but changes nothing, and so announces
    // nothing.
    ASSERT_TRUE(mark_account_for_removal(store(), gone, std::nullopt));
    EXPECT_EQ(announced().size(), 6U);
    ASSERT_TRUE(mark_account_for_removal(store(), gone, std::nullopt));
    EXPECT_TRUE(announced().empty());
    auto listed = list_account_records(store());
    ASSERT_TRUE(listed);
    for (const auto& account : *listed) EXPECT_NE(account.id, gone);
    EXPECT_EQ(list_pending_account_removals(store()).value(), std::vector<LocalId>{gone});

    // A batch of 128, then a purge that fails at its last statement: everything it did is undone, so running it
    // again gives back each reference exactly once.
    auto step = delete_account_data_batch(store(), gone);
    ASSERT_TRUE(step) << to_string(step.error());
    EXPECT_FALSE(step->finished);
    // 131 messages less the first batch of 128.
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE account_id=" + gone.to_string()), 3);
    run("CREATE TRIGGER interrupt_removal BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT,'power cut'); END");
    // This call deals with the remaining messages and returns unfinished without reaching the
    // account's row, so the trigger does not fire yet. The call after the dump is the purge, and
    // that one fails.
    step = delete_account_data_batch(store(), gone);
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->finished);
    const TableDump before_interrupted_purge = dump();
    EXPECT_FALSE(delete_account_data_batch(store(), gone));
    // The whole database is compared, not just the account's row: a reference given back before
    // the failure and not undone would show in the blobs table, and would be given back twice on
    // the next attempt.
    EXPECT_EQ(dump(), before_interrupted_purge);
    run("DROP TRIGGER interrupt_removal");
    {
        // Synchronisation of the account holds its lock: the removal waits for it.
        auto held = lock_account_outbound(std::shared_ptr<Store>(&store(), [](Store*) {}), gone);
        // The shared pointer has an empty deleter, because the fixture owns the store and must
        // stay the one to destroy it. The lock ends with this block. Held any longer, it would
        // have the removal below answered with Busy.
        ASSERT_TRUE(held);
        EXPECT_TRUE(delete_account_data_batch(store(), gone).error().kind() == StoreErrorKind::Busy);
    }
    remove_fully(gone);

    // Only the shared-configuration identity and its records outlive the account, and the identifier sequences.
    const TableDump after = dump(outliving_filters(uuid));
    for (const auto& [table, rows] : after) EXPECT_EQ(rows, before.at(table)) << table;
    // The uuid row stays without its account, and the 'deleted/' record next to it still says that
    // this identity was removed.
    EXPECT_EQ(value("SELECT count(*) FROM configuration_accounts WHERE uuid='" + uuid + "' AND account_id IS NULL"), 1);
    EXPECT_EQ(texts("SELECT value_json FROM configuration_records WHERE key='deleted/" + uuid + "'"),
              std::vector<std::string>{"true"});
    EXPECT_EQ(value("SELECT bytes FROM content_usage"), 0);
    // The dumps leave the index tables out, so the index is searched for the word that the
    // subjects of the 130 messages held.
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'zebraquux'"), 0);
    EXPECT_EQ(refcount(shared), 1);
    EXPECT_EQ(blob_files(), files_before);
    EXPECT_FALSE(std::filesystem::exists(outbound_lock_path(dir(), gone)));
    // The next draft id must lie above the highest id of the removed messages, so an id that was
    // in use before the removal is not handed out again.
    EXPECT_GT(next_local_id(db(), LocalIdKind::Draft).value().value(), highest_message);

    // Removed: the steps now refuse, and nothing is pending.
    EXPECT_TRUE(list_pending_account_removals(store()).value().empty());
    // Two different refusals: the batch step misses the removal marker, while the purge reports
    // the account itself as not found.
    EXPECT_EQ(delete_account_data_batch(store(), gone).error().text(), texts::kAccountRemovalNotQueued);
    EXPECT_TRUE(purge_removed_account(store(), gone, std::nullopt).error().kind() == StoreErrorKind::NotFound);
}

// A content whose count is already 0 has no reference left to give back. The removal must report
// its address and carry on, since failing there would fail again on each new attempt.
TEST_F(AccountRemovalTest, AReferenceAlreadyGivenBackIsReportedAndDoesNotHoldTheRemovalUp) {
    const LocalId gone = create("gone@example.org");
    const std::int64_t inbox = add_folder(gone.value(), "inbox");
    ASSERT_TRUE(insert_test_message(db(), gone.value(), inbox, TestMessage{.raw = "lost count"}));
    const Fingerprint lost = Fingerprint::of(std::string_view("lost count"));
    const Fingerprint card = stored("card with its count lost");
    run("INSERT INTO addressbooks(account_id,name) VALUES(?1,'Book')", {gone.value()});
    run("INSERT INTO contacts(addressbook_id,uid,vcard_blob_hash) VALUES(?1,'c1',?2)", {last_id(), card});
    // All counts drop to 0 while the message and the contact still name their contents.
    run("UPDATE blobs SET refcount=0");

    ASSERT_TRUE(mark_account_for_removal(store(), gone, std::nullopt));
    auto batch = delete_account_data_batch(store(), gone);
    ASSERT_TRUE(batch) << to_string(batch.error());
    // The message's content is reported by the call that deletes messages, the contact's card by
    // the later purge. Each report lists only what its own call met.
    EXPECT_EQ(batch->missing_references, std::vector<Fingerprint>{lost});
    auto purged = delete_account_data_batch(store(), gone);
    ASSERT_TRUE(purged) << to_string(purged.error());
    EXPECT_TRUE(purged->finished);
    EXPECT_EQ(purged->missing_references, std::vector<Fingerprint>{card});
    ASSERT_TRUE(finish_account_removal(store(), gone));
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE id=" + gone.to_string()), 0);
    // Both blob rows must go too, although there was no count to bring down.
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 0);
}

// Covers a local account, an unknown id and an account with a running job. The count at the end
// shows that none of the three refusals left a marker behind.
TEST_F(AccountRemovalTest, MarkingRefusals) {
    const LocalId gone = create("gone@example.org");
    const std::int64_t local = add_account("local");
    EXPECT_EQ(mark_account_for_removal(store(), LocalId(local), std::nullopt).error().text(),
              texts::kLocalAccountNotRemovable);
    EXPECT_TRUE(mark_account_for_removal(store(), LocalId(987654), std::nullopt).error().kind() == StoreErrorKind::NotFound);
    // The job is tied to the account only by the id in its source JSON, so the marking has to look
    // inside it.
    run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES('\"MoveMessages\"',?1,"
        "'{}','running',0,0)",
        {"{\"account_id\":" + gone.to_string() + "}"});
    EXPECT_FALSE(mark_account_for_removal(store(), gone, std::nullopt));
    run("DELETE FROM jobs");
    EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key LIKE 'internal.account_removal.%'"), 0);
}

// Passing a generation makes the marking and the purge check the shared configuration, which is
// set here to enabled at generation 4. Without a generation these checks do not apply.
TEST_F(AccountRemovalTest, ARemovalFromAnotherDeviceIsGuarded) {
    const LocalId gone = create("gone@example.org");
    const std::string uuid = texts("SELECT uuid FROM configuration_accounts WHERE account_id=" + gone.to_string()).at(0);
    run("UPDATE configuration_meta SET enabled=1,generation=4");
    struct Case {
        std::string arrange;
        std::int64_t generation;
        std::string_view refusal;
    };
    // The arrangements add up, as nothing is undone between cases. The first changes no row, so
    // there is no 'deleted/' record yet. The second adds that record but passes generation 3
    // against the stored 4. The third passes 4 and is stopped only by the failed operation it has
    // just queued.
    const Case cases[] = {
        {"UPDATE accounts SET id=id WHERE 0", 4, texts::kSharedRemovalNoLongerPending},
        {"INSERT INTO configuration_records(key,counter,device,value_json) VALUES('deleted/" + uuid + "',1,'d','true')",
         3, texts::kConfigurationSharingChanged},
        {"INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(" + gone.to_string() +
             ",'\"SetFlags\"','{}','failed',0)",
         4, texts::kSharedRemovalUnsyncedWork},
    };
    for (const auto& c : cases) {
        run(c.arrange);
        auto marked = mark_account_for_removal(store(), gone, c.generation);
        ASSERT_FALSE(marked);
        EXPECT_EQ(marked.error().text(), c.refusal);
    }
    // With the operation done, the record present and the generation right, the last obstacle is
    // gone and the marking goes through.
    run("UPDATE local_ops SET state='done'");
    ASSERT_TRUE(mark_account_for_removal(store(), gone, 4));
    // Sharing can change between marking and purge, so the purge checks again by itself. The same
    // purge without a generation succeeds although sharing is now off.
    run("UPDATE configuration_meta SET enabled=0");
    EXPECT_EQ(purge_removed_account(store(), gone, 4).error().text(), texts::kConfigurationSharingChanged);
    EXPECT_TRUE(purge_removed_account(store(), gone, std::nullopt));
}

TEST_F(AccountRemovalTest, PendingListingRefusesMalformedMarkers) {
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.+12','true')");
    // The leading plus sign is accepted and reads as 12. This marker stays in place during the
    // loop, so each refusal below shows that one malformed marker fails the whole listing and not
    // just its own entry.
    EXPECT_EQ(list_pending_account_removals(store()).value(), std::vector<LocalId>{LocalId(12)});
    // In turn: an id of zero, trailing text, a key that LIKE would accept because an underscore
    // matches any character, a key that LIKE would accept because it ignores ASCII case, and 2^63,
    // one more than the largest signed 64-bit number.
    for (const std::string key : {"internal.account_removal.0", "internal.account_removal.12a",
                                  "internal.accountXremoval.5", "INTERNAL.ACCOUNT_REMOVAL.5",
                                  "internal.account_removal.9223372036854775808"}) {
        run("INSERT INTO settings(key,value_json) VALUES(?1,'true')", {key});
        auto listed = list_pending_account_removals(store());
        ASSERT_FALSE(listed) << key;
        EXPECT_EQ(listed.error().text(), texts::kInvalidAccountRemovalReceipt);
        // Removing the key lets the next one be judged on its own.
        run("DELETE FROM settings WHERE key=?1", {key});
    }
}

// The calendar ids are set by hand so that one begins with the other: 12 is removed and 123 is
// kept. Matching keys by 'internal.event_creation.12' without the dot after it would take the
// token of calendar 123 as well.
TEST_F(AccountRemovalTest, CreationTokensOfOtherCalendarsStay) {
    const LocalId gone = create("gone@example.org");
    run("INSERT INTO calendars(id,account_id,name,colour) VALUES(12,?1,'Cal','#112233')", {gone.value()});
    const LocalId keeper = create("keep@example.org");
    run("INSERT INTO calendars(id,account_id,name,colour) VALUES(123,?1,'Cal','#112233')", {keeper.value()});
    run("INSERT INTO settings(key,value_json) VALUES('internal.event_creation.12.tok','{}'),"
        "('internal.event_creation.123.tok','{}')");
    ASSERT_TRUE(mark_account_for_removal(store(), gone, std::nullopt));
    remove_fully(gone);
    EXPECT_EQ(texts("SELECT key FROM settings WHERE key LIKE 'internal.event_creation.%'"),
              std::vector<std::string>{"internal.event_creation.123.tok"});
}

}  // namespace account_removal_test
}  // namespace quillpost::store::testing
