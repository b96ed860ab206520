// Folder renames, deletions through move plans and the emptying of the Trash on the test Dovecot, read back from
// the server's own folder list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "mail/mailbox.hpp"
#include "peer/dovecot_fixture.hpp"
#include "texts.hpp"

#include "quillpost/contracts/texts.hpp"

namespace quillpost::imap {
namespace dovecot_folders_test {

using contracts::ProviderError;
using contracts::RemoteRef;
using testing::ImapDovecot;
using testing::kAccount;

// The refusal tests compare whole error values. A role folder, or a folder that is not the Trash
// where the Trash is required, gives the first one; a plan that is absent, altered or does not
// match the request gives the second.
const ProviderError kPermissionDenied = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
const ProviderError kConflict = ProviderError::Conflict{};

// Adds two helpers to the Dovecot fixture. Changes go through the provider, while their effect is
// checked in the server's list, so an answer of success alone does not satisfy a test.
class ImapDovecotFolders : public ImapDovecot {
  protected:
    // Fetches the list afresh on each call and compares the full path exactly, so "Work/2024" does
    // not count as "Work". Checks for an account other than alice must name the user.
    bool on_server(const std::string& name, const std::string& user = "alice") const {
        const auto names = mailboxes_on_server(user);
        return std::ranges::find(names, name) != names.end();
    }
    // Splits the path at its last slash: "Trash/A/B" becomes the parent "Trash/A" and the name
    // "B", while "Keep" has no parent. The tests create parents before children. A failed ASSERT
    // here returns from this helper only; the calling test runs on, already marked as failed.
    void create(contracts::MailProvider& mail, const std::string& name) const {
        ASSERT_TRUE(peer_ != nullptr);
        const auto cut = name.rfind('/');
        std::optional<RemoteRef> parent;
        if (cut != std::string::npos) parent = ref(name.substr(0, cut));
        auto created = mail.create_folder(parent, cut == std::string::npos ? name : name.substr(cut + 1), {});
        ASSERT_TRUE(created.has_value()) << contracts::provider_error_message(created.error());
        // Pins the remote id to the full path with "/" as separator. The tests rely on this when
        // they build references from plain names with ref().
        ASSERT_EQ(created->remote.remote_id, name);
    }
};

TEST_F(ImapDovecotFolders, DeletionMovesTheTreeIntoTheTrashAndRelocatesReferences) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string work = unique("Work");
    create(*mail, work);
    create(*mail, work + "/2024");
    deliver(work + "/2024", "kept");
    // The message's reference is taken while the folder still has its old path, because the
    // relocation further down has to translate exactly such an old reference.
    auto round = mail->sync_folder(ref(work + "/2024"), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(round.has_value());
    ASSERT_EQ(round->messages.size(), 1U);
    const RemoteRef message = round->messages[0].remote;

    // The plan travels as JSON text in remote_rev of the returned reference. delete_folder carries
    // it out, and resume_folder_rename later maps old references from the same plan, so the one
    // value is kept for the whole test.
    auto prepared = mail->prepare_folder_rename(ref(work), {});
    ASSERT_TRUE(prepared.has_value()) << contracts::provider_error_message(prepared.error());
    ASSERT_TRUE(prepared->remote_rev.has_value());
    // The folder keeps its own name in the Trash.
    const std::string moved = "Trash/" + work;
    EXPECT_NE(prepared->remote_rev->find("\"target\":\"" + moved + "\""), std::string::npos) << *prepared->remote_rev;
    // Checks the beginning of the text, so the order of the fields counts too: version first, then
    // source.
    EXPECT_TRUE(prepared->remote_rev->starts_with("{\"version\":1,\"source\":\"" + work + "\""));
    EXPECT_TRUE(on_server(work));  // preparing changes nothing

    ASSERT_TRUE(mail->delete_folder(*prepared, {}).has_value());
    // The child is checked as well as the parent on both sides of the move, since the subtree has
    // to travel with the one folder named in the plan.
    EXPECT_FALSE(on_server(work));
    EXPECT_FALSE(on_server(work + "/2024"));
    EXPECT_TRUE(on_server(moved));
    EXPECT_TRUE(on_server(moved + "/2024"));
    EXPECT_EQ(uids_on_server(moved + "/2024").size(), 1U);
    // Carried out again after an interruption, the plan only proves itself.
    ASSERT_TRUE(mail->delete_folder(*prepared, {}).has_value());

    // The old folder and message references go in, and the result is a pair of lists: folders
    // first, messages second. The outer result tells failure, the inner optional whether there is
    // a relocation at all, so both are checked before use.
    auto relocation = mail->resume_folder_rename(*prepared, std::vector{ref(work), ref(work + "/2024")},
                                                 std::vector{message}, {});
    ASSERT_TRUE(relocation.has_value()) << contracts::provider_error_message(relocation.error());
    ASSERT_TRUE(relocation->has_value());
    ASSERT_EQ((*relocation)->first.size(), 2U);
    // Entry 1 answers the second folder passed in: work/2024 is now Trash/work/2024.
    EXPECT_EQ((*relocation)->first[1].after, ref(moved + "/2024"));
    ASSERT_EQ((*relocation)->second.size(), 1U);
    const RemoteRef relocated = (*relocation)->second[0].after;
    // Fetching through the new reference shows that it leads to the same message, not merely that
    // it is well formed.
    auto bytes = mail->fetch_raw_message(relocated, {});
    ASSERT_TRUE(bytes.has_value()) << contracts::provider_error_message(bytes.error());
    EXPECT_NE(bytes->view().find("Subject: kept"), std::string_view::npos);

    // A second folder of that name gets a unique name beside the first.
    create(*mail, work);
    auto again = mail->prepare_folder_rename(ref(work), {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    // The match holds iterators into the plan's text, so again must stay alive and unchanged until
    // target[1] is read below.
    std::smatch target;
    ASSERT_TRUE(std::regex_search(*again->remote_rev, target,
                                  std::regex("\"target\":\"(Trash/" + work + "_quillpost_[0-9a-f]{32})\"")))
        << *again->remote_rev;
    ASSERT_TRUE(mail->delete_folder(*again, {}).has_value());
    EXPECT_TRUE(on_server(target[1]));
    EXPECT_TRUE(on_server(moved));

    // For good, inside the Trash: the subtree goes, deepest first; repeated, it is already gone.
    EXPECT_EQ(mail->delete_folder_permanently(ref("INBOX"), {}).error(), kPermissionDenied);
    // A folder that does not exist counts as deleted, so the answer is success, unlike preparing a
    // rename of a missing folder, which answers NotFound.
    EXPECT_EQ(mail->delete_folder_permanently(ref(work + "-elsewhere"), {}), contracts::ProviderResult<void>());
    ASSERT_TRUE(mail->delete_folder_permanently(ref(moved), {}).has_value());
    EXPECT_FALSE(on_server(moved));
    EXPECT_FALSE(on_server(moved + "/2024"));
    EXPECT_TRUE(on_server("Trash"));
    ASSERT_TRUE(mail->delete_folder_permanently(ref(moved), {}).has_value());
}

// Deleted for good from outside the Trash, a folder goes there first and is removed there with its subtree, so
// nothing of it is left anywhere; a role folder stays refused.
TEST_F(ImapDovecotFolders, PermanentDeletionOutsideTheTrashGoesThroughIt) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string old = unique("Old");
    create(*mail, old);
    create(*mail, old + "/2023");
    // Both levels get a message, so the deletion has to deal with contents in the parent and in
    // the child.
    deliver(old + "/2023", "gone for good");
    deliver(old, "gone too");

    ASSERT_TRUE(mail->delete_folder_permanently(ref(old), {}).has_value());
    // Looks for the unique name anywhere in each path, not for an equal path. This also catches a
    // leftover such as Trash/Old, a suffixed variant of it or a child below it.
    for (const auto& name : mailboxes_on_server("alice")) {
        EXPECT_EQ(name.find(old), std::string::npos) << name;
    }
    EXPECT_TRUE(on_server("Trash"));
    EXPECT_EQ(mail->delete_folder_permanently(ref("Sent"), {}).error(), kPermissionDenied);
    EXPECT_TRUE(on_server("Sent"));
    const std::string parent = unique("Holder");
    create(*mail, parent);
    create(*mail, parent + "/Archive");  // a role by its name
    // One role folder in the subtree is enough to refuse the whole deletion, although the parent
    // itself has no role.
    EXPECT_EQ(mail->delete_folder_permanently(ref(parent), {}).error(), kPermissionDenied);
    EXPECT_TRUE(on_server(parent + "/Archive"));
}

TEST_F(ImapDovecotFolders, PlansRefuseRoleFoldersTakenTargetsAndForeignPlans) {
    auto p = signed_in();
    auto* mail = p->mail();
    EXPECT_EQ(mail->prepare_folder_rename(ref("Sent"), {}).error(), kPermissionDenied);
    const std::string parent = unique("Parent");
    create(*mail, parent);
    create(*mail, parent + "/Archive");  // a role by its name
    EXPECT_EQ(mail->prepare_folder_rename(ref(parent), {}).error(), kPermissionDenied);
    EXPECT_EQ(mail->prepare_folder_rename(ref(unique("Missing")), {}).error(), ProviderError(ProviderError::NotFound{}));

    const std::string plain = unique("Plain");
    create(*mail, plain);
    EXPECT_EQ(mail->rename_folder_prepared(ref(plain), plain, {}).error(), kConflict);  // the target is listed
    // A separator in the new name is a conflict when a plan is requested; the direct rename_folder
    // reports the same name as an invalid folder name instead.
    EXPECT_EQ(mail->rename_folder_prepared(ref(plain), "a/b", {}).error(), kConflict);
    EXPECT_EQ(mail->delete_folder(ref(plain), {}).error(), kConflict);  // no plan

    auto prepared = mail->prepare_folder_rename(ref(plain), {});
    ASSERT_TRUE(prepared.has_value());
    // Each pair spoils one field of a valid plan, so every refusal can be traced to that field.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\"version\":1", "\"version\":3"},
             {"\"target\":\"Trash/", "\"target\":\"Trash/x"},  // not the folder's own name
             {"\"delimiter\":\"/\"", "\"delimiter\":\"\""},
         }) {
        // Starts from the untouched plan each round, so the changes do not add up and prepared
        // stays valid for the checks after the loop.
        RemoteRef changed = *prepared;
        const auto at = changed.remote_rev->find(from);
        // Without a match, replace would throw for a position of npos; stopping here names the
        // fragment that the plan's text no longer contains.
        ASSERT_NE(at, std::string::npos) << from;
        // For the second pair, a target of Trash/Plain turns into Trash/xPlain.
        changed.remote_rev->replace(at, from.size(), to);
        EXPECT_EQ(mail->delete_folder(changed, {}).error(), kConflict) << to;
    }
    // A version 1 plan does not rename, and resuming a plan that was never carried out proves nothing.
    EXPECT_EQ(mail->rename_folder(*prepared, "New", {}).error(), kConflict);
    EXPECT_EQ(mail->resume_folder_rename(*prepared, {}, {}, {}).error(), kConflict);
    // After all the refusals the folder must still be at its old path.
    EXPECT_TRUE(on_server(plain));
}

TEST_F(ImapDovecotFolders, RenamesDirectlyOrByPlan) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string parent = unique("Projects");
    create(*mail, parent);
    create(*mail, parent + "/Old");
    // The new name is just the last part of the path, the parent stays: Projects/Old becomes
    // Projects/Neu ä. The umlaut also checks that a non-ASCII name survives the way to the server
    // and back.
    ASSERT_TRUE(mail->rename_folder(ref(parent + "/Old"), "Neu ä", {}).has_value());
    EXPECT_TRUE(on_server(parent + "/Neu ä"));
    EXPECT_FALSE(on_server(parent + "/Old"));
    EXPECT_EQ(mail->rename_folder(ref(parent), "a/b", {}).error(),
              contracts::protocol_error(contracts::kInvalidFolderName));

