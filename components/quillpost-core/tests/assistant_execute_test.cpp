// Executing an approved assistant plan against a real store: the request's checks, each action claimed once under
// its request key, a repeated or late request answered from the receipts, sending held to the rules and the user's
// own words, and appointments written to a real calendar with their attendees; and the edits of a proposed mail
// before it is approved.

#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/assistant_plan_edits.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace assistant_execute_test {

namespace atexts = ai::texts;
using contracts::AssistantAction;
using contracts::AssistantActionChoice;
using contracts::AssistantActionKind;
using contracts::AssistantExecuteInput;
using contracts::AssistantPlan;
using contracts::AssistantReceipt;
using contracts::AssistantRecipientResolution;
using contracts::FolderRole;

// 48 hex digits, the length the request check accepts. The plans made by the fixture share this
// id, so storing another one puts it in the place of the one before.
const std::string kPlanId(48, 'a');
const std::string kRequest = "request-execute-0001";
constexpr std::string_view kAnna = "anna@example.org";

// The accepted baseline. A test changes one thing in it, so a refusal can be traced to that
// change.
AssistantExecuteInput valid_input() {
    AssistantExecuteInput input;
    input.plan_id = kPlanId;
    input.request_id = kRequest;
    return input;
}

// Exercises the request check alone, with no core or store. Most limits are tried on both sides,
// such as 47 and 49 characters for a plan id, or 254 and 255 bytes for an address.
TEST(AssistantExecuteChecks, RequestLimitsAtTheirBoundaries) {
    const auto invalid = std::string(atexts::kInvalidAssistantPlanRequest);
    struct Case {
        std::string name;
        std::function<void(AssistantExecuteInput&)> change;
        std::string expected;  // empty: accepted
    };
    auto choice = [](std::uint8_t index) {
        AssistantActionChoice c;
        c.index = index;
        return c;
    };
    // Order matters in two cases. Choices 0, 1, 2, 0 are one too many and also repeat 0, and
    // choices 3, 1, 1 combine a bad index with a repeat. Both must be answered with the general
    // limit error, not the one about choosing an action once.
    const std::vector<Case> cases{
        {"valid", [](auto&) {}, ""},
        {"plan id 47", [](auto& i) { i.plan_id.pop_back(); }, invalid},
        {"plan id 49", [](auto& i) { i.plan_id += "a"; }, invalid},
        {"plan id upper case", [](auto& i) { i.plan_id = std::string(48, 'F'); }, ""},
        {"plan id not hex", [](auto& i) { i.plan_id[3] = 'g'; }, invalid},
        {"request id 15", [](auto& i) { i.request_id = std::string(15, 'r'); }, invalid},
        {"request id 16", [](auto& i) { i.request_id = std::string(16, 'r'); }, ""},
        {"request id 256", [](auto& i) { i.request_id = std::string(256, 'r'); }, ""},
        {"request id 257", [](auto& i) { i.request_id = std::string(257, 'r'); }, invalid},
        {"request id with a tab", [](auto& i) { i.request_id = "request\tid-000001"; }, invalid},
        {"request id with U+0085", [](auto& i) { i.request_id = "request\xC2\x85id-000001"; }, invalid},
        {"four choices", [&](auto& i) { i.choices = {choice(0), choice(1), choice(2), choice(0)}; }, invalid},
        {"no places", [](auto& i) { i.action_indices = std::vector<std::uint8_t>{}; }, invalid},
        {"a place twice", [](auto& i) { i.action_indices = std::vector<std::uint8_t>{1, 1}; }, invalid},
        {"place 3", [](auto& i) { i.action_indices = std::vector<std::uint8_t>{3}; }, invalid},
        {"places 2 0 1", [](auto& i) { i.action_indices = std::vector<std::uint8_t>{2, 0, 1}; }, ""},
        {"choice index 3", [&](auto& i) { i.choices = {choice(3)}; }, invalid},
        {"20 attendees",
         [&](auto& i) {
             i.choices = {choice(0)};
             // Reaches two limits together: the highest number of attendees, each at the greatest
             // length. The text is no address, so this check measures length and leaves the form
             // to later steps.
             i.choices[0].attendee_emails.assign(20, std::string(254, 'a'));
         },
         ""},
        {"21 attendees",
         [&](auto& i) {
             i.choices = {choice(0)};
             i.choices[0].attendee_emails.assign(21, "a@b.cd");
         },
         invalid},
        {"attendee of 255 bytes",
         [&](auto& i) {
             i.choices = {choice(0)};
             i.choices[0].attendee_emails = {std::string(255, 'a')};
         },
         invalid},
        {"recipient of 254 bytes",
         [&](auto& i) {
             i.choices = {choice(0)};
             i.choices[0].recipient_email = std::string(254, 'a');
         },
         ""},
        {"recipient of 255 bytes",
         [&](auto& i) {
             i.choices = {choice(0)};
             i.choices[0].recipient_email = std::string(255, 'a');
         },
         invalid},
        {"one action chosen twice", [&](auto& i) { i.choices = {choice(1), choice(1)}; },
         std::string(atexts::kChooseEachActionOnce)},
        {"a limit before a repeat", [&](auto& i) { i.choices = {choice(3), choice(1), choice(1)}; }, invalid},
    };
    // Every case starts from a fresh valid input, so changes do not pile up from one case to the
    // next.
    for (const auto& c : cases) {
        auto input = valid_input();
        c.change(input);
        const auto checked = check_execute_request(input);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        } else {
            // Fatal on purpose: the next line reads the error, which does not exist if the request
            // was accepted.
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), contracts::protocol_core_error(contracts::UserText(c.expected))) << c.name;
        }
    }
}

