// Copies and moves of messages through the real job workers and transfer engine: Local Folders on one side (its
// real provider over the store), an in-memory server account on the other, whose failures are injected.

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <sqlite3.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/fake_provider.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/transaction.hpp"
#include "support.hpp"
#include "transfers/engine_steps.hpp"
#include "transfers/source_removals.hpp"

namespace quillpost::core::testing {
namespace mail_transfer_test {

using contracts::Job;
using contracts::JobProgress;
using contracts::JobState;
using contracts::ProviderError;

// The message's content with its last letter changed: the same size, other bytes.
std::string changed_text(const contracts::fakes::FakeProvider& server, const std::string& id) {
    std::string text(server.message(id)->mime.view());
    const auto last = text.find_last_of("abcdefghijklmnopqrstuvwxyz");
    text[last] = text[last] == 'x' ? 'y' : 'x';
    return text;
}

class MailTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto services = f_.services();
        services.jobs = task_job_runner();
        auto started = f_.await(start_core_services(f_.dir.path(), f_.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        f_.core.emplace(std::move(*started));
        auto folders = f_.await(list_folders(core(), core().local_account_id()));
        ASSERT_TRUE(folders);
        local_inbox_ = folder_with_role(*folders, contracts::FolderRole::Inbox);

        server_account_ = add_account(f_.store(), contracts::AccountKind::Imap, "user@example.org");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        ASSERT_TRUE(store::record_account_capabilities(f_.store(), server_account_, capabilities, {}));
        options_.account = server_account_;
        options_.kind = contracts::AccountKind::Imap;
        options_.capabilities = capabilities;
        new_server();
        const auto server_folders =
            apply_folders(f_.store(), server_account_,
                          {remote_folder(server_account_, "INBOX", contracts::FolderRole::Inbox),
                           remote_folder(server_account_, "Target", std::nullopt)});
        server_inbox_ = server_folders[0];
        server_target_ = server_folders[1].id;
        for (int i = 0; i < 3; ++i)
            sources_.push_back(import_local(f_.store(), local_inbox_,
                                            simple_message("Minutes " + std::to_string(i), "Agreed actions.", i + 1)));
    }

    Core& core() { return *f_.core; }
    void connect() {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[server_account_] = server_;
    }

    // Turns the loop without moving the clock on (so that no bound on a wait passes) until every one of the jobs is
    // done.
    void run_until_done(const std::vector<Job>& jobs) {
        EXPECT_TRUE(f_.runtime.run_until(
            [&] {
                return std::ranges::all_of(jobs, [this](const Job& job) {
                    auto read = store::get_job_record(f_.store(), job.id);
                    return read && read->state == JobState::Done;
                });
            },
            std::chrono::seconds(30)));
    }

    // Each of the jobs rests done with all of its `each` messages moved.
    void expect_all_moved(const std::vector<Job>& jobs, std::uint32_t each) {
        for (const Job& job : jobs) {
            const Job rest = rested(job.id);
            EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
            EXPECT_EQ(rest.progress, (JobProgress{each, each, 0, 0}));
        }
    }

    // Turns the loop, moving the manual clock past every wait, until the job rests: finished with its worker gone,
    // or paused by a failure (its worker then waits for the accounts to synchronise).
    Job rested(LocalId job_id) {
        std::optional<Job> job;
        EXPECT_TRUE(f_.runtime.run_until(
            [&] {
                f_.timers.advance_to_next();
                auto read = store::get_job_record(f_.store(), job_id);
                if (!read) return false;
                job = *read;
                if (job->state == JobState::Paused && job->error) return true;
                return job->state != JobState::Queued && job->state != JobState::Running &&
                       !core().running_jobs().contains(job_id);
            },
            std::chrono::seconds(30)))
            << "job " << job_id.value() << " did not rest";
        return *job;
    }

    std::size_t server_messages_in(std::string_view folder) { return server_->messages_in(folder).size(); }
    void new_server() {
        server_ = std::make_shared<contracts::fakes::FakeProvider>(options_);
        server_->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server_->add_folder("Target", "Target");
    }
    std::int64_t local_messages() {
        return read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {local_inbox_.id});
    }

    CoreFixture f_;
    contracts::Folder local_inbox_;
    LocalId server_account_;
    contracts::Folder server_inbox_;
    LocalId server_target_;
    contracts::fakes::FakeProviderOptions options_;
    std::shared_ptr<contracts::fakes::FakeProvider> server_;
    std::vector<LocalId> sources_;
};

// A move waits for the server's session, then each message is imported, verified against the staged bytes,
// entered into the store, and only then removed from Local Folders.
TEST_F(MailTransferTest, AMoveWaitsForTheSessionThenVerifiesBeforeRemoving) {
    auto job = f_.await(queue_mail_transfer(core(), sources_, server_target_, true));
    ASSERT_TRUE(job) << job.error().message;
    EXPECT_EQ(job->state, JobState::Queued);
    // No live session yet: the job waits, nothing moves.
    for (int i = 0; i < 5; ++i) {
        f_.timers.advance(std::chrono::seconds(1));
        f_.runtime.settle();
    }
    EXPECT_EQ(server_messages_in("Target"), 0u);
    EXPECT_TRUE(core().running_jobs().contains(job->id));

    connect();
    const Job done = rested(job->id);
    EXPECT_EQ(done.state, JobState::Done) << done.error.value_or("");
    EXPECT_EQ(done.progress, (JobProgress{3, 3, 0, 0}));
    EXPECT_EQ(server_messages_in("Target"), 3u);
    EXPECT_EQ(local_messages(), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {server_target_}), 3);
}

// Items an earlier run left on their way (a kill or a quit cut it short): one imported with its receipt recorded, one
// whose import reached the server unrecorded, one only staged. They go on a batch at a time: each looked for at the
// destination first and found there or imported, all listed and read back in one call each and their sources
// removed together, each message once at the destination.
TEST_F(MailTransferTest, ItemsStagedBeforeARestartGoOnABatchAtATime) {
    auto job = f_.await(queue_mail_transfer(core(), sources_, server_target_, true));
    ASSERT_TRUE(job) << job.error().message;
    std::vector<std::string> contents;
    for (int i = 0; i < 3; ++i) contents.push_back(simple_message("Minutes " + std::to_string(i), "Agreed actions.", i + 1));
    std::vector<store::StagedSource> staged;
    for (std::uint32_t seq = 0; seq < 3; ++seq)
        staged.push_back(store::StagedSource{
            seq, std::span(reinterpret_cast<const std::uint8_t*>(contents[seq].data()), contents[seq].size())});
    ASSERT_TRUE(store::stage_transfer_items(f_.store(), job->id, staged));
    const contracts::RemoteRef target{server_account_, "Target", {}};
    for (std::uint32_t seq : {0U, 1U}) {
        const contracts::MessageBytes reached(contents[seq]);
        contracts::ImportRequest earlier{reached, contracts::Fingerprint::of(reached.bytes()), {}, {}, {}};
        auto copy = server_->import_message(target, earlier, {});
        ASSERT_TRUE(copy);
        if (seq == 0)
            ASSERT_TRUE(store::record_destination_receipts(
                f_.store(), job->id,
                std::vector<store::TransferReceiptStep>{{0, store::TransferItemStep::Staged,
                                                         store::TransferItemStep::Imported, copy->remote()}}));
    }
    const std::size_t listed_before = server_->call_count("fetch_summaries");
    const std::size_t read_before = server_->call_count("fetch_message_states");

    connect();
    const Job done = rested(job->id);
    EXPECT_EQ(done.state, JobState::Done) << done.error.value_or("");
    EXPECT_EQ(done.progress, (JobProgress{3, 3, 0, 0}));
    EXPECT_EQ(server_messages_in("Target"), 3u);
    EXPECT_EQ(local_messages(), 0);
    EXPECT_EQ(server_->call_count("fetch_summaries") - listed_before, 1u) << "the copies listed back one by one";
    EXPECT_EQ(server_->call_count("fetch_message_states") - read_before, 0u) << "a copy read back on its own";
}

// A batch's import that fails as a whole for a passing reason (the server busy or out of reach a moment, as it may
// be at a restart while it still finishes the import a killed run sent) is sent again as a batch once the wait is
// over: its copies are listed back in one call, where the item-by-item walk lists each on its own. So for items
// staged by this run and for items an earlier run left staged, whose import may have reached the server.
TEST_F(MailTransferTest, ABatchsImportRefusedForAMomentIsSentAgainAsABatch) {
    std::vector<std::string> contents;
    for (int i = 0; i < 3; ++i) contents.push_back(simple_message("Minutes " + std::to_string(i), "Agreed actions.", i + 1));
    // A folder of the server's for each case, so that each case's copies are its own.
    const auto folders = apply_folders(f_.store(), server_account_,
                                       {remote_folder(server_account_, "INBOX", contracts::FolderRole::Inbox),
                                        remote_folder(server_account_, "Target", std::nullopt),
                                        remote_folder(server_account_, "Now", std::nullopt),
                                        remote_folder(server_account_, "Before", std::nullopt)});
    for (const bool staged_before : {false, true}) {
        SCOPED_TRACE(staged_before ? "staged by an earlier run, one import reached the server" : "staged now");
        const std::string target = staged_before ? "Before" : "Now";
        server_->add_folder(target, target);
        const auto local = std::ranges::find(folders, target, &contracts::Folder::name);
        ASSERT_NE(local, folders.end());
        auto job = f_.await(queue_mail_transfer(core(), sources_, local->id, false));
        ASSERT_TRUE(job) << job.error().message;
        if (staged_before) {
            std::vector<store::StagedSource> staged;
            for (std::uint32_t seq = 0; seq < 3; ++seq)
                staged.push_back(store::StagedSource{
                    seq, std::span(reinterpret_cast<const std::uint8_t*>(contents[seq].data()), contents[seq].size())});
            ASSERT_TRUE(store::stage_transfer_items(f_.store(), job->id, staged));
            const contracts::MessageBytes reached(contents[1]);
            contracts::ImportRequest earlier{reached, contracts::Fingerprint::of(reached.bytes()), {}, {}, {}};
            ASSERT_TRUE(server_->import_message({server_account_, target, {}}, earlier, {}));
        }
        // The failure answers the import of the batch's first message, which stands for the whole call.
        server_->fail_next("import_message", ProviderError::Network{"connection reset"});
        const std::size_t listed_before = server_->call_count("fetch_summaries");
        const std::size_t read_before = server_->call_count("fetch_message_states");
        connect();
        const Job done = rested(job->id);
        EXPECT_EQ(done.state, JobState::Done) << done.error.value_or("");
        EXPECT_EQ(done.progress, (JobProgress{3, 3, 0, 0}));
        EXPECT_EQ(server_messages_in(target), 3u);
        EXPECT_EQ(server_->call_count("fetch_summaries") - listed_before, 1u) << "the copies listed back one by one";
        EXPECT_EQ(server_->call_count("fetch_message_states") - read_before, 0u) << "a copy read back on its own";
    }
}

