// The AI worker from activation to ready models: downloads from nginx on loopback, the speed test against the
// fake inference server, the switch to the slow-fallback model, and the error phase after three failed attempts.

#include <gtest/gtest.h>

#include "fake_server_support.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/ai/worker.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace quillpost::ai {
namespace worker_test {

using namespace testing;
using contracts::AiChoice;
using contracts::AiPhase;

std::map<std::string, std::string> peer_state() {
    auto state = quillpost::testing::read_peer_state(QUILLPOST_AI_MODELS_PEER_STATE);
    return state ? *state : std::map<std::string, std::string>{};
}

class WorkerTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> peer = peer_state();
    std::string prefix = "https://models.localhost:" + peer["MODELS_PORT"] + "/";
    std::string tag = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                      std::to_string(::getpid()) + "-";
    FakeServerWorld world;
    FixedProbe probe;
    contracts::ManualClock clock{std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}}};
    SmallModels models;
    std::shared_ptr<AiState> ai;

    void SetUp() override { ASSERT_FALSE(peer["MODELS_PORT"].empty()) << "the models peer is not running"; }
    void TearDown() override {
        for (const char* name : {"std.gguf", "low.gguf", "emb.gguf"}) {
            std::filesystem::remove(std::filesystem::path(peer["MODELS_FILES"]) / (tag + name));
        }
    }

    void start(std::optional<std::string> standard_digest = {}) {
        const std::filesystem::path files = peer["MODELS_FILES"];
        write_file(files / (tag + "std.gguf"), models.standard_bytes);
        write_file(files / (tag + "low.gguf"), models.low_bytes);
        write_file(files / (tag + "emb.gguf"), models.embedding_bytes);
        auto entries = models.entries();
        for (auto& e : entries) {
            e.filename = tag + e.filename;
            e.url = prefix + "files/" + e.filename;
        }
        if (standard_digest) entries[0].sha256 = *standard_digest;
        const std::string manifest = manifest_json(entries);
        CatalogOptions options;
        options.manifest_text = manifest;
        options.hub = ModelHub{prefix, "models.localhost", "hub.localhost"};
        options.probe = &probe;
        options.clock = &clock;
        auto loaded = load_model_catalog(world.profile.path(), options);
        ASSERT_TRUE(loaded) << loaded.error().message;
        ai = *loaded;
        set_ai_runtime(*ai, world.runtime);
        WorkerOptions worker;
        worker.executor = world.rt.io.get_executor();
        worker.blocking_pool = world.rt.pool.get_executor();
        worker.client_options.extra_ca_pem = read_file(peer["MODELS_CA_PEM"]);
        worker.client_options.connect_to = {"models.localhost:" + peer["MODELS_PORT"] +
                                            ":127.0.0.1:" + peer["MODELS_PORT"]};
        ai->set_worker_launcher(make_worker_launcher(worker));
    }

    // Activates AI and turns the runtime until the worker has ended.
    contracts::AiStatus run() {
        EXPECT_TRUE(activate_ai(*ai, true));
        EXPECT_TRUE(world.rt.run_until([&] { return !ai->worker_running.load(); }, std::chrono::seconds(60)));
        return ai->snapshot();
    }
};

TEST_F(WorkerTest, DownloadsMeasuresAndIsReady) {
    start();
    world.control(R"({"predicted_ms":3200})");
    const auto status = run();
    EXPECT_EQ(status.phase, AiPhase::ModelsReady);
    EXPECT_FALSE(status.error);
    for (const auto& d : status.downloads) EXPECT_TRUE(d.verified) << d.id;
    ASSERT_EQ(status.benchmarks.size(), 1U);
    EXPECT_EQ(status.benchmarks[0].model_id, "std");
    EXPECT_EQ(status.benchmarks[0].model_sha256, sha256_hex(models.standard_bytes));
    EXPECT_DOUBLE_EQ(*status.benchmarks[0].tokens_per_second, 40.0);
    auto persisted = read_persisted_ai_state(read_file(world.models / "state.json"));
    ASSERT_TRUE(persisted);
    EXPECT_EQ(persisted->benchmarks, status.benchmarks);
    EXPECT_EQ(read_file(world.models / (tag + "std.gguf")), models.standard_bytes);

    // A later run finds everything verified and a valid measurement: ready without a new speed test.
    const auto requests = world.requests().size();
    ai->update_status([](contracts::AiStatus& s) { s.phase = AiPhase::Paused; });
    ASSERT_TRUE(resume_ai_download(*ai));
    ASSERT_TRUE(world.rt.run_until([&] { return !ai->worker_running.load(); }));
    EXPECT_EQ(ai->snapshot().phase, AiPhase::ModelsReady);
    EXPECT_EQ(world.requests().size(), requests);
}

