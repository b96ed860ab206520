/*
 * Checks how the local provider lists, creates, renames and deletes folders, with a fresh store
 * for each test. The usual path is to create folders, keep the references that come back, change
 * something, then list again and look folders up by their full path. Failures inside the helpers
 * are non-fatal and yield empty values, so a test goes on after one. Refusals are compared as
 * whole error values, so the kind of error and its details are both part of what is checked.
 */
#include <gtest/gtest.h>

#include "local_subject.hpp"

namespace quillpost::local::testing {
namespace folders_test {

using contracts::FolderRole;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteFolder;

class FoldersTest : public LocalProviderTest {
  protected:
    std::vector<RemoteFolder> listing() {
        auto folders = provider().list_folders(none_);
        EXPECT_TRUE(folders.has_value());
        return folders.value_or(std::vector<RemoteFolder>{});
    }
    // The pointer leads into the vector passed in, so that vector must outlive its use; nullptr
    // means no folder has that path.
    const RemoteFolder* by_path(const std::vector<RemoteFolder>& folders, std::string_view path) {
        for (const auto& f : folders)
            if (f.full_path == path) return &f;
        return nullptr;
    }
    // Without a parent the folder lies at the top level and its full path is its bare name; under
    // a parent the path is the parent's path, a slash and the name.
    RemoteFolder create(std::optional<RemoteRef> parent, std::string_view name) {
        auto created = provider().create_folder(parent, name, none_);
        EXPECT_TRUE(created.has_value()) << name;
        return created.value_or(RemoteFolder{});
    }
};

TEST_F(FoldersTest, AFreshAccountListsItsSixRoleFoldersWithEveryRight) {
    const auto folders = listing();
    const std::vector<std::pair<std::string, FolderRole>> expected = {
        {"inbox", FolderRole::Inbox}, {"drafts", FolderRole::Drafts},   {"sent", FolderRole::Sent},
        {"trash", FolderRole::Trash}, {"archive", FolderRole::Archive}, {"outbox", FolderRole::Outbox}};
    // Fatal on a wrong count because the loop indexes expected by position, which makes the order
    // of the listing part of the check.
    ASSERT_EQ(folders.size(), expected.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].remote, ref(expected[i].first));
        EXPECT_EQ(folders[i].role, expected[i].second);
        EXPECT_FALSE(folders[i].parent.has_value());
        EXPECT_FALSE(folders[i].is_shared || folders[i].is_virtual);
        EXPECT_TRUE(folders[i].can_write && folders[i].can_mark_seen && folders[i].can_mark_keywords &&
                    folders[i].can_add_items && folders[i].can_submit && folders[i].can_remove_items &&
                    folders[i].can_create_child && folders[i].can_rename && folders[i].can_delete);
    }
    EXPECT_EQ(folders[0].name, "Inbox");
}

