// The statements that run at every start and in every sync round must not read a table that grows with the
// mailbox from end to end: each one the store prepares while it opens, pages a folder and applies a round's delta
// is captured from its connections and its query plan read. (A count of all mail, which the user asks for by opening
// that view, walks the index of visible messages and is left out.)

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "accounts/account_fixture.hpp"
#include "mail/message_builders.hpp"
#include "records/account_records.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace query_plans_test {

// Every statement any connection opened while a capture lives prepares, by its text.
class StatementCapture {
  public:
    StatementCapture() {
        active_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementCapture::install));
    }
    ~StatementCapture() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementCapture::install));
        active_ = nullptr;
    }
    StatementCapture(const StatementCapture&) = delete;
    StatementCapture& operator=(const StatementCapture&) = delete;

    std::set<std::string> statements() const {
        std::lock_guard lock(mutex_);
        return statements_;
    }

  private:
    static int install(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementCapture::traced, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned, void*, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql != nullptr && active_ != nullptr) {
            std::lock_guard lock(active_->mutex_);
            active_->statements_.insert(sql);
        }
        return 0;
    }

    static inline StatementCapture* active_ = nullptr;
    mutable std::mutex mutex_;
    std::set<std::string> statements_;
};

// The names a statement gives the watched tables ("messages m", "FROM events AS e"), with the tables' own names.
std::map<std::string, std::string> watched_names(const std::string& sql) {
    static const std::regex kName(R"(\b(messages|events|blobs)\b(?:\s+(?:AS\s+)?([A-Za-z_][A-Za-z0-9_]*))?)",
                                  std::regex::icase);
    static const std::set<std::string> kKeywords{"where", "set", "on", "join", "left", "inner", "order", "group",
                                                 "limit", "values", "select", "using", "indexed", "not", "union",
                                                 "natural", "cross", "default", "returning", "as", "and", "or"};
    std::map<std::string, std::string> names;
    for (std::sregex_iterator it(sql.begin(), sql.end(), kName), end; it != end; ++it) {
        const std::string table = (*it)[1];
        names[table] = table;
        std::string alias = (*it)[2];
        std::string lower = alias;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!alias.empty() && !kKeywords.contains(lower)) names[alias] = table;
    }
    return names;
}