TEST_F(WorkerTest, ATooSlowStandardModelGivesWayToTheFallback) {
    start();
    // 128 tokens in 16,203 ms: just under 7.9 tokens per second, for both models.
    world.control(R"({"predicted_ms":16203})");
    const auto status = run();
    EXPECT_EQ(status.phase, AiPhase::ModelsReady) << status.error.value_or("");
    EXPECT_EQ(status.language_model_id, "low");
    ASSERT_EQ(status.downloads.size(), 2U);
    EXPECT_EQ(status.downloads[0].id, "emb");
    EXPECT_EQ(status.downloads[1].id, "low");
    ASSERT_EQ(status.benchmarks.size(), 2U);
    EXPECT_EQ(status.benchmarks[0].model_id, "std");
    EXPECT_EQ(status.benchmarks[1].model_id, "low");
    // The slow model's file is gone; the fallback runs in the server.
    EXPECT_FALSE(std::filesystem::exists(world.models / (tag + "std.gguf")));
    EXPECT_EQ(read_persisted_ai_state(read_file(world.models / "state.json"))->selected_model_id, "low");
    EXPECT_EQ(world.pids().size(), 2U);
}

TEST_F(WorkerTest, ThreeFailedAttemptsShowTheErrorPhase) {
    start(sha256_hex("not the published file"));
    const auto status = run();
    EXPECT_EQ(status.phase, AiPhase::Error);
    EXPECT_EQ(status.error_text, texts::kDigestMismatch.id());
    EXPECT_FALSE(status.downloads[0].verified);
    // The next model of the list was not tried.
    EXPECT_FALSE(status.downloads[1].verified);
    EXPECT_FALSE(std::filesystem::exists(world.models / (tag + "std.gguf.part")));
    EXPECT_TRUE(world.pids().empty());
}

// A state turned on under a build that had the model addresses, started by one that has only their placeholders:
// the run fails at once with the reason, and no request goes out.
TEST_F(WorkerTest, ABuildWithoutModelAddressesAsksForNothing) {
    write_file(world.models / "state.json", R"({"choice":"enabled","embedding_terms_accepted":true})");
    start(std::string(64, '0'));
    EXPECT_FALSE(ai->snapshot().models_configured);
    resume_ai_on_start(*ai);
    ASSERT_TRUE(world.rt.run_until([&] { return !ai->worker_running.load(); }, std::chrono::seconds(60)));
    const auto status = ai->snapshot();
    EXPECT_EQ(status.phase, AiPhase::Error);
    EXPECT_EQ(status.error_text, texts::kModelsNotConfigured.id());
    const auto log = read_file(std::filesystem::path(peer["MODELS_DIR"]) / "access.log");
    EXPECT_EQ(log.find(tag), std::string::npos);
}

TEST_F(WorkerTest, AResumeDuringARunRestartsTheWorkerOnceItEnds) {
    start();
    // The hub answers 404: every attempt fails while the phase still reads Downloading.
    std::filesystem::remove(std::filesystem::path(peer["MODELS_FILES"]) / (tag + "std.gguf"));
    ASSERT_TRUE(activate_ai(*ai, true));
    // Asked while the first run is under way: that run's failure is not shown and a second run follows.
    ASSERT_TRUE(resume_ai_download(*ai));
    EXPECT_TRUE(ai->restart_requested.load() || !ai->worker_running.load());
    ASSERT_TRUE(world.rt.run_until([&] { return !ai->worker_running.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(ai->snapshot().phase, AiPhase::Error);
    // The status the page reads names the address and the server's answer, and carries both for its own words.
    const std::string address = "models.localhost:" + peer["MODELS_PORT"] + "/files/" + tag + "std.gguf";
    EXPECT_EQ(ai->snapshot().error,
              "AI model server rejected the download: " + address + " answered with HTTP status 404");
    EXPECT_EQ(ai->snapshot().error_text, texts::kDownloadRejectedWith.id());
    EXPECT_EQ(ai->snapshot().error_args,
              (std::vector<contracts::JsonValue>{contracts::JsonValue(address), contracts::JsonValue("404")}));
    // Three attempts per run, two runs. The server writes its log line after the answer has gone out, so the last
    // line may land a moment after the worker has seen the refusal.
    const auto fetched = [&] {
        std::size_t count = 0;
        std::istringstream log(read_file(std::filesystem::path(peer["MODELS_DIR"]) / "access.log"));
        std::string line;
        while (std::getline(log, line)) {
            if (line.find("/files/" + tag + "std.gguf") != std::string::npos) ++count;
        }
        return count;
    };
    world.rt.run_until([&] { return fetched() >= 6U; }, std::chrono::seconds(5));
    EXPECT_EQ(fetched(), 6U);
}

TEST_F(WorkerTest, ACancelledRunShowsNoErrorAndDropsItsPartialFiles) {
    start();
    world.control(R"({"predicted_ms":3200})");
    ASSERT_TRUE(activate_ai(*ai, true));
    EXPECT_EQ(cancel_ai_download(*ai).phase, AiPhase::Paused);
    ASSERT_TRUE(world.rt.run_until([&] { return !ai->worker_running.load(); }));
    const auto status = ai->snapshot();
    EXPECT_EQ(status.phase, AiPhase::Paused);
    EXPECT_FALSE(status.error);
    for (const auto& d : status.downloads) {
        if (!d.verified) {
            EXPECT_FALSE(std::filesystem::exists(world.models / (d.filename + ".part")));
        }
    }
}

}  // namespace worker_test
}  // namespace quillpost::ai
