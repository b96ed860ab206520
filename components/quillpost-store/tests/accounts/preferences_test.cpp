/*
 * Tests how preferences are checked, stored and read back, and how concurrent saves are combined.
 * The first suite works on the fixture's database: a patch is validated, merged into the JSON
 * object stored under the settings key ui.preferences, and loading fills in defaults for whatever
 * that object lacks or holds in an unusable form. The second suite drives PreferenceSaves without
 * a database. Its recording write holds the first call at a gate so that later saves pile up, and
 * the recorded batches then show how they were grouped.
 */
#include "quillpost/store/preferences.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "account_fixture.hpp"
#include "preference_saves.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace preferences_test {

using contracts::JsonValue;

// Text that does not parse fails the test but still yields a default JsonValue, so the caller can
// carry on without touching an error as a value.
JsonValue parse(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

class PreferencesTest : public AccountFixture {
  protected:
    JsonValue::Object load() {
        auto object = read_with(store(), [](sqlite3& db) { return load_preferences(db); });
        EXPECT_TRUE(object) << to_string(object.error());
        return object.value_or(JsonValue::Object{});
    }
    // Counts the change records of preferences. A device-local preference adds none, and neither
    // does a shared one saved with the value it already had.
    std::int64_t revisions() { return value("SELECT count(*) FROM configuration_records WHERE key LIKE 'preference/%'"); }
};

TEST_F(PreferencesTest, PatchesAreChecked) {
    // A case without a refusal must be accepted; the others must fail with exactly the given text.
    // Numbers have to be JSON integers, so 208.0 and "208" are both refused as a width, and 159
    // lies one below the 160 that the threaded test further down saves.
    const struct {
        const char* patch;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"{}", std::nullopt},
        {R"({"appearance.theme":"dark","layout.folder_width":420,"ai.writing_length":1})", std::nullopt},
        {R"({"mail.view_sort":"subject_asc","mail.signature_text":"Me"})", std::nullopt},
        {"[]", texts::kSettingsMustBeObject},
        {R"({"appearance.Theme":"dark"})", texts::kUnknownPreference},
        {R"({"appearance.theme":"Dark"})", texts::kInvalidPreference},
        {R"({"layout.folder_width":159})", texts::kInvalidPreference},
        {R"({"layout.folder_width":208.0})", texts::kInvalidPreference},
        {R"({"layout.folder_width":"208"})", texts::kInvalidPreference},
        {R"({"mail.notifications":null})", texts::kInvalidPreference},
        {R"({"mail.view_sort":"subject_up"})", texts::kInvalidPreference},
        {R"({"ai.writing_greeting":"a\u0000b"})", texts::kInvalidPreference},
        // Members are checked in key order: the unknown key sorts first.
        {R"({"zzz":1,"appearance.theme":"bad"})", texts::kInvalidPreference},
    };
    for (const auto& c : cases) {
        auto checked = validate_preferences(parse(c.patch));
        EXPECT_EQ(checked.has_value(), !c.refusal) << c.patch;
        if (!checked && c.refusal) {
            EXPECT_EQ(checked.error().text(), *c.refusal) << c.patch;
        }
    }
    // The limit is inclusive: 16384 characters pass and 16385 do not. The text is plain ASCII, so
    // characters and bytes are the same number here.
    const std::string longest = R"({"mail.signature_text":")" + std::string(16384, 's') + "\"}";
    EXPECT_TRUE(validate_preferences(parse(longest)));
    const std::string longer = R"({"mail.signature_text":")" + std::string(16385, 's') + "\"}";
    EXPECT_FALSE(validate_preferences(parse(longer)));
}

TEST_F(PreferencesTest, DefaultsFollowTheDevicePolicy) {
    auto object = load();
    // With nothing stored, loading still returns the complete set of 26 preferences, so callers
    // can look up a known key without testing for it.
    EXPECT_EQ(object.size(), 26u);
    EXPECT_EQ(object.at("layout.calendar_overview"), JsonValue(true));
    EXPECT_EQ(object.at("ai.writing_greeting"), JsonValue("auto"));
    // A policy row alone turns this default from true to false; no preference is saved in between.
    run("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1024)");
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(false));
}

