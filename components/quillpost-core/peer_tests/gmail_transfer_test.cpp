// A verified transfer of 200 messages from an account of a private Dovecot to a Gmail account served by the fake
// Google server, run by the Core's job worker: in the end the Gmail label holds each message once, also when the
// server failed after it had stored one of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "fakes/fake_google_api.hpp"
#include "gmail_provider.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
#include "support/test_tokens.hpp"
#include "transfer_peer.hpp"

namespace quillpost::core::peer {
namespace gmail_transfer {

namespace rt = contracts::runtime;
using contracts::JobState;
using contracts::LocalId;

// The chunk loop of the first test takes kGmailPerJob ids at a time without clamping the last
// chunk, so this must stay a multiple of kGmailPerJob: 200 messages at 50 a job make four jobs.
constexpr int kGmailMessages = 200;
constexpr std::size_t kGmailPerJob = 50;

contracts::AccountSettings gmail_settings() {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Gmail;
    settings.email = "ada.lovelace@gmail.com";
    settings.display_name = "Ada";
    settings.colour = "#123456";
    return settings;
}

// The Core's live providers: the Dovecot account's, and the Gmail account's against the fake.
class GmailPeerAccounts final : public AccountSync {
  public:
    // Both peers are kept by reference and must outlive this object, as providers are built from
    // them later, on demand.
    GmailPeerAccounts(const imap::testing::DovecotPeer& dovecot, const gmail::fakes::FakeGoogleApi& fake)
        : dovecot_(dovecot), fake_(fake) {}

    // The Core needs this object at its start, but the account ids exist only once the accounts
    // are created in that Core's store. The ids are therefore handed in afterwards, and before
    // scheduled_provider is first asked for them; until then it would match neither account.
    void set_accounts(LocalId dovecot_account, LocalId gmail_account) {
        std::lock_guard lock(mutex_);
        dovecot_account_ = dovecot_account;
        gmail_account_ = gmail_account;
    }
    // Builds a new provider on each call and returns null when it can't be made;
    // scheduled_provider does the caching. It takes no lock itself, because scheduled_provider
    // calls it with mutex_ held and a std::mutex can't be locked twice by one thread.
    std::shared_ptr<contracts::AccountProvider> gmail_provider(LocalId account) {
        gmail::GoogleTransportOptions options;
        // All four endpoints lead to the one origin of the fake, and its CA certificate is added
        // so that TLS to it can be verified.
        options.endpoints = {fake_.origin(), fake_.origin(), fake_.origin(), fake_.origin()};
        options.extra_ca_pem = fake_.ca_pem();
        options.clock = &pacing_;
        auto provider = gmail::make_gmail_provider(
            gmail::GmailSignIn{.account = account, .tokens = tokens_, .state = state_, .task_access = false}, options);
        return provider ? *provider : nullptr;
    }
    // Reports success without starting anything: mail is synced just where a test calls
    // gmail_sync_mail, so no round started from here can change rows or add requests between a
    // test's steps.
    std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        LocalId account) override {
        // The lock is held from the lookup to the insertion, so two callers asking at once for the
        // same account get one provider, not one each.
        std::lock_guard lock(mutex_);
        if (auto found = providers_.find(account); found != providers_.end()) return found->second;
        std::shared_ptr<contracts::AccountProvider> provider;
        // An id that matches neither account leaves the pointer null, and the null comes back as a
        // successful result, not as an error. A null is not cached either, so a later call tries
        // again.
        if (account == dovecot_account_) provider = sign_in(dovecot_, account, "alice");
        if (account == gmail_account_) provider = gmail_provider(account);
        if (provider) providers_[account] = provider;
        return provider;
    }
    std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }

  private:
    const imap::testing::DovecotPeer& dovecot_;
    const gmail::fakes::FakeGoogleApi& fake_;
    // Providers hold a pointer to this clock. It is declared before providers_, so the map is
    // destroyed first.
    gmail::test_support::InstantPacingClock pacing_;
    // The token source and the state store belong to this object and are shared by the Gmail
    // providers it makes, so what they hold isn't tied to the life of one provider.
    std::shared_ptr<gmail::test_support::TestTokenSource> tokens_ =
        std::make_shared<gmail::test_support::TestTokenSource>();
    std::shared_ptr<gmail::test_support::MemoryStateStore> state_ =
        std::make_shared<gmail::test_support::MemoryStateStore>();
    std::mutex mutex_;
    LocalId dovecot_account_;
    LocalId gmail_account_;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
};

