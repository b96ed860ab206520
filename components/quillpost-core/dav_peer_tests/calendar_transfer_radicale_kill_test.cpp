// A move of a dozen appointments from Local Folders to a CalDAV account on a real Radicale, in a program killed with
// SIGKILL at random points and started again on the same data folder. A kill lands right before a request to the
// server, right after its answer (a copy stored and not yet recorded), or a few milliseconds later, somewhere in the
// program's own bookkeeping; each round checks that the job was still unfinished when the kill landed. The last
// start finishes the job: every appointment is on the server exactly once and gone from Local Folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "calendar_support.hpp"
#include "killed_programs.hpp"
#include "peers/peer_state.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"

namespace quillpost::core::testing {
namespace calendar_transfer_radicale_kill_test {

using contracts::CancelToken;
using contracts::JobState;
using contracts::ProviderResult;
using contracts::RemoteRef;

// Where, around the n-th call to the server's calendar, the program dies.
enum class KillPoint { BeforeTheCall, AfterTheAnswer, ShortlyAfter };

// The server's calendar facet, counting the calls that carry appointments and killing the program at the chosen one.
class KillingCalendar final : public contracts::CalendarProvider {
  public:
    // Calls are counted from 1, because the counter is raised before it is compared, so a kill_at
    // of 0 would never match. The wrapped facet is held by reference and has to outlive this
    // object.
    KillingCalendar(contracts::CalendarProvider& inner, int kill_at, KillPoint point, std::chrono::milliseconds later)
        : inner_(inner), kill_at_(kill_at), point_(point), later_(later) {}

    // Passed straight on without counting. The test derives its range for kill_at from two counted
    // calls per appointment, so counting listings or other reads as well would shift the kill to
    // an earlier appointment.
    ProviderResult<std::vector<contracts::RemoteCalendar>> list_calendars(const CancelToken& cancel) override {
        return inner_.list_calendars(cancel);
    }
    ProviderResult<contracts::ResourceDelta> sync_events(const RemoteRef& calendar,
                                                         const std::optional<std::string>& checkpoint,
                                                         const contracts::DateRange& window,
                                                         const CancelToken& cancel) override {
        return inner_.sync_events(calendar, checkpoint, window, cancel);
    }
    ProviderResult<std::string> fetch_event(const RemoteRef& event, const CancelToken& cancel) override {
        return inner_.fetch_event(event, cancel);
    }
    // Counted like import and export, although the estimate of two calls per appointment rests on
    // those two alone.
    ProviderResult<RemoteRef> write_event(const RemoteRef& collection, std::string_view item,
                                          const std::optional<RemoteRef>& existing, bool send_scheduling_messages,
                                          const CancelToken& cancel) override {
        return around([&] { return inner_.write_event(collection, item, existing, send_scheduling_messages, cancel); });
    }
    ProviderResult<void> delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                      const CancelToken& cancel) override {
        return around([&] { return inner_.delete_event(event, send_scheduling_messages, cancel); });
    }
    ProviderResult<void> respond_to_invitation(const RemoteRef& event, contracts::PartStat answer,
                                               const std::optional<std::string>& comment,
                                               const CancelToken& cancel) override {
        return inner_.respond_to_invitation(event, answer, comment, cancel);
    }
    ProviderResult<std::vector<contracts::FreeBusy>> free_busy(std::span<const std::string> attendees,
                                                               const contracts::DateRange& window,
                                                               const CancelToken& cancel) override {
        return inner_.free_busy(attendees, window, cancel);
    }
    ProviderResult<std::string> export_event(const RemoteRef& event, const CancelToken& cancel) override {
        return around([&] { return inner_.export_event(event, cancel); });
    }
    ProviderResult<contracts::ImportOutcome> import_event(const RemoteRef& collection, std::string_view item,
                                                          std::string_view uid, const CancelToken& cancel) override {
        return around([&] { return inner_.import_event(collection, item, uid, cancel); });
    }

