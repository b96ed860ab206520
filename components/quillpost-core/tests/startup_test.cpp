#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/job_resume.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace startup_test {

using contracts::JobKind;
using contracts::JobState;

TEST(CoreStartTest, EmptyFolderGetsStoreAndLocalFolders) {
    CoreFixture f;
    Core& core = f.started();
    EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "quillpost.db"));

    auto accounts = f.await(list_accounts(core));
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ(accounts->front().kind, contracts::AccountKind::Local);
    EXPECT_EQ(accounts->front().id, core.local_account_id());
    auto folders = f.await(list_folders(core, core.local_account_id()));
    ASSERT_TRUE(folders);
    EXPECT_TRUE(std::any_of(folders->begin(), folders->end(),
                            [](const auto& folder) { return folder.role == contracts::FolderRole::Trash; }));
    // Only Local Folders exists: nothing to wake, the cleanup task was started.
    EXPECT_TRUE(f.sync->taken_wakes().empty());
    // The counter goes up once per call to resume, so 1 means that a single start began the
    // cleanup a single time.
    EXPECT_EQ(f.cleanup->resumed.load(), 1);
    EXPECT_TRUE(core.sync_enabled());
}

TEST(CoreStartTest, SecondStartOnTheSameFolderResumesAndWakes) {
    CoreFixture f;
    LocalId local;
    LocalId imap;
    {
        Core& core = f.started();
        local = core.local_account_id();
        // The account is added behind the running Core, straight into the store. Only the next
        // start can find it there.
        imap = add_account(f.store(), contracts::AccountKind::Imap, "user@example.org");
        // The old Core must be gone before another opens the same folder. The reference to it ends
        // with this block, so it cannot be used afterwards.
        f.core.reset();
    }
    // Throws away whatever was recorded so far, so that the comparison below sees the wakes of the
    // second start alone.
    f.sync->taken_wakes();
    Core& again = f.started();
    EXPECT_EQ(again.local_account_id(), local);
    // Exactly one wake, for the server account and without a refresh. Local Folders has nothing to
    // fetch and is not in the list.
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<RecordingSync::Wake>{{imap, false}}));
    auto accounts = f.await(list_accounts(again));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 2u);
}

// The resume rule over every kind and state it names, through a real start.
TEST(CoreStartTest, ResumesTheJobsTheRuleNames) {
    // One row of the rule: a job of this kind, left in this state with this error text and
    // progress, is or is not started again. A paused message move, for example, resumes only when
    // an error was recorded, while a paused drive save resumes without one.
    struct Case {
        JobKind kind;
        JobState state;
        std::optional<std::string> error;
        contracts::JobProgress progress;
        bool resumed;
    };
    // The cancelled message copies differ only in their last number. With 4 + 1 + 5 = 10 all ten
    // items are accounted for and nothing is left to do; with 4 + 1 + 4 = 9 one is still open, so
    // the job is resumed.
    const std::vector<Case> cases = {
        {JobKind::CopyMessages, JobState::Queued, {}, {}, true},
        {JobKind::MoveMessages, JobState::Running, {}, {}, true},
        {JobKind::CopyEvents, JobState::Running, {}, {}, true},
        {JobKind::ImportFile, JobState::Queued, {}, {}, true},
        {JobKind::ExportFile, JobState::Running, {}, {}, true},
        {JobKind::SaveDrive, JobState::Queued, {}, {}, true},
        {JobKind::SaveDrive, JobState::Paused, {}, {}, true},
        {JobKind::MoveMessages, JobState::Paused, {}, {}, false},
        {JobKind::MoveMessages, JobState::Paused, "Network unavailable", {}, true},
        {JobKind::MoveEvents, JobState::Paused, "stopped", {}, true},
        {JobKind::ImportFile, JobState::Paused, "stopped", {}, false},
        {JobKind::CopyEvents, JobState::Cancelled, {}, {}, true},
        {JobKind::CopyMessages, JobState::Cancelled, {}, {10, 4, 1, 5}, false},
        {JobKind::CopyMessages, JobState::Cancelled, {}, {10, 4, 1, 4}, true},
        {JobKind::ExportFile, JobState::Cancelled, {}, {}, false},
        {JobKind::CopyMessages, JobState::Failed, {}, {}, false},
        {JobKind::MoveMessages, JobState::Done, {}, {}, false},
        {JobKind::CopyFolder, JobState::Queued, {}, {}, false},
        {JobKind::MoveFolder, JobState::Running, {}, {}, false},
        {JobKind::CopyContacts, JobState::Queued, {}, {}, false},
        {JobKind::MoveContacts, JobState::Running, {}, {}, false},
        {JobKind::Migrate, JobState::Queued, {}, {}, false},
    };
    CoreFixture f;
    Core& core = f.started();
    const contracts::Scope scope{core.local_account_id(), {}, {}, {}, false};
    std::vector<LocalId> expected;
    for (const auto& c : cases) {
        auto job = store::insert_job(f.store(), c.kind, scope, scope, contracts::JsonValue::Object{}, c.progress.total);
        ASSERT_TRUE(job);
        // Jobs are inserted first and then moved to the wanted state. The returned state is
        // compared below, so a change the store did not make stops the test here and does not
        // distort the result.
        auto state = store::update_job_state(f.store(), job->id, c.state, c.progress,
                                             c.error ? std::optional(contracts::UserText::verbatim(*c.error)) : std::nullopt);
        ASSERT_TRUE(state);
        ASSERT_EQ(*state, c.state);
        if (c.resumed) expected.push_back(job->id);
    }
    f.core.reset();
    // Leaves only the jobs of the second start to be counted; taken() itself returns a copy and
    // does not empty the list.
    f.jobs->started.clear();
    Core& again = f.started();
    auto started = f.jobs->taken();
    // The order of starting is not under test. The expected ids were collected as the jobs were
    // inserted, so sorting brings both lists into the same ascending order.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, expected);
    // A job already running is not started twice.
    again.ensure_job_worker(expected.front());
    // The list still holds the jobs of this start, so a second start of the same job would make it
    // one longer.
    EXPECT_EQ(f.jobs->taken().size(), expected.size());
}

