#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_state_store.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"
#include "submission.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace mail_changes_test {

using contracts::JsonValue;
using contracts::MessageBytes;
using contracts::ProviderError;
using contracts::RemoteRef;
using fakes::FakeGraph;
using fakes::FakeMessage;

const contracts::LocalId kAccount{11};
const ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");
const ProviderError kReadOnly = contracts::unsupported("Read-only Microsoft migration source");
const ProviderError kUnconfirmed =
    contracts::protocol_error("Microsoft change could not be confirmed. Refresh before trying again");

// A message as a composer writes it: a text part and a PDF attachment, no Bcc header.
std::string draft_mime(std::string_view subject, std::string_view message_id = "<draft-1@quillpost.test>") {
    return "From: Adele Vance <AdeleV@contoso.onmicrosoft.com>\r\n"
           "To: Alex Wilber <AlexW@contoso.onmicrosoft.com>\r\n"
           "Cc: megan.bowen@contoso.onmicrosoft.com\r\n"
           "Subject: " +
           std::string(subject) + "\r\nMessage-ID: " + std::string(message_id) +
           "\r\nDate: Fri, 18 Dec 2026 03:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached.\r\n"
           "--b1\r\nContent-Type: application/pdf; name=\"q1.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"q1.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n"
           "--b1--\r\n";
}

class GraphMailChangesTest : public ::testing::Test {
  protected:
    GraphMailChangesTest() : fake_("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com") {
        fake_.accept_token("token-1");
        fake_.accept_token("token-2");
        inbox_ = fake_.add_folder("Inbox", std::nullopt, "inbox");
        sent_ = fake_.add_folder("Sent Items", std::nullopt, "sentitems");
        drafts_ = fake_.add_folder("Drafts", std::nullopt, "drafts");
        trash_ = fake_.add_folder("Deleted Items", std::nullopt, "deleteditems");
        projects_ = fake_.add_folder("Projects");
    }

    std::shared_ptr<GraphProvider> provider(bool full_access = true) {
        GraphProviderOptions options;
        options.base_url = fake_.base_url();
        options.extra_trust_anchors_pem = {fake_.ca_pem()};
        auto made = GraphProvider::make(
            GraphSignIn{kAccount, "87d349ed-44d7-43e1-9a83-5f2406dee5bd", tokens_, full_access, store_}, options);
        EXPECT_TRUE(made);
        return *made;
    }
    RemoteRef ref(const std::string& id) const { return RemoteRef{kAccount, id, std::nullopt}; }
    std::size_t drafts_in(const std::string& folder) const {
        auto box = fake_.mailbox();
        return box.contains(folder) ? box[folder].size() : 0;
    }
    static contracts::SmtpEnvelope envelope(std::vector<std::string> to) {
        return contracts::SmtpEnvelope{false, "adelev@contoso.onmicrosoft.com", std::move(to)};
    }

    FakeGraph fake_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::shared_ptr<fakes::FakeStateStore> store_ = std::make_shared<fakes::FakeStateStore>();
    std::string inbox_, sent_, drafts_, trash_, projects_;
    std::stop_source stop_;
    std::stop_token cancel_ = stop_.get_token();
};

TEST_F(GraphMailChangesTest, MessageWithAttachmentAndBlindCopySentOnceEvenWhenTheAnswerIsLost) {
    auto p = provider();
    const MessageBytes mime(draft_mime("Q1 figures"));
    auto draft = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_TRUE(draft) << contracts::provider_error_message(draft.error());

    // Graph accepts the send, but its answer never arrives.
    fake_.lose_next_answer("POST", "/send");
    const auto env = envelope({"ALEXW@contoso.onmicrosoft.com", "megan.bowen@contoso.onmicrosoft.com",
                               "Lynne.Robbins@contoso.onmicrosoft.com"});
    auto first = p->send_message(mime, env, true, cancel_);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), kUnconfirmed) << contracts::provider_error_message(first.error());

    auto again = p->send_message(mime, env, true, cancel_);
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    EXPECT_EQ(again->remote, *draft);
    EXPECT_EQ(again->message_id, std::optional<std::string>("draft-1@quillpost.test"));

    const auto sent = fake_.submissions();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].bcc, std::vector<std::string>{"Lynne.Robbins@contoso.onmicrosoft.com"});
    EXPECT_EQ(sent[0].to, std::vector<std::string>{"AlexW@contoso.onmicrosoft.com"});
    EXPECT_EQ(fake_.requests("POST", "/send"), 1U);
    EXPECT_EQ(fake_.folder_of(draft->remote_id), sent_);
    EXPECT_EQ(store_->values().at(submission_receipt_key(mime.view())),
              JsonValue(JsonValue::Object{{"accepted", true}, {"id", draft->remote_id}}));

    // Once accepted, the same bytes are never submitted again.
    auto third = p->send_message(mime, env, true, cancel_);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake_.requests("POST", "/send"), 1U);
}

