// The pure parts of rewriting and of the exchange: presets and input checks, the fact check, the request bodies
// byte for byte, and the readers of the server's answers.

#include <gtest/gtest.h>

#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/rewrite.hpp"
#include "speed_test.hpp"
#include "quillpost/ai/texts.hpp"

namespace quillpost::ai {
namespace rewrite_test {

// The defaults make an input whose language and preset pass the checks, so a case that gives only
// a selection is judged by that selection. The surrounding text stays empty; tests that need it
// set the field afterwards.
RewriteInput input(std::string selection, std::string language = "EN", std::string preset = "shorter") {
    return RewriteInput{std::move(selection), "", std::move(language), std::move(preset)};
}

// Turns a success into an empty string, so one comparison serves refused and accepted results
// alike. The value of a success is not looked at.
std::string message_of(const auto& result) {
    return result ? std::string() : result.error().message;
}

TEST(RewritePresets, NinePresetsAndTheInputChecks) {
    // The instruction texts are compared word for word because they travel to the model inside the
    // request, so a change of wording in the presets has to be made here too.
    const std::pair<const char*, const char*> presets[] = {
        {"businesslike", "Write more formally and businesslike, with polite distance and no slang."},
        {"casual", "Write casually and naturally, as between colleagues who know each other."},
        {"friendlier", "Use warmer, more appreciative and softer phrasing."},
        {"firmer", "Be firmer and more direct, with clear expectations, while staying professional."},
        {"angrier", "Express dissatisfaction clearly and assertively. Never insult, swear or threaten."},
        {"shorter", "Aim for half the length while retaining every key point."},
        {"longer", "Explain the same content more fully without filler or new facts."},
        {"clearer", "Use simpler sentences and a clearer structure with the same content."},
        {"spelling", "Fix spelling, grammar and punctuation only. Change nothing else."},
    };
    for (const auto& [key, instruction] : presets)
        EXPECT_EQ(*select_rewrite_preset(input("Hi", "EN", key)), instruction);

    struct Case {
        RewriteInput in;
        std::string_view error;
    };
    auto with_surrounding = input("Hi");
    // 8,001 bytes of surrounding text are refused although the selection itself is fine, and with
    // the same message as a bad selection.
    with_surrounding.surrounding = std::string(8001, 'x');
    // A selection of nothing but whitespace counts as empty, and the no-break space is whitespace
    // here. Languages and presets match exactly: lower case, a trailing space or a capital letter
    // is enough for a refusal.
    const Case cases[] = {
        {input(" \n\t\u00a0 "), texts::kSelectUpTo},
        {input(""), texts::kSelectUpTo},
        {input(std::string(16001, 'a')), texts::kSelectUpTo},
        {with_surrounding, texts::kSelectUpTo},
        {input("Hi", "en"), texts::kChooseLanguage},
        {input("Hi", "EN "), texts::kChooseLanguage},
        {input("Hi", "PT"), texts::kChooseLanguage},
        {input("Hi", "EN", "Spelling"), texts::kChoosePreset},
        {input("Hi", "EN", "schema_version"), texts::kChoosePreset},
    };
    // The selection's size is printed instead of its text, which keeps a failure of the
    // 16,001-byte case readable.
    for (const auto& c : cases) EXPECT_EQ(message_of(select_rewrite_preset(c.in)), c.error) << c.in.selection.size();
    // 16,000 bytes pass even when they are fewer characters.
    std::string multibyte;
    while (multibyte.size() < 16'000) multibyte += "\u00e9";
    // Each added character takes two bytes in UTF-8, so the loop stops after 8,000 of them at
    // exactly 16,000 bytes, one byte below the refused case above.
    EXPECT_TRUE(select_rewrite_preset(input(multibyte)));
    // The second argument takes the place of the built-in presets. A "presets" value that is no
    // object spoils the whole contract, while a single entry of the wrong type below only makes
    // that preset unavailable.
    EXPECT_EQ(message_of(select_rewrite_preset(input("Hi"), R"({"presets":[]})")), texts::kPresetContractInvalid);
    EXPECT_EQ(message_of(select_rewrite_preset(input("Hi"), R"({"presets":{"shorter":1}})")), texts::kChoosePreset);
}

TEST(RewriteFacts, FactsOfAText) {
    using V = std::vector<std::string>;
    // A word with a digit in it is a fact. Punctuation around it is cut, but square brackets that
    // enclose a word belong to it: "[B2])." gives "[B2]".
    EXPECT_EQ(extract_facts("Call me at 5pm (room [B2])."), (V{"5pm", "[B2]"}));
    // Mail addresses, links and bracketed names are facts even without a digit. Only the end of
    // the link is trimmed: the ";" goes, the "?" and "=" inside stay.
    EXPECT_EQ(extract_facts("Mail a@b.example, see https://x.example/a?b=1; or [name]!"),
              (V{"a@b.example", "https://x.example/a?b=1", "[name]"}));
    // Repeated facts are all listed, in the order of the text. The no-break, em and ideographic
    // spaces separate words like a plain space, and an empty pair of brackets still counts.
    EXPECT_EQ(extract_facts("\"(12)\" 12 12\u00a0\u2003x3\u3000[]"), (V{"12", "12", "12", "x3", "[]"}));
    // A bracket that is never closed makes no fact.
    EXPECT_EQ(extract_facts("Nothing here, [only words"), V{});
}

TEST(RewriteFacts, TheCheckRefusesChangedFacts) {
    struct Case {
        const char* selection;
        std::string rewrite;
        std::string_view error;
    };
    // Facts are compared as text, not by meaning: 17:00 is new although it is the same time as
    // 5pm, and it is reported as introduced even though 5pm is gone as well. Repeats do not count,
    // so one 12 answers for three. The size limit lies between 24,000 and 24,001 bytes.
    const Case cases[] = {
        {"Call me at 5pm (room [B2]).", "Please call me at 5pm, room [B2].", {}},
        {"Call me at 5pm (room [B2]).", "Please call me at 17:00, room [B2].", texts::kIntroducedFact},
        {"Thanks for the help", "Thanks, see you on 3 May", texts::kIntroducedFact},
        {"See https://a.example and 4 items", "There are 4 items", texts::kDroppedFact},
        {"Order 12, 12 and 12", "Order 12", {}},
        {"Hello", "  \n ", texts::kEmptyOrOversizedRewrite},
        {"Hello", std::string(24001, 'a'), texts::kEmptyOrOversizedRewrite},
        {"Hello", std::string(24000, 'a'), {}},
    };
    for (const auto& c : cases) {
        auto checked = check_rewrite_facts(c.selection, c.rewrite);
        EXPECT_EQ(checked ? std::string_view() : std::string_view(checked.error().message), c.error) << c.selection;
    }
}

TEST(ChatExchange, RewriteRequestBodyIsExact) {
    auto in = input("Call at 5pm", "NL", "firmer");
    in.surrounding = "ctx";
    const std::string instruction = *select_rewrite_preset(in);
    // The length notices an edit that makes the prompt longer or shorter; its beginning and its
    // end are compared in the body below.
    EXPECT_EQ(rewrite_system_prompt().size(), 598U);
    // The user's message is itself a JSON text. It carries the full instruction of the preset, not
    // the key "firmer".
    EXPECT_EQ(rewrite_user_content(in, instruction),
              R"({"LANGUAGE":"NL","PRESET_INSTRUCTION":"Be firmer and more direct, with clear expectations, while )"
              R"(staying professional.","SELECTION":"Call at 5pm","SURROUNDING":"ctx"})");
    const std::string body = rewrite_request_body(in, instruction);
    EXPECT_TRUE(body.starts_with(R"({"messages":[{"role":"system","content":"You are the local writing assistant)"));
    // The user content is JSON inside a JSON string, so its quotes are escaped once more here.
    EXPECT_NE(body.find(R"(selection.\n"},{"role":"user","content":"{\"LANGUAGE\":\"NL\")"), std::string::npos);
    EXPECT_TRUE(body.ends_with(
        R"(],"response_format":{"schema":{"additionalProperties":false,"properties":{"text":{"type":"string"}},)"
        R"("required":["text"],"type":"object"},"type":"json_schema"},"temperature":0.15,"max_tokens":1024,)"
        R"("stream":false,"chat_template_kwargs":{"enable_thinking":false},"reasoning_effort":"none"})"))
        << body;
}

TEST(ChatExchange, SpeedTestBodyIsExact) {
    // With ignore_eos the model does not stop at its end token, so the run goes on to the 128
    // tokens of max_tokens, the exact count parse_speed_test asks for.
    EXPECT_EQ(speed_test_request_body(),
              R"({"cache_prompt":false,"chat_template_kwargs":{"enable_thinking":false},"ignore_eos":true,)"
              R"("max_tokens":128,"messages":[{"content":"You are performing a local speed measurement. Follow the )"
              R"(user instruction.","role":"system"},{"content":"Repeat the word Quillpost separated by spaces until )"
              R"(generation stops.\n","role":"user"}],"reasoning_effort":"none","stream":false,"temperature":0})");
}

