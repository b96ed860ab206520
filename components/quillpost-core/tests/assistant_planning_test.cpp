// Planning an assistant instruction against the fake inference server and a real store: the plan's actions are
// built from the model's answer but checked against the user's own words and sources, and an approved plan is
// then carried out once. Malformed answers and answers proposing what the user did not ask for are refused.

#include <gtest/gtest.h>

#include <fstream>

#include "ai_test_support.hpp"
#include "calendar_support.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/assistant_planning.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/local_ai_setup.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace assistant_planning_test {

namespace atexts = ai::texts;
using contracts::AssistantActionKind;
using contracts::AssistantActionStatus;
using contracts::FolderRole;
using contracts::JsonValue;

// Gives every text field an empty value and `attendees` an empty array, so a test names only the
// fields it cares about. Delivery starts as "draft"; a test that wants the model to propose
// sending must overwrite it.
JsonValue raw_action(std::string kind) {
    JsonValue::Object a;
    a["kind"] = JsonValue(std::move(kind));
    a["delivery"] = JsonValue("draft");
    for (const char* key : {"recipient", "account", "subject", "body", "title", "start", "end", "calendar", "location",
                            "meeting_url", "question", "search_query"}) {
        a[key] = JsonValue("");
    }
    a["attendees"] = JsonValue(JsonValue::Array{});
    return JsonValue(std::move(a));
}

// `action` must hold a JSON object, because the pointer from `if_object()` is dereferenced
// unchecked. A key already set by `raw_action` is overwritten.
void set(JsonValue& action, std::string_view key, JsonValue value) {
    (*action.if_object())[std::string(key)] = std::move(value);
}

// Returns the plan as text, the form in which a model would write it. `answer` then encodes that
// text again as a JSON string.
std::string plan_text(std::vector<JsonValue> actions) {
    return contracts::json::write_json(
        JsonValue(JsonValue::Object{{"actions", JsonValue(JsonValue::Array(std::move(actions)))}}));
}

