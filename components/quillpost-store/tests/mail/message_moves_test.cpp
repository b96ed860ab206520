/*
 * Seeds a store with accounts, folders and messages, calls the move, folder-listing, deletion and
 * send-result functions, and then reads back the tables and the announced changes. announced()
 * hands over the changes gathered since its last call, so a test calls it after seeding to throw
 * those away and again after the call it checks. Refusals run from case tables that pair an input
 * with the error kind and text it must give. Queries after the refusals show that the refused
 * calls left the rows as they were.
 */
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/contracts/texts.hpp"

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "mail/message_removal.hpp"
#include "message_builders.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace message_moves_test {

using contracts::LocalId;

class MessageMovesTest : public AccountFixture {
  protected:
    // Without a remote_id the message has no server identity, as a purely local one. A failed
    // insert is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the caller then goes on with a default LocalId.
    LocalId message(std::int64_t account, std::int64_t folder, std::optional<std::string> remote_id = std::nullopt,
                    std::string raw = "raw") {
        TestMessage m;
        m.remote_id = std::move(remote_id);
        m.raw = std::move(raw);
        auto id = insert_test_message(db(), account, folder, m);
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(LocalId());
    }
    // Reads the folder stored on the message row itself; labels in message_folders do not show
    // here.
    std::int64_t folder_of(LocalId message) {
        return value("SELECT folder_id FROM messages WHERE id=" + std::to_string(message.value()));
    }
};

TEST_F(MessageMovesTest, LocalMovesStayInsideLocalFolders) {
    auto local = ensure_local_account(store(), {});
    ASSERT_TRUE(local);
    // These look-ups by role name no account, so they count on the local account's folders being
    // the ones found. The imap account is added further down, after they have run, and its folder
    // has no role.
    const auto inbox = value("SELECT id FROM folders WHERE role='inbox'");
    const auto archive = value("SELECT id FROM folders WHERE role='archive'");
    const auto outbox = value("SELECT id FROM folders WHERE role='outbox'");
    const LocalId a = message(local->value(), inbox);
    const LocalId b = message(local->value(), inbox, std::nullopt, "other");
    // Drops whatever seeding announced, so that the next call returns the move's changes alone.
    announced();

    // The ids come out of order and with b twice. One move must still give one change whose ids
    // are ascending and distinct: {b, a, b} becomes {a, b}.
    ASSERT_TRUE(move_local_messages(store(), std::vector{b, a, b}, LocalId(archive)));
    EXPECT_EQ(folder_of(a), archive);
    EXPECT_EQ(folder_of(b), archive);
    auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].ids, (std::vector<LocalId>{a, b}));
    // Two, not three: the repeated b is counted once in the folder's stored total.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(archive)), 2);

    // Already there: nothing written, nothing announced.
    ASSERT_TRUE(move_local_messages(store(), std::vector{a}, LocalId(archive)));
    EXPECT_TRUE(announced().empty());

    // A message of a second account, used below to show that one foreign id refuses a whole batch.
    const LocalId imap(add_account("imap"));
    const auto imap_folder = add_folder(imap.value(), std::nullopt, false, "X");
    const LocalId foreign = message(imap.value(), imap_folder, "r1", "foreign");
    struct Case {
        std::string name;
        std::vector<LocalId> ids;
        std::int64_t target;
        StoreErrorKind kind;
        std::string_view text;
    };
    // The oversized case repeats the single id a, so the limit applies to the list as given,
    // before duplicates are dropped. In the server account case the message is local and the
    // target folder alone is the reason for the refusal.
    const std::vector<Case> cases{
        {"no ids", {}, archive, StoreErrorKind::Invalid, contracts::kWholeSelectionSize},
        {"more than a whole selection", std::vector<LocalId>(kMaxSelectionMessages + 1, a), archive,
         StoreErrorKind::Invalid, contracts::kWholeSelectionSize},
        {"server account", {a}, imap_folder, StoreErrorKind::Unsupported, texts::kRemoteMovesNotDurable},
        {"outbox", {a}, outbox, StoreErrorKind::Invalid, texts::kOrdinaryFolderRequired},
        {"message of another account", {a, foreign}, inbox, StoreErrorKind::Forbidden, ""},
        {"missing folder", {a}, 999999, StoreErrorKind::NotFound, ""},
    };
    for (const auto& c : cases) {
        auto result = move_local_messages(store(), c.ids, LocalId(c.target));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
    EXPECT_EQ(folder_of(a), archive);  // the refused batch with another account's message moved nothing

    // A draft object in the sidecar is what marks b as a managed draft. It is added after the
    // successful move, because from here on b can no longer be moved.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft',json_object('version',1,'revision',0)) WHERE id=?1", {b});
    auto draft = move_local_messages(store(), std::vector{b}, LocalId(inbox));
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().text(), texts::kActiveDraftOrTransfer);
    // Run last, so that it covers the completed move, the empty one and the refusals together.
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageMovesTest, FolderActionListsMembersAndRefusesHugeFolders) {
    const auto account = add_account("imap");
    const auto folder = add_folder(account, std::nullopt, false, "F");
    const auto other = add_folder(account, std::nullopt, false, "G");
    const LocalId own = message(account, folder, "1");
    const LocalId labelled = message(account, other, "2", "two");
    // This message lives in the other folder and belongs to the listed one through its label row
    // only.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {labelled, folder});
    // With own read, the unread listing must hold the labelled message alone, which shows that the
    // filter reaches members by label too.
    run("UPDATE messages SET seen=1 WHERE id=?1", {own});
    // The last argument chooses between the whole folder (false) and its unread messages (true).
    auto all = list_folder_action_messages(store(), LocalId(folder), false);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<LocalId>{own, labelled}));
    auto unread = list_folder_action_messages(store(), LocalId(folder), true);
    ASSERT_TRUE(unread);
    EXPECT_EQ(*unread, std::vector<LocalId>{labelled});

    // The folder's virtual flag is set here, and listing it for an action is refused, even though
    // it is empty.
    const auto virtual_folder = add_folder(account, "outbox", true, std::nullopt);
    auto refused = list_folder_action_messages(store(), LocalId(virtual_folder), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Forbidden);

    // As many members as a whole selection takes pass, one more fails.
    const auto big = add_folder(account, std::nullopt, false, "Big");
    // One recursive statement stores the rows in bulk. The counter starts at 1 and stops at ?3,
    // which gives one row fewer than the limit; they share the thread with the lowest id, so no
    // threads have to be made for them.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?3) INSERT INTO messages(account_id,"
        "folder_id,remote_id,received_at,from_json,to_json,cc_json,bcc_json,reply_to_json,keywords_json,"
        "attachments_json,subject,snippet,thread_id) SELECT ?1,?2,'b'||i,0,'[]','[]','[]','[]','[]','[]','[]','','',"
        "(SELECT min(id) FROM threads) FROM n",
        {account, big, static_cast<std::int64_t>(kMaxFolderActionMessages - 1)});
    // The label brings the folder to exactly the limit: limit - 1 messages of its own plus one
    // member from another folder. Both kinds therefore count towards it.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {own, big});
    auto full = list_folder_action_messages(store(), LocalId(big), false);
    ASSERT_TRUE(full) << to_string(full.error());
    EXPECT_EQ(full->size(), kMaxFolderActionMessages);
    // One member more, limit + 1, and the listing is refused as a whole instead of being cut
    // short.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {labelled, big});
    auto over = list_folder_action_messages(store(), LocalId(big), false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), texts::kFolderActionTooLarge);
}

