/*
 * Tests how a folder list from the server is merged into the stored tree. Each test builds
 * RemoteFolder values with folder(), passes them to apply_remote_folder_tree() through apply(),
 * and reads the result from the tables and from the announced changes. The list is checked as a
 * whole before anything is written, matched to stored rows by remote id, and written only where it
 * differs. Two special paths follow: the stored sync choice for shared folders, and the rewrite of
 * old JMAP ids to prefixed ones, which waits for pending work.
 */
#include "quillpost/store/folders/folder_tree.hpp"

#include "../accounts/account_fixture.hpp"
#include "../mail/message_builders.hpp"
#include "../mail/write_counter.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace folder_tree_test {

using contracts::FolderRole;
using contracts::LocalId;
using contracts::RemoteFolder;
using contracts::RemoteRef;

class FolderTreeTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        account_ = LocalId(add_account("imap"));
    }

    // The remote id doubles as the name, and the path holds just the direct parent: folder("B",
    // "A") gets "A/B" even if A has a parent itself. Tests change the returned value where they
    // need something else.
    RemoteFolder folder(std::string remote_id, std::optional<std::string> parent = std::nullopt) {
        RemoteFolder f;
        f.remote = RemoteRef{account_, remote_id, std::nullopt};
        f.name = remote_id;
        f.full_path = parent ? *parent + "/" + remote_id : remote_id;
        if (parent) f.parent = RemoteRef{account_, *parent, std::nullopt};
        return f;
    }

    std::expected<std::vector<contracts::Folder>, StoreError> apply(const std::vector<RemoteFolder>& list) {
        return apply_remote_folder_tree(store(), account_, list);
    }
    // Gives "-" both for a folder at the top level and for one that is not stored, so "-" alone
    // does not prove that the folder exists.
    std::string parent_of(std::string_view remote_id) {
        return text(db(), "SELECT coalesce((SELECT p.remote_id FROM folders f LEFT JOIN folders p ON p.id=f.parent_id "
                          "WHERE f.remote_id='" + std::string(remote_id) + "'),'-')");
    }

    LocalId account_;
};

TEST_F(FolderTreeTest, StoresTheTreeOnceAndAnUnchangedListWritesNothing) {
    auto inbox = folder("INBOX");
    inbox.role = FolderRole::Inbox;
    auto child = folder("INBOX.Lists", "INBOX");  // listed before nothing: the child may come first as well
    auto shared = folder("Other.Inbox");
    shared.is_shared = true;
    shared.owner = "Boss@Example.org";
    shared.shared_role = FolderRole::Inbox;
    shared.can_submit = true;
    auto all = folder("All");
    all.is_virtual = true;
    // The child stands before its parent, so parents have to be resolved from the complete list
    // and not from the folders handled so far.
    std::vector<RemoteFolder> list{child, inbox, shared, all};

    auto stored = apply(list);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 3u);  // the virtual folder is stored but not listed
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE remote_id='All' AND is_virtual=1"), 1);
    EXPECT_EQ(parent_of("INBOX.Lists"), "INBOX");
    EXPECT_EQ(parent_of("INBOX"), "-");
    EXPECT_EQ(text(db(), "SELECT role||'|'||coalesce(shared_role,'')||'|'||can_submit FROM folders WHERE remote_id='INBOX'"),
              "inbox||1");
    EXPECT_EQ(text(db(), "SELECT shared_role||'|'||owner||'|'||is_shared||'|'||can_submit FROM folders "
                         "WHERE remote_id='Other.Inbox'"),
              "inbox|Boss@Example.org|1|1");
    // Reading the announcements also empties them, which is why later steps can expect none or
    // exactly one. The single change names four ids, the virtual folder's among them, although the
    // returned list has three.
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Folders);
    EXPECT_EQ(changes[0].ids.size(), 4u);
    EXPECT_EQ(changes[0].account_id, account_);
    // Ids come from the folder sequence.
    EXPECT_EQ(text(db(), "SELECT value_json FROM settings WHERE key='internal.folder_sequence'"),
              std::to_string(value("SELECT max(id) FROM folders")));

    // The writer's change counter also moves when a row is rewritten with equal values, so equal
    // counts show that no row was written at all.
    const auto before = writer_total_changes(store());
    auto again = apply(list);
    ASSERT_TRUE(again);
    EXPECT_EQ(writer_total_changes(store()), before);
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(*again, *stored);
}