    const std::string top = unique("Top");
    create(*mail, top);
    create(*mail, top + "/Child");
    const std::string renamed = unique("Renamed");
    // Preparing fixes the new name in the plan but leaves the server alone. The rename afterwards
    // must repeat that same name: "Other" is a conflict and leaves the plan usable for the correct
    // call.
    auto prepared = mail->rename_folder_prepared(ref(top), renamed, {});
    ASSERT_TRUE(prepared.has_value()) << contracts::provider_error_message(prepared.error());
    EXPECT_TRUE(on_server(top));
    EXPECT_EQ(mail->rename_folder(*prepared, "Other", {}).error(), kConflict);
    ASSERT_TRUE(mail->rename_folder(*prepared, renamed, {}).has_value());
    EXPECT_FALSE(on_server(top));
    EXPECT_TRUE(on_server(renamed + "/Child"));
    // Only the child is passed in, though the plan names its parent: the old prefix is replaced,
    // so Top/Child becomes Renamed/Child.
    auto relocation = mail->resume_folder_rename(*prepared, std::vector{ref(top + "/Child")}, {}, {});
    ASSERT_TRUE(relocation.has_value());
    ASSERT_TRUE(relocation->has_value());
    EXPECT_EQ((*relocation)->first.at(0).after, ref(renamed + "/Child"));
}

