// A calendar of 1,000 events on the DAV component's real Radicale, synchronised through the engine's calendar step
// into a real store: its first synchronisation is stored step by step, so a process killed with -9 part-way keeps
// what its steps stored, and the next run ends with every event exactly once; a step the store refuses ends the run
// at the checkpoint of the step before it. Steps of 100 events: ten make a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "inbound/inbound_collections.hpp"
#include "radicale_calendar_fixture.hpp"

namespace quillpost::sync {
namespace caldav_large_calendar_test {

using testing::read_number;
using testing::Runtime;
using testing::write_row;

constexpr int kEvents = 1000;

class CalDavLargeCalendarTest : public testing::RadicaleCalendarFixture {
  protected:
    void SetUp() override {
        open_calendar("large");
        if (HasFatalFailure()) return;
        // Written into Radicale's own folder, as its storage keeps them: PUTs of every event would take longer
        // than the synchronisation itself.
        for (int i = 0; i < kEvents; ++i) {
            std::ofstream event(calendar_folder() / ("event-" + std::to_string(i) + ".ics"), std::ios::binary);
            event << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Test//EN\r\nBEGIN:VEVENT\r\nUID:large-"
                  << i << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
                  << "SUMMARY:Event " << i << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        }
    }

    // A provider of the account, signed in; steps of 100 events, so that a kill lands between two of them.
    std::shared_ptr<contracts::AccountProvider> sign_in() const { return RadicaleCalendarFixture::sign_in(100); }
    RoundContext calendar_round(Runtime& runtime, store::StorageWorker& worker,
                                std::shared_ptr<contracts::AccountProvider> provider, RoundState& state) {
        return RoundContext{worker,          std::move(provider),
                            caldav_account_, publisher_,
                            state,           ProviderCallScope{runtime.pool.get_executor(), &timers_}};
    }
    // One calendar step of the engine to its end: a whole run of this calendar takes longer than the runtime's
    // usual wait.
    static SyncResult<void> calendars_once(Runtime& runtime, RoundContext& round) {
        std::optional<SyncResult<void>> out;
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto done = co_await sync_account_calendars(round);
            out.emplace(std::move(done));
        });
        if (!runtime.run_until([&] { return out.has_value(); }, std::chrono::minutes(5))) {
            return std::unexpected(SyncError(SyncError::WorkerStopped{}));
        }
        return std::move(*out);
    }
};

TEST_F(CalDavLargeCalendarTest, AFirstSyncKilledPartWayKeepsItsStepsAndTheNextEndsWithEveryEventOnce) {
    std::int64_t kept = 0;
    for (int kill = 0; kill < 2; ++kill) {
        // The child only runs rounds; the parent's runtime threads do not exist in it, so it builds its own.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            Runtime runtime;
            auto opened = store::open_store(store_.dir.path());
            if (!opened) ::_exit(2);
            store::StorageWorker worker{*opened, runtime.pool.get_executor()};
            auto provider = sign_in();
            RoundState state;
            for (;;) {
                auto round = calendar_round(runtime, worker, provider, state);
                (void)calendars_once(runtime, round);
            }
        }
        // Killed once a step more than the last run's has been stored, well before the end.
        std::int64_t now = kept;
        for (int i = 0; i < 6000 && now <= kept; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = stored("count(*)");
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::int64_t after = stored("count(*)");
        EXPECT_GT(after, kept) << "run " << kill << " stored nothing before it was killed";
        EXPECT_LT(after, kEvents);
        kept = after;
    }

    RoundState state;
    auto round = calendar_round(runtime_, worker_, sign_in(), state);
    auto done = calendars_once(runtime_, round);
    ASSERT_TRUE(done) << sync_store_error_text(done.error());
    EXPECT_EQ(stored("count(*)"), kEvents);
    EXPECT_EQ(stored("count(DISTINCT e.remote_id)"), kEvents);
    EXPECT_EQ(stored("count(DISTINCT e.uid)"), kEvents);
}

// The next step is fetched while one is stored: when the store refuses a step, the run ends there with the store's
// failure, nothing fetched after it is stored, and the calendar keeps the checkpoint of the last step it took in, from
// which the next run goes on to every event once.
TEST_F(CalDavLargeCalendarTest, AStepTheStoreRefusesEndsTheRunAtItsCheckpointAndTheNextRunGoesOn) {
    write_row(*store_.handle,
              "CREATE TRIGGER full_store BEFORE INSERT ON events WHEN (SELECT count(*) FROM events)>=250 "
              "BEGIN SELECT RAISE(ABORT,'the disk is full'); END");
    RoundState state;
    auto round = calendar_round(runtime_, worker_, sign_in(), state);
    auto refused = calendars_once(runtime_, round);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get<SyncError::Store>(), nullptr);
    // A step holds at most 100 events, and fewer when its fetch ran 30 s (a busy machine): the steps taken in are
    // whole ones, and the step refused is the first that would have passed the 250th event.
    const std::int64_t kept = stored("count(*)");
    EXPECT_GT(kept, 250 - 100);
    EXPECT_LE(kept, 250);
    const std::string checkpoint_size =
        "SELECT (SELECT count(*) FROM json_each(sync_token,'$.etags')) FROM calendars WHERE remote_id LIKE '%/" +
        calendar_ + "/'";
    EXPECT_EQ(read_number(*store_.handle, checkpoint_size), kept);

    write_row(*store_.handle, "DROP TRIGGER full_store");
    auto again = calendar_round(runtime_, worker_, sign_in(), state);
    auto done = calendars_once(runtime_, again);
    ASSERT_TRUE(done) << sync_store_error_text(done.error());
    EXPECT_EQ(stored("count(*)"), kEvents);
    EXPECT_EQ(stored("count(DISTINCT e.remote_id)"), kEvents);
}

}  // namespace caldav_large_calendar_test
}  // namespace quillpost::sync
