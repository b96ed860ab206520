// The AI state: loading the manifest and "state.json", the hardware tiers, the readiness and address checks, and
// the state operations with their persisted effects.

#include <gtest/gtest.h>

#include <functional>

#include "ai_test_support.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/testing/planted_files.hpp"

namespace quillpost::ai {
namespace state_test {

using contracts::AiChoice;
using contracts::AiPhase;
using namespace testing;
using namespace std::chrono_literals;

// Gives each test its own profile folder, hardware, clock and small models. The probe and the
// clock are handed over by address, so a test steers them through these members. Hardware values
// have to be set before the load, whereas advancing the clock also works on a state already
// loaded.
class AiStateTest : public ::testing::Test {
  protected:
    TempDir profile;
    FixedProbe probe;
    // This start is 2027-01-15T08:00:00 UTC, the time that appears in the expected text of
    // "state.json" further down.
    contracts::ManualClock clock{std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}}};
    SmallModels models;

    std::filesystem::path folder() const { return profile.path() / "models"; }

    std::expected<std::shared_ptr<AiState>, contracts::CoreError> load(std::optional<std::string> manifest = {}) {
        CatalogOptions options;
        // The text is kept in a local variable so that it lives until the load has returned,
        // however the options hold it.
        const std::string text = manifest.value_or(models.manifest());
        options.manifest_text = text;
        options.hub = test_hub();
        options.probe = &probe;
        options.clock = &clock;
        return load_model_catalog(profile.path(), options);
    }
    // For tests in which the load has to succeed: a failure is recorded with its message and gives
    // a null pointer. Tests that expect a refusal call load() and look at the error.
    std::shared_ptr<AiState> loaded() {
        auto state = load();
        EXPECT_TRUE(state) << (state ? "" : state.error().message);
        return state ? *state : nullptr;
    }
    // The file is read during the load, so this has to be called before loaded() to have an
    // effect.
    void write_state(std::string_view text) {
        std::filesystem::create_directories(folder());
        write_file(folder() / "state.json", text);
    }
    // The digest is taken from the test model's own bytes, which makes the measurement belong to
    // the model in the manifest. Any id other than "std" gets the digest of the low model.
    contracts::AiBenchmark benchmark(const std::string& id, double speed) {
        const auto& bytes = id == "std" ? models.standard_bytes : models.low_bytes;
        return contracts::AiBenchmark{id, sha256_hex(bytes), 128, speed, "2026-01-01T00:00:00+00:00"};
    }
};

TEST_F(AiStateTest, FirstStartIsUndecidedAndWritesNothing) {
    auto ai = loaded();
    const auto status = ai->snapshot();
    EXPECT_EQ(status.choice, AiChoice::Undecided);
    EXPECT_EQ(status.phase, AiPhase::Disabled);
    EXPECT_EQ(status.language_model_id, "std");
    // The list holds the language model in use, then the embedding model. The smaller language
    // model of the manifest is not in it.
    ASSERT_EQ(status.downloads.size(), 2U);
    EXPECT_EQ(status.downloads[0].id, "std");
    EXPECT_EQ(status.downloads[1].id, "emb");
    EXPECT_EQ(status.downloads[0].total, 4096U);
    EXPECT_FALSE(std::filesystem::exists(folder() / "state.json"));
}

TEST_F(AiStateTest, TheBuiltInManifestLoads) {
    // No manifest text is set here, and that is what selects the built-in one.
    CatalogOptions options;
    options.probe = &probe;
    options.clock = &clock;
    auto ai = load_model_catalog(profile.path(), options);
    ASSERT_TRUE(ai) << ai.error().message;
    const auto status = (*ai)->snapshot();
    EXPECT_EQ(status.language_model_id, "gemma-4-e4b-it-qat-ud-q4-k-xl");
    ASSERT_EQ(status.downloads.size(), 2U);
    EXPECT_EQ(status.downloads[0].filename, "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf");
    EXPECT_EQ(status.downloads[0].total, 4215695776U);
    EXPECT_EQ(status.downloads[1].id, "embeddinggemma-300m-q8-0");
    EXPECT_EQ(status.downloads[1].total, 333590944U);
    const auto& manifest = (*ai)->manifest();
    EXPECT_EQ(manifest.find("gemma-4-e2b-it-qat-ud-q4-k-xl")->size_bytes, 2620370976U);
    EXPECT_EQ(manifest.selection.slow_fallback_language_model_id, "gemma-4-e2b-it-qat-ud-q4-k-xl");
    for (const auto& model : manifest.models) {
        EXPECT_TRUE(std::string_view(model.url).starts_with("https://huggingface.co/")) << model.url;
        // The address has to end in the very name under which the file is stored.
        EXPECT_TRUE(model.url.ends_with("/" + model.filename)) << model.url;
    }
}

