// The provider against the real Dovecot that the test fixture started.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "mail/checkpoint.hpp"
#include "mail/mailbox.hpp"
#include "peer/dovecot_fixture.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace dovecot_test {

using contracts::ProviderError;
using contracts::RemoteFolder;
using contracts::RemoteRef;
using testing::find;
using testing::ImapDovecot;
using testing::kAccount;

// Each URL gets a provider of its own, so the folder listing after the check can rest only on the
// sign-in data of that URL. The STARTTLS address names the plain IMAP port, where the connection
// starts unencrypted and is upgraded before sign-in.
TEST_F(ImapDovecot, SignsInOverImplicitTlsAndStartTls) {
    for (const std::string& url : {imaps_url(), "imap+starttls://127.0.0.1:" + std::to_string(peer_->imap_port)}) {
        SCOPED_TRACE(url);
        auto p = provider();
        auto check = p->check_connection(testing::alice(), testing::imap_account(url), {});
        ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
        EXPECT_TRUE(check->capabilities.move_within_account);
        ASSERT_EQ(check->identities.size(), 1U);
        EXPECT_EQ(check->identities[0].email, "alice@example.test");
        auto folders = p->mail()->list_folders({});
        ASSERT_TRUE(folders.has_value()) << contracts::provider_error_message(folders.error());
        // Listing after the check proves that the provider kept the account and password it was
        // given: list_folders takes neither.
        EXPECT_NE(find(*folders, "INBOX"), nullptr);
    }
}

// Two ways for a certificate to fail end in the same Tls error: provider(false) does not know the
// fixture's CA, and the later case knows the CA but asks for a host that the certificate does not
// name.
TEST_F(ImapDovecot, RefusesACertificateOutsideTheTrustRoots) {
    const ProviderError refused = ProviderError::Tls{texts::kTlsCertificate};
    for (const std::string& url : {imaps_url(), "imap+starttls://localhost:" + std::to_string(peer_->imap_port)}) {
        SCOPED_TRACE(url);
        auto check = provider(false)->check_connection(testing::alice(), testing::imap_account(url), {});
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error(), refused);
    }
    // Trusted CA, but the certificate does not name the host.
    auto wrong_name = provider()->check_connection(
        testing::alice(), testing::imap_account("imaps://127.0.0.2:" + std::to_string(peer_->imaps_port)), {});
    // This must stop the test, since error() is read next and has no meaning on a result that
    // succeeded.
    ASSERT_FALSE(wrong_name.has_value());
    // 127.0.0.2 may not listen on every system; either way the connection must not succeed silently.
    EXPECT_TRUE(wrong_name.error() == refused || wrong_name.error().kind() == contracts::ProviderErrorKind::Network);
}

// The server's refusal of the password must arrive as SignInRequired, the same value an operation
// gives when no sign-in has happened yet. PermissionDenied is kept for a signed-in user who may
// not open a mailbox.
TEST_F(ImapDovecot, WrongPasswordIsASignInError) {
    auto check = provider()->check_connection(contracts::CredentialsPassword{"alice@example.test", "wrong"},
                                              testing::imap_account(imaps_url()), {});
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
}

TEST_F(ImapDovecot, ListsRolesAndSharedFolders) {
    auto folders = signed_in()->mail()->list_folders({});
    ASSERT_TRUE(folders.has_value()) << contracts::provider_error_message(folders.error());
    // These are the user's own folders, so each must carry its role and must not count as shared.
    // The shared part of the tree is checked separately below.
    const std::vector<std::pair<std::string, contracts::FolderRole>> roles{
        {"INBOX", contracts::FolderRole::Inbox},
        {"Drafts", contracts::FolderRole::Drafts},
        {"Sent", contracts::FolderRole::Sent},
        {"Trash", contracts::FolderRole::Trash},
        {"Junk", contracts::FolderRole::Junk},
    };
    for (const auto& [name, role] : roles) {
        const auto* folder = find(*folders, name);
        // find returns a null pointer for a name that is not listed, so the assertion has to come
        // before the pointer is used.
        ASSERT_NE(folder, nullptr) << name;
        EXPECT_EQ(folder->role, role) << name;
        EXPECT_FALSE(folder->is_shared);
    }
    // The top of the shared tree only groups what lies below it. It belongs to nobody, which is
    // why the owner is empty here but set one level further down.
    const auto* root = find(*folders, "Shared Folders");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->is_shared);
    EXPECT_TRUE(root->is_virtual);
    EXPECT_FALSE(root->owner.has_value());
    EXPECT_FALSE(root->can_write);

    const auto* bob = find(*folders, "Shared Folders/bob@example.test");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->owner, "bob@example.test");
    // Parents are compared as references, not as display names, so the tree can be rebuilt by
    // matching the parent of one entry with the remote of another.
    EXPECT_EQ(bob->parent, ref("Shared Folders"));
    const auto* priv = find(*folders, "Shared Folders/bob@example.test/Private");
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->owner, "bob@example.test");
    EXPECT_EQ(priv->name, "Private");
    EXPECT_EQ(priv->parent, ref("Shared Folders/bob@example.test"));
    EXPECT_FALSE(priv->role.has_value());
}