  private:
    // Runs one counted call and dies around it if it is the chosen one. The counter passes each
    // number once, so at most one call of a process is chosen, and a restarted program begins
    // again at 1.
    template <class Call>
    std::invoke_result_t<Call&> around(Call call) {
        const bool chosen = ++calls_ == kill_at_;
        // SIGKILL can be neither caught nor blocked: no destructor runs and nothing buffered is
        // flushed. Here the request has not left yet, so the server knows nothing of it.
        if (chosen && point_ == KillPoint::BeforeTheCall) ::raise(SIGKILL);
        auto answer = call();
        // The server has already acted, but the caller never gets the answer. For an import this
        // leaves a copy that the next start has to recognise rather than store a second time.
        if (chosen && point_ == KillPoint::AfterTheAnswer) ::raise(SIGKILL);
        if (chosen && point_ == KillPoint::ShortlyAfter) {
            // The wait runs on a detached thread so that the answer goes back at once and the
            // program carries on with its own work until the signal lands. The delay is captured
            // by value, so the thread needs nothing from this object. Raised on one thread,
            // SIGKILL still ends the whole process.
            std::thread([later = later_] {
                std::this_thread::sleep_for(later);
                ::raise(SIGKILL);
            }).detach();
        }
        return answer;
    }

    contracts::CalendarProvider& inner_;
    const int kill_at_;
    const KillPoint point_;
    const std::chrono::milliseconds later_;
    // Atomic, so that calls arriving on different threads each get a number of their own and no
    // two of them can both be the chosen one.
    std::atomic<int> calls_{0};
};

// The account's live session, whose calendar is the killing one.
class KillingAccount final : public contracts::AccountProvider {
  public:
    // The calendar is taken from the member inner_, not from the parameter, which is empty after
    // the move. The account passed in must have a calendar, since its pointer is dereferenced
    // here.
    KillingAccount(std::shared_ptr<contracts::AccountProvider> inner, int kill_at, KillPoint point,
                   std::chrono::milliseconds later)
        : inner_(std::move(inner)), calendar_(*inner_->calendar(), kill_at, point, later) {}

    contracts::AccountKind account_kind() const override { return inner_->account_kind(); }
    std::optional<std::uint64_t> received_bytes() const override { return inner_->received_bytes(); }
    ProviderResult<contracts::ConnectionCheck> check_connection(const contracts::Credentials& credentials,
                                                                const contracts::AccountSettings& settings,
                                                                const CancelToken& cancel) override {
        return inner_->check_connection(credentials, settings, cancel);
    }
    ProviderResult<contracts::CapabilitySet> capabilities(const CancelToken& cancel) override {
        return inner_->capabilities(cancel);
    }
    contracts::MailProvider* mail() override { return inner_->mail(); }
    // The one facet that is replaced. The pointer leads into this object, so it is valid only as
    // long as the account itself.
    contracts::CalendarProvider* calendar() override { return &calendar_; }
    contracts::ContactsProvider* contacts() override { return inner_->contacts(); }
    contracts::TasksProvider* tasks() override { return inner_->tasks(); }
    contracts::MailboxServicesProvider* mailbox_services() override { return inner_->mailbox_services(); }

