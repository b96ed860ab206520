/*
 * Sends mail and stores drafts through the provider against the fixture's fake Google server, then
 * checks the returned results as well as what the server received, delivered and still holds.
 * Draft saves also leave a record in state_ under a key made from the message bytes; it is a
 * pending marker while the outcome is unknown and names the draft once that is settled, which is
 * how a repeated save avoids a second upload. Request counts add up over a whole test until
 * clear_requests, so an expected number covers the earlier calls too. Frozen listings and injected
 * failures must be set up before the call they are meant to affect.
 */
#include <gtest/gtest.h>

#include "drafts.hpp"
#include "send.hpp"
#include "writes_fixture.hpp"

namespace quillpost::gmail::writes_test {
namespace {

using contracts::MessageBytes;
using contracts::ProviderError;

// A message with an attachment, as composing writes it; its blind recipient is only in the envelope.
std::string writes_message_with_attachment(std::string_view subject, std::string_view body) {
    return "From: Ada Lovelace <ada.lovelace@gmail.com>\r\n"
           "To: Charles Babbage <charles@example.org>\r\n"
           "Cc: mary@example.net\r\n"
           "Subject: " +
           std::string(subject) +
           "\r\n"
           "Date: Fri, 18 Dec 2026 14:00:00 +0000\r\n"
           "Message-ID: <" +
           std::string(subject) +
           ".notes@gmail.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n" +
           std::string(body) +
           "\r\n"
           "--b1\r\n"
           "Content-Type: application/octet-stream; name=\"engine.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"engine.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "AAECAwQFBgcICQoLDA0ODw==\r\n"
           "--b1--\r\n";
}

contracts::SmtpEnvelope writes_envelope() {
    contracts::SmtpEnvelope envelope;
    envelope.from = "ada.lovelace@gmail.com";
    // The first two match the To and Cc headers, the second in different letter case, so the match
    // must ignore case. The third appears in no header, which makes it the blind one.
    envelope.to = {"charles@example.org", "Mary@Example.net", "secret@example.com"};
    return envelope;
}

TEST_F(GmailWritesTest, SendsOnceWithTheBlindRecipientDeliveredButNeverShown) {
    const MessageBytes prepared(writes_message_with_attachment("analytical", "Notes on the engine."));
    auto receipt = gmail_send_message(provider(), prepared, writes_envelope(), {});
    ASSERT_TRUE(receipt) << contracts::provider_error_message(receipt.error());
    EXPECT_EQ(receipt->remote.account_id, kWritesAccount);
    // The message has a Message-ID header, yet the receipt reports none; the sent message is
    // identified by remote.remote_id alone.
    EXPECT_FALSE(receipt->message_id);

    EXPECT_EQ(fake_.count_requests("POST", "/messages/send"), 1U);
    const auto deliveries = fake_.deliveries();
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].message_id, receipt->remote.remote_id);
    EXPECT_EQ(deliveries[0].recipients,
              (std::vector<std::string>{"charles@example.org", "mary@example.net", "secret@example.com"}));
    EXPECT_EQ(deliveries[0].delivered_raw.find("secret@example.com"), std::string::npos);
    // Looking for the address alone would miss a Bcc header left in without it, which would still
    // reveal that someone was copied blind.
    EXPECT_EQ(deliveries[0].delivered_raw.find("Bcc"), std::string::npos);
    // The attachment arrives as composed.
    EXPECT_NE(deliveries[0].delivered_raw.find("AAECAwQFBgcICQoLDA0ODw=="), std::string::npos);
    // The copy kept in the mailbox is separate from the delivered text, so it is checked for the
    // blind address as well.
    const auto sent = fake_.message(receipt->remote.remote_id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->raw.find("secret@example.com"), std::string::npos);
}

TEST_F(GmailWritesTest, RefusesBeforeSendingWhenTheEnvelopeDoesNotMatch) {
    const MessageBytes prepared(writes_message_with_attachment("refused", "x"));
    auto envelope = writes_envelope();
    envelope.to = {"charles@example.org"};  // Cc left out
    EXPECT_EQ(gmail_send_message(provider(), prepared, envelope, {}).error(),
              ProviderError(ProviderError::Protocol{"Google submission recipients do not match the prepared message"}));
    EXPECT_EQ(fake_.requests().size(), 0U);
}