// IMAP sends mailbox names in modified UTF-7, so a folder has two forms: the encoded one in
// remote_id and the readable one in name and full_path. Creating and listing must agree on both.
TEST_F(ImapDovecot, NonAsciiFolderNamesRoundTrip) {
    auto p = signed_in();
    const std::string base = unique("Entwürfe & Ärger");
    auto parent = p->mail()->create_folder(std::nullopt, base, {});
    ASSERT_TRUE(parent.has_value()) << contracts::provider_error_message(parent.error());
    EXPECT_EQ(parent->remote.remote_id.find("ü"), std::string::npos);
    // In modified UTF-7, ü is U+00FC, whose bytes 00 FC become "APw" between & and -, and Ä is 00
    // C4, giving "AMQ". A literal & is written "&-". Only the start is compared, because unique()
    // adds to the name.
    EXPECT_TRUE(parent->remote.remote_id.starts_with("Entw&APw-rfe &- &AMQ-rger-"));
    auto child = p->mail()->create_folder(parent->remote, "日本語 ✓", {});
    ASSERT_TRUE(child.has_value()) << contracts::provider_error_message(child.error());
    EXPECT_EQ(child->full_path, base + "/日本語 ✓");

    auto folders = p->mail()->list_folders({});
    ASSERT_TRUE(folders.has_value());
    // The lookup uses the encoded id that create_folder returned. If listing encoded a name
    // differently, the pointer would be null although the folder exists.
    const auto* listed_parent = find(*folders, parent->remote.remote_id);
    const auto* listed_child = find(*folders, child->remote.remote_id);
    ASSERT_NE(listed_parent, nullptr);
    ASSERT_NE(listed_child, nullptr);
    EXPECT_EQ(listed_parent->full_path, base);
    EXPECT_EQ(listed_parent->name, base);
    EXPECT_EQ(listed_child->name, "日本語 ✓");
    EXPECT_EQ(listed_child->parent, parent->remote);

    // The slash separates levels in this server's paths, so "a/b" would name a folder inside
    // another one and not a single child. It is refused with an error about the name.
    auto refused = p->mail()->create_folder(parent->remote, "a/b", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), contracts::protocol_error(contracts::kInvalidFolderName));
}

