// A large agent journal for the program's end-to-end tests, made before the program starts and read after it ended.
//
//   large_journal seed <agent directory> <token> <owner rows> <agent rows>
//     opens the journal with the program's own code (schema, indexes, share counts and their triggers) and adds one
//     agent grant "large-reader" (read and drafts, every account) whose token is <token>, then the rows of an older
//     build or a restored backup (`large_audit.hpp`): <owner rows> of the owner's share and <agent rows> of the
//     agent's reads. Prints the journal's size in bytes.
//   large_journal grants <agent directory> <grants>
//     a journal as another program leaves it: <grants> grants (reading every account, none revoked), each with a token
//     of its own, written by the journal's own code in one transaction. Prints the journal's size in bytes.
//   large_journal version <agent directory> <version>
//     a journal of the program's own schema marked as written by another version (its user_version).
//   large_journal check <agent directory>
//     prints, as one JSON line, the rows of the owner's share and of the agent's reads, whether every share's count
//     equals its rows, SQLite's integrity check, the page counts and the file's size.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "quillpost/agents/journal.hpp"
#include "large_audit.hpp"
#include "quillpost/store/query.hpp"

namespace {

using namespace quillpost;

constexpr std::string_view kGrantId = "large-reader";

int fail(const std::string& what) {
    std::cerr << "large_journal: " << what << "\n";
    return 1;
}

int seed(const std::filesystem::path& directory, const std::string& token, long owner_rows, long agent_rows) {
    if (auto failed = agents::testing::seed_large_journal(directory, std::string(kGrantId), token, owner_rows,
                                                          agent_rows)) {
        return fail(*failed);
    }
    std::cout << std::filesystem::file_size(directory / agents::kJournalFileName) << "\n";
    return 0;
}

int grants(const std::filesystem::path& directory, long count) {
    auto opened = agents::open_agent_journal(directory);
    if (!opened) return fail("the journal does not open: " + opened.error().message);
    sqlite3& db = **opened;
    if (!store::execute_batch(db, "PRAGMA synchronous=OFF") || !store::execute_batch(db, "BEGIN")) {
        return fail("no transaction");
    }
    for (long i = 0; i < count; ++i) {
        agents::Grant grant;
        grant.id = "written-elsewhere-" + std::to_string(i);
        grant.name = "Agent " + std::to_string(i + 1);
        grant.account_scope = agents::GrantAccountScope::All;
        grant.permissions = {true, false, false, false, false, false, false, false};
        grant.created_at = "2026-01-01T00:00:00+00:00";
        if (!agents::save_grant_row(db, grant, agents::sha256_hex(std::string(64, 'a') + std::to_string(i)))) {
            return fail("a grant is not saved");
        }
    }
    if (!store::execute_batch(db, "COMMIT") || !store::execute_batch(db, "PRAGMA wal_checkpoint(TRUNCATE)")) {
        return fail("the grants are not committed");
    }
    std::cout << std::filesystem::file_size(directory / agents::kJournalFileName) << "\n";
    return 0;
}

int version(const std::filesystem::path& directory, long number) {
    auto opened = agents::open_agent_journal(directory);
    if (!opened) return fail("the journal does not open: " + opened.error().message);
    if (!store::execute_batch(**opened, "PRAGMA user_version=" + std::to_string(number))) return fail("no version");
    return 0;
}

int check(const std::filesystem::path& directory) {
    sqlite3* raw = nullptr;
    const auto path = directory / agents::kJournalFileName;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return fail("the journal does not open");
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    const auto number = [&](std::string_view sql) { return store::query_value<std::int64_t>(*db, sql, {}).value_or(-1); };
    const auto owner = number("SELECT count(*) FROM audit WHERE kind='owner'");
    const auto agent = number("SELECT count(*) FROM audit WHERE kind='read' AND grant_id='large-reader'");
    const auto miscounted = number(
        "SELECT count(*) FROM (SELECT kind,CASE kind WHEN 'owner' THEN '' ELSE grant_id END AS share,count(*) AS n "
        "FROM audit GROUP BY 1,2) AS counted FULL JOIN (SELECT kind,grant_id,rows FROM audit_counts WHERE rows>0) "
        "AS kept ON counted.kind=kept.kind AND counted.share=kept.grant_id WHERE counted.n IS NOT kept.rows");
    const auto integrity = store::query_value<std::string>(*db, "PRAGMA integrity_check", {}).value_or("unreadable");
    std::cout << R"({"owner":)" << owner << R"(,"agent":)" << agent << R"(,"counts_exact":)"
              << (miscounted == 0 ? "true" : "false") << R"(,"integrity":")" << integrity << R"(","pages":)"
              << number("PRAGMA page_count") << R"(,"free_pages":)" << number("PRAGMA freelist_count")
              << R"(,"page_size":)" << number("PRAGMA page_size") << R"(,"file_size":)"
              << std::filesystem::file_size(path) << "}\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc == 6) return seed(argv[2], argv[3], std::atol(argv[4]), std::atol(argv[5]));
    if (mode == "grants" && argc == 4) return grants(argv[2], std::atol(argv[3]));
    if (mode == "version" && argc == 4) return version(argv[2], std::atol(argv[3]));
    if (mode == "check" && argc == 3) return check(argv[2]);
    std::cerr << "usage: large_journal seed <agent directory> <token> <owner rows> <agent rows>\n"
                 "       large_journal grants <agent directory> <grants>\n"
                 "       large_journal version <agent directory> <version>\n"
                 "       large_journal check <agent directory>\n";
    return 2;
}
