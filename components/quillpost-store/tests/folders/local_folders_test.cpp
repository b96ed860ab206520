/*
 * Runs the store's folder calls against a fixture database and then reads the rows back with plain
 * SQL, so both the returned values and the stored state are checked. Most tests start from the
 * local account with its six default folders and add further folders by parent id. Changes are
 * read through announced(), which hands out only what was announced since the previous read, so a
 * test that counts changes first has to drain those of its own set-up. Refusals are compared by
 * text constant or by error kind.
 */
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/contracts/texts.hpp"

#include "../accounts/account_fixture.hpp"
#include "../mail/message_builders.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/shared_subscription.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace local_folders_test {

using contracts::FolderRole;
using contracts::LocalId;

class LocalFoldersTest : public AccountFixture {
  protected:
    // Can be called repeatedly in one test, because ensuring the account again returns the same
    // id. A failure is recorded without stopping the test, and the caller then gets a default
    // LocalId.
    LocalId local_account() {
        auto id = ensure_local_account(store(), {});
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(LocalId());
    }
    // An empty parent puts the folder at the top level. EXPECT is used because the ASSERT macros
    // return without a value and so do not compile in a function that returns one.
    LocalId create(LocalId account, std::optional<LocalId> parent, std::string_view name) {
        auto folder = create_local_folder(store(), account, parent, name);
        EXPECT_TRUE(folder) << name << ": " << to_string(folder.error());
        return folder ? folder->id : LocalId();
    }
    // Reads the stored path rather than a returned record, so a rename is judged by what it wrote
    // to the table.
    std::string path_of(LocalId folder) {
        return text(db(), "SELECT full_path FROM folders WHERE id=" + std::to_string(folder.value()));
    }
};

TEST_F(LocalFoldersTest, LocalAccountIsCreatedOnceWithItsDefaultRows) {
    contracts::CapabilitySet capabilities;
    capabilities.mail = true;
    auto first = ensure_local_account(store(), capabilities);
    ASSERT_TRUE(first) << to_string(first.error());
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Accounts);
    EXPECT_EQ(changes[0].ids, std::vector<LocalId>{*first});
    // This call passes an empty capability set on purpose. The mail capability read below is still
    // 1, so ensuring an existing account must not overwrite what the first call stored.
    auto again = ensure_local_account(store(), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(announced().empty());

    // In SQL, joining with NULL gives NULL, so the two adjacent bars also prove that the email is
    // an empty string and not NULL.
    EXPECT_EQ(text(db(), "SELECT display_name||'|'||email||'|'||colour||'|'||settings_json||'|'||status FROM accounts"),
              "Local Folders||#185b94|{}|connected");
    EXPECT_EQ(value("SELECT json_extract(capabilities_json,'$.mail') FROM accounts"), 1);
    // Each entry reads role=name@remote_id/full_path, and ordering by id pins the order of
    // creation too. A default folder has its role as remote id, while a folder made later gets its
    // own number.
    EXPECT_EQ(text(db(), "SELECT group_concat(role||'='||name||'@'||remote_id||'/'||full_path, ',') FROM "
                         "(SELECT * FROM folders ORDER BY id)"),
              "inbox=Inbox@inbox/Inbox,drafts=Drafts@drafts/Drafts,sent=Sent@sent/Sent,trash=Trash@trash/Trash,"
              "archive=Archive@archive/Archive,outbox=Outbox@outbox/Outbox");
    // The trailing 1 is is_default: the name, the colour, the remote id "calendar" and the flag
    // are joined without separators.
    EXPECT_EQ(text(db(), "SELECT name||colour||remote_id||is_default FROM calendars"), "Calendar#185b94calendar1");
    EXPECT_EQ(text(db(), "SELECT name||remote_id||is_default FROM addressbooks"), "Contactscontacts1");
    // The folder ids come from the folder sequence, so later folders never reuse them.
    EXPECT_EQ(text(db(), "SELECT value_json FROM settings WHERE key='internal.folder_sequence'"),
              std::to_string(value("SELECT max(id) FROM folders")));
}

TEST_F(LocalFoldersTest, FolderNamesAreChecked) {
    const auto account = local_account();
    // The refused names are blank ones, one with the path separator, one with a tab, one with the
    // control character U+0085 (bytes C2 85) and one that ends after the first byte of a two-byte
    // UTF-8 sequence. Plain non-ASCII letters pass.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"   ", false},  {"a/b", false},       {"tab\there", false}, {"next\xC2\x85line", false},
                 {"", false},     {" Projects ", true}, {"Ünïcode", true},    {"\xC3", false}};
    for (const auto& c : cases) {
        auto folder = create_local_folder(store(), account, std::nullopt, c.name);
        EXPECT_EQ(folder.has_value(), c.accepted) << c.name;
        if (!folder) {
            EXPECT_EQ(folder.error().text(), texts::kFolderNameInvalid);
        }
    }
    // Outer spaces are kept, not trimmed, in the stored path, although a name made only of spaces
    // is refused.
    EXPECT_EQ(text(db(), "SELECT full_path FROM folders WHERE name LIKE '%Projects%'"), " Projects ");
    // Default folders have a role and are refused with a different text, so the query picks a
    // folder without one to reach the name check.
    auto renamed = rename_local_folder(store(), LocalId(value("SELECT id FROM folders WHERE role IS NULL LIMIT 1")),
                                       "x/y");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().text(), texts::kFolderNameInvalid);
}