TEST_F(AiStateTest, TiersFollowTheMemory) {
    struct Case {
        std::optional<std::uint64_t> memory;
        const char* tier;
    };
    // Each limit belongs to the higher tier: exactly 8 GiB is B and one byte less is C, exactly 16
    // GiB is A and one byte less is B. Unknown memory counts as A.
    for (const auto& c : {Case{(8ULL << 30) - 1, "C"}, Case{8ULL << 30, "B"}, Case{(16ULL << 30) - 1, "B"},
                          Case{16ULL << 30, "A"}, Case{std::nullopt, "A"}}) {
        EXPECT_EQ(tier_for_memory(c.memory), c.tier);
    }
    // With 4 GiB the tier is C, and the low model is chosen instead of the standard one. A
    // processor count of 0 is reported as 1, while unknown disk space stays unknown and does not
    // become 0.
    probe.memory = 4ULL << 30;
    probe.cpus = 0;
    probe.disk.reset();
    auto ai = loaded();
    const auto status = ai->snapshot();
    EXPECT_EQ(status.hardware.tier, "C");
    EXPECT_EQ(status.hardware.cpu_cores, 1U);
    EXPECT_FALSE(status.hardware.free_disk_bytes);
    EXPECT_EQ(status.language_model_id, "low");
}

TEST_F(AiStateTest, LinuxProbeReadsMemoryFlagsAndTheCgroupLimit) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "proc");
    std::filesystem::create_directories(root.path() / "sys/fs/cgroup");
    write_file(root.path() / "proc/meminfo", "MemTotal:       16318480 kB\nMemFree:  1 kB\n");
    write_file(root.path() / "proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu sse2 avx2 f16c\n\nprocessor\t: 1\n");
    // The probe gets its folders as arguments, so the test can put a made-up system in their
    // place.
    LinuxHardwareProbe probe_linux(root.path() / "proc", root.path() / "sys", root.path());
    // The kB of meminfo are units of 1,024 bytes: 16,318,480 of them are 16,710,123,520 bytes.
    EXPECT_EQ(probe_linux.total_memory(), 16318480ULL * 1024);
    EXPECT_EQ(probe_linux.cpu_flags(), (std::vector<std::string>{"fpu", "sse2", "avx2", "f16c"}));
    EXPECT_TRUE(probe_linux.gpus().empty());
    write_file(root.path() / "sys/fs/cgroup/memory.max", "4294967296\n");
    // The cgroup limit of 4 GiB is below the machine's memory and replaces it; "max" means no
    // limit, and the machine's figure returns. The same probe object sees each change, so the
    // files are read on every call.
    EXPECT_EQ(probe_linux.total_memory(), 4294967296ULL);
    write_file(root.path() / "sys/fs/cgroup/memory.max", "max\n");
    EXPECT_EQ(probe_linux.total_memory(), 16318480ULL * 1024);
    EXPECT_TRUE(probe_linux.free_disk(root.path()).has_value());
    // This probe looks at the real machine, so only a lower bound can be expected.
    EXPECT_GE(LinuxHardwareProbe().processors(), 1U);
}

TEST_F(AiStateTest, LinuxProbeFindsAVulkanDeviceOnlyWithADriverAndARenderNode) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "sys/class/drm/renderD128/device");
    write_file(root.path() / "sys/class/drm/renderD128/device/vendor", "0x1002\n");
    LinuxHardwareProbe probe_linux(root.path() / "proc", root.path() / "sys", root.path());
    // The render node is there, but without a driver description nothing could use it through
    // Vulkan, so no device is reported.
    EXPECT_TRUE(probe_linux.gpus().empty());
    std::filesystem::create_directories(root.path() / "usr/share/vulkan/icd.d");
    write_file(root.path() / "usr/share/vulkan/icd.d/radeon_icd.x86_64.json", "{}");
    // The name is put together from the render node and its vendor file. An empty JSON object is
    // enough as driver description.
    EXPECT_EQ(probe_linux.gpus(), std::vector<std::string>{"renderD128 (vendor 0x1002)"});
    // NVIDIA's tool speaks for its devices when it is there.
    std::filesystem::create_directories(root.path() / "usr/bin");
    write_file(root.path() / "usr/bin/nvidia-smi", "#!/bin/sh\necho 'NVIDIA GeForce RTX 4060'\n");
    // The probe runs the script, so it needs the permission to execute. The line it prints then
    // takes the place of the render node entry.
    std::filesystem::permissions(root.path() / "usr/bin/nvidia-smi", std::filesystem::perms::owner_all);
    EXPECT_EQ(probe_linux.gpus(), std::vector<std::string>{"NVIDIA GeForce RTX 4060"});
}