  private:
    // Has to stay declared before calendar_: members are initialised in this order, and calendar_
    // is built from what inner_ points to. Destruction runs the other way round, so the wrapped
    // facet outlives its wrapper.
    std::shared_ptr<contracts::AccountProvider> inner_;
    KillingCalendar calendar_;
};

// A session signed in to alice's calendars on the Radicale of the fixture.
std::shared_ptr<contracts::AccountProvider> signed_in(LocalId account, const dav::testing::PeerState& peers) {
    // Answers null when the sign-in fails instead of asserting, because the forked child calls
    // this too and has to leave by an exit status of its own.
    dav::CalDavProviderOptions options;
    options.extra_ca_pem = peers.ca_pem();
    auto provider = dav::make_caldav_provider(account, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = peers.radicale() + "/";
    if (!provider->check_connection(contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings,
                                    {}))
        return nullptr;
    return provider;
}

TEST(CalendarTransferRadicaleKill, AMoveKilledAtRandomPointsEndsWithEveryAppointmentOnceOnTheServer) {
    constexpr int kAppointments = 12;
    constexpr int kRounds = 5;
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    TempDir dir;
    // UIDs of this run's own: the server's calendars are shared with the other peer tests.
    const std::string prefix = "kill-" + std::to_string(::getpid()) + "-";
    // These ids are declared outside the block because they outlive the program that creates them:
    // each later start opens the same data folder and finds the same rows under them.
    LocalId account;
    LocalId work;
    LocalId home;
    LocalId job_id;
    contracts::RemoteRef work_remote;
    {
        KilledProgram program(dir.path(), false);
        ASSERT_TRUE(program.core);
        store::Store& store = program.store();
        account = add_account(store, contracts::AccountKind::CalDav, "alice@example.test");
        contracts::CapabilitySet capabilities;
        capabilities.calendar = true;
        ASSERT_TRUE(store::record_account_capabilities(store, account, capabilities, {}));
        auto provider = signed_in(account, peers);
        ASSERT_TRUE(provider);
        auto calendars = provider->calendar()->list_calendars({});
        ASSERT_TRUE(calendars);
        ASSERT_TRUE(store::calendar::apply_remote_calendars(store, account, *calendars, {}));
        work = LocalId(read_number(store, "SELECT id FROM calendars WHERE account_id=?1 AND name='Work'", {account}));
        ASSERT_GT(work.value(), 0);
        // The result is dereferenced without a check for the end: the assertion above has just
        // found a stored "Work", and this account's calendars were stored from this very list.
        work_remote = std::ranges::find_if(*calendars, [](const auto& c) { return c.name == "Work"; })->remote;
        home = local_calendar(store);
        const std::string base = read_fixture("calendar_transfers/rfc5545_conference.ics");
        std::vector<LocalId> ids;
        for (int i = 0; i < kAppointments; ++i) {
            std::string text = base;
            text.replace(text.find("uid1@example.com"), 16, prefix + std::to_string(i) + "@example.com");
            ids.push_back(store_resource(store, home, text).id);
        }
        auto job = await_on(program.runtime, queue_calendar_transfer(*program.core, ids, work, true));
        ASSERT_TRUE(job) << job.error().message;
        job_id = job->id;
    }

    // A fixed seed gives the generator the same sequence in each run. The rounds can still differ,
    // because the range for kill_at depends on how far the job came before.
    std::mt19937 draw(20261219);
    for (int round = 0; round < kRounds; ++round) {
        std::uint32_t left = 0;
        {
            // The inner scope closes this program before the fork, so that the child inherits
            // neither its runtime nor its open store. A fork copies only the calling thread, and a
            // runtime copied that way would lack its workers.
            KilledProgram look(dir.path(), false);
            ASSERT_TRUE(look.core);
            const auto job = look.job(job_id);
            left = job.progress.total - job.progress.done;
        }
        // Two calls (the import and the export of the copy) per appointment left; the kill comes while at least
        // two appointments are still to go, so that it cannot come after the job's end.
        const int last = std::max(1, static_cast<int>(2 * left) - 5);
        const int kill_at = std::uniform_int_distribution<int>(1, last)(draw);
        // The bounds 0 and 2 are the first and last values of KillPoint; a new kill point needs a
        // wider range here.
        const auto point = static_cast<KillPoint>(std::uniform_int_distribution<int>(0, 2)(draw));
        // Drawn in each round, even when the point makes no use of it, so that each round takes
        // the same kinds of draws from the generator.
        const auto later = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 15)(draw));
        SCOPED_TRACE("round " + std::to_string(round) + ": call " + std::to_string(kill_at) + " of about " +
                     std::to_string(2 * left) + ", point " + std::to_string(static_cast<int>(point)) + ", " +
                     std::to_string(later.count()) + " ms");
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        // The child must never return into the test, or a second copy of the test run would go on
        // from here. It leaves by the kill or by _exit, which skips the destructors of objects
        // copied from the parent and does not write out its buffered output again.
        if (child == 0) {
            // The child signs in on its own, with the plain provider and before wrapping it, so
            // the sign-in does not count towards kill_at.
            auto provider = signed_in(account, peers);
            if (!provider) ::_exit(4);
            auto killing = std::make_shared<KillingAccount>(provider, kill_at, point, later);
            KilledProgram program(dir.path(), true,
                                  std::pair{account, std::shared_ptr<contracts::AccountProvider>(killing)});
            // The condition never holds, so the loop runs until the kill ends the process. Status
            // 3 therefore means that thirty seconds passed without one, and status 4 that the
            // sign-in failed.
            program.runtime.run_until([] { return false; }, std::chrono::seconds(30));
            ::_exit(3);
        }
        // A child that left by one of its exit statuses has tested nothing, so the test stops
        // here.
        ASSERT_TRUE(ended_by_kill(child));
        KilledProgram look(dir.path(), false);
        ASSERT_TRUE(look.core);
        const auto job = look.job(job_id);
        // Either state is accepted, since the kill may find the job waiting or at work. An ended
        // job would leave nothing for the next round to interrupt.
        EXPECT_TRUE(job.state == JobState::Queued || job.state == JobState::Running)
            << "the kill came after the job ended: " << job.error.value_or("");
        EXPECT_LT(job.progress.done, job.progress.total);
        std::cout << "round " << round << ": killed at call " << kill_at << " (" << static_cast<int>(point) << "), "
                  << job.progress.done << " of " << job.progress.total << " done\n";
        // An interruption must not be booked as a failure of the appointment it hit. The message
        // joins the items' errors; coalesce covers the case that there are none, where
        // group_concat gives NULL.
        EXPECT_EQ(job.progress.failed, 0u)
            << read_text(look.store(), "SELECT coalesce(group_concat(last_error,' | '),'') FROM job_items");
    }