TEST_F(FoldersTest, ANewFolderIsNamedByItsIdAndKnowsItsParent) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto projects = create(inbox, "Projects");
    EXPECT_EQ(projects.full_path, "Inbox/Projects");
    EXPECT_EQ(projects.parent, inbox);
    EXPECT_FALSE(projects.role.has_value());
    // The id of a created folder must parse as a local id, whereas the role folders are addressed
    // by words such as "inbox".
    const auto id = contracts::parse_local_id(projects.remote.remote_id);
    ASSERT_TRUE(id.has_value()) << projects.remote.remote_id;
    EXPECT_EQ(projects.remote.account_id, account());

    // A child whose name sorts before its parent's is listed first and still finds it.
    const auto zeta = create(std::nullopt, "Zeta");
    const auto alpha = create(zeta.remote, "Alpha");
    const auto folders = listing();
    const auto* listed = by_path(folders, "Zeta/Alpha");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->parent, zeta.remote);
    EXPECT_EQ(alpha.parent, zeta.remote);

    EXPECT_EQ(provider().create_folder(ref("no-such-folder"), "X", none_),
              std::unexpected(ProviderError(ProviderError::NotFound{})));
    // This account does have an "inbox", so the refusal comes from the account in the reference
    // and not from a failed lookup.
    EXPECT_EQ(provider().create_folder(foreign("inbox"), "X", none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
}

TEST_F(FoldersTest, NamesMustBeSingleVisibleWordsUniqueAtTheirLevel) {
    // Blankness is judged over the whole name, so three spaces fail. The last name holds U+0085, a
    // control character whose UTF-8 bytes C2 85 lie outside the ASCII control range, so a check
    // for ASCII controls alone would let it through.
    for (const std::string bad : {"", "   ", "a/b", "tab\there", "next\xC2\x85line"}) {
        EXPECT_EQ(provider().create_folder(std::nullopt, bad, none_),
                  std::unexpected(contracts::protocol_error("Folder name is empty or contains a separator")))
            << bad;
    }
    // Outer spaces are kept as given when something visible stands between them; the name is not
    // trimmed before it is stored.
    const auto spaced = create(std::nullopt, "  Travel  ");
    EXPECT_EQ(spaced.name, "  Travel  ");
    create(std::nullopt, "Receipts");
    EXPECT_EQ(provider().create_folder(std::nullopt, "Receipts", none_),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    create(std::nullopt, "receipts");  // letter case makes another name
}

TEST_F(FoldersTest, RenamingMovesTheWholeSubtreeAndNothingElse) {
    const auto a = create(std::nullopt, "A");
    const auto b = create(a.remote, "B");
    create(b.remote, "C");
    // "AB" shares its first letter with "A" but does not lie under "A/". A rename that replaced
    // the bare prefix would turn it into "ZB".
    create(std::nullopt, "AB");
    ASSERT_TRUE(provider().rename_folder(a.remote, "Z", none_).has_value());
    const auto folders = listing();
    for (const auto path : {"Z", "Z/B", "Z/B/C", "AB"}) EXPECT_NE(by_path(folders, path), nullptr) << path;
    EXPECT_EQ(by_path(folders, "A"), nullptr);
    EXPECT_EQ(by_path(folders, "Z")->remote, a.remote);  // the reference survives the rename

    // The role folders answer Conflict to both calls, although the listing reports can_rename and
    // can_delete for them.
    for (const auto* role : {"inbox", "drafts", "sent", "trash", "archive", "outbox"}) {
        EXPECT_EQ(provider().rename_folder(ref(role), "Other", none_),
                  std::unexpected(ProviderError(ProviderError::Conflict{})))
            << role;
        EXPECT_EQ(provider().delete_folder(ref(role), none_), std::unexpected(ProviderError(ProviderError::Conflict{})))
            << role;
    }
}

TEST_F(FoldersTest, OnlyAnEmptyLeafIsDeleted) {
    const auto parent = create(std::nullopt, "Old");
    const auto child = create(parent.remote, "Older");
    EXPECT_EQ(provider().delete_folder(parent.remote, none_),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    // The parent was refused because of its child folder. The child has no folders below it, so
    // the message added here is what makes its deletion fail.
    subject_.add_message(child.remote, contracts::testing::contract_message("Keep", "k1", "Still here."),
                         DateTime::from_unix(1'767'139'200));
    EXPECT_EQ(provider().delete_folder(child.remote, none_), std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_NE(by_path(listing(), "Old/Older"), nullptr);

    const auto empty = create(std::nullopt, "Empty");
    ASSERT_TRUE(provider().delete_folder(empty.remote, none_).has_value());
    EXPECT_EQ(provider().rename_folder(empty.remote, "Again", none_),
              std::unexpected(ProviderError(ProviderError::NotFound{})));
    // The parent still holds a child, which alone would give Conflict; PermissionDenied shows that
    // the account is checked before the folder's content.
    EXPECT_EQ(provider().delete_folder(foreign(parent.remote.remote_id), none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
}

}  // namespace folders_test
}  // namespace quillpost::local::testing