// The failures of one try, by what they do to the item and the job.
TEST_F(MailTransferTest, FailuresRetryPauseOrSettleTheItem) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, ProviderError>> failures;
        JobState state;
        JobProgress progress;
        std::optional<std::string> error;
        std::size_t copies;
    };
    const ProviderError network = ProviderError::Network{"connection reset"};
    const std::vector<Case> cases = {
        {"two network failures are retried",
         {{"import_message", network}, {"import_message", network}},
         JobState::Done,
         {3, 3, 0, 0},
         std::nullopt,
         3},
        {"a fifth network failure pauses the job",
         std::vector<std::pair<std::string, ProviderError>>(5, {"import_message", network}),
         JobState::Paused,
         {3, 0, 0, 0},
         "The account is temporarily unavailable. Verified copies and transfer progress are retained.",
         0},
        {"a sign-in problem pauses at once",
         {{"import_message", ProviderError::Auth{}}},
         JobState::Paused,
         {3, 0, 0, 0},
         "Account authentication or permission is required. Transfer progress is retained.",
         0},
        // The batch's listing of its copies fails, and again when the next batch takes them up, which leaves them
        // to the item-by-item walk; the first item's own listing there fails it alone.
        {"a missing copy fails only its item",
         {{"fetch_summaries", ProviderError::NotFound{}},
          {"fetch_summaries", ProviderError::NotFound{}},
          {"fetch_summaries", ProviderError::NotFound{}}},
         JobState::Done,
         {3, 2, 1, 0},
         std::nullopt,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_server();
        for (const auto& [operation, error] : c.failures) server_->fail_next(operation, error);
        connect();
        auto job = f_.await(queue_mail_transfer(core(), sources_, server_target_, false));
        ASSERT_TRUE(job) << job.error().message;
        const Job rest = rested(job->id);
        EXPECT_EQ(rest.state, c.state);
        EXPECT_EQ(rest.progress, c.progress);
        if (c.error) {
            EXPECT_EQ(rest.error, c.error);
        }
        EXPECT_EQ(server_messages_in("Target"), c.copies);
        EXPECT_EQ(local_messages(), 3);  // a copy never removes anything
        if (rest.state == JobState::Paused) {
            ASSERT_TRUE(f_.await(control_job(core(), job->id, JobState::Cancelled)));
            EXPECT_EQ(rested(job->id).state, JobState::Cancelled);
        }
        if (rest.progress.failed > 0) {
            auto detail = f_.await(load_job_detail(core(), job->id));
            ASSERT_TRUE(detail);
            ASSERT_EQ(detail->items_failed.size(), 1u);
            EXPECT_EQ(detail->items_failed[0].last_error,
                      "A source or destination item could not be found. No unverified source was removed.");
            // Named by the subject it was queued with, whatever became of its stored row.
            EXPECT_EQ(detail->items_failed[0].title, "Minutes " + std::to_string(detail->items_failed[0].seq));
        }
    }
}

// Inside one Microsoft 365 mailbox, which takes no imports, a move is Graph's own: the message keeps its id, is
// verified in the target folder and stays one message, locally too.
TEST_F(MailTransferTest, AMoveInsideAMicrosoftMailboxIsGraphsOwnMove) {
    const LocalId graph = add_account(f_.store(), contracts::AccountKind::MicrosoftGraph, "adele@contoso.example");
    contracts::CapabilitySet capabilities;
    capabilities.mail = true;
    capabilities.move_within_account = true;
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), graph, capabilities, {}));
    contracts::fakes::FakeProviderOptions options;
    options.account = graph;
    options.kind = contracts::AccountKind::MicrosoftGraph;
    options.capabilities = capabilities;
    auto mailbox = std::make_shared<contracts::fakes::FakeProvider>(options);
    mailbox->add_folder("inbox-id", "Inbox", contracts::FolderRole::Inbox);
    mailbox->add_folder("projects-id", "Projects");
    const auto folders = apply_folders(f_.store(), graph,
                                       {remote_folder(graph, "inbox-id", contracts::FolderRole::Inbox),
                                        remote_folder(graph, "projects-id", std::nullopt)});
    const std::string raw = simple_message("Quarterly numbers", "The figures.", 7);
    const auto remote = mailbox->add_message("inbox-id", raw);
    const LocalId message = deliver(f_.store(), f_.clock, folders[0], remote.remote_id, raw, true);
    {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[graph] = mailbox;
    }

    auto job = f_.await(queue_mail_transfer(core(), {message}, folders[1].id, true));
    ASSERT_TRUE(job) << job.error().message;
    const Job done = rested(job->id);
    EXPECT_EQ(done.state, JobState::Done) << done.error.value_or("");
    EXPECT_EQ(mailbox->call_count("import_message"), 0u);
    EXPECT_GE(mailbox->call_count("move_messages"), 1u);
    EXPECT_EQ(mailbox->messages_in("projects-id"), std::vector<std::string>{remote.remote_id});
    EXPECT_TRUE(mailbox->messages_in("inbox-id").empty());
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE account_id=?1 AND remote_id=?2",
                          {graph, remote.remote_id}),
              1);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {folders[1].id}), 1);
}

// A server whose answer to a move of two messages gives both the same copy: the answer proves neither, both items
// fail as not verified, nothing is claimed and no source leaves the store.
class OneCopyForTwo final : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool,
        std::span<const std::string>, const contracts::CancelToken&) override {
        ++placements;
        std::vector<contracts::ServerPlacement> answer(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            answer[i].placed = contracts::RemoteRef{target.account_id, "the-one-copy", std::nullopt};
            answer[i].size = messages[i].size;
            answer[i].message_id = messages[i].message_id;
        }
        return answer;
    }
    std::atomic<int> placements = 0;
};

TEST_F(MailTransferTest, AServerAnswerGivingTwoMessagesOneCopyPlacesNeither) {
    const LocalId graph = add_account(f_.store(), contracts::AccountKind::MicrosoftGraph, "adele@contoso.example");
    contracts::CapabilitySet capabilities;
    capabilities.mail = true;
    capabilities.move_within_account = true;
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), graph, capabilities, {}));
    contracts::fakes::FakeProviderOptions options;
    options.account = graph;
    options.kind = contracts::AccountKind::MicrosoftGraph;
    options.capabilities = capabilities;
    auto mailbox = std::make_shared<OneCopyForTwo>(options);
    mailbox->add_folder("inbox-id", "Inbox", contracts::FolderRole::Inbox);
    mailbox->add_folder("projects-id", "Projects");
    const auto folders = apply_folders(f_.store(), graph,
                                       {remote_folder(graph, "inbox-id", contracts::FolderRole::Inbox),
                                        remote_folder(graph, "projects-id", std::nullopt)});
    std::vector<LocalId> messages;
    for (int i = 0; i < 2; ++i) {
        const std::string raw = simple_message("Figures " + std::to_string(i), "The figures.", 7 + i);
        const auto remote = mailbox->add_message("inbox-id", raw);
        messages.push_back(deliver(f_.store(), f_.clock, folders[0], remote.remote_id, raw, true));
    }
    {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[graph] = mailbox;
    }

    auto job = f_.await(queue_mail_transfer(core(), messages, folders[1].id, true));
    ASSERT_TRUE(job) << job.error().message;
    const Job rest = rested(job->id);
    EXPECT_GE(mailbox->placements.load(), 1);
    EXPECT_EQ(rest.progress.failed, 2u);
    EXPECT_EQ(rest.progress.done, 0u);
    auto detail = f_.await(load_job_detail(core(), job->id));
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->items_failed.size(), 2u);
    for (const auto& item : detail->items_failed)
        EXPECT_EQ(item.last_error, "The transfer could not be verified. No unverified source was removed.");
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {folders[0].id}), 2);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE remote_id='the-one-copy'", {}), 0);
}

// A server that places a call's messages itself, as an IMAP server's UID MOVE does (each message keeps its reference
// here), refuses the messages named in `refused`, and notes how many times the store's writer had committed when
// each call came.
class PlacingServer final : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<std::string> placement_mark(const contracts::RemoteRef&,
                                                          const contracts::CancelToken&) override {
        return std::string("mark");
    }
    bool marks_moves() const override { return marks; }
    contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string>, const contracts::CancelToken& cancel) override {
        {
            std::lock_guard lock(mutex);
            const auto looked_first = std::ranges::count_if(messages, [](const auto& m) { return m.maybe_placed; });
            calls.push_back({commits->load(), messages.size(), static_cast<std::size_t>(looked_first)});
            if (at_call) at_call();
        }
        commits->called = true;
        std::vector<contracts::ServerPlacement> answer(messages.size());
        std::vector<contracts::RemoteRef> taken;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (refused.contains(messages[i].message.remote_id)) {
                answer[i].refused = ProviderError(ProviderError::Conflict{});
                continue;
            }
            taken.push_back(messages[i].message);
            // A server that gives a copy a reference of its own (an IMAP UID in the target) answers a new one.
            const std::string placed = move || !fresh_copies ? messages[i].message.remote_id
                                                             : messages[i].message.remote_id + "/copy";
            answer[i].placed = contracts::RemoteRef{target.account_id, placed, std::nullopt};
            answer[i].size = messages[i].size;
            answer[i].message_id = messages[i].message_id;
        }
        auto placed = move ? move_messages(taken, target, cancel) : copy_messages(taken, target, cancel);
        if (!placed) return std::unexpected(std::move(placed.error()));
        return answer;
    }
    struct Call {
        std::uint64_t commits_before;
        std::size_t messages;
        std::size_t maybe_placed;  // of those, the ones an earlier attempt may have placed
    };
    // The store writer's commits as count_commits counts them. With `hold_for_call` set, a commit waits (five
    // seconds at most, well within the wait for the queueing's answer) until a call has come: a call sent ahead of
    // its write's commit then comes before that commit however late its thread is scheduled, and one sent only once
    // the commit is done finds it counted.
    struct Commits {
        std::uint64_t load() const { return count.load(); }
        std::atomic<std::uint64_t> count = 0;
        std::atomic<bool> hold_for_call = false;
        std::atomic<bool> called = false;
    };
    std::shared_ptr<Commits> commits = std::make_shared<Commits>();
    std::function<void()> at_call;  // run as each call comes, before the server places anything
    bool marks = true;              // false: a service that reads no mark for a move's repeat, as Exchange and Graph
    bool fresh_copies = false;
    std::set<std::string> refused;
    std::mutex mutex;
    std::vector<Call> calls;
};

