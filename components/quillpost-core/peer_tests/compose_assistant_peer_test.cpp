// The assistant sends on its own only what the user's standing rules allow: against a real Dovecot and SMTP
// submission server on loopback, a mail the instruction asks to send now, to a recipient on the allow-list from an
// allowed account, is queued without the user's approval, submitted by the account's outbound replay and arrives
// in the recipient's Inbox as the plan showed it; the same request repeated sends nothing more.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "compose_peers.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "replay_driver.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace {

using sync::testing::kRecipient;
using sync::testing::kSender;

TEST(AssistantPeerTest, AnAllowedSendArrivesOnce) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    CoreFixture f;
    Core& core = f.started();
    store::Store& store = f.store();
    auto peers = sending_account_on_peers(store);
    ASSERT_TRUE(peers);
    const LocalId account = peers->account;
    const auto& provider = peers->provider;

    contracts::AssistantRules rules;
    rules.auto_send_mail = true;
    rules.send_account_ids = {account};
    rules.send_allowlist = {std::string(kRecipient)};
    rules.daily_send_limit = 1;
    auto saved_rules = update_assistant_rules(store, rules);
    ASSERT_TRUE(saved_rules) << saved_rules.error().message;
    core.ai_state()->update_status([](contracts::AiStatus& s) { s.choice = contracts::AiChoice::Enabled; });

    const std::string subject = "Report " + unique_tag("x");
    contracts::AssistantAction mail;
    mail.kind = contracts::AssistantActionKind::ComposeMail;
    mail.send_requested = true;
    mail.status = contracts::AssistantActionStatus::Ready;
    mail.account_id = account;
    contracts::AssistantRecipientResolution to;
    to.term = std::string(kRecipient);
    to.candidates.push_back({std::string(kRecipient), std::string(kRecipient),
                             contracts::AssistantRecipientSource::ExplicitAddress, account, std::nullopt, 120});
    to.auto_selected = 0;
    mail.recipient = to;
    mail.subject = subject;
    mail.body = "The report is ready.";
    // The preview holds what the draft will: the new text above what the composer puts into a new draft.
    auto blank = f.await(create_draft(core, ComposeKind::New, std::nullopt, account));
    ASSERT_TRUE(blank) << blank.error().message;
    mail.preview_body = mail.body + "\n\n" + blank->text;
    mail.preview_complete = true;

    contracts::AssistantPlan plan;
    plan.id = std::string(48, 'c');
    plan.request_id = "assistant-peer-" + unique_tag("x");
    plan.instruction = "send now an email to " + std::string(kRecipient) + " that the report is ready";
    plan.created_at = contracts::DateTime::from_sys(f.clock.now());
    plan.expires_at = ai::plan_expiry(plan.created_at);
    plan.rule_generation = saved_rules->generation;
    plan.actions = {mail};
    core.ai_runtime()->assistant_plans().store(plan, plan.created_at);

    contracts::AssistantExecuteInput input;
    input.plan_id = plan.id;
    input.request_id = plan.request_id;
    auto receipt = f.await(execute_assistant_request(core, input));
    ASSERT_TRUE(receipt) << receipt.error().message;
    ASSERT_EQ(receipt->outcomes.size(), 1u);
    ASSERT_EQ(receipt->outcomes[0].status, "queued") << receipt->outcomes[0].message;
    const LocalId draft = receipt->outcomes[0].draft_id.value();

    // Repeated before the replay ran: answered from the receipt, nothing queued again.
    auto again = f.await(execute_assistant_request(core, input));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *receipt);

    auto replayed = sync::testing::replay_once(core.store(), provider, account);
    ASSERT_TRUE(replayed.has_value()) << "the replay did not finish";
    ASSERT_TRUE(*replayed) << sync::sync_store_error_text(replayed->error());
    auto queued = store::get_queued_submission(store, draft);
    ASSERT_TRUE(queued && *queued);
    EXPECT_EQ((*queued)->state, contracts::LocalOpState::Done);

    const contracts::RemoteRef inbox = recipient_inbox(*peers);
    const auto arrived = wait_for_delivery(*peers, subject);
    ASSERT_EQ(arrived.size(), 1u) << "the message did not arrive once";
    auto raw = peers->reader->mail()->fetch_raw_message(arrived.front().remote, {});
    ASSERT_TRUE(raw) << contracts::provider_error_message(raw.error());
    auto parsed = mime::parse_mime_message(raw->bytes(), inbox, {});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->summary.from, (std::vector<contracts::Address>{{"Alice Peer", std::string(kSender)}}));
    ASSERT_EQ(parsed->summary.to.size(), 1u);
    EXPECT_EQ(parsed->summary.to[0].email, kRecipient);
    EXPECT_NE(parsed->text.find("The report is ready."), std::string::npos);
}

}  // namespace
}  // namespace quillpost::core::testing