TEST_F(PreferencesTest, SavingMergesRecordsChangedSharedValuesAndAnnounces) {
    // Reading the announcements also empties them, so this call discards what the set-up caused
    // and the later count covers only the saves of this test.
    announced();
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.language":"de"})")));
    EXPECT_EQ(revisions(), 0);  // device-local
    EXPECT_EQ(load().at("appearance.language"), JsonValue("de"));
    // "system" is already what the theme reads as without a stored value, so of the two members
    // only the width is a change: one record is added, not two.
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.theme":"system","layout.list_width":500})")));
    EXPECT_EQ(revisions(), 1);  // the theme kept its value
    EXPECT_EQ(load().at("layout.list_width"), JsonValue(500));
    EXPECT_EQ(load().at("appearance.language"), JsonValue("de"));
    // Each of the two successful saves announced once, the device-local one included.
    EXPECT_EQ(announced().size(), 2u);
    // The key itself contains a dot, so the JSON path has to quote it; unquoted, it would look for
    // list_width inside an object named layout.
    EXPECT_EQ(value("SELECT json_extract(value_json,'$.\"layout.list_width\"') FROM settings WHERE "
                    "key='ui.preferences'"),
              500);

    // A refused patch leaves no trace: the width stays at 500 and nothing is announced.
    auto refused = save_setting(store(), parse(R"({"layout.list_width":5})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(load().at("layout.list_width"), JsonValue(500));
    EXPECT_TRUE(announced().empty());
}

TEST_F(PreferencesTest, MembersOfOtherBuildsReadAsDefaultsAndStayStored) {
    // Written by a newer build: a preference this one does not know and a value outside its list.
    run("INSERT INTO settings(key,value_json) VALUES('ui.preferences',"
        "'{\"appearance.theme\":\"neon\",\"future.flag\":7,\"layout.list_width\":400}')");
    // An unusable stored value falls back to its own default without spoiling its neighbours:
    // "neon" reads as "system" while the width of 400 is kept. The unknown member is left out, so
    // the size is still 26.
    auto object = load();
    EXPECT_EQ(object.size(), 26u);
    EXPECT_EQ(object.at("appearance.theme"), JsonValue("system"));
    EXPECT_EQ(object.at("layout.list_width"), JsonValue(400));

    // Three members are stored and the patch adds a fourth, so the count below is 4. Writing back
    // the loaded object instead would store all 26 preferences and lose future.flag.
    ASSERT_TRUE(save_setting(store(), parse(R"({"mail.view_unread":true})")));
    EXPECT_EQ(load().at("mail.view_unread"), JsonValue(true));
    // Only what was stored and what the patch named is written; the other build's members are kept as they were.
    EXPECT_EQ(value("SELECT count(*) FROM settings, json_each(settings.value_json) WHERE settings.key='ui.preferences'"), 4);
    EXPECT_EQ(value("SELECT json_extract(value_json,'$.\"future.flag\"') FROM settings WHERE key='ui.preferences'"),
              7);

    // Stored text that is not JSON at all is an error, unlike a single bad member, so a damaged
    // record is not passed off as a set of defaults.
    run("UPDATE settings SET value_json='{' WHERE key='ui.preferences'");
    auto broken = read_with(store(), [](sqlite3& db) { return load_preferences(db); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), StoreErrorKind::Json);
}

TEST_F(PreferencesTest, ASaveLeavesTheDeviceDerivedDefaultFree) {
    // Had this empty save written the loaded defaults, true would now be stored for the overview
    // and the policy row added below could no longer change it.
    ASSERT_TRUE(save_setting(store(), parse("{}")));
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(true));
    // The device becomes managed after the save: the overview's default follows it, as it was never written.
    run("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1024)");
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.theme":"dark"})")));
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(false));
    EXPECT_EQ(load().at("appearance.theme"), JsonValue("dark"));
}