TEST_F(LocalFoldersTest, CreationBuildsPathsAndRefusesDuplicatesAndVirtualParents) {
    const auto account = local_account();
    const auto top = create(account, std::nullopt, "Projects");
    auto child = create_local_folder(store(), account, top, "2026");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->full_path, "Projects/2026");
    // A created folder has no server behind it, so its own id in decimal serves as remote id.
    EXPECT_EQ(child->remote.remote_id, std::to_string(child->id.value()));
    EXPECT_EQ(child->parent_id, top);
    EXPECT_FALSE(child->role);
    // The list also holds the changes from creating the account and the parent, so only the last
    // entry is tied to the child.
    const auto changes = announced();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().folder_id, child->id);
    EXPECT_EQ(changes.back().kind, ChangeKind::Folders);

    auto twice = create_local_folder(store(), account, std::nullopt, "Projects");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), texts::kFolderExists);
    // Sibling names are compared by case: "projects" may stand beside "Projects".
    EXPECT_TRUE(create_local_folder(store(), account, std::nullopt, "projects"));

    // ensure_outbox_folder takes a database handle rather than the store, so it runs inside a
    // write transaction and its id is passed out through both callbacks.
    auto outbox = read_with(store(), [&](sqlite3&) -> std::expected<LocalId, StoreError> {
        return write_transaction(store(), [&](sqlite3& db, std::vector<StoreChange>&) {
            return ensure_outbox_folder(db, account);
        });
    });
    ASSERT_TRUE(outbox);
    auto under_virtual = create_local_folder(store(), account, *outbox, "Queued");
    ASSERT_FALSE(under_virtual);
    EXPECT_EQ(under_virtual.error().text(), texts::kVirtualParentFolder);

    // The parent exists but belongs to the local account. A parent is looked up within the given
    // account, so the result is NotFound.
    const auto other = add_account();
    auto foreign_parent = create_local_folder(store(), LocalId(other), top, "x");
    ASSERT_FALSE(foreign_parent);
    EXPECT_EQ(foreign_parent.error().kind(), StoreErrorKind::NotFound);
}

struct RenameCase {
    const char* name;
    const char* renamed;  // which folder: by its path before the rename
    const char* new_name;
    // Empty when the rename must succeed; otherwise the exact text of the refusal.
    std::optional<std::string_view> refusal;
    // Folders left out of this list are not checked for that case.
    std::vector<std::pair<const char*, const char*>> paths;  // path before, path after
};