// Runs a coroutine on the runtime's io executor and blocks the calling thread until its value is
// there. The promise can be captured by reference because this frame stays in future.get() until
// the coroutine has set it. Call it from the test's thread: on the io thread it would block the
// thread that has to run the coroutine.
template <class T>
T gmail_wait_on(ThreadedRuntime& runtime, rt::Awaitable<T> awaitable) {
    std::promise<T> promise;
    auto future = promise.get_future();
    rt::spawn_task(runtime.io.get_executor(), [&promise, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
        promise.set_value(co_await std::move(a));
    }).detach();
    return future.get();
}

// Runs one mail reconciliation for the account and returns when it has ended, with a store error
// turned into text for the assertion messages. The sender, publisher, state and steps are locals
// made anew for each round; they stay alive throughout because gmail_wait_on doesn't return
// earlier.
std::expected<void, std::string> gmail_sync_mail(Core& core, ThreadedRuntime& runtime,
                                                 std::shared_ptr<contracts::AccountProvider> provider,
                                                 LocalId account) {
    sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher{sender};
    sync::RoundState state;
    sync::RoundSteps steps;
    // The round itself runs on the io executor, while its provider calls are given the pool's
    // executor.
    sync::RoundContext round{core.worker(), std::move(provider),
                             account,       publisher,
                             state,         sync::ProviderCallScope{runtime.pool.get_executor(), &rt::system_timers()}};
    auto synced = gmail_wait_on(runtime, steps.reconcile_mail(round));
    if (!synced) return std::unexpected(sync::sync_store_error_text(synced.error()));
    return {};
}

// The same i gives the same bytes, and a different i a different Message-ID, which is what
// labelled() compares. The body gets i % 23 extra lines so that sizes vary: none for 0 and 23, 22
// for 22 and 45.
std::string ledger_message(int i) {
    std::string body = "Entry " + std::to_string(i) + " of the ledger.\r\n";
    for (int line = 0; line < i % 23; ++line) body += "Column " + std::to_string(line) + ": balanced.\r\n";
    return "From: Ledger <ledger@example.test>\r\nTo: alice@example.test\r\nSubject: Ledger " + std::to_string(i) +
           "\r\nMessage-ID: <ledger-" + std::to_string(i) +
           "@example.test>\r\nDate: Tue, 2 Apr 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           body;
}

// The ids the query (of one folder, ?1) reads.
std::vector<LocalId> gmail_ids_in_query(Core& core, const std::string& query, LocalId folder) {
    // The first column of the query must be an integer id. A failed read marks the test as failed
    // and gives an empty list, so a caller that expects an empty list still can't pass on an
    // error.
    auto rows = store::read_with(
        *core.store(), [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
            auto read = store::query_rows(db, query, {folder},
                                          [](const store::Row& row) { return row.get<std::int64_t>(0); });
            if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
            return std::move(*read);
        });
    EXPECT_TRUE(rows);
    std::vector<LocalId> out;
    for (auto id : rows.value_or(std::vector<std::int64_t>{})) out.emplace_back(id);
    return out;
}

// Finds messages by the folder their own row belongs to. Messages that are merely filed in the
// folder through message_folders are not among them.
std::vector<LocalId> gmail_ids_in(Core& core, LocalId folder) {
    return gmail_ids_in_query(core, "SELECT id FROM messages WHERE folder_id=?1 ORDER BY id", folder);
}

class GmailTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dovecot_ = imap::testing::dovecot_peer();
        ASSERT_NE(dovecot_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/quillpost-gmail-transfer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_dir_ = pattern;
        for (const auto* token : {"token-1", "token-2", "token-3"}) fake_.accept_token(token);
    }
    // Runs after the test body has returned, when the test's Core and runtime are already
    // destroyed and no longer use the directory. The error code keeps a failed removal from
    // throwing, also when SetUp stopped before data_dir_ was set.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir_, ignored);
    }

    // Waits for the jobs to end (at most ten minutes); false when one failed, paused or never ended.
    bool wait_for(Core& core, const std::vector<LocalId>& jobs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool all_done = true;
            for (auto id : jobs) {
                auto job = store::get_job_record(*core.store(), id);
                if (!job) return false;
                if (job->state == JobState::Failed || job->state == JobState::Paused) {
                    ADD_FAILURE() << "job " << id.value() << ": " << job->error.value_or("");
                    return false;
                }
                // A job can be Done and still have items that failed or were skipped. Those fail
                // the test here without changing the return value, so the wait goes on for the
                // other jobs.
                if (job->state != JobState::Done)
                    all_done = false;
                else
                    EXPECT_EQ(job->progress.failed + job->progress.skipped, 0u) << job->error.value_or("");
            }
            if (all_done) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The Message-ID of every message of the fake's mailbox that carries the label, repeats kept.
    std::multiset<std::string> labelled(const std::string& label) const {
        std::multiset<std::string> ids;
        for (const auto& id : fake_.message_ids()) {
            const auto message = fake_.message(id);
            if (std::ranges::find(message->label_ids, label) == message->label_ids.end()) continue;
            const auto at = message->raw.find("Message-ID: ");
            ids.insert(message->raw.substr(at + 12, message->raw.find("\r\n", at) - at - 12));
        }
        return ids;
    }

    // A Core whose one account is a Gmail account of the fake, signed in with its capabilities stored.
    struct GmailOnly {
        // Declared first and so destroyed last: the provider below points to the pacing clock
        // inside this object.
        std::shared_ptr<GmailPeerAccounts> accounts;
        // Empty until start_gmail_only has started the Core, so it must not be dereferenced after
        // a failed start.
        std::optional<Core> core;
        LocalId account;
        std::shared_ptr<contracts::AccountProvider> provider;
    };
    // Fills an out parameter because the ASSERT macros need a function that returns void. They
    // leave this function alone, not the test, so each caller checks HasFatalFailure() before it
    // uses the result.
    void start_gmail_only(ThreadedRuntime& runtime, GmailOnly& out) {
        out.accounts = std::make_shared<GmailPeerAccounts>(*dovecot_, fake_);
        CoreServices services;
        services.make_sync = [accounts = out.accounts](const store::StorageWorker&, const SignInContext&) {
            return accounts;
        };
        auto started = gmail_wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
        ASSERT_TRUE(started) << started.error().message;
        out.core.emplace(*started);
        auto account = store::create_account(*out.core->store(), gmail_settings(), std::nullopt);
        ASSERT_TRUE(account);
        out.account = account->id;
        // There is no Dovecot account here, so its id stays the default one. The Gmail id must be
        // set before the next line, which would otherwise get a null provider.
        out.accounts->set_accounts(LocalId(), account->id);
        // This puts the provider in the cache, so the Core's own requests for this account get the
        // same instance the test syncs with.
        out.provider = *out.accounts->scheduled_provider(account->id);
        // The password is empty because this provider takes its sign-in from the token source.
        auto check = out.provider->check_connection(contracts::CredentialsPassword{}, gmail_settings(), {});
        ASSERT_TRUE(check);
        ASSERT_TRUE(store::record_account_capabilities(*out.core->store(), account->id, check->capabilities,
                                                       check->identities));
    }
    // Looks the folder up by the name the Core lists it under, which need not be Google's: the
    // tests find Gmail's SPAM as "Junk" and its INBOX as "Inbox". The account must have been
    // synced before. A missing name fails the test and returns a default id.
    LocalId folder_named(ThreadedRuntime& runtime, Core& core, LocalId account, std::string_view name) {
        auto folders = gmail_wait_on(runtime, list_folders(core, account));
        EXPECT_TRUE(folders);
        for (const auto& folder : folders.value_or(std::vector<contracts::Folder>{}))
            if (folder.name == name) return folder.id;
        ADD_FAILURE() << "no folder " << name;
        return LocalId();
    }

    // Not owned; SetUp borrows the peer.
    const imap::testing::DovecotPeer* dovecot_ = nullptr;
    std::filesystem::path data_dir_;
    // The test framework builds a new fixture for each test, so labels, messages and recorded
    // requests don't carry over from one test to the next.
    gmail::fakes::FakeGoogleApi fake_;
};

