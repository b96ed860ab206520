// A drive file attached to a draft goes out with the message: against the loopback fakes of the maker's sign-in
// server and drive service for the drive, and a real Dovecot and SMTP submission server (relaying through OpenSMTPD)
// for the mail. The drive is linked through the browser sign-in, the file is copied into the draft of an IMAP
// account, the draft is sent by the account's outbound replay, and the message that arrives in the recipient's Inbox
// carries the file's bytes under its drive name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "compose_peers.hpp"
#include "fakes/fake_drive.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "replay_driver.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace compose_drive_peer_test {

using contracts::Address;
using ::quillpost::core::fakes::FakeDrive;
using sync::testing::kRecipient;
using sync::testing::kSender;

// The browser of the drive sign-in: keeps the page it was asked to show.
class SignInPages final : public UrlLauncher {
  public:
    bool open(std::string_view url) override {
        std::lock_guard lock(mutex_);
        last_ = std::string(url);
        return true;
    }
    std::string last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    std::mutex mutex_;
    std::string last_;
};

TEST(ComposeDrivePeerTest, ADriveFileAttachedToADraftArrivesWithTheMessage) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    CoreFixture f;
    FakeDrive drive([&f] { return f.clock.now(); });
    auto pages = std::make_shared<SignInPages>();
    f.extra = [&](CoreServices& services) {
        DriveLinkOptions options;
        options.issuer = std::string("https://") + FakeDrive::kIssuerHost;
        options.default_drive_url = std::string("https://") + FakeDrive::kDriveHost;
        options.trusted_domain = "ruzuvir.test";
        options.app_scheme = FakeDrive::kAppScheme;
        options.extra_ca_pem = drive.ca_pem();
        options.connect_to = drive.connect_to();
        options.total_timeout = std::chrono::seconds(10);
        services.drive = std::make_shared<DriveLink>(options);
        services.url_launcher = pages;
    };
    Core& core = f.started();
    store::Store& store = f.store();

    // The drive of an account of the maker's service, linked through the browser sign-in.
    const LocalId drive_account = add_account(store, contracts::AccountKind::Ruzuvir, "Ada@ruzuvir.test");
    auto started = f.await(start_drive_sign_in(core, drive_account));
    ASSERT_TRUE(started) << started.error().message;
    auto linked = f.await(complete_drive_sign_in(core, drive.authorize(pages->last())));
    ASSERT_TRUE(linked) << linked.error().message;

    // The mail account that sends, on the real servers.
    auto peers = sending_account_on_peers(store);
    ASSERT_TRUE(peers);
    const LocalId account = peers->account;
    const auto& provider = peers->provider;

    // A binary file on the drive: every byte value, so the transfer encoding has to carry it whole.
    std::string content = "%PDF-1.4\n";
    for (int i = 0; i < 4096; ++i) content += static_cast<char>(i % 256);
    const std::string folder = "aaaaaaaa-0000-0000-0000-0000000000a1";
    const std::string file_id = "bbbbbbbb-0000-0000-0000-0000000000b7";
    drive.add_file({file_id, "s1", folder, "Quarterly numbers (final).pdf", "file", content});
    auto listed = f.await(list_drive_children(core, drive_account, folder, std::nullopt));
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->first.size(), 1u);
    const contracts::DriveNode node = listed->first.front();

    const std::string subject = "Drive file " + unique_tag("d");
    auto draft = f.await(create_draft(core, ComposeKind::New, std::nullopt, account));
    ASSERT_TRUE(draft) << draft.error().message;
    draft->to = {Address{"Bob", std::string(kRecipient)}};
    draft->subject = subject;
    draft->text = "Hello Bob,\nthe numbers from the drive.\n";
    auto saved = f.await(save_draft(core, *draft));
    ASSERT_TRUE(saved) << saved.error().message;
    auto attached = f.await(attach_drive_copy(core, drive_account, node, *saved->id));
    ASSERT_TRUE(attached) << attached.error().message;
    ASSERT_EQ(attached->attachments.size(), 1u);
    EXPECT_EQ(attached->attachments[0].filename, node.name);
    EXPECT_EQ(attached->attachments[0].size, content.size());
    EXPECT_EQ(drive.requests_to(FakeDrive::kDriveHost, "/api/v1/nodes/" + file_id + "/content"), 1u);
    ASSERT_TRUE(f.await(send_draft(core, *attached->id, {}, attached->revision)));

    auto replayed = sync::testing::replay_once(core.store(), provider, account);
    ASSERT_TRUE(replayed.has_value()) << "the replay did not finish";
    ASSERT_TRUE(*replayed) << sync::sync_store_error_text(replayed->error());
    auto queued = store::get_queued_submission(store, *attached->id);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(*queued);
    EXPECT_EQ((*queued)->state, contracts::LocalOpState::Done);

    const contracts::RemoteRef inbox = recipient_inbox(*peers);
    const auto arrived = wait_for_delivery(*peers, subject);
    ASSERT_FALSE(arrived.empty()) << "the message did not arrive";
    auto raw = peers->reader->mail()->fetch_raw_message(arrived.front().remote, {});
    ASSERT_TRUE(raw) << contracts::provider_error_message(raw.error());
    auto parsed = mime::parse_mime_message(raw->bytes(), inbox, {});
    ASSERT_TRUE(parsed);
    EXPECT_NE(parsed->text.find("the numbers from the drive."), std::string::npos);
    ASSERT_EQ(parsed->summary.attachments.size(), 1u);
    EXPECT_EQ(parsed->summary.attachments[0].filename, "Quarterly numbers (final).pdf");
    EXPECT_EQ(mime::read_mime_part(raw->bytes(), parsed->summary.attachments[0].part_id), content);
}

}  // namespace compose_drive_peer_test
}  // namespace quillpost::core::testing