// Every commit of the store's writer from now on goes to the server's count; the writer's connection stays open for
// the store's life.
void count_commits(store::Store& store, PlacingServer& server) {
    server.commits = std::make_shared<PlacingServer::Commits>();
    ASSERT_TRUE(store::write_transaction(store, [&](sqlite3& db, std::vector<store::StoreChange>&) {
        sqlite3_commit_hook(
            &db,
            [](void* watched) {
                auto& commits = *static_cast<PlacingServer::Commits*>(watched);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (commits.hold_for_call && !commits.called && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++commits.count;
                return 0;
            },
            server.commits.get());
        return std::expected<void, store::StoreError>{};
    }));
}

// A move of more messages than one call takes: the jobs of 256 it is queued as go to the server eight to a call, and
// every part of a call (each job's receipts, its failed items, the close of each job that joined) is settled in one
// write, with the next call's start, where each joined job took a write for its receipts and one for its close. A
// message the server refuses fails alone; every other message ends in the target, its job done.
TEST_F(MailTransferTest, AMoveOfManyJobsSettlesEachServerCallInOneWrite) {
    constexpr int kJobs = 9;  // a call of eight jobs, then one of the last
    constexpr int kCount = kJobs * static_cast<int>(kMaxActionMessages);
    auto server = std::make_shared<PlacingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server->add_folder("Target", "Target");
    ASSERT_NO_FATAL_FAILURE(count_commits(f_.store(), *server));
    std::vector<LocalId> chosen;
    for (int i = 0; i < kCount; ++i) {
        const std::string raw = simple_message("Ledger " + std::to_string(i), "Entries.", i + 1);
        const auto remote = server->add_message("INBOX", raw);
        chosen.push_back(deliver(f_.store(), f_.clock, server_inbox_, remote.remote_id, raw, false));
        if (i == 300) server->refused.insert(remote.remote_id);  // an item of the second job, which joins the first call
    }
    server_ = server;
    connect();

    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
    for (const Job& job : *jobs) {
        const Job rest = rested(job.id);
        EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
        const std::uint32_t refused = job.id == (*jobs)[1].id ? 1 : 0;
        constexpr auto kJob = static_cast<std::uint32_t>(kMaxActionMessages);
        EXPECT_EQ(rest.progress, (JobProgress{kJob, kJob - refused, refused, 0}));
    }
    std::vector<PlacingServer::Call> calls;
    {
        std::lock_guard lock(server->mutex);
        calls = server->calls;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].messages, 8 * kMaxActionMessages);
    EXPECT_EQ(calls[1].messages, kMaxActionMessages);
    // Between the calls: the first call's settling, and the second call's start (its attempts and mark).
    EXPECT_LE(calls[1].commits_before - calls[0].commits_before, 3u);
    EXPECT_EQ(server_messages_in("Target"), static_cast<std::size_t>(kCount - 1));
    EXPECT_EQ(server_messages_in("INBOX"), 1u);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {server_target_}),
              kCount - 1);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1 AND in_flight_job_id IS NULL",
                          {server_inbox_.id}),
              1);
}

// A move of one job that the server places itself: its one write between the job stored and the call is the call's
// start, which sets the job running too, so that the job is running while the server places its messages. A write
// of the job's state of its own came before it, an fsync more before the first request.
TEST_F(MailTransferTest, AServerMoveSetsItsJobRunningInTheWriteThatBeginsItsCall) {
    auto server = std::make_shared<PlacingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server->add_folder("Target", "Target");
    ASSERT_NO_FATAL_FAILURE(count_commits(f_.store(), *server));
    std::vector<LocalId> chosen;
    for (int i = 0; i < 3; ++i) {
        const std::string raw = simple_message("Invoice " + std::to_string(i), "Totals.", i + 1);
        chosen.push_back(deliver(f_.store(), f_.clock, server_inbox_, server->add_message("INBOX", raw).remote_id, raw, false));
    }
    std::vector<std::string> states_at_call;
    server->at_call = [&] {
        states_at_call.push_back(read_text(f_.store(), "SELECT state FROM jobs ORDER BY id DESC LIMIT 1", {}));
    };
    server_ = server;
    connect();

    const std::uint64_t before_queue = server->commits->load();
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(rested(jobs->front().id).state, JobState::Done);
    std::vector<PlacingServer::Call> calls;
    {
        std::lock_guard lock(server->mutex);
        calls = server->calls;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].messages, 3u);
    // The jobs stored, then the call's start.
    EXPECT_EQ(calls[0].commits_before - before_queue, 2u);
    EXPECT_EQ(states_at_call, std::vector<std::string>{"running"});
    EXPECT_EQ(server_messages_in("Target"), 3u);
}

// A server that reads no mark for a move's repeat (as Exchange's and Graph's), holding `count` messages in its Inbox
// that the store lists too; each of its calls notes the states and attempts of the jobs' items as it comes.
class BegunMoves : public MailTransferTest {
  protected:
    static constexpr int kCount = static_cast<int>(kMaxActionMessages) + 20;  // two jobs

    void SetUp() override {
        MailTransferTest::SetUp();
        server = std::make_shared<PlacingServer>(options_);
        server->marks = false;
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server->add_folder("Target", "Target");
        ASSERT_NO_FATAL_FAILURE(count_commits(f_.store(), *server));
        for (int i = 0; i < kCount; ++i) {
            const std::string raw = simple_message("Offer " + std::to_string(i), "Terms.", i + 1);
            chosen.push_back(
                deliver(f_.store(), f_.clock, server_inbox_, server->add_message("INBOX", raw).remote_id, raw, false));
        }
        server->at_call = [this] {
            states_at_call.push_back(
                read_text(f_.store(),
                          "SELECT coalesce(group_concat(s),'none') FROM (SELECT DISTINCT j.state||':'||i.attempts AS s "
                          "FROM jobs j JOIN job_items i ON i.job_id=j.id)",
                          {}));
        };
        server_ = server;
        connect();
    }

    std::vector<PlacingServer::Call> calls() {
        std::lock_guard lock(server->mutex);
        return server->calls;
    }
    // The one call made, of every message, none taken for one an earlier attempt may have placed.
    PlacingServer::Call only_first_call() {
        const auto sent = calls();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_EQ(sent[0].messages, static_cast<std::size_t>(kCount));
        EXPECT_EQ(sent[0].maybe_placed, 0u);
        return sent[0];
    }

    // Both jobs done, every message in the target once, at the server and in the store, and none held.
    void expect_moved(const std::vector<Job>& jobs) {
        ASSERT_EQ(jobs.size(), 2u);
        expect_all_moved({jobs.front()}, kMaxActionMessages);
        expect_all_moved({jobs.back()}, 20);
        EXPECT_EQ(server_messages_in("Target"), static_cast<std::size_t>(kCount));
        EXPECT_EQ(server_messages_in("INBOX"), 0u);
        EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {server_target_}),
                  kCount);
        EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
    }

    std::shared_ptr<PlacingServer> server;
    std::vector<LocalId> chosen;
    std::vector<std::string> states_at_call;
};

// With the account's lock free as the move is queued, the jobs' write sends their one call as soon as it has checked
// the move, before the jobs' commit: nothing of them is stored yet when the server is asked, and the run that takes
// the action up settles that call's answer, asking the server nothing more.
TEST_F(BegunMoves, GoToTheServerAsSoonAsTheirWriteHasCheckedThem) {
    server->commits->hold_for_call = true;
    const std::uint64_t before_queue = server->commits->load();
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    ASSERT_TRUE(jobs) << jobs.error().message;
    run_until_done(*jobs);  // with the clock standing, so that no wait of the second job's ends in a note of it
    ASSERT_NO_FATAL_FAILURE(expect_moved(*jobs));
    EXPECT_EQ(only_first_call().commits_before - before_queue, 0u);
    EXPECT_EQ(states_at_call, std::vector<std::string>{"none"});
}

// With the lock another's as the move is queued (a round reading the server), the jobs are stored running with each
// item's first attempt counted, and their one call goes out once they are, none of its items taken for one an
// earlier attempt may have placed.
TEST_F(BegunMoves, GoToTheServerWithNoWriteAfterTheJobsOwnWhileTheLockIsAnothers) {
    auto lock = store::lock_account_outbound(core().store(), server_account_);
    ASSERT_TRUE(lock);
    std::optional<store::OutboundGuard> held(std::move(*lock));
    const std::uint64_t before_queue = server->commits->load();
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    held.reset();
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_NO_FATAL_FAILURE(expect_moved(*jobs));
    EXPECT_GE(only_first_call().commits_before - before_queue, 1u);
    EXPECT_EQ(states_at_call, std::vector<std::string>{"running:1"});
}

// With the lock a round's as the move is queued, the round hears of the change being written and gives way (here it
// lets go of the lock as it hears): the call still goes out before the jobs' commit.
TEST_F(BegunMoves, GoToTheServerAsSoonAsTheirWriteHasCheckedThemOnceARoundGivesWay) {
    auto lock = store::lock_account_outbound(core().store(), server_account_);
    ASSERT_TRUE(lock);
    std::optional<store::OutboundGuard> held(std::move(*lock));
    {
        std::lock_guard guard(f_.sync->mutex);
        f_.sync->on_announce = [&](LocalId account) {
            if (account == server_account_) held.reset();
        };
    }
    server->commits->hold_for_call = true;
    const std::uint64_t before_queue = server->commits->load();
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    ASSERT_TRUE(jobs) << jobs.error().message;
    EXPECT_FALSE(held.has_value());
    run_until_done(*jobs);
    ASSERT_NO_FATAL_FAILURE(expect_moved(*jobs));
    EXPECT_EQ(only_first_call().commits_before - before_queue, 0u);
    EXPECT_EQ(states_at_call, std::vector<std::string>{"none"});
}

// A write that fails after its call went out stores nothing of the move: the store keeps the messages where it had
// them, none held, and the account is woken to read what its server now holds. No second call is made.
TEST_F(BegunMoves, AWriteThatFailsAfterItsCallWakesTheAccountToReadItsServer) {
    execute(f_.store(), "CREATE TRIGGER refuse_jobs BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT,'disk is full'); END");
    (void)f_.sync->taken_wakes();
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    EXPECT_FALSE(jobs);
    ASSERT_TRUE(f_.runtime.run_until([&] { return server_messages_in("Target") == static_cast<std::size_t>(kCount); },
                                     std::chrono::seconds(30)));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM jobs", {}), 0);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {server_inbox_.id}), kCount);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
    const auto wakes = f_.sync->taken_wakes();
    EXPECT_TRUE(std::ranges::any_of(wakes, [&](const auto& wake) { return wake.account == server_account_; }));
}

// A move queued behind a flag change of one of its messages that is still to reach the server does not overtake it:
// while the change is due, none of the messages of that message's job is asked of the server (the other job's may
// go, as nothing comes before them).
TEST_F(BegunMoves, WaitForAnEarlierChangeOfTheirMessages) {
    ASSERT_TRUE(store::queue_message_flags(f_.store(), std::array{chosen.front()}, contracts::FlagsPatch{.flagged = true}));
    auto jobs = f_.await(queue_message_moves(core(), chosen, server_target_));
    ASSERT_TRUE(jobs) << jobs.error().message;
    (void)f_.runtime.run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server_messages_in("INBOX") >= kMaxActionMessages, true);
    for (const auto& call : calls()) EXPECT_EQ(call.messages, static_cast<std::size_t>(kCount) - kMaxActionMessages);
}

// Stored begun and never sent by the run that stored them (the program killed after the write: nothing tells the
// next run that no call went out), each item is taken for one an earlier attempt may have placed, so that the server
// looks for it first; every message still ends in the target once.
TEST_F(BegunMoves, StoredAndLeftUnsentAreLookedForFirst) {
    auto stored = store::create_begun_server_moves(f_.store(), chosen, server_target_);
    ASSERT_TRUE(stored);
    for (const Job& job : *stored) core().ensure_job_worker(job.id);
    ASSERT_NO_FATAL_FAILURE(expect_moved(*stored));
    std::size_t asked = 0;
    for (const auto& call : calls()) {
        EXPECT_EQ(call.maybe_placed, call.messages);
        asked += call.messages;
    }
    EXPECT_EQ(asked, static_cast<std::size_t>(kCount));
}