TEST_F(GmailWritesTest, SavesADraftOnceUpdatesItAndSendsTheDraftItself) {
    const auto drafts = ref("DRAFT");
    const MessageBytes first(writes_message_with_attachment("draft", "First thoughts."));
    // Frozen before the first save, so that the new draft stays out of search results until the
    // second pass of the loop below.
    fake_.freeze_listing();
    auto saved = gmail_save_draft(provider(), drafts, first, std::nullopt, {});
    ASSERT_TRUE(saved) << contracts::provider_error_message(saved.error());
    ASSERT_EQ(fake_.draft_ids().size(), 1U);
    // The key depends on the content, so saving identical bytes again arrives at this same record.
    const auto record = state_->value(gmail_draft_key(first.view()));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->find("draft_id"), JsonValue(fake_.draft_ids().front()));

    // The same content again is not uploaded a second time: while Gmail's search does not show the draft yet, its
    // record names it and the drafts listing holds it; afterwards the search finds it.
    for (const bool searchable : {false, true}) {
        if (searchable) fake_.thaw_listing();
        auto again = gmail_save_draft(provider(), drafts, first, std::nullopt, {});
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        EXPECT_EQ(*again, *saved);
        EXPECT_EQ(fake_.count_requests("POST", "/drafts"), 1U);
    }

    // An edit replaces the content of the same draft.
    const MessageBytes second(writes_message_with_attachment("draft", "Second thoughts."));
    // Both versions carry the same Message-ID and differ in their bytes, so the reference passed
    // here is what says which draft to replace.
    auto updated = gmail_save_draft(provider(), drafts, second, *saved, {});
    ASSERT_TRUE(updated) << contracts::provider_error_message(updated.error());
    EXPECT_EQ(fake_.count_requests("PUT", "/drafts/"), 1U);
    ASSERT_EQ(fake_.draft_ids().size(), 1U);

    // Sending the edited bytes sends that draft: no second copy stays behind in Drafts.
    auto receipt = gmail_send_message(provider(), second, writes_envelope(), {});
    ASSERT_TRUE(receipt) << contracts::provider_error_message(receipt.error());
    EXPECT_EQ(fake_.count_requests("POST", "/drafts/send"), 1U);
    // Exactly one of the two send routes may be used; a request on both would deliver the message
    // twice.
    EXPECT_EQ(fake_.count_requests("POST", "/messages/send"), 0U);
    EXPECT_TRUE(fake_.draft_ids().empty());
    ASSERT_EQ(fake_.deliveries().size(), 1U);
    EXPECT_NE(fake_.deliveries()[0].delivered_raw.find("Second thoughts."), std::string::npos);
    EXPECT_EQ(fake_.deliveries()[0].delivered_raw.find("secret@example.com"), std::string::npos);
}