TEST_F(AiStateTest, StoredStateIsReadAndDamagedStateIgnored) {
    const auto slow = benchmark("std", 3.5);
    // The stored speed of 3.5 is too low for the standard model to be ready, but the measurement
    // is still kept: loading checks that it is valid, not that it is fast.
    write_state(R"({"choice":"enabled","embedding_terms_accepted":true,"selected_model_id":"low","benchmarks":[)" +
                contracts::json::write_json(slow) + R"(],"reminder_started_at":null,"reminder_claimed":false})");
    {
        auto ai = loaded();
        const auto status = ai->snapshot();
        EXPECT_EQ(status.choice, AiChoice::Enabled);
        // An enabled state comes back as paused, not as downloading. The stored model "low" also
        // wins over "std", which this hardware would get on a first start.
        EXPECT_EQ(status.phase, AiPhase::Paused);
        EXPECT_EQ(status.language_model_id, "low");
        EXPECT_EQ(status.benchmarks, std::vector{slow});
        EXPECT_TRUE(ai->embedding_terms_accepted.load());
    }
    // A missing required field, trailing text, an unknown choice and a repeated key each discard
    // the whole file. No part of it is taken over, so the state is that of a first start.
    for (std::string_view damaged :
         {R"({"choice":"enabled"})", R"({"choice":"enabled","embedding_terms_accepted":true} x)",
          R"({"choice":"maybe","embedding_terms_accepted":true})",
          R"({"choice":"enabled","choice":"never","embedding_terms_accepted":true})"}) {
        write_state(damaged);
        auto ai = loaded();
        EXPECT_EQ(ai->snapshot().choice, AiChoice::Undecided) << damaged;
        // Loading leaves the damaged file as it is, byte for byte; it is not replaced by defaults.
        EXPECT_EQ(read_file(folder() / "state.json"), damaged);
    }
}

TEST_F(AiStateTest, LaterWithoutAStartGetsOneAndIsWrittenAtOnce) {
    // These two fields are enough for a valid file. The others get defaults: the model chosen for
    // the hardware, no measurements and an unclaimed reminder.
    write_state(R"({"choice":"later","embedding_terms_accepted":false})");
    auto ai = loaded();
    EXPECT_EQ(ai->reminder_started_at()->to_sys(), clock.now());
    auto persisted = read_persisted_ai_state(read_file(folder() / "state.json"));
    ASSERT_TRUE(persisted);
    EXPECT_EQ(persisted->choice, AiChoice::Later);
    EXPECT_EQ(persisted->selected_model_id, "std");
    // The text is compared exactly, so the order of the fields and the form of the time, with a Z,
    // are part of the format.
    EXPECT_EQ(read_file(folder() / "state.json"),
              R"({"choice":"later","embedding_terms_accepted":false,"selected_model_id":"std","benchmarks":[],)"
              R"("reminder_started_at":"2027-01-15T08:00:00Z","reminder_claimed":false})");
}

TEST_F(AiStateTest, StoredModelChoiceAndBenchmarksAreChecked) {
    const auto good = benchmark("low", 2.0);
    auto short_run = good;
    // Each bad measurement differs from the good one in a single field: a run of 127 tokens
    // instead of 128, a speed of zero, or the digest of another file.
    short_run.generated_tokens = 127;
    auto zero = good;
    zero.tokens_per_second = 0.0;
    auto other_digest = good;
    other_digest.model_sha256 = std::string(64, 'a');
    // The good measurement comes last, which shows that the bad ones are dropped one by one and do
    // not end the reading of the list.
    write_state(R"({"choice":"never","embedding_terms_accepted":false,"selected_model_id":"emb","benchmarks":[)" +
                contracts::json::write_json(short_run) + "," + contracts::json::write_json(zero) + "," +
                contracts::json::write_json(other_digest) + "," + contracts::json::write_json(good) + "]}");
    auto ai = loaded();
    EXPECT_EQ(ai->snapshot().language_model_id, "std");  // the embedding model cannot serve
    EXPECT_EQ(ai->snapshot().benchmarks, std::vector{good});
}

