// Message files imported by a program killed with SIGKILL at random moments, then started again: the job goes on
// where it stopped, on the allowance it keeps for the files the user chose, and every file ends as exactly one
// message with one content reference and one done item. Each killed program is a child process on the same data
// folder; real timers. Likewise a program that quits while its imports wait for the file job queue.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "killed_programs.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace import_kill_test {

using contracts::JobState;

// The file dialog's allowance of the run that queued the jobs: exactly the paths it handed the user. Every later
// run starts with an empty one, as the program does, unless it is given this one.
std::shared_ptr<ChosenFileSet> picked(const std::vector<std::string>& paths) {
    auto chosen = std::make_shared<ChosenFileSet>();
    for (const auto& path : paths) chosen->add(path);
    return chosen;
}

// Message files as mail programs save them, in four shapes by turns: plain text with a trace of relays, an encoded
// subject with quoted-printable text, a multipart alternative of text and HTML, and a reply with a base64 attachment.
// Each says "Report <i>" as its subject and is its own message.
std::string message(int i) {
    const std::string n = std::to_string(i);
    const std::string from = "From: =?UTF-8?Q?J=C3=B6rg_Sender_" + n + "?= <sender" + n + "@example.org>\r\n";
    const std::string common = "To: Mailbox Owner <me@example.org>\r\nDate: Mon, 02 Mar 2026 10:" +
                               std::to_string(10 + i % 50) + ":00 +0100\r\nMessage-ID: <report." + n +
                               "@mail.example.org>\r\nMIME-Version: 1.0\r\n";
    const std::string paragraph = "The figures for week " + n + " are in; see the notes below.\r\n" +
                                  std::string(600 + i % 7 * 100, static_cast<char>('a' + i % 26)) + "\r\n";
    switch (i % 4) {
        case 0:
            return "Return-Path: <sender" + n + "@example.org>\r\nReceived: from mail.example.org (mail.example.org " +
                   "[192.0.2.10])\r\n\tby mx.example.net with ESMTPS id " + n + "\r\n\tfor <me@example.org>; Mon, " +
                   "02 Mar 2026 09:10:02 +0000\r\n" + from + common + "Subject: Report " + n +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                   paragraph + "Gr\xC3\xBC\xC3\x9F\xC3\xA9,\r\nJ\xC3\xB6rg\r\n";
        case 1:
            return from + common + "Subject: =?UTF-8?Q?Report_" + n +
                   "?=\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
                   "quoted-printable\r\n\r\n" + paragraph + "Gr=C3=BC=C3=9Fe, J=C3=B6rg =E2=80=93 see you soon=\r\n " +
                   "on Friday.\r\n";
        case 2:
            return from + common + "Subject: Report " + n + "\r\nContent-Type: multipart/alternative;\r\n " +
                   "boundary=\"alt-" + n + "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n--alt-" + n +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + paragraph + "--alt-" + n +
                   "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + paragraph +
                   "</p></body></html>\r\n--alt-" + n + "--\r\n";
        default:
            return from + common + "Subject: Report " + n + "\r\nIn-Reply-To: <report." + std::to_string(i - 1) +
                   "@mail.example.org>\r\nReferences: <report." + std::to_string(i - 1) +
                   "@mail.example.org>\r\nContent-Type: multipart/mixed; boundary=\"mix-" + n + "\"\r\n\r\n--mix-" +
                   n + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + paragraph + "--mix-" + n +
                   "\r\nContent-Type: application/pdf; name=\"week-" + n + ".pdf\"\r\nContent-Disposition: " +
                   "attachment; filename=\"week-" + n + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoKJSVFT0YK\r\n--mix-" + n + "--\r\n";
    }
}

LocalId local_inbox(store::Store& store, LocalId local) {
    return LocalId(read_number(store, "SELECT id FROM folders WHERE account_id=?1 AND role='inbox'", {local}));
}

