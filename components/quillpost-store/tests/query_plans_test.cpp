// The statements that run at every start and in every sync round must not read a table that grows with the
// mailbox from end to end: each one the store prepares while it opens, pages a folder and applies a round's delta
// is captured from its connections and its query plan read. (A count of all mail, which the user asks for by opening
// that view, walks the index of visible messages and is left out.)

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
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
#include "quillpost/store/open_store.hpp"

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

}  // namespace query_plans_test
}  // namespace quillpost::store::testing
