#pragma once
// An audit as an older build, another program or a restored backup leaves it, for the tests and benchmarks of a large
// journal: `owner_rows` of the owner's share (grant actions under a handful of grants) and `agent_rows` of one agent's
// reads, interleaved as the owner's actions and an agent's calls come, in one transaction through one prepared
// statement (a million rows in a few seconds). Answers SQLite's error text when a step fails.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/agents/journal.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::agents::testing {

[[nodiscard]] inline std::optional<std::string> add_large_audit(sqlite3& db, long owner_rows, long agent_rows,
                                                                std::string_view agent_grant_id) {
    const auto failure = [&]() -> std::optional<std::string> {
        std::string text = sqlite3_errmsg(&db);
        sqlite3_exec(&db, "ROLLBACK", nullptr, nullptr, nullptr);
        return text;
    };
    if (sqlite3_exec(&db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(&db, "INSERT INTO audit(grant_id,body,lasting,kind) VALUES(?1,?2,?3,?4)", -1, &raw,
                           nullptr) != SQLITE_OK) {
        return failure();
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(raw, sqlite3_finalize);
    const std::string padding(180, 'p');
    long owners = 0;
    long reads = 0;
    for (long i = 0; i < owner_rows + agent_rows; ++i) {
        const bool owner = reads >= agent_rows || (owners < owner_rows && i % 2 == 0);
        ++(owner ? owners : reads);
        const std::string grant_id = owner ? "g" + std::to_string(i % 7) : std::string(agent_grant_id);
        const std::string body = R"({"agent_name":"A","grant_id":")" + grant_id + R"(","note":")" + padding +
                                 R"(","request_id":null,"status":"ok","target_ids":[],"time":"2026-03-01T09:00:00+00:00","tool":")" +
                                 (owner ? "grant.update" : "mail_read") + R"("})";
        sqlite3_reset(insert.get());
        sqlite3_bind_text(insert.get(), 1, grant_id.data(), static_cast<int>(grant_id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert.get(), 3, owner ? 1 : 0);
        sqlite3_bind_text(insert.get(), 4, owner ? "owner" : "read", -1, SQLITE_STATIC);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return failure();
    }
    if (sqlite3_exec(&db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return std::nullopt;
}

// A journal in `directory` made by the journal's own code, with the grant `grant_id` of an agent that reads and
// writes drafts in every account, proved by `token`, and the large audit above written back from the log.
[[nodiscard]] inline std::optional<std::string> seed_large_journal(const std::filesystem::path& directory,
                                                                   const std::string& grant_id,
                                                                   const std::string& token, long owner_rows,
                                                                   long agent_rows) {
    auto opened = open_agent_journal(directory);
    if (!opened) return "the journal does not open: " + opened.error().message;
    sqlite3& db = **opened;
    Grant grant;
    grant.id = grant_id;
    grant.name = "Large reader";
    grant.account_scope = GrantAccountScope::All;
    grant.permissions = {true, true, false, false, false, false, false, false};
    grant.created_at = "2026-01-01T00:00:00+00:00";
    if (!save_grant_row(db, grant, sha256_hex(token))) return "the grant is not saved";
    // Rows that only test sizes and counts: no flush of their own.
    if (!store::execute_batch(db, "PRAGMA synchronous=OFF")) return "no synchronous setting";
    if (auto failed = add_large_audit(db, owner_rows, agent_rows, grant_id)) return failed;
    if (!store::execute_batch(db, "PRAGMA wal_checkpoint(TRUNCATE)")) return "the log is not written back";
    return std::nullopt;
}

}  // namespace quillpost::agents::testing