// Turns the program's loop until every job has finished and every worker has ended too: the workers of jobs that
// went in with an earlier one's batch still find their jobs done after it.
bool every_job_ended(KilledProgram& program, const std::vector<LocalId>& job_ids) {
    return program.runtime.run_until(
        [&] {
            return std::ranges::all_of(job_ids, [&](LocalId id) { return program.finished(id); }) &&
                   program.core->running_jobs().empty();
        },
        std::chrono::seconds(60));
}

// As the window's quit does it: the Core stops, its last copy goes, then the runtime.
void quit(KilledProgram& program) {
    const bool stopped = await_on(program.runtime, [](Core stopping) -> rt::Awaitable<bool> {
        co_await stop_core(std::move(stopping));
        co_return true;
    }(*program.core));
    ASSERT_TRUE(stopped);
    program.core.reset();
}

// The paths of `count` message files in the folder "picked" of `dir`, the i-th one message(i).
std::vector<std::string> picked_files(const TempDir& dir, int count) {
    const auto folder = dir.path() / "picked";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const auto path = folder / ("m" + std::to_string(i) + ".eml");
        std::ofstream(path, std::ios::binary) << message(i);
        paths.push_back(path.string());
    }
    return paths;
}

// The folder's stored totals beside a count of its messages.
void expect_totals_recounted(store::Store& store, LocalId folder) {
    EXPECT_EQ(read_number(store, "SELECT total_count FROM folders WHERE id=?1", {folder}),
              read_number(store, "SELECT count(*) FROM messages WHERE folder_id=?1", {folder}));
    EXPECT_EQ(read_number(store, "SELECT unread_count FROM folders WHERE id=?1", {folder}),
              read_number(store, "SELECT count(*) FROM messages WHERE folder_id=?1 AND seen=0", {folder}));
}

// One pick as the window queues it, in jobs of `per_job` files one after another; the later jobs go in with the
// batches of the first ones (16 jobs of 150 make two batches, the second one read ahead while the first is stored).
// Only the run that queued the jobs holds the dialog's allowance; every later run is killed at a random moment,
// then one is quit from its window with work left, and the last one finishes on the jobs' own allowance.
void import_killed_at_random_moments(int jobs, int per_job, std::uint32_t seed) {
    const int files = jobs * per_job;
    TempDir dir;
    const std::vector<std::string> paths = picked_files(dir, files);
    std::vector<LocalId> job_ids;
    LocalId inbox;
    {
        KilledProgram program(dir.path(), false, std::nullopt, false, picked(paths));
        ASSERT_TRUE(program.core);
        inbox = local_inbox(program.store(), program.core->local_account_id());
        for (int j = 0; j < jobs; ++j) {
            const std::vector<std::string> pick(paths.begin() + j * per_job, paths.begin() + (j + 1) * per_job);
            auto job = await_on(program.runtime, queue_eml_import(*program.core, pick, inbox));
            ASSERT_TRUE(job) << job.error().message;
            for (const auto& queued : *job) job_ids.push_back(queued.id);
        }
    }
    kill_at_random_moments(4, seed, 20, 250,
                           [&] { return std::make_unique<KilledProgram>(dir.path(), true, std::nullopt, false); });
    {
        KilledProgram quitting(dir.path(), true, std::nullopt, false);
        ASSERT_TRUE(quitting.core);
        std::mt19937 draw(seed);
        quitting.runtime.run_until([] { return false; },
                                   std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(draw)));
        quit(quitting);
    }
    KilledProgram resumed(dir.path(), true, std::nullopt, false);
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(every_job_ended(resumed, job_ids));
    for (std::size_t j = 0; j < job_ids.size(); ++j) {
        const LocalId id = job_ids[j];
        const auto job = resumed.job(id);
        EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
        const auto count = static_cast<std::uint32_t>(per_job);
        EXPECT_EQ(job.progress, (contracts::JobProgress{count, count, 0, 0})) << job.error.value_or("");
        EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM job_items WHERE job_id=?1 AND state='done'", {id}),
                  per_job);
        // Each job's items are its own files: the messages of its pick, in its order.
        EXPECT_EQ(read_number(resumed.store(),
                              "SELECT count(*) FROM job_items i JOIN messages m ON m.id=i.local_id WHERE i.job_id=?1 "
                              "AND m.subject='Report '||(i.seq+?2)",
                              {id, static_cast<std::int64_t>(j) * per_job}),
                  per_job);
    }
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM messages WHERE folder_id=?1", {inbox}), files);
    EXPECT_EQ(
        read_number(resumed.store(), "SELECT count(DISTINCT fingerprint) FROM messages WHERE folder_id=?1", {inbox}),
        files);
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM blobs WHERE refcount<>1"), 0);
    EXPECT_EQ(read_number(resumed.store(), "SELECT total_count FROM folders WHERE id=?1", {inbox}), files);
    expect_totals_recounted(resumed.store(), inbox);
}