// The folder appears in the listing, yet the server refuses to open it. That must be told apart
// from a missing mailbox, which gives NotFound, and from a failed sign-in, which gives
// SignInRequired.
TEST_F(ImapDovecot, RefusedSelectionIsAPermissionError) {
    auto delta = signed_in()->mail()->sync_folder(ref("Shared Folders/bob@example.test/Private"), std::nullopt,
                                                  contracts::SyncWindowAll{}, {});
    ASSERT_FALSE(delta.has_value());
    EXPECT_EQ(delta.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

// Each round takes the checkpoint of the one before and sorts what it knows into new, changed,
// removed and unchanged messages. The test follows one folder through a first, an idle and a
// changed round.
TEST_F(ImapDovecot, RoundsPickUpNewChangedAndExpungedMessages) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string name = unique("Rounds");
    auto created = mail->create_folder(std::nullopt, name, {});
    ASSERT_TRUE(created.has_value());
    const RemoteRef folder = created->remote;
    // A fresh mailbox numbers its messages from 1 in order of arrival, so "first", "second" and
    // "third" have UIDs 1, 2 and 3. The doveadm commands below rely on this.
    for (const auto* subject : {"first", "second", "third"}) deliver(name, subject);

    // Without a checkpoint nothing is known yet, so each message counts as new, and there is
    // nothing that could have changed or been removed.
    auto first = mail->sync_folder(folder, std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->messages.size(), 3U);
    EXPECT_EQ(first->messages[0].subject, "first");
    EXPECT_EQ(first->messages[2].subject, "third");
    EXPECT_GT(first->messages[0].size, 100U);
    EXPECT_EQ(first->messages[0].folder, folder);
    EXPECT_TRUE(first->changes.empty());
    EXPECT_TRUE(first->removed.empty());

    // Dovecot keeps mod-sequences: a round with nothing changed reads no flag and names the known ones unchanged.
    auto idle = mail->sync_folder(folder, first->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(idle.has_value());
    EXPECT_TRUE(idle->messages.empty());
    EXPECT_TRUE(idle->changes.empty());
    EXPECT_EQ(idle->unchanged, (std::vector<std::string>{first->messages[0].remote.remote_id,
                                                         first->messages[1].remote.remote_id,
                                                         first->messages[2].remote.remote_id}));
    EXPECT_TRUE(idle->listing_complete);
    // An idle round gives back an equal checkpoint, so a caller can see from the comparison that
    // there is nothing to store.
    EXPECT_EQ(idle->checkpoint, first->checkpoint);

    // Of the three words set on "first", \Seen and $Forwarded must turn into flags and only "Work"
    // may stay behind as a keyword.
    ASSERT_TRUE(peer_->doveadm("flags add -u alice@example.test '\\Seen $Forwarded Work' mailbox '" + name + "' uid 1"));
    ASSERT_TRUE(peer_->doveadm("expunge -u alice@example.test mailbox '" + name + "' uid 2"));
    deliver(name, "fourth");
    // The round must put each message in exactly one list: "fourth" in messages, "second" in
    // removed, "first" in changes and "third" in unchanged.
    auto changed = mail->sync_folder(folder, idle->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(changed.has_value()) << contracts::provider_error_message(changed.error());
    ASSERT_EQ(changed->messages.size(), 1U);
    EXPECT_EQ(changed->messages[0].subject, "fourth");
    ASSERT_EQ(changed->removed.size(), 1U);
    EXPECT_EQ(changed->removed[0], first->messages[1].remote.remote_id);
    ASSERT_EQ(changed->changes.size(), 1U);
    EXPECT_EQ(changed->unchanged, std::vector<std::string>{first->messages[2].remote.remote_id});
    EXPECT_EQ(changed->changes[0].remote, first->messages[0].remote);
    EXPECT_TRUE(changed->changes[0].flags.seen);
    EXPECT_TRUE(changed->changes[0].flags.forwarded);
    EXPECT_EQ(changed->changes[0].keywords, std::vector<std::string>{"Work"});
}

// UIDs mean something only together with the mailbox's UIDVALIDITY. When that value changes, the
// provider must drop what the checkpoint knows, report it as removed and list the folder afresh,
// all within the same call.
TEST_F(ImapDovecot, ChangedUidValidityRestartsTheFolder) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string name = unique("Validity");
    ASSERT_TRUE(mail->create_folder(std::nullopt, name, {}).has_value());
    deliver(name, "old");
    auto first = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->messages.size(), 1U);

    // Deleting and creating the mailbox under the same name gives it a new UIDVALIDITY while its
    // UIDs start again at 1. The name and the UID alone could therefore not tell "new" from "old".
    ASSERT_TRUE(peer_->doveadm("mailbox delete -u alice@example.test '" + name + "'"));
    ASSERT_TRUE(peer_->doveadm("mailbox create -u alice@example.test '" + name + "'"));
    deliver(name, "new");
    auto again = mail->sync_folder(ref(name), first->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    EXPECT_EQ(again->removed, std::vector<std::string>{first->messages[0].remote.remote_id});
    ASSERT_EQ(again->messages.size(), 1U);
    EXPECT_EQ(again->messages[0].subject, "new");
    // The references must differ even though mailbox name and UID can be equal. Otherwise the
    // fetch below could hand out the text of "new" for a reference to "old".
    EXPECT_NE(again->messages[0].remote, first->messages[0].remote);

    // The old reference no longer names a message.
    auto gone = mail->fetch_raw_message(first->messages[0].remote, {});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), ProviderError(ProviderError::NotFound{}));
}