TEST_F(AiStateTest, DownloadSizesComeFromTheFilesOnDisk) {
    std::filesystem::create_directories(folder());
    write_file(folder() / "std.gguf", "short");                      // wrong length: not counted
    write_file(folder() / "std.gguf.part", std::string(5000, 'x'));  // longer than the model
    write_file(folder() / "emb.gguf", models.embedding_bytes);
    auto ai = loaded();
    const auto status = ai->snapshot();
    // The partial file of 5,000 bytes is capped at the model's 4,096, so the progress never
    // exceeds the total.
    EXPECT_EQ(status.downloads[0].bytes, 4096U);
    EXPECT_EQ(status.downloads[1].bytes, 2048U);
    // A file of the right length counts as downloaded but not as verified, since its length says
    // nothing about its digest.
    EXPECT_FALSE(status.downloads[1].verified);
}

TEST_F(AiStateTest, ManifestFaultsStopTheLoad) {
    auto entries = models.entries();
    EXPECT_EQ(load("{").error().message, texts::kManifestInvalid);
    // The number 300 already fails while the manifest is read. The 3 in the next case is read and
    // then refused as part of the selection, hence the different message.
    EXPECT_EQ(load(manifest_json(entries, "std", "low", "low", 300)).error().message, texts::kManifestInvalid);
    EXPECT_EQ(load(manifest_json(entries, "std", "low", "low", 3)).error().message, texts::kSelectionInvalid);
    EXPECT_EQ(load(manifest_json(entries, "std", "low", "std")).error().message, texts::kSelectionInvalid);
    // The embedding model is named where a language model is needed.
    EXPECT_EQ(load(manifest_json(entries, "std", "emb", "low")).error().message, texts::kSelectionInvalid);
    auto two_embeddings = entries;
    two_embeddings.push_back({"emb2", "embedding", "emb2.gguf", models.prefix + "emb2.gguf", 1, std::string(64, 'b')});
    // A second embedding model is refused even though its entry is well formed.
    EXPECT_EQ(load(manifest_json(two_embeddings)).error().message, texts::kManifestUnsafe);
    auto unsafe = entries;
    // This name would lead out of the models folder.
    unsafe[2].filename = "../emb.gguf";
    EXPECT_EQ(load(manifest_json(unsafe)).error().message, texts::kManifestUnsafe);
}

TEST_F(AiStateTest, EntryCheckAndUpperCaseDigests) {
    const auto hub = test_hub();
    Model model{"m", "language", "m.gguf", "https://models.localhost/m.gguf", 10, std::string(64, 'a')};
    EXPECT_TRUE(is_safe_model_filename(model, hub));
    // Each case changes one thing in a copy of the accepted entry, so a refusal can only come from
    // that change.
    auto bad = [&](auto change) {
        auto m = model;
        change(m);
        return !is_safe_model_filename(m, hub);
    };
    EXPECT_TRUE(bad([](Model& m) { m.filename = "m.bin"; }));
    EXPECT_TRUE(bad([](Model& m) { m.filename = "a\\m.gguf"; }));
    // The host begins with the hub's name but is a different host, so comparing only the beginning
    // would let it through.
    EXPECT_TRUE(bad([](Model& m) { m.url = "https://models.localhost.evil/m.gguf"; }));
    EXPECT_TRUE(bad([](Model& m) { m.url = "http://models.localhost/m.gguf"; }));
    EXPECT_TRUE(bad([](Model& m) { m.sha256 = std::string(63, 'a'); }));
    EXPECT_TRUE(bad([](Model& m) { m.sha256 = std::string(64, 'g'); }));
    EXPECT_TRUE(bad([](Model& m) { m.size_bytes = 0; }));
    EXPECT_FALSE(bad([](Model& m) { m.sha256 = std::string(64, 'F'); }));

    // A digest written in upper case is held in lower case, so the file's digest matches it.
    auto entries = models.entries();
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : entries[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto manifest = parse_model_manifest(manifest_json(entries));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->find("std")->sha256, sha256_hex(models.standard_bytes));
}