// The folders' counts after a server's moves and copies of two jobs in one call, one item refused: the target
// counts what it received, unread or not, and the source the refused message again, whether the target is a plain
// folder or the Trash (whose moves are counted as they settle, as any other's), and each job's copies count once.
TEST_F(MailTransferTest, ServerMovesAndCopiesLeaveTheFoldersCountsTrue) {
    auto server = std::make_shared<PlacingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server->add_folder("Target", "Target");
    server->add_folder("Trash", "Trash", contracts::FolderRole::Trash);
    const auto folders = apply_folders(f_.store(), server_account_,
                                       {remote_folder(server_account_, "INBOX", contracts::FolderRole::Inbox),
                                        remote_folder(server_account_, "Target", std::nullopt),
                                        remote_folder(server_account_, "Trash", contracts::FolderRole::Trash)});
    ASSERT_EQ(folders.size(), 3u);
    constexpr int kCount = 2 * static_cast<int>(kMaxActionMessages);
    std::vector<LocalId> chosen;
    for (int i = 0; i < 2 * kCount; ++i) {
        const std::string raw = simple_message("Receipt " + std::to_string(i), "Paid.", i + 1);
        const auto remote = server->add_message("INBOX", raw);
        contracts::Flags flags;
        flags.seen = i % 3 == 0;
        chosen.push_back(deliver(f_.store(), f_.clock, server_inbox_, remote.remote_id, raw, false, flags));
        if (i % kCount == 8) server->refused.insert(remote.remote_id);  // an unread one of each move's first job
    }
    server_ = server;
    connect();
    const auto counts = [&](LocalId folder) {
        return std::pair{read_number(f_.store(), "SELECT total_count FROM folders WHERE id=?1", {folder}),
                         read_number(f_.store(), "SELECT unread_count FROM folders WHERE id=?1", {folder})};
    };
    const auto held = [&](LocalId folder) {
        return std::pair{read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {folder}),
                         read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1 AND seen=0", {folder})};
    };
    const std::vector<LocalId> first(chosen.begin(), chosen.begin() + kCount);
    const std::vector<LocalId> second(chosen.begin() + kCount, chosen.end());
    struct Transfer {
        LocalId target;
        std::vector<LocalId> ids;
        bool move;
        std::int64_t held;  // in the target after it
    };
    const Transfer transfers[] = {
        {folders[1].id, first, true, kCount - 1},
        {folders[2].id, second, true, kCount - 1},
        // Copies of the Trash's messages (each a new row) into the folder of the first move, in one call of two jobs.
        {folders[1].id, second, false, 2 * (kCount - 1)},
    };
    server->fresh_copies = true;
    for (const auto& [target, ids, move, expected] : transfers) {
        SCOPED_TRACE(::testing::Message() << target.value() << (move ? " move" : " copy"));
        auto jobs = f_.await(queue_mail_transfers(core(), ids, target, move));
        ASSERT_TRUE(jobs) << jobs.error().message;
        for (const Job& job : *jobs) EXPECT_EQ(rested(job.id).state, JobState::Done);
        EXPECT_EQ(held(target).first, expected);
        EXPECT_EQ(counts(target), held(target));
        EXPECT_EQ(counts(folders[2].id), held(folders[2].id));
        EXPECT_EQ(counts(server_inbox_.id), held(server_inbox_.id));
    }
    EXPECT_EQ(counts(server_inbox_.id), (std::pair<std::int64_t, std::int64_t>{2, 2}));
}

// Microsoft 365 takes no imported mail: a move or copy into it from another account is refused before any job is
// written, in the words for that, while a copy inside the mailbox is queued as Graph's own copy.
TEST_F(MailTransferTest, AMicrosoftMailboxTakesMovesAndCopiesFromItselfAlone) {
    const LocalId graph = add_account(f_.store(), contracts::AccountKind::MicrosoftGraph, "adele@contoso.example");
    contracts::CapabilitySet capabilities;
    capabilities.mail = true;
    capabilities.move_within_account = true;
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), graph, capabilities, {}));
    const auto folders = apply_folders(f_.store(), graph,
                                       {remote_folder(graph, "inbox-id", contracts::FolderRole::Inbox),
                                        remote_folder(graph, "projects-id", std::nullopt)});
    const std::string raw = simple_message("Quarterly numbers", "The figures.", 7);
    const LocalId own = deliver(f_.store(), f_.clock, folders[0], "AAMkAGown", raw, true);
    const auto jobs_now = [&] { return read_number(f_.store(), "SELECT COUNT(*) FROM jobs", {}); };
    const auto before = jobs_now();
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        auto refused = f_.await(queue_mail_transfers(core(), {sources_.front()}, folders[1].id, move));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("This account does not support mail transfer"), std::string::npos)
            << refused.error().message;
    }
    EXPECT_EQ(jobs_now(), before);
    auto copy = f_.await(queue_mail_transfers(core(), {own}, folders[1].id, false));
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(copy->size(), 1u);
}

// A server that has stopped answering: its imports are held until the test lets them go (or the call is
// cancelled), the rest answers as the fake does.
class SilentServer : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<contracts::ImportOutcome> import_message(const contracts::RemoteRef& folder,
                                                                       const contracts::ImportRequest& request,
                                                                       const contracts::CancelToken& cancel) override {
        {
            std::unique_lock lock(hold_mutex_);
            ++holding_;
            while (!answering_ && !cancel.stop_requested()) answered_.wait_for(lock, std::chrono::milliseconds(10));
            --holding_;
        }
        return FakeProvider::import_message(folder, request, cancel);
    }
    void answer() {
        std::lock_guard lock(hold_mutex_);
        answering_ = true;
        answered_.notify_all();
    }
    void hold_again() {
        std::lock_guard lock(hold_mutex_);
        answering_ = false;
    }
    int holding() {
        std::lock_guard lock(hold_mutex_);
        return holding_;
    }

  private:
    std::mutex hold_mutex_;
    std::condition_variable answered_;
    bool answering_ = false;
    int holding_ = 0;
};

// A transfer into an account whose server holds its answers waits for that server alone: a move inside another
// account queued after it starts at once and finishes, and a second transfer into the silent account says in its
// job that it waits for the one before it. Once the server answers, both of its transfers finish.
TEST_F(MailTransferTest, ASilentServerHoldsUpOnlyItsOwnAccountsTransfers) {
    const LocalId silent_account = add_account(f_.store(), contracts::AccountKind::Imap, "quiet@example.net");
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), silent_account, options_.capabilities, {}));
    auto silent_options = options_;
    silent_options.account = silent_account;
    auto silent = std::make_shared<SilentServer>(silent_options);
    silent->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    silent->add_folder("Target", "Target");
    struct Answers {
        std::shared_ptr<SilentServer> server;
        ~Answers() { server->answer(); }  // no pool thread is left held when the fixture goes
    } answers{silent};
    const auto silent_folders = apply_folders(f_.store(), silent_account,
                                              {remote_folder(silent_account, "INBOX", contracts::FolderRole::Inbox),
                                               remote_folder(silent_account, "Target", std::nullopt)});
    connect();
    {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[silent_account] = silent;
    }

    auto held = f_.await(queue_mail_transfer(core(), {sources_[0]}, silent_folders[1].id, false));
    ASSERT_TRUE(held) << held.error().message;
    ASSERT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance_to_next();
        return silent->holding() == 1;
    }));
    auto behind = f_.await(queue_mail_transfer(core(), {sources_[1]}, silent_folders[1].id, false));
    ASSERT_TRUE(behind) << behind.error().message;
    const std::string mime = simple_message("Rota", "Next week's rota.", 4);
    const auto filed = server_->add_message("INBOX", mime);
    const LocalId message = deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, true);
    auto other = f_.await(queue_message_move(core(), {message}, server_target_));
    ASSERT_TRUE(other && *other) << (other ? "no job" : other.error().message);

    const Job moved = rested((*other)->id);
    EXPECT_EQ(moved.state, JobState::Done) << moved.error.value_or("");
    EXPECT_EQ(moved.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(server_messages_in("Target"), 1u);
    EXPECT_EQ(server_messages_in("INBOX"), 0u);
    EXPECT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance_to_next();
        auto waiting = store::get_job_record(f_.store(), behind->id);
        return waiting && waiting->state == JobState::Queued &&
               waiting->error == std::string(texts::kTransferWaitsForAccountTransfer);
    })) << "the second transfer into the silent account does not say what it waits for";
    EXPECT_EQ(silent->holding(), 1);

    silent->answer();
    for (const Job& job : {rested(held->id), rested(behind->id)}) {
        EXPECT_EQ(job.state, JobState::Done) << job.error.value_or("");
        EXPECT_EQ(job.progress, (JobProgress{1, 1, 0, 0}));
        EXPECT_FALSE(job.error);
    }
    EXPECT_EQ(silent->messages_in("Target").size(), 2u);
}

// A flag change the server has not taken (claimed and tried once, now waiting out its retry) holds up no move of
// other messages of the account: the move reaches the server at once. A move of a message that change names waits
// for it, so that it meets the message where it was made, and says so in the Jobs window; once the server has the
// change, the move goes on and the wait is no longer shown.
TEST_F(MailTransferTest, AFlagChangeWaitingForTheServerHoldsUpOnlyMovesOfItsOwnMessages) {
    connect();
    const auto on_server = [&](const std::string& subject) {
        const std::string mime = simple_message(subject, "Draft agenda.", 2);
        const auto filed = server_->add_message("INBOX", mime);
        return std::pair{deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, true), filed.remote_id};
    };
    const auto [flagged, flagged_remote] = on_server("Flagged");
    const LocalId other = on_server("Other").first;
    contracts::FlagsPatch patch;
    patch.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(core(), {flagged}, patch)));
    // As a round leaves a change the server refused for now: in flight, one attempt counted.
    execute(f_.store(), "UPDATE local_ops SET state='inflight',attempts=1 WHERE account_id=?1 AND kind='\"SetFlags\"'",
            {server_account_.value()});
    ASSERT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM local_ops WHERE state='inflight'"), 1);

    auto unrelated = f_.await(queue_message_move(core(), {other}, server_target_));
    ASSERT_TRUE(unrelated && *unrelated) << (unrelated ? "no job" : unrelated.error().message);
    const Job moved = rested((*unrelated)->id);
    EXPECT_EQ(moved.state, JobState::Done) << moved.error.value_or("");
    EXPECT_EQ(moved.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(server_messages_in("Target"), 1u);
    EXPECT_EQ(server_->messages_in("INBOX"), std::vector<std::string>{flagged_remote});

    auto behind = f_.await(queue_message_move(core(), {flagged}, server_target_));
    ASSERT_TRUE(behind && *behind) << (behind ? "no job" : behind.error().message);
    const LocalId behind_id = (*behind)->id;
    EXPECT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance_to_next();
        auto waiting = store::get_job_record(f_.store(), behind_id);
        return waiting && waiting->error == std::string(texts::kTransferWaitsForLocalChanges);
    })) << "the move behind the flag change does not say what it waits for";
    EXPECT_EQ(server_->messages_in("INBOX"), std::vector<std::string>{flagged_remote});

    // The round that sends the change settles it.
    execute(f_.store(), "UPDATE local_ops SET state='done' WHERE kind='\"SetFlags\"'");
    const Job after = rested(behind_id);
    EXPECT_EQ(after.state, JobState::Done) << after.error.value_or("");
    EXPECT_EQ(after.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_FALSE(after.error);
    EXPECT_EQ(server_->messages_in("Target").size(), 2u);
    EXPECT_TRUE(server_->messages_in("INBOX").empty());
}

