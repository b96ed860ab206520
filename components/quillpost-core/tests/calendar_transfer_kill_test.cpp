// Calendar moves in a program killed with SIGKILL, then started again: once right after the destination stored its
// copy and before the program recorded it, and at random points of a longer move. The next start resumes the job,
// and every appointment ends exactly once at the destination and gone from the source. Each killed program is a
// child process on the same data folder; real timers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "calendar_support.hpp"
#include "fakes/fake_provider.hpp"
#include "killed_programs.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace calendar_transfer_kill_test {

using contracts::JobState;
using contracts::fakes::FakeProvider;

using Program = KilledProgram;

// A server that dies (the whole program with it) right after storing an import, having written down what it
// holds so that the next program meets the same server.
class DyingServer : public FakeProvider {
  public:
    // The path `keep` must lie outside the dying process's memory: the file written there is all
    // that the parent process can learn about what this server stored.
    DyingServer(contracts::fakes::FakeProviderOptions options, std::filesystem::path keep)
        : FakeProvider(std::move(options)), keep_(std::move(keep)) {}
    // Lets the import succeed at the server and then ends the process before the caller sees the
    // answer. The job therefore has no receipt for a copy that does exist.
    contracts::ProviderResult<contracts::ImportOutcome> import_event(const contracts::RemoteRef& collection,
                                                                     std::string_view item, std::string_view uid,
                                                                     const contracts::CancelToken& cancel) override {
        auto outcome = FakeProvider::import_event(collection, item, uid, cancel);
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // named stream would still hold its buffer when the signal arrives, and the text would be
        // lost.
        std::ofstream(keep_, std::ios::binary) << item;
        ::raise(SIGKILL);
        // Never reached, since SIGKILL can't be caught or ignored; it only satisfies the return
        // type.
        return outcome;
    }

  private:
    std::filesystem::path keep_;
};

// Used for the child's server and for the parent's later one, so both present themselves as the
// same account with the same abilities.
contracts::fakes::FakeProviderOptions server_options(LocalId account) {
    contracts::fakes::FakeProviderOptions options;
    options.account = account;
    options.kind = contracts::AccountKind::CalDav;
    options.capabilities.calendar = true;
    return options;
}

TEST(CalendarTransferKill, AKillBetweenTheImportAndItsReceiptLeavesOneCopy) {
    TempDir dir;
    const std::string text = read_fixture("calendar_transfers/dst_series_with_exception.ics");
    // Declared outside the block because the ids outlive the first program: the child inherits
    // them through fork, and the parent uses them after the restart.
    LocalId account;
    LocalId job_id;
    {
        Program program(dir.path(), false);
        ASSERT_TRUE(program.core);
        account = add_account(program.store(), contracts::AccountKind::CalDav, "owner@example.org");
        contracts::CapabilitySet capabilities;
        capabilities.calendar = true;
        ASSERT_TRUE(store::record_account_capabilities(program.store(), account, capabilities, {}));
        const LocalId calendar = add_calendar(program.store(), account, "Work");
        const contracts::Event source = store_resource(program.store(), local_calendar(program.store()), text);
        // The final `true` asks for a move, so the source has to disappear once the copy is
        // proven.
        auto job = await_on(program.runtime, queue_calendar_transfer(*program.core, {source.id}, calendar, true));
        ASSERT_TRUE(job) << job.error().message;
        job_id = job->id;
    }
    const auto kept = dir.path() / "server.ics";
    // The program that queued the job was closed with the block above, so parent and child don't
    // both have the data folder open here.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto server = std::make_shared<DyingServer>(server_options(account), kept);
        server->add_collection(FakeProvider::CollectionKind::Calendar, "Work", "Work");
        Program program(dir.path(), true, std::pair{account, server});
        // The condition is never true, so only the kill inside the import ends this loop early. If
        // no import happens within 30 seconds, the child leaves through `_exit`, which is a normal
        // exit and not a death by signal, and runs none of the parent's inherited exit handlers.
        program.runtime.run_until([] { return false; }, std::chrono::seconds(30));
        ::_exit(3);
    }
    ASSERT_TRUE(ended_by_kill(child));

    // The server holds the copy; the program had not recorded it.
    auto server = std::make_shared<FakeProvider>(server_options(account));
    // The child's server lived in the child's memory and died with it, so an equal one is rebuilt
    // here from the saved file.
    server->add_collection(FakeProvider::CollectionKind::Calendar, "Work", "Work");
    std::ifstream in(kept, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or truncated file reads as a shorter or empty string and stops the test here,
    // before a wrong server state could make the rest meaningless.
    ASSERT_EQ(stored, text);
    server->add_item("Work", stored);
    Program resumed(dir.path(), true, std::pair{account, std::shared_ptr<contracts::AccountProvider>(server)});
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(resumed.runtime.run_until([&] { return resumed.finished(job_id); }, std::chrono::seconds(30)));
    const auto job = store::get_job_record(resumed.store(), job_id).value();
    EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
    // The figures are total, done, failed and skipped.
    EXPECT_EQ(job.progress, (contracts::JobProgress{1, 1, 0, 0}));
    // This server counts only the resumed program's calls. One call shows that the import was
    // repeated, and the single item below shows that the repeat found the existing copy instead of
    // adding another.
    EXPECT_EQ(server->call_count("import_event"), 1u);
    // Without an earlier sync position everything the server holds is reported as created, so the
    // size of that list is the number of copies.
    auto delta = server->sync_events(server->ref("Work"), std::nullopt, {}, {});
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->created.size(), 1u);
    EXPECT_EQ(delta->created[0].body, text);
    // Counts over all calendars: a source row left behind beside the destination's row would give
    // 2.
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM events WHERE uid=?1",
                          {std::string("series-dst-2024@example.com")}),
              1);
}

