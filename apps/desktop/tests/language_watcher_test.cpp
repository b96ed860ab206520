#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "language_watcher.hpp"
#include "localization.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::desktop {
namespace {

namespace rt = contracts::runtime;

struct Watched {
    boost::asio::io_context io;
    contracts::ManualClock clock;
    rt::ManualTimers timers{clock};
    store::ChangeBroadcaster changes;
    std::string stored = R"({"appearance.language":"system"})";
    std::string system = "en-GB";
    bool readable = true;
    int reads = 0;
    int changed = 0;
    std::optional<LanguageWatcher> watcher;

    // The tasks are stopped and have ended before what they use goes.
    ~Watched() {
        watcher.reset();
        settle();
    }

    void start() {
        LanguageWatchSources sources;
        sources.read_preferences = [this]() -> rt::Awaitable<std::optional<contracts::JsonValue>> { return read(); };
        sources.system_name = [this] { return system; };
        sources.timers = &timers;
        sources.language_changed = [this] { ++changed; };
        watcher = spawn_language_watcher(io.get_executor(), changes.subscribe(), std::move(sources));
    }

    rt::Awaitable<std::optional<contracts::JsonValue>> read() {
        ++reads;
        if (!readable) co_return std::nullopt;
        co_return *contracts::json::parse_json_value(stored);
    }

    void settle() {
        io.restart();
        io.poll();
    }
};

class LanguageWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { (void)apply_language_preference(contracts::JsonValue(nullptr), "en"); }
    void TearDown() override { (void)apply_language_preference(contracts::JsonValue(nullptr), "en"); }
};

TEST_F(LanguageWatcherTest, FollowsThePreferenceAndTheSystemLanguage) {
    Watched w;
    w.start();
    w.settle();
    EXPECT_EQ(w.reads, 1);  // the first re-check runs at once
    EXPECT_EQ(w.changed, 0);

    // A settings change is taken at once; a change of messages is not.
    w.stored = R"({"appearance.language":"de"})";
    w.changes.publish(store::StoreChange{
        std::nullopt, {}, contracts::LocalId(1), store::ChangeAction::Changed, store::ChangeKind::Messages});
    w.settle();
    EXPECT_EQ(w.reads, 1);
    w.changes.publish(store::settings_change());
    w.settle();
    EXPECT_EQ(w.reads, 2);
    EXPECT_EQ(current_language(), 9u);  // de
    EXPECT_EQ(w.changed, 1);

    // The same choice again changes nothing.
    w.changes.publish(store::settings_change());
    w.settle();
    EXPECT_EQ(w.changed, 1);

    // Back to the system's language, which then changes with no store change at all: seen at the next tick.
    w.stored = R"({"appearance.language":"system"})";
    w.changes.publish(store::settings_change());
    w.settle();
    EXPECT_EQ(w.changed, 2);
    w.system = "fr-CA";
    w.timers.advance(kLanguageRecheckPeriod - std::chrono::seconds(1));
    w.settle();
    EXPECT_EQ(current_language(), 0u);
    w.timers.advance(std::chrono::seconds(1));
    w.settle();
    EXPECT_EQ(current_language(), 8u);  // fr
    EXPECT_EQ(w.changed, 3);
}

TEST_F(LanguageWatcherTest, AFailedReadKeepsTheLanguageAndTheNextTickTriesAgain) {
    Watched w;
    w.readable = false;
    w.stored = R"({"appearance.language":"sv"})";
    w.start();
    w.settle();
    EXPECT_EQ(current_language(), 0u);
    EXPECT_EQ(w.changed, 0);
    w.readable = true;
    w.timers.advance(kLanguageRecheckPeriod);
    w.settle();
    EXPECT_EQ(current_language(), 23u);  // sv
    EXPECT_EQ(w.changed, 1);
}

}  // namespace
}  // namespace quillpost::desktop