// A message whose mailbox another client renamed or deleted is gone from where its reference points.
TEST_F(ImapDovecot, AMessageOfAVanishedMailboxIsNotFound) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string name = unique("Renamed");
    ASSERT_TRUE(mail->create_folder(std::nullopt, name, {}).has_value());
    deliver(name, "moves away");
    auto listed = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->messages.size(), 1U);

    // doveadm renames the mailbox behind the provider's back, so the reference still holds the old
    // name. The failure to open that name must come out as NotFound, not as a general protocol
    // error.
    ASSERT_TRUE(peer_->doveadm("mailbox rename -u alice@example.test '" + name + "' '" + name + "-new'"));
    auto gone = mail->fetch_raw_message(listed->messages[0].remote, {});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), ProviderError(ProviderError::NotFound{}));
}

TEST_F(ImapDovecot, BoundedRoundsKeepTheirWindow) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string name = unique("Bounded");
    ASSERT_TRUE(mail->create_folder(std::nullopt, name, {}).has_value());
    deliver(name, "recent");
    auto first = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->messages.size(), 1U);
    // The checkpoint records the period it was made for. The provider compares that with the
    // window asked for, which is how the two mismatches below are noticed.
    EXPECT_NE(first->checkpoint.find("\"days\":30"), std::string::npos);

    // Another period, or the whole folder, does not fit this checkpoint.
    for (const contracts::SyncWindow& window : {contracts::SyncWindow(contracts::SyncWindowDays{60}),
                                                contracts::SyncWindow(contracts::SyncWindowAll{})}) {
        // Both windows are tried against the same first checkpoint. 60 days and the whole folder
        // reach further back than its 30 days, so going on from it would leave out older messages
        // without a word.
        auto refit = mail->sync_folder(ref(name), first->checkpoint, window, {});
        ASSERT_FALSE(refit.has_value());
        EXPECT_EQ(refit.error(), ProviderError(ProviderError::Conflict{}));
    }
    // No checkpoint is passed, so this refusal concerns the period itself and cannot be the
    // Conflict from above.
    auto zero = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowDays{0}, {});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), contracts::protocol_error(contracts::kMailPeriodMustBePositive));
}