// A send stuck in flight after the mail server refused it (as a round leaves it until its retry) holds up no move:
// a move of other messages reaches the server at once, and one of a message a flag change still waits for goes
// after that change, whatever the send does.
TEST_F(MailTransferTest, ASendStuckInFlightHoldsUpNoMoveAndAMessagesOwnChangesStillGoFirst) {
    connect();
    const auto on_server = [&](const std::string& subject) {
        const std::string mime = simple_message(subject, "Draft agenda.", 2);
        const auto filed = server_->add_message("INBOX", mime);
        return std::pair{deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, true), filed.remote_id};
    };
    const auto [flagged, flagged_remote] = on_server("Flagged");
    const LocalId other = on_server("Other").first;
    execute(f_.store(),
            "INSERT INTO local_ops(account_id,kind,payload_json,state,attempts,created_at) "
            "VALUES(?1,'\"Send\"','{\"version\":1}','inflight',1,0)",
            {server_account_.value()});
    contracts::FlagsPatch patch;
    patch.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(core(), {flagged}, patch)));
    execute(f_.store(), "UPDATE local_ops SET state='inflight',attempts=1 WHERE account_id=?1 AND kind='\"SetFlags\"'",
            {server_account_.value()});

    auto unrelated = f_.await(queue_message_move(core(), {other}, server_target_));
    ASSERT_TRUE(unrelated && *unrelated) << (unrelated ? "no job" : unrelated.error().message);
    const Job moved = rested((*unrelated)->id);
    EXPECT_EQ(moved.state, JobState::Done) << moved.error.value_or("");
    EXPECT_EQ(moved.progress, (JobProgress{1, 1, 0, 0}));
    EXPECT_EQ(server_->messages_in("INBOX"), std::vector<std::string>{flagged_remote});

    auto behind = f_.await(queue_message_move(core(), {flagged}, server_target_));
    ASSERT_TRUE(behind && *behind) << (behind ? "no job" : behind.error().message);
    const LocalId behind_id = (*behind)->id;
    EXPECT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance_to_next();
        auto waiting = store::get_job_record(f_.store(), behind_id);
        return waiting && waiting->error == std::string(texts::kTransferWaitsForLocalChanges);
    })) << "the move behind the flag change does not say what it waits for";
    EXPECT_EQ(server_->messages_in("INBOX"), std::vector<std::string>{flagged_remote});

    // The flag change reaches the server; the send is still in flight.
    execute(f_.store(), "UPDATE local_ops SET state='done' WHERE kind='\"SetFlags\"'");
    const Job after = rested(behind_id);
    EXPECT_EQ(after.state, JobState::Done) << after.error.value_or("");
    EXPECT_FALSE(after.error);
    EXPECT_EQ(server_->messages_in("Target").size(), 2u);
    EXPECT_TRUE(server_->messages_in("INBOX").empty());
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM local_ops WHERE kind='\"Send\"' AND state='inflight'"), 1);
}

// Transfers between the same two accounts, queued together, wait for both accounts' permits while the one running
// gives up one of them for a call on the other account's server and then takes both again: each waiting transfer
// gets both in turn. Waiting in the queue of the permit that was busy handed it from one waiting transfer to the
// next, each giving it back because another held the other permit meanwhile, without end (a move of 2,000 between
// two IMAP accounts stood at 0 for minutes).
TEST_F(MailTransferTest, TransfersBetweenTheSameTwoAccountsEachGetBothPermitsInTurn) {
    const LocalId other = add_account(f_.store(), contracts::AccountKind::Imap, "archive@example.com");
    auto running = f_.await(core().acquire_transfer_permits(server_account_, other));
    ASSERT_EQ(running.size(), 2u);
    constexpr int kWaiting = 6;
    int served = 0;
    // Each waiting transfer notes in its job that it waits (a write of the store) before it waits.
    const auto note = [&]() -> rt::Awaitable<void> {
        for (int i = 0; i < 3; ++i) co_await boost::asio::post(f_.runtime.io, boost::asio::use_awaitable);
    };
    const auto transfer = [&]() -> rt::Awaitable<void> {
        auto permits = co_await core().acquire_transfer_permits(server_account_, other, note);
        EXPECT_EQ(permits.size(), 2u);
        ++served;
    };
    for (int i = 0; i < kWaiting; ++i) f_.runtime.spawn(transfer);
    f_.runtime.settle();
    EXPECT_EQ(served, 0);
    running.front().release();  // a call on one account's server holds that account's permit alone
    f_.runtime.io.restart();
    f_.runtime.io.run_one();
    running.clear();  // and after it, both are taken again
    f_.runtime.spawn(transfer);
    // Turned handler by handler, so that permits handed round without end fail the test rather than hang it.
    for (int turns = 0; served < kWaiting + 1 && turns < 100'000; ++turns) {
        f_.runtime.io.restart();
        if (f_.runtime.io.run_one() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(served, kWaiting + 1);
    EXPECT_EQ(core().transfer_queue(server_account_).available(), 1u);
    EXPECT_EQ(core().transfer_queue(other).available(), 1u);
}

// A transfer out of an account into a silent server holds that account only for its own calls: a move out of the
// same account into a third account, queued after it, finishes while the silent server still holds an import,
// whether the transfer into it is itself held in its import or waits for the silent account's turn behind another
// transfer held there; once the silent server answers, every move finishes.
TEST_F(MailTransferTest, ATransferIntoASilentServerHoldsUpNoOtherTransferOfItsSourceAccount) {
    const auto server_account = [&](std::string_view address, auto server) {
        const LocalId account = add_account(f_.store(), contracts::AccountKind::Imap, std::string(address));
        EXPECT_TRUE(store::record_account_capabilities(f_.store(), account, options_.capabilities, {}));
        auto options = options_;
        options.account = account;
        server = std::make_shared<typename decltype(server)::element_type>(options);
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server->add_folder("Target", "Target");
        const auto folders = apply_folders(f_.store(), account,
                                           {remote_folder(account, "INBOX", contracts::FolderRole::Inbox),
                                            remote_folder(account, "Target", std::nullopt)});
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[account] = server;
        return std::pair{server, folders[1].id};
    };
    const auto [silent, silent_target] = server_account("quiet@example.net", std::shared_ptr<SilentServer>());
    struct Answers {
        std::shared_ptr<SilentServer> server;
        ~Answers() { server->answer(); }  // no pool thread is left held when the fixture goes
    } answers{silent};
    const auto [other, other_target] =
        server_account("archive@example.com", std::shared_ptr<contracts::fakes::FakeProvider>());
    connect();
    const auto delivered = [&](std::string subject) {
        const std::string mime = simple_message(subject, "For the file.", 5);
        const auto filed = server_->add_message("INBOX", mime);
        return deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, true);
    };
    for (const bool behind_another : {false, true}) {
        SCOPED_TRACE(behind_another ? "waiting for the silent account's turn" : "held in its import");
        std::vector<LocalId> into_silent;
        if (behind_another) {
            auto first = f_.await(queue_mail_transfer(core(), {sources_[0]}, silent_target, false));
            ASSERT_TRUE(first) << first.error().message;
            into_silent.push_back(first->id);
        }
        const LocalId held_message = delivered(behind_another ? "Held behind" : "Held");
        const LocalId free_message = delivered(behind_another ? "Free behind" : "Free");
        if (behind_another) {
            ASSERT_TRUE(f_.runtime.run_until([&] {
                f_.timers.advance_to_next();
                return silent->holding() == 1;
            }));
        }
        auto held = f_.await(queue_mail_transfer(core(), {held_message}, silent_target, true));
        ASSERT_TRUE(held) << held.error().message;
        into_silent.push_back(held->id);
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            auto job = store::get_job_record(f_.store(), held->id);
            return silent->holding() == 1 && job && (behind_another ? job->error.has_value() : job->state == JobState::Running);
        }));
        auto behind = f_.await(queue_mail_transfer(core(), {free_message}, other_target, true));
        ASSERT_TRUE(behind) << behind.error().message;
        const Job moved = rested(behind->id);
        EXPECT_EQ(moved.state, JobState::Done) << moved.error.value_or("");
        EXPECT_EQ(moved.progress, (JobProgress{1, 1, 0, 0}));
        EXPECT_EQ(server_messages_in("INBOX"), 1u) << "the held message stays at its source";
        EXPECT_EQ(silent->holding(), 1);

        silent->answer();
        for (LocalId job_id : into_silent) {
            const Job done = rested(job_id);
            EXPECT_EQ(done.state, JobState::Done) << done.error.value_or("");
            EXPECT_EQ(done.progress, (JobProgress{1, 1, 0, 0}));
        }
        EXPECT_EQ(server_messages_in("INBOX"), 0u);
        silent->hold_again();
    }
    EXPECT_EQ(other->messages_in("Target").size(), 2u);
    EXPECT_EQ(silent->messages_in("Target").size(), 3u);
}

// A server whose first import fails as a dropped connection and whose next one is still waiting for its answer
// when the program ends: the server takes that message, and its answer never comes back.
class ImportHeldAtTheEnd : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<contracts::ImportOutcome> import_message(const contracts::RemoteRef& folder,
                                                                       const contracts::ImportRequest& request,
                                                                       const contracts::CancelToken& cancel) override {
        if (calls.fetch_add(1) == 0) return std::unexpected(ProviderError(ProviderError::Network{"connection reset"}));
        holding = true;
        while (!cancel.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FakeProvider::import_message(folder, request, cancel);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> holding{false};
};

// A quit while a message's import waits for the server (the item by item walk, after the batch's import failed
// once) writes nothing of the call: no item fails, the one under way stays staged with its source kept, for the
// next start to look for in the target. The program's end is never taken back, so it runs in a process of its own.
TEST_F(MailTransferTest, AnImportTheProgramsEndCutsShortFailsNoItem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto cut_short = [this]() -> int {
        auto held = std::make_shared<ImportHeldAtTheEnd>(options_);
        held->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        held->add_folder("Target", "Target");
        {
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->providers[server_account_] = held;
        }
        auto job = f_.await(queue_mail_transfer(core(), sources_, server_target_, true));
        if (!job) return 2;
        if (!f_.runtime.run_until([&] {
                f_.timers.advance_to_next();
                return held->holding.load();
            }))
            return 3;
        contracts::runtime::stop_blocking_work();
        if (!f_.runtime.run_until([&] { return !core().running_jobs().contains(job->id); })) return 4;
        const auto failed = read_number(
            f_.store(), "SELECT COUNT(*) FROM job_items WHERE job_id=?1 AND state IN ('failed','skipped')", {job->id});
        const auto staged = read_number(
            f_.store(), "SELECT COUNT(*) FROM job_items WHERE job_id=?1 AND seq=0 AND state='staged'", {job->id});
        auto rest = store::get_job_record(f_.store(), job->id);
        if (!rest) return 5;
        std::fprintf(stderr, "failed %lld, item 0 staged %lld, job %d, %lld sources kept\n",
                     static_cast<long long>(failed), static_cast<long long>(staged), static_cast<int>(rest->state),
                     static_cast<long long>(local_messages()));
        if (failed != 0 || staged != 1 || local_messages() != 3) return 6;
        return rest->state == JobState::Queued || rest->state == JobState::Running ? 0 : 7;
    };
    EXPECT_EXIT(std::exit(cut_short()), ::testing::ExitedWithCode(0), "");
}

// A server that counts the downloads begun during a removal of moved messages, and the sources of each removal.
class RemovalWatchingServer : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                       const contracts::RawMessageSink& deliver,
                                                       const contracts::CancelToken& cancel) override {
        {
            std::lock_guard lock(mutex_);
            if (removing_) ++downloads_during_removal_;
        }
        if (on_download) on_download();
        return FakeProvider::fetch_raw_messages(messages, deliver, cancel);
    }
    contracts::ProviderResult<void> delete_source_messages(std::span<const contracts::RemoteRef> messages,
                                                           const contracts::CancelToken& cancel) override {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            removals_.push_back(messages.size());
            first = removals_.size() == 1;
            removing_ = true;
            if (placed) placed_at_removals_.push_back(placed());
        }
        // A removal takes a while on a real server: a download begun meanwhile is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (first && first_removal_waits_for) {
            const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool seen = first_removal_waits_for();
            for (; !seen && std::chrono::steady_clock::now() < given_up; seen = first_removal_waits_for())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex_);
            first_removal_saw_it_ = seen;
        }
        auto removed = FakeProvider::delete_source_messages(messages, cancel);
        {
            std::lock_guard lock(mutex_);
            removing_ = false;
            if (store) commits_at_removal_ = store->committed_writes();
        }
        return removed;
    }
    // The store whose commits are noted at the end of each removal.
    store::Store* store = nullptr;
    // Where given, called as each download begins.
    std::function<void()> on_download;
    // Where given, what the destination holds, noted as each removal begins.
    std::function<std::int64_t()> placed;
    // Where given, the first removal stays in its call until this holds (for up to 10 s), and notes whether it did.
    std::function<bool()> first_removal_waits_for;
    bool first_removal_saw_it() {
        std::lock_guard lock(mutex_);
        return first_removal_saw_it_;
    }
    std::vector<std::int64_t> placed_at_removals() {
        std::lock_guard lock(mutex_);
        return placed_at_removals_;
    }
    std::uint64_t commits_at_removal() {
        std::lock_guard lock(mutex_);
        return commits_at_removal_;
    }
    int downloads_during_removal() {
        std::lock_guard lock(mutex_);
        return downloads_during_removal_;
    }
    std::vector<std::size_t> removals() {
        std::lock_guard lock(mutex_);
        return removals_;
    }
  private:
    std::mutex mutex_;
    bool removing_ = false;
    int downloads_during_removal_ = 0;
    std::vector<std::size_t> removals_;
    std::vector<std::int64_t> placed_at_removals_;
    std::uint64_t commits_at_removal_ = 0;
    bool first_removal_saw_it_ = false;
};