TEST(ImportKill, AnImportKilledAtRandomMomentsStoresEveryFileOnce) {
    import_killed_at_random_moments(1, 256, 20261229);
}

TEST(ImportKill, JobsQueuedTogetherAndKilledAtRandomMomentsStoreEveryFileOnceInItsOwnJob) {
    import_killed_at_random_moments(16, 150, 20261230);
    import_killed_at_random_moments(8, 250, 20261231);
}

// A pick larger than one job takes, killed at random moments from the very start of its queueing: each run is
// killed 0 to 15 ms after it began to queue the pick, or later while its jobs run, then the next run resumes what
// was stored. A pick is stored
// whole or not at all: every stored job belongs to a pick of all its parts, 1,300 files in all, and once the jobs
// have run every file is one message.
TEST(ImportKill, APickKilledFromTheStartOfItsQueueingIsStoredWholeOrNotAtAll) {
    constexpr int kFiles = 1300;
    TempDir dir;
    const std::vector<std::string> paths = picked_files(dir, kFiles);
    LocalId inbox;
    {
        KilledProgram program(dir.path(), false);
        ASSERT_TRUE(program.core);
        inbox = local_inbox(program.store(), program.core->local_account_id());
    }
    const auto queueing = [&] {
        auto program = std::make_unique<KilledProgram>(dir.path(), true, std::nullopt, false, picked(paths));
        if (program->core)
            rt::spawn_task(program->core->runtime().executor, [](Core core, std::vector<std::string> pick,
                                                                 LocalId into) -> rt::Awaitable<void> {
                auto queued = co_await queue_eml_import(std::move(core), std::move(pick), into);
                (void)queued;
            }(*program->core, paths, inbox)).detach();
        return program;
    };
    // Killed while the pick is being queued, then once it is stored and its jobs run.
    kill_at_random_moments(3, 20270101, 0, 15, queueing);
    kill_at_random_moments(2, 20270102, 150, 400, queueing);
    KilledProgram resumed(dir.path(), true);
    ASSERT_TRUE(resumed.core);
    const auto count = read_number(resumed.store(), "SELECT count(*) FROM jobs");
    const auto first = read_number(resumed.store(), "SELECT coalesce(min(id),0) FROM jobs");
    ASSERT_GT(count, 0);
    ASSERT_EQ(count % 6, 0) << "a pick of 1,300 files is six jobs";
    std::vector<LocalId> job_ids;
    for (std::int64_t id = first; id < first + count; ++id) job_ids.push_back(LocalId(id));
    ASSERT_TRUE(every_job_ended(resumed, job_ids));
    for (std::size_t j = 0; j < job_ids.size(); ++j) {
        const auto job = resumed.job(job_ids[j]);
        EXPECT_EQ(read_number(resumed.store(), "SELECT json_extract(options_json,'$.part') FROM jobs WHERE id=?1",
                              {job_ids[j]}),
                  static_cast<std::int64_t>(j % 6));
        const std::uint32_t total = j % 6 == 5 ? kFiles - 5 * 256 : 256;
        EXPECT_EQ(job.progress, (contracts::JobProgress{total, total, 0, 0})) << job.error.value_or("");
    }
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM messages WHERE folder_id=?1", {inbox}), kFiles);
    EXPECT_EQ(
        read_number(resumed.store(), "SELECT count(DISTINCT fingerprint) FROM messages WHERE folder_id=?1", {inbox}),
        kFiles);
    expect_totals_recounted(resumed.store(), inbox);
}