// A day window's chain keeps the window's messages only: the anchor follows the cut-off, messages that fall behind
// it leave the checkpoint without being reported as removed, and a deletion inside the window is still reported.
TEST_F(ImapDovecot, BoundedChainMovesItsAnchorWithTheWindow) {
    using std::chrono::days;
    // The clock starts at the real time and then moves only when the test advances it. The options
    // hold a pointer to it, so it is declared before the provider and outlives it.
    contracts::ManualClock clock(contracts::system_clock().now());
    ImapProviderOptions options;
    // With options of its own the provider must be given the fixture's CA here, or the sign-in
    // would fail on the certificate.
    options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
    options.clock = &clock;
    auto p = make_imap_provider(kAccount, std::move(options));
    ASSERT_TRUE(p->check_connection(testing::alice(), testing::imap_account(imaps_url()), {}).has_value());
    auto* mail = p->mail();
    const std::string name = unique("Window");
    ASSERT_TRUE(mail->create_folder(std::nullopt, name, {}).has_value());
    const auto now = contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now()));
    // The messages are imported rather than delivered, because an import can carry a received date
    // of its own choosing: 20 days and 1 day before the clock's present time.
    for (const auto& [subject, age] : {std::pair{"old", days(20)}, std::pair{"recent", days(1)}}) {
        const std::string bytes = testing::test_message(subject);
        const auto received = contracts::DateTime::from_unix(now.unix_seconds() - std::chrono::seconds(age).count());
        auto imported = mail->import_message(
            ref(name), {contracts::MessageBytes(bytes), contracts::Fingerprint::of(bytes), received, {}, {}}, {});
        ASSERT_TRUE(imported.has_value()) << contracts::provider_error_message(imported.error());
    }

    auto first = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->messages.size(), 2U);
    // "recent" was imported second, so it has the higher UID and comes second in the list.
    const RemoteRef recent = first->messages[1].remote;

    // After 15 days "old" is 35 days old and "recent" is 16. With a window of 30 days the cut-off
    // has passed the first message but not the second.
    clock.advance(days(15));
    auto second = mail->sync_folder(ref(name), first->checkpoint, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    EXPECT_TRUE(second->messages.empty());
    EXPECT_TRUE(second->removed.empty());
    EXPECT_TRUE(second->changes.empty());
    // "old" appears in no list at all: it still exists on the server, so calling it removed would
    // be wrong, and it lies outside the window, so it is not unchanged either.
    EXPECT_EQ(second->unchanged, std::vector<std::string>{recent.remote_id});
    const auto before = read_checkpoint(first->checkpoint);
    const auto after = read_checkpoint(second->checkpoint);
    // Reading a checkpoint can fail, and both results are dereferenced below, so the test has to
    // stop here if either is empty.
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->anchor, after->cutoff);
    EXPECT_GT(*after->anchor, *before->anchor);
    // The UIDs kept in the checkpoint decide what a later round can report as removed. Only
    // "recent" may be left among them.
    EXPECT_EQ(after->uids, std::vector<std::uint32_t>{decode_imap_ref(recent.remote_id)->uid});

    // This expunges both messages, yet the next round may report just "recent": "old" left the
    // checkpoint in the second round, so its deletion is not news.
    ASSERT_TRUE(peer_->doveadm("expunge -u alice@example.test mailbox '" + name + "' all"));
    auto third = mail->sync_folder(ref(name), second->checkpoint, contracts::SyncWindowDays{30}, {});
    ASSERT_TRUE(third.has_value()) << contracts::provider_error_message(third.error());
    EXPECT_EQ(third->removed, std::vector<std::string>{recent.remote_id});
}

TEST_F(ImapDovecot, ReadsSummariesBodiesPartsAndStatesWithoutMarkingSeen) {
    auto p = signed_in();
    auto* mail = p->mail();
    const std::string name = unique("Content");
    ASSERT_TRUE(mail->create_folder(std::nullopt, name, {}).has_value());
    const std::string multipart =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    // The message is handed over whole, since the test needs its exact MIME structure. The part of
    // the address after the plus sign names the mailbox it is filed in.
    testing::LmtpDelivery lmtp(peer_->lmtp_port);
    lmtp.deliver("alice+" + name + "@example.test",
                 "From: a@example.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n" + multipart);
    auto round = mail->sync_folder(ref(name), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(round.has_value());
    ASSERT_EQ(round->messages.size(), 1U);
    const RemoteRef message = round->messages[0].remote;

    auto raw = mail->fetch_raw_message(message, {});
    ASSERT_TRUE(raw.has_value()) << contracts::provider_error_message(raw.error());
    EXPECT_NE(raw->view().find("Subject: parts"), std::string_view::npos);
    EXPECT_TRUE(raw->view().ends_with("--b--\r\n"));

    auto parsed = mime::parse_mime_message(raw->bytes(), ref(name), {});
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->summary.attachments.size(), 1U);
    // The part id comes from parsing the raw text locally and is then used to ask the server for
    // that part. Both sides must number the parts alike, or the wrong part would come back.
    auto part = mail->fetch_partial_message(message, parsed->summary.attachments[0].part_id, {});
    ASSERT_TRUE(part.has_value()) << contracts::provider_error_message(part.error());
    // The base64 text "AAECAw==" must arrive decoded, as four bytes from 0 to 3. The explicit
    // length is needed because the first byte is zero and would end a plain C string at once.
    EXPECT_EQ(part->view(), std::string_view("\x00\x01\x02\x03", 4));

    // The state is read after the raw message and the part, so an unset seen flag covers both of
    // those reads as well as this one.
    auto state = mail->fetch_message_states(message, {});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mime, *raw);
    EXPECT_FALSE(state->flags.seen);  // reading did not mark it

    // Besides the real message, the list holds an id from another mailbox and one that names no
    // message in this mailbox. Both must be left out of the answer without failing the call.
    const std::vector<std::string> ids{message.remote_id, R"(["Elsewhere",1,1])",
                                       R"([")" + name + R"(",)" + "1,999]"};
    auto summaries = mail->fetch_summaries(ref(name), ids, {});
    ASSERT_TRUE(summaries.has_value()) << contracts::provider_error_message(summaries.error());
    ASSERT_EQ(summaries->size(), 1U);
    EXPECT_EQ((*summaries)[0].subject, "parts");
    EXPECT_EQ((*summaries)[0].remote, message);
    // The size the server reports must equal the number of raw bytes fetched.
    EXPECT_EQ((*summaries)[0].size, raw->size());
}

