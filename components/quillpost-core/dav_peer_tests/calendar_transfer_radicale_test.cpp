// Calendar moves between Local Folders and a CalDAV account on a real Radicale: a series with a detached
// occurrence, an alarm and times on the night the clocks go back goes to the server and comes home again under its
// UID with the same occurrences, each source deleted only after its copy was read back and proven.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "calendar_support.hpp"
#include "peers/peer_state.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core::testing {
namespace calendar_transfer_radicale_test {

using contracts::JobState;

TEST(CalendarTransferRadicale, ASeriesMovedToRadicaleAndBackArrivesEquivalent) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    CoreFixture f;
    f.extra = [](CoreServices& services) { services.jobs = task_job_runner(); };
    Core& core = f.started();
    store::Store& store = f.store();

    const LocalId account = add_account(store, contracts::AccountKind::CalDav, "alice@example.test");
    contracts::CapabilitySet capabilities;
    capabilities.calendar = true;
    ASSERT_TRUE(store::record_account_capabilities(store, account, capabilities, {}));
    dav::CalDavProviderOptions options;
    options.extra_ca_pem = peers.ca_pem();
    auto provider = dav::make_caldav_provider(account, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = peers.radicale() + "/";
    ASSERT_TRUE(provider->check_connection(contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}},
                                           settings, {}));
    auto calendars = provider->calendar()->list_calendars({});
    ASSERT_TRUE(calendars);
    ASSERT_TRUE(store::calendar::apply_remote_calendars(store, account, *calendars, {}));
    const LocalId work(read_number(store, "SELECT id FROM calendars WHERE account_id=?1 AND name='Work'", {account}));
    ASSERT_GT(work.value(), 0);
    {
        std::lock_guard lock(f.sync->mutex);
        f.sync->providers[account] = provider;
    }

    // UIDs of this run's own: the server's calendars are shared with the other peer tests. The series goes with a
    // published example, so that the job counts more than one appointment.
    const auto own_uid = [](std::string text, std::string_view uid, const std::string& mine) {
        for (auto at = text.find(uid); at != std::string::npos; at = text.find(uid)) text.replace(at, uid.size(), mine);
        return text;
    };
    const std::string uid = "transfer-" + std::to_string(::getpid()) + "@example.com";
    const std::string other_uid = "transfer-" + std::to_string(::getpid()) + "-b@example.com";
    const std::string text =
        own_uid(read_fixture("calendar_transfers/dst_series_with_exception.ics"), "series-dst-2024@example.com", uid);
    const std::string other =
        own_uid(read_fixture("calendar_transfers/rfc5545_conference.ics"), "uid1@example.com", other_uid);
    const LocalId home = local_calendar(store);
    const contracts::Event original = store_resource(store, home, text);
    const contracts::Event second = store_resource(store, home, other);
    constexpr std::int64_t kFrom = 1'728'000'000;
    constexpr std::int64_t kTo = 1'735'000'000;
    const auto starts = libical_starts(text, kFrom, kTo);
    ASSERT_EQ(starts.size(), 5u);

    // The job's counts as the store holds them after each turn of the loop: they only grow, and they never count
    // past the total or a failure.
    const auto moved = [&](std::vector<LocalId> ids, LocalId target) {
        auto job = f.await(queue_calendar_transfer(core, ids, target, true));
        EXPECT_TRUE(job) << job.error().message;
        if (!job) return contracts::Job{};
        EXPECT_EQ(job->progress, (contracts::JobProgress{2, 0, 0, 0}));
        std::vector<std::uint32_t> done{0};
        EXPECT_TRUE(f.runtime.run_until(
            [&] {
                auto read = store::get_job_record(store, job->id);
                if (!read) return false;
                EXPECT_EQ(read->progress.total, 2u);
                EXPECT_EQ(read->progress.failed, 0u);
                EXPECT_GE(read->progress.done, done.back());
                if (read->progress.done != done.back()) done.push_back(read->progress.done);
                return read->state != JobState::Queued && read->state != JobState::Running &&
                       !core.running_jobs().contains(job->id);
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(done.back(), 2u);
        return store::get_job_record(store, job->id).value();
    };

    const auto there = moved({original.id, second.id}, work);
    ASSERT_EQ(there.state, JobState::Done) << there.error.value_or("");
    EXPECT_EQ(there.progress, (contracts::JobProgress{2, 2, 0, 0}));
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1", {home}), 0);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE uid=?1", {uid}), 1);
    const LocalId arrived(read_number(store, "SELECT id FROM events WHERE calendar_id=?1 AND uid=?2", {work, uid}));
    const LocalId arrived_other(
        read_number(store, "SELECT id FROM events WHERE calendar_id=?1 AND uid=?2", {work, other_uid}));
    ASSERT_GT(arrived.value(), 0);
    ASSERT_GT(arrived_other.value(), 0);
    const std::string at_server =
        *provider->calendar()->export_event(store::calendar::get_event_record(store, arrived).value().remote, {});
    EXPECT_EQ(libical_starts(at_server, kFrom, kTo), starts);

    const auto back = moved({arrived, arrived_other}, home);
    ASSERT_EQ(back.state, JobState::Done) << back.error.value_or("");
    EXPECT_EQ(back.progress, (contracts::JobProgress{2, 2, 0, 0}));
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1", {work}), 0);
    const LocalId returned(read_number(store, "SELECT id FROM events WHERE calendar_id=?1 AND uid=?2", {home, uid}));
    ASSERT_GT(returned.value(), 0);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE uid=?1", {uid}), 1);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE uid=?1", {other_uid}), 1);
    const std::string came_home =
        stored_text(store, store::calendar::get_event_record(store, returned).value().ical_blob_ref);
    EXPECT_EQ(libical_starts(came_home, kFrom, kTo), starts);
    auto source = read_calendar_resource(text);
    auto arrived_text = read_calendar_resource(came_home);
    ASSERT_TRUE(source && arrived_text);
    EXPECT_TRUE(check_appointment_details(*source, *arrived_text, {}));
    // Gone from the server.
    auto delta = provider->calendar()->sync_events(
        std::find_if(calendars->begin(), calendars->end(), [](const auto& c) { return c.name == "Work"; })->remote,
        std::nullopt, {}, {});
    ASSERT_TRUE(delta);
    EXPECT_TRUE(std::none_of(
        delta->created.begin(), delta->created.end(),
        [&](const contracts::ResourceChange& change) { return change.uid == uid || change.uid == other_uid; }));
}

}  // namespace calendar_transfer_radicale_test
}  // namespace quillpost::core::testing