TEST_F(LocalFoldersTest, RenamesRewriteEveryDescendantPath) {
    // P2 begins with the same letter as P but is no descendant, so matching on the bare prefix
    // without the slash would wrongly rewrite it. In the multibyte case "Ä/Ö" has 3 characters but
    // 5 bytes, and an offset counted in one unit and applied in the other would cut "/Ü" in the
    // wrong place.
    const RenameCase cases[] = {
        {"top level",
         "P",
         "Q",
         std::nullopt,
         {{"P", "Q"}, {"P/A", "Q/A"}, {"P/A/B", "Q/A/B"}, {"P2", "P2"}, {"P2/A", "P2/A"}, {"Ä", "Ä"}}},
        {"middle level",
         "P/A",
         "Änderung",
         std::nullopt,
         {{"P", "P"}, {"P/A", "P/Änderung"}, {"P/A/B", "P/Änderung/B"}, {"P2/A", "P2/A"}}},
        {"below a multibyte parent", "Ä/Ö", "O", std::nullopt, {{"Ä/Ö", "Ä/O"}, {"Ä/Ö/Ü", "Ä/O/Ü"}, {"Ä", "Ä"}}},
        {"onto its own name", "P", "P", std::nullopt, {{"P", "P"}, {"P/A/B", "P/A/B"}}},
        {"onto a sibling", "P", "P2", texts::kFolderExists, {{"P", "P"}, {"P/A", "P/A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folders of the previous case, which would otherwise make the creations below
        // fail as duplicates. The default folders have roles and stay.
        run("DELETE FROM folders WHERE role IS NULL");
        const auto account = local_account();
        std::map<std::string, LocalId> by_path;
        // Parents must come before their children, since by_path.at throws for a path not yet
        // created.
        for (const char* path : {"P", "P/A", "P/A/B", "P2", "P2/A", "Ä", "Ä/Ö", "Ä/Ö/Ü"}) {
            const std::string p(path);
            // For "P/A/B" the last slash is at index 3, giving the parent "P/A" and the name "B".
            // "P" has no slash and becomes a top-level folder.
            const auto slash = p.rfind('/');
            const std::optional<LocalId> parent =
                slash == std::string::npos ? std::nullopt : std::optional<LocalId>(by_path.at(p.substr(0, slash)));
            by_path[p] = create(account, parent, slash == std::string::npos ? p : p.substr(slash + 1));
        }
        // Drops the changes announced by the set-up, so the counts below concern the rename alone.
        announced();
        auto renamed = rename_local_folder(store(), by_path.at(c.renamed), c.new_name);
        if (c.refusal) {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error().text(), *c.refusal);
            EXPECT_TRUE(announced().empty());
        } else {
            ASSERT_TRUE(renamed) << to_string(renamed.error());
            const auto changes = announced();
            ASSERT_EQ(changes.size(), 1u);
            // One change naming only the renamed folder is announced, even when the paths of its
            // descendants were rewritten too. Renaming a folder to its own name also announces it.
            EXPECT_EQ(changes[0].ids, std::vector<LocalId>{by_path.at(c.renamed)});
        }
        // The map still has the old paths as keys, but ids do not change in a rename, so each old
        // path leads to the row that now holds the new one.
        for (const auto& [before, after] : c.paths) EXPECT_EQ(path_of(by_path.at(before)), after) << before;
    }
}

TEST_F(LocalFoldersTest, RoleFoldersStayAndOnlyEmptyFoldersGo) {
    const auto account = local_account();
    const LocalId inbox(value("SELECT id FROM folders WHERE role='inbox'"));
    auto rename = rename_local_folder(store(), inbox, "Post");
    ASSERT_FALSE(rename);
    EXPECT_EQ(rename.error().text(), texts::kRoleFolderRename);
    auto remove = delete_local_folder(store(), inbox);
    ASSERT_FALSE(remove);
    EXPECT_EQ(remove.error().text(), contracts::kRoleFolderDelete);

    const auto parent = create(account, std::nullopt, "Parent");
    const auto leaf = create(account, parent, "Leaf");
    const auto full = create(account, std::nullopt, "Full");
    ASSERT_TRUE(insert_test_message(db(), account.value(), full.value(), TestMessage{}));
    // One folder is held by a subfolder and the other by a message. Either is enough to refuse
    // deletion, with the same text.
    for (auto folder : {parent, full}) {
        auto refused = delete_local_folder(store(), folder);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kFolderNotEmpty);
    }
    ASSERT_TRUE(delete_local_folder(store(), leaf));
    const auto changes = announced();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().action, ChangeAction::Removed);
    // The freed id is never handed out again.
    const auto next = create(account, std::nullopt, "Next");
    EXPECT_GT(next.value(), leaf.value());
    auto missing = delete_local_folder(store(), leaf);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(LocalFoldersTest, ListingFollowsAccountOrderSharingAndRoleRank) {
    const auto local = local_account();
    const auto server = add_account();
    const auto marked = add_account();
    // The rows go in out of order, so the expected list cannot arise from insertion order.
    run("INSERT INTO folders(account_id,name,full_path,role) VALUES(?1,'zeta','zeta',NULL),(?1,'Alpha','Alpha',NULL),"
        "(?1,'Junk','Junk','junk'),(?1,'Sent','Sent','sent'),(?1,'Inbox','Inbox','inbox'),"
        "(?1,'All','All','all')",
        {server});
    // This folder has the inbox role but is shared. It must come after the account's own folders,
    // even those without a role.
    run("INSERT INTO folders(account_id,name,full_path,role,is_shared,owner) VALUES(?1,'Boss','Boss','inbox',1,'b')",
        {server});
    // Enforcement is switched off so that pending_purge can hold 99, a number for which this test
    // creates no row.
    run("PRAGMA foreign_keys=OFF");
    run("INSERT INTO folders(account_id,name,full_path,pending_purge) VALUES(?1,'Purged','Purged',99)", {server});
    run("INSERT INTO folders(account_id,name,full_path) VALUES(?1,'Hidden','Hidden')", {marked});
    mark_for_removal(marked);
    auto folders = list_folder_records(store(), std::nullopt);
    ASSERT_TRUE(folders) << to_string(folders.error());
    std::vector<std::string> names;
    for (const auto& folder : *folders) names.push_back(folder.name);
    // The server account comes before the local one, although the local one was created first.
    // Within the server account, role folders lead, then those without a role by name, then the
    // shared one. The folder awaiting purge and the one in the account marked for removal are
    // absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Inbox", "Sent", "Junk", "All", "Alpha", "zeta", "Boss",
                                                "Inbox", "Drafts", "Sent", "Trash", "Archive", "Outbox"}));
    // Asking directly for the account marked for removal gives an empty list, not an error.
    auto one = list_folder_records(store(), LocalId(marked));
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->empty());
    auto local_only = list_folder_records(store(), local);
    ASSERT_TRUE(local_only);
    EXPECT_EQ(local_only->size(), 6u);

    // The revision in the reference takes no part in the lookup, so an arbitrary one still finds
    // the folder.
    auto by_remote = get_folder_by_remote_id(store(), contracts::RemoteRef{local, "drafts", "any revision"});
    ASSERT_TRUE(by_remote);
    EXPECT_EQ(by_remote->role, FolderRole::Drafts);
    // The same remote id under another account is not found: the account is part of the key.
    auto unknown = get_folder_by_remote_id(store(), contracts::RemoteRef{LocalId(server), "drafts", std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(LocalFoldersTest, SubscriptionCoversEveryFolderOfTheOwner) {
    const auto account = add_account();
    run("INSERT INTO folders(account_id,name,full_path,is_shared,owner,is_subscribed,sync_token) VALUES"
        "(?1,'a','a',1,'Boss@Example.ORG',0,'t1'),(?1,'b','b',1,'Boss@Example.ORG',0,'t2'),"
        "(?1,'c','c',1,'other',0,'t3'),(?1,'d','d',0,NULL,1,'t4')",
        {account});
    const LocalId a(value("SELECT id FROM folders WHERE name='a'"));
    // Subscribing through one folder reaches both folders of that owner and clears their sync
    // tokens. The other owner's folder and the account's own one keep both values.
    ASSERT_TRUE(set_folder_subscription(store(), a, true));
    EXPECT_EQ(text(db(), "SELECT group_concat(name||is_subscribed||coalesce(sync_token,'-'),',') FROM "
                         "(SELECT * FROM folders ORDER BY name)"),
              "a1-,b1-,c0t3,d1t4");
    // The setting's key carries the owner in lower case, although the folder rows hold it in mixed
    // case.
    EXPECT_EQ(text(db(), "SELECT value_json FROM settings WHERE key='mail.shared_sync." + std::to_string(account) +
                             ".boss@example.org'"),
              "true");
    // Gives the folder a token again, to show that unsubscribing clears the flag but leaves the
    // token alone.
    run("UPDATE folders SET sync_token='kept' WHERE name='b'");
    ASSERT_TRUE(set_folder_subscription(store(), a, false));
    EXPECT_EQ(text(db(), "SELECT sync_token||is_subscribed FROM folders WHERE name='b'"), "kept0");
    // The folder exists but is not shared, which counts as NotFound here.
    auto not_shared =
        set_folder_subscription(store(), LocalId(value("SELECT id FROM folders WHERE name='d'")), true);
    ASSERT_FALSE(not_shared);
    EXPECT_EQ(not_shared.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(LocalFoldersTest, RemovingASettingIsQuietAboutMissingKeys) {
    run("INSERT INTO settings(key,value_json) VALUES('some.key','1')");
    ASSERT_TRUE(remove_setting(store(), "some.key"));
    // The second call finds no row and must still succeed.
    ASSERT_TRUE(remove_setting(store(), "some.key"));
    EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key='some.key'"), 0);
}

}  // namespace local_folders_test
}  // namespace quillpost::store::testing

namespace quillpost::store::testing {
namespace local_folders_test {

TEST_F(LocalFoldersTest, PendingPurgeReferencesSkipRowsWithoutServerIds) {
    const auto account = add_account();
    run("PRAGMA foreign_keys=OFF");
    // With purge 7, a and c qualify. b has no remote id to refer to, and d belongs to purge 8.
    run("INSERT INTO folders(account_id,name,full_path,remote_id,remote_rev,pending_purge) VALUES"
        "(?1,'a','a','ra','1',7),(?1,'b','b',NULL,NULL,7),(?1,'c','c','rc',NULL,7),(?1,'d','d','rd',NULL,8)",
        {account});
    auto refs = list_pending_purge_remote_refs(db(), LocalId(account), LocalId(7), PurgeTable::Folders);
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->size(), 2u);
    EXPECT_EQ((*refs)[0], (contracts::RemoteRef{LocalId(account), "ra", std::string("1")}));
    // A NULL revision does not exclude a row; it becomes an empty optional.
    EXPECT_EQ((*refs)[1], (contracts::RemoteRef{LocalId(account), "rc", std::nullopt}));
    // The same purge number is looked up in the chosen table only, and no matching rows means an
    // empty list rather than an error.
    auto none = list_pending_purge_remote_refs(db(), LocalId(account), LocalId(7), PurgeTable::Messages);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace local_folders_test
}  // namespace quillpost::store::testing
