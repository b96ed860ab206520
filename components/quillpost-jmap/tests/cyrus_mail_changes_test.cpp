// bob's mail against a real Cyrus: flags and keywords, moves, copies, deletion to the Trash and for good, folder
// writes, each checked by another client over IMAP; server search and the migration listing. alice's mailbox stays
// as the other tests expect it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/contracts/texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace cyrus_mail_changes_test {

using contracts::FolderRole;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{7};

const testing::CyrusPeer& peer() {
    static const testing::CyrusPeer cyrus = testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

// Another IMAP client of bob's: its standard output.
std::string imap_client(const std::string& arguments) {
    auto run = testing::run_cyrus_mail(peer(), QUILLPOST_CYRUS_MAIL, "bob", arguments);
    EXPECT_TRUE(run.ok) << arguments;
    return run.out;
}

struct ServerCopy {
    std::string folder;
    bool seen = false;
    bool flagged = false;
};

// Every copy of the messages whose subject is `subject`, as IMAP sees them.
std::vector<ServerCopy> copies_of(const std::string& subject) {
    std::vector<ServerCopy> copies;
    std::istringstream lines(imap_client("state"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string folder, name, seen, flagged;
        std::getline(fields, folder, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, seen, '\t');
        std::getline(fields, flagged, '\t');
        if (name == subject) copies.push_back({folder, seen == "1", flagged == "1"});
    }
    return copies;
}

class CyrusMailChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("bob@localhost", {{"jmap_session_url", peer().url("/jmap/")}});
        auto report = provider_->check_connection(contracts::CredentialsPassword{"bob", "secret"}, settings, kNoCancel);
        ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
        tag_ = std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // The folder of that role, or of that name.
    RemoteRef folder(std::optional<FolderRole> role, const std::string& name = {}) {
        auto folders = provider_->list_folders(kNoCancel);
        EXPECT_TRUE(folders);
        for (const auto& f : *folders) {
            if (role ? f.role == role : f.full_path == name) return f.remote;
        }
        ADD_FAILURE() << "no folder " << name;
        return {};
    }

    // The messages of the Inbox by subject, as the provider lists them.
    std::map<std::string, RemoteRef> inbox() {
        std::map<std::string, RemoteRef> found;
        auto delta = provider_->sync_folder(folder(FolderRole::Inbox), std::nullopt,
                                            contracts::SyncWindow(contracts::SyncWindowAll{}), kNoCancel);
        EXPECT_TRUE(delta);
        for (const auto& m : delta->messages) found[m.subject] = m.remote;
        return found;
    }

    std::string subject(const std::string& name) const { return name + "-" + tag_; }

    std::shared_ptr<JmapProvider> provider_;
    std::string tag_;
};

TEST_F(CyrusMailChanges, FlagsAndKeywordsReachTheServer) {
    imap_client("deliver INBOX " + subject("a") + " " + subject("b"));
    auto messages = inbox();
    const std::vector<RemoteRef> both{messages[subject("a")], messages[subject("b")]};
    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    ASSERT_TRUE(provider_->set_flags(both, patch, kNoCancel));
    for (const auto& name : {subject("a"), subject("b")}) {
        auto copies = copies_of(name);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies[0].seen);
        EXPECT_TRUE(copies[0].flagged);
    }
    patch = {};
    patch.flagged = false;
    const std::vector<RemoteRef> first{messages[subject("a")]};
    ASSERT_TRUE(provider_->set_flags(first, patch, kNoCancel));
    EXPECT_FALSE(copies_of(subject("a"))[0].flagged);
    EXPECT_TRUE(copies_of(subject("a"))[0].seen);

    // Cyrus 3.6 takes a patch path's "~1" literally, so no "/" here: the escaping itself is the fake's to check.
    const std::vector<std::string> add{"Project-Q1", "$qp_importance_high"};
    ASSERT_TRUE(provider_->set_keywords(first, add, {}, kNoCancel));
    auto summaries = provider_->fetch_summaries(folder(FolderRole::Inbox), std::vector{first[0].remote_id}, kNoCancel);
    ASSERT_TRUE(summaries);
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ(summaries->front().keywords, (std::vector<std::string>{"$qp_importance_high", "project-q1"}));
    EXPECT_EQ(summaries->front().importance, contracts::Importance::High);
    ASSERT_TRUE(provider_->set_keywords(first, {}, add, kNoCancel));
    summaries = provider_->fetch_summaries(folder(FolderRole::Inbox), std::vector{first[0].remote_id}, kNoCancel);
    ASSERT_TRUE(summaries);
    EXPECT_TRUE(summaries->front().keywords.empty());
}