TEST(CoreStartTest, JobPagesOfFiveHundredAreAllRead) {
    CoreFixture f;
    Core& core = f.started();
    const contracts::Scope scope{core.local_account_id(), {}, {}, {}, false};
    ASSERT_TRUE(store::insert_job(f.store(), JobKind::ImportFile, scope, scope, contracts::JsonValue::Object{}, 1));
    // Copies the one inserted job 999 times by joining it with a counter from 1 to 999, which
    // gives 1000 rows in the same state. That is two full pages of five hundred: a start that read
    // only the first would resume 500.
    execute(f.store(),
            "INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) "
            "SELECT j.kind,j.source_json,j.target_json,j.options_json,j.state,j.created_at,j.updated_at FROM jobs j,"
            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<999) SELECT i FROM n)");
    (void)core;
    f.core.reset();
    f.started();
    EXPECT_EQ(f.jobs->taken().size(), 1000u);
}

TEST(CoreStartTest, SharingRecordedAsEnabledIsSwitchedOff) {
    CoreFixture f;
    f.started();
    // Writes the row as if sharing had been on when the Core last ran, with a generation of 7 to
    // count from.
    execute(f.store(),
            "UPDATE configuration_meta SET enabled=1,state='idle',directory='/shared',generation=7,"
            "detail='x' WHERE id=1");
    f.core.reset();
    f.started();
    EXPECT_EQ(read_number(f.store(), "SELECT enabled FROM configuration_meta"), 0);
    // Switching off moves the generation on by one, from 7 to 8. The chosen directory is kept, and
    // the detail text is cleared.
    EXPECT_EQ(read_number(f.store(), "SELECT generation FROM configuration_meta"), 8);
    EXPECT_EQ(read_number(f.store(),
                          "SELECT state='off' AND directory='/shared' AND detail IS NULL "
                          "FROM configuration_meta"),
              1);
    // Already off: a further start leaves the generation alone.
    f.core.reset();
    f.started();
    EXPECT_EQ(read_number(f.store(), "SELECT generation FROM configuration_meta"), 8);
}

TEST(CoreStartTest, AFolderThatCannotHoldTheStoreFailsTheStart) {
    CoreFixture f;
    std::filesystem::remove_all(f.dir.path());
    // A file where the data folder should be.
    { std::ofstream(f.dir.path()) << "not a folder"; }
    // A plain file now has the path of the data folder, so nothing can be created beneath it. The
    // start has to return an error rather than throw.
    auto opened = f.start();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "Protocol");
    EXPECT_EQ(opened.error().message, "Local storage operation failed");
    std::filesystem::remove(f.dir.path());
}

TEST(CoreStorageTest, AThrowingClosureStopsOnlyItself) {
    CoreFixture f;
    Core& core = f.started();
    // The exception is thrown on the storage worker. It comes back to the waiting caller as an
    // ordinary error, and the next closure shows that the worker still takes tasks.
    auto thrown = f.await(
        core.run_storage([](store::Store&) -> std::expected<int, CoreError> { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), (CoreError{"Protocol", "Storage worker stopped", false}));
    auto after = f.await(core.run_storage([](store::Store&) -> std::expected<int, CoreError> { return 7; }));
    EXPECT_EQ(after, 7);
}

TEST(CoreStorageTest, ConnectedProviderOnlyWhileTheSchedulerHasOne) {
    CoreFixture f;
    Core& core = f.started();
    auto missing = f.await(require_connected_provider(core, LocalId(42)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (CoreError{"Network", "Connect this account before using this server feature.", true}));
    f.sync->refuse.clear();
    auto preferences = f.await(read_preferences(core));
    EXPECT_TRUE(preferences);
}

}  // namespace startup_test
}  // namespace quillpost::core::testing

namespace quillpost::core::testing {
namespace startup_test {

// The build's own services: the sync engine's scheduler behind the Core.
TEST(CoreStartTest, TheBuildsSchedulerTakesTheAccounts) {
    CoreFixture f;
    {
        Core& first = f.started();
        (void)first;
        add_account(f.store(), contracts::AccountKind::Imap, "user@example.org");
        f.core.reset();
    }
    // This is start_core, not the fixture's start(), so f.sync, f.jobs and f.cleanup take no part
    // and record nothing.
    auto opened = f.await(start_core(f.dir.path(), f.where()));
    ASSERT_TRUE(opened) << opened.error().message;
    // Handing the Core to the fixture gives it the usual order of destruction: it goes before the
    // runtime it runs on.
    f.core.emplace(std::move(*opened));
    auto accounts = f.await(list_accounts(*f.core));
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 2u);
    // Woken, but without a saved sign-in it never connects: no live provider.
    auto provider = f.await(require_connected_provider(*f.core, accounts->front().id));
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().code, "Network");
    // Removing an account can begin even though it never had a connection.
    EXPECT_TRUE(f.await(begin_account_removal(*f.core, accounts->front().id)));
}

}  // namespace startup_test
}  // namespace quillpost::core::testing