// A move of several jobs out of a server into Local Folders downloads and places the next jobs while the first waits
// for its sources' removal, which waits for the batches under way and removes the sources of every job in one call;
// before, each next job waited for the removal before it to begin, and each job's sources took a removal of their
// own, and each job recorded its removed sources' steps in a write of its own. Every message still arrives once and
// leaves the server.
TEST_F(MailTransferTest, AMoveIntoLocalFoldersRemovesTogetherTheSourcesOfTheJobsPlacedMeanwhile) {
    constexpr int kJobs = 4;
    constexpr int kCount = kJobs * static_cast<int>(kMaxActionMessages);
    auto server = std::make_shared<RemovalWatchingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server->store = &f_.store();
    server_ = server;
    std::vector<LocalId> ids;
    for (int i = 0; i < kCount; ++i) {
        const std::string mime = simple_message("Ledger " + std::to_string(i), "Line " + std::to_string(i) + ".", 3);
        const auto filed = server_->add_message("INBOX", mime);
        ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
    }
    connect();
    const auto board = core().source_removal_board(server_account_);
    const std::int64_t local_before = local_messages();
    auto jobs = f_.await(queue_mail_transfers(core(), ids, local_inbox_.id, true));
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
    constexpr auto kEach = static_cast<std::uint32_t>(kMaxActionMessages);
    run_until_done(*jobs);
    expect_all_moved(*jobs, kEach);
    EXPECT_EQ(server->downloads_during_removal(), 0);
    EXPECT_EQ(server->removals(), (std::vector<std::size_t>{kJobs * kEach}));
    // The steps of every job's removed sources share one commit after the removal; each job then closes itself.
    EXPECT_LE(f_.store().committed_writes() - server->commits_at_removal(), static_cast<std::uint64_t>(kJobs) + 1);
    EXPECT_EQ(server_messages_in("INBOX"), 0u);
    EXPECT_EQ(local_messages() - local_before, kCount);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(DISTINCT subject) FROM messages WHERE folder_id=?1",
                          {local_inbox_.id}) -
                  local_before,
              kCount);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
    EXPECT_EQ(core().transfer_queue(server_account_).available(), 1u);
    EXPECT_EQ(core().source_removal_queue(server_account_).available(), 1u);
    EXPECT_EQ(board->size(), 0u);
}

// An IMAP removal beside the downloads of its folder holds them up (Dovecot takes none until its expunge is done):
// it waits for the batches under way for as long as they keep coming, not for a second from its turn. Here each
// download takes 600 ms on the clock, so the four jobs' batches come over 2.4 s; before, the first removal went
// after a second with the sources of the batches placed by then, and the rest took another removal.
TEST_F(MailTransferTest, AnImapRemovalWaitsWhileTheBatchesKeepComing) {
    constexpr int kJobs = 4;
    constexpr int kCount = kJobs * static_cast<int>(kMaxActionMessages);
    auto server = std::make_shared<RemovalWatchingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server->on_download = [this] { f_.timers.advance(std::chrono::milliseconds(600)); };
    server_ = server;
    std::vector<LocalId> ids;
    for (int i = 0; i < kCount; ++i) {
        const std::string mime = simple_message("Steady " + std::to_string(i), "Line " + std::to_string(i) + ".", 3);
        const auto filed = server_->add_message("INBOX", mime);
        ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
    }
    connect();
    const std::int64_t local_before = local_messages();
    const auto began = f_.clock.steady_now();
    auto jobs = f_.await(queue_mail_transfers(core(), ids, local_inbox_.id, true));
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
    run_until_done(*jobs);
    EXPECT_GE(f_.clock.steady_now() - began, std::chrono::milliseconds(600 * kJobs));
    constexpr auto kEach = static_cast<std::uint32_t>(kMaxActionMessages);
    expect_all_moved(*jobs, kEach);
    EXPECT_EQ(server->removals(), (std::vector<std::size_t>{kJobs * kEach}));
    EXPECT_EQ(server->downloads_during_removal(), 0);
    EXPECT_EQ(server_messages_in("INBOX"), 0u);
    EXPECT_EQ(local_messages() - local_before, kCount);
    EXPECT_EQ(core().source_removal_queue(server_account_).available(), 1u);
}

// Out of Exchange or Microsoft 365, whose removals cost the server by the message, the sources of the batches placed
// so far are removed while the next batches are placed, so that once the last is placed only its own sources are
// left; before, one removal of every job's sources waited for the last batch. The next batch is placed while the
// first removal is still at the server (the removal is held there until a placing adds to the destination), not
// after it. The steps of all the removed sources are still recorded in one write after the last removal, and every
// message arrives once and leaves the server.
TEST_F(MailTransferTest, AMoveOutOfExchangeOrGraphIntoLocalFoldersRemovesSourcesWhileTheNextBatchesArePlaced) {
    constexpr int kJobs = 4;
    constexpr int kCount = kJobs * static_cast<int>(kMaxActionMessages);
    constexpr auto kEach = static_cast<std::uint32_t>(kMaxActionMessages);
    int round = 0;
    for (const auto kind : {contracts::AccountKind::ExchangeEws, contracts::AccountKind::MicrosoftGraph}) {
        SCOPED_TRACE(kind == contracts::AccountKind::ExchangeEws ? "Exchange" : "Graph");
        options_.kind = kind;
        auto server = std::make_shared<RemovalWatchingServer>(options_);
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server->store = &f_.store();
        server->placed = [this] { return local_messages(); };
        server->first_removal_waits_for = [this, watched = server.get()] {
            return local_messages() > watched->placed_at_removals().front();
        };
        server_ = server;
        std::vector<LocalId> ids;
        for (int i = 0; i < kCount; ++i) {
            const std::string mime = simple_message("Tally " + std::to_string(round) + " " + std::to_string(i),
                                                    "Line " + std::to_string(i) + ".", 3);
            const auto filed = server_->add_message("INBOX", mime);
            ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
        }
        ++round;
        connect();
        const auto board = core().source_removal_board(server_account_);
        const std::int64_t local_before = local_messages();
        auto jobs = f_.await(queue_mail_transfers(core(), ids, local_inbox_.id, true));
        ASSERT_TRUE(jobs) << jobs.error().message;
        ASSERT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
        run_until_done(*jobs);
        expect_all_moved(*jobs, kEach);
        const auto removals = server->removals();
        const auto placed = server->placed_at_removals();
        EXPECT_GE(removals.size(), 2u);
        EXPECT_EQ(std::accumulate(removals.begin(), removals.end(), std::size_t{0}), kJobs * kEach);
        ASSERT_FALSE(placed.empty());
        EXPECT_LT(placed.front() - local_before, kCount);  // the first removal came before the last batch was placed
        EXPECT_TRUE(server->first_removal_saw_it());       // and a batch was placed while it was at the server
        EXPECT_LE(f_.store().committed_writes() - server->commits_at_removal(), static_cast<std::uint64_t>(kJobs) + 1);
        EXPECT_EQ(server_messages_in("INBOX"), 0u);
        EXPECT_EQ(local_messages() - local_before, kCount);
        EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
        EXPECT_EQ(core().transfer_queue(server_account_).available(), 1u);
        EXPECT_EQ(core().source_removal_queue(server_account_).available(), 1u);
        EXPECT_EQ(board->size(), 0u);
    }
}

// The messages each commit of the store's writer adds from now on, for those that add any; the writer's connection
// stays open for the store's life.
struct MessagesPerCommit {
    std::mutex mutex;
    std::int64_t adding = 0;
    std::vector<std::int64_t> commits;
};
void count_messages_per_commit(store::Store& store, MessagesPerCommit& count) {
    ASSERT_TRUE(store::write_transaction(store, [&](sqlite3& db, std::vector<store::StoreChange>&) {
        sqlite3_update_hook(
            &db,
            [](void* counted, int operation, const char*, const char* table, sqlite3_int64) {
                if (operation != SQLITE_INSERT || std::string_view(table) != "messages") return;
                auto& c = *static_cast<MessagesPerCommit*>(counted);
                std::lock_guard lock(c.mutex);
                ++c.adding;
            },
            &count);
        sqlite3_commit_hook(
            &db,
            [](void* counted) {
                auto& c = *static_cast<MessagesPerCommit*>(counted);
                std::lock_guard lock(c.mutex);
                if (c.adding > 0) c.commits.push_back(c.adding);
                c.adding = 0;
                return 0;
            },
            &count);
        sqlite3_rollback_hook(
            &db,
            [](void* counted) {
                auto& c = *static_cast<MessagesPerCommit*>(counted);
                std::lock_guard lock(c.mutex);
                c.adding = 0;
            },
            &count);
        return std::expected<void, store::StoreError>{};
    }));
}