// A build given no model addresses keeps their placeholders, the all-zero digest and the all-zero revision: its
// status says so and activation is refused before anything is changed or written.
TEST_F(AiStateTest, PlaceholderDigestOrRevisionMeansNothingToDownload) {
    EXPECT_TRUE(loaded()->snapshot().models_configured);
    // The revision is the path segment after "resolve/", here 40 zeros.
    const std::string unset_revision = models.prefix + "quillpost-unset/models/resolve/" + std::string(40, '0') + "/";
    const struct {
        const char* name;
        std::function<void(TestModel&)> change;
    } cases[] = {
        {"digest", [](TestModel& m) { m.sha256 = std::string(64, '0'); }},
        {"revision", [&](TestModel& m) { m.url = unset_revision + m.filename; }},
    };
    for (const auto& c : cases) {
        auto entries = models.entries();
        // Only the embedding model's entry is changed: one placeholder is enough for the whole
        // manifest to count as not configured.
        c.change(entries[2]);
        auto ai = load(manifest_json(entries));
        ASSERT_TRUE(ai) << c.name;
        EXPECT_FALSE((*ai)->snapshot().models_configured) << c.name;
        int launched = 0;
        (*ai)->set_worker_launcher([&](std::shared_ptr<AiState>) { ++launched; });
        // The terms are accepted in this call, so they cannot be the reason for the refusal.
        auto refused = activate_ai(**ai, true);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().text, texts::kModelsNotConfigured.id()) << c.name;
        EXPECT_EQ((*ai)->snapshot().choice, AiChoice::Undecided) << c.name;
        EXPECT_EQ(launched, 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder() / "state.json")) << c.name;
    }
    // A revision that merely begins with zeros is a real one.
    auto entries = models.entries();
    // 39 zeros and a 1 make up the full 40 characters, so only a comparison of the whole revision
    // tells it from the placeholder.
    entries[2].url = models.prefix + "org/repo/resolve/" + std::string(39, '0') + "1/" + entries[2].filename;
    EXPECT_TRUE((*load(manifest_json(entries)))->snapshot().models_configured);
}

TEST_F(AiStateTest, TrustedAddresses) {
    // The hub's host is trusted itself and with its subdomains, on any port. The last domain is
    // trusted only through subdomains, so "hf.co" alone is refused. A subdomain needs the dot
    // before the name, which "evilhuggingface.co" lacks, and plain http is refused for the hub's
    // own host too.
    const ModelHub hub{"https://huggingface.co/", "huggingface.co", "hf.co"};
    auto trusted = [&](std::string_view text) { return is_trusted_model_url(*contracts::Url::parse(text), hub); };
    EXPECT_TRUE(trusted("https://huggingface.co/a/b/resolve/x/m.gguf"));
    EXPECT_TRUE(trusted("https://huggingface.co:8443/a"));
    EXPECT_TRUE(trusted("https://cdn-lfs.huggingface.co/a"));
    EXPECT_TRUE(trusted("https://cas-bridge.xethub.hf.co/a?x=1"));
    EXPECT_FALSE(trusted("http://huggingface.co/a"));
    EXPECT_FALSE(trusted("https://hf.co/a"));
    EXPECT_FALSE(trusted("https://evilhuggingface.co/a"));
    EXPECT_FALSE(trusted("https://huggingface.co.evil.example/a"));
    EXPECT_FALSE(trusted("https://127.0.0.1/a"));
}

TEST_F(AiStateTest, ReadinessNeedsVerifiedFilesAndAFastEnoughMeasurement) {
    auto ai = loaded();
    // The snapshot is a copy, so the changes below build cases for the check without touching the
    // state.
    auto status = ai->snapshot();
    for (auto& d : status.downloads) d.verified = true;
    EXPECT_FALSE(ai_models_ready(status, ai->manifest()));
    // The standard model needs 8.0 tokens per second: 7.9 is too slow, and exactly 8.0 is enough.
    status.benchmarks = {benchmark("std", 7.9)};
    EXPECT_FALSE(ai_models_ready(status, ai->manifest()));
    status.benchmarks = {benchmark("std", 8.0)};
    EXPECT_TRUE(ai_models_ready(status, ai->manifest()));
    status.downloads[1].verified = false;
    EXPECT_FALSE(ai_models_ready(status, ai->manifest()));
    status.downloads[1].verified = true;
    status.language_model_id = "low";
    // The download entry has to change together with the chosen model, because readiness is judged
    // by the files of the model in use. The low model is ready at 2.0, so the limit of 8.0 does
    // not apply to it.
    status.downloads[0].id = "low";
    status.benchmarks = {benchmark("low", 2.0)};
    EXPECT_TRUE(ai_models_ready(status, ai->manifest()));
}