// The plan lines that walk a watched table from end to end: a scan of the table, or of one of its indexes without
// a LIMIT that ends the walk early.
std::vector<std::string> full_scans(sqlite3& db, const std::string& sql) {
    std::vector<std::string> found;
    sqlite3_stmt* plan = nullptr;
    if (sqlite3_prepare_v2(&db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK) {
        sqlite3_finalize(plan);
        return found;  // statements on a connection's own temporary tables
    }
    const auto names = watched_names(sql);
    const bool limited = std::regex_search(sql, std::regex(R"(\bLIMIT\b)", std::regex::icase));
    while (sqlite3_step(plan) == SQLITE_ROW) {
        const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        if (!detail.starts_with("SCAN ")) continue;
        const auto rest = detail.substr(5);
        const auto name = rest.substr(0, rest.find(' '));
        if (!names.contains(name)) continue;
        const bool through_index = rest.find(" USING ") != std::string::npos;
        if (through_index && limited) continue;
        found.push_back(detail);
    }
    sqlite3_finalize(plan);
    return found;
}

class QueryPlansTest : public AccountFixture {};

TEST_F(QueryPlansTest, StartAndASyncRoundNeverWalkTheWholeMailbox) {
    const std::int64_t account = add_account("imap");
    run("UPDATE accounts SET settings_json=?1 WHERE id=?2",
        {records::serialize_account_settings(settings("a@example.org")), account});
    const std::int64_t inbox = add_folder(account, "inbox", false, "INBOX");
    const std::int64_t archive = add_folder(account, "archive", false, "Archive");
    // Enough rows that the planner prefers an index wherever one serves, and statistics as a long-used store has.
    run("BEGIN");
    for (int i = 1; i <= 3000; ++i) {
        TestMessage m;
        m.subject = "Subject " + std::to_string(i);
        m.received = 1'700'000'000 + i;
        m.seen = i % 2 == 0;
        m.raw = "raw " + std::to_string(i);
        m.remote_id = "r" + std::to_string(i);
        ASSERT_TRUE(insert_test_message(db(), account, i % 3 == 0 ? archive : inbox, m));
    }
    run("COMMIT");
    run("ANALYZE");
    close_connections();

    StatementCapture capture;
    auto opened = open_store(dir());
    ASSERT_TRUE(opened) << to_string(opened.error());
    Store& store = **opened;

    MessagePageQuery folder_page;
    folder_page.folder_id = contracts::LocalId(inbox);
    folder_page.limit = 200;
    auto read_page = [&](const MessagePageQuery& query) {
        auto page = page_messages(store, query, true, true, std::nullopt);
        ASSERT_TRUE(page) << to_string(page.error());
        EXPECT_EQ(page->rows.size(), query.limit);
    };
    read_page(folder_page);
    folder_page.offset = 1800;
    read_page(folder_page);

    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::MessageSummary arrived;
    arrived.remote = contracts::RemoteRef{contracts::LocalId(account), "new-1", std::nullopt};
    arrived.folder = contracts::RemoteRef{contracts::LocalId(account), "INBOX", std::nullopt};
    arrived.subject = "New";
    arrived.from = {contracts::Address{"Ann", "ann@example.org"}};
    arrived.received_at = contracts::DateTime::from_unix(1'800'000'000, 0);
    arrived.size = 100;
    contracts::MailDelta delta;
    delta.messages = {arrived};
    delta.changes = {contracts::MessageChange{
        contracts::RemoteRef{contracts::LocalId(account), "r1", std::nullopt}, contracts::Flags{}, {}}};
    delta.removed = {"r2"};
    delta.checkpoint = "t1";
    std::vector<FolderSyncItem> items{FolderSyncItem{std::move(delta), contracts::LocalId(inbox), std::nullopt}};
    auto applied = apply_remote_mail_delta(store, clock, contracts::LocalId(account), items, MailDeltaMode::Commit);
    ASSERT_TRUE(applied) << to_string(applied.error());
    ASSERT_TRUE(next_body_download_batch(store, contracts::LocalId(account), 50, 1'800'000'000));

    const auto statements = capture.statements();
    ASSERT_GT(statements.size(), 20U);
    auto side = open_test_db(dir() / kDatabaseFileName);
    for (const auto& sql : statements) {
        const auto scans = full_scans(*side, sql);
        for (const auto& scan : scans) ADD_FAILURE() << scan << "\n  in: " << sql;
    }
}

// The VM steps of the statements every connection opened while a counter lives runs, added up as each ends (and
// each statement's count then set back, since the store keeps its statements prepared).
class StepCounter {
  public:
    StepCounter() {
        active_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StepCounter::install));
    }
    ~StepCounter() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StepCounter::install));
        active_ = nullptr;
    }
    StepCounter(const StepCounter&) = delete;
    StepCounter& operator=(const StepCounter&) = delete;

    // The steps since the last call.
    std::int64_t taken() {
        std::lock_guard lock(mutex_);
        return std::exchange(steps_, 0);
    }

  private:
    static int install(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StepCounter::ended, nullptr);
        return SQLITE_OK;
    }
    static int ended(unsigned, void*, void* statement, void*) {
        if (active_ == nullptr) return 0;
        const int steps = sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
        std::lock_guard lock(active_->mutex_);
        active_->steps_ += steps;
        return 0;
    }

    static inline StepCounter* active_ = nullptr;
    std::mutex mutex_;
    std::int64_t steps_ = 0;
};