// A move of a few dozen appointments between two calendars of Local Folders, killed at random moments.
TEST(CalendarTransferKill, AMoveKilledAtRandomPointsEndsWithEveryAppointmentOnce) {
    constexpr int kAppointments = 24;
    TempDir dir;
    LocalId job_id;
    LocalId from;
    LocalId to;
    {
        Program program(dir.path(), false);
        ASSERT_TRUE(program.core);
        from = local_calendar(program.store());
        to = add_calendar(program.store(), program.core->local_account_id(), "Archive");
        const std::string base = read_fixture("calendar_transfers/rfc5545_conference.ics");
        std::vector<LocalId> ids;
        for (int i = 0; i < kAppointments; ++i) {
            const std::string uid = "k" + std::to_string(i) + "@example.com";
            std::string text = base;
            text.replace(text.find("uid1@example.com"), 16, uid);
            ids.push_back(store_resource(program.store(), from, text).id);
        }
        auto job = await_on(program.runtime, queue_calendar_transfer(*program.core, ids, to, true));
        ASSERT_TRUE(job) << job.error().message;
        job_id = job->id;
    }
    // Each program is opened on the same folder, so it continues from whatever the one before had
    // committed. No server is passed, because both calendars belong to Local Folders.
    kill_at_random_moments(3, 20261218, 5, 120, [&] { return std::make_unique<Program>(dir.path(), true); });
    // This last program isn't killed and completes whatever the interrupted ones left.
    Program resumed(dir.path(), true);
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(resumed.runtime.run_until([&] { return resumed.finished(job_id); }, std::chrono::seconds(30)));
    const auto job = store::get_job_record(resumed.store(), job_id).value();
    EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
    // An appointment whose step was interrupted and repeated must still count once, so done equals
    // the total of 24.
    EXPECT_EQ(job.progress, (contracts::JobProgress{kAppointments, kAppointments, 0, 0}))
        << read_text(resumed.store(), "SELECT coalesce(group_concat(last_error,' | '),'') FROM job_items");
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM events WHERE calendar_id=?1", {from}), 0);
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM events WHERE calendar_id=?1", {to}), kAppointments);
    // The row count alone would accept one appointment lost and another stored twice: 24 rows, but
    // only 23 different UIDs.
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(DISTINCT uid) FROM events WHERE calendar_id=?1", {to}),
              kAppointments);
    // A fingerprint marks an appointment as still held by its job; a finished job must have
    // released them all.
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
}

}  // namespace calendar_transfer_kill_test
}  // namespace quillpost::core::testing
