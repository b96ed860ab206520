// A program killed (SIGKILL) while its save-to-drive job uploads 50 messages: the drive has just stored a message
// whose progress the program never wrote. The next start goes on from the first message not recorded, sends that
// one again, and the drive ends up holding each message exactly once. The first program is a child process; the fake
// drive lives in the parent and kills the child from inside its answer to the 25th upload.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include "fakes/fake_drive.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace drive_save_kill_test {

using ::quillpost::core::fakes::FakeDrive;

constexpr int kMessages = 50;
constexpr std::size_t kKillAt = 25;
constexpr std::string_view kFolder = "dddddddd-0000-0000-0000-000000000001";

DriveLinkOptions drive_options(const FakeDrive& fake) {
    DriveLinkOptions out;
    out.issuer = std::string("https://") + FakeDrive::kIssuerHost;
    out.default_drive_url = std::string("https://") + FakeDrive::kDriveHost;
    out.trusted_domain = "ruzuvir.test";
    out.app_scheme = FakeDrive::kAppScheme;
    out.extra_ca_pem = fake.ca_pem();
    out.connect_to = fake.connect_to();
    out.total_timeout = std::chrono::seconds(10);
    return out;
}

// One run of the program on the data folder; with `run_jobs` the Core's own job worker runs.
struct Program {
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    contracts::SeededRandom random{11};
    Runtime runtime;
    std::optional<Core> core;

    Program(const std::filesystem::path& dir, const DriveLinkOptions& options, bool run_jobs,
            std::shared_ptr<contracts::CredentialStore> vault) {
        CoreServices services;
        services.vault = std::move(vault);
        services.make_sync = [sync = sync](const store::StorageWorker&, const SignInContext&) { return sync; };
        services.cleanup = std::make_shared<CountingCleanup>();
        if (!run_jobs) services.jobs = std::make_shared<RecordingJobs>();
        services.drive = std::make_shared<DriveLink>(options);
        auto started = await_on(
            runtime, start_core_services(
                         dir, CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, &random},
                         std::move(services)));
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        core.emplace(std::move(*started));
    }
    store::Store& store() { return *core->store(); }
    contracts::Job job(LocalId id) { return store::get_job_record(store(), id).value_or(contracts::Job{}); }
};

TEST(DriveSaveKill, AProgramKilledMidUploadIsFinishedWithEachMessageSavedOnce) {
    TempDir dir;
    FakeDrive fake([] { return std::chrono::system_clock::now(); });
    fake.set_rotation(false);
    const std::string refresh = fake.issue_refresh_token();
    const auto options = drive_options(fake);
    LocalId account;
    LocalId job_id;
    // The vault of this test lives in memory: each program starts with the saved sign-in in its own copy.
    std::string entry;
    const std::string grant = write_drive_grant(DriveGrant{1, "ada@ruzuvir.test", refresh});
    auto vault_with_grant = [&] {
        auto vault = std::make_shared<contracts::InMemoryCredentialStore>();
        EXPECT_TRUE(vault->store(entry, grant));
        return vault;
    };
    {
        Program program(dir.path(), options, false, std::make_shared<contracts::InMemoryCredentialStore>());
        ASSERT_TRUE(program.core);
        account = add_account(program.store(), contracts::AccountKind::Ruzuvir, "ada@ruzuvir.test");
        auto folders = apply_folders(program.store(), account,
                                     {remote_folder(account, "INBOX", contracts::FolderRole::Inbox)});
        std::vector<LocalId> ids;
        for (int i = 0; i < kMessages; ++i) {
            const std::string raw = "From: ada@ruzuvir.test\r\nSubject: Saved " + std::to_string(i) +
                                    "\r\nMessage-ID: <saved." + std::to_string(i) + "@ruzuvir.test>\r\n\r\nBody " +
                                    std::to_string(i) + "\r\n";
            ids.push_back(deliver(program.store(), contracts::system_clock(), folders.front(), "m" + std::to_string(i),
                                  raw, true));
        }
        entry = drive_keychain_entry(*program.core, account);
        ASSERT_TRUE(program.core->sign_in().vault->store(entry, grant));
        auto queued = await_on(program.runtime, queue_drive_save(*program.core, account, ids, std::string(kFolder)));
        ASSERT_TRUE(queued) << queued.error().message;
        job_id = queued->id;
    }

    std::atomic<pid_t> child{0};
    fake.on_import([&](std::size_t count) {
        if (count == kKillAt) ::kill(child.load(), SIGKILL);
    });
    const pid_t forked = ::fork();
    ASSERT_NE(forked, -1);
    if (forked == 0) {
        Program program(dir.path(), options, true, vault_with_grant());
        if (!program.core) ::_exit(2);
        program.core->ensure_job_worker(job_id);
        program.runtime.run_until([] { return false; }, std::chrono::seconds(60));
        ::_exit(3);
    }
    child = forked;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(forked, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(forked, SIGKILL);
            ::waitpid(forked, &status, 0);
            FAIL() << "the first program neither progressed nor ended";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    fake.on_import(nullptr);
    ASSERT_EQ(fake.imported(std::string(kFolder)).size(), kKillAt);

    Program next(dir.path(), options, true, vault_with_grant());
    ASSERT_TRUE(next.core);
    // Killed mid-upload: the 25th message is on the drive, but the job recorded only 24.
    auto options_before = parse_drive_options(next.job(job_id).options);
    ASSERT_TRUE(options_before);
    EXPECT_EQ(options_before->completed, kKillAt - 1);
    // The start resumed the job.
    ASSERT_TRUE(next.runtime.run_until([&] { return next.job(job_id).state == contracts::JobState::Done; },
                                       std::chrono::seconds(60)))
        << next.job(job_id).error.value_or("");

    const auto stored = fake.imported(std::string(kFolder));
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
    EXPECT_EQ(fake.import_requests(), static_cast<std::size_t>(kMessages) + 1);
    const auto done = next.job(job_id);
    EXPECT_EQ(done.progress, (contracts::JobProgress{kMessages, kMessages - 1, 0, 1}));
    EXPECT_FALSE(done.error);
}

}  // namespace drive_save_kill_test
}  // namespace quillpost::core::testing