// nina has only her INBOX. This Dovecot offers no CREATE-SPECIAL-USE: the plain CREATE of "Drafts" and "Sent"
// gives folders that the listing then finds with their roles, as the answers said.
TEST_F(ImapDovecotFolders, RoleFoldersOfANewUser) {
    const contracts::Credentials nina = contracts::CredentialsPassword{"nina@example.test", "secret"};
    auto p = signed_in(nina);
    auto* mail = p->mail();
    // Reads the roles from a new listing on each call. It returns a value, which rules out ASSERT
    // inside; after a failed listing it returns an empty map, so the comparison at the caller
    // fails too.
    const auto roles = [&] {
        std::map<std::string, std::optional<contracts::FolderRole>> out;
        auto folders = mail->list_folders({});
        EXPECT_TRUE(folders.has_value()) << contracts::provider_error_message(folders.error());
        if (folders) {
            for (const auto& folder : *folders) out[folder.remote.remote_id] = folder.role;
        }
        return out;
    };
    using contracts::FolderRole;
    // The starting state is a precondition: the test leaves Drafts and Sent behind, so it needs a
    // mail store in which nina has not been through it before.
    ASSERT_EQ(roles(), (std::map<std::string, std::optional<FolderRole>>{{"INBOX", FolderRole::Inbox}}));
    for (const auto& [role, name] : {std::pair{FolderRole::Drafts, "Drafts"}, std::pair{FolderRole::Sent, "Sent"}}) {
        auto created = mail->create_role_folder(role, name, {});
        ASSERT_TRUE(created.has_value()) << contracts::provider_error_message(created.error());
        EXPECT_EQ(created->remote.remote_id, name);
        EXPECT_EQ(created->role, role);
    }
    // The answers to the creation are not enough: the roles must also come back from a separate
    // listing, with no further folder beside them.
    EXPECT_EQ(roles(), (std::map<std::string, std::optional<FolderRole>>{
                           {"INBOX", FolderRole::Inbox}, {"Drafts", FolderRole::Drafts}, {"Sent", FolderRole::Sent}}));
    EXPECT_FALSE(mail->create_role_folder(FolderRole::Drafts, "Drafts", {}).has_value());  // it exists now
    EXPECT_EQ(mail->create_role_folder(FolderRole::Sent, "a/b", {}).error(),
              contracts::protocol_error(contracts::kInvalidFolderName));
}

