// Rewriting, the exchange and the speed test against the fake inference server started as the real child
// process: the request on the wire, the answer rules, the size limit, the queue, a server killed mid-request.

#include <gtest/gtest.h>

#include "fake_server_support.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/rewrite.hpp"
#include "speed_test.hpp"
#include "quillpost/ai/texts.hpp"

namespace quillpost::ai {
namespace exchange_test {

using namespace testing;
using contracts::AiChoice;
using contracts::AiPhase;

// Each test gets its own profile folder, and with it its own server processes, control file and
// logs. SetUp brings the state straight to the point where a rewrite is allowed, so a test only
// has to undo the one condition it is about.
class ExchangeTest : public ::testing::Test {
  protected:
    FakeServerWorld world;
    FixedProbe probe;
    // 1,800,000,000 seconds after the epoch is 2027-01-15 08:00:00 UTC, the time the speed test
    // expects in measured_at.
    contracts::ManualClock clock{std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}}};
    SmallModels models;
    // Declared last so that this reference is released first, while the probe and clock whose
    // addresses went into the catalog options still exist.
    std::shared_ptr<AiState> ai;

    void SetUp() override {
        const std::string manifest = models.manifest();
        CatalogOptions options;
        options.manifest_text = manifest;
        options.hub = test_hub();
        options.probe = &probe;
        options.clock = &clock;
        ai = *load_model_catalog(world.profile.path(), options);
        // The rewrite needs this file on disk as well as the verified flag; removing it gives
        // kModelMissing.
        write_file(world.models / "std.gguf", models.standard_bytes);
        make_ready();
    }
    void make_ready() {
        ai->update_status([](contracts::AiStatus& s) {
            s.choice = AiChoice::Enabled;
            s.phase = AiPhase::ModelsReady;
            // Sets the flags directly instead of running a download. A rewrite is refused with
            // kModelNotVerified when the flag of the first download is false.
            for (auto& d : s.downloads) d.verified = true;
        });
    }

    // Blocks until the rewrite ends. The input is a parameter of this frame, so it outlives the
    // coroutine that the lambda creates from it.
    std::expected<RewriteResult, contracts::CoreError> rewrite(RewriteInput input) {
        return world.await([&] { return rewrite_with_ai(input, ai, world.runtime); });
    }
    // The model's answer content: {"text": text}.
    void answer_text(std::string_view text) {
        const std::string content = contracts::json::write_json(RewriteJson{std::string(text)});
        // The content is encoded twice because the model's answer is JSON text inside a JSON
        // string: for "Hi" the control file holds {"content":"{\"text\":\"Hi\"}"}. Any delay or
        // fault set before is replaced along with the rest of the file.
        world.control(R"({"content":)" + contracts::json::write_json(content) + "}");
    }
};

// "5pm" and "[B2]" are the facts the answers in these tests keep, alter or drop. The preset must
// be a known one, or the rewrite stops with kChoosePreset.
RewriteInput call_at_five() {
    return RewriteInput{"Call me at 5pm (room [B2]).", "Hi Ann,", "EN", "businesslike"};
}

TEST_F(ExchangeTest, RewriteWhoseFactsHoldIsAnswered) {
    // The wording and the round brackets differ from the selection, but both facts are there, so
    // the answer passes.
    answer_text("Please call me at 5pm, room [B2].");
    auto result = rewrite(call_at_five());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "Please call me at 5pm, room [B2].");
    EXPECT_TRUE(result->changed);

    // The request on the wire: the body byte for byte, the bearer key, JSON content.
    const auto requests = world.requests();
    // Health checks are logged too, so the completion is taken as the last entry and not the
    // first.
    const auto& chat = requests.back();
    EXPECT_EQ(text_of(chat, "path"), "/v1/chat/completions");
    EXPECT_EQ(text_of(chat, "method"), "POST");
    EXPECT_EQ(text_of(chat, "content_type"), "application/json");
    // The second argument is the instruction that the "businesslike" preset turns into, so a
    // change to that preset's text must be made here as well.
    EXPECT_EQ(text_of(chat, "body"),
              rewrite_request_body(call_at_five(),
                                   "Write more formally and businesslike, with polite distance and no slang."));
    // Only the prefix is compared here. The fake checks the key itself and answers 401 when it
    // differs from the key file.
    EXPECT_TRUE(text_of(chat, "authorization").starts_with("Bearer "));

    // The same text back is not a change.
    answer_text(call_at_five().selection);
    EXPECT_FALSE(rewrite(call_at_five())->changed);
    EXPECT_EQ(world.pids().size(), 1U);
}