// "YYYY-MM-DD" of the UTC day `days` after today.
std::string utc_day(int days) {
    // `system_clock` counts in UTC, so flooring to days gives the UTC date whatever the machine's
    // local zone is.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    // The offset is added to the day count before the split into year, month and day, so month and
    // year ends carry over: 31 January plus 1 gives 1 February.
    const std::chrono::year_month_day ymd{today + std::chrono::days(days)};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

// A Core whose local AI runs the fake inference server with its models verified and the feature on; an IMAP account
// that keeps drafts, a message from Anna in its Inbox, and Local Folders' calendar.
class AssistantPlanningTest : public ::testing::Test {
  protected:
    TempDir dir;
    ai::testing::FixedProbe probe;
    ai::testing::SmallModels models;
    std::string manifest = models.manifest();  // the catalog reads it in place
    // The fixed seed makes the generator's draws the same in each run.
    contracts::SeededRandom random{7};
    Runtime runtime;
    // Empty until `SetUp` has started the services. Declared after the probe, manifest, random
    // source and runtime it is started with, so it is destroyed before them; moving it above them
    // would leave it with pointers to dead objects during destruction.
    std::optional<Core> core;
    LocalId account;
    LocalId anna_message;
    LocalId calendar;

    std::filesystem::path models_folder() const { return dir.path() / "models"; }
    // Usable only once `SetUp` has filled `core`, since both the optional and the store pointer
    // are dereferenced unchecked.
    store::Store& store() { return *core->store(); }

    void SetUp() override {
        auto setup = std::make_shared<LocalAiSetup>();
        setup->runtime_dir = dir.path() / "runtime";
        // The second path in the returned list is where the fake server is put. Its parent folder
        // has to exist before the link can be made.
        const auto cpu = ai::llama_server_path(setup->runtime_dir)[1];
        std::filesystem::create_directories(cpu.parent_path());
        std::filesystem::create_symlink(QUILLPOST_AI_FAKE_SERVER, cpu);
        setup->catalog.manifest_text = manifest;
        setup->catalog.hub = ai::testing::test_hub();
        setup->catalog.probe = &probe;
        CoreServices services;
        services.local_ai = setup;
        auto started = await_on(runtime, start_core_services(dir.path(),
                                                             CoreRuntime{runtime.pool.get_executor(),
                                                                         runtime.io.get_executor(), nullptr, &random},
                                                             std::move(services)));
        // A fatal failure here ends `SetUp` and skips the test body, but GoogleTest still calls
        // `TearDown`, with `core` empty.
        ASSERT_TRUE(started) << started.error().message;
        core.emplace(std::move(*started));
        ASSERT_NE(core->ai_state(), nullptr);
        ai::testing::write_file(models_folder() / "std.gguf", models.standard_bytes);
        // The status is written by hand instead of being reached through a download: choice,
        // phase, hardware tier and the verified flag of each listed download are set together.
        core->ai_state()->update_status([](contracts::AiStatus& s) {
            s.choice = contracts::AiChoice::Enabled;
            s.phase = contracts::AiPhase::ModelsReady;
            s.hardware.tier = "C";
            for (auto& d : s.downloads) d.verified = true;
        });

        account = add_account(store(), contracts::AccountKind::Imap, "bob@example.net");
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.drafts_on_server = true;
        contracts::Identity me;
        me.name = "Bob";
        me.email = "bob@example.net";
        me.is_default = true;
        // The default identity is recorded along with the capabilities, so the account has an
        // address to write from as well as a place for drafts.
        ASSERT_TRUE(store::record_account_capabilities(store(), account, caps, std::vector{me}));
        const auto folders = apply_folders(store(), account,
                                           {remote_folder(account, "INBOX", FolderRole::Inbox),
                                            remote_folder(account, "Drafts", FolderRole::Drafts),
                                            remote_folder(account, "Sent", FolderRole::Sent)});
        // The tests rest on this text: the sender's address becomes the reply's recipient, "Lunch"
        // becomes "Re: Lunch", and the body line must turn up in the reply's preview. It holds no
        // digits in its body, which matters to the invented-number check.
        const std::string raw =
            "From: Anna <anna@example.org>\r\nTo: bob@example.net\r\nSubject: Lunch\r\nMessage-ID: <lunch@example.org>\r\n"
            "Date: Mon, 2 Feb 2026 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "Does Thursday work for lunch?\r\n";
        anna_message = deliver(store(), core->timers().clock(), folder_with_role(folders, FolderRole::Inbox), "1", raw,
                               true);
        calendar = local_calendar(store());
    }
    void TearDown() override {
        // Stops the services while the runtime and the temporary folder still exist, as members
        // are destroyed only after `TearDown`. The check covers a `SetUp` that failed before
        // `core` was filled.
        if (core) await_on(runtime, stop_task(*core), std::chrono::seconds(30));
    }
    // Takes `Core` by value so that the coroutine frame owns its copy across the suspension. The
    // returned 0 carries no meaning; it only gives the awaiting call a result.
    static rt::Awaitable<int> stop_task(Core c) {
        co_await stop_core(std::move(c));
        co_return 0;
    }

    // The model's next answer: the given message content.
    void answer(std::string_view content) {
        // The content is encoded as a JSON string, so a plan ends up as JSON within JSON:
        // `{"actions":[]}` is written as `{"content":"{\"actions\":[]}"}`. Call this before
        // `plan`, or the server has no answer prepared for that test step.
        ai::testing::write_file(models_folder() / "fake-control.json",
                                R"({"content":)" + contracts::json::write_json(JsonValue(content)) + "}");
    }

    // The zone is UTC so that "tomorrow" in an instruction means the same date as `utc_day(1)`.
    // The source message is set by default; a test that wants the instruction to stand alone
    // resets it.
    contracts::AssistantPlanInput input(std::string instruction) {
        contracts::AssistantPlanInput in;
        in.instruction = std::move(instruction);
        in.request_id = "planning-request-0001";
        in.source_message_id = anna_message;
        in.timezone = "UTC";
        return in;
    }
    std::expected<contracts::AssistantPlan, CoreError> plan(contracts::AssistantPlanInput in) {
        return await_on(runtime, plan_assistant_actions(*core, std::move(in)), std::chrono::seconds(60));
    }
    std::expected<contracts::AssistantReceipt, CoreError> execute(contracts::AssistantExecuteInput in) {
        return await_on(runtime, execute_assistant_request(*core, std::move(in)), std::chrono::seconds(30));
    }

    // The subject is the bare "Lunch" and the recipient stays empty, so a planned "Re: Lunch" with
    // a recipient can't have been copied from the model's answer.
    JsonValue reply() {
        auto a = raw_action("reply_mail");
        set(a, "subject", JsonValue("Lunch"));
        set(a, "body", JsonValue("Thursday works for me."));
        return a;
    }
    // The attendee is given as a name without an address, which leaves planning to find the
    // address. An empty `end` stands for an answer that gives no end time.
    JsonValue lunch(std::string start, std::string end = "") {
        auto a = raw_action("create_event");
        set(a, "title", JsonValue("Lunch with Anna"));
        set(a, "start", JsonValue(std::move(start)));
        set(a, "end", JsonValue(std::move(end)));
        set(a, "attendees", JsonValue(JsonValue::Array{JsonValue("Anna")}));
        return a;
    }
};

// Follows one plan from the model's answer through the user's edits to the stored draft and event,
// then repeats the request to show that nothing is created twice.
TEST_F(AssistantPlanningTest, AReplyAndAnAppointmentPlannedEditedAndCarriedOutOnce) {
    const std::string day = utc_day(1);
    answer(plan_text({reply(), lunch(day + "T12:30:00Z", day + "T13:30:00Z")}));
    const std::string instruction =
        "reply to Anna that Thursday works and put lunch with Anna tomorrow at 12:30 in my calendar";
    auto planned = plan(input(instruction));
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(planned->id.size(), 48U);
    EXPECT_EQ(planned->request_id, "planning-request-0001");
    EXPECT_EQ(planned->instruction, instruction);
    ASSERT_EQ(planned->actions.size(), 2U);

    const auto& answer_mail = planned->actions[0];
    EXPECT_EQ(answer_mail.kind, AssistantActionKind::ReplyMail);
    EXPECT_EQ(answer_mail.status, AssistantActionStatus::Ready) << answer_mail.question;
    EXPECT_EQ(answer_mail.account_id, account);
    EXPECT_FALSE(answer_mail.send_requested);
    // The reply's subject and recipients are the composer's, whatever the model wrote.
    EXPECT_EQ(answer_mail.subject, "Re: Lunch");
    ASSERT_EQ(answer_mail.to.size(), 1U);
    EXPECT_EQ(answer_mail.to[0].email, "anna@example.org");
    // The model's text comes first, then a blank line, then the composer's part, in which the next
    // check finds the original message's line.
    EXPECT_TRUE(answer_mail.preview_body.starts_with("Thursday works for me.\n\n"));
    EXPECT_NE(answer_mail.preview_body.find("Does Thursday work for lunch?"), std::string::npos);
    EXPECT_EQ(answer_mail.source_message_id, anna_message);
    ASSERT_TRUE(answer_mail.source_revision);
    EXPECT_TRUE(answer_mail.source_revision->starts_with("mime:"));

    const auto& appointment = planned->actions[1];
    EXPECT_EQ(appointment.kind, AssistantActionKind::CreateEvent);
    EXPECT_EQ(appointment.status, AssistantActionStatus::Ready) << appointment.question;
    EXPECT_EQ(appointment.calendar_id, calendar);
    EXPECT_EQ(appointment.timezone, "UTC");
    ASSERT_EQ(appointment.attendees.size(), 1U);
    // The name was matched without asking the user, and the first candidate is the message's
    // sender.
    ASSERT_TRUE(appointment.attendees[0].auto_selected);
    EXPECT_EQ(appointment.attendees[0].candidates.at(0).email, "anna@example.org");

    // The user moves the lunch an hour later and approves both, taking Anna off the appointment (Local Folders
    // sends no invitations).
    contracts::AssistantExecuteInput run;
    // Plan id and request id are both taken from the planned result, and the repeated run below
    // reuses them unchanged.
    run.plan_id = planned->id;
    run.request_id = planned->request_id;
    run.approve_once = true;
    contracts::AssistantActionChoice alone;
    // Indexes count from 0, so this choice changes the appointment only; the reply at index 0 is
    // carried out as planned.
    alone.index = 1;
    // The marker stands where an address would and drops the attendee instead of choosing one.
    alone.attendee_emails = {"__remove__"};
    // Start and end both move by 3600 seconds, which keeps the length at one hour: 12:30 to 13:30
    // becomes 13:30 to 14:30, the times checked on the stored event.
    alone.start = contracts::DateTime::from_unix(appointment.start->unix_seconds() + 3'600);
    alone.end = contracts::DateTime::from_unix(appointment.end->unix_seconds() + 3'600);
    run.choices = {alone};
    auto receipt = execute(run);
    ASSERT_TRUE(receipt) << receipt.error().message;
    ASSERT_EQ(receipt->outcomes.size(), 2U);
    EXPECT_EQ(receipt->outcomes[0].status, "draft_created") << receipt->outcomes[0].message;
    EXPECT_EQ(receipt->outcomes[1].status, "event_created") << receipt->outcomes[1].message;
    // Passing the outcome's draft id yields the draft that execution saved, so its text can be
    // compared with the preview the user approved.
    auto draft = await_on(runtime, create_draft(*core, ComposeKind::New, receipt->outcomes[0].draft_id, std::nullopt));
    ASSERT_TRUE(draft) << draft.error().message;
    EXPECT_EQ(draft->subject, "Re: Lunch");
    EXPECT_EQ(draft->text, answer_mail.preview_body);
    auto event = await_on(runtime, get_event(*core, *receipt->outcomes[1].event_id));
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_EQ(event->event.title, "Lunch with Anna");
    EXPECT_EQ(event->event.calendar_id, calendar);
    EXPECT_EQ(contracts::format_rfc3339(event->event.start), day + "T13:30:00Z");
    EXPECT_EQ(contracts::format_rfc3339(event->event.end), day + "T14:30:00Z");

    // The same request again acts no more.
    auto again = execute(run);
    ASSERT_TRUE(again);
    // The whole receipt is compared, draft and event ids included. The counts that follow cover
    // the store itself, where a second draft or event would show even if the receipt matched.
    EXPECT_EQ(*again, *receipt);
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM events"), 1);
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM messages WHERE draft=1"), 1);
}

TEST_F(AssistantPlanningTest, TheUsersWordsDecideWhatIsReady) {
    const std::string day = utc_day(1);
    struct Case {
        std::string name;
        std::string instruction;
        std::string start;
        std::string end;
        AssistantActionStatus status;
        std::string_view question;
        // Whether the planned action still has a start. It is a separate column because a status
        // doesn't settle it: `NeedsChoice` occurs both with and without one.
        bool has_times;
    };
    // A written time that differs from the proposed one (12:30 against 13:00) drops the start and
    // asks. With no time written, the proposal is kept for review. Among three written times, even
    // a proposal equal to the first is not accepted. The last case runs from 12:30:00 to 12:30:01
    // the next day, one second over 24 hours, and keeps its start but isn't ready.
    const std::vector<Case> cases{
        {"as written", "put lunch with Anna tomorrow at 12:30 in my calendar", day + "T12:30:00Z", "",
         AssistantActionStatus::Ready, "", true},
        {"another hour", "put lunch with Anna tomorrow at 12:30 in my calendar", day + "T13:00:00Z", "",
         AssistantActionStatus::NeedsChoice, atexts::kProposedTimeMismatch, false},
        {"no date or time written", "plan lunch with Anna in my calendar", day + "T12:30:00Z", "",
         AssistantActionStatus::NeedsReview, atexts::kCheckProposedTime, true},
        {"three times", "put lunch with Anna tomorrow at 9:00, 10:00 or 11:00 in my calendar", day + "T09:00:00Z",
         "", AssistantActionStatus::NeedsChoice, atexts::kProposedTimeMismatch, false},
        {"an unknown zone", "put lunch with Anna tomorrow at 12:30 Moon time zone in my calendar",
         day + "T12:30:00Z", "", AssistantActionStatus::NeedsChoice, atexts::kUseUtcOrIana, false},
        {"longer than a day", "put lunch with Anna tomorrow at 12:30 in my calendar", day + "T12:30:00Z",
         utc_day(2) + "T12:30:01Z", AssistantActionStatus::NeedsChoice, "", true},
    };
    for (const auto& c : cases) {
        answer(plan_text({lunch(c.start, c.end)}));
        auto in = input(c.instruction);
        // Without a source message, the instruction is the only text given with the request that
        // could back up a proposed time.
        in.source_message_id.reset();
        auto planned = plan(in);
        ASSERT_TRUE(planned) << c.name << ": " << planned.error().message;
        const auto& action = planned->actions.at(0);
        EXPECT_EQ(action.status, c.status) << c.name << ": " << action.question;
        EXPECT_EQ(action.question, c.question) << c.name;
        EXPECT_EQ(action.start.has_value(), c.has_times) << c.name;
    }
}

TEST_F(AssistantPlanningTest, AnswersThatCannotBeTrustedAreRefused) {
    // Not a plan at all, and a plan with an action past its limits: no plan is kept.
    answer("Sure! Here is your plan.");
    auto malformed = plan(input("reply to Anna that Thursday works"));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), contracts::protocol_core_error(atexts::kInvalidPlan));
    // The refusal leaves nothing behind that a later execute call could name by id.
    EXPECT_EQ(core->ai_runtime()->assistant_plans().size(), 0U);

    // A body with a number nobody wrote ends the plan.
    auto invented = reply();
    set(invented, "body", JsonValue("Thursday at 14:00 works, call me on 0612345678."));
    answer(plan_text({invented}));
    auto ungrounded = plan(input("reply to Anna that Thursday works"));
    ASSERT_FALSE(ungrounded);
    // Neither the instruction nor the source message contains a digit, so both 14:00 and the phone
    // number lack a source. The whole plan is refused, not just the one action.
    EXPECT_EQ(ungrounded.error(), contracts::protocol_core_error(atexts::kUnsupportedNumber));

    // A mail the instruction never asked for is planned, but never carried out on the model's word alone.
    auto extra = raw_action("compose_mail");
    set(extra, "recipient", JsonValue("eve@example.net"));
    set(extra, "subject", JsonValue("Lunch"));
    set(extra, "body", JsonValue("Thursday works."));
    set(extra, "delivery", JsonValue("send"));
    answer(plan_text({reply(), extra}));
    auto planned = plan(input("draft a reply to Anna that Thursday works"));
    ASSERT_TRUE(planned) << planned.error().message;
    ASSERT_EQ(planned->actions.size(), 2U);
    EXPECT_FALSE(planned->actions[1].send_requested);  // the user never asked to send
    // Unlike the first test, `approve_once` is left unset and no choices are given, so the request
    // carries no approval from the user.
    contracts::AssistantExecuteInput run;
    run.plan_id = planned->id;
    run.request_id = planned->request_id;
    auto receipt = execute(run);
    ASSERT_TRUE(receipt) << receipt.error().message;
    // The unrequested mail doesn't fail the request: each action gets its own outcome, and only
    // the second is asserted to be held back.
    ASSERT_EQ(receipt->outcomes.size(), 2U);
    EXPECT_EQ(receipt->outcomes[1].status, "review_required");
    EXPECT_EQ(receipt->outcomes[1].message, atexts::kConfirmActionMatches);
    // The exact match on "Lunch" singles out the extra mail, since a draft of the reply would be
    // stored as "Re: Lunch".
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM messages WHERE draft=1 AND subject='Lunch'"), 0);
}

}  // namespace assistant_planning_test
}  // namespace quillpost::core::testing