TEST_F(MessageMovesTest, DeletionHidesRowsUnderOneOperationPerAccount) {
    const auto first = add_account("imap");
    const auto second = add_account("ews");
    const auto f1 = add_folder(first, std::nullopt, false, "F");
    const auto f1b = add_folder(first, std::nullopt, false, "F2");
    const auto f2 = add_folder(second, std::nullopt, false, "G");
    // a and twin carry the same remote id in two folders of one account, so deleting a on the
    // server concerns both local rows.
    const LocalId a = message(first, f1, "same");
    const LocalId twin = message(first, f1b, "same", "twin");  // another local row of the same server message
    const LocalId b = message(second, f2, "b", "b");
    announced();

    // Given as second account, first account, first account again; the returned accounts come back
    // distinct and ascending.
    auto accounts = delete_messages(store(), std::vector{b, a, a});
    ASSERT_TRUE(accounts) << to_string(accounts.error());
    EXPECT_EQ(*accounts, (std::vector<LocalId>{LocalId(first), LocalId(second)}));
    // One operation is queued per account, in account order. The first account's payload has two
    // entries for the remote id \"same\", the second's has one, and the null revisions show that
    // these rows have none stored.
    EXPECT_EQ(text(db(), "SELECT group_concat(account_id||':'||kind||':'||payload_json,'|') FROM (SELECT * FROM local_ops "
                         "ORDER BY id)"),
              std::to_string(first) + ":\"Delete\":[{\"account_id\":\"" + std::to_string(first) +
                  "\",\"remote_id\":\"same\",\"remote_rev\":null},{\"account_id\":\"" + std::to_string(first) +
                  "\",\"remote_id\":\"same\",\"remote_rev\":null}]|" + std::to_string(second) +
                  ":\"Delete\":[{\"account_id\":\"" + std::to_string(second) +
                  "\",\"remote_id\":\"b\",\"remote_rev\":null}]");
    // Three rows are hidden although two distinct ids were passed: a, b and the twin that was not
    // named.
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), 3);
    // The twin waits for the same operation as a, so the two rows share one outcome.
    EXPECT_EQ(value("SELECT pending_purge FROM messages WHERE id=" + std::to_string(twin.value())),
              value("SELECT pending_purge FROM messages WHERE id=" + std::to_string(a.value())));
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 4u);
    // Per account, ascending: its folders, then its messages, neither with ids.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Indexes 0 and 1 belong to the first account, 2 and 3 to the second; even ones are folder
        // changes and odd ones message changes. Index 2, for example, is the second account's
        // folder change.
        EXPECT_EQ(changes[i].account_id, LocalId(i < 2 ? first : second));
        EXPECT_EQ(changes[i].kind, (i % 2 == 0 ? ChangeKind::Folders : ChangeKind::Messages));
        EXPECT_EQ(changes[i].action, ChangeAction::Changed);
        EXPECT_TRUE(changes[i].ids.empty());
    }
    expect_blob_refs_match_holders(db());

    // A row that already waits for its purge is refused, so a repeated request cannot queue a
    // second operation for it.
    auto again = delete_messages(store(), std::vector{a});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kDraftQueuedOrDiscarded);
}