TEST_F(GmailTransferTest, TwoHundredMessagesFromDovecotArriveInGmailOnceEachDespiteAFailureAfterAWrite) {
    {
        // The block ends the LMTP delivery object before the Core is started, with all 200
        // messages handed over.
        imap::testing::LmtpDelivery lmtp(dovecot_->lmtp_port);
        for (int i = 0; i < kGmailMessages; ++i) lmtp.deliver(address("alice"), ledger_message(i));
    }
    // Added before the Gmail account is synced, since the sync has to bring the label into the
    // store for folder_named to find it. The returned id, not the name, is what messages carry at
    // the fake.
    const auto ledger_label = fake_.add_label("Ledger");

    ThreadedRuntime runtime;
    auto accounts = std::make_shared<GmailPeerAccounts>(*dovecot_, fake_);
    CoreServices services;
    // The Core gets the very object the test keeps, so the ids set on it below count for the job
    // worker too.
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    auto started = gmail_wait_on(runtime, start_core_services(data_dir_, runtime.where(), std::move(services)));
    ASSERT_TRUE(started) << started.error().message;
    Core& core = *started;

    auto source = store::create_account(*core.store(), dovecot_settings(*dovecot_, "alice"), std::nullopt);
    ASSERT_TRUE(source);
    auto target = store::create_account(*core.store(), gmail_settings(), std::nullopt);
    ASSERT_TRUE(target);
    accounts->set_accounts(source->id, target->id);
    // Each account needs its provider, a passed connection check and recorded capabilities before
    // its first sync.
    for (auto id : {source->id, target->id}) {
        std::optional<contracts::ConnectionCheck> check;
        std::shared_ptr<contracts::AccountProvider> provider;
        if (id == source->id) {
            // This sign-in serves the check and the first sync, and is not put in the cache; the
            // Core gets its own Dovecot provider from scheduled_provider. The Gmail provider in
            // the other branch comes from the cache and is shared with the Core.
            provider = sign_in(*dovecot_, id, "alice", &check);
        } else {
            provider = *accounts->scheduled_provider(id);
            auto checked = provider->check_connection(contracts::CredentialsPassword{}, gmail_settings(), {});
            if (checked) check = *checked;
        }
        ASSERT_TRUE(provider && check);
        ASSERT_TRUE(store::record_account_capabilities(*core.store(), id, check->capabilities, check->identities));
        auto synced = gmail_sync_mail(core, runtime, provider, id);
        ASSERT_TRUE(synced) << synced.error();
    }

    const auto sources = gmail_ids_in(core, folder_named(runtime, core, source->id, "INBOX"));
    // Counts the whole INBOX, so it also requires that alice's mailbox held nothing before the
    // deliveries.
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kGmailMessages));
    const LocalId ledger = folder_named(runtime, core, target->id, "Ledger");

    // One upload is stored and then answered with a server error: the job's next attempt finds the copy.
    fake_.fail_after_write("POST", "/messages", gmail::fakes::FakeGoogleAfterWrite::Unavailable);
    std::vector<LocalId> jobs;
    // from takes the values 0, 50, 100 and 150, and the last chunk ends exactly at 200. All four
    // jobs are queued before the test waits for the first, so the one armed failure falls on
    // whichever upload comes first.
    for (std::size_t from = 0; from < sources.size(); from += kGmailPerJob) {
        std::vector<LocalId> chunk(sources.begin() + static_cast<std::ptrdiff_t>(from),
                                   sources.begin() + static_cast<std::ptrdiff_t>(from + kGmailPerJob));
        auto job = gmail_wait_on(runtime, queue_mail_transfer(core, chunk, ledger, false));
        ASSERT_TRUE(job) << job.error().message;
        jobs.push_back(job->id);
    }
    ASSERT_TRUE(wait_for(core, jobs));

    // The comparison fails both on a missing message and on a second copy, which would make an id
    // occur twice.
    std::multiset<std::string> expected;
    for (int i = 0; i < kGmailMessages; ++i) expected.insert("<ledger-" + std::to_string(i) + "@example.test>");
    EXPECT_EQ(labelled(ledger_label), expected);
    // The label check can't see a stray copy that lacks the label; the total of the mailbox can.
    EXPECT_EQ(fake_.message_ids().size(), static_cast<std::size_t>(kGmailMessages));
}