// An IMAP account that keeps drafts on its server, Local Folders' calendar, local AI switched on.
class AssistantExecuteTest : public ::testing::Test {
  protected:
    CoreFixture fx;
    LocalId account;
    LocalId calendar;
    contracts::Folder inbox;

    void SetUp() override {
        // Set before the core starts, so that plan times and expiry are worked out from a fixed
        // moment that tests can move forward.
        fx.clock.set_wall(std::chrono::system_clock::time_point{std::chrono::seconds(1'780'000'000)});
        fx.started();
        account = add_account(store(), contracts::AccountKind::Imap, "bob@example.net");
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.drafts_on_server = true;
        caps.sent_on_server = true;
        contracts::Identity bob;
        bob.name = "Bob Example";
        bob.email = "bob@example.net";
        bob.is_default = true;
        // The default identity gives the account a sender address. The capabilities name mail,
        // drafts and sent mail but no calendar, which is why the appointments here go to the Local
        // Folders calendar.
        ASSERT_TRUE(store::record_account_capabilities(store(), account, caps, std::vector{bob}));
        const auto folders = apply_folders(store(), account,
                                           {remote_folder(account, "INBOX", FolderRole::Inbox),
                                            remote_folder(account, "Drafts", FolderRole::Drafts),
                                            remote_folder(account, "Sent", FolderRole::Sent)});
        inbox = folder_with_role(folders, FolderRole::Inbox);
        calendar = local_calendar(store());
        // The helpers below use both pointers without a check, so a core without them has to stop
        // the test here.
        ASSERT_NE(fx.core->ai_state(), nullptr);
        ASSERT_NE(fx.core->ai_runtime(), nullptr);
        // Executing and editing are refused while the choice is anything but this in these tests,
        // so it is the starting state for them all.
        set_choice(contracts::AiChoice::Enabled);
    }

    store::Store& store() { return fx.store(); }
    void set_choice(contracts::AiChoice choice) {
        fx.core->ai_state()->update_status([&](contracts::AiStatus& s) { s.choice = choice; });
    }
    contracts::DateTime now() const { return contracts::DateTime::from_sys(fx.clock.now()); }

    // Takes over the stored generation before saving, so the caller need not track it. A save
    // moves the generation on even when the rules are the defaults, and plans made before it
    // become stale.
    contracts::AssistantRules save_rules(contracts::AssistantRules rules) {
        rules.generation = stored_assistant_rules(store()).value().generation;
        auto saved = update_assistant_rules(store(), rules);
        EXPECT_TRUE(saved) << saved.error().message;
        return saved.value_or(rules);
    }

    // A recipient that is already settled: one candidate, taken from an address in the instruction
    // and selected at index 0, so no choice is left for the user.
    static AssistantRecipientResolution explicit_recipient(std::string_view address) {
        AssistantRecipientResolution r;
        r.term = std::string(address);
        r.candidates.push_back({std::string(address), std::string(address),
                                contracts::AssistantRecipientSource::ExplicitAddress, std::nullopt, std::nullopt, 120});
        r.auto_selected = 0;
        return r;
    }

    // A new mail to Anna as planning makes it: the preview is the text the draft will hold, the new text above
    // what the composer puts into a new draft of the account.
    AssistantAction new_mail(bool send) {
        AssistantAction a;
        a.kind = AssistantActionKind::ComposeMail;
        a.send_requested = send;
        a.status = contracts::AssistantActionStatus::Ready;
        a.account_id = account;
        a.recipient = explicit_recipient(kAnna);
        a.subject = "Thursday";
        a.body = "Thursday works for me.";
        // Asks the composer for the account's blank text, so the preview matches what a real draft
        // will hold. This stores nothing: the tests still count 0 drafts after calling it.
        auto blank = fx.await(create_draft(*fx.core, ComposeKind::New, std::nullopt, account));
        EXPECT_TRUE(blank) << blank.error().message;
        // The body, an empty line and then the blank text. If the composer failed, the expectation
        // above has recorded it and the preview ends after the empty line.
        a.preview_body = a.body + "\n\n" + (blank ? blank->text : std::string());
        a.preview_complete = true;
        return a;
    }
    AssistantAction appointment() const {
        AssistantAction a;
        a.kind = AssistantActionKind::CreateEvent;
        a.status = contracts::AssistantActionStatus::Ready;
        a.account_id = account;
        a.calendar_id = calendar;
        // The planned calendar is also the sole one offered. A choice outside this list is
        // refused, as the table of appointment cases shows.
        a.calendar_choices = {calendar};
        a.title = "Lunch with Anna";
        a.body = "At the usual place";
        // Start and end are 3,600 seconds apart, a one-hour appointment about three and a half
        // days after the fixture's clock.
        a.start = contracts::DateTime::from_unix(1'780'300'800);
        a.end = contracts::DateTime::from_unix(1'780'304'400);
        a.timezone = "Europe/Amsterdam";
        return a;
    }
    AssistantAction search(std::string query) const {
        AssistantAction a;
        a.kind = AssistantActionKind::FindMail;
        a.status = contracts::AssistantActionStatus::Ready;
        a.search_query = std::move(query);
        return a;
    }

    // Puts a finished plan straight into the runtime's plan store, with no model involved. Call it
    // after save_rules(), since it records the generation in force at that moment and a later save
    // makes the plan stale.
    AssistantPlan plan(std::string instruction, std::vector<AssistantAction> actions,
                       std::string request = kRequest) {
        AssistantPlan p;
        p.id = kPlanId;
        p.request_id = std::move(request);
        p.instruction = std::move(instruction);
        p.created_at = now();
        // Derived from the fixture's clock, so advancing that clock by the plan lifetime is enough
        // to expire the plan.
        p.expires_at = ai::plan_expiry(p.created_at);
        p.rule_generation = stored_assistant_rules(store()).value().generation;
        p.actions = std::move(actions);
        fx.core->ai_runtime()->assistant_plans().store(p, now());
        return p;
    }

    std::expected<AssistantReceipt, CoreError> execute(AssistantExecuteInput input) {
        return fx.await(execute_assistant_request(*fx.core, std::move(input)));
    }
    // With approve_once false, the rules and the instruction's wording decide what may happen;
    // with true, the user's approval stands in for them. The request id must match the one the
    // plan was stored under.
    std::expected<AssistantReceipt, CoreError> execute(bool approve_once, std::vector<AssistantActionChoice> choices = {},
                                                       std::string request = kRequest) {
        auto input = valid_input();
        input.request_id = std::move(request);
        input.approve_once = approve_once;
        input.choices = std::move(choices);
        return execute(std::move(input));
    }

    std::int64_t drafts() {
        return read_number(store(), "SELECT count(*) FROM messages WHERE account_id=?1 AND draft=1", {account});
    }
    std::int64_t events() { return read_number(store(), "SELECT count(*) FROM events"); }
    // One row for each action that was claimed, so a count of 0 shows that a refusal came before
    // the claim.
    std::int64_t receipts() { return read_number(store(), "SELECT count(*) FROM assistant_action_receipts"); }
    // A failed lookup counts as not queued, so a store error makes a positive expectation fail
    // instead of pass.
    bool queued(LocalId draft) {
        auto submission = store::get_queued_submission(store(), draft);
        return submission && submission->has_value();
    }
    // On failure it records the error and returns an empty event, so the caller's comparisons fail
    // with a message and the test goes on.
    contracts::Event event(LocalId id) {
        auto detail = fx.await(get_event(*fx.core, id));
        EXPECT_TRUE(detail) << detail.error().message;
        return detail ? detail->event : contracts::Event{};
    }
};

// Runs the same request three times. The first run acts, the second replays the receipts and
// repeats the search, and the third, after the plan has expired, has the receipts alone to answer
// from.
TEST_F(AssistantExecuteTest, APlanExecutedTwiceActsOnceAndTheRepeatReplays) {
    // The one message whose subject holds the searched word, which is where the count of 1 in the
    // search outcome comes from.
    deliver(store(), fx.clock, inbox, "1", simple_message("Lunch on Thursday", "Shall we?", 3), true);
    plan("Reply to Anna that Thursday works and put lunch with Anna in my calendar",
         {new_mail(false), appointment(), search("Lunch")});

    const auto first = execute(true);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->plan_id, kPlanId);
    EXPECT_EQ(first->request_id, kRequest);
    ASSERT_EQ(first->outcomes.size(), 3U);
    EXPECT_EQ(first->outcomes[0].status, "draft_created") << first->outcomes[0].message;
    EXPECT_EQ(first->outcomes[0].message, atexts::kDraftSavedLocally);
    ASSERT_TRUE(first->outcomes[0].draft_id);
    EXPECT_EQ(first->outcomes[1].status, "event_created") << first->outcomes[1].message;
    EXPECT_EQ(first->outcomes[1].message, atexts::kAppointmentSaved);
    ASSERT_TRUE(first->outcomes[1].event_id);
    EXPECT_EQ(first->outcomes[2].status, "search_results");
    EXPECT_EQ(first->outcomes[2].message, "1 locally known matching messages");
    // The page shows it by its text's id, the count as its value.
    EXPECT_EQ(first->outcomes[2].text, atexts::kLocallyKnownMatches.id());
    EXPECT_EQ(first->outcomes[2].args, contracts::text_args(contracts::text::fill(atexts::kLocallyKnownMatches, "1")));
    EXPECT_EQ(first->outcomes[2].search_ids.size(), 1U);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(receipts(), 2);  // the search changes nothing and keeps none

    // What was written is what the user approved.
    auto draft = fx.await(create_draft(*fx.core, ComposeKind::New, *first->outcomes[0].draft_id, std::nullopt));
    ASSERT_TRUE(draft) << draft.error().message;
    EXPECT_EQ(draft->subject, "Thursday");
    EXPECT_EQ(draft->to, (std::vector<contracts::Address>{{std::nullopt, std::string(kAnna)}}));
    // Compares the beginning alone, because the composer's own text follows the empty line.
    EXPECT_TRUE(draft->text.starts_with("Thursday works for me.\n\n")) << draft->text;
    EXPECT_EQ(event(*first->outcomes[1].event_id).title, "Lunch with Anna");

    // The same request again: the same outcomes from the receipts, nothing written twice; the search runs again.
    const auto second = execute(true);
    ASSERT_TRUE(second) << second.error().message;
    // The whole receipt is equal, ids included, so the repeat points at the draft and event
    // already made. The search part matches because no mail has arrived in between.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(events(), 1);

    // After the plan's lifetime the receipts alone answer, without the search.
    fx.clock.advance(ai::kAssistantPlanLifetime);
    // The clock has moved by exactly the lifetime, so a plan that has just reached its expiry
    // already counts as gone. Two outcomes remain of three, since the search kept no receipt.
    const auto late = execute(true);
    ASSERT_TRUE(late) << late.error().message;
    ASSERT_EQ(late->outcomes.size(), 2U);
    EXPECT_EQ(late->outcomes[0], first->outcomes[0]);
    EXPECT_EQ(late->outcomes[1], first->outcomes[1]);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(events(), 1);
}

// A claim without an outcome is what a run leaves if it stops halfway. Nobody can tell whether the
// draft was made, so the executor must ask for a review instead of trying again.
TEST_F(AssistantExecuteTest, AnActionLeftClaimedIsNeverRunAgain) {
    plan("draft an email to anna@example.org that Thursday works", {new_mail(false)});
    // Uses the key that the executor builds for action 0 of this request. The true result matters:
    // it proves the test took the claim, so the run below meets one that is already held.
    ASSERT_TRUE(store::claim_assistant_action(store(), assistant_request_key(kRequest, 0), kPlanId, 0, "draft_mail",
                                              std::nullopt, 0)
                    .value());
    const auto receipt = execute(true);
    ASSERT_TRUE(receipt) << receipt.error().message;
    ASSERT_EQ(receipt->outcomes.size(), 1U);
    EXPECT_EQ(receipt->outcomes[0].status, "review_required");
    EXPECT_EQ(receipt->outcomes[0].message, atexts::kPreviousActionMayHaveCompleted);
    EXPECT_EQ(drafts(), 0);
}

TEST_F(AssistantExecuteTest, SendingNeedsTheUsersWordsAndTheRules) {
    const std::string send_now = "send now an email to anna@example.org that the report is ready";
    plan(send_now, {new_mail(true)});

    // Default rules: nothing is sent on the model's word, and nothing is stored.
    auto refused = execute(false);
    // A refusal by the rules is an outcome inside a successful receipt. Errors from the call
    // itself are kept for requests that cannot be handled at all, such as one with the wrong
    // request id.
    ASSERT_TRUE(refused) << refused.error().message;
    ASSERT_EQ(refused->outcomes.size(), 1U);
    EXPECT_EQ(refused->outcomes[0].status, "review_required");
    EXPECT_EQ(refused->outcomes[0].message, atexts::kSendingOutsideRules);
    EXPECT_EQ(receipts(), 0);
    EXPECT_EQ(drafts(), 0);

    // Rules that allow this account and recipient's domain, but the instruction does not ask to send now.
    contracts::AssistantRules rules;
    rules.auto_send_mail = true;
    rules.send_account_ids = {account};
    rules.send_allowlist = {"@EXAMPLE.org"};
    rules.daily_send_limit = 1;
    save_rules(rules);
    // The plan is stored after the rules were saved, so it carries their generation and is not
    // turned down as stale. What stops it is the wording, which asks to write a mail and not to
    // send it now.
    plan("write an email to anna@example.org that Thursday works", {new_mail(true)}, "request-execute-0002");
    auto unasked = execute(false, {}, "request-execute-0002");
    ASSERT_TRUE(unasked);
    EXPECT_EQ(unasked->outcomes.at(0).message, atexts::kConfirmSendingNow);

    // Asked, and allowed: queued once.
    plan(send_now, {new_mail(true)}, "request-execute-0003");
    auto sent = execute(false, {}, "request-execute-0003");
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(sent->outcomes.at(0).status, "queued") << sent->outcomes.at(0).message;
    EXPECT_EQ(sent->outcomes.at(0).message, atexts::kQueuedLocally);
    ASSERT_TRUE(sent->outcomes.at(0).draft_id);
    // The status text alone would not prove it; the store's queue must really hold the draft.
    EXPECT_TRUE(queued(*sent->outcomes.at(0).draft_id));

    // The daily limit of one is used up: the next send is refused before anything is saved.
    plan(send_now, {new_mail(true)}, "request-execute-0004");
    auto over = execute(false, {}, "request-execute-0004");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->outcomes.at(0).status, "review_required");
    EXPECT_EQ(over->outcomes.at(0).message, store::texts::kAssistantSendLimitReached);
    // No draft id, and the count stays at the one made by the earlier send. The limit is checked
    // before the draft is saved, so a refused send leaves nothing to clean up.
    EXPECT_FALSE(over->outcomes.at(0).draft_id);
    EXPECT_EQ(drafts(), 1);

    // A sub-domain is not the allowed domain.
    auto elsewhere = new_mail(true);
    // The address ends in "example.org", but what follows its @ is "mail.example.org", so a plain
    // match on the ending of the domain would let it through.
    elsewhere.recipient = explicit_recipient("anna@mail.example.org");
    plan("send now an email to anna@mail.example.org that the report is ready", {elsewhere}, "request-execute-0005");
    auto outside = execute(false, {}, "request-execute-0005");
    ASSERT_TRUE(outside);
    // The day's limit is used up as well, yet the answer is about the rules, so the allowed
    // recipients are checked before the limit.
    EXPECT_EQ(outside->outcomes.at(0).message, atexts::kSendingOutsideRules);
}

// Separates two kinds of refusal: a wrong request id and switched-off AI fail the whole call,
// while a missing decision and changed rules are outcomes for the single action.
TEST_F(AssistantExecuteTest, EntryChecksAndTheRequestsOwnRefusals) {
    plan("draft an email to anna@example.org that Thursday works", {new_mail(false)});

    AssistantActionChoice decide;
    decide.index = 0;
    // The choice says not to send, but without approve_once it does not count as approval, so the
    // action waits for the user to choose and no draft is saved.
    decide.send_now = false;
    auto chosen = execute(false, {decide});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->outcomes.at(0).message, atexts::kChooseSendOrSave);

    auto other_request = execute(true, {}, "request-execute-9999");
    ASSERT_FALSE(other_request);
    EXPECT_EQ(other_request.error().message, atexts::kRequestKeyMismatch);

    // Being turned off after planning is enough to stop the plan: the state is looked at when the
    // request arrives, not just when the plan was made.
    set_choice(contracts::AiChoice::Later);
    auto disabled = execute(true);
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().message, atexts::kAiDisabledReview);
    set_choice(contracts::AiChoice::Enabled);

    // Rules saved after planning: the plan is not carried out under rules it was not made under.
    save_rules({});
    auto changed = execute(true);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->outcomes.at(0).message, atexts::kRulesChangedAskAgain);
    EXPECT_EQ(drafts(), 0);