TEST_F(GraphMailChangesTest, ASendOfUnknownOutcomeIsSettledBySentItemsAndNeverPostedAgain) {
    auto p = provider();
    const MessageBytes mime(draft_mime("Sent in the background"));
    auto draft = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_TRUE(draft);
    const auto env = envelope({"alexw@contoso.onmicrosoft.com", "megan.bowen@contoso.onmicrosoft.com"});
    // Graph takes the send, its answer is lost, and the draft still shows as a draft while it goes out.
    fake_.defer_sends(true);
    fake_.lose_next_answer("POST", "/send");
    EXPECT_EQ(p->send_message(mime, env, true, cancel_).error(), kUnconfirmed);
    ASSERT_TRUE(fake_.message(draft->remote_id)->is_draft);
    // Nothing in Sent Items yet: the outcome stays unknown, and the message is not posted a second time.
    EXPECT_EQ(p->send_message(mime, env, true, cancel_).error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake_.requests("POST", "/send"), 1U);
    EXPECT_EQ(fake_.submissions().size(), 1U);

    // Once its sent copy is in Sent Items, the send is settled as delivered.
    fake_.finish_deferred_sends();
    auto settled = p->send_message(mime, env, true, cancel_);
    ASSERT_TRUE(settled) << contracts::provider_error_message(settled.error());
    EXPECT_EQ(settled->remote, *draft);
    EXPECT_EQ(settled->message_id, std::optional<std::string>("draft-1@quillpost.test"));
    EXPECT_EQ(store_->values().at(submission_receipt_key(mime.view())),
              JsonValue(JsonValue::Object{{"accepted", true}, {"id", draft->remote_id}}));
    EXPECT_EQ(fake_.requests("POST", "/send"), 1U);
    EXPECT_EQ(fake_.submissions().size(), 1U);
}

TEST_F(GraphMailChangesTest, ARefusedSendIsNeverPostedAgain) {
    auto p = provider();
    const MessageBytes mime(draft_mime("Refused send"));
    auto draft = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_TRUE(draft);
    const auto env = envelope({"alexw@contoso.onmicrosoft.com", "megan.bowen@contoso.onmicrosoft.com"});
    fake_.fail_path("/me/messages/" + draft->remote_id + "/send");
    auto failed = p->send_message(mime, env, true, cancel_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), contracts::protocol_error("Microsoft change was not confirmed"));
    EXPECT_TRUE(fake_.submissions().empty());
    // A server error does not prove the message was not taken, and no sent copy proves it was: the same message
    // is refused rather than risk delivering it twice (the Outbox tells the user to check Sent before sending again).
    fake_.fail_path("");
    EXPECT_EQ(p->send_message(mime, env, true, cancel_).error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake_.requests("POST", "/send"), 1U);
    EXPECT_TRUE(fake_.submissions().empty());
}

TEST_F(GraphMailChangesTest, EnvelopeThatDoesNotDescribeTheMessageIsRefusedBeforeAnyChange) {
    auto p = provider();
    const MessageBytes mime(draft_mime("Checked"));
    ASSERT_TRUE(p->save_draft(ref(drafts_), mime, std::nullopt, cancel_));
    const std::vector<contracts::SmtpEnvelope> wrong = {
        // the Cc address is missing
        envelope({"alexw@contoso.onmicrosoft.com"}),
        // a recipient with a carriage return
        envelope({"alexw@contoso.onmicrosoft.com", "megan.bowen@contoso.onmicrosoft.com", "x@y.test\rBcc: z@y.test"}),
        // another sender
        contracts::SmtpEnvelope{false,
                                "megan.bowen@contoso.onmicrosoft.com",
                                {"alexw@contoso.onmicrosoft.com", "megan.bowen@contoso.onmicrosoft.com"}},
        envelope({}),
    };
    for (const auto& env : wrong) {
        auto sent = p->send_message(mime, env, true, cancel_);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), kInvalid);
    }
    EXPECT_EQ(fake_.requests("PATCH"), 0U);
    EXPECT_TRUE(fake_.submissions().empty());
    EXPECT_EQ(p->send_message(mime, envelope({"alexw@contoso.onmicrosoft.com"}), false, cancel_).error(),
              contracts::unsupported("Microsoft submission always saves a sent copy"));
    // Bytes that were never uploaded as a draft.
    EXPECT_EQ(p->send_message(MessageBytes(draft_mime("Never saved")), envelope({"a@b.test"}), true, cancel_).error(),
              kInvalid);
}