// The job's allowance is its own stored list and only what the dialog had handed the user: a path of the same
// queueing that the dialog never returned still fails in a later run, and another job's chosen path is no allowance.
TEST(ImportKill, AJobReadsInALaterRunOnlyThePathsTheDialogHadReturned) {
    TempDir dir;
    const auto folder = dir.path() / "picked";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const auto path = folder / ("m" + std::to_string(i) + ".eml");
        std::ofstream(path, std::ios::binary) << message(i);
        paths.push_back(path.string());
    }
    LocalId inbox;
    LocalId first;
    LocalId second;
    LocalId third;
    {
        // The dialog returned the first two files; the page names the third as well, and the first again.
        KilledProgram program(dir.path(), false, std::nullopt, false, picked({paths[0], paths[1]}));
        ASSERT_TRUE(program.core);
        inbox = local_inbox(program.store(), program.core->local_account_id());
        auto one = await_on(program.runtime, queue_eml_import(*program.core, {paths[0], paths[2]}, inbox));
        ASSERT_TRUE(one) << one.error().message;
        first = one->front().id;
        auto two = await_on(program.runtime, queue_eml_import(*program.core, {paths[1]}, inbox));
        ASSERT_TRUE(two) << two.error().message;
        second = two->front().id;
    }
    {
        // A job stored without the allowance, as the page could name the chosen path of another job.
        KilledProgram program(dir.path(), false);
        ASSERT_TRUE(program.core);
        auto three = await_on(program.runtime, queue_eml_import(*program.core, {paths[1]}, inbox));
        ASSERT_TRUE(three) << three.error().message;
        third = three->front().id;
    }
    KilledProgram resumed(dir.path(), true);
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(every_job_ended(resumed, {first, second, third}));
    const auto one = resumed.job(first);
    EXPECT_EQ(one.progress, (contracts::JobProgress{2, 1, 1, 0}));
    EXPECT_EQ(one.error, "Choose this file again with the file picker");
    EXPECT_EQ(resumed.job(second).progress, (contracts::JobProgress{1, 1, 0, 0}));
    const auto three = resumed.job(third);
    EXPECT_EQ(three.progress, (contracts::JobProgress{1, 0, 1, 0}));
    EXPECT_EQ(three.error, "Choose this file again with the file picker");
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM messages WHERE folder_id=?1", {inbox}), 2);
}