    // A plan made under the current rules, saved as a draft because the user asked for one.
    plan("draft an email to anna@example.org that Thursday works", {new_mail(false)}, "request-execute-0002");
    // Succeeds without approve_once, because the instruction itself asks for a draft and saving
    // one sends nothing.
    auto saved = execute(false, {}, "request-execute-0002");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outcomes.at(0).status, "draft_created") << saved->outcomes.at(0).message;
}

TEST_F(AssistantExecuteTest, AppointmentChecksAttendeesAndRules) {
    const std::string instruction = "put lunch with anna@example.org and tom@example.org in my calendar";
    auto lunch = appointment();
    // The order matters, since a choice answers the attendees by position: its first address is
    // for Anna and its second for Tom.
    lunch.attendees = {explicit_recipient(kAnna), explicit_recipient("tom@example.org")};
    lunch.meet = contracts::MeetLink{contracts::MeetProvider::Other, "https://meet.example.org/abc", std::nullopt};

    contracts::AssistantRules rules;
    rules.auto_create_events = true;
    save_rules(rules);

    // Attendees need invitations, which the rules do not allow.
    plan(instruction, {lunch});
    AssistantActionChoice drop_first;
    drop_first.index = 0;
    // One entry answers for the first attendee alone. Tom remains, so invitations would still be
    // needed and the appointment has to be approved.
    drop_first.attendee_emails = {"__remove__"};
    auto refused = execute(false, {drop_first});
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->outcomes.at(0).message, atexts::kApproveAppointment);

    // Both removed: the rules allow the appointment alone.
    AssistantActionChoice drop_both = drop_first;
    drop_both.attendee_emails = {"__remove__", "__remove__"};
    // A blank location counts as none given, and the meeting link then takes its place in the
    // saved event.
    drop_both.location = "   ";
    // The same request as the refused one. That refusal came before any claim, so the request is
    // still free to run with better choices.
    auto created = execute(false, {drop_both});
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->outcomes.at(0).status, "event_created") << created->outcomes.at(0).message;
    const auto alone = event(*created->outcomes.at(0).event_id);
    EXPECT_EQ(alone.location, "https://meet.example.org/abc");
    EXPECT_TRUE(alone.attendees.empty());

    struct Case {
        std::string name;
        // A case can spoil the planned action, the user's choice or both, since the checks look at
        // the two combined.
        std::function<void(AssistantAction&, AssistantActionChoice&)> change;
        std::string_view expected;
    };
    const std::vector<Case> cases{
        {"end at start", [](auto& a, auto&) { a.end = a.start; }, atexts::kChooseUnambiguousTime},
        {"no end", [](auto& a, auto&) { a.end.reset(); }, atexts::kChooseUnambiguousTime},
        {"blank title", [](auto& a, auto&) { a.title = " \t"; }, atexts::kAddAppointmentTitle},
        {"location of 501 bytes", [](auto&, auto& c) { c.location = std::string(501, 'x'); }, atexts::kLocationTooLong},
        {"calendar not offered", [](auto& a, auto& c) { c.calendar_id = LocalId(a.calendar_id->value() + 50); },
         atexts::kChooseWritableCalendar},
        {"an attendee unconfirmed", [](auto&, auto& c) { c.attendee_emails = {"not an address"}; },
         atexts::kChooseAttendeeAddresses},
    };
    // The six cases use request ids ending in 0010 to 0015. A new id for each keeps the receipts
    // of one from answering for another.
    int n = 10;
    for (const auto& c : cases) {
        auto action = lunch;
        AssistantActionChoice choice;
        choice.index = 0;
        c.change(action, choice);
        const std::string request = "request-execute-00" + std::to_string(n++);
        plan(instruction, {action}, request);
        // Approved once, so the rules cannot be the reason for a refusal and the message must come
        // from the broken value itself.
        auto answer = execute(true, {choice}, request);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->outcomes.at(0).message, c.expected) << c.name;
    }
    // Still the one event and the one receipt from the run with both attendees removed, so none of
    // the six refusals got as far as a claim.
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(receipts(), 1);

    // A location of exactly 500 bytes is kept, and the description gains the meeting line.
    AssistantActionChoice long_place;
    long_place.index = 0;
    // One byte below the 501 that the table above sees refused.
    long_place.location = std::string(500, 'x');
    long_place.attendee_emails = {"__remove__", "__remove__"};
    plan(instruction, {lunch}, "request-execute-0099");
    auto placed = execute(true, {long_place}, "request-execute-0099");
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->outcomes.at(0).status, "event_created") << placed->outcomes.at(0).message;
    const auto kept = event(*placed->outcomes.at(0).event_id);
    EXPECT_EQ(kept.location, std::string(500, 'x'));
    // The user's own location replaces the link there, so the description is where the link has to
    // survive: the body, an empty line and then the meeting line.
    EXPECT_EQ(kept.description, "At the usual place\n\nJoin meeting: https://meet.example.org/abc");

    // Times the user set in the window replace the proposed ones: planning compared the proposal with the user's
    // words, and what the user then picks is their own decision. They must still make an unambiguous appointment.
    AssistantActionChoice moved;
    moved.index = 0;
    moved.attendee_emails = {"__remove__", "__remove__"};
    moved.start = contracts::DateTime::from_unix(1'780'308'000);
    // Start and end are equal, the same fault as in the table, but this time it comes from the
    // user's choice and not from the plan. It must be refused all the same.
    moved.end = moved.start;
    plan(instruction, {lunch}, "request-execute-0098");
    auto unclear = execute(true, {moved}, "request-execute-0098");
    ASSERT_TRUE(unclear);
    EXPECT_EQ(unclear->outcomes.at(0).message, atexts::kChooseUnambiguousTime);
    // The corrected end is 3,600 seconds after the chosen start, and that start is 7,200 seconds
    // after the proposed one, so the saved event cannot match the proposal by chance.
    moved.end = contracts::DateTime::from_unix(1'780'311'600);
    plan(instruction, {lunch}, "request-execute-0097");
    auto rescheduled = execute(true, {moved}, "request-execute-0097");
    ASSERT_TRUE(rescheduled);
    ASSERT_EQ(rescheduled->outcomes.at(0).status, "event_created") << rescheduled->outcomes.at(0).message;
    const auto at_chosen_times = event(*rescheduled->outcomes.at(0).event_id);
    EXPECT_EQ(at_chosen_times.start, *moved.start);
    EXPECT_EQ(at_chosen_times.end, *moved.end);

    // Local Folders cannot send invitations: the claimed appointment ends uncertain, and so does its repeat.
    plan(instruction, {lunch}, "request-execute-0100");
    // Both attendees stay this time. The calendar refuses after the action was claimed, so unlike
    // the checks above this failure leaves a receipt.
    auto invited = execute(true, {}, "request-execute-0100");
    ASSERT_TRUE(invited);
    const auto& outcome = invited->outcomes.at(0);
    EXPECT_EQ(outcome.status, "review_required");
    EXPECT_TRUE(outcome.message.starts_with("Appointment outcome uncertain: ")) << outcome.message;
    EXPECT_TRUE(outcome.message.ends_with(". Check Calendar")) << outcome.message;
    // By its id, with the refusal's own text inside as a text of its own.
    EXPECT_EQ(outcome.text, atexts::kAppointmentUncertain.id());
    ASSERT_EQ(outcome.args.size(), 1U);
    // The argument is an object and not a plain string, so the inner message can be shown by its
    // own id just like the outer one.
    EXPECT_NE(outcome.args[0].if_object(), nullptr) << outcome.message;
    auto receipt = store::get_assistant_action_receipt(store(), assistant_request_key("request-execute-0100", 0));
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->state, "uncertain");
    auto repeated = execute(true, {}, "request-execute-0100");
    ASSERT_TRUE(repeated);
    // The whole outcome is replayed from the receipt, nested text included, and the appointment is
    // not tried a second time.
    EXPECT_EQ(repeated->outcomes.at(0), outcome);
}