// While a move holds thousands of a folder's messages, the folder's count (read at every change the move makes)
// takes them away by their hold, a look-up of its job each, never by reading the job's items for each of them. The
// count stays exact beside a move to the trash that hides a few.
TEST_F(QueryPlansTest, ACountWhileAMoveHoldsThousandsLooksAtEachOnceByItsJob) {
    const std::int64_t account = add_account("imap");
    const std::int64_t inbox = add_folder(account, "inbox", false, "INBOX");
    const std::int64_t archive = add_folder(account, "archive", false, "Archive");
    const std::int64_t trash = add_folder(account, "trash", false, "Trash");
    constexpr int kMessages = 3000;
    constexpr int kHeld = 2500;
    constexpr int kToTrash = 7;
    run("BEGIN");
    for (int i = 1; i <= kMessages; ++i) {
        TestMessage m;
        m.received = 1'700'000'000 + i;
        m.remote_id = "r" + std::to_string(i);
        ASSERT_TRUE(insert_test_message(db(), account, inbox, m));
    }
    // Jobs as a long-used store keeps them: finished ones with their plans, and the two active moves.
    const std::string plan(100'000, 'p');
    for (int job = 1; job <= 20; ++job) {
        run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) "
            "VALUES(?1,'\"MoveMessages\"','{}','{}',?2,'done',0,0)",
            {job, plan});
    }
    run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES"
        "(30,'\"MoveMessages\"','{}','{}',?1,'running',0,0),(31,'\"MoveMessages\"','{}','{}',?1,'queued',0,0)",
        {plan});
    run("INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id) SELECT 30,id,'message',"
        "id,folder_id,?1 FROM messages WHERE id<=?2",
        {archive, kHeld});
    run("INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id) SELECT 31,id,'message',"
        "id,folder_id,?1 FROM messages WHERE id>?2 AND id<=?3",
        {trash, kMessages - kToTrash, kMessages});
    run("UPDATE messages SET in_flight_job_id=31 WHERE id>?1", {kMessages - kToTrash});
    run("COMMIT");
    run("ANALYZE");
    close_connections();

    StepCounter counter;
    auto opened = open_store(dir());
    ASSERT_TRUE(opened) << to_string(opened.error());
    Store& store = **opened;
    MessagePageQuery inbox_page;
    inbox_page.folder_id = contracts::LocalId(inbox);
    inbox_page.limit = 50;
    MessagePageQuery everything;
    everything.limit = 50;
    const auto count = [&](const MessagePageQuery& query) {
        counter.taken();
        auto total = count_page_total(store, query);
        EXPECT_TRUE(total) << to_string(total.error());
        return std::pair(total.value_or(0), counter.taken());
    };
    const auto hold = [&](bool held) {
        auto set = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto done = run_statement(db, "UPDATE messages SET in_flight_job_id=?1 WHERE id<=?2",
                                      {held ? SqlParam(std::int64_t{30}) : SqlParam(std::nullopt), kHeld});
            if (!done) return std::unexpected(StoreError(std::move(done.error())));
            return {};
        });
        ASSERT_TRUE(set) << to_string(set.error());
    };
    const auto [inbox_free, inbox_free_steps] = count(inbox_page);
    const auto [all_free, all_free_steps] = count(everything);
    hold(true);
    const auto [inbox_held, inbox_held_steps] = count(inbox_page);
    const auto [all_held, all_held_steps] = count(everything);
    EXPECT_EQ(inbox_free, kMessages - kToTrash);
    EXPECT_EQ(inbox_held, kMessages - kToTrash - kHeld);
    EXPECT_EQ(all_free, kMessages - kToTrash);
    EXPECT_EQ(all_held, kMessages - kToTrash - kHeld);
    // A few dozen steps a held message (about 60 here): its row, its hold and its job's settled items, where reading
    // its job's 2,500 items for each of them took millions.
    EXPECT_LT(inbox_held_steps, inbox_free_steps + kHeld * 100) << inbox_free_steps;
    EXPECT_LT(all_held_steps, all_free_steps + kHeld * 100) << all_free_steps;
}