// carol's Trash is emptied here alone: no other test uses her account.
TEST_F(ImapDovecotFolders, EmptyingTheTrashKeepsOnlyTheTrash) {
    const contracts::Credentials carol = contracts::CredentialsPassword{"carol@example.test", "secret"};
    auto p = signed_in(carol);
    auto* mail = p->mail();
    create(*mail, "Trash/A");
    create(*mail, "Trash/A/B");
    // Stores a message through the provider in the signed-in account. The fingerprint is taken
    // from the same bytes that are imported.
    const auto import = [&](const std::string& folder, const std::string& subject) {
        const std::string bytes = testing::test_message(subject);
        contracts::ImportRequest request{contracts::MessageBytes(bytes), contracts::Fingerprint::of(bytes), {}, {}, {}};
        auto outcome = mail->import_message(ref(folder), request, {});
        ASSERT_TRUE(outcome.has_value()) << contracts::provider_error_message(outcome.error());
    };
    // Messages lie directly in the Trash and two levels below it, so both its own contents and its
    // subtree have to be cleared.
    for (int i = 0; i < 3; ++i) import("Trash", "trash " + std::to_string(i));
    import("Trash/A/B", "deep");
    create(*mail, "Keep");
    import("Keep", "kept");

    // An existing folder that is not the Trash is refused, and a missing one is reported as not
    // found. Keep's message is counted at the end to show that nothing outside the Trash was
    // touched.
    EXPECT_EQ(mail->empty_trash_recursive(ref("Keep"), {}).error(), kPermissionDenied);
    EXPECT_EQ(mail->empty_trash_recursive(ref("Nowhere"), {}).error(), ProviderError(ProviderError::NotFound{}));
    ASSERT_TRUE(mail->empty_trash_recursive(ref("Trash"), {}).has_value());
    EXPECT_TRUE(uids_on_server("Trash", "carol").empty());
    EXPECT_TRUE(on_server("Trash", "carol"));
    EXPECT_FALSE(on_server("Trash/A", "carol"));
    EXPECT_FALSE(on_server("Trash/A/B", "carol"));
    EXPECT_EQ(uids_on_server("Keep", "carol").size(), 1U);
}