// The batches of a move into Local Folders that are downloaded and wait for the placing while another batch holds
// it are placed together by the next placing, in one transaction and one flush of their files: here the turn is held
// until two batches wait, and those two (with any other ready by then) go in with one commit. Before, each batch took
// a placing and a commit of its own ({256, 256, 256, 256}). Every message still arrives once, and each job ends done
// with its own items.
TEST_F(MailTransferTest, BatchesWaitingForThePlacingIntoLocalFoldersArePlacedInOneCommit) {
    constexpr int kJobs = 4;
    constexpr int kCount = kJobs * static_cast<int>(kMaxActionMessages);
    constexpr auto kEach = static_cast<std::uint32_t>(kMaxActionMessages);
    auto server = std::make_shared<RemovalWatchingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server_ = server;
    std::vector<LocalId> ids;
    for (int i = 0; i < kCount; ++i) {
        const std::string mime = simple_message("Docket " + std::to_string(i), "Entry " + std::to_string(i) + ".", 3);
        const auto filed = server_->add_message("INBOX", mime);
        ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
    }
    connect();
    MessagesPerCommit added;
    ASSERT_NO_FATAL_FAILURE(count_messages_per_commit(f_.store(), added));
    const auto board = core().source_removal_board(server_account_);
    std::optional<contracts::runtime::SemaphorePermit> held(f_.await(board->placing_turn()));
    const std::int64_t local_before = local_messages();
    auto jobs = f_.await(queue_mail_transfers(core(), ids, local_inbox_.id, true));
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
    ASSERT_TRUE(f_.runtime.run_until([&] { return board->placings_awaited() == 2; }, std::chrono::seconds(30)));
    held.reset();
    run_until_done(*jobs);
    expect_all_moved(*jobs, kEach);
    std::vector<std::int64_t> commits;
    {
        std::lock_guard lock(added.mutex);
        commits = added.commits;
    }
    ASSERT_FALSE(commits.empty());
    EXPECT_GE(commits.front(), 2 * static_cast<std::int64_t>(kEach));  // the two waiting, and any ready by then
    EXPECT_LT(commits.size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(std::accumulate(commits.begin(), commits.end(), std::int64_t{0}), kCount);
    EXPECT_EQ(server_messages_in("INBOX"), 0u);
    EXPECT_EQ(local_messages() - local_before, kCount);
    EXPECT_EQ(
        read_number(f_.store(), "SELECT COUNT(DISTINCT subject) FROM messages WHERE folder_id=?1", {local_inbox_.id}) -
            local_before,
        kCount);
    EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
    EXPECT_EQ(core().transfer_queue(server_account_).available(), 1u);
}

// Out of a server whose removals go by the message, a placing takes the batches waiting with its own only while the
// last removal cost under half of what the last placing alone cost for each message: a batch placed with later ones
// has its sources removed later too, which costs more than the shared placing saves where the two cost about the
// same (the fake Microsoft 365: 26-35 ms to remove 256, 25 ms to place them). Nothing measured yet: each alone.
TEST(SourceRemovalBoardTest, BatchesArePlacedTogetherOnlyWhileRemovalsKeepUp) {
    using std::chrono::milliseconds;
    struct Case {
        std::string name;
        std::optional<milliseconds> removal;  // for 256 sources
        std::optional<milliseconds> placing;  // for 256 messages
        bool together;
    };
    const std::vector<Case> cases{
        {"nothing measured", std::nullopt, std::nullopt, false},
        {"only a placing measured", std::nullopt, milliseconds(25), false},
        {"a removal a quarter of the placing", milliseconds(6), milliseconds(25), true},
        {"a removal as long as the placing", milliseconds(26), milliseconds(25), false},
        {"a removal just over half the placing", milliseconds(13), milliseconds(25), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceRemovalBoard board;
        if (c.removal) board.note_removal(*c.removal, 256);
        if (c.placing) board.note_placing(*c.placing, 256);
        EXPECT_EQ(board.removal_keeps_up(), c.together);
    }
}

// A fresh move into Local Folders downloads its batch with no write of its own first: its placing sets the job
// running, in the transaction that places the batch. Before, a write of its own set it running before the download,
// and the next job's download waited so for the placing before it, which holds the store's writer.
TEST_F(MailTransferTest, AMoveIntoLocalFoldersDownloadsBeforeAnyWriteAndItsPlacingSetsItRunning) {
    auto server = std::make_shared<RemovalWatchingServer>(options_);
    server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
    server_ = server;
    std::vector<LocalId> ids;
    for (int i = 0; i < 3; ++i) {
        const std::string mime = simple_message("Chit " + std::to_string(i), "Owed.", i + 1);
        ids.push_back(
            deliver(f_.store(), f_.clock, server_inbox_, server_->add_message("INBOX", mime).remote_id, mime, false));
    }
    connect();
    std::vector<std::string> at_downloads;  // the job's state as each download comes
    server->on_download = [&] {
        at_downloads.push_back(read_text(f_.store(), "SELECT state FROM jobs ORDER BY id DESC LIMIT 1", {}));
    };
    const std::int64_t local_before = local_messages();
    auto job = f_.await(queue_mail_transfer(core(), ids, local_inbox_.id, true));
    ASSERT_TRUE(job) << job.error().message;
    const Job rest = rested(job->id);
    EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
    EXPECT_EQ(rest.progress, (JobProgress{3, 3, 0, 0}));
    ASSERT_FALSE(at_downloads.empty());
    EXPECT_EQ(at_downloads.front(), "queued");
    EXPECT_EQ(local_messages() - local_before, 3);
    EXPECT_EQ(server_messages_in("INBOX"), 0u);
}

// A run's call on Local Folders waits for no server: the run keeps its server account's transfer permit through it,
// and the account's next job keeps waiting. Handing the permit on for such a call sent it round every queued job of
// the account before the first could take it back and begin its download. A call on the server still holds that
// account's own permit.
TEST_F(MailTransferTest, ACallOnLocalFoldersKeepsTheServerAccountsTransferPermit) {
    const LocalId local = core().local_account_id();
    auto permits = f_.await(core().acquire_transfer_permits(server_account_, local));
    AccountTurns turns{core().transfer_permit_accounts(server_account_, local), std::move(permits), {}, nullptr};
    ASSERT_EQ(turns.permit_accounts, std::vector<LocalId>{server_account_});
    for (const LocalId account : {local, server_account_}) {
        SCOPED_TRACE(account == local ? "a call on Local Folders" : "a call on the server");
        auto during = f_.await(transfer_steps::provider_step_on(
            core(), &turns, account, [this](std::stop_token) -> contracts::ProviderResult<std::size_t> {
                return core().transfer_queue(server_account_).available();
            }));
        ASSERT_TRUE(during);
        EXPECT_EQ(*during, 0u);
        EXPECT_TRUE(std::ranges::all_of(turns.permits, [](const auto& permit) { return permit.held(); }));
    }
    turns.permits.clear();
    EXPECT_EQ(core().transfer_queue(server_account_).available(), 1u);
}

// A move or copy from a server into Local Folders starts writing back the store's file system when it is queued, so
// that the first batch's own flush does not wait for what other programs left unwritten: the writing back is under
// way before anything is downloaded or placed. Out of Local Folders nothing is flushed here, so nothing starts.
TEST_F(MailTransferTest, ATransferIntoLocalFoldersStartsTheFlushWhenQueued) {
    struct Case {
        std::string name;
        bool into_local;
        bool move;
        std::uint64_t flushes;
    };
    const std::vector<Case> cases = {
        {"a move into Local Folders", true, true, 1},
        {"a copy into Local Folders", true, false, 1},
        {"a move out of Local Folders", false, true, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LocalId> ids = sources_;
        if (c.into_local) {
            ids.clear();
            for (int i = 0; i < 3; ++i) {
                const std::string mime = simple_message("Queued " + std::to_string(round) + " " + std::to_string(i),
                                                        "Before the download.", i + 1);
                const auto filed = server_->add_message("INBOX", mime);
                ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
            }
        }
        ++round;
        const std::int64_t local_before = local_messages();
        const std::uint64_t asked_before = store::blob_file_system_flushes_asked();
        // No session yet: the jobs wait, nothing is downloaded.
        auto job = f_.await(queue_mail_transfer(core(), ids, c.into_local ? local_inbox_.id : server_target_, c.move));
        ASSERT_TRUE(job) << job.error().message;
        EXPECT_EQ(store::blob_file_system_flushes_asked() - asked_before, c.flushes);
        EXPECT_EQ(local_messages(), local_before);
        connect();
        const Job rest = rested(job->id);
        EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
        EXPECT_EQ(rest.progress, (JobProgress{3, 3, 0, 0}));
        EXPECT_EQ(local_messages() - local_before, c.into_local ? 3 : -3);
        EXPECT_EQ(store::blob_file_system_flushes_asked() - asked_before, c.flushes);
    }
}

// A batch of server messages moved or copied into Local Folders costs a few commits, each flushed once: the
// contents stored, their references counted and their items recorded together, with no copy read back from the
// store that has just written it. Each message's copy was checked and its references counted with commits of its
// own (three a message).
TEST_F(MailTransferTest, ABatchIntoLocalFoldersTakesAFewCommits) {
    constexpr int kCount = 256;  // one job, one batch
    struct Case {
        std::string name;
        bool move;
        std::size_t left_on_server;
        std::uint64_t most_commits;  // a move's sources' steps to done and their rows' clean-up share one
    };
    const std::vector<Case> cases = {{"a move", true, 0, 5}, {"a copy", false, kCount, 4}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_server();
        std::vector<LocalId> ids;
        for (int i = 0; i < kCount; ++i) {
            const std::string mime = simple_message("Batch " + std::to_string(round) + " " + std::to_string(i),
                                                    "The figures of line " + std::to_string(i) + ".", i % 28 + 1);
            const auto filed = server_->add_message("INBOX", mime);
            ids.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, false));
        }
        ++round;
        connect();
        const std::int64_t local_before = local_messages();
        const std::uint64_t commits_before = f_.store().committed_writes();
        auto job = f_.await(queue_mail_transfer(core(), ids, local_inbox_.id, c.move));
        ASSERT_TRUE(job) << job.error().message;
        const Job rest = rested(job->id);
        const std::uint64_t commits = f_.store().committed_writes() - commits_before;
        EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
        EXPECT_EQ(rest.progress, (JobProgress{kCount, kCount, 0, 0}));
        EXPECT_EQ(server_messages_in("INBOX"), c.left_on_server);
        EXPECT_EQ(local_messages() - local_before, kCount);
        EXPECT_EQ(read_number(f_.store(),
                              "SELECT COUNT(*) FROM messages m JOIN blobs b ON b.hash=m.blob_hash WHERE m.folder_id=?1",
                              {local_inbox_.id}) -
                      local_before,
                  kCount);
        // Every reference is held by a row that names the content: a message, or an item still staged.
        EXPECT_EQ(read_number(f_.store(),
                              "SELECT COUNT(*) FROM blobs b WHERE refcount<>(SELECT COUNT(*) FROM messages WHERE "
                              "blob_hash=b.hash)+(SELECT COUNT(*) FROM job_items WHERE fingerprint=b.hash)",
                              {}),
                  0);
        EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE in_flight_job_id IS NOT NULL", {}), 0);
        EXPECT_LE(commits, c.most_commits) << commits << " commits for " << kCount << " messages";
    }
}

// Before a move removes its sources from their server, each is checked to still hold what was copied. Where the
// server vouches for a source (by its presence, or a change key still the one its row holds) it is not downloaded
// again; each other one is, and compared. The server here keeps a change key for each message that every change
// renews, as an Exchange item's does. What another client does between the download and the check: nothing, a
// change of one source's content, a removal of one; or the check fails as a whole. And one source whose body was
// kept here before its server's content changed, under the key its row holds: a key vouches only for what this
// move read from the server, so that source is read again, found changed and kept.
class KeyedServer : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    std::map<std::string, std::string> keys;                   // each message's key now
    std::function<void(KeyedServer&)> before_check;            // run once, at the first check
    bool check_fails = false;
    std::size_t checked = 0;                                   // references asked about
    std::function<std::int64_t()> placed;                      // what the destination holds
    std::vector<std::int64_t> placed_at_checks;                // noted as each check begins

    void change(const std::string& id, std::string mime) {
        change_message(id, std::move(mime));
        keys[id] += "+";
    }
    contracts::ProviderResult<std::vector<contracts::SourceStanding>> check_sources_unchanged(
        std::span<const contracts::RemoteRef> messages, const contracts::CancelToken&) override {
        if (placed) placed_at_checks.push_back(placed());
        if (before_check) std::exchange(before_check, nullptr)(*this);
        if (check_fails) return std::unexpected(ProviderError(ProviderError::Network{}));
        std::vector<contracts::SourceStanding> standing;
        for (const auto& ref : messages) {
            ++checked;
            if (!message(ref.remote_id)) {
                standing.push_back(contracts::SourceStanding::Gone);
            } else {
                standing.push_back(ref.remote_rev && *ref.remote_rev == keys[ref.remote_id]
                                       ? contracts::SourceStanding::Unchanged
                                       : contracts::SourceStanding::Unknown);
            }
        }
        return standing;
    }
};