// Moves inside the Gmail account run as the Core's move jobs: each message ends up under its target label once, with
// nothing uploaded or downloaded (Gmail keeps one copy of a message under all its labels), a job's messages relabelled
// in one batchModify.
TEST_F(GmailTransferTest, MovesInsideGmailReachItOnceAsLabelChanges) {
    std::set<std::string> remote_ids;
    for (int i = 0; i < 3; ++i) remote_ids.insert(fake_.add_message({ledger_message(i), {"INBOX"}}));
    const auto projects_label = fake_.add_label("Projects");

    ThreadedRuntime runtime;
    GmailOnly gmail;
    start_gmail_only(runtime, gmail);
    if (HasFatalFailure()) return;
    Core& core = *gmail.core;
    const auto provider = gmail.provider;
    const LocalId account = gmail.account;
    // Counts the requests that would store a message. The query string is cut off first, so
    // "/messages?a=b" counts as "/messages"; without a "?" find returns npos and substr keeps the
    // whole target. A POST to batchModify has neither ending and isn't counted.
    auto uploads = [&] {
        std::size_t count = 0;
        for (const auto& request : fake_.requests()) {
            const auto path = request.target.substr(0, request.target.find('?'));
            if (request.method == "POST" && (path.ends_with("/messages") || path.ends_with("/import"))) ++count;
        }
        return count;
    };
    // Syncs first, so that the store knows the labels the previous move left at Google, then moves
    // all messages whose row is in the source folder. An assertion that fails in here ends just
    // the lambda, but still fails the test.
    auto move_all = [&](LocalId from, LocalId to) {
        auto synced = gmail_sync_mail(core, runtime, provider, account);
        ASSERT_TRUE(synced) << synced.error();
        const auto ids = gmail_ids_in(core, from);
        ASSERT_EQ(ids.size(), remote_ids.size());
        auto job = gmail_wait_on(runtime, queue_message_move(core, ids, to));
        ASSERT_TRUE(job) << job.error().message;
        ASSERT_TRUE(*job);
        ASSERT_TRUE(wait_for(core, {(*job)->id}));
    };
    auto all_labelled = [&](std::string_view label) {
        return std::ranges::all_of(remote_ids, [&](const std::string& id) {
            const auto message = fake_.message(id);
            return message && std::ranges::find(message->label_ids, label) != message->label_ids.end();
        });
    };

    // The first round brings in the folders that the lookups below need.
    auto synced = gmail_sync_mail(core, runtime, provider, account);
    ASSERT_TRUE(synced) << synced.error();
    const LocalId inbox = folder_named(runtime, core, account, "Inbox");
    const LocalId projects = folder_named(runtime, core, account, "Projects");
    const LocalId trash = folder_named(runtime, core, account, "Trash");
    const auto raw_reads = [&] {
        return std::ranges::count_if(fake_.requests(), [](const auto& request) {
            return request.target.find("format=raw") != std::string::npos;
        });
    };
    // Drops the requests of the setup and the first sync, which may have read whole messages. The
    // counts below then cover the moves and the syncs inside move_all.
    fake_.clear_requests();
    move_all(inbox, projects);
    // One request for three messages shows that they were relabelled together and not one by one.
    EXPECT_EQ(fake_.count_requests("POST", "batchModify"), 1u);
    EXPECT_EQ(raw_reads(), 0);
    EXPECT_TRUE(all_labelled(projects_label));
    EXPECT_FALSE(std::ranges::any_of(remote_ids, [&](const std::string& id) {
        const auto labels = fake_.message(id)->label_ids;
        return std::ranges::find(labels, "INBOX") != labels.end();
    }));
    move_all(projects, trash);
    EXPECT_TRUE(all_labelled("TRASH"));
    // The requests were not cleared between the two moves, so this covers both.
    EXPECT_EQ(uploads(), 0u);
    EXPECT_EQ(fake_.message_ids().size(), remote_ids.size());
}