TEST_F(GmailWritesTest, RefusesDraftsOutsideDraftsAndForADraftDeletedOnTheServer) {
    const MessageBytes raw(writes_message_with_attachment("gone", "x"));
    EXPECT_EQ(gmail_save_draft(provider(), ref("INBOX"), raw, std::nullopt, {}).error(),
              ProviderError(ProviderError::Unsupported{"Save Google drafts in Drafts"}));
    EXPECT_EQ(fake_.requests().size(), 0U);
    // An edit of a draft that no longer exists must not quietly create a new one. It also leaves
    // no record for these bytes, so nothing stays claimed for an upload that never happened.
    EXPECT_EQ(gmail_save_draft(provider(), ref("DRAFT"), raw, ref("no-such-message"), {}).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_FALSE(state_->value(gmail_draft_key(raw.view())));
    EXPECT_TRUE(fake_.draft_ids().empty());
}

// The server created the draft but its answer was lost, and Gmail's search does not show the draft yet: the retry
// finds it in the mailbox history and adopts it. A claim left behind by an attempt that created nothing no longer
// blocks the content.
TEST_F(GmailWritesTest, ARetryAfterALostDraftAnswerAdoptsInsteadOfDuplicating) {
    const MessageBytes raw(writes_message_with_attachment("lost", "Written, then the line dropped."));
    fake_.freeze_listing();
    // The fake stores the draft first and then answers with an error, so the caller sees a failure
    // although the draft exists.
    fake_.fail_after_write("POST", "/drafts", fakes::FakeGoogleAfterWrite::Unavailable);
    ASSERT_FALSE(gmail_save_draft(provider(), ref("DRAFT"), raw, std::nullopt, {}));
    const auto marker = state_->value(gmail_draft_key(raw.view()));
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker->find("pending"), JsonValue(true));
    // This flag lets the retry take the claim over at once; a recent marker without it would count
    // as an upload still under way and give Conflict.
    EXPECT_EQ(*marker->find("ended"), JsonValue(true)) << "the attempt is over, its outcome unknown";
    ASSERT_EQ(fake_.draft_ids().size(), 1U);

    auto retried = gmail_save_draft(provider(), ref("DRAFT"), raw, std::nullopt, {});
    ASSERT_TRUE(retried) << contracts::provider_error_message(retried.error());
    EXPECT_EQ(fake_.draft_ids().size(), 1U);
    // Still one upload after two saves, so the retry found the existing draft and did not post
    // another.
    EXPECT_EQ(fake_.count_requests("POST", "/drafts"), 1U);
    EXPECT_EQ(*state_->value(gmail_draft_key(raw.view()))->find("draft_id"), JsonValue(fake_.draft_ids().front()));
    fake_.thaw_listing();

    const MessageBytes other(writes_message_with_attachment("refused", "Never stored."));
    fake_.fail_after_write("POST", "/drafts", fakes::FakeGoogleAfterWrite::InternalError);
    ASSERT_FALSE(gmail_save_draft(provider(), ref("DRAFT"), other, std::nullopt, {}));
    // The user discards what the failed attempt wrote before the retry.
    for (const auto& id : fake_.draft_ids()) {
        // The loop empties Drafts, including the draft adopted above, so the one counted at the
        // end can only come from the last save. Deleting through the transport bypasses the
        // provider's own draft deletion.
        GoogleRequest discard;
        discard.method = "DELETE";
        discard.path = {"drafts", id};
        ASSERT_TRUE(google_send_request(provider().transport(), discard, {}));
    }
    // No copy is left to adopt and the earlier attempt has ended, so this save takes over its
    // claim and uploads again.
    auto resaved = gmail_save_draft(provider(), ref("DRAFT"), other, std::nullopt, {});
    ASSERT_TRUE(resaved) << contracts::provider_error_message(resaved.error());
    EXPECT_EQ(fake_.draft_ids().size(), 1U);
}

TEST_F(GmailWritesTest, DeletesDraftsByTheirMessagesAndPassesOverOthers) {
    auto saved = gmail_save_draft(provider(), ref("DRAFT"), MessageBytes(writes_message_with_attachment("bin", "x")),
                                  std::nullopt, {});
    ASSERT_TRUE(saved);
    // References name messages, while Gmail deletes drafts by draft id, so each has to be matched
    // to its draft first. The list mixes one without a draft and a duplicate.
    const contracts::RemoteRef refs[] = {ref("not-a-draft"), *saved, *saved};
    ASSERT_TRUE(gmail_delete_drafts(provider(), refs, {}));
    EXPECT_TRUE(fake_.draft_ids().empty());
    // Three references give two requests: the one without a draft is skipped, and the duplicate is
    // not merged.
    EXPECT_EQ(fake_.count_requests("DELETE", "/drafts/"), 2U);  // the second answers 404, which counts as done

    // The reference belongs to another account, so it is refused before anything is sent. The
    // requests are cleared first because the deletions above would otherwise be counted.
    const contracts::RemoteRef foreign[] = {contracts::RemoteRef{contracts::LocalId{9}, "x", std::nullopt}};
    fake_.clear_requests();
    EXPECT_EQ(gmail_delete_drafts(provider(), foreign, {}).error(),
              ProviderError(ProviderError::Protocol{"Invalid Google resource reference"}));
    EXPECT_EQ(fake_.requests().size(), 0U);
}

}  // namespace
}  // namespace quillpost::gmail::writes_test