    auto provider = signed_in(account, peers);
    ASSERT_TRUE(provider);
    // The last start gets the plain provider, so nothing interrupts it. The pair holds a copy of
    // the shared pointer, which leaves provider usable for the checks on the server below.
    KilledProgram resumed(dir.path(), true, std::pair{account, provider});
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(resumed.runtime.run_until([&] { return resumed.finished(job_id); }, std::chrono::seconds(60)));
    const auto job = resumed.job(job_id);
    EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
    EXPECT_EQ(job.progress, (contracts::JobProgress{kAppointments, kAppointments, 0, 0}))
        << read_text(resumed.store(), "SELECT coalesce(group_concat(last_error,' | '),'') FROM job_items");
    store::Store& store = resumed.store();
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1", {home}), 0);
    // The two counts work together: twelve rows alone could be one appointment twice and another
    // lost, which the count of distinct UIDs would show as eleven.
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM events WHERE calendar_id=?1", {work}), kAppointments);
    EXPECT_EQ(read_number(store, "SELECT count(DISTINCT uid) FROM events WHERE calendar_id=?1", {work}), kAppointments);
    EXPECT_EQ(read_number(store, "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);

    // On the server: each appointment once, under its own UID. Then they are taken away again.
    auto delta = provider->calendar()->sync_events(work_remote, std::nullopt, {}, {});
    ASSERT_TRUE(delta);
    // A multiset keeps a UID that comes twice, which a plain set would swallow: a thirteenth copy
    // makes the size 13.
    std::multiset<std::string> uids;
    for (const contracts::ResourceChange& change : delta->created) {
        // Skips what other tests keep in the shared calendar, both in the count and in the
        // deletion that follows.
        if (!change.uid.starts_with(prefix)) continue;
        uids.insert(change.uid);
        EXPECT_TRUE(provider->calendar()->delete_event(change.remote, false, {}));
    }
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(kAppointments));
    // Catches what the size alone misses: one appointment stored twice and another lost still give
    // 12 entries, but only 11 different UIDs.
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), static_cast<std::size_t>(kAppointments));
}

}  // namespace calendar_transfer_radicale_kill_test
}  // namespace quillpost::core::testing
