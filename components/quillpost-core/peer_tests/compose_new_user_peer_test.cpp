// A new user of the real Dovecot has only an INBOX: her first message is saved and sent through the Core, which
// creates Drafts and Sent on the server with their roles on the way, and it arrives, with its copy in Sent.

#include <gtest/gtest.h>

#include <algorithm>

#include "compose_peers.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "replay_driver.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace compose_new_user_peer_test {

using contracts::Address;
using contracts::FolderRole;

// nora@example.test of the Dovecot peer: only her INBOX exists until a client makes more.
constexpr std::string_view kNewUser = "nora@example.test";

// The order of the steps carries the proof. The server's folders are listed once before a draft
// exists and again after send_draft, and replay_once is called only after that second listing. So
// the folder checks show that Drafts and Sent came from saving and queueing the message, not from
// the replay.
TEST(ComposeNewUserPeerTest, AFirstMessageCreatesDraftsAndSentAndArrives) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    CoreFixture f;
    Core& core = f.started();
    store::Store& store = f.store();
    PeerMailAccounts peers;
    peers.account = add_account(store, contracts::AccountKind::Imap, kNewUser);
    peers.provider =
        sync::testing::signed_in(peers.account, kNewUser, dovecot->imaps_port, smtp->smtps_port, dovecot->ca_pem);
    // The reader signs in as the recipient, under an id that is never added to the store. The
    // offset only keeps it apart from the sender's id: account 1 would give 1001.
    peers.reader = sync::testing::signed_in(LocalId(peers.account.value() + 1000), sync::testing::kRecipient,
                                            dovecot->imaps_port, smtp->smtps_port, dovecot->ca_pem);
    ASSERT_TRUE(peers.provider && peers.reader) << "signing in to the mail peers failed";
    contracts::CapabilitySet caps;
    caps.mail = true;
    caps.drafts_on_server = true;
    caps.sent_on_server = true;
    contracts::Identity nora;
    nora.name = "Nora New";
    nora.email = std::string(kNewUser);
    nora.is_default = true;
    ASSERT_TRUE(store::record_account_capabilities(store, peers.account, caps, std::vector{nora}));
    auto listed = peers.provider->mail()->list_folders({});
    ASSERT_TRUE(listed) << contracts::provider_error_message(listed.error());
    // This is a precondition, not a result: folders left by an earlier run would let the role
    // checks below pass although nothing was created.
    ASSERT_EQ(listed->size(), 1u) << "nora has more than her INBOX: the peer was used before";
    // The store now starts from the same single folder as the server, so a Drafts or Sent record
    // found in it later must have been added during the save or the send.
    ASSERT_TRUE(store::apply_remote_folder_tree(store, peers.account, *listed));
    // The Core gets the same provider object that the test uses for its own listings and for the
    // replay.
    f.sync->providers[peers.account] = peers.provider;

    // The subject is the only key by which the message is found again, in the recipient's Inbox
    // and in Sent, so it has to differ between runs.
    const std::string subject = "First " + unique_tag("n");
    // The draft is created without an account; account and sender identity are set on it below,
    // before the first save.
    auto draft = f.await(create_draft(core, ComposeKind::New, std::nullopt, std::nullopt));
    ASSERT_TRUE(draft) << draft.error().message;
    draft->account_id = peers.account;
    draft->identity_email = std::string(kNewUser);
    draft->to = {Address{"Bob", std::string(sync::testing::kRecipient)}};
    draft->subject = subject;
    draft->text = "Hello Bob, my first message.\n";
    auto saved = f.await(save_draft(core, *draft));
    ASSERT_TRUE(saved) << saved.error().message;
    // Id and revision are taken from what save_draft returned, because the local draft still holds
    // its state from before the save.
    ASSERT_TRUE(f.await(send_draft(core, *saved->id, {}, saved->revision)));

    // Both folders exist on the server with their roles and in the store.
    auto after = peers.provider->mail()->list_folders({});
    ASSERT_TRUE(after) << contracts::provider_error_message(after.error());
    // Folders are matched by role, not by name, so the check does not depend on what they are
    // called on the server.
    const auto on_server = [&](FolderRole role) {
        return std::ranges::find(*after, std::optional(role), &contracts::RemoteFolder::role) != after->end();
    };
    EXPECT_TRUE(on_server(FolderRole::Drafts));
    EXPECT_TRUE(on_server(FolderRole::Sent));
    auto stored = store::list_folder_records(store, peers.account);
    ASSERT_TRUE(stored);
    for (const FolderRole role : {FolderRole::Drafts, FolderRole::Sent}) {
        EXPECT_TRUE(std::ranges::any_of(*stored, [&](const contracts::Folder& folder) { return folder.role == role; }))
            << "role " << static_cast<int>(role);
    }

    auto replayed = sync::testing::replay_once(core.store(), peers.provider, peers.account);
    // The result has two layers: the outer one is empty when the replay did not finish, the inner
    // one holds the error of a replay that did.
    ASSERT_TRUE(replayed.has_value()) << "the replay did not finish";
    ASSERT_TRUE(*replayed) << sync::sync_store_error_text(replayed->error());
    auto queued = store::get_queued_submission(store, *saved->id);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(*queued);
    // Done is only the state recorded in the store; the checks that follow ask the servers
    // themselves.
    EXPECT_EQ((*queued)->state, contracts::LocalOpState::Done);
    EXPECT_FALSE(wait_for_delivery(peers, subject).empty()) << "the message did not arrive";
    const auto sent = std::ranges::find(*after, std::optional(FolderRole::Sent), &contracts::RemoteFolder::role);
    auto filed = peers.provider->mail()->sync_folder(sent->remote, std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(filed) << contracts::provider_error_message(filed.error());
    // These messages were read from the server's Sent folder, not from the store, so a match means
    // the copy was really filed there.
    EXPECT_TRUE(std::ranges::any_of(filed->messages, [&](const auto& message) { return message.subject == subject; }));
}

}  // namespace compose_new_user_peer_test
}  // namespace quillpost::core::testing