// While a move holds an inbox's messages, the unified counts the window reads at each change the move makes (the
// unified inbox's unread, the drafts, sent and trash totals) stay exact, and the views whose folders hold none of
// the held messages do not pay for them: only the inbox's count looks at each held message. Once the move has
// taken them, every count is the store's again.
TEST_F(QueryPlansTest, UnifiedCountsDuringAHeldMoveCostOnlyTheViewsThatHoldThem) {
    const std::int64_t account = add_account("graph");
    const std::int64_t inbox = add_folder(account, "inbox", false, "Inbox");
    const std::int64_t drafts = add_folder(account, "drafts", false, "Drafts");
    const std::int64_t sent = add_folder(account, "sent", false, "Sent");
    const std::int64_t trash = add_folder(account, "trash", false, "Trash");
    const std::int64_t local = add_account("local");
    const std::int64_t kept = add_folder(local, std::nullopt, false, "Kept");
    constexpr int kInbox = 1200;
    constexpr int kHeld = 1000;
    run("BEGIN");
    int n = 0;
    for (const auto& [folder, how_many] : {std::pair{inbox, kInbox}, {drafts, 3}, {sent, 40}, {trash, 9}}) {
        for (int i = 0; i < how_many; ++i) {
            TestMessage m;
            m.received = 1'700'000'000 + ++n;
            m.remote_id = "r" + std::to_string(n);
            m.seen = folder == inbox && i % 4 == 0;  // 300 of the inbox's read
            ASSERT_TRUE(insert_test_message(db(), account, folder, m));
        }
    }
    run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES"
        "(40,'\"MoveMessages\"','{}','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id) SELECT 40,id-1,'message',"
        "id,folder_id,?1 FROM messages WHERE folder_id=?2 AND id<=?3",
        {kept, inbox, kHeld});
    run("COMMIT");
    run("ANALYZE");
    close_connections();

    StepCounter counter;
    auto opened = open_store(dir());
    ASSERT_TRUE(opened) << to_string(opened.error());
    Store& store = **opened;
    const auto write = [&](const std::string& sql) {
        auto done = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto ran = run_statement(db, sql, {});
            if (!ran) return std::unexpected(StoreError(std::move(ran.error())));
            return {};
        });
        ASSERT_TRUE(done) << to_string(done.error());
    };
    // The counts, with the steps the drafts, sent and trash totals took beside those of the inbox's unread.
    struct Read {
        records::UnifiedFolderCounts counts;
        std::int64_t inbox_steps = 0;
        std::int64_t other_steps = 0;
    };
    const auto read = [&] {
        Read r;
        counter.taken();
        auto unread = count_unified_inbox_unread(store, std::nullopt);
        r.inbox_steps = counter.taken();
        auto counts = count_unified_folders(store, std::nullopt);
        r.other_steps = counter.taken() - r.inbox_steps;
        EXPECT_TRUE(unread && counts);
        if (counts) r.counts = *counts;
        return r;
    };
    const Read free = read();
    EXPECT_EQ(free.counts, (records::UnifiedFolderCounts{900, 3, 40, 9}));

    write("UPDATE messages SET in_flight_job_id=40 WHERE id<=" + std::to_string(kHeld));
    const Read held = read();
    // 750 of the held messages are unread; the other views hold none of them.
    EXPECT_EQ(held.counts, (records::UnifiedFolderCounts{150, 3, 40, 9}));
    // The inbox's unread count looks at each unread held message (about 90 steps each), never at a read one; the
    // three other views at each held row by its id alone (about 9 steps each), where each took about 50 a message
    // and the inbox about 135.
    EXPECT_LT(held.inbox_steps, free.inbox_steps + kHeld * 100) << free.inbox_steps;
    EXPECT_LT(held.other_steps, free.other_steps + kHeld * 3 * 15) << free.other_steps;

    // Half settled: those items' messages are no longer hidden by the move, as they are placed elsewhere.
    write("UPDATE job_items SET state='done' WHERE job_id=40 AND local_id<=500");
    write("DELETE FROM messages WHERE id<=500");
    EXPECT_EQ(read().counts, (records::UnifiedFolderCounts{150, 3, 40, 9}));
    // The move ends: its last messages are gone from the inbox and the counts are the store's.
    write("DELETE FROM messages WHERE id<=" + std::to_string(kHeld));
    write("UPDATE jobs SET state='done' WHERE id=40");
    EXPECT_EQ(read().counts, (records::UnifiedFolderCounts{150, 3, 40, 9}));
    // A move that fails gives its messages back to the views at once.
    write("UPDATE messages SET in_flight_job_id=40 WHERE folder_id=" + std::to_string(sent));
    EXPECT_EQ(read().counts, (records::UnifiedFolderCounts{150, 3, 40, 9}));
    write("UPDATE jobs SET state='running' WHERE id=40");
    write("INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id) SELECT 40,id+5000,"
          "'message',id,folder_id," + std::to_string(kept) + " FROM messages WHERE folder_id=" + std::to_string(sent));
    EXPECT_EQ(read().counts, (records::UnifiedFolderCounts{150, 3, 0, 9}));
    write("UPDATE jobs SET state='failed' WHERE id=40");
    EXPECT_EQ(read().counts, (records::UnifiedFolderCounts{150, 3, 40, 9}));
}

}  // namespace query_plans_test
}  // namespace quillpost::store::testing
