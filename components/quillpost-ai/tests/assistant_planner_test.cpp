// The planner's request and the strict reading of its answer, against the fake inference server started as the
// real child process: the body on the wire, the answer's size boundary, and every way a plan can be refused.

#include <gtest/gtest.h>

#include "fake_server_support.hpp"
#include "quillpost/ai/assistant_planner.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/assistant_planning.hpp"

namespace quillpost::ai {
namespace assistant_planner_test {

using namespace testing;
using contracts::JsonValue;

// A valid action with all fifteen keys present, so that a test can change one point and know that
// point caused the refusal. Fields without a value are empty strings and not left out, because a
// missing key is itself refused.
JsonValue raw_action(std::string kind = "reply_mail") {
    JsonValue::Object a;
    a["kind"] = JsonValue(kind);
    a["delivery"] = JsonValue("draft");
    for (const char* key : {"recipient", "account", "subject", "body", "title", "start", "end", "calendar", "location",
                            "meeting_url", "question", "search_query"}) {
        a[key] = JsonValue("");
    }
    a["attendees"] = JsonValue(JsonValue::Array{});
    return JsonValue(std::move(a));
}

// Adds the key or replaces its value. The action must be a JSON object, since the pointer is
// dereferenced unchecked.
void set(JsonValue& action, std::string_view key, JsonValue value) {
    (*action.if_object())[std::string(key)] = std::move(value);
}

// Applies no limits of its own, so it can also write plans that are empty or too long.
std::string plan_text(std::vector<JsonValue> actions) {
    return contracts::json::write_json(
        JsonValue(JsonValue::Object{{"actions", JsonValue(JsonValue::Array(std::move(actions)))}}));
}

TEST(AssistantPlanner, SystemPromptAndRequestBody) {
    const auto prompt = assistant_system_prompt();
    // The exact size and line count make any edit of the prompt fail here, so a change to its
    // wording has to be a deliberate one that updates these numbers.
    EXPECT_EQ(prompt.size(), 2'550U);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 11);
    EXPECT_TRUE(prompt.ends_with("No commentary outside JSON.\n"));

    // The body is parsed back before it is compared, so the order of its keys does not matter to
    // this test.
    const auto body = contracts::json::parse_json_value(assistant_plan_request_body(R"({"INSTRUCTION":"x"})"));
    ASSERT_TRUE(body.has_value());
    const auto& messages = *body->find("messages")->if_array();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(text_of(messages[0], "role"), "system");
    EXPECT_EQ(text_of(messages[0], "content"), prompt);
    EXPECT_EQ(text_of(messages[1], "role"), "user");
    // The context document travels as a string inside the message, so it must come back character
    // for character and not as a nested object.
    EXPECT_EQ(text_of(messages[1], "content"), R"({"INSTRUCTION":"x"})");
    EXPECT_EQ(text_of(*body->find("response_format"), "type"), "json_object");
    EXPECT_EQ(*body->find("response_format")->find("schema"), assistant_plan_schema());
    EXPECT_EQ(*body->find("max_tokens"), JsonValue(std::int64_t{2200}));
    EXPECT_EQ(text_of(*body, "reasoning_effort"), "none");
    EXPECT_EQ(*body->find("stream"), JsonValue(false));
}

TEST(AssistantPlanner, AnswersAreReadStrictly) {
    // The variants up to the table each bend a valid action in one point. The same "send" is
    // refused on an event and accepted on a reply, so the delivery rule depends on the kind.
    auto event_send = raw_action("create_event");
    set(event_send, "delivery", "send");
    auto reply_send = raw_action();
    set(reply_send, "delivery", "send");
    auto draft_case = raw_action();
    set(draft_case, "delivery", "Draft");
    // The longest accepted body; the next variant is one character longer and must fail.
    auto body_8000 = raw_action();
    set(body_8000, "body", std::string(8'000, 'b'));
    auto body_8001 = raw_action();
    set(body_8001, "body", std::string(8'001, 'b'));
    // Builds n attendees of the given length, so that count and length are tested apart: 20 of 128
    // pass, 21 of 1 are too many and 1 of 129 is too long.
    const auto attendees = [](std::size_t n, std::size_t bytes) {
        auto a = raw_action("create_event");
        JsonValue::Array list;
        for (std::size_t i = 0; i < n; ++i) list.emplace_back(std::string(bytes, 'a'));
        set(a, "attendees", JsonValue(std::move(list)));
        return a;
    };
    // The length 3 is passed explicitly, because a string built from the literal alone would end
    // at the zero byte and hold just "a".
    auto nul = raw_action();
    set(nul, "subject", std::string("a\0b", 3));
    auto unknown_kind = raw_action("delete_mail");
    auto no_question = raw_action();
    no_question.if_object()->erase("question");
    // One key more than the fifteen known ones; extra keys are refused and not ignored.
    auto sixteenth = raw_action();
    (*sixteenth.if_object())["priority"] = JsonValue("high");

    struct Case {
        std::string content;
        std::optional<std::string_view> error;  // none: accepted
    };
    // Two refusals are kept apart. A plan of the right shape with a value out of bounds gives
    // kPlanExceedsLimits, while a wrong shape, an unknown kind or text that is not pure JSON gives
    // kInvalidPlan. A plan holds one to three actions, so both the empty one and the one with four
    // fall under the limits. "Draft" with a capital counts as a value out of bounds, not as a
    // wrong shape.
    const std::vector<Case> cases{
        {plan_text({raw_action(), raw_action("create_event")}), std::nullopt},
        {plan_text({reply_send}), std::nullopt},
        {plan_text({body_8000}), std::nullopt},
        {plan_text({attendees(20, 128)}), std::nullopt},
        {plan_text({raw_action(), raw_action(), raw_action()}), std::nullopt},
        {plan_text({}), texts::kPlanExceedsLimits},
        {plan_text({raw_action(), raw_action(), raw_action(), raw_action()}), texts::kPlanExceedsLimits},
        {plan_text({event_send}), texts::kPlanExceedsLimits},
        {plan_text({draft_case}), texts::kPlanExceedsLimits},
        {plan_text({body_8001}), texts::kPlanExceedsLimits},
        {plan_text({attendees(21, 1)}), texts::kPlanExceedsLimits},
        {plan_text({attendees(1, 129)}), texts::kPlanExceedsLimits},
        {plan_text({nul}), texts::kPlanExceedsLimits},
        {plan_text({unknown_kind}), texts::kInvalidPlan},
        {plan_text({no_question}), texts::kInvalidPlan},
        {plan_text({sixteenth}), texts::kInvalidPlan},
        {R"({"actions":[],"note":"x"})", texts::kInvalidPlan},
        {"Sure! Here is the plan.", texts::kInvalidPlan},
        {plan_text({raw_action()}) + " trailing", texts::kInvalidPlan},
    };
    for (const auto& c : cases) {
        // Cut to 200 characters, since the plans with long bodies would otherwise flood the
        // failure output.
        SCOPED_TRACE(c.content.substr(0, 200));
        const auto actions = read_planned_actions(c.content);
        if (!c.error) {
            // The message is evaluated only when the check fails, so error() is not called on a
            // plan that was accepted.
            EXPECT_TRUE(actions.has_value()) << actions.error().message;
        } else {
            // ASSERT ends the test here if the plan was accepted, because the lines below read
            // error(), which needs a failed result.
            ASSERT_FALSE(actions.has_value());
            EXPECT_EQ(actions.error().message, *c.error);
            // Both kinds of refusal carry the same code and are not retryable.
            EXPECT_EQ(actions.error().code, "Protocol");
            EXPECT_FALSE(actions.error().retryable);
        }
    }
}

// A whole chat answer of exactly `size` bytes whose content is the plan.
std::string answer_of_size(const std::string& plan, std::size_t size) {
    auto body = contracts::json::write_json(JsonValue(JsonValue::Object{
        {"choices", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                        {"message", JsonValue(JsonValue::Object{{"role", "assistant"}, {"content", plan}})}})})}}));
    // JSON allows blanks after the value, so the padding changes the size and leaves the plan as
    // it was. The size must be at least the length of the unpadded answer, or the unsigned
    // subtraction wraps to a huge count.
    body.append(size - body.size(), ' ');
    return body;
}

TEST(AssistantPlanner, OneRequestToTheServerAndTheAnswerCap) {
    FakeServerWorld world;
    const auto model = world.model();
    auto event = raw_action("create_event");
    set(event, "title", "Lunch with Anna");
    const auto plan = plan_text({raw_action(), event});

    // Kept as a callable so that the size loop and the fault cases below can each begin a new
    // request with the same input.
    const auto ask = [&] { return ask_assistant_planner(world.runtime, model, "C", R"({"INSTRUCTION":"x"})"); };
    // The first size is 128 times 1,024 bytes and is still accepted. One blank more turns the same
    // plan into kTooLarge, so the cap counts the whole answer and not just the plan inside it.
    for (const std::size_t size : {std::size_t{131'072}, std::size_t{131'073}}) {
        // The answer has to be set before the request that should receive it.
        world.control(contracts::json::write_json(
            JsonValue(JsonValue::Object{{"raw_body", answer_of_size(plan, size)}})));
        const auto actions = world.await(ask);
        if (size == 131'072) {
            ASSERT_TRUE(actions.has_value()) << actions.error().message;
            ASSERT_EQ(actions->size(), 2U);
            EXPECT_EQ((*actions)[0].kind, contracts::AssistantActionKind::ReplyMail);
            EXPECT_EQ((*actions)[1].title, "Lunch with Anna");
        } else {
            ASSERT_FALSE(actions.has_value());
            EXPECT_EQ(actions.error().message, texts::kTooLarge);
        }
    }
    std::vector<JsonValue> completions;
    // Requests to other paths are left out, so the count below covers the plan requests alone.
    for (auto& request : world.requests()) {
        if (text_of(request, "path") == "/v1/chat/completions") completions.push_back(std::move(request));
    }
    ASSERT_EQ(completions.size(), 2U);  // one per plan, never retried
    // This reads the body the server received, which checks that the prompt and response format
    // survive the trip and not just the function that builds them.
    const auto sent = contracts::json::parse_json_value(text_of(completions[0], "body"));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(text_of((*sent->find("messages")->if_array())[0], "content"), assistant_system_prompt());
    EXPECT_EQ(text_of(*sent->find("response_format"), "type"), "json_object");
    // Only the scheme is compared, so the test does not depend on the key.
    EXPECT_TRUE(text_of(completions[0], "authorization").starts_with("Bearer "));

    // Each fault stops the planner at another stage: the status, an answer without choices, a
    // message whose content is null, and a plan whose action has nothing but its kind. The first
    // is told apart from the next two by its text, and the last shows that the strict reading also
    // applies to answers from the server.
    const std::vector<std::pair<std::string, std::string_view>> faults{
        {R"({"status":503})", texts::kRejected},
        {R"({"no_choices":true})", texts::kNoPlan},
        {R"({"content":null})", texts::kNoPlan},
        {R"({"content":"{\"actions\":[{\"kind\":\"reply_mail\"}]}"})", texts::kInvalidPlan},
    };
    for (const auto& [control, message] : faults) {
        SCOPED_TRACE(control);
        world.control(control);
        const auto actions = world.await(ask);
        ASSERT_FALSE(actions.has_value());
        EXPECT_EQ(actions.error().message, message);
    }
}

}  // namespace assistant_planner_test
}  // namespace quillpost::ai

namespace quillpost::ai {
namespace assistant_planner_test {

TEST(AssistantPlanner, RequestChecksAtTheirByteBoundaries) {
    // The zone defaults to a valid one, so cases about the instruction or the id can fail only for
    // their own reason.
    const auto input = [](std::string instruction, std::string request_id, std::string zone = "Europe/Amsterdam") {
        contracts::AssistantPlanInput in;
        in.instruction = std::move(instruction);
        in.request_id = std::move(request_id);
        in.timezone = std::move(zone);
        return in;
    };
    // The shortest id accepted: 15 characters are refused below, 256 still pass and 257 do not.
    const std::string id16(16, 'r');
    struct Case {
        contracts::AssistantPlanInput in;
        std::optional<std::string_view> error;
    };
    // The blanks around 3,996 characters bring that instruction to exactly 4,000, still within the
    // limit, while one of blanks alone is refused, U+3000 included. In the id, control characters
    // are refused wherever they lie: tab, U+007F and U+0085. The letter U+00E9 passes, so the id
    // is not limited to ASCII. An empty zone is an error and does not fall back to a default.
    const std::vector<Case> cases{
        {input(std::string(4'000, 'x'), id16), std::nullopt},
        {input(std::string(4'001, 'x'), id16), texts::kEnterShortRequest},
        {input("  " + std::string(3'996, 'x') + "  ", id16), std::nullopt},
        {input(" \t\n\u3000", id16), texts::kEnterShortRequest},
        {input("", id16), texts::kEnterShortRequest},
        {input("reply to Anna", std::string(15, 'r')), texts::kEnterShortRequest},
        {input("reply to Anna", id16), std::nullopt},
        {input("reply to Anna", std::string(256, 'r')), std::nullopt},
        {input("reply to Anna", std::string(257, 'r')), texts::kEnterShortRequest},
        {input("reply to Anna", id16 + "\x7f"), texts::kEnterShortRequest},
        {input("reply to Anna", id16 + "\u0085"), texts::kEnterShortRequest},
        {input("reply to Anna", id16 + "\t"), texts::kEnterShortRequest},
        {input("reply to Anna", id16 + "\u00e9"), std::nullopt},
        {input("reply to Anna", id16, "Mars/Olympus"), texts::kChooseValidTimezone},
        {input("reply to Anna", id16, ""), texts::kChooseValidTimezone},
        {input("reply to Anna", id16, "UTC"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The two lengths name the failing row, since the strings themselves may run to thousands
        // of characters.
        SCOPED_TRACE(c.in.request_id.size());
        SCOPED_TRACE(c.in.instruction.size());
        // On success the result holds a value, and on failure the text for the user. A bad zone
        // has its own text, while instruction and id faults share one.
        const auto zone = check_plan_request(c.in);
        if (!c.error) {
            EXPECT_TRUE(zone.has_value()) << zone.error().message;
        } else {
            ASSERT_FALSE(zone.has_value());
            EXPECT_EQ(zone.error().message, *c.error);
        }
    }
}

}  // namespace assistant_planner_test
}  // namespace quillpost::ai

namespace quillpost::ai {
namespace assistant_planner_test {

using namespace testing;
using contracts::JsonValue;

TEST(AssistantPlanner, LocalNowCarriesTheZoneOffsetAndOnlyANeededFraction) {
    const auto amsterdam = ical::Zone::find("Europe/Amsterdam").value();
    const auto kolkata = ical::Zone::find("Asia/Kolkata").value();
    const auto st_johns = ical::Zone::find("America/St_Johns").value();
    // The text gives the whole second and the nanoseconds come separately, so a case can ask for
    // an exact fraction.
    const auto at = [](const char* text, std::uint32_t nanos = 0) {
        return contracts::DateTime::from_unix(contracts::parse_rfc3339(text).value().unix_seconds(), nanos);
    };
    // The same zone is tested in January and July, because the offset must follow the date: one
    // hour in winter, two in summer.
    EXPECT_EQ(local_now_text(at("2025-01-15T09:30:00Z"), amsterdam), "2025-01-15T10:30:00+01:00");
    EXPECT_EQ(local_now_text(at("2025-07-15T09:30:00Z"), amsterdam), "2025-07-15T11:30:00+02:00");
    EXPECT_EQ(local_now_text(at("2025-07-15T09:30:00Z"), ical::Zone::utc()), "2025-07-15T09:30:00+00:00");
    // Half-hour offsets and a change of day: 23:45 plus 5:30 is 05:15 on the 16th.
    EXPECT_EQ(local_now_text(at("2025-07-15T23:45:00Z"), kolkata), "2025-07-16T05:15:00+05:30");
    // A negative offset with minutes: 12:00 less 3:30 is 08:30.
    EXPECT_EQ(local_now_text(at("2025-01-15T12:00:00Z"), st_johns), "2025-01-15T08:30:00-03:30");
    // The fraction is written in groups of three digits, as few as are exact. 120,000,000 ns needs
    // one group, 120,500,000 ns needs two, and 1 ns needs all three; a whole second has no
    // fraction at all.
    EXPECT_EQ(local_now_text(at("2025-01-15T12:00:00Z", 120'000'000), ical::Zone::utc()),
              "2025-01-15T12:00:00.120+00:00");
    EXPECT_EQ(local_now_text(at("2025-01-15T12:00:00Z", 120'500'000), ical::Zone::utc()),
              "2025-01-15T12:00:00.120500+00:00");
    EXPECT_EQ(local_now_text(at("2025-01-15T12:00:00Z", 1), ical::Zone::utc()), "2025-01-15T12:00:00.000000001+00:00");
}

TEST(AssistantPlanner, ContextDocumentIsCompactSortedAndShowsNoIdentifiers) {
    AssistantContext context;
    // The blanks around the instruction are deliberate: the document must carry it as given,
    // untrimmed.
    context.instruction = " reply to Anna ";
    context.timezone = "Europe/Amsterdam";
    context.zone = ical::Zone::find("Europe/Amsterdam").value();
    context.now = contracts::DateTime::from_unix(contracts::parse_rfc3339("2025-01-15T09:30:00Z")->unix_seconds());
    std::string long_text;
    // One character over the 3,000 kept of a message. Each takes two bytes in UTF-8, so the size
    // of 6,000 expected below shows that the cut counts characters; a cut at 3,000 bytes would
    // keep half of them.
    for (int i = 0; i < 3'001; ++i) long_text += "\u00e9";
    context.thread_texts = {"Can we meet Thursday?", long_text};
    context.sending_accounts = {{"Work", "me@example.org"}};
    context.writable_calendars = {"Home"};
    context.preferences = JsonValue(
        JsonValue::Object{{"ai.writing_tone", "warm"}, {"ai.appointment_minutes", JsonValue(std::int64_t{30})}});

    const auto document = assistant_context_document(context);
    EXPECT_EQ(document.find('\n'), std::string::npos);
    // Compared as raw text, because parsing would hide the order of the keys and the compact form.
    // LOCAL_NOW shows 10:30 for the 09:30Z set above, as Amsterdam is at +01:00 in January.
    const auto expected_start =
        std::string(R"({"INSTRUCTION":" reply to Anna ","LOCAL_NOW":"2025-01-15T10:30:00+01:00",)") +
        R"("SELECTED_THREAD":["Can we meet Thursday?",")";
    EXPECT_TRUE(document.starts_with(expected_start)) << document.substr(0, 200);
    const auto parsed = contracts::json::parse_json_value(document).value();
    EXPECT_EQ(text_of(parsed, "TIMEZONE"), "Europe/Amsterdam");
    EXPECT_EQ(parsed.find("SELECTED_THREAD")->if_array()->at(1).if_string()->size(), 6'000U);  // 3,000 characters
    // The tail pins the remaining order and the preference names: "ai.writing_tone" appears as
    // "tone", "ai.appointment_minutes" keeps its last part, and a preference that was not set is
    // written as null and not left out. An account shows its name and address, a calendar just its
    // name.
    EXPECT_TRUE(document.ends_with(
        R"("SENDING_ACCOUNTS":[{"email":"me@example.org","name":"Work"}],"TIMEZONE":"Europe/Amsterdam",)"
        R"("WRITABLE_CALENDARS":[{"name":"Home"}],"WRITING_PREFERENCES":{"appointment_minutes":30,)"
        R"("greeting":null,"instruction":null,"language":null,"length":null,"mirror_reply_language":null,)"
        R"("signoff":null,"tone":"warm"}})"))
        << document.substr(document.size() - 400);

    // Preferences of the wrong JSON type, here an array, count as not set: the document is still
    // built, with null for the preferences it lists.
    context.preferences = JsonValue(JsonValue::Array{});
    const auto without = contracts::json::parse_json_value(assistant_context_document(context)).value();
    for (const auto& [key, value] : *without.find("WRITING_PREFERENCES")->if_object()) {
        EXPECT_TRUE(value.is_null()) << key;
    }
}

}  // namespace assistant_planner_test
}  // namespace quillpost::ai