TEST_F(ExchangeTest, RewriteThatChangesAFactIsRefused) {
    // 17:00 is the same time as 5pm but is still refused, because facts are compared as written.
    // This answer also lacks "5pm", so the introduced fact is the one reported when both faults
    // are present.
    answer_text("Please call me at 17:00, room [B2].");
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kIntroducedFact);
    answer_text("Please call me, room [B2].");
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kDroppedFact);
}

TEST_F(ExchangeTest, AnswerFaultsGiveTheirMessages) {
    struct Case {
        const char* control;
        std::string_view error;
    };
    // Null or absent content counts as no text, while an empty string is content that fails to
    // parse as the expected object. The forced stream arrives with status 200, but its event lines
    // are not a JSON body.
    const Case cases[] = {
        {R"({"status":500})", texts::kRejected},
        {R"({"status":503})", texts::kRejected},
        {R"({"raw_body":"{\"choices\":[{\"message\":"})", texts::kInvalidData},
        {R"({"raw_body":"not json at all"})", texts::kInvalidData},
        {R"({"force_stream":true})", texts::kInvalidData},
        {R"({"no_choices":true})", texts::kNoText},
        {R"({"omit_content":true})", texts::kNoText},
        {R"({"content":null})", texts::kNoText},
        {R"({"content":"plain words"})", texts::kInvalidStructuredOutput},
        {R"({"content":""})", texts::kInvalidStructuredOutput},
        // Far beyond the limit every answer has, planning's or not.
        {R"({"huge_bytes":2097152})", texts::kTooLarge},
    };
    for (const auto& c : cases) {
        world.control(c.control);
        auto result = rewrite(call_at_five());
        // "ok" stands for an unexpected success, so error() is not called on a result that holds a
        // value, and the failure output names the control that caused it.
        EXPECT_EQ(result ? std::string("ok") : result.error().message, c.error) << c.control;
    }
    // A model answer with extra members besides "text" is read.
    world.control(R"({"content":"{\"text\":\"Call me at 5pm, room [B2].\",\"note\":1}"})");
    EXPECT_TRUE(rewrite(call_at_five()));
}

TEST_F(ExchangeTest, RewriteChecksComeBeforeTheServer) {
    // The steps below also pin the order of the checks, since later ones leave earlier conditions
    // broken.
    ai->update_status([](contracts::AiStatus& s) { s.phase = AiPhase::Paused; });
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kActivateFirst);
    make_ready();
    auto bad = call_at_five();
    bad.preset = "Spelling";
    EXPECT_EQ(rewrite(bad).error().message, texts::kChoosePreset);
    std::filesystem::remove(world.models / "std.gguf");
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kModelMissing);
    // The file is still missing here, so getting kModelNotVerified shows that the flag is checked
    // before the file.
    ai->update_status([](contracts::AiStatus& s) { s.downloads[0].verified = false; });
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kModelNotVerified);
    // None of the refusals so far may have started a process.
    EXPECT_TRUE(world.pids().empty());
    // The model is still missing and unverified, so kQueueStopped shows that the closed queue is
    // noticed before the model is looked at.
    world.runtime->close_queue();
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kQueueStopped);
}

TEST_F(ExchangeTest, DisablingDuringARewriteRefusesItsAnswer) {
    answer_text("Please call me at 5pm, room [B2].");
    // The delay keeps the completion open long enough to change the choice. The answer itself
    // keeps both facts, so only the changed choice can cause the refusal.
    world.control(R"({"delay_ms":400,"content":"{\"text\":\"Please call me at 5pm, room [B2].\"}"})");
    std::optional<std::expected<RewriteResult, contracts::CoreError>> result;
    world.rt.spawn([&]() -> contracts::runtime::Awaitable<void> {
        result.emplace(co_await rewrite_with_ai(call_at_five(), ai, world.runtime));
    });
    // The fake logs a request before it sleeps, so once the completion shows up in the log the 400
    // ms wait is still ahead or under way.
    ASSERT_TRUE(world.rt.run_until([&] {
        for (const auto& r : world.requests()) {
            if (text_of(r, "path") == "/v1/chat/completions") return true;
        }
        return false;
    }));
    ASSERT_TRUE(set_ai_choice(*ai, AiChoice::Never));
    // The coroutine refers to locals of this test, so it has to finish before the test returns.
    ASSERT_TRUE(world.rt.run_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->error().message, texts::kDisabledDuringRewrite);
}