TEST_F(FolderTreeTest, ChangesOnlyWhatDiffersAndKeepsUnlistedFolders) {
    ASSERT_TRUE(apply({folder("A"), folder("B", "A"), folder("C")}));
    const auto id_of_b = value("SELECT id FROM folders WHERE remote_id='B'");
    // These two values are local state that the server list does not carry. They must survive the
    // update of B, as must its row id, which other rows refer to.
    run("UPDATE folders SET sync_token='t1', unread_count=3 WHERE remote_id='B'");
    announced();

    auto moved = folder("B");  // to the top level, renamed, with fewer rights
    moved.name = "Bee";
    moved.can_delete = false;
    moved.remote.remote_rev = "7";
    // C is left out of this list and still has its row afterwards: absence from a list is not
    // taken as a deletion.
    auto stored = apply({folder("A"), moved});
    ASSERT_TRUE(stored) << to_string(stored.error());
    EXPECT_EQ(value("SELECT id FROM folders WHERE remote_id='B'"), id_of_b);
    EXPECT_EQ(parent_of("B"), "-");
    EXPECT_EQ(text(db(), "SELECT name||'|'||can_delete||'|'||remote_rev||'|'||sync_token||'|'||unread_count FROM folders "
                         "WHERE remote_id='B'"),
              "Bee|0|7|t1|3");
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE remote_id='C'"), 1);
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(FolderTreeTest, RefusesBadListsBeforeWriting) {
    // deep(3) gives d0, d1 under d0 and d2 under d1, so the argument is the number of folders in
    // the chain.
    auto deep = [&](std::size_t depth) {
        std::vector<RemoteFolder> chain{folder("d0")};
        for (std::size_t i = 1; i < depth; ++i) chain.push_back(folder("d" + std::to_string(i), "d" + std::to_string(i - 1)));
        return chain;
    };
    auto tabbed = folder("T");
    tabbed.name = "a\tb";
    auto unnamed = folder("U");
    unnamed.name.clear();
    auto foreign = folder("F");
    foreign.remote.account_id = LocalId(account_.value() + 1);
    // Its parent "A" is in the list, so the refusal comes from the parent's foreign account and
    // not from a missing parent.
    auto foreign_parent = folder("G", "A");
    foreign_parent.parent->account_id = LocalId(account_.value() + 1);
    auto loop_a = folder("A", "B");
    auto loop_b = folder("B", "A");
    auto self = folder("S", "S");

    struct Case {
        std::string name;
        std::vector<RemoteFolder> list;
        std::string_view text;
    };
    // Each case holds one defect, and the expected text tells which check caught it. Cycles and a
    // chain of 257 share one text, so the depth limit also ends the walk along parents.
    const std::vector<Case> cases{
        {"empty remote id", {folder("")}, texts::kRemoteRefInvalid},
        {"remote id of 4097 bytes", {folder(std::string(4097, 'x'))}, texts::kRemoteRefInvalid},
        {"control character in remote id", {folder("a\x7f")}, texts::kRemoteRefInvalid},
        {"other account", {foreign}, texts::kRemoteRefInvalid},
        {"parent of other account", {folder("A"), foreign_parent}, texts::kRemoteRefInvalid},
        {"tab in name", {tabbed}, texts::kInvalidServerFolder},
        {"empty name", {unnamed}, texts::kInvalidServerFolder},
        {"duplicate", {folder("A"), folder("A")}, texts::kInvalidServerFolder},
        {"missing parent", {folder("B", "A")}, texts::kServerFolderParentMissing},
        {"two-folder cycle", {loop_a, loop_b}, texts::kCyclicServerFolders},
        {"own parent", {self}, texts::kCyclicServerFolders},
        {"chain of 257", deep(257), texts::kCyclicServerFolders},
    };
    for (const auto& c : cases) {
        auto result = apply(c.list);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), StoreErrorKind::Invalid) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
    // Several lists contain valid folders too, such as A beside its duplicate, and not even those
    // were stored.
    EXPECT_EQ(value("SELECT count(*) FROM folders"), 0);

    // The largest accepted values: 256 levels, and below a remote id of 4096 bytes, each one less
    // than the refused case.
    ASSERT_TRUE(apply(deep(256)));
    EXPECT_TRUE(apply({folder(std::string(4096, 'y'))}));
}

TEST_F(FolderTreeTest, EmptyListChecksTheAccount) {
    // An empty list is accepted and changes nothing, but the account is still looked up: an
    // unknown one and a local one are refused below.
    auto stored = apply({});
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
    EXPECT_TRUE(announced().empty());

    auto missing = apply_remote_folder_tree(store(), LocalId(account_.value() + 50), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);

    const LocalId local(add_account("local"));
    auto refused = apply_remote_folder_tree(store(), local, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kServerSyncLocalAccount);
}

