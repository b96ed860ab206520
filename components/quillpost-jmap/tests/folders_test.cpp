/*
 * Builds Mailbox objects as JSON text, parses them, hands them to jmap_mailbox_folder and checks
 * the folder or the error that comes back. Account owns the parsed mailboxes, and its table()
 * indexes them by id so that the conversion can climb from a mailbox to its parents. The session
 * account passed in decides much of the result: kOwn gives plain paths and a role, while kTeam
 * puts the same kind of mailbox below virtual folders and reports its role as shared_role. The
 * last test covers parent chains that are too long, circular or broken.
 */
#include "folders.hpp"

#include <gtest/gtest.h>

#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace folders_test {

using contracts::FolderRole;
using contracts::JsonValue;
using contracts::LocalId;
using contracts::RemoteFolder;
using contracts::RemoteRef;

const LocalId kLocal(9);

// Mailbox objects as RFC 8621 section 2 shows them.
JsonValue mailbox(std::string id, std::string name, std::optional<std::string> parent = std::nullopt,
                  std::optional<std::string> role = std::nullopt, std::string rights = "") {
    // The arguments are spliced in without JSON escaping, so ids and names must not hold quotes or
    // backslashes. `rights` is raw member text for "myRights", and an absent parent or role is
    // sent as null, not left out.
    std::string text = R"({"id":")" + id + R"(","name":")" + name + R"(","parentId":)" +
                       (parent ? "\"" + *parent + "\"" : "null") + R"(,"role":)" +
                       (role ? "\"" + *role + "\"" : "null") +
                       R"(,"sortOrder":0,"totalEmails":3,"unreadEmails":1,"totalThreads":3,"unreadThreads":1,)"
                       R"("isSubscribed":true,"myRights":{)" +
                       rights + "}}";
    auto value = contracts::json::parse_json_value(text);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // has to return one.
    EXPECT_TRUE(value) << text;
    return *value;
}

// The table holds pointers into `mailboxes`, so call table() only once the vector is complete: a
// later push_back may move the values and leave the pointers dangling. The account must also
// outlive the table.
struct Account {
    std::vector<JsonValue> mailboxes;
    MailboxTable table() const {
        MailboxTable table;
        for (const auto& box : mailboxes) table.emplace(*box.find("id")->if_string(), &box);
        return table;
    }
};

const JmapSessionAccount kOwn{"A1", "me@example.test", true, false, false};
// The colon in "S:1" is deliberate: only the length in front of the account id tells where it ends
// in "j1:3:S:1:p".
const JmapSessionAccount kTeam{"S:1", "Team", false, false, false};

TEST(JmapMailboxFolders, OwnInbox) {
    Account account{{mailbox("m1", "Inbox", std::nullopt, "inbox")}};
    auto folder = jmap_mailbox_folder(kLocal, kOwn, account.table(), account.mailboxes[0]);
    ASSERT_TRUE(folder) << contracts::provider_error_message(folder.error());
    RemoteFolder expected;
    // The 2 is the length of "A1". Comparing the whole struct below also pins the fields not set
    // here to their defaults, among them the absent parent.
    expected.remote = RemoteRef{kLocal, "j1:2:A1:m1", std::nullopt};
    expected.name = "Inbox";
    expected.full_path = "Inbox";
    expected.role = FolderRole::Inbox;
    expected.is_subscribed = true;
    EXPECT_EQ(*folder, expected);
}

// "Work" has no parent of its own, so it hangs below the account's virtual folder, whose id has
// the prefix "jv" instead of "j1". "Projects" has a real parent and refers to it by an ordinary
// "j1" id.
TEST(JmapMailboxFolders, SharedAccountHangsBelowItsVirtualFolder) {
    Account account{{mailbox("w", "Work", std::nullopt, "archive", R"("mayReadItems":true,"maySetSeen":true)"),
                     mailbox("p", "Projects", "w", std::nullopt, R"("mayDelete":true,"mayReadItems":true)")}};
    auto work = jmap_mailbox_folder(kLocal, kTeam, account.table(), account.mailboxes[0]);
    auto projects = jmap_mailbox_folder(kLocal, kTeam, account.table(), account.mailboxes[1]);
    ASSERT_TRUE(work && projects);
    EXPECT_EQ(work->full_path, "Shared Folders/Team/Work");
    EXPECT_EQ(work->parent, (RemoteRef{kLocal, "jv:3:S:1", std::nullopt}));
    EXPECT_EQ(work->shared_role, FolderRole::Archive);
    EXPECT_EQ(work->role, std::nullopt);
    EXPECT_EQ(work->owner, "Team");
    EXPECT_TRUE(work->is_shared);
    // maySetSeen alone does not make a folder writable, nor does it allow other keywords. For
    // "Projects" further down, mayDelete does count as writing.
    EXPECT_FALSE(work->can_write);
    EXPECT_TRUE(work->can_mark_seen);
    EXPECT_FALSE(work->can_mark_keywords);
    EXPECT_TRUE(work->is_subscribed);

    EXPECT_EQ(projects->full_path, "Shared Folders/Team/Work/Projects");
    EXPECT_EQ(projects->remote.remote_id, "j1:3:S:1:p");
    EXPECT_EQ(projects->parent, (RemoteRef{kLocal, "j1:3:S:1:w", std::nullopt}));
    EXPECT_TRUE(projects->can_write);
    EXPECT_TRUE(projects->can_delete);
    EXPECT_FALSE(projects->can_mark_seen);
}