TEST_F(ExchangeTest, OneExchangeAtATimeInArrivalOrder) {
    world.control(R"({"delay_ms":300,"content":"{\"text\":\"Call me at 5pm, room [B2].\"}"})");
    std::vector<int> finished;
    for (int i = 0; i < 3; ++i) {
        world.rt.spawn([&, i]() -> contracts::runtime::Awaitable<void> {
            auto r = co_await rewrite_with_ai(call_at_five(), ai, world.runtime);
            EXPECT_TRUE(r);
            finished.push_back(i);
        });
    }
    // The exchange being served is not counted as waiting: of three rewrites, one is held by the
    // 300 ms delay and two are queued.
    ASSERT_TRUE(world.rt.run_until([&] { return world.runtime->request_queue()->waiting() == 2; }));
    ASSERT_TRUE(world.rt.run_until([&] { return finished.size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    // Never two completions at once: each request arrived after the previous answer.
    EXPECT_EQ(world.pids().size(), 1U);
}

TEST_F(ExchangeTest, ServerKilledMidRequestFailsAndTheNextRequestRestartsIt) {
    answer_text("Call me at 5pm, room [B2].");
    ASSERT_TRUE(rewrite(call_at_five()));
    // The fake exits on the completion without writing a reply, so the client sees the connection
    // end.
    world.control(R"({"die":true})");
    EXPECT_EQ(rewrite(call_at_five()).error().message, texts::kNoAnswer);
    // This also removes "die" from the control file; otherwise the restarted server would exit on
    // its first completion too.
    answer_text("Call me at 5pm, room [B2].");
    auto again = rewrite(call_at_five());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(world.pids().size(), 2U);
    // The successful rewrite after the restart does not clear the failure count.
    EXPECT_EQ(world.failures(), 1);
}

TEST_F(ExchangeTest, SpeedTestMeasuresAndReusesTheServer) {
    world.control(R"({"predicted_ms":3200})");
    const auto model = world.models / "std.gguf";
    auto measured = world.await([&] { return request_speed_test(world.runtime, model, "A", clock); });
    ASSERT_TRUE(measured) << measured.error().message;
    // The fake reports as many generated tokens as the request asked for, here 128, and 128 tokens
    // in 3200 ms is 40 per second.
    EXPECT_DOUBLE_EQ(*measured->tokens_per_second, 40.0);
    EXPECT_EQ(measured->generated_tokens, 128U);
    EXPECT_EQ(measured->measured_at, "2027-01-15T08:00:00+00:00");
    EXPECT_TRUE(measured->model_id.empty());
    EXPECT_EQ(text_of(world.requests().back(), "body"), speed_test_request_body());

    struct Case {
        const char* control;
        std::string_view error;
    };
    // A count of 127 falls one short of the tokens asked for, 128.0 is not an integer in JSON, and
    // a time of 0 ms gives no rate to divide by. All three count as missing timings.
    for (const auto& c :
         {Case{R"({"status":401})", texts::kSpeedTestRejected}, Case{R"({"status":500})", texts::kSpeedTestRejected},
          Case{R"({"raw_body":"{"})", texts::kSpeedTestInvalidData},
          Case{R"({"predicted_n":127})", texts::kSpeedTestNoTimings},
          Case{R"({"predicted_n":128.0})", texts::kSpeedTestNoTimings},
          Case{R"({"predicted_ms":0})", texts::kSpeedTestNoTimings}}) {
        world.control(c.control);
        auto r = world.await([&] { return request_speed_test(world.runtime, model, "A", clock); });
        EXPECT_EQ(r ? std::string("ok") : r.error().message, c.error) << c.control;
    }
    // Seven speed tests ran on one process: a rejected or unreadable answer does not make the
    // runtime restart the server.
    EXPECT_EQ(world.pids().size(), 1U);
}

}  // namespace exchange_test
}  // namespace quillpost::ai