TEST_F(PreferencesTest, SavesFromManyThreadsKeepEveryCallersLastValue) {
    // All callers change different members of the same stored object. If one save could read the
    // object before another had written it, the later write would put back an old value for the
    // other's key.
    const std::vector<std::pair<std::string, std::int64_t>> owned{{"layout.folder_width", 160},
                                                                  {"layout.list_width", 240},
                                                                  {"layout.list_height", 160},
                                                                  {"ai.writing_length", 1},
                                                                  {"ai.appointment_minutes", 15}};
    constexpr std::int64_t kSaves = 12;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (const auto& [key, low] : owned) {
        // key and low are copied because the thread runs on after this loop iteration; the rest is
        // captured by reference and outlives the joins.
        callers.emplace_back([&, key, low] {
            for (std::int64_t i = 0; i < kSaves; ++i) {
                JsonValue::Object patch;
                // The value cycles through low to low + 3, so each save after the first differs
                // from the caller's previous one. The last has i = 11, and 11 % 4 = 3, so the
                // folder width must end at 163.
                patch.emplace(key, JsonValue(low + i % 4));
                if (!save_setting(store(), JsonValue(std::move(patch)))) ++failures;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
    const auto stored = load();
    for (const auto& [key, low] : owned) EXPECT_EQ(stored.at(key), JsonValue(low + (kSaves - 1) % 4)) << key;
}

}  // namespace preferences_test

// Concurrent saves sharing one write: the waiting saves go together, in the order they arrived, and each keeps its
// own answer when the shared write fails or throws.
namespace preference_saves_test {

using namespace std::chrono_literals;
using contracts::JsonValue;

// A write that records the patches of each call (texts of their numbers); the first call waits until released. A
// batch with the patch `refused` in it fails, and the first with `thrown` in it throws.
class RecordingWrite {
  public:
    std::string refused;
    std::string thrown;

    // The returned function keeps a pointer to this object, so the recorder has to outlive every
    // save that uses it. The patches must be JSON strings, as if_string() is dereferenced without
    // a test.
    PreferenceSaves::Write write() {
        return [this](std::span<const JsonValue* const> patches) -> std::expected<void, StoreError> {
            std::vector<std::string> batch;
            for (const auto* patch : patches) batch.push_back(*patch->if_string());
            {
                std::unique_lock lock(mutex_);
                batches_.push_back(batch);
                entered_.notify_all();
                // The batch is added before the wait, so a second call already sees two batches
                // and passes. Only the first call depends on release().
                released_.wait(lock, [&] { return open_ || batches_.size() > 1; });
            }
            for (const auto& n : batch) {
                // exchange() returns the earlier value, so the exception is thrown once; a later
                // batch holding the same patch gets through.
                if (n == thrown && !threw_.exchange(true)) throw std::runtime_error("write failed");
                if (n == refused) return std::unexpected(StoreError::invalid(texts::kInvalidPreference));
            }
            return {};
        };
    }
    void wait_for_first_write() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a write that began before this wait, whose notification has
        // already passed.
        entered_.wait(lock, [&] { return !batches_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // The gate stays open from here on, so writes started later do not block.
        open_ = true;
        released_.notify_all();
    }
    std::vector<std::vector<std::string>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable entered_;
    std::condition_variable released_;
    bool open_ = false;
    std::atomic<bool> threw_{false};
    std::vector<std::vector<std::string>> batches_;
};

// Patch 0 is written alone and held there while patches 1..n queue one after another; then the write is released.
struct Run {
    // Both lists are indexed by patch number. A save that throws leaves its answer at the initial
    // success value, so thrown has to be looked at first.
    std::vector<std::expected<void, StoreError>> answers;
    std::vector<std::string> thrown;
};
Run save_while_first_is_written(PreferenceSaves& saves, RecordingWrite& recording, std::int64_t queued) {
    const auto write = recording.write();
    std::vector<JsonValue> patches;
    for (std::int64_t n = 0; n <= queued; ++n) patches.emplace_back(std::to_string(n));
    Run run;
    // Sized before the threads start: each caller then writes only its own element and no growth
    // moves the others.
    run.answers.assign(patches.size(), std::expected<void, StoreError>{});
    run.thrown.assign(patches.size(), "");
    std::vector<std::thread> callers;
    const auto call = [&](std::size_t n) {
        callers.emplace_back([&, n] {
            try {
                run.answers[n] = saves.save(patches[n], write);
            } catch (const std::exception& e) {
                run.thrown[n] = e.what();
            }
        });
    };
    call(0);
    // Patch 0 has to be inside the write before any other caller starts, or they could end up
    // sharing its batch.
    recording.wait_for_first_write();
    // The next caller starts only once this one is queued, which fixes the arrival order. Patch 0
    // is being written and does not count as waiting, so waiting() reaches n when patch n has
    // joined.
    for (std::size_t n = 1; n < patches.size(); ++n) {
        call(n);
        while (saves.waiting() < n) std::this_thread::sleep_for(100us);
    }
    // Must come before the joins: caller 0 is held in the write until now and the queued callers
    // wait behind it, so joining first would hang.
    recording.release();
    for (auto& caller : callers) caller.join();
    return run;
}

TEST(PreferenceSaves, SavesWaitingForAWriteShareTheNextInTheirOrder) {
    PreferenceSaves saves;
    RecordingWrite recording;
    auto run = save_while_first_is_written(saves, recording, 4);
    for (const auto& answer : run.answers) EXPECT_TRUE(answer);
    EXPECT_EQ(recording.batches(), (std::vector<std::vector<std::string>>{{"0"}, {"1", "2", "3", "4"}}));
    EXPECT_EQ(saves.waiting(), 0u);

    // With nobody else about, a save is written at once and alone.
    ASSERT_TRUE(saves.save(JsonValue("7"), recording.write()));
    EXPECT_EQ(recording.batches().back(), std::vector<std::string>{"7"});
}

TEST(PreferenceSaves, AFailedSharedWriteIsRedoneOneByOne) {
    PreferenceSaves saves;
    RecordingWrite recording;
    // The shared batch of 1, 2 and 3 fails because of patch 2, and each is then written alone.
    // Only the caller of patch 2 gets the error, and patch 3 is still written after that refusal.
    recording.refused = "2";
    auto run = save_while_first_is_written(saves, recording, 3);
    EXPECT_TRUE(run.answers[0]);
    EXPECT_TRUE(run.answers[1]);
    ASSERT_FALSE(run.answers[2]);
    EXPECT_EQ(run.answers[2].error().text(), texts::kInvalidPreference);
    EXPECT_TRUE(run.answers[3]);
    EXPECT_EQ(recording.batches(),
              (std::vector<std::vector<std::string>>{{"0"}, {"1", "2", "3"}, {"1"}, {"2"}, {"3"}}));
}

TEST(PreferenceSaves, AThrowingWriteLeavesWithItsCallerAndTheOthersAreWrittenAfter) {
    PreferenceSaves saves;
    RecordingWrite recording;
    // The throw happens once, so when patch 2 is among those written again it succeeds.
    recording.thrown = "2";
    auto run = save_while_first_is_written(saves, recording, 3);
    // One of the three that shared the write carried its exception away; the two others were written after it.
    std::size_t threw = 0;
    for (std::size_t n = 1; n <= 3; ++n) {
        // Which caller carries the exception is left open, so the test counts the throws instead
        // of expecting one at patch 2.
        if (run.thrown[n] == "write failed")
            ++threw;
        else
            EXPECT_TRUE(run.answers[n]) << n;
    }
    EXPECT_EQ(threw, 1u);
    EXPECT_TRUE(run.answers[0]);
    const auto batches = recording.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[1], (std::vector<std::string>{"1", "2", "3"}));
    // The two remaining patches share one batch; which two they are depends on the caller that
    // left with the exception.
    EXPECT_EQ(batches[2].size(), 2u);
}

}  // namespace preference_saves_test
}  // namespace quillpost::store::testing
