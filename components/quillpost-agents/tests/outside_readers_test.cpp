// The program's databases read by another program while agents call: a backup tool or a curious user opening the
// journal and the store read-only with the sqlite3 program. Such a reader must find the program's lock on each
// database's shared-memory index, or it rebuilds the index under the program's mapping of it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "e2e/core_host.hpp"
#include "endpoint_support.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/store.hpp"

extern char** environ;

namespace quillpost::agents {
namespace outside_readers_test {

using contracts::JsonValue;
using namespace testing;

// Runs `sqlite3 -readonly <database> <sql>` once, its output dropped; answers whether it ran to its end (its exit
// status tells nothing the test needs: a reader may find the database busy).
bool read_with_sqlite3(const std::filesystem::path& database, const char* sql) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = database.string();
    std::string readonly = "-readonly";
    std::string program = "sqlite3";
    std::string statement = sql;
    char* argv[] = {program.data(), readonly.data(), path.data(), statement.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status);
}

// Whether this process holds a lock (of SQLite's, a POSIX record lock) on the file, as the kernel lists it.
bool holds_lock_on(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    const std::string own = std::to_string(::getpid());
    const std::string inode = ":" + std::to_string(status.st_ino);
    // The kernel writes /proc/locks a piece a read while every other process takes and drops its locks, so on a busy
    // machine one reading can pass over a line that stays put the whole time: a lock held is one any of a few
    // readings lists.
    for (int reading = 0; reading < 20; ++reading) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number, kind, advisory, mode, pid, device;
            fields >> number >> kind >> advisory >> mode >> pid >> device;
            if (kind == "POSIX" && pid == own && device.ends_with(inode)) return true;
        }
    }
    return false;
}

std::int64_t count_rows(const std::filesystem::path& database, const char* sql) {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// One agent creating drafts in a loop through the loopback endpoint, each call checking its token, storing its
// receipt and its audit entry in the journal and its draft in the store, while another program reads both databases
// read-only for ten seconds: the program lives, every call is answered, every row is there, and the program keeps its
// lock on each shared-memory index throughout.
TEST(OutsideReadersTest, ReadersOfBothDatabasesDuringCallsChangeNothing) {
    TempFolder folder;
    const auto profile = folder.path() / "profile";
    const auto agent_directory = profile / kAgentDirectoryName;
    e2e::CoreHost host(profile);
    const Permissions drafts{false, true, false, false, false, false, false, false};
    host.serve(agent_directory, {{e2e::host_grant("loop", drafts), kToken}});
    const auto discovery = read_agent_discovery(agent_directory / kDiscoveryFileName);
    ASSERT_TRUE(discovery);
    const auto journal = agent_directory / kJournalFileName;
    const auto main_store = profile / store::kDatabaseFileName;
    const std::string local = host.core().local_account_id().to_string();

    int answered = 0;
    const auto call = [&](int n) {
        RawClient client(discovery->port);
        client.send(identity_request(discovery->port));
        if (client.answer().status != 200) return false;
        client.send(post_request(discovery->port,
                                 R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"draft_create",)"
                                 R"("arguments":{"account_id":")" + local + R"(","subject":"Loop )" +
                                     std::to_string(n) + R"(","request_id":"request-)" + std::to_string(n) + R"("}}})"));
        const auto answer = client.answer();
        auto body = contracts::json::parse_json_value(answer.body);
        if (answer.status != 200 || !body || body->find("result") == nullptr) return false;
        const JsonValue* failed = body->find("result")->find("isError");
        return failed == nullptr || failed->if_bool() == nullptr || !*failed->if_bool();
    };
    ASSERT_TRUE(call(++answered));
    const std::filesystem::path shared_memory[] = {journal.string() + "-shm", main_store.string() + "-shm"};
    for (const auto& index : shared_memory) EXPECT_TRUE(holds_lock_on(index)) << index;

    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (reading) {
            if (read_with_sqlite3(journal, "select count(*) from receipts")) ++reads;
            if (read_with_sqlite3(main_store, "select count(*) from messages")) ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool all_answered = true;
    while (all_answered && std::chrono::steady_clock::now() < until) all_answered = call(++answered);
    reading = false;
    reader.join();

    EXPECT_TRUE(all_answered) << "call " << answered;
    EXPECT_GT(reads.load(), 20);
    for (const auto& index : shared_memory) EXPECT_TRUE(holds_lock_on(index)) << index;
    // The journal keeps the newest of each grant's receipts and audit entries up to its limits.
    EXPECT_EQ(count_rows(journal, "SELECT count(*) FROM receipts WHERE result IS NOT NULL"),
              std::min<std::int64_t>(answered, kMaxReceiptsPerGrant));
    EXPECT_EQ(count_rows(journal, "SELECT count(*) FROM audit WHERE json_extract(body,'$.tool')='draft_create'"),
              std::min<std::int64_t>(answered, kAuditRowsKept));
    const std::string last = "SELECT count(*) FROM audit WHERE json_extract(body,'$.request_id')='request-" +
                             std::to_string(answered) + "'";
    EXPECT_EQ(count_rows(journal, last.c_str()), 1);
    EXPECT_EQ(count_rows(main_store, "SELECT count(*) FROM messages WHERE subject LIKE 'Loop %'"), answered);
}

// A journal an older build left readable by others, open here already (as a second opening in one process finds
// it): the opening makes every one of its files owner-only by name, and the lock of the connection already open on
// the index stays.
TEST(OutsideReadersTest, AnOpeningTightensTheJournalsFilesAndKeepsTheLocksOfOneOpenAlready) {
    TempFolder folder;
    const auto directory = folder.path() / kAgentDirectoryName;
    auto first = open_agent_journal(directory);
    ASSERT_TRUE(first);
    ASSERT_TRUE(save_grant_row(**first, e2e::host_grant("first", Permissions{}), sha256_hex(kToken)));
    const auto journal = directory / kJournalFileName;
    const std::filesystem::path files[] = {journal, journal.string() + "-wal", journal.string() + "-shm"};
    ASSERT_TRUE(holds_lock_on(files[2]));
    for (const auto& file : files) ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);

    auto second = open_agent_journal(directory);
    ASSERT_TRUE(second);
    EXPECT_EQ(mode_of(directory), 0700U);
    for (const auto& file : files) EXPECT_EQ(mode_of(file), 0600U) << file;
    EXPECT_TRUE(holds_lock_on(files[2]));
    EXPECT_EQ(list_grants(**second)->size(), 1U);
}

}  // namespace outside_readers_test
}  // namespace quillpost::agents
