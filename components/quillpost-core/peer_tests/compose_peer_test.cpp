// Composing against a real Dovecot and SMTP submission server on loopback: a message written, given a file and a
// picture, saved and sent through the Core is uploaded as a draft, submitted by the account's outbound replay and
// arrives in the recipient's Inbox as it was written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "compose_peers.hpp"
#include "image_samples.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "replay_driver.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace compose_peer_test {

using contracts::Address;
using sync::testing::kRecipient;
using sync::testing::kSender;

// Runs the whole path in one pass: draft created, saved, given its attachments, saved again with
// HTML, sent, replayed once to the servers, then read back through the recipient's own sign-in.
// ASSERT guards each step whose result a later line dereferences; EXPECT is for checks that can
// fail side by side.
TEST(ComposePeerTest, AComposedMessageArrivesWithItsFileAndPicture) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    CoreFixture f;
    // Held here as well as in the fixture, because the files are added to this same set only after
    // the Core has started.
    auto chosen = std::make_shared<ChosenFileSet>();
    f.chosen = chosen;
    Core& core = f.started();
    store::Store& store = f.store();
    auto peers = sending_account_on_peers(store);
    ASSERT_TRUE(peers);
    const LocalId account = peers->account;
    const auto& provider = peers->provider;

    TempDir files;
    const auto report = files.path() / "report.txt";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is attached.
    std::ofstream(report, std::ios::binary) << "the quarterly report\n";
    const std::string png = make_png(24, 16);
    const auto chart = files.path() / "chart.png";
    std::ofstream(chart, std::ios::binary) << png;
    chosen->add(report);
    chosen->add(chart);

    // The mailbox is shared between runs and delivery is recognised by subject alone, so the
    // subject must be unique.
    const std::string subject = "Composed " + unique_tag("x");
    auto draft = f.await(create_draft(core, ComposeKind::New, std::nullopt, std::nullopt));
    ASSERT_TRUE(draft) << draft.error().message;
    draft->to = {Address{"Bob", std::string(kRecipient)}};
    draft->bcc = {Address{"Alice copy", std::string(kSender)}};  // a blind copy to herself
    draft->subject = subject;
    draft->text = "Hello Bob,\nthe report and the chart.\n";
    auto saved = f.await(save_draft(core, *draft));
    ASSERT_TRUE(saved) << saved.error().message;
    auto with_file = f.await(attach_files(core, *saved->id, {report.string()}));
    ASSERT_TRUE(with_file) << with_file.error().message;
    auto with_picture = f.await(attach_inline_image(core, *saved->id, chart.string()));
    ASSERT_TRUE(with_picture) << with_picture.error().message;
    const std::string cid = inline_image_content_id(png);
    // Starts from the draft the last attach returned; `draft` and `saved` date from before the
    // attachments.
    contracts::Draft edited = *with_picture;
    edited.html = "<p>Hello Bob,</p><p>the chart:</p><img src=\"cid:" + cid + "\">";
    auto final_draft = f.await(save_draft(core, edited));
    ASSERT_TRUE(final_draft) << final_draft.error().message;
    // Passes the revision of the last save, the one that added the HTML.
    ASSERT_TRUE(f.await(send_draft(core, *final_draft->id, {}, final_draft->revision)));

    // The account's next round carries the draft upload and the send.
    auto replayed = sync::testing::replay_once(core.store(), provider, account);
    // Two layers: an empty optional means the replay did not finish, an error inside it means it
    // finished and failed.
    ASSERT_TRUE(replayed.has_value()) << "the replay did not finish";
    ASSERT_TRUE(*replayed) << sync::sync_store_error_text(replayed->error());
    auto queued = store::get_queued_submission(store, *final_draft->id);
    // The outer check is that the store could be read, the next that a submission exists for this
    // draft.
    ASSERT_TRUE(queued);
    ASSERT_TRUE(*queued);
    EXPECT_EQ((*queued)->state, contracts::LocalOpState::Done);

    const contracts::RemoteRef inbox = recipient_inbox(*peers);
    const auto arrived = wait_for_delivery(*peers, subject);
    // The wait returns an empty list after about 50 tries 100 ms apart, and front() below needs an
    // element.
    ASSERT_FALSE(arrived.empty()) << "the message did not arrive";
    auto raw = peers->reader->mail()->fetch_raw_message(arrived.front().remote, {});
    ASSERT_TRUE(raw) << contracts::provider_error_message(raw.error());
    // Searches for the display name, since the address itself rightly appears in From.
    EXPECT_EQ(raw->view().find("Alice copy"), std::string_view::npos);  // the blind copy is in the envelope only
    EXPECT_EQ(raw->view().find("X-Quillpost"), std::string_view::npos);
    auto parsed = mime::parse_mime_message(raw->bytes(), inbox, {});
    ASSERT_TRUE(parsed);
    // The test never sets a sender: the name comes from the default identity stored by
    // sending_account_on_peers.
    EXPECT_EQ(parsed->summary.from, (std::vector<Address>{{"Alice Peer", std::string(kSender)}}));
    EXPECT_EQ(parsed->summary.to, final_draft->to);
    EXPECT_TRUE(parsed->summary.message_id);
    EXPECT_NE(parsed->text.find("the report and the chart."), std::string::npos);
    ASSERT_TRUE(parsed->html);
    EXPECT_NE(parsed->html->find("cid:" + cid), std::string::npos);
    // Must stop the test on a mismatch, as both elements are indexed next; the file was attached
    // before the picture.
    ASSERT_EQ(parsed->summary.attachments.size(), 2u);
    const auto& file = parsed->summary.attachments[0];
    const auto& picture = parsed->summary.attachments[1];
    EXPECT_EQ(file.filename, "report.txt");
    EXPECT_EQ(mime::read_mime_part(raw->bytes(), file.part_id), "the quarterly report\n");
    // The same id, computed from the picture's bytes, has to match here and in the HTML, or the
    // image reference would not resolve.
    EXPECT_EQ(picture.content_id, cid);
    EXPECT_EQ(mime::read_mime_part(raw->bytes(), picture.part_id), png);
}

}  // namespace compose_peer_test
}  // namespace quillpost::core::testing