TEST_F(GraphMailChangesTest, DraftSavedTwiceUploadsOnceAndAnUpdateReplacesTheEarlierVersion) {
    auto p = provider();
    const MessageBytes first(draft_mime("Plan, first version"));
    auto saved = p->save_draft(ref(drafts_), first, std::nullopt, cancel_);
    ASSERT_TRUE(saved) << contracts::provider_error_message(saved.error());
    auto again = p->save_draft(ref(drafts_), first, std::nullopt, cancel_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *saved);
    EXPECT_EQ(fake_.requests("POST", "/messages"), 1U);
    auto stored = fake_.message(saved->remote_id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->is_draft);
    EXPECT_EQ(stored->mime, first.view());

    const MessageBytes second(draft_mime("Plan, second version"));
    auto updated = p->save_draft(ref(drafts_), second, *saved, cancel_);
    ASSERT_TRUE(updated) << contracts::provider_error_message(updated.error());
    EXPECT_NE(updated->remote_id, saved->remote_id);
    EXPECT_EQ(fake_.folder_of(saved->remote_id), trash_);
    EXPECT_EQ(fake_.folder_of(updated->remote_id), drafts_);
    EXPECT_EQ(drafts_in(drafts_), 1U);

    // The same content into another folder meets its receipt.
    EXPECT_EQ(p->save_draft(ref(projects_), second, std::nullopt, cancel_).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(p->save_draft(ref(drafts_), MessageBytes(std::string(3000001, 'x')), std::nullopt, cancel_).error(),
              ProviderError(ProviderError::TooLarge{3000000}));
}

// An upload that Graph answered with a refusing status created nothing: its pending receipt is cleared, a throttled
// one comes back as Throttled with its delay and a refused token is renewed once, so the next save uploads the draft
// instead of asking the user for good to check Drafts for a copy that cannot be there.
TEST_F(GraphMailChangesTest, ThrottledUploadIsRetriedToSuccessWithoutAStuckReceipt) {
    auto p = provider();
    const MessageBytes mime(draft_mime("Throttled"));
    fake_.throttle_next(1, "0");
    auto throttled = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_FALSE(throttled);
    const auto* wait = throttled.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->retry_after, std::chrono::seconds(0));

    auto saved = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_TRUE(saved) << contracts::provider_error_message(saved.error());
    EXPECT_EQ(drafts_in(drafts_), 1U);
    EXPECT_EQ(store_->values().at(draft_receipt_key(mime.view())),
              JsonValue(JsonValue::Object{{"folder", drafts_}, {"id", saved->remote_id}}));
}