TEST_F(AssistantExecuteTest, ARequestKeyNoAppointmentCouldCarryIsRefusedBeforeItIsClaimed) {
    // Request ids of 255 and 256 bytes make keys of 257 and 258 bytes, longer than any creation token.
    for (const std::size_t size : {std::size_t{255}, std::size_t{256}}) {
        const std::string request(size, 'k');
        plan("put lunch in my calendar", {appointment()}, request);
        // The second attempt is the real test. Had the first one claimed the action, the repeat
        // would speak of a previous action that may have completed, not of the key.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto answer = execute(true, {}, request);
            // The request itself passes, as ids of up to 256 bytes are allowed in general. It is
            // the appointment that cannot use a key this long.
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ(answer->outcomes.at(0).status, "review_required");
            EXPECT_EQ(answer->outcomes.at(0).message, store::texts::kInvalidAssistantActionKey);
        }
    }
    EXPECT_EQ(receipts(), 0);
    EXPECT_EQ(events(), 0);

    // 254 bytes is the longest request id an appointment can be made under.
    const std::string longest(254, 'k');
    // The key adds two bytes to the request id, so 254 gives 256 bytes, the longest that is
    // accepted.
    plan("put lunch in my calendar", {appointment()}, longest);
    auto made = execute(true, {}, longest);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->outcomes.at(0).status, "event_created") << made->outcomes.at(0).message;
}