// The user quits while imports wait behind a running one: each run queues its jobs (into two folders by turns, so
// that no job takes the next one along), stops the Core and lets its runtime go while workers still wait for the file
// job queue, a little later in the running job each run. Each run's dialog allows only the files picked in it. Every
// run ends cleanly, and the next one finishes the jobs the earlier ones left, each file stored once.
TEST(ImportKill, QuittingWhileImportsWaitForTheQueueLeavesThemToTheNextRun) {
    constexpr int kRuns = 8;
    constexpr int kJobs = 6;
    constexpr int kPerJob = 16;
    TempDir dir;
    const auto folder = dir.path() / "picked";
    std::filesystem::create_directories(folder);
    std::vector<LocalId> job_ids;
    std::map<LocalId, int> files_in;
    int next_file = 0;
    int quits_with_waiters = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto chosen = std::make_shared<ChosenFileSet>();
        KilledProgram program(dir.path(), true, std::nullopt, false, chosen);
        ASSERT_TRUE(program.core);
        Core& core = *program.core;
        const LocalId inbox = local_inbox(program.store(), core.local_account_id());
        const LocalId archive(read_number(
            program.store(), "SELECT id FROM folders WHERE account_id=?1 AND role='archive'", {core.local_account_id()}));
        for (int j = 0; j < kJobs; ++j) {
            std::vector<std::string> pick;
            for (int i = 0; i < kPerJob; ++i, ++next_file) {
                const auto path = folder / ("m" + std::to_string(next_file) + ".eml");
                std::ofstream(path, std::ios::binary) << message(next_file);
                chosen->add(path);
                pick.push_back(path.string());
            }
            const LocalId into = j % 2 == 0 ? inbox : archive;
            auto job = await_on(program.runtime, queue_eml_import(core, pick, into));
            ASSERT_TRUE(job) << job.error().message;
            job_ids.push_back(job->front().id);
            files_in[into] += kPerJob;
        }
        ASSERT_TRUE(program.runtime.run_until(
            [&] { return core.file_job_queue().waiting() > 0 || core.running_jobs().empty(); }));
        for (int turn = 0; turn < run % 8; ++turn) {
            program.runtime.io.restart();
            program.runtime.io.poll();
        }
        if (core.file_job_queue().waiting() > 0) ++quits_with_waiters;
        quit(program);
    }
    EXPECT_GT(quits_with_waiters, kRuns / 2);

    KilledProgram resumed(dir.path(), true);
    ASSERT_TRUE(resumed.core);
    ASSERT_TRUE(every_job_ended(resumed, job_ids));
    for (const LocalId id : job_ids) {
        const auto job = resumed.job(id);
        EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
        EXPECT_EQ(job.progress, (contracts::JobProgress{kPerJob, kPerJob, 0, 0}));
    }
    for (const auto& [into, count] : files_in) {
        EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM messages WHERE folder_id=?1", {into}), count);
        expect_totals_recounted(resumed.store(), into);
    }
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(DISTINCT fingerprint) FROM messages"), next_file);
    EXPECT_EQ(read_number(resumed.store(), "SELECT count(*) FROM blobs WHERE refcount<>1"), 0);
}

// A job queued and partly run by the earlier runner, which staged each file's bytes before importing it: the staged
// file goes in from its staged bytes (the file itself is gone), and the staging reference goes with its item.
TEST(ImportKill, AFileStagedByTheEarlierRunnerIsImportedFromItsStagedBytes) {
    TempDir dir;
    const std::string bytes = message(7);
    KilledProgram program(dir.path(), true);
    ASSERT_TRUE(program.core);
    const LocalId local = program.core->local_account_id();
    const LocalId inbox = local_inbox(program.store(), local);
    const auto blob = store::store_blob(program.store(), bytes);
    ASSERT_TRUE(blob);
    std::string fingerprint;
    for (const auto byte : blob->bytes) fingerprint += (fingerprint.empty() ? "" : ",") + std::to_string(byte);
    auto options = contracts::json::parse_json_value(R"({"files":[{"blob":[)" + fingerprint +
                                                     R"(],"done":false,"path":"/gone/m7.eml",)"
                                                     R"("received_at":"2026-03-02T10:00:00Z"}]})");
    ASSERT_TRUE(options);
    const contracts::Scope source{local, {}, {}, {}, false};
    const contracts::Scope target{local, {inbox}, {}, {}, false};
    auto job = store::insert_job(program.store(), contracts::JobKind::ImportFile, source, target, *options, 1);
    ASSERT_TRUE(job);
    program.core->ensure_job_worker(job->id);
    ASSERT_TRUE(program.runtime.run_until([&] { return program.finished(job->id); }, std::chrono::seconds(30)));
    const auto done = program.job(job->id);
    EXPECT_EQ(done.progress, (contracts::JobProgress{1, 1, 0, 0})) << done.error.value_or("");
    EXPECT_EQ(read_number(program.store(), "SELECT count(*) FROM messages WHERE folder_id=?1", {inbox}), 1);
    EXPECT_EQ(read_number(program.store(), "SELECT refcount FROM blobs"), 1);
}

}  // namespace import_kill_test
}  // namespace quillpost::core::testing