// mail() can be used before any check, but the call itself must then fail with a sign-in error, as
// there is no account to connect to.
TEST_F(ImapDovecot, OperationsBeforeAConnectionCheckNeedASignIn) {
    auto folders = provider()->mail()->list_folders({});
    ASSERT_FALSE(folders.has_value());
    EXPECT_EQ(folders.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
}

// Established TCP connections of this process to the local port, read from the kernel's tables.
std::size_t connections_to(std::uint16_t port) {
    // The kernel's connection table also covers other processes, such as the server under test.
    // The socket inodes behind this process's own descriptors are collected first to tell its
    // connections apart.
    std::set<std::string> sockets;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor can be closed between the listing and this read. The error is then ignored
        // and the empty target fails the prefix test.
        const auto target = std::filesystem::read_symlink(fd.path(), ignored).string();
        // For "socket:[12345]", 14 characters long, this skips the 8 of the prefix and takes 14 -
        // 9 = 5, leaving "12345" without the closing bracket.
        if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The columns are split at blanks, so each one up to the inode has to be read, in the
        // table's order, even where its value is not used.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Address and port are written in hexadecimal: "0100007F:1F90" gives 0x1F90 = 8080.
        const auto remote_port = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
        // Only established connections count. One that the server has closed changes its state and
        // drops out, even while this process still holds the socket open.
        if (state == "01" && remote_port == port && sockets.contains(inode)) ++count;
    }
    return count;
}

// Operations one after another share one kept session; a kept session that the server ended is replaced without
// an error; new sign-in data closes the kept sessions.
TEST_F(ImapDovecot, OperationsShareAKeptSessionAndReplaceOneTheServerEnded) {
    // The kick below ends sessions by user name, so this test signs in as a user of its own and
    // leaves Alice's sessions alone.
    const contracts::Credentials dave = contracts::CredentialsPassword{"dave@example.test", "secret"};
    auto p = signed_in(dave);
    const auto port = peer_->imaps_port;
    EXPECT_EQ(connections_to(port), 0U) << "the connection check keeps no session";
    for (int i = 0; i < 6; ++i) {
        auto listed = p->mail()->list_folders({});
        ASSERT_TRUE(listed.has_value()) << contracts::provider_error_message(listed.error());
        EXPECT_TRUE(find(*listed, "INBOX"));
    }
    // Six listings in a row leave one connection: each took over the session of the one before
    // instead of opening another.
    EXPECT_EQ(connections_to(port), 1U);

    // This ends the kept session on the server while the provider still believes it usable. The
    // next operation has to discover that, connect again and succeed without the caller seeing an
    // error.
    ASSERT_TRUE(peer_->doveadm("kick dave@example.test"));
    // The server ends the session in its own time: up to 10 s on a busy machine.
    for (int i = 0; i < 1000 && connections_to(port) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto after_kick = p->mail()->list_folders({});
    ASSERT_TRUE(after_kick.has_value()) << contracts::provider_error_message(after_kick.error());
    EXPECT_EQ(connections_to(port), 1U);

    // A new check on the same provider must close the session opened under the earlier sign-in.
    // The check keeps none of its own, so the count falls to zero and not to one.
    ASSERT_TRUE(p->check_connection(dave, testing::imap_account(imaps_url()), {}).has_value());
    EXPECT_EQ(connections_to(port), 0U);
}

}  // namespace dovecot_test
}  // namespace quillpost::imap