TEST_F(CyrusMailChanges, MovesCopiesAndDeletions) {
    const std::string archive_name = "Archive-" + tag_;
    imap_client("create " + archive_name);
    imap_client("deliver INBOX " + subject("moved") + " " + subject("copied") + " " + subject("binned"));
    auto messages = inbox();
    const RemoteRef archive = folder(std::nullopt, archive_name);

    const std::vector<RemoteRef> moved{messages[subject("moved")]};
    ASSERT_TRUE(provider_->move_messages(moved, archive, kNoCancel));
    auto copies = copies_of(subject("moved"));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].folder, archive_name);

    const std::vector<RemoteRef> copied{messages[subject("copied")]};
    ASSERT_TRUE(provider_->copy_messages(copied, archive, kNoCancel));
    copies = copies_of(subject("copied"));
    ASSERT_EQ(copies.size(), 2u);

    const std::vector<RemoteRef> binned{messages[subject("binned")]};
    ASSERT_TRUE(provider_->delete_messages(binned, false, kNoCancel));
    copies = copies_of(subject("binned"));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].folder, "Trash");

    // For good, from every folder; a second time it is already gone, which is what was asked.
    ASSERT_TRUE(provider_->delete_messages(copied, true, kNoCancel));
    EXPECT_TRUE(copies_of(subject("copied")).empty());
    ASSERT_TRUE(provider_->delete_messages(copied, true, kNoCancel));
    // Changing a message that no longer exists is not a success.
    contracts::FlagsPatch seen;
    seen.seen = true;
    EXPECT_EQ(provider_->set_flags(copied, seen, kNoCancel).error(), ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(provider_->move_messages(copied, archive, kNoCancel).error(), ProviderError(ProviderError::NotFound{}));
}

