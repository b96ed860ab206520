// Removing an account: the user's removal that cancels the account's jobs first, and the background worker that
// deletes what a marked account left (mail, cached previews, Drive sign-in, saved password, grants, the marker),
// retrying what fails. Real stores in temporary folders, the real job workers and transfer engine, manual timers.

#include <gtest/gtest.h>

#include "fakes/fake_provider.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "support.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::testing {
namespace account_removal_test {

using contracts::Job;
using contracts::JobKind;
using contracts::JobState;

class AccountRemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f_.extra = [this](CoreServices& services) {
            services.vault = vault_;
            services.jobs = task_job_runner();
        };
        f_.started();
        auto folders = f_.await(list_folders(core(), core().local_account_id()));
        ASSERT_TRUE(folders);
        local_inbox_ = folder_with_role(*folders, contracts::FolderRole::Inbox);

        account_ = add_account(f_.store(), contracts::AccountKind::Imap, "user@example.org");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        ASSERT_TRUE(store::record_account_capabilities(f_.store(), account_, capabilities, {}));
        const auto server_folders = apply_folders(f_.store(), account_,
                                                  {remote_folder(account_, "INBOX", contracts::FolderRole::Inbox)});
        inbox_ = server_folders[0];
        for (int i = 0; i < 3; ++i)
            messages_.push_back(deliver(f_.store(), f_.clock, inbox_, "uid-" + std::to_string(i),
                                        simple_message("Minutes " + std::to_string(i), "Agreed.", i + 1), true));
        options_.account = account_;
        options_.kind = contracts::AccountKind::Imap;
        options_.capabilities = capabilities;
        server_ = std::make_shared<contracts::fakes::FakeProvider>(options_);
        server_->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    }

    Core& core() { return *f_.core; }
    std::string profile_key() { return sync::store_profile_key(f_.store()); }
    bool marked(LocalId account) {
        return read_number(f_.store(), "SELECT COUNT(*) FROM settings WHERE key=?1",
                           {store::account_removal_key(account)}) == 1;
    }
    std::int64_t job_state_count(std::string_view state) {
        return read_number(f_.store(), "SELECT COUNT(*) FROM jobs WHERE state=?1", {std::string(state)});
    }
    Job insert(JobKind kind) {
        contracts::Scope source{account_, {}, {}, {}, false};
        contracts::Scope target{core().local_account_id(), {}, {}, {}, false};
        auto job = store::insert_job(f_.store(), kind, source, target, contracts::JsonValue(contracts::JsonValue::Object{}), 1);
        EXPECT_TRUE(job);
        return *job;
    }
    Job job(LocalId id) {
        auto read = store::get_job_record(f_.store(), id);
        EXPECT_TRUE(read);
        return *read;
    }

    std::shared_ptr<ScriptedVault> vault_ = std::make_shared<ScriptedVault>();
    CoreFixture f_;
    contracts::Folder local_inbox_;
    contracts::Folder inbox_;
    LocalId account_;
    std::vector<LocalId> messages_;
    contracts::fakes::FakeProviderOptions options_;
    std::shared_ptr<contracts::fakes::FakeProvider> server_;
};

// Local Folders is refused before any gate is taken or any job read.
TEST_F(AccountRemovalTest, LocalFoldersIsRefusedFirst) {
    auto permit = core().file_job_queue().try_acquire();
    ASSERT_TRUE(permit);
    auto refused = f_.await(remove_account(core(), core().local_account_id()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_core_error("Local Folders cannot be removed"));
}

// A copy out of the account that waits for the server is cancelled and settled (its items skipped, the staged
// content given back), and then the account is marked and hidden.
TEST_F(AccountRemovalTest, AnUnfinishedCopyIsCancelledAndSettledBeforeTheMarking) {
    auto copy = f_.await(queue_mail_transfer(core(), messages_, local_inbox_.id, false));
    ASSERT_TRUE(copy) << copy.error().message;
    f_.runtime.settle();
    ASSERT_EQ(job(copy->id).state, JobState::Queued);

    auto removed = f_.await(remove_account(core(), account_));
    ASSERT_TRUE(removed) << removed.error().message;
    const Job settled = job(copy->id);
    EXPECT_EQ(settled.state, JobState::Cancelled);
    EXPECT_EQ(settled.progress.skipped, 3u);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
    EXPECT_TRUE(marked(account_));
    auto accounts = f_.await(list_accounts(core()));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 1u);
}