// A message Gmail files under several labels has one row, in the folder whose sync stored it first, and is filed in
// the others besides: starred first and put in the Inbox later, its row is the Starred folder's. Moved out of the
// Inbox, it loses the INBOX label at Google and keeps its star, and the job is done only then; taking the row's own
// folder for the source took the star off and left it in the Inbox, while the job said done. The same holds for a
// move from the unified Inbox, which names the role of the folder shown rather than a folder.
TEST_F(GmailTransferTest, AMoveOutOfALabelTheRowIsOnlyFiledInTakesThatLabelOff) {
    const auto projects_label = fake_.add_label("Projects");
    ThreadedRuntime runtime;
    GmailOnly gmail;
    start_gmail_only(runtime, gmail);
    if (HasFatalFailure()) return;
    Core& core = *gmail.core;
    auto synced = gmail_sync_mail(core, runtime, gmail.provider, gmail.account);
    ASSERT_TRUE(synced) << synced.error();
    const LocalId inbox = folder_named(runtime, core, gmail.account, "Inbox");
    const LocalId projects = folder_named(runtime, core, gmail.account, "Projects");
    // Reads message_folders, the folders a message is filed in besides its row's own. The test
    // needs it next to gmail_ids_in to tell the two kinds of membership apart.
    const auto filed_in = [&](LocalId folder) {
        return gmail_ids_in_query(core, "SELECT message_id FROM message_folders WHERE folder_id=?1 ORDER BY 1", folder);
    };
    struct Case {
        const char* view;
        MoveOrigin origin;
    };
    // An origin names either a folder or a role, with the other left empty.
    const Case cases[] = {
        {"the Inbox", MoveOrigin{inbox, std::nullopt}},
        {"the unified Inbox", MoveOrigin{std::nullopt, contracts::FolderRole::Inbox}},
    };
    // Runs on through both cases, because the messages of the first stay in Projects: 3 after the
    // first, 6 after the second. serial runs on as well, so the second case uses messages 3 to 5
    // and repeats no Message-ID.
    std::size_t moved = 0;
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        std::set<std::string> remote_ids;
        for (int i = 0; i < 3; ++i) remote_ids.insert(fake_.add_message({ledger_message(serial++), {"STARRED"}}));
        // This sync must come before INBOX is added. It stores the rows while STARRED is the one
        // label, which makes Starred their own folder; with both labels present at once, the row
        // could land in the Inbox and the case would test nothing.
        synced = gmail_sync_mail(core, runtime, gmail.provider, gmail.account);
        ASSERT_TRUE(synced) << synced.error();
        for (const auto& id : remote_ids) fake_.modify_message(id, {"INBOX"}, {});
        synced = gmail_sync_mail(core, runtime, gmail.provider, gmail.account);
        ASSERT_TRUE(synced) << synced.error();
        const auto ids = filed_in(inbox);
        ASSERT_EQ(ids.size(), remote_ids.size());
        // Confirms the setup: the three messages are filed in the Inbox, yet none has its row
        // there.
        ASSERT_TRUE(gmail_ids_in(core, inbox).empty());

        auto jobs = gmail_wait_on(runtime, queue_message_moves(core, ids, projects, c.origin));
        ASSERT_TRUE(jobs) << jobs.error().message;
        ASSERT_EQ(jobs->size(), 1u);
        ASSERT_TRUE(wait_for(core, {jobs->front().id}));
        for (const auto& id : remote_ids) {
            const auto labels = fake_.message(id)->label_ids;
            const auto has = [&](std::string_view label) { return std::ranges::find(labels, label) != labels.end(); };
            EXPECT_FALSE(has("INBOX")) << id;
            EXPECT_TRUE(has("STARRED")) << id;
            EXPECT_TRUE(has(projects_label)) << id;
        }
        moved += remote_ids.size();
        EXPECT_TRUE(filed_in(inbox).empty());
        // Adds both kinds of membership, so the check doesn't depend on whether Projects became a
        // message's own folder or a further one.
        EXPECT_EQ(filed_in(projects).size() + gmail_ids_in(core, projects).size(), moved);
    }
}