// Works on one stored plan from start to end, and later steps depend on earlier ones: an accepted
// edit is written back, then the mail is carried out, then the rules change and at last the plan
// expires.
TEST_F(AssistantExecuteTest, EditsChangeOneProposedMailOnlyBeforeItRuns) {
    auto mail = new_mail(false);
    mail.account_choices = {account};
    // Starts in a state that neither edit produces, so the moves to NeedsReview and then to Ready
    // are both visible.
    mail.status = contracts::AssistantActionStatus::NeedsChoice;
    const auto planned = plan("draft an email to anna@example.org that Thursday works", {mail, appointment()});
    auto content = [&](std::uint8_t index, std::string subject, std::string body) {
        return fx.await(update_assistant_content(*fx.core, {kPlanId, kRequest, index, std::move(subject), std::move(body)}));
    };
    // The plan id can be replaced so that a malformed one can be tried; the request id stays the
    // plan's own.
    auto select = [&](std::uint8_t index, LocalId chosen, std::string plan_id = kPlanId) {
        return fx.await(select_assistant_account(*fx.core, {std::move(plan_id), kRequest, index, chosen}));
    };
    // Compares the whole error, and an accepted edit gives false, so a check that lets something
    // through fails the test.
    auto refused = [](const auto& result, std::string_view message) {
        return !result && result.error() == contracts::protocol_core_error(quillpost::contracts::UserText::verbatim(message));
    };

    // The user's text: trimmed, previewed above the template's, left for review; the other action untouched.
    auto edited = content(0, "  Lunch on Thursday ", " Thursday suits me.\n");
    ASSERT_TRUE(edited) << edited.error().message;
    const auto& revised = edited->actions[0];
    EXPECT_EQ(revised.subject, "Lunch on Thursday");
    EXPECT_EQ(revised.body, "Thursday suits me.");
    EXPECT_TRUE(revised.preview_body.starts_with("Thursday suits me.\n\n"));
    EXPECT_EQ(revised.status, contracts::AssistantActionStatus::NeedsReview);
    EXPECT_EQ(revised.question, atexts::kReviewRevisedMessage);
    EXPECT_EQ(edited->actions[1], planned.actions[1]);
    // The stored plan must equal the returned one, because the next edit and the execution work
    // from the store and not from what the caller holds.
    EXPECT_EQ(fx.core->ai_runtime()->assistant_plans().find(kPlanId), *edited);

    // Choosing the account again makes it ready; the review question stays.
    auto chosen = select(0, account);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->actions[0].status, contracts::AssistantActionStatus::Ready);
    EXPECT_EQ(chosen->actions[0].question, atexts::kReviewRevisedMessage);
    EXPECT_EQ(chosen->actions[0].body, "Thursday suits me.");

    EXPECT_TRUE(refused(select(0, LocalId(account.value() + 7)), atexts::kChooseAvailableSendingAccount));
    // Action 1 is the appointment, which has no sending account to choose even though this account
    // itself is valid.
    EXPECT_TRUE(refused(select(1, account), atexts::kChooseAvailableSendingAccount));
    // The subject is empty too, but the answer is about the kind of action, so that is looked at
    // before the content.
    EXPECT_TRUE(refused(content(1, "", "text"), atexts::kChooseMailActionToRevise));
    EXPECT_TRUE(refused(select(2, account), atexts::kChooseProposedAction));
    EXPECT_TRUE(refused(select(0, account, std::string(47, 'a')), atexts::kInvalidAssistantPlan));
    EXPECT_TRUE(refused(content(0, "Lunch", std::string(8'001, 'x')), atexts::kCheckRevisedContent));
    // 7,990 letters and 11 spaces make 8,001 bytes. Trimmed, the text would fit, so this shows
    // that the length is measured before trimming.
    EXPECT_TRUE(refused(content(0, "Lunch", std::string(7'990, 'x') + std::string(11, ' ')), atexts::kCheckRevisedContent));
    EXPECT_TRUE(refused(content(0, std::string(501, 's'), "text"), atexts::kCheckRevisedContent));
    EXPECT_TRUE(refused(content(0, "Lunch", " \n "), atexts::kCheckRevisedContent));
    // A subject that is blank after trimming has its own message, while a blank body shares the
    // general one.
    EXPECT_TRUE(refused(content(0, "   ", "text"), atexts::kAddSubjectToRevised));
    // Both limits at once, 500 for the subject and 8,000 for the body, and both are still
    // accepted. This edit is also the text that gets carried out further down.
    EXPECT_TRUE(content(0, std::string(500, 's'), std::string(8'000, 'x')));

    set_choice(contracts::AiChoice::Later);
    EXPECT_TRUE(refused(select(0, account), atexts::kAiDisabledAskAgain));
    // With AI switched off the two edits answer differently: choosing an account names the reason,
    // while a content edit gives the same message as for text that breaks a limit.
    EXPECT_TRUE(refused(content(0, "Lunch", "text"), atexts::kCheckRevisedContent));
    set_choice(contracts::AiChoice::Enabled);

    // Once carried out, the action can no longer be edited; the other one can.
    auto input = valid_input();
    input.approve_once = true;
    // Runs the mail alone and leaves the appointment in the same plan untouched.
    input.action_indices = std::vector<std::uint8_t>{0};
    ASSERT_TRUE(execute(input));
    EXPECT_TRUE(refused(content(0, "Lunch", "text"), atexts::kActionAlreadyCompleted));

    // Rules saved again make the whole plan stale.
    save_rules({});
    // Action 0 has already been carried out, yet the answer is about the rules, since their change
    // applies to the plan as a whole.
    EXPECT_TRUE(refused(select(0, account), atexts::kRulesChangedAskAgain));
    // And a plan past its lifetime is gone.
    fx.clock.advance(ai::kAssistantPlanLifetime);
    // The rules are still changed at this point, so expiry is the check that comes first.
    EXPECT_TRUE(refused(select(0, account), atexts::kAssistantPlanExpired));
}

}  // namespace assistant_execute_test
}  // namespace quillpost::core::testing