TEST_F(CyrusMailChanges, FoldersAreCreatedRenamedAndDeleted) {
    const std::string name = "Projects-" + tag_;
    auto created = provider_->create_folder(std::nullopt, name, kNoCancel);
    ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
    EXPECT_EQ(created->full_path, name);
    EXPECT_TRUE(created->is_subscribed);
    EXPECT_TRUE(created->can_rename);
    auto child = provider_->create_folder(created->remote, "2027", kNoCancel);
    ASSERT_TRUE(child) << contracts::provider_error_message(child.error());
    EXPECT_EQ(child->full_path, name + "/2027");
    EXPECT_EQ(child->parent, created->remote);

    ASSERT_TRUE(provider_->rename_folder(created->remote, "Done-" + tag_, kNoCancel));
    EXPECT_EQ(folder(std::nullopt, "Done-" + tag_ + "/2027").remote_id, child->remote.remote_id);

    // A folder that still holds mail stays, with its mail.
    imap_client("deliver \"Done-" + tag_ + "/2027\" " + subject("kept"));
    EXPECT_EQ(provider_->delete_folder(child->remote, kNoCancel).error(),
              contracts::refusal_for(contracts::kServerKeepsFolderWithMessages));
    EXPECT_EQ(copies_of(subject("kept")).size(), 1u);
    EXPECT_EQ(provider_->delete_folder(folder(FolderRole::Trash), kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Role folders cannot be deleted"}));

    auto empty = provider_->create_folder(std::nullopt, "Empty-" + tag_, kNoCancel);
    ASSERT_TRUE(empty);
    ASSERT_TRUE(provider_->delete_folder(empty->remote, kNoCancel));
    EXPECT_EQ(provider_->delete_folder(empty->remote, kNoCancel).error(), ProviderError(ProviderError::NotFound{}));
    // Cyrus 3.6 answers the renaming of a mailbox it destroyed with "serverFail", not "notFound".
    EXPECT_FALSE(provider_->rename_folder(empty->remote, "Back", kNoCancel));
    EXPECT_EQ(provider_->create_folder(std::nullopt, " \t", kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Enter a valid folder name of at most 255 bytes"}));
}

// A name Cyrus will not take is refused in its words, for a new folder and for a rename, and the folder keeps the
// name the server has.
TEST_F(CyrusMailChanges, ANameCyrusRefusesIsRefusedInItsWords) {
    const ProviderError said(ProviderError::Protocol{contracts::UserText::verbatim("Invalid mailbox name")});
    auto refused = provider_->create_folder(std::nullopt, "50%-" + tag_, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), said);
    auto kept = provider_->create_folder(std::nullopt, "Kept-" + tag_, kNoCancel);
    ASSERT_TRUE(kept) << contracts::provider_error_message(kept.error());
    auto renamed = provider_->rename_folder(kept->remote, "100%-" + tag_, kNoCancel);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), said);
    EXPECT_EQ(folder(std::nullopt, "Kept-" + tag_).remote_id, kept->remote.remote_id);
    ASSERT_TRUE(provider_->delete_folder(kept->remote, kNoCancel));
}

// Cyrus names these refusals by their type alone, without a description: each says in a sentence of ours what was
// refused, keeps the kind a caller decides by, and the server's folders stay as they were.
TEST_F(CyrusMailChanges, RefusalsWithoutWordsSayWhatWasRefused) {
    const std::string name = "Parent-" + tag_;
    auto parent = provider_->create_folder(std::nullopt, name, kNoCancel);
    ASSERT_TRUE(parent) << contracts::provider_error_message(parent.error());
    auto child = provider_->create_folder(parent->remote, "Child", kNoCancel);
    ASSERT_TRUE(child) << contracts::provider_error_message(child.error());

    auto deleted = provider_->delete_folder(parent->remote, kNoCancel);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), contracts::refusal_for(contracts::kServerKeepsFolderWithSubfolders));
    EXPECT_EQ(folder(std::nullopt, name).remote_id, parent->remote.remote_id);
    EXPECT_EQ(folder(std::nullopt, name + "/Child").remote_id, child->remote.remote_id);

    // Cyrus keeps the name of the Inbox for itself, in any case of letters, at the top of the tree.
    for (const char* inbox : {"inbox", "INBOX", "Inbox"}) {
        auto created = provider_->create_folder(std::nullopt, inbox, kNoCancel);
        ASSERT_FALSE(created) << inbox;
        EXPECT_EQ(created.error(), contracts::refusal_for(contracts::kServerRefusesFolderName)) << inbox;
    }
    auto renamed = provider_->rename_folder(parent->remote, "inbox", kNoCancel);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), contracts::refusal_for(contracts::kServerRefusesFolderName));
    EXPECT_EQ(folder(std::nullopt, name + "/Child").remote_id, child->remote.remote_id);

    // Once the subfolder is gone, the parent goes too.
    ASSERT_TRUE(provider_->delete_folder(child->remote, kNoCancel));
    ASSERT_TRUE(provider_->delete_folder(parent->remote, kNoCancel));
}

TEST_F(CyrusMailChanges, SearchAndMigrationListing) {
    const std::string word = "needle" + std::to_string(::getpid());
    const std::string folder_name = "Found-" + tag_;
    imap_client("create " + folder_name);
    imap_client("deliver INBOX " + word + "-1 " + word + "-2 " + subject("other"));
    imap_client("deliver " + folder_name + " " + word + "-3");

    // The server's index follows deliveries within moments.
    contracts::SearchRequest everywhere{word, {}, 0, 10};
    auto found = provider_->search_messages(everywhere, kNoCancel);
    for (int i = 0; i < 100 && found && found->size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        found = provider_->search_messages(everywhere, kNoCancel);
    }
    ASSERT_TRUE(found) << contracts::provider_error_message(found.error());
    EXPECT_EQ(found->size(), 3u);
    const RemoteRef target = folder(std::nullopt, folder_name);
    contracts::SearchRequest in_folder{word, {target.remote_id}, 0, 10};
    found = provider_->search_messages(in_folder, kNoCancel);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    auto summaries = provider_->fetch_summaries(target, std::vector{found->front().remote_id}, kNoCancel);
    ASSERT_TRUE(summaries);
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ(summaries->front().subject, word + "-3");
    // Pages of the same search.
    everywhere.limit = 2;
    everywhere.offset = 2;
    found = provider_->search_messages(everywhere, kNoCancel);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);

    // The whole Inbox, oldest first, in pages that the cursor links.
    std::size_t listed = 0;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        auto page = provider_->migration_inventory(folder(FolderRole::Inbox), cursor, kNoCancel);
        ASSERT_TRUE(page) << contracts::provider_error_message(page.error());
        listed += page->items.size();
        cursor = page->next;
    } while (cursor && ++pages < 100);
    EXPECT_EQ(listed, inbox().size());
}

}  // namespace cyrus_mail_changes_test
}  // namespace quillpost::jmap
