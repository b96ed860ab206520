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
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core::testing {
namespace calendar_transfer_radicale_test {

using contracts::JobState;

// A CalDAV account on the peer's Radicale with its calendars applied, its provider signed in and handed to the
// fixture's sync; answers the provider and the id of its calendar "Work".
std::pair<std::shared_ptr<contracts::AccountProvider>, LocalId> radicale_account(
    CoreFixture& f, const dav::testing::PeerState& peers, std::vector<contracts::RemoteCalendar>* listed = nullptr) {
    store::Store& store = f.store();
    const LocalId account = add_account(store, contracts::AccountKind::CalDav, "alice@example.test");
    contracts::CapabilitySet capabilities;
    capabilities.calendar = true;
    EXPECT_TRUE(store::record_account_capabilities(store, account, capabilities, {}));
    dav::CalDavProviderOptions options;
    options.extra_ca_pem = peers.ca_pem();
    auto provider = dav::make_caldav_provider(account, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = peers.radicale() + "/";
    EXPECT_TRUE(provider->check_connection(contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}},
                                           settings, {}));
    auto calendars = provider->calendar()->list_calendars({});
    EXPECT_TRUE(calendars);
    if (!calendars) return {provider, LocalId(0)};
    EXPECT_TRUE(store::calendar::apply_remote_calendars(store, account, *calendars, {}));
    if (listed != nullptr) *listed = *calendars;
    {
        std::lock_guard lock(f.sync->mutex);
        f.sync->providers[account] = provider;
    }
    return {provider,
            LocalId(read_number(store, "SELECT id FROM calendars WHERE account_id=?1 AND name='Work'", {account}))};
}

// The job of a transfer once it has ended, as the store holds it.
contracts::Job finished_transfer(CoreFixture& f, Core& core, std::vector<LocalId> ids, LocalId target, bool move) {
    auto job = f.await(queue_calendar_transfer(core, std::move(ids), target, move));
    EXPECT_TRUE(job) << job.error().message;
    if (!job) return contracts::Job{};
    EXPECT_TRUE(f.runtime.run_until(
        [&] {
            auto read = store::get_job_record(f.store(), job->id);
            return read && read->state != JobState::Queued && read->state != JobState::Running &&
                   !core.running_jobs().contains(job->id);
        },
        std::chrono::seconds(60)));
    return store::get_job_record(f.store(), job->id).value();
}

// An appointment made in the zone UTC (the zone of a system set to UTC) goes to the server with its times written
// in UTC form, valid iCalendar, once; the job counts it transferred.
TEST(CalendarTransferRadicale, AnAppointmentInTheZoneUtcArrivesOnceInUtcForm) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    CoreFixture f;
    f.extra = [](CoreServices& services) { services.jobs = task_job_runner(); };
    Core& core = f.started();
    store::Store& store = f.store();
    auto [provider, work] = radicale_account(f, peers);
    ASSERT_GT(work.value(), 0);

    const LocalId home = local_calendar(store);
    auto draft = new_draft(home, "Standup " + std::to_string(::getpid()), at("2026-12-19T09:00:00Z"),
                           at("2026-12-19T09:30:00Z"), "utc-transfer-" + std::to_string(::getpid()));
    draft.tz = "UTC";
    auto made = f.await(upsert_event(core, draft, false));
    ASSERT_TRUE(made) << made.error().message;

    const auto job = finished_transfer(f, core, {made->event.id}, work, false);
    EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
    EXPECT_EQ(job.progress, (contracts::JobProgress{1, 1, 0, 0}));
    const std::string uid = made->event.uid;
    ASSERT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1 AND uid=?2", {work, uid}), 1);
    const LocalId arrived(read_number(store, "SELECT id FROM events WHERE calendar_id=?1 AND uid=?2", {work, uid}));
    const std::string at_server =
        *provider->calendar()->export_event(store::calendar::get_event_record(store, arrived).value().remote, {});
    EXPECT_EQ(libical_components(at_server, ICAL_VEVENT_COMPONENT), 1) << at_server;
    EXPECT_NE(at_server.find("DTSTART:20261219T090000Z"), std::string::npos) << at_server;
    EXPECT_EQ(libical_starts(at_server, 1'797'000'000, 1'799'000'000), std::vector<std::int64_t>{1'797'670'800});

    // An appointment kept with a TZID naming UTC (as written before, or by another client), which Radicale stores
    // as "TZID=UTC:...Z": the copy the server took is verified for what it says, and counted transferred once.
    const std::string legacy_uid = "utc-legacy-" + std::to_string(::getpid()) + "@example.com";
    const contracts::Event legacy = store_resource(
        store, home,
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nBEGIN:VTIMEZONE\r\nTZID:UTC\r\n"
        "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nTZNAME:UTC\r\n"
        "END:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:" +
            legacy_uid +
            "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART;TZID=UTC:20261219T100000\r\nDTEND;TZID=UTC:20261219T103000\r\n"
            "SUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const auto moved = finished_transfer(f, core, {legacy.id}, work, true);
    EXPECT_EQ(moved.state, JobState::Done) << moved.error.value_or("");
    EXPECT_EQ(moved.progress, (contracts::JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE uid=?1", {legacy_uid}), 1);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1 AND uid=?2", {work, legacy_uid}), 1);
}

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