// A pending receipt (the upload's answer was lost) is settled on the server: the draft found in the target folder by
// its Message-ID is adopted, and content that never arrived is uploaded again. Only when the bytes carry no
// Message-ID to look for is the user asked to check Drafts, so that a lost answer never blocks a draft for good.
TEST_F(GraphMailChangesTest, UploadWhoseAnswerWasLostIsAdoptedOrUploadedAgain) {
    auto p = provider();
    // Created on the server, answer lost: the next save finds the draft by its Message-ID.
    const MessageBytes mime(draft_mime("Lost answer", "<o'brien-1@quillpost.test>"));
    fake_.lose_next_answer("POST", "/messages");
    auto lost = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), contracts::protocol_error("Microsoft draft upload could not be confirmed"));
    auto adopted = p->save_draft(ref(drafts_), mime, std::nullopt, cancel_);
    ASSERT_TRUE(adopted) << contracts::provider_error_message(adopted.error());
    EXPECT_EQ(drafts_in(drafts_), 1U);
    EXPECT_EQ(fake_.requests("POST", "/messages"), 1U);

    // Pending, but nothing on the server (the upload never arrived): uploaded again.
    const MessageBytes other(draft_mime("Never arrived", "<never-1@quillpost.test>"));
    store_->set(draft_receipt_key(other.view()), JsonValue(JsonValue::Object{{"folder", drafts_}, {"pending", true}}));
    auto uploaded = p->save_draft(ref(drafts_), other, std::nullopt, cancel_);
    ASSERT_TRUE(uploaded) << contracts::provider_error_message(uploaded.error());
    EXPECT_EQ(drafts_in(drafts_), 2U);

    // Pending with no Message-ID to look for: the user is asked to check.
    std::string bare = draft_mime("No id");
    bare.erase(bare.find("Message-ID"), bare.find("\r\n", bare.find("Message-ID")) + 2 - bare.find("Message-ID"));
    store_->set(draft_receipt_key(bare), JsonValue(JsonValue::Object{{"folder", drafts_}, {"pending", true}}));
    EXPECT_EQ(p->save_draft(ref(drafts_), MessageBytes(bare), std::nullopt, cancel_).error(),
              contracts::protocol_error("A previous Microsoft draft upload was not confirmed. Check Drafts in Outlook "
                                        "before creating another draft"));
}

// A transfer's sources go to Deleted Items 20 to a batch, where each message took a read and a move of its own; one
// gone from the mailbox already counts as deleted.
TEST_F(GraphMailChangesTest, ABatchsSourcesAreDeletedTwentyToARequest) {
    auto p = provider();
    std::vector<RemoteRef> sources;
    for (int i = 0; i < 45; ++i) sources.push_back(ref(fake_.add_message(inbox_, FakeMessage{.subject = "S" + std::to_string(i)})));
    fake_.delete_message(sources[7].remote_id);
    fake_.clear_request_log();
    ASSERT_TRUE(p->delete_source_messages(sources, cancel_));
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 3U);
    EXPECT_EQ(fake_.requests("GET"), 1U);  // Deleted Items' id
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (i != 7) EXPECT_EQ(fake_.folder_of(sources[i].remote_id), trash_) << i;
}

// Before a move removes its sources, each is checked by its changeKey alone, 20 to a $batch, with no body read: one
// whose key is still the one listed is Unchanged, one another client changed since is Unknown (read again to tell),
// one deleted is Gone, and a reference without a key is Unknown without a question.
TEST_F(GraphMailChangesTest, AMovesSourcesAreCheckedByTheirChangeKeysTwentyToARequest) {
    auto p = provider();
    std::vector<std::string> ids;
    for (int i = 0; i < 26; ++i) ids.push_back(fake_.add_message(inbox_, FakeMessage{.subject = "K" + std::to_string(i)}));
    auto listed = p->fetch_summaries(ref(inbox_), ids, cancel_);
    ASSERT_TRUE(listed) << contracts::provider_error_message(listed.error());
    std::map<std::string, RemoteRef> keyed;
    for (const auto& summary : *listed) keyed.emplace(summary.remote.remote_id, summary.remote);
    std::vector<RemoteRef> sources;
    for (const auto& id : ids) sources.push_back(keyed.at(id));
    ASSERT_TRUE(sources[0].remote_rev.has_value());
    fake_.update_message(ids[3], true, false);
    fake_.delete_message(ids[5]);
    sources[6].remote_rev.reset();
    fake_.clear_request_log();
    auto standing = p->check_sources_unchanged(sources, cancel_);
    ASSERT_TRUE(standing) << contracts::provider_error_message(standing.error());
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 2U);
    EXPECT_EQ(fake_.requests("GET", "/$value"), 0U);
    ASSERT_EQ(standing->size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto expected = i == 5 ? contracts::SourceStanding::Gone
                              : i == 3 || i == 6 ? contracts::SourceStanding::Unknown
                                                 : contracts::SourceStanding::Unchanged;
        EXPECT_EQ((*standing)[i], expected) << i;
    }
}