// A folder whose storage the server cannot change (its Maildir folder made immutable): every change of it is
// refused with the server's own answer, a refusal for good, never the transient "IMAP operation failed" that
// would retry it for ever; the folder stays on the server with its message.
TEST_F(ImapDovecotFolders, AFolderTheServerCannotChangeIsRefusedWithTheServersAnswer) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string stuck = unique("Stuck");
    create(*mail, stuck);
    deliver(stuck, "kept");
    // The plan is made while the folder can still be changed, so the refusal below comes from
    // carrying it out, not from preparing it.
    auto planned = mail->prepare_folder_rename(ref(stuck), {});
    ASSERT_TRUE(planned.has_value()) << contracts::provider_error_message(planned.error());
    // In the Maildir layout a top-level folder is a directory named with a leading dot, so the
    // path needs the folder's name without a parent.
    const std::string folder_dir = peer_->dir + "/mail/alice/Maildir/." + stuck;
    // Even root cannot rename an immutable directory or change its entries. Setting the flag needs
    // the privilege for it and a file system that supports it; otherwise the test stops here.
    ASSERT_EQ(std::system(("chattr +i '" + folder_dir + "'").c_str()), 0) << folder_dir;
    // Clears the flag in a destructor, so it also happens when an ASSERT below leaves the test
    // early. A directory left immutable could not be removed afterwards.
    struct Release {
        std::string dir;
        ~Release() { (void)std::system(("chattr -i '" + dir + "'").c_str()); }
    } release{folder_dir};

    // The braced list is evaluated in the written order, so the three attempts run one after
    // another on the same folder before any answer is checked. The later ones depend on the
    // earlier refusals having left it in place.
    const std::map<std::string, contracts::ProviderResult<void>> refused{
        {"delete into the Trash", mail->delete_folder(*planned, {})},
        {"rename", mail->rename_folder(ref(stuck), stuck + "-renamed", {})},
        {"permanent deletion", mail->delete_folder_permanently(ref(stuck), {})},
    };
    for (const auto& [action, answer] : refused) {
        ASSERT_FALSE(answer.has_value()) << action;
        // The kind of error matters as well as its text: for any other kind the pointer is null,
        // and the message then shows what came instead.
        const auto* said = answer.error().get_if<ProviderError::Protocol>();
        ASSERT_NE(said, nullptr) << action << ": " << contracts::provider_error_message(answer.error());
        EXPECT_FALSE(said->detail.english().empty()) << action;
        EXPECT_NE(said->detail.english(), texts::kOperationFailed.english()) << action;
    }
    EXPECT_TRUE(on_server(stuck));
    EXPECT_EQ(uids_on_server(stuck).size(), 1U);
}

}  // namespace dovecot_folders_test
}  // namespace quillpost::imap