// Jobs are handled in id order: the export before the folder move is cancelled with its counts, the move stops
// the call with its text, and the import after it is left alone; nothing is marked.
TEST_F(AccountRemovalTest, AnUnsupportedJobStopsTheLoopAndLaterJobsStayUntouched) {
    const Job export_job = insert(JobKind::ExportFile);
    const Job move_folder = insert(JobKind::MoveFolder);
    const Job import_job = insert(JobKind::ImportFile);

    auto refused = f_.await(remove_account(core(), account_));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (CoreError{"Unsupported",
                                          "Not supported: This account has an unsupported unfinished job. Cancel it "
                                          "before removing the account.",
                                          false}));
    EXPECT_EQ(job(export_job.id).state, JobState::Cancelled);
    EXPECT_EQ(job(export_job.id).progress, export_job.progress);
    EXPECT_FALSE(job(export_job.id).error);
    EXPECT_EQ(job(move_folder.id).state, JobState::Queued);
    EXPECT_EQ(job(import_job.id), import_job);
    EXPECT_FALSE(marked(account_));
    // The gates are free again.
    EXPECT_EQ(core().file_job_queue().available(), 1u);
    EXPECT_EQ(core().transfer_queue(account_).available(), 1u);
}

// A transfer of the account holding its gate past the deadline makes the removal retryable "Busy", touching no job;
// a permit of the file gate it had taken is given back.
TEST_F(AccountRemovalTest, AGateHeldPastTheDeadlineAnswersBusy) {
    const Job export_job = insert(JobKind::ExportFile);
    auto held = core().transfer_queue(account_).try_acquire();
    ASSERT_TRUE(held);
    std::optional<std::expected<void, CoreError>> answer;
    f_.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await remove_account(core(), account_); });
    f_.runtime.settle();
    f_.timers.advance(std::chrono::seconds(29));
    f_.runtime.settle();
    EXPECT_FALSE(answer);
    f_.timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(f_.runtime.run_until([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), (CoreError{"Busy",
                                          "A transfer is still finishing. Wait a moment, then try removing the "
                                          "account again.",
                                          true}));
    EXPECT_EQ(job(export_job.id), export_job);
    EXPECT_EQ(core().file_job_queue().available(), 1u);
    EXPECT_FALSE(marked(account_));

    // Given back within the deadline, the gate lets the removal through.
    answer.reset();
    f_.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await remove_account(core(), account_); });
    f_.runtime.settle();
    f_.timers.advance(std::chrono::seconds(10));
    held.reset();
    ASSERT_TRUE(f_.runtime.run_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer) << (*answer ? "" : answer->error().message);
    EXPECT_TRUE(marked(account_));
}

class AccountCleanupTest : public AccountRemovalTest {
  protected:
    // Everything a removal must take away: a saved password, a Drive sign-in and address, a Microsoft grant of a
    // recorded identity, a Google grant of a recorded identity, a cached preview of an attachment.
    void give_account_everything() {
        credential_entry_ = sync::account_password_entry_name(profile_key(), account_);
        ASSERT_TRUE(vault_->inner.store(credential_entry_, R"({"version":1,"username":"u","password":"p"})"));
        ASSERT_TRUE(vault_->inner.store(drive_sign_in_entry(profile_key(), account_), "drive"));
        execute(f_.store(), "INSERT INTO settings(key,value_json) VALUES(?1,'\"https://drive.example\"')",
                {drive_url_setting(account_)});
        execute(f_.store(), "INSERT INTO microsoft_accounts(account_id,user_id,client_id) VALUES(?1,'user-1','client-1')",
                {account_});
        microsoft_entry_ = "quillpost/profile-" + profile_key() + "/microsoft-" +
                           contracts::fingerprint_to_hex(contracts::Fingerprint::of(std::string_view("client-1:user-1"))) +
                           "/oauth-v1";
        ASSERT_TRUE(vault_->inner.store(microsoft_entry_, "refresh"));
        execute(f_.store(),
                "INSERT INTO google_accounts(account_id,subject,email,client_id) VALUES(?1,'sub-1','u@example.org',"
                "'google-client')",
                {account_});
        google_entry_ = google_keychain_entry_for(profile_key(), "google-client", "sub-1");
        ASSERT_TRUE(vault_->inner.store(google_entry_, "grant"));
        auto cached = core().preview_cache_handle()->materialise(account_, messages_[0],
                                                                 contracts::Fingerprint::of(std::string_view("x")),
                                                                 "2", "notes.txt", "notes", nullptr);
        ASSERT_TRUE(cached);
        preview_ = *cached;
    }
    // A pass, the manual clock moved past each pause between batches.
    bool pass_failed() {
        std::optional<bool> failed;
        f_.runtime.spawn([&]() -> rt::Awaitable<void> { failed = co_await run_account_removal_pass(core()); });
        EXPECT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance(kRemovalBatchPause);
            return failed.has_value();
        }));
        return failed.value_or(false);
    }

    std::string credential_entry_;
    std::string microsoft_entry_;
    std::string google_entry_;
    std::filesystem::path preview_;
};