TEST_F(AiStateTest, ActivationChecksTermsAndSpaceAndPersists) {
    auto ai = loaded();
    EXPECT_EQ(activate_ai(*ai, false).error().message, texts::kAcceptEmbeddingTerms);
    // Activation needs room for both models plus 512 MiB: 536,870,912 + 4,096 + 2,048 =
    // 536,877,056 bytes. This is one byte less.
    probe.disk = (512ULL << 20) + 4096 + 2048 - 1;
    {
        TempDir other;
        CatalogOptions options{models.manifest(), test_hub(), &probe, &clock};
        const std::string text = models.manifest();
        // Set again from a named string that lasts until the load, as the one in the initialiser
        // is a temporary.
        options.manifest_text = text;
        auto tight = load_model_catalog(other.path(), options);
        ASSERT_TRUE(tight);
        EXPECT_EQ(activate_ai(**tight, true).error().message, texts::kNotEnoughSpace);
        EXPECT_EQ((*tight)->snapshot().choice, AiChoice::Undecided);
    }
    int launched = 0;
    ai->set_worker_launcher([&](std::shared_ptr<AiState>) { ++launched; });
    // This state was loaded before the disk figure was lowered and still activates: the free space
    // that counts is the one found at the load.
    auto status = activate_ai(*ai, true);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->choice, AiChoice::Enabled);
    EXPECT_EQ(status->phase, AiPhase::Downloading);
    EXPECT_EQ(launched, 1);
    // The launcher here only counts its calls, so it is the activation itself that marks the
    // worker as running.
    EXPECT_TRUE(ai->worker_running.load());
    EXPECT_EQ(ai->stop_request.load(), StopRequest::None);
    // Terms once accepted stay accepted; a second activation while the worker runs asks it to restart.
    ASSERT_TRUE(activate_ai(*ai, false));
    EXPECT_EQ(launched, 1);
    EXPECT_TRUE(ai->restart_requested.load());
    auto persisted = read_persisted_ai_state(read_file(folder() / "state.json"));
    EXPECT_EQ(persisted->choice, AiChoice::Enabled);
    EXPECT_TRUE(persisted->embedding_terms_accepted);
}

TEST_F(AiStateTest, ActivationWithEverythingReadyIsReadyAtOnce) {
    auto ai = loaded();
    ai->update_status([&](contracts::AiStatus& s) {
        for (auto& d : s.downloads) d.verified = true;
        s.benchmarks = {benchmark("std", 20.0)};
    });
    int launched = 0;
    ai->set_worker_launcher([&](std::shared_ptr<AiState>) { ++launched; });
    EXPECT_EQ(activate_ai(*ai, true)->phase, AiPhase::ModelsReady);
    // The worker is launched even though the phase already says that the models are ready.
    EXPECT_EQ(launched, 1);
}