// "Empty Junk…" of Gmail's Spam moves its messages to the Trash as move jobs, each a relabelling by Gmail itself.
// Google refusing it in words of its own fails the job's items in those words, where they read "The transfer could
// not be verified"; the messages stay in Spam at Google and in the store, nothing is tried again, and a move of the
// same messages once Google takes it goes through.
TEST_F(GmailTransferTest, AnEmptyingOfSpamGoogleRefusesIsToldInItsWords) {
    std::set<std::string> spam;
    for (int i = 0; i < 2; ++i) spam.insert(fake_.add_message({ledger_message(i), {"SPAM"}}));
    ThreadedRuntime runtime;
    GmailOnly gmail;
    start_gmail_only(runtime, gmail);
    if (HasFatalFailure()) return;
    Core& core = *gmail.core;
    auto synced = gmail_sync_mail(core, runtime, gmail.provider, gmail.account);
    ASSERT_TRUE(synced) << synced.error();
    const LocalId junk = folder_named(runtime, core, gmail.account, "Junk");
    ASSERT_EQ(gmail_ids_in(core, junk).size(), spam.size());

    // Armed after the sync and for one request, so it meets the batchModify of the emptying and is
    // used up by the time of the later move.
    fake_.refuse_next("POST", "/messages/batchModify",
                      {400, "FAILED_PRECONDITION", "failedPrecondition", "Mail service not enabled"});
    auto emptied = gmail_wait_on(runtime, empty_mail_folder(core, junk, false));
    ASSERT_TRUE(emptied) << emptied.error().message;
    EXPECT_EQ(emptied->count, spam.size());
    // The store is new, so the emptying's job must be the sole one in it, and its id can be taken
    // from the first page.
    auto jobs = store::page_jobs(*core.store(), 0, 10);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    const LocalId job_id = jobs->front().id;
    std::optional<contracts::Job> job;
    // wait_for can't be used here: it reports failed jobs and failed items as test failures, and
    // failed items are what this test expects. The loop stops at any of the three end states and
    // leaves the verdict to the checks below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        auto read = store::get_job_record(*core.store(), job_id);
        ASSERT_TRUE(read);
        job = *read;
        if (job->state == JobState::Done || job->state == JobState::Failed || job->state == JobState::Paused) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(job);
    EXPECT_EQ(job->progress.failed, spam.size()) << job->error.value_or("");
    // Each item says so in Google's words, with the id of the sentence they stand in.
    auto told = store::read_with(*core.store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        // An item counts only if its error holds both the id of the sentence template and Google's
        // own text, so a general failure message or an untranslated reply alone would leave the
        // count below 2.
        auto count = store::query_value<std::int64_t>(
            db,
            "SELECT count(*) FROM job_items WHERE job_id=?1 AND state='failed' AND instr(last_error,?2)>0 AND "
            "instr(last_error,'Mail service not enabled')>0",
            {job_id, std::string(texts::kTransferRefusedTemplate.id())});
        if (!count) return std::unexpected(store::StoreError(count.error()));
        return *count;
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, static_cast<std::int64_t>(spam.size()));
    EXPECT_EQ(fake_.count_requests("POST", "batchModify"), 1u) << "the refused move is not tried again";
    // Compares the whole label list, so a TRASH label added beside SPAM would fail too.
    for (const auto& id : spam) EXPECT_EQ(fake_.message(id)->label_ids, std::vector<std::string>{"SPAM"});
    // The test runs no sync since the refusal, so the rows must be back in Junk through the job's
    // own handling.
    EXPECT_EQ(gmail_ids_in(core, junk).size(), spam.size()) << "the messages are back in Spam";

    // The account goes on: the same messages, moved again once Google takes it, reach the Trash.
    auto moved = gmail_wait_on(runtime, queue_message_move(core, gmail_ids_in(core, junk),
                                                           folder_named(runtime, core, gmail.account, "Trash")));
    ASSERT_TRUE(moved) << moved.error().message;
    ASSERT_TRUE(*moved);
    ASSERT_TRUE(wait_for(core, {(*moved)->id}));
    for (const auto& id : spam) {
        const auto labels = fake_.message(id)->label_ids;
        EXPECT_NE(std::ranges::find(labels, "TRASH"), labels.end());
        EXPECT_EQ(std::ranges::find(labels, "SPAM"), labels.end());
    }
}

}  // namespace gmail_transfer
}  // namespace quillpost::core::peer