// A marked account goes entirely: rows, mail, cached preview, vault entries, Drive address, identities and,
// last, the marker; Local Folders' mail stays.
TEST_F(AccountCleanupTest, APassRemovesEverythingOfTheMarkedAccount) {
    give_account_everything();
    const auto local_before = read_number(f_.store(), "SELECT COUNT(*) FROM messages");
    ASSERT_TRUE(f_.await(begin_account_removal(core(), account_)));
    EXPECT_FALSE(pass_failed());

    EXPECT_FALSE(marked(account_));
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM accounts WHERE id=?1", {account_}), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE account_id=?1", {account_}), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages"), local_before - 3);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM google_accounts"), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM settings WHERE key=?1", {drive_url_setting(account_)}), 0);
    EXPECT_EQ(vault_->inner.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(preview_));
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM blobs WHERE refcount=0"), 0);
}

// A vault that refuses a deletion keeps the marker (the account row may already be gone); the next pass, with the
// vault working again, finishes, and the Microsoft grant is not left behind although its identity row went with
// the account.
TEST_F(AccountCleanupTest, ARefusedDeletionKeepsTheMarkerAndTheNextPassFinishes) {
    give_account_everything();
    ASSERT_TRUE(f_.await(begin_account_removal(core(), account_)));
    vault_->refuse_remove = true;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(pass_failed());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Background account cleanup will retry (Protocol)\n");
    EXPECT_TRUE(marked(account_));
    EXPECT_TRUE(vault_->inner.load(microsoft_entry_)->has_value());

    vault_->refuse_remove = false;
    EXPECT_FALSE(pass_failed());
    EXPECT_FALSE(marked(account_));
    EXPECT_EQ(vault_->inner.size(), 0u);
}

// The same after the purge: a deletion refused once the account row is gone still leaves nothing behind.
TEST_F(AccountCleanupTest, ARefusalAfterThePurgeIsFinishedByTheNextPass) {
    give_account_everything();
    ASSERT_TRUE(f_.await(begin_account_removal(core(), account_)));
    // The Google grant is the first deletion after the purge.
    vault_->before_remove = [this](std::string_view name) { vault_->refuse_remove = name == google_entry_; };
    EXPECT_TRUE(pass_failed());
    EXPECT_TRUE(marked(account_));
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM accounts WHERE id=?1", {account_}), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM google_accounts"), 1);

    vault_->before_remove = nullptr;
    vault_->refuse_remove = false;
    EXPECT_FALSE(pass_failed());
    EXPECT_FALSE(marked(account_));
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM google_accounts"), 0);
    EXPECT_EQ(vault_->inner.size(), 0u);
}

// A marker without an account row finishes cleanly; a marker of Local Folders (only a damaged store has one) is
// dropped with one line instead of failing every pass, and Local Folders stays.
TEST_F(AccountCleanupTest, OrphanAndLocalMarkersEndCleanly) {
    execute(f_.store(), "INSERT INTO settings(key,value_json) VALUES('internal.account_removal.9999','true')");
    execute(f_.store(), "INSERT INTO settings(key,value_json) VALUES(?1,'true')",
            {store::account_removal_key(core().local_account_id())});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pass_failed());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Background account cleanup dropped a removal marker of Local Folders\n");
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM settings WHERE key LIKE 'internal.account_removal.%'"), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM accounts WHERE id=?1", {core().local_account_id()}), 1);
}

// The worker: a pass at once, then every 30 s; a marker written meanwhile with the wake-up is taken at once; after
// a failed pass the next comes 5 s later.
TEST_F(AccountCleanupTest, TheWorkerWaitsThirtySecondsFiveAfterAFailureAndWakesAtOnce) {
    execute(f_.store(), "INSERT INTO settings(key,value_json) VALUES('internal.account_removal.9999','true')");
    f_.runtime.spawn(run_account_removal(core()));
    // The first pass runs at once, then the worker sleeps 30 s.
    ASSERT_TRUE(f_.runtime.run_until([&] {
        return read_number(f_.store(), "SELECT COUNT(*) FROM settings WHERE key='internal.account_removal.9999'") == 0 &&
               f_.timers.next_deadline() == f_.clock.steady_now() + std::chrono::seconds(30);
    }));

    ASSERT_TRUE(f_.await(begin_account_removal(core(), account_)));
    ASSERT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance(std::chrono::milliseconds(1));
        return !marked(account_);
    }));

    const LocalId second = add_account(f_.store(), contracts::AccountKind::Imap, "second@example.org");
    vault_->refuse_remove = true;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(f_.await(begin_account_removal(core(), second)));
    ASSERT_TRUE(f_.runtime.run_until([&] {
        if (f_.timers.next_deadline() == f_.clock.steady_now() + std::chrono::seconds(5)) return true;
        f_.timers.advance(std::chrono::milliseconds(1));
        return false;
    }));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(marked(second));
    vault_->refuse_remove = false;
    f_.timers.advance(std::chrono::seconds(5));
    ASSERT_TRUE(f_.runtime.run_until([&] { return !marked(second); }));
}

}  // namespace account_removal_test
}  // namespace quillpost::core::testing