TEST(JmapMailboxFolders, RightsAndSubscription) {
    // The mailbox says isSubscribed, but in a shared account that counts only together with
    // mayReadItems. The own inbox in the first test has no rights at all and stays subscribed.
    Account unreadable{{mailbox("x", "X", std::nullopt, std::nullopt, R"("maySetSeen":true)")}};
    auto shared = jmap_mailbox_folder(kLocal, kTeam, unreadable.table(), unreadable.mailboxes[0]);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->is_subscribed);

    JmapSessionAccount read_only = kOwn;
    // A read-only account overrides the mailbox's own rights: mayAddItems is granted below, yet
    // can_add_items must come out false. The role is not a right and survives.
    read_only.read_only = true;
    Account own{{mailbox("i", "Inbox", std::nullopt, "inbox", R"("mayAddItems":true)")}};
    auto folder = jmap_mailbox_folder(kLocal, read_only, own.table(), own.mailboxes[0]);
    ASSERT_TRUE(folder);
    for (bool right : {folder->can_write, folder->can_mark_seen, folder->can_mark_keywords, folder->can_add_items,
                       folder->can_submit, folder->can_remove_items, folder->can_create_child, folder->can_rename,
                       folder->can_delete}) {
        EXPECT_FALSE(right);
    }
    EXPECT_EQ(folder->role, FolderRole::Inbox);

    // "flagged" is a role the folder model does not take over, so the mailbox converts as an
    // ordinary folder without a role.
    Account flagged{{mailbox("f", "Flagged", std::nullopt, "flagged")}};
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, flagged.table(), flagged.mailboxes[0])->role, std::nullopt);
}

TEST(JmapMailboxFolders, ParentChains) {
    auto chain = [](std::size_t length) {
        Account account;
        for (std::size_t i = 0; i < length; ++i) {
            // m0 is the root and each later mailbox names the one before it, so back() is the
            // deepest. The names contain a slash on purpose.
            account.mailboxes.push_back(mailbox("m" + std::to_string(i), "n/" + std::to_string(i),
                                                i == 0 ? std::nullopt : std::optional("m" + std::to_string(i - 1))));
        }
        return account;
    };
    // 256 mailboxes from root to leaf is the longest chain accepted; one more gives the same error
    // as a real cycle.
    Account deep = chain(256);
    auto deepest = jmap_mailbox_folder(kLocal, kOwn, deep.table(), deep.mailboxes.back());
    ASSERT_TRUE(deepest);
    // Slashes inside names are not escaped, so "n/0" and "n/1" join to "n/0/n/1" and a full path
    // cannot be split back into names.
    EXPECT_TRUE(deepest->full_path.starts_with("n/0/n/1/"));
    Account too_deep = chain(257);
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, too_deep.table(), too_deep.mailboxes.back()).error(),
              contracts::protocol_error(texts::kHierarchyCyclic));
    // A shared account's mailboxes sit below two virtual folders ("Shared Folders" and the account's own), which
    // the stored folder tree counts as levels too: their chains end two mailboxes earlier, so that the account's
    // tree is refused here, with its reason, rather than by the store after it was read.
    Account shared_deep = chain(254);
    // 254 mailboxes and the two virtual folders make exactly 256 levels.
    EXPECT_TRUE(jmap_mailbox_folder(kLocal, kTeam, shared_deep.table(), shared_deep.mailboxes.back()));
    Account shared_too_deep = chain(255);
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kTeam, shared_too_deep.table(), shared_too_deep.mailboxes.back()).error(),
              contracts::protocol_error(texts::kHierarchyCyclic));

    // The shortest cycle is a mailbox that is its own parent; the next case needs two steps to
    // come back to its start.
    Account own_parent{{mailbox("s", "Self", "s")}};
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, own_parent.table(), own_parent.mailboxes[0]).error(),
              contracts::protocol_error(texts::kHierarchyCyclic));
    Account loop{{mailbox("a", "A", "b"), mailbox("b", "B", "a")}};
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, loop.table(), loop.mailboxes[0]).error(),
              contracts::protocol_error(texts::kHierarchyCyclic));
    // A parent id that the table lacks is an error of its own; the mailbox is not moved to the top
    // level.
    Account orphan{{mailbox("o", "Orphan", "elsewhere")}};
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, orphan.table(), orphan.mailboxes[0]).error(),
              contracts::protocol_error(texts::kParentMissing));
    // The limit applies to the qualified id: "j1:2:A1:" adds 8 bytes to the 1020, which makes 1028
    // and exceeds 1024.
    Account long_id{{mailbox(std::string(1020, 'x'), "Long")}};
    EXPECT_EQ(jmap_mailbox_folder(kLocal, kOwn, long_id.table(), long_id.mailboxes[0]).error(),
              contracts::protocol_error(texts::kInvalidRemoteItemId));
}

}  // namespace folders_test
}  // namespace quillpost::jmap