TEST_F(MessageMovesTest, ASendResultChangeNamesItsOperation) {
    const auto account = add_account("imap");
    // Clears what adding the account announced; the size check below depends on it.
    announced();
    publish_send_result_change(store(), LocalId(account), LocalId(42));
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Submissions);
    EXPECT_EQ(changes[0].action, ChangeAction::Changed);
    EXPECT_EQ(changes[0].account_id, LocalId(account));
    EXPECT_EQ(changes[0].folder_id, std::nullopt);
    // The id in the change is the operation's, 42, and not that of a message. No such operation is
    // stored here: the change is published from the arguments alone.
    EXPECT_EQ(changes[0].ids, std::vector<LocalId>{LocalId(42)});
}

TEST_F(MessageMovesTest, DeletionRefusals) {
    const auto imap = add_account("imap");
    const auto pop = add_account("pop3");
    const auto gmail = add_account("gmail");
    const auto imap_folder = add_folder(imap, std::nullopt, false, "F");
    const LocalId in_transfer = message(imap, imap_folder, "t");
    // The job row is stored before the message is pointed at it, so in_flight_job_id names a job
    // that exists.
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) VALUES(77,'\"MoveMessages\"','{}',"
        "'{}','running',0,0)");
    run("UPDATE messages SET in_flight_job_id=77 WHERE id=?1", {in_transfer});
    const LocalId draft = message(imap, imap_folder, "d", "draft");
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft',json_object('version',1,'revision',0)) WHERE id=?1", {draft});
    const LocalId pop_message = message(pop, add_folder(pop, "inbox", false, "INBOX"), "p", "pop");
    const auto gmail_inbox = add_folder(gmail, "inbox", false, "INBOX");
    const auto gmail_trash = add_folder(gmail, "trash", false, "TRASH");
    // Starts in the Gmail inbox with no label in the trash, which is the state the refusal below
    // needs.
    const LocalId gmail_message = message(gmail, gmail_inbox, "g", "gmail");
    struct Case {
        std::string name;
        LocalId id;
        StoreErrorKind kind;
        std::string_view text;
    };
    // One message per reason, each otherwise ordinary, so that a refusal can come from that reason
    // only.
    const std::vector<Case> cases{
        {"in transfer", in_transfer, StoreErrorKind::Conflict, texts::kMessageInTransfer},
        {"managed draft", draft, StoreErrorKind::Unsupported, texts::kDeleteDraftsInComposer},
        {"pop3", pop_message, StoreErrorKind::Unsupported, texts::kRemoteDeletionProvider},
        {"gmail outside trash", gmail_message, StoreErrorKind::Forbidden, ""},
    };
    for (const auto& c : cases) {
        auto result = delete_messages(store(), std::vector{c.id});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
    // The trash label is enough to allow the deletion: the message's own folder_id is still the
    // inbox.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {gmail_message, gmail_trash});
    EXPECT_TRUE(delete_messages(store(), std::vector{gmail_message}));

    // This settings key, ending in the account's id, marks the account as being removed. It is
    // written after the other imap cases, which would otherwise have met this refusal as well.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'true')", {imap});
    const LocalId plain = message(imap, imap_folder, "plain", "plain");
    auto departing = delete_messages(store(), std::vector{plain});
    ASSERT_FALSE(departing);
    EXPECT_EQ(departing.error().text(), texts::kAccountBeingRemoved);
    // Covers the three refused imap deletions together: the message in transfer, the draft and the
    // plain one queued nothing.
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE account_id=" + std::to_string(imap)), 0);
}

}  // namespace message_moves_test
}  // namespace quillpost::store::testing