// The mailbox gets one $batch at a time from the account, whichever calls send them at once (a transfer's download
// beside the removal of another's sources): Graph hands four requests of a $batch to the mailbox at once, all the
// concurrency a mailbox allows an application. Both calls still do all their work.
TEST_F(GraphMailChangesTest, CallsAtOnceSendTheMailboxOneBatchAtATime) {
    auto p = provider();
    std::vector<RemoteRef> read, removed;
    for (int i = 0; i < 40; ++i) {
        read.push_back(ref(fake_.add_message(inbox_, FakeMessage{.subject = "R" + std::to_string(i)})));
        removed.push_back(ref(fake_.add_message(inbox_, FakeMessage{.subject = "D" + std::to_string(i)})));
    }
    fake_.hold_batches(std::chrono::milliseconds(30));
    std::vector<bool> delivered(read.size());
    contracts::ProviderResult<void> reading, removing;
    {
        std::jthread reader([&] {
            reading = p->fetch_raw_messages(
                read, [&](std::size_t at, contracts::ProviderResult<MessageBytes> content) { delivered[at] = content.has_value(); },
                cancel_);
        });
        std::jthread remover([&] { removing = p->delete_source_messages(removed, cancel_); });
    }
    ASSERT_TRUE(reading) << contracts::provider_error_message(reading.error());
    ASSERT_TRUE(removing) << contracts::provider_error_message(removing.error());
    EXPECT_EQ(fake_.most_batches_at_once(), 1U);
    EXPECT_TRUE(std::ranges::all_of(delivered, [](bool each) { return each; }));
    for (const auto& source : removed) EXPECT_EQ(fake_.folder_of(source.remote_id), trash_);
}

TEST_F(GraphMailChangesTest, FlagsMovesAndDeletionsAreWrittenAndReplayable) {
    auto p = provider();
    const auto a = fake_.add_message(inbox_, FakeMessage{.subject = "One"});
    const auto b = fake_.add_message(inbox_, FakeMessage{.subject = "Two"});
    const std::vector<RemoteRef> both = {ref(a), ref(b)};

    ASSERT_TRUE(p->set_flags(both, contracts::FlagsPatch{.seen = true, .flagged = true}, cancel_));
    EXPECT_TRUE(fake_.message(a)->is_read && fake_.message(a)->flagged);
    EXPECT_TRUE(fake_.message(b)->is_read && fake_.message(b)->flagged);
    EXPECT_EQ(fake_.requests("PATCH"), 2U);
    // Nothing Graph can express: no request.
    ASSERT_TRUE(p->set_flags(both, contracts::FlagsPatch{.answered = false}, cancel_));
    EXPECT_EQ(fake_.requests("PATCH"), 2U);
    EXPECT_EQ(p->set_flags(both, contracts::FlagsPatch{.answered = true}, cancel_).error(),
              contracts::unsupported("Microsoft flag change"));

    // A move replayed after it was applied costs a read and no second write.
    ASSERT_TRUE(p->move_messages(both, ref(projects_), cancel_));
    ASSERT_TRUE(p->move_messages(both, ref(projects_), cancel_));
    EXPECT_EQ(fake_.requests("POST", "/move"), 2U);
    EXPECT_EQ(fake_.folder_of(a), projects_);

    EXPECT_EQ(p->delete_messages(both, true, cancel_).error(), contracts::unsupported("Microsoft permanent deletion"));
    ASSERT_TRUE(p->delete_messages(both, false, cancel_));
    EXPECT_EQ(fake_.folder_of(a), trash_);
    EXPECT_EQ(fake_.folder_of(b), trash_);
    ASSERT_TRUE(p->delete_source_message(ref(a), cancel_));

    // A draft discard stops at a message that is not a draft, before anything moves.
    const auto draft = fake_.add_message(drafts_, FakeMessage{.subject = "Draft", .is_draft = true});
    const auto plain = fake_.add_message(inbox_, FakeMessage{.subject = "Plain"});
    EXPECT_EQ(p->delete_drafts(std::vector{ref(draft), ref(plain)}, cancel_).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake_.folder_of(draft), drafts_);
    ASSERT_TRUE(p->delete_drafts(std::vector{ref(draft)}, cancel_));
    EXPECT_EQ(fake_.folder_of(draft), trash_);
    EXPECT_EQ(p->move_messages(std::vector{ref("gone")}, ref(projects_), cancel_).error(),
              ProviderError(ProviderError::NotFound{}));
}