// Each kind on a fixture of its own: the fake numbers its messages from 1 again, and a row an earlier case left
// here under the same id would stand for another message.
class SourceChecks : public MailTransferTest {
  protected:
    void checks_sources_out_of(contracts::AccountKind kind);
};

void SourceChecks::checks_sources_out_of(contracts::AccountKind kind) {
    constexpr int kCount = 4;
    struct Case {
        std::string name;
        std::function<void(KeyedServer&, const std::vector<std::string>&)> meanwhile;
        bool check_fails = false;
        bool first_kept_here = false;  // the first source's body kept here, older than its server's content
        std::size_t reads;  // of single messages: downloads, reads to compare, and the walk's read of one it fails
        std::size_t left_on_server;
        std::uint32_t failed;
    };
    const std::vector<Case> cases = {
        {"nothing changes", {}, false, false, kCount, 0, 0},
        {"a source changes", [](KeyedServer& s, const auto& ids) { s.change(ids[1], changed_text(s, ids[1])); }, false,
         false, kCount + 2, 1, 1},
        {"a source is removed",
         [](KeyedServer& s, const auto& ids) {
             const contracts::RemoteRef gone = s.ref(ids[2]);
             ASSERT_TRUE(s.delete_messages(std::span(&gone, 1), true, {}));
         },
         false, false, kCount, 0, 0},
        {"the check fails", {}, true, false, 2 * kCount, 0, 0},
        {"a body kept here is older than the server's", {}, false, true, kCount - 1 + 2, 1, 1},
    };
    int round = 0;
    // Out of Microsoft 365 (a removal that goes by the message), the sources read here are checked while their batch
    // is placed, so that the check came before anything was placed; out of IMAP, with their removal.
    const bool ahead = kind == contracts::AccountKind::MicrosoftGraph;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (ahead ? " (Microsoft 365)" : " (IMAP)"));
        options_.kind = kind;
        auto server = std::make_shared<KeyedServer>(options_);
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server->add_folder("Target", "Target");
        server_ = server;
        std::vector<LocalId> rows;
        std::vector<std::string> ids;
        for (int i = 0; i < kCount; ++i) {
            const std::string mime = simple_message("Checked " + std::to_string(round) + " " + std::to_string(i),
                                                    "Line " + std::to_string(i) + " of the report.", i + 1);
            const auto filed = server->add_message("INBOX", mime);
            const bool kept_here = c.first_kept_here && i == 0;
            rows.push_back(deliver(f_.store(), f_.clock, server_inbox_, filed.remote_id, mime, kept_here));
            ids.push_back(filed.remote_id);
            server->keys[filed.remote_id] = "k" + std::to_string(i);
            execute(f_.store(), "UPDATE messages SET remote_rev=?2 WHERE id=?1",
                    {rows.back(), server->keys[filed.remote_id]});
            // Changed on the server after its body was kept here, under the key the row holds: the row's key is
            // the server's, its body is not.
            if (kept_here) server->change_message(filed.remote_id, changed_text(*server, filed.remote_id));
        }
        ++round;
        if (c.meanwhile) server->before_check = [&c, ids](KeyedServer& s) { c.meanwhile(s, ids); };
        server->check_fails = c.check_fails;
        server->placed = [this] { return local_messages(); };
        connect();
        const std::int64_t local_before = local_messages();
        auto job = f_.await(queue_mail_transfer(core(), rows, local_inbox_.id, true));
        ASSERT_TRUE(job) << job.error().message;
        const Job rest = rested(job->id);
        EXPECT_EQ(rest.progress.done + rest.progress.failed, static_cast<std::uint32_t>(kCount));
        EXPECT_EQ(rest.progress.failed, c.failed) << rest.error.value_or("");
        EXPECT_EQ(server->call_count("fetch_raw_message"), c.reads);
        EXPECT_EQ(server_messages_in("INBOX"), c.left_on_server);
        // Every message that left the server has its copy here; one kept there has its copy here as well.
        EXPECT_EQ(local_messages() - local_before, kCount);
        if (!c.check_fails) EXPECT_GT(server->checked, 0u);
        // Checked once: a source the check vouched for or found gone is not asked about again at its removal.
        if (c.name == "nothing changes" || c.name == "a source is removed")
            EXPECT_EQ(server->checked, static_cast<std::size_t>(kCount));
        ASSERT_FALSE(server->placed_at_checks.empty());
        EXPECT_EQ(server->placed_at_checks.front() - local_before, ahead ? 0 : kCount);
    }
}

TEST_F(SourceChecks, AMovesSourcesAreCheckedWithoutADownloadWhereTheServerVouchesForThem) {
    checks_sources_out_of(contracts::AccountKind::Imap);
}

TEST_F(SourceChecks, OutOfMicrosoft365TheSourcesAreCheckedWhileTheirBatchIsPlaced) {
    checks_sources_out_of(contracts::AccountKind::MicrosoftGraph);
}

// A move between two folders of one Gmail or Microsoft 365 account is the server's own move: the message keeps
// its server identity and its local row, and nothing is imported or deleted. Gmail's copy is checked against the
// stored content before it moves; a server that answers the moved message under another identity fails the item
// before anything is recorded as placed. A Microsoft 365 account offers no import, and its move needs none: the
// run lets such a job through by the same rule that queued it, instead of refusing it for want of an import.
class InAccountMoves : public MailTransferTest {
  protected:
    // A fake whose moves give the message a new server identity, as a Graph mailbox without immutable ids would.
    class RenumberingMoves : public contracts::fakes::FakeProvider {
      public:
        using FakeProvider::FakeProvider;
        contracts::ProviderResult<void> move_messages(std::span<const contracts::RemoteRef> messages,
                                                      const contracts::RemoteRef& target,
                                                      const contracts::CancelToken& cancel) override {
            for (const auto& moved : messages) {
                auto stored = message(moved.remote_id);
                if (!stored) return std::unexpected(ProviderError(ProviderError::NotFound{}));
                auto removed = delete_messages(std::span(&moved, 1), true, cancel);
                if (!removed) return removed;
                add_message(target.remote_id, std::string(stored->mime.view()), stored->flags, stored->received_at);
            }
            return {};
        }
    };
};

TEST_F(InAccountMoves, KeepTheMessagesIdentityAndCheckIt) {
    struct Case {
        std::string name;
        contracts::AccountKind kind;
        bool import_offered;
        bool server_copy_changed;  // the server's content is no longer what the store holds
        bool renumbering;
        JobProgress progress;
        std::optional<std::string> item_error;
    };
    const std::vector<Case> cases = {
        {"gmail", contracts::AccountKind::Gmail, true, false, false, {1, 1, 0, 0}, std::nullopt},
        {"microsoft 365 without import", contracts::AccountKind::MicrosoftGraph, false, false, false, {1, 1, 0, 0},
         std::nullopt},
        {"gmail whose server copy changed", contracts::AccountKind::Gmail, true, true, false, {1, 0, 1, 0},
         "The message or destination changed during transfer. The original was retained; refresh and retry."},
        {"microsoft 365 answering another identity", contracts::AccountKind::MicrosoftGraph, false, false, true,
         {1, 0, 1, 0}, "The transfer could not be verified. No unverified source was removed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalId account = add_account(f_.store(), c.kind, c.name + "@example.org");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = c.import_offered;
        capabilities.move_within_account = true;
        ASSERT_TRUE(store::record_account_capabilities(f_.store(), account, capabilities, {}));
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = c.kind;
        options.capabilities = capabilities;
        auto server = c.renumbering ? std::make_shared<RenumberingMoves>(options)
                                    : std::make_shared<contracts::fakes::FakeProvider>(options);
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server->add_folder("Target", "Target");
        const std::string stored = simple_message("Quarterly figures", "Attached.", 3);
        const auto original =
            server->add_message("INBOX", c.server_copy_changed ? simple_message("Quarterly figures", "Revised.", 3)
                                                               : stored);
        const auto folders = apply_folders(f_.store(), account,
                                           {remote_folder(account, "INBOX", contracts::FolderRole::Inbox),
                                            remote_folder(account, "Target", std::nullopt)});
        const LocalId message = deliver(f_.store(), f_.clock, folders[0], original.remote_id, stored, true);
        {
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->providers[account] = server;
        }

        auto job = f_.await(queue_message_move(core(), {message}, folders[1].id));
        ASSERT_TRUE(job) << job.error().message;
        ASSERT_TRUE(*job);
        const Job rest = rested((*job)->id);
        EXPECT_EQ(rest.state, JobState::Done) << rest.error.value_or("");
        EXPECT_EQ(rest.progress, c.progress);
        EXPECT_EQ(server->call_count("import_message"), 0u);
        EXPECT_EQ(server->call_count("delete_messages"), c.renumbering ? 1u : 0u);  // the renumbering move's own
        if (!c.item_error) {
            EXPECT_EQ(server->messages_in("Target"), std::vector<std::string>{original.remote_id});
            EXPECT_TRUE(server->messages_in("INBOX").empty());
            EXPECT_EQ(read_number(f_.store(), "SELECT folder_id FROM messages WHERE id=?1", {message}),
                      folders[1].id.value());
            EXPECT_EQ(read_number(f_.store(), "SELECT COUNT(*) FROM messages WHERE account_id=?1", {account}), 1);
            continue;
        }
        auto detail = f_.await(load_job_detail(core(), (*job)->id));
        ASSERT_TRUE(detail);
        ASSERT_EQ(detail->items_failed.size(), 1u);
        EXPECT_EQ(detail->items_failed[0].last_error, c.item_error);
        EXPECT_EQ(read_number(f_.store(), "SELECT folder_id FROM messages WHERE id=?1", {message}),
                  folders[0].id.value());
        if (c.server_copy_changed) {
            EXPECT_EQ(server->call_count("move_messages"), 0u);
            EXPECT_EQ(server->messages_in("INBOX"), std::vector<std::string>{original.remote_id});
        }
    }
}

}  // namespace mail_transfer_test
}  // namespace quillpost::core::testing