TEST_F(FolderTreeTest, SharedFoldersFollowTheOwnersSyncChoice) {
    auto shared = folder("Shared.Boss");
    shared.is_shared = true;
    shared.owner = "Boss@Example.org";
    auto unsubscribed = folder("Plain");
    unsubscribed.is_subscribed = false;
    ASSERT_TRUE(apply({shared, unsubscribed}));
    EXPECT_EQ(value("SELECT is_subscribed FROM folders WHERE remote_id='Shared.Boss'"), 1);
    EXPECT_EQ(value("SELECT is_subscribed FROM folders WHERE remote_id='Plain'"), 0);

    // The key holds the account id and the owner in lower case, although the folder reports the
    // owner with capitals. Without that folding the stored choice would not be found.
    run("INSERT INTO settings(key,value_json) VALUES('mail.shared_sync.'||?1||'.boss@example.org','false')", {account_});
    ASSERT_TRUE(apply({shared, unsubscribed}));
    // The server's list is the same as before, so the 0 comes from the setting, which overrides
    // the flag in the list.
    EXPECT_EQ(value("SELECT is_subscribed FROM folders WHERE remote_id='Shared.Boss'"), 0);

    // Valid JSON, but a string where a boolean is expected. It is reported as an error and not
    // read as either choice.
    run("UPDATE settings SET value_json='\"yes\"' WHERE key LIKE 'mail.shared_sync.%'");
    auto bad = apply({shared});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), StoreErrorKind::Json);
}

TEST_F(FolderTreeTest, JmapIdUpgradeWaitsForPendingWorkThenRewritesOnce) {
    ASSERT_TRUE(apply({folder("mbox-1"), folder("mbox-2", "mbox-1")}));
    run("UPDATE folders SET sync_token='s'");
    const auto mbox1 = value("SELECT id FROM folders WHERE remote_id='mbox-1'");
    TestMessage legacy;
    legacy.remote_id = "msg-9";
    ASSERT_TRUE(insert_test_message(db(), account_.value(), mbox1, legacy));
    // A failed operation still counts as pending work, because it may refer to the old ids; the
    // upgrade is refused until the state is "done".
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"SetFlags\"','{}','failed',0)",
        {account_});
    announced();

    // The form is j1, a length, that many characters and then the old id: the 2 is the length of
    // "u7", so mbox-1 becomes j1:2:u7:mbox-1.
    const std::string prefix = "j1:2:u7:";
    auto shared_only = folder(prefix + "x");
    shared_only.is_shared = true;
    ASSERT_TRUE(apply({shared_only}));  // a shared folder alone does not start the upgrade
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE remote_id LIKE 'j1:%' AND is_shared=0"), 0);

    const std::vector<RemoteFolder> upgraded{folder(prefix + "mbox-1"), folder(prefix + "mbox-2", prefix + "mbox-1")};
    auto refused = apply(upgraded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), texts::kJmapUpgradePendingWork);
    // Both tokens are still there, so the refusal came before any part of the upgrade was stored.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token='s'"), 2);

    run("UPDATE local_ops SET state='done'");
    announced();
    auto stored = apply(upgraded);
    ASSERT_TRUE(stored) << to_string(stored.error());
    // The folder is renamed in place and keeps its row id, so the message filed under it stays
    // attached.
    EXPECT_EQ(value("SELECT id FROM folders WHERE remote_id='" + prefix + "mbox-1'"), mbox1);
    // The tokens are cleared along with the rewrite, while the message's remote id gets the same
    // prefix as the folders.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 0);
    EXPECT_EQ(text(db(), "SELECT remote_id FROM messages"), prefix + "msg-9");
    EXPECT_EQ(parent_of(prefix + "mbox-2"), prefix + "mbox-1");
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(FolderTreeTest, MalformedJmapFormsAreOrdinaryIdentifiers) {
    ASSERT_TRUE(apply({folder("legacy")}));
    // The four forms fail in turn on a length of 5 for two characters, a length of zero, a length
    // that is no number, and a missing id after the owner part. Read as a prefix, one of them
    // would start the upgrade and rewrite "legacy".
    for (std::string id : {"j1:5:ab:x", "j1:0::x", "j1:x:ab:y", "j1:2:ab"}) {
        auto stored = apply({folder("legacy"), folder(id)});
        ASSERT_TRUE(stored) << id << ": " << to_string(stored.error());
        EXPECT_EQ(value("SELECT count(*) FROM folders WHERE remote_id='legacy'"), 1) << id;
    }
}

}  // namespace folder_tree_test
}  // namespace quillpost::store::testing