TEST_F(GraphMailChangesTest, WriteSenderMapsStatusesAndChecksTheChangeKey) {
    auto p = provider();
    const auto a = fake_.add_message(inbox_, FakeMessage{.subject = "Keyed"});
    const JsonValue body(JsonValue::Object{{"isRead", true}});
    auto stale = graph_send_json(*p, "PATCH", {"me", "messages", a}, body, std::string("CQAAABYAAA999999"), cancel_);
    EXPECT_EQ(stale.error(), ProviderError(ProviderError::Conflict{}));
    const auto before = fake_.requests("PATCH");
    EXPECT_EQ(graph_send_json(*p, "PATCH", {"me", "messages", a}, body, std::string("bad\nkey"), cancel_).error(),
              kInvalid);
    EXPECT_EQ(fake_.requests("PATCH"), before);

    fake_.throttle_next(1, std::nullopt);
    auto throttled = graph_send_json(*p, "PATCH", {"me", "messages", a}, body, std::nullopt, cancel_);
    ASSERT_NE(throttled.error().get_if<ProviderError::Throttled>(), nullptr);
    EXPECT_EQ(throttled.error().get_if<ProviderError::Throttled>()->retry_after, std::chrono::seconds(60));

    fake_.fail_path("/me/messages");
    EXPECT_EQ(graph_send_json(*p, "PATCH", {"me", "messages", a}, body, std::nullopt, cancel_).error(),
              contracts::protocol_error("Microsoft change was not confirmed"));
    fake_.fail_path("");

    // A refused token: Auth at once, the token rejected once, no second request.
    fake_.expire_token("token-1");
    const auto sent_before = fake_.requests("PATCH");
    EXPECT_EQ(graph_send_json(*p, "PATCH", {"me", "messages", a}, body, std::nullopt, cancel_).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    EXPECT_EQ(tokens_->rejected(), std::vector<std::string>{"token-1"});
    EXPECT_EQ(fake_.requests("PATCH"), sent_before + 1);
}

TEST_F(GraphMailChangesTest, SnapshotReadsContentBetweenTwoEqualStates) {
    auto p = provider(false);
    const auto a = fake_.add_message(
        inbox_, FakeMessage{.subject = "Snap", .is_read = true, .flagged = true, .categories = {"Blue", ""}});
    auto snapshot = p->fetch_message_states(ref(a), cancel_);
    ASSERT_TRUE(snapshot) << contracts::provider_error_message(snapshot.error());
    EXPECT_EQ(snapshot->keywords, (std::vector<std::string>{"Blue", ""}));
    EXPECT_TRUE(snapshot->flags.seen && snapshot->flags.flagged && !snapshot->flags.draft);
    EXPECT_EQ(snapshot->mime.view(), fake_.message(a)->mime);
    EXPECT_EQ(contracts::format_rfc3339(snapshot->received_at), "2024-03-01T10:15:00Z");
}

TEST_F(GraphMailChangesTest, ReadOnlySourceRefusesEveryChangeAndFullModeRefusesWhatGraphLacks) {
    auto ro = provider(false);
    const std::vector<RemoteRef> one = {ref("m")};
    EXPECT_EQ(ro->set_flags(one, contracts::FlagsPatch{.seen = true}, cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->move_messages(one, ref(projects_), cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->delete_messages(one, false, cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->delete_drafts(one, cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->save_draft(ref(drafts_), MessageBytes("x"), std::nullopt, cancel_).error(), kReadOnly);
    EXPECT_EQ(ro->send_message(MessageBytes("x"), envelope({"a@b.test"}), true, cancel_).error(), kReadOnly);
    auto full = provider();
    EXPECT_EQ(full->copy_messages(one, ref(projects_), cancel_).error(), kReadOnly);
    EXPECT_EQ(full->set_keywords(one, std::vector<std::string>{"k"}, {}, cancel_).error(), kReadOnly);
    EXPECT_EQ(fake_.requests("POST") + fake_.requests("PATCH"), 0U);
}

TEST(GraphControlCharacters, C0DeleteAndC1CountNothingElse) {
    struct Case {
        std::vector<std::string> texts;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"", ""}, false},
        {{"a@b.test", "x\ny@b.test"}, true},
        {{"a@b.test", "x\x7Fy"}, true},
        {{"a@b.test", "x\xC2\x85y"}, true},
        {{"a b\xC2\xA0"
          "c",
          "\xE2\x80\xA8", "\xE2\x80\x8B\xEF\xBB\xBF"},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_control_character(c.texts), c.expected);
}

}  // namespace mail_changes_test
}  // namespace quillpost::graph