TEST_F(AiStateTest, ChoiceAndReminder) {
    auto ai = loaded();
    EXPECT_EQ(set_ai_choice(*ai, AiChoice::Enabled).error().message, texts::kChooseLaterOrNever);
    EXPECT_EQ(set_ai_choice(*ai, AiChoice::Undecided).error().message, texts::kChooseLaterOrNever);
    ASSERT_TRUE(set_ai_choice(*ai, AiChoice::Later));
    EXPECT_EQ(ai->stop_request.load(), StopRequest::Cancel);
    // Claiming too early is no error: the call succeeds and answers false.
    EXPECT_FALSE(*claim_ai_reminder(*ai));
    // The period is seven days, 604,800 seconds. One second before its end there is still no
    // reminder; at the full period there is exactly one, and the claim is written to the file.
    clock.advance(std::chrono::seconds(604'799));
    EXPECT_FALSE(*claim_ai_reminder(*ai));
    clock.advance(1s);
    EXPECT_TRUE(*claim_ai_reminder(*ai));
    EXPECT_FALSE(*claim_ai_reminder(*ai));
    EXPECT_TRUE(read_persisted_ai_state(read_file(folder() / "state.json"))->reminder_claimed);
    // A new Later answer starts a new period.
    ASSERT_TRUE(set_ai_choice(*ai, AiChoice::Later));
    EXPECT_FALSE(*claim_ai_reminder(*ai));
    ASSERT_TRUE(set_ai_choice(*ai, AiChoice::Never));
    // More than a whole period passes, but after Never no reminder is due.
    clock.advance(std::chrono::seconds(700'000));
    EXPECT_FALSE(*claim_ai_reminder(*ai));
}

TEST_F(AiStateTest, FailedWriteKeepsTheChangeButNotTheReminderClaim) {
    auto ai = loaded();
    ASSERT_TRUE(set_ai_choice(*ai, AiChoice::Later));
    clock.advance(std::chrono::seconds(604'800));
    // A folder in the place of the file makes the rename fail.
    std::filesystem::remove(folder() / "state.json");
    std::filesystem::create_directories(folder() / "state.json" / "x");
    EXPECT_EQ(claim_ai_reminder(*ai).error().message, texts::kModelFilesInaccessible);
    // The claim is taken back when it cannot be stored, so the reminder is not lost and can be
    // claimed later. A choice, in contrast, stays in effect below although its write failed.
    EXPECT_FALSE(ai->reminder_claimed());
    EXPECT_EQ(set_ai_choice(*ai, AiChoice::Never).error().message, texts::kModelFilesInaccessible);
    EXPECT_EQ(ai->snapshot().choice, AiChoice::Never);
}

// A FIFO, socket or folder where the state or its temporary should be: the load reads no choices and the write is
// refused, each at once, and the choice made stays in effect.
TEST_F(AiStateTest, SomethingPlantedAtTheStateOrItsTemporaryIsRefusedAtOnce) {
    using quillpost::testing::ends_within;
    using quillpost::testing::kPlantedStepBound;
    using quillpost::testing::plant;
    const auto state = folder() / "state.json";
    const auto temporary = folder() / "state.json.tmp";
    for (const auto kind : quillpost::testing::kPlantedKinds) {
        SCOPED_TRACE(::testing::PrintToString(kind));
        plant(state, kind);
        std::shared_ptr<AiState> ai;
        // The time limit is the point of this step: opening a FIFO in the ordinary way waits for
        // the other end, and the load would then hang instead of failing.
        ASSERT_TRUE(ends_within([&] { ai = loaded(); }, kPlantedStepBound, {state}));
        ASSERT_NE(ai, nullptr);
        EXPECT_EQ(ai->snapshot().choice, AiChoice::Undecided);
        // Cleared before the second half, so that the refused write can only come from what is
        // planted at the temporary.
        std::filesystem::remove_all(state);

        plant(temporary, kind);
        std::expected<contracts::AiStatus, contracts::CoreError> chosen;
        ASSERT_TRUE(ends_within([&] { chosen = set_ai_choice(*ai, AiChoice::Never); }, kPlantedStepBound, {temporary}));
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message, texts::kModelFilesInaccessible);
        EXPECT_EQ(ai->snapshot().choice, AiChoice::Never);
        EXPECT_FALSE(std::filesystem::exists(state));
        std::filesystem::remove_all(temporary);
        // With the obstacle gone the same call succeeds, so the earlier refusal leaves nothing
        // behind that blocks later writes.
        EXPECT_TRUE(set_ai_choice(*ai, AiChoice::Never));
        EXPECT_EQ(read_persisted_ai_state(read_file(state))->choice, AiChoice::Never);
        std::filesystem::remove(state);
    }
}

TEST_F(AiStateTest, PauseResumeCancel) {
    auto ai = loaded();
    EXPECT_EQ(pause_ai_download(*ai).error().message, texts::kAiNotActive);
    EXPECT_EQ(resume_ai_download(*ai).error().message, texts::kAiNotActive);
    ai->set_worker_launcher([](std::shared_ptr<AiState>) {});
    ASSERT_TRUE(activate_ai(*ai, true));
    ai->update_status([](contracts::AiStatus& s) { s.phase = AiPhase::Verifying; });
    // Pausing does not change the phase while a worker is marked as running; it only leaves a
    // request for the worker to act on.
    EXPECT_EQ(pause_ai_download(*ai)->phase, AiPhase::Verifying);
    EXPECT_EQ(ai->stop_request.load(), StopRequest::Pause);
    ai->update_status([](contracts::AiStatus& s) {
        s.phase = AiPhase::Error;
        s.error = "x";
    });
    auto resumed = resume_ai_download(*ai);
    EXPECT_EQ(resumed->phase, AiPhase::Downloading);
    // Resuming removes the old error along with the phase, so the status shows no stale message.
    EXPECT_FALSE(resumed->error);

    // Cancel with no worker running deletes the partial files at once; verified downloads keep their values.
    ai->worker_running.store(false);
    write_file(folder() / "std.gguf.part", "abc");
    write_file(folder() / "emb.gguf", models.embedding_bytes);
    ai->update_status([](contracts::AiStatus& s) {
        s.downloads[0].bytes = 3;
        s.downloads[1].bytes = s.downloads[1].verified_bytes = 2048;
        s.downloads[1].verified = true;
    });
    auto cancelled = cancel_ai_download(*ai);
    EXPECT_EQ(cancelled.phase, AiPhase::Paused);
    EXPECT_EQ(cancelled.choice, AiChoice::Enabled);
    EXPECT_FALSE(std::filesystem::exists(folder() / "std.gguf.part"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "emb.gguf"));
    EXPECT_EQ(cancelled.downloads[0].bytes, 0U);
    EXPECT_EQ(cancelled.downloads[1].bytes, 2048U);
    ai->update_status([](contracts::AiStatus& s) { s.phase = AiPhase::ModelsReady; });
    // Models that are ready stay ready: cancelling does not turn that phase into paused.
    EXPECT_EQ(cancel_ai_download(*ai).phase, AiPhase::ModelsReady);
}

TEST_F(AiStateTest, DeactivationWithRemovalOnTierC) {
    // 6 GiB is tier C, for which "low" is the hardware's choice. The stored "std" still holds
    // after the load, and that difference lets the test see the reset on deactivation.
    probe.memory = 6ULL << 30;
    write_state(R"({"choice":"enabled","embedding_terms_accepted":true,"selected_model_id":"std"})");
    auto ai = loaded();
    EXPECT_EQ(ai->snapshot().language_model_id, "std");
    for (const char* name : {"std.gguf", "low.gguf.part", "emb.gguf", "other.txt"}) write_file(folder() / name, "x");
    ai->update_status([&](contracts::AiStatus& s) { s.benchmarks = {benchmark("std", 9.0)}; });

    // While a worker runs the files stay until it ends.
    ai->worker_running.store(true);
    auto status = deactivate_ai(*ai, true);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->choice, AiChoice::Never);
    // Removal sets the model back to the one for the hardware and drops the measurements at once,
    // even though the files are still there.
    EXPECT_EQ(status->language_model_id, "low");
    EXPECT_TRUE(status->benchmarks.empty());
    EXPECT_EQ(status->downloads[0].id, "low");
    EXPECT_TRUE(std::filesystem::exists(folder() / "std.gguf"));
    ai->worker_running.store(false);
    // Run by hand after the mark is cleared, in place of a worker that ends. It removes the
    // complete and partial files of the manifest's models, including those not in use, and leaves
    // other files in the folder alone.
    apply_pending_model_removals(*ai);
    EXPECT_FALSE(std::filesystem::exists(folder() / "std.gguf"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "low.gguf.part"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "emb.gguf"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "other.txt"));
    auto persisted = read_persisted_ai_state(read_file(folder() / "state.json"));
    EXPECT_EQ(persisted->selected_model_id, "low");
    // Removing the models does not withdraw the accepted terms, so a later activation need not ask
    // for them again.
    EXPECT_TRUE(persisted->embedding_terms_accepted);
}

TEST_F(AiStateTest, DeactivationWithoutRemovalKeepsEverything) {
    auto ai = loaded();
    write_file(folder() / "std.gguf", "x");
    ai->update_status([&](contracts::AiStatus& s) { s.benchmarks = {benchmark("std", 9.0)}; });
    auto status = deactivate_ai(*ai, false);
    // Without removal the measurement survives along with the file.
    EXPECT_EQ(status->benchmarks.size(), 1U);
    EXPECT_TRUE(std::filesystem::exists(folder() / "std.gguf"));
}

TEST_F(AiStateTest, TooSlowStandardModelFileIsDiscardedOnceTheFallbackIsReady) {
    auto ai = loaded();
    write_file(folder() / "std.gguf", models.standard_bytes);
    ai->update_status([&](contracts::AiStatus& s) {
        s.language_model_id = "low";
        // The state has already moved to the fallback: low and embedding files are verified, and
        // the standard model, at 7.9 below the needed 8.0, is no longer listed. Its file is
        // therefore of no further use.
        s.downloads = {{"emb", "emb.gguf", 2048, 2048, 2048, true}, {"low", "low.gguf", 3000, 3000, 3000, true}};
        s.benchmarks = {benchmark("std", 7.9), benchmark("low", 3.0)};
    });
    // The result is the same whether a file was deleted or nothing was left to do, so only the
    // folder shows what happened.
    EXPECT_FALSE(discard_too_slow_standard_model(*ai, ai->snapshot()));
    EXPECT_FALSE(std::filesystem::exists(folder() / "std.gguf"));
    // Nothing to do the second time.
    EXPECT_FALSE(discard_too_slow_standard_model(*ai, ai->snapshot()));
}

}  // namespace state_test
}  // namespace quillpost::ai