TEST(ChatExchange, AnswersAreReadStrictly) {
    struct Case {
        int status;
        std::string body;
        ChatCaller caller;
        std::string_view error;
        const char* content;
    };
    const std::string ok = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"A"}},)"
                           R"({"message":{"content":"B"}}],"usage":{},"timings":{}})";
    // The status decides before the body is read, so a good body with status 500 is rejected. An
    // empty list of choices, or content that is missing or null, means no text, or no plan for the
    // planning caller. A wrong type, a missing message, a repeated key or trailing text is invalid
    // data. Of several choices the first one counts.
    const Case cases[] = {
        {200, ok, ChatCaller::Rewrite, {}, "A"},
        {500, ok, ChatCaller::Rewrite, texts::kRejected, nullptr},
        {401, ok, ChatCaller::Planning, texts::kRejected, nullptr},
        {200, R"({"choices":[]})", ChatCaller::Rewrite, texts::kNoText, nullptr},
        {200, R"({"choices":[]})", ChatCaller::Planning, texts::kNoPlan, nullptr},
        {200, R"({"choices":[{"message":{}}]})", ChatCaller::Compose, texts::kNoText, nullptr},
        {200, R"({"choices":[{"message":{"content":null}}]})", ChatCaller::Rewrite, texts::kNoText, nullptr},
        {200, R"({"choices":[{"message":{"content":"A"}}],"choices":[]})", ChatCaller::Rewrite, texts::kInvalidData,
         nullptr},
        {200, R"({"choices":[{"message":{"content":1}}]})", ChatCaller::Rewrite, texts::kInvalidData, nullptr},
        {200, R"({"choices":[{}]})", ChatCaller::Rewrite, texts::kInvalidData, nullptr},
        {200, R"({"choices":[{"message":{"content":"A"}}]} x)", ChatCaller::Rewrite, texts::kInvalidData, nullptr},
        {200, R"({"choices":)", ChatCaller::Rewrite, texts::kInvalidData, nullptr},
    };
    for (const auto& c : cases) {
        auto content = chat_answer_content(LocalAnswer{c.status, c.body, true, false}, c.caller);
        if (c.content != nullptr) {
            // The fallback "?" makes an unexpected refusal show up as a mismatch, without reading
            // a value that is not there.
            EXPECT_EQ(content.value_or("?"), c.content) << c.body;
        } else {
            EXPECT_EQ(message_of(content), c.error) << c.body;
        }
    }
    // Every caller's answer is limited; planning's limit is its own.
    const std::string padding = R"({"choices":[{"message":{"content":"A"}}],"p":")";
    // The 2 stands for the closing quote and brace added at the end, so the body is exactly as
    // many bytes long as asked for and remains valid JSON.
    auto padded = [&](std::size_t size) { return padding + std::string(size - padding.size() - 2, 'x') + "\"}"; };
    EXPECT_TRUE(chat_answer_content(LocalAnswer{200, padded(131'072), true, false}, ChatCaller::Planning));
    EXPECT_EQ(message_of(chat_answer_content(LocalAnswer{200, padded(131'073), true, false}, ChatCaller::Planning)),
              texts::kTooLarge);
    EXPECT_TRUE(chat_answer_content(LocalAnswer{200, padded(kAnswerLimit), true, false}, ChatCaller::Rewrite));
    // The last flag alone makes the answer too large, even with an empty body; below, a false
    // third flag makes a good answer invalid.
    EXPECT_EQ(message_of(chat_answer_content(LocalAnswer{200, "", true, true}, ChatCaller::Rewrite)), texts::kTooLarge);
    EXPECT_EQ(message_of(chat_answer_content(LocalAnswer{200, ok, false, false}, ChatCaller::Rewrite)),
              texts::kInvalidData);

    // Spaces around the object and further keys are accepted, although the schema sent with the
    // request allows only "text". A repeated "text" is refused below rather than one of the two
    // being picked.
    EXPECT_EQ(read_rewrite_json(R"( {"text":"Hello","note":1} )")->text, "Hello");
    EXPECT_EQ(message_of(read_rewrite_json("")), texts::kInvalidStructuredOutput);
    EXPECT_EQ(message_of(read_rewrite_json("Hello")), texts::kInvalidStructuredOutput);
    EXPECT_EQ(message_of(read_rewrite_json(R"({"text":1})")), texts::kInvalidStructuredOutput);
    EXPECT_EQ(message_of(read_rewrite_json(R"({"text":"a","text":"b"})")), texts::kInvalidStructuredOutput);
}

TEST(SpeedTest, TimingsAreChecked) {
    // 128 tokens in 3,200 ms are 128 / 3.2 = 40 tokens per second. The time may be written with or
    // without a fraction.
    EXPECT_DOUBLE_EQ(*parse_speed_test(R"({"timings":{"predicted_n":128,"predicted_ms":3200.0}})"), 40.0);
    EXPECT_DOUBLE_EQ(*parse_speed_test(R"({"timings":{"predicted_n":128,"predicted_ms":1600}})"), 80.0);
    // The count has to be the integer 128: a neighbouring number, a string or 128.0 is refused.
    // The time must be above zero, since the speed is a division by it.
    for (std::string_view body :
         {R"({"timings":{"predicted_n":127,"predicted_ms":1}})", R"({"timings":{"predicted_n":129,"predicted_ms":1}})",
          R"({"timings":{"predicted_n":"128","predicted_ms":1}})",
          R"({"timings":{"predicted_n":128.0,"predicted_ms":1}})",
          R"({"timings":{"predicted_n":128,"predicted_ms":0}})", R"({"timings":{"predicted_n":128,"predicted_ms":-5}})",
          R"({"timings":{"predicted_n":128}})", R"({"timings":[]})", R"({})"}) {
        EXPECT_EQ(message_of(parse_speed_test(body)), texts::kSpeedTestNoTimings) << body;
    }
    // Text that is no JSON at all gets a message of its own, apart from JSON without usable
    // timings.
    EXPECT_EQ(message_of(parse_speed_test("nope")), texts::kSpeedTestInvalidData);
}

TEST(SpeedTest, MeasuredAtIsUtcWithAnOffset) {
    using namespace std::chrono;
    const auto at = system_clock::time_point{seconds{1'800'000'000}};
    EXPECT_EQ(measured_at_text(at), "2027-01-15T08:00:00+00:00");
    // The fraction is as long as it needs to be: none for whole seconds, three digits for
    // milliseconds, six for microseconds.
    EXPECT_EQ(measured_at_text(at + milliseconds(250)), "2027-01-15T08:00:00.250+00:00");
    EXPECT_EQ(measured_at_text(at + microseconds(1)), "2027-01-15T08:00:00.000001+00:00");
}

}  // namespace rewrite_test
}  // namespace quillpost::ai
