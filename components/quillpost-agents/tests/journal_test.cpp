#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/query.hpp"
#include "large_audit.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace journal_test {

using contracts::CoreError;
using contracts::JsonValue;
using testing::mode_of;
using testing::TempFolder;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Grant grant_named(std::string id, std::string name = "Agent") {
    Grant g;
    g.id = std::move(id);
    g.name = std::move(name);
    g.account_scope = GrantAccountScope::All;
    g.created_at = "2026-01-01T00:00:00+00:00";
    return g;
}

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.path() / "agent-access";
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
    // Opens the journal again, as the next start of the program does, with what it finds on opening taken.
    void reopen() {
        db_.reset();
        auto opened = open_agent_journal(dir_);
        ASSERT_TRUE(opened) << opened.error().message;
        db_ = std::move(*opened);
    }
    sqlite3& db() { return *db_; }
    // For tests that write many rows to test counts, not durability: no disk flush per commit.
    void without_flushes() { ASSERT_TRUE(store::execute_batch(db(), "PRAGMA synchronous=OFF")); }
    std::int64_t count(std::string_view sql) { return *store::query_value<std::int64_t>(db(), sql, {}); }
    std::string text(std::string_view sql) { return *store::query_value<std::string>(db(), sql, {}); }
    void add_approval(std::string id, std::string grant_id, std::string status) {
        const std::string body = R"({"status":")" + status +
                                 R"(","subject":"s","text":"t","html":"h","to":["a@b"],"cc":[],"bcc":[],"attachments":[]})";
        ASSERT_TRUE(store::run_statement(db(), "INSERT INTO approvals VALUES(?1,?2,?3)", {id, grant_id, body}));
    }
    std::string approval_body(std::string_view id) {
        return *store::query_value<std::string>(db(), "SELECT body FROM approvals WHERE id=?1", {id});
    }

    TempFolder folder_;
    std::filesystem::path dir_;
    store::ConnectionHandle db_;
};

TEST(AgentHashes, Sha256Vector) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(JournalTest, SchemaVersionAndOwnerOnlyFiles) {
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                    "('grants','receipts','approvals','submissions','audit')"),
              5);
    ASSERT_TRUE(save_grant_row(db(), grant_named("g1"), sha256_hex(kToken)));
    EXPECT_EQ(mode_of(dir_), 0700U);
    for (const char* name : {"agent-access.sqlite", "agent-access.sqlite-wal", "agent-access.sqlite-shm"}) {
        ASSERT_TRUE(std::filesystem::exists(dir_ / name)) << name;
        EXPECT_EQ(mode_of(dir_ / name), 0600U) << name;
    }
    // Reopening a version 1 file keeps it and its rows.
    db_.reset();
    auto again = open_agent_journal(dir_);
    ASSERT_TRUE(again);
    EXPECT_EQ(list_grants(**again)->size(), 1U);
}

TEST_F(JournalTest, OtherVersionsAreRefusedAndLeftAlone) {
    for (const char* version : {"2", "-1"}) {
        ASSERT_TRUE(store::execute_batch(db(), std::string("PRAGMA user_version=") + version));
        db_.reset();
        auto refused = open_agent_journal(dir_);
        ASSERT_FALSE(refused) << version;
        EXPECT_EQ(refused.error(), journal_unavailable_error());
        auto raw = store::open_connection(dir_ / "agent-access.sqlite");
        ASSERT_TRUE(raw);
        EXPECT_EQ(*store::query_value<std::int64_t>(**raw, "PRAGMA user_version", {}), std::stoll(version));
        ASSERT_TRUE(store::execute_batch(**raw, "PRAGMA user_version=1"));
        db_ = std::move(*raw);
    }
}

// A journal that does not open is told by what is wrong with it, the file at fault named; the look changes nothing.
TEST(JournalFiles, AJournalThatDoesNotOpenIsToldByItsCause) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& dir, const std::filesystem::path& root)> make;
        JournalOpenCause cause;
        const char* at_fault;  // relative to the agent folder; "" for the folder itself
    };
    const std::vector<Case> cases{
        {"a folder at the journal",
         [](const auto& dir, const auto&) { std::filesystem::create_directory(dir / "agent-access.sqlite"); },
         JournalOpenCause::WrongKind, "agent-access.sqlite"},
        {"a link at the log",
         [](const auto& dir, const auto& root) {
             testing::write_file(root / "elsewhere", "");
             std::filesystem::create_symlink(root / "elsewhere", dir / "agent-access.sqlite-wal");
         },
         JournalOpenCause::WrongKind, "agent-access.sqlite-wal"},
        {"a file at the agent folder",
         [](const auto& dir, const auto&) {
             std::filesystem::remove_all(dir);
             testing::write_file(dir, "");
         },
         JournalOpenCause::WrongKind, ""},
        {"a later version",
         [](const auto& dir, const auto&) {
             auto opened = open_agent_journal(dir);
             ASSERT_TRUE(opened);
             ASSERT_TRUE(store::execute_batch(**opened, "PRAGMA user_version=7"));
         },
         JournalOpenCause::LaterVersion, "agent-access.sqlite"},
        {"text in place of a database",
         [](const auto& dir, const auto&) {
             testing::write_file(dir / "agent-access.sqlite", std::string(8192, 'x'));
         },
         JournalOpenCause::Damaged, "agent-access.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const auto dir = folder.path() / "agent-access";
        ASSERT_TRUE(refuse_agent_directory_link(dir));
        c.make(dir, folder.path());
        ASSERT_FALSE(open_agent_journal(dir));
        const auto failure = diagnose_agent_journal(dir);
        EXPECT_EQ(journal_open_cause_name(failure.cause), journal_open_cause_name(c.cause));
        EXPECT_EQ(failure.path, std::string_view(c.at_fault).empty() ? dir : dir / c.at_fault);
    }
    // A journal that opens has nothing the look can name.
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    ASSERT_TRUE(open_agent_journal(dir));
    EXPECT_EQ(diagnose_agent_journal(dir).cause, JournalOpenCause::Other);
}

TEST(JournalFiles, LinksInPlaceOfTheJournalAreRefused) {
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    ASSERT_TRUE(refuse_agent_directory_link(dir));
    const auto elsewhere = folder.path() / "elsewhere.sqlite";
    testing::write_file(elsewhere, "");
    std::filesystem::create_symlink(elsewhere, dir / "agent-access.sqlite");
    EXPECT_FALSE(open_agent_journal(dir));
    std::filesystem::remove(dir / "agent-access.sqlite");
    std::filesystem::create_symlink(elsewhere, dir / "agent-access.sqlite-wal");
    EXPECT_FALSE(open_agent_journal(dir));

    const auto linked_dir = folder.path() / "linked";
    std::filesystem::create_directory_symlink(dir, linked_dir);
    EXPECT_FALSE(open_agent_journal(linked_dir));
}

TEST_F(JournalTest, TokenMatching) {
    const Grant grant = grant_named("g1");
    ASSERT_TRUE(save_grant_row(db(), grant_named("g0"), sha256_hex(std::string(64, 'f'))));
    ASSERT_TRUE(save_grant_row(db(), grant, sha256_hex(kToken)));
    auto found = match_grant_token(db(), kToken);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, grant);

    std::string upper = kToken;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& bad : {kToken.substr(1), kToken + "0", kToken.substr(1) + "g", upper, std::string()}) {
        auto refused = match_grant_token(db(), bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), agent_forbidden_error());
    }
    Grant revoked = grant;
    revoked.revoked = true;
    ASSERT_TRUE(update_grant_row(db(), revoked));
    EXPECT_EQ(match_grant_token(db(), kToken).error(), agent_forbidden_error());
    EXPECT_EQ(find_grant(db(), "g1")->revoked, true);  // found although revoked
    EXPECT_EQ(find_grant(db(), "none").error(), agent_forbidden_error());
    EXPECT_EQ(*load_grant_token_hash(db(), "g1"), sha256_hex(kToken));
    EXPECT_EQ(load_grant_token_hash(db(), "none").error(), journal_unavailable_error());
}

TEST_F(JournalTest, UnreadableBodyIsTheJournalError) {
    ASSERT_TRUE(store::run_statement(db(), "INSERT INTO grants VALUES('bad',?1,'{\"id\":1}')", {sha256_hex(kToken)}));
    EXPECT_EQ(match_grant_token(db(), kToken).error(), journal_unavailable_error());
    EXPECT_EQ(list_grants(db()).error(), journal_unavailable_error());
    EXPECT_EQ(find_grant(db(), "bad").error(), journal_unavailable_error());
}

TEST_F(JournalTest, SaveWithoutHashForUnknownIdChangesNothing) {
    ASSERT_TRUE(save_grant_row(db(), grant_named("ghost"), std::nullopt));
    EXPECT_EQ(count("SELECT count(*) FROM grants"), 0);
}

TEST_F(JournalTest, RotationAndUpdateInvalidatePendingApprovalsAtomically) {
    ASSERT_TRUE(save_grant_row(db(), grant_named("g1"), sha256_hex(kToken)));
    add_approval("a1", "g1", "pending");
    add_approval("a2", "g1", "pending");
    add_approval("a3", "g1", "rejected");
    add_approval("a4", "g2", "pending");
    Grant rotated = grant_named("g1");
    rotated.token_generation = 1;
    const std::string new_token(64, 'e');
    ASSERT_TRUE(rotate_grant_token(db(), rotated, sha256_hex(new_token)));
    EXPECT_EQ(*match_grant_token(db(), new_token), rotated);
    EXPECT_EQ(match_grant_token(db(), kToken).error(), agent_forbidden_error());
    for (const char* id : {"a1", "a2"}) EXPECT_EQ(approval_body(id), R"({"status":"invalidated","subject":"s"})") << id;
    EXPECT_NE(approval_body("a3").find("\"text\""), std::string::npos);
    EXPECT_NE(approval_body("a4").find("\"pending\""), std::string::npos);

    // A failing statement inside the update rolls the grant body back as well.
    add_approval("a5", "g1", "pending");
    ASSERT_TRUE(store::execute_batch(db(), "CREATE TRIGGER fail BEFORE UPDATE ON approvals BEGIN SELECT RAISE(ABORT,'x'); END"));
    Grant renamed = rotated;
    renamed.name = "Renamed";
    EXPECT_EQ(update_grant_row(db(), renamed).error(), journal_unavailable_error());
    EXPECT_EQ(find_grant(db(), "g1")->name, "Agent");
    EXPECT_TRUE(store::in_autocommit(db()));
    ASSERT_TRUE(store::execute_batch(db(), "DROP TRIGGER fail"));
    ASSERT_TRUE(update_grant_row(db(), renamed));
    EXPECT_EQ(find_grant(db(), "g1")->name, "Renamed");
    EXPECT_EQ(approval_body("a5"), R"({"status":"invalidated","subject":"s"})");
    ASSERT_TRUE(invalidate_pending_approvals(db(), "g2"));
    EXPECT_EQ(approval_body("a4"), R"({"status":"invalidated","subject":"s"})");
}

TEST_F(JournalTest, RevokedGrantIsDeletedWithItsRowsAndTheFileCompacted) {
    without_flushes();
    ASSERT_TRUE(save_grant_row(db(), grant_named("g1"), sha256_hex(kToken)));
    ASSERT_TRUE(save_grant_row(db(), grant_named("g2"), sha256_hex(std::string(64, 'e'))));
    const std::string big(4000, 'x');
    for (int i = 0; i < 300; ++i) {
        const std::string request = "request-" + std::to_string(i);
        ASSERT_TRUE(begin_receipt(db(), "g1", request, "d"));
        ASSERT_TRUE(finish_receipt(db(), "g1", request, StoredResult{JsonValue(big)}));
    }
    ASSERT_TRUE(begin_receipt(db(), "g2", "keep-this-one", "d"));
    add_approval("a1", "g1", "pending");
    ASSERT_TRUE(store::run_statement(db(), "INSERT INTO submissions VALUES('g1','r','2026-01-01','5','h')", {}));
    const auto pages_before = count("PRAGMA page_count");

    EXPECT_EQ(delete_revoked_grant(db(), "g1").error(), agent_conflict_error(texts::kGrantNotRevoked));
    EXPECT_EQ(delete_revoked_grant(db(), "none").error(), agent_forbidden_error());
    Grant revoked = grant_named("g1");
    revoked.revoked = true;
    ASSERT_TRUE(update_grant_row(db(), revoked));
    ASSERT_TRUE(delete_revoked_grant(db(), "g1"));
    EXPECT_EQ(count("SELECT count(*) FROM grants"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM receipts WHERE grant_id='g1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM receipts WHERE grant_id='g2'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM approvals"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM submissions"), 0);
    // The file shrinks in steps of at most a MiB, each leaving the journal to other work, never in one rewrite of the
    // whole file under the lock.
    EXPECT_EQ(count("PRAGMA page_count"), pages_before);
    const std::int64_t step_pages = (1 << 20) / count("PRAGMA page_size");
    int steps = 0;
    for (bool more = true; more; ++steps) {
        ASSERT_LT(steps, 1000);
        const auto pages = count("PRAGMA page_count");
        auto compacted = compact_agent_journal(db());
        ASSERT_TRUE(compacted) << compacted.error().message;
        more = *compacted;
        EXPECT_LE(pages - count("PRAGMA page_count"), step_pages);
        ASSERT_TRUE(begin_receipt(db(), "g2", "between-" + std::to_string(steps), "d"));
    }
    EXPECT_GT(steps, 1);
    EXPECT_LT(count("PRAGMA page_count"), pages_before / 2);
    EXPECT_EQ(count("PRAGMA freelist_count"), 0);
}

// A journal made before its free pages could be returned is rebuilt in the mode that lets them go at its next opening
// while it is small, its rows kept; a large one is left to a later start and its steps find nothing to do, where
// they would free nothing for good.
TEST(JournalFiles, AnOlderJournalIsRebuiltForCompactionWhileItIsSmall) {
    for (const int rows : {200, 80'000}) {
        SCOPED_TRACE(rows);
        TempFolder folder;
        const auto dir = folder.path() / "agent-access";
        ASSERT_TRUE(std::filesystem::create_directories(dir));
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open((dir / kJournalFileName).c_str(), &raw), SQLITE_OK);
            const std::unique_ptr<sqlite3, int (*)(sqlite3*)> older(raw, sqlite3_close);
            ASSERT_TRUE(store::execute_batch(
                *older, "PRAGMA journal_mode=WAL; CREATE TABLE audit(id INTEGER PRIMARY KEY AUTOINCREMENT,grant_id "
                        "TEXT NOT NULL,body TEXT NOT NULL); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                        "FROM n WHERE i<" + std::to_string(rows) + ") INSERT INTO audit(grant_id,body) SELECT 'g',"
                        "printf('{\"tool\":\"mail_read\",\"note\":\"%.900c\"}','p') FROM n; "
                        "DELETE FROM audit WHERE id%2=0; PRAGMA user_version=1;"));
        }
        auto opened = open_agent_journal(dir);
        ASSERT_TRUE(opened) << opened.error().message;
        sqlite3& db = **opened;
        const bool small = rows < 1000;
        EXPECT_EQ(*store::query_value<std::int64_t>(db, "PRAGMA auto_vacuum", {}), small ? 2 : 0);
        EXPECT_EQ(*store::query_value<std::int64_t>(db, "SELECT count(*) FROM audit", {}), rows / 2);
        auto compacted = compact_agent_journal(db);
        ASSERT_TRUE(compacted);
        EXPECT_FALSE(*compacted);
    }
}

TEST_F(JournalTest, ReceiptStates) {
    EXPECT_FALSE(*load_receipt(db(), "g", "request-1", "d1"));
    ASSERT_TRUE(begin_receipt(db(), "g", "request-1", "d1"));
    const CoreError uncertain{"Uncertain", texts::kOperationUncertain, false};
    EXPECT_EQ(load_receipt(db(), "g", "request-1", "d1").error(), uncertain);
    EXPECT_EQ(load_receipt(db(), "g", "request-1", "d2").error(), agent_conflict_error(texts::kRequestIdReused));
    EXPECT_EQ(begin_receipt(db(), "g", "request-1", "d1").error(), journal_unavailable_error());

    const JsonValue value(JsonValue::Object{{"b", JsonValue(1)}, {"a", JsonValue("x")}});
    ASSERT_TRUE(finish_receipt(db(), "g", "request-1", StoredResult{value}));
    EXPECT_EQ(*store::query_value<std::string>(db(), "SELECT result FROM receipts", {}), R"({"a":"x","b":1})");
    auto stored = load_receipt(db(), "g", "request-1", "d1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(std::get<StoredResult>(**stored).value, value);

    const CoreError failed{"Network", "down", true};
    ASSERT_TRUE(finish_receipt(db(), "g", "request-1", failed));
    EXPECT_EQ(*store::query_value<std::string>(db(), "SELECT error FROM receipts", {}),
              R"({"code":"Network","message":"down","retryable":true})");
    EXPECT_EQ(std::get<CoreError>(**load_receipt(db(), "g", "request-1", "d1")), failed);

    ASSERT_TRUE(reset_receipt(db(), "g", "request-1"));
    EXPECT_EQ(load_receipt(db(), "g", "request-1", "d1").error(), uncertain);
    ASSERT_TRUE(finish_receipt(db(), "g", "missing", failed));
    ASSERT_TRUE(reset_receipt(db(), "g", "missing"));
    EXPECT_EQ(count("SELECT count(*) FROM receipts"), 1);
}

TEST_F(JournalTest, ReceiptLimits) {
    without_flushes();
    ASSERT_TRUE(store::execute_batch(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
                                           "INSERT INTO receipts(grant_id,request_id,digest) SELECT 'g','r'||i,'d' FROM n"));
    ASSERT_TRUE(begin_receipt(db(), "g", "the-10000th", "d"));
    EXPECT_EQ(begin_receipt(db(), "g", "the-10001st", "d").error(), contracts::protocol_core_error(texts::kHistoryLimit));
    ASSERT_TRUE(begin_receipt(db(), "other", "first-one", "d"));

    // Grow the file to the storage limit: exactly 192 MiB refuses, one page less admits.
    const auto page_size = count("PRAGMA page_size");
    const auto limit_pages = kJournalSizeLimit / page_size;
    ASSERT_TRUE(store::execute_batch(db(), "CREATE TABLE filler(x)"));
    auto grow_to = [&](std::int64_t pages) {
        while (count("PRAGMA page_count") < pages) {
            const auto missing = pages - count("PRAGMA page_count");
            const auto bytes = std::max<std::int64_t>(1, std::min<std::int64_t>(missing, 2000) * (page_size - 200));
            ASSERT_TRUE(store::run_statement(db(), "INSERT INTO filler VALUES(zeroblob(?1))", {bytes}));
        }
    };
    grow_to(limit_pages - 40);
    // Near the edge, half a page at a time: the file grows by at most one page per row.
    while (count("PRAGMA page_count") < limit_pages - 1) {
        ASSERT_TRUE(store::run_statement(db(), "INSERT INTO filler VALUES(zeroblob(?1))", {page_size / 2}));
    }
    ASSERT_EQ(count("PRAGMA page_count"), limit_pages - 1);
    ASSERT_TRUE(begin_receipt(db(), "other", "below-limit", "d"));
    grow_to(limit_pages);
    EXPECT_EQ(begin_receipt(db(), "other", "at-limit", "d").error(), contracts::protocol_core_error(texts::kStorageLimit));
}

TEST_F(JournalTest, AuditKeepsTheNewestThousandAndListsTwoHundred) {
    without_flushes();
    const Grant grant = grant_named("g1", "Helper");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405)) +
                    std::chrono::milliseconds(250);
    ASSERT_TRUE(append_agent_audit(db(), grant, AuditEntry{"grant.create", "ok", std::nullopt, {}}, at));
    auto first = list_agent_audit(db());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1U);
    EXPECT_EQ(contracts::json::write_json((*first)[0]),
              R"({"agent_name":"Helper","grant_id":"g1","id":"1","kind":"owner","request_id":null,"status":"ok",)"
              R"("target_ids":[],"time":"2026-03-01T09:30:05.250+00:00","tool":"grant.create"})");
    for (int i = 0; i < 1001; ++i) {
        ASSERT_TRUE(append_agent_audit(
            db(), grant, AuditEntry{"mail_move", "error", "request-x", {"id:5"}, AuditKind::Write}, at));
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='write'"), 1000);
    EXPECT_EQ(count("SELECT min(id) FROM audit WHERE kind='write'"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), 1);
    auto listed = list_agent_audit(db());
    ASSERT_EQ(listed->size(), 200U);
    EXPECT_EQ(*listed->front().find("id")->if_string(), "1002");
    EXPECT_EQ(*listed->back().find("id")->if_string(), "803");
    EXPECT_EQ(*listed->front().find("kind")->if_string(), "write");
}

// A read's entry is committed without a flush of its own, but the connection goes back to flushing every commit in
// full, so that the receipts and grant changes after it keep their durability; a connection set to flush less is
// left as it was.
TEST_F(JournalTest, AReadsEntryLeavesTheFullFlushOfLaterCommits) {
    const Grant grant = grant_named("g1");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405));
    ASSERT_EQ(count("PRAGMA synchronous"), 2);
    for (const AuditKind kind : {AuditKind::Read, AuditKind::Unknown, AuditKind::Write, AuditKind::Owner}) {
        ASSERT_TRUE(append_agent_audit(db(), grant, AuditEntry{"mail_read", "ok", std::nullopt, {}, kind}, at));
        EXPECT_EQ(count("PRAGMA synchronous"), 2) << audit_kind_name(kind);
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit"), 4);
    without_flushes();
    ASSERT_TRUE(append_agent_audit(db(), grant, AuditEntry{"mail_read", "ok", std::nullopt, {}, AuditKind::Read}, at));
    EXPECT_EQ(count("PRAGMA synchronous"), 0);
}

// No agent's calls push out the owner's entries or another agent's: the owner's grant actions keep a share of their
// own, and each agent one per kind of call, its refused and failed calls in the share of what they tried. One agent's
// 1,500 reads, 1,500 failing writes and 1,500 calls of unknown tools leave the owner's 61 entries, another agent's 48
// sends and the agent's own refused send in place; each of its shares keeps its newest thousand.
TEST_F(JournalTest, NoAgentPushesOutTheOwnersOrAnotherAgentsEntries) {
    without_flushes();
    const Grant sender = grant_named("g1", "Sender");
    const Grant heavy = grant_named("g2", "Heavy");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405));
    const auto append = [&](const Grant& grant, AuditEntry entry) {
        ASSERT_TRUE(append_agent_audit(db(), grant, entry, at));
    };
    for (int i = 0; i < 61; ++i) append(i % 2 == 0 ? sender : heavy, AuditEntry{"grant.update", "ok", std::nullopt, {}});
    for (int i = 0; i < 48; ++i) {
        append(sender, AuditEntry{"mail_send", "ok", "send-" + std::to_string(i), {"id:9"}, AuditKind::Send});
    }
    append(heavy, AuditEntry{"mail_send", "error", std::nullopt, {}, AuditKind::Send});
    for (int i = 0; i < 1500; ++i) {
        append(heavy, AuditEntry{"mail_read", "ok", std::nullopt, {"id:5"}, AuditKind::Read});
        append(heavy, AuditEntry{"mail_set_flags", "error", "flags-" + std::to_string(i), {}, AuditKind::Write});
        append(heavy, AuditEntry{std::string(kUnknownToolEntry), "error", std::nullopt, {}, AuditKind::Unknown});
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), 61);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE grant_id='g1' AND kind='send'"), 48);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE grant_id='g2' AND kind='send'"), 1);
    for (const char* kind : {"read", "write", "unknown"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM audit WHERE grant_id='g2' AND kind='") + kind + "'"), 1000)
            << kind;
    }
    // The newest thousand of a share stay: of the writes, the last 1,000 of 1,500.
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE json_extract(body,'$.request_id') IN ('flags-499','flags-500')"), 1);

    // The owner's share is pruned among the owner's entries alone.
    for (int i = 0; i < 1000; ++i) append(sender, AuditEntry{"grant.connection", "ok", std::nullopt, {}});
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), 1000);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE json_extract(body,'$.tool')='grant.update'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='send'"), 49);
}

// The listing pages through the whole audit, newest first, by kind and by grant.
TEST_F(JournalTest, TheAuditIsListedPageByPageByKindAndGrant) {
    without_flushes();
    const Grant one = grant_named("g1", "One");
    const Grant two = grant_named("g2", "Two");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405));
    for (int i = 0; i < 450; ++i) {
        ASSERT_TRUE(append_agent_audit(db(), i % 3 == 0 ? one : two,
                                       AuditEntry{"mail_read", "ok", std::nullopt, {}, AuditKind::Read}, at));
    }
    ASSERT_TRUE(append_agent_audit(db(), one, AuditEntry{"grant.create", "ok", std::nullopt, {}}, at));
    std::vector<std::string> ids;
    AuditQuery query;
    for (;;) {
        auto page = list_agent_audit(db(), query);
        ASSERT_TRUE(page);
        if (page->empty()) break;
        EXPECT_LE(page->size(), 200U);
        for (const auto& entry : *page) ids.push_back(*entry.find("id")->if_string());
        query.before = std::stoll(ids.back());
    }
    ASSERT_EQ(ids.size(), 451U);
    EXPECT_EQ(ids.front(), "451");
    EXPECT_EQ(ids.back(), "1");
    auto owner = list_agent_audit(db(), AuditQuery{std::nullopt, AuditKind::Owner, std::nullopt});
    ASSERT_EQ(owner->size(), 1U);
    EXPECT_EQ(*owner->front().find("tool")->if_string(), "grant.create");
    auto of_one = list_agent_audit(db(), AuditQuery{std::nullopt, AuditKind::Read, "g1"});
    ASSERT_EQ(of_one->size(), 150U);
    EXPECT_EQ(*of_one->back().find("id")->if_string(), "1");
    auto older = list_agent_audit(db(), AuditQuery{4, AuditKind::Read, "g2"});
    ASSERT_EQ(older->size(), 2U);
    EXPECT_EQ(*older->front().find("id")->if_string(), "3");
}

// A journal from before the shares: reopened, its rows get theirs from what they are (a request id or a grant
// action: a change), and nothing else of it changes; then each its kind.
TEST_F(JournalTest, AnEarlierAuditTableGetsItsShares) {
    ASSERT_TRUE(store::execute_batch(
        db(), "DROP TABLE audit; CREATE TABLE audit(id INTEGER PRIMARY KEY AUTOINCREMENT,grant_id TEXT NOT NULL,body "
              "TEXT NOT NULL); INSERT INTO audit(grant_id,body) VALUES"
              "('g1','{\"request_id\":null,\"tool\":\"grant.create\"}'),"
              "('g1','{\"request_id\":\"request-1\",\"tool\":\"draft_create\"}'),"
              "('g2','{\"request_id\":null,\"tool\":\"mail_read\"}');"));
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    EXPECT_EQ(count("SELECT CAST(group_concat(lasting,'') AS INTEGER) FROM (SELECT lasting FROM audit ORDER BY id)"), 110);
    EXPECT_EQ(list_agent_audit(db())->size(), 3U);
    EXPECT_EQ(text("SELECT group_concat(kind,' ') FROM (SELECT kind FROM audit ORDER BY id)"), "owner write read");
}

// A journal whose entries have the two shares of reads and changes: an owner's action keeps the owner's kind only
// when it was no refused call (those counted as reads, so a forged "grant.revoke" stays a read), sends their own.
TEST_F(JournalTest, AnAuditTableOfTwoSharesGetsItsKinds) {
    ASSERT_TRUE(store::execute_batch(
        db(), "DROP TABLE audit; CREATE TABLE audit(id INTEGER PRIMARY KEY AUTOINCREMENT,grant_id TEXT NOT NULL,body "
              "TEXT NOT NULL,lasting INTEGER NOT NULL DEFAULT 1); INSERT INTO audit(grant_id,body,lasting) VALUES"
              "('g1','{\"request_id\":null,\"tool\":\"grant.create\"}',1),"
              "('g2','{\"request_id\":null,\"tool\":\"grant.revoke\"}',0),"
              "('g1','{\"request_id\":\"request-1\",\"tool\":\"mail_send\"}',1),"
              "('g1','{\"request_id\":\"request-2\",\"tool\":\"send.review\"}',1),"
              "('g1','{\"request_id\":\"request-3\",\"tool\":\"draft_create\"}',1),"
              "('g2','{\"request_id\":null,\"tool\":\"mail_read\"}',0);"));
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(text("SELECT group_concat(kind,' ') FROM (SELECT kind FROM audit ORDER BY id)"),
              "owner read send owner write read");
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='audit_share'"), 1);
}

// A journal whose shares were never counted (written by the build before the counts): reopened, each share's count is
// that of its rows, the owner's over every grant; an append prunes a share an older program let grow past its limit to
// exactly its newest thousand; and what an older program writes and prunes, by its own rules, keeps every count right.
TEST_F(JournalTest, AnUncountedAuditIsCountedAndItsSharesStayExact) {
    without_flushes();
    // Rows of every kind under the shares whose counts differ from their rows, found either way round.
    const auto miscounted = [&] {
        return count(
            "SELECT count(*) FROM (SELECT * FROM (SELECT kind,CASE kind WHEN 'owner' THEN '' ELSE grant_id END,count(*) "
            "FROM audit GROUP BY 1,2 EXCEPT SELECT kind,grant_id,rows FROM audit_counts) UNION ALL SELECT * FROM "
            "(SELECT kind,grant_id,rows FROM audit_counts WHERE rows>0 EXCEPT SELECT kind,CASE kind WHEN 'owner' "
            "THEN '' ELSE grant_id END,count(*) FROM audit GROUP BY 1,2))");
    };
    // Another program's 5,000 reads of one agent, beside 500 of the owner's entries.
    const std::string kHeavy(64, 'e');
    ASSERT_TRUE(store::execute_batch(
        db(), "DROP TRIGGER audit_counted; DROP TRIGGER audit_uncounted; DROP TRIGGER audit_recounted; DROP TABLE "
              "audit_counts; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5500) INSERT INTO "
              "audit(grant_id,body,lasting,kind) SELECT CASE WHEN i%11=0 THEN 'g1' ELSE '" + kHeavy + "' END,"
              "json_object('agent_name','Heavy','grant_id','" + kHeavy + "','request_id',NULL,'status','ok',"
              "'target_ids',json_array(),'time','2026-03-01T09:00:00+00:00','tool','mail_read'),0,CASE WHEN i%11=0 "
              "THEN 'owner' ELSE 'read' END FROM n;"));
    ASSERT_NO_FATAL_FAILURE(reopen());
    without_flushes();
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    EXPECT_EQ(miscounted(), 0);
    EXPECT_EQ(count("SELECT rows FROM audit_counts WHERE kind='read' AND grant_id='" + kHeavy + "'"), 5000);
    EXPECT_EQ(count("SELECT rows FROM audit_counts WHERE kind='owner' AND grant_id=''"), 500);

    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405));
    // The 4,001 rows past the share go, a few batches with the append and the rest in the upkeep's turns.
    ASSERT_TRUE(append_agent_audit(db(), grant_named(kHeavy), AuditEntry{"mail_read", "ok", std::nullopt, {},
                                                                         AuditKind::Read}, at));
    EXPECT_LT(count("SELECT count(*) FROM audit WHERE kind='read' AND grant_id='" + kHeavy + "'"), 5000);
    for (int turns = 0;; ++turns) {
        ASSERT_LT(turns, 100);
        auto more = prune_agent_audit(db());
        ASSERT_TRUE(more);
        if (!*more) break;
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='read' AND grant_id='" + kHeavy + "'"), 1000);
    // Of the 5,000 reads made and the entry, the oldest 4,001 went: the oldest left is row 4,402, the 4,002nd read.
    EXPECT_EQ(count("SELECT min(id) FROM audit WHERE kind='read'"), 4402);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), 500);

    // An older program's entry (its kind the column's default) and its pruning of the reads by the column it knows.
    ASSERT_TRUE(store::execute_batch(db(), "INSERT INTO audit(grant_id,body) VALUES('g1','{}'); DELETE FROM audit "
                                           "WHERE lasting=0 AND id<=(SELECT id FROM audit WHERE lasting=0 ORDER BY id "
                                           "DESC LIMIT 1 OFFSET 500); UPDATE audit SET kind='read',grant_id='g1' "
                                           "WHERE id=(SELECT max(id) FROM audit WHERE kind='owner')"));
    EXPECT_EQ(miscounted(), 0);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(append_agent_audit(db(), grant_named("g1"), AuditEntry{"grant.update", "ok", std::nullopt, {}}, at));
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), 1000);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='write'"), 1);
    EXPECT_EQ(miscounted(), 0);
}

// Another program's share of a kind this one does not write ("archive", ahead of every kind of ours in the counts'
// order) is its own: the upkeep leaves it and prunes the shares behind it, and the turns end.
TEST_F(JournalTest, AShareOfAKindThisProgramDoesNotKnowStallsNoOtherShare) {
    without_flushes();
    const auto rows = [&](std::string_view kind, std::string_view grant, int n) {
        ASSERT_TRUE(store::execute_batch(
            db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(n) +
                      ") INSERT INTO audit(grant_id,body,lasting,kind) SELECT '" + std::string(grant) +
                      "','{}',1,'" + std::string(kind) + "' FROM n"));
    };
    rows("archive", "g1", 2000);
    rows("owner", "g1", 3000);
    rows("zeta", "g2", 1500);
    rows("read", "g2", 2500);
    int turns = 0;
    for (;; ++turns) {
        ASSERT_LT(turns, 200);
        auto more = prune_agent_audit(db());
        ASSERT_TRUE(more);
        if (!*more) break;
    }
    EXPECT_GT(turns, 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), kAuditRowsKept);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='read'"), kAuditRowsKept);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='archive'"), 2000);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='zeta'"), 1500);
    // An entry of the owner's beside them prunes only its own share.
    ASSERT_TRUE(append_agent_audit(db(), grant_named("g1"), AuditEntry{"grant.update", "ok", std::nullopt, {}},
                                   std::chrono::system_clock::time_point(std::chrono::seconds(1772357405))));
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), kAuditRowsKept);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='archive'"), 2000);
}

// An older program's prune, one statement deleting the 4,001 oldest reads of a share after its entry, in the
// entry's transaction: every deletion fires the count's trigger, so the statement keeps an undo journal of all the
// pages it changes, far past what stays in memory; it goes to a file midway, and the prune and the counts are whole.
TEST_F(JournalTest, AnOlderProgramsPruneOfThousandsInOneStatementKeepsTheCounts) {
    without_flushes();
    const std::string kHeavy(64, 'e');
    ASSERT_TRUE(store::execute_batch(
        db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) INSERT INTO "
              "audit(grant_id,body,lasting,kind) SELECT '" + kHeavy + "',json_object('agent_name','Heavy','grant_id','" +
              kHeavy + "','request_id',NULL,'status','ok','target_ids',json_array(),'time',"
              "'2026-03-01T09:00:00+00:00','tool','mail_read'),0,'read' FROM n;"));
    auto pruned = store::execute_batch(
        db(), "BEGIN DEFERRED; INSERT INTO audit(grant_id,body,lasting,kind) VALUES('" + kHeavy + "','{}',0,'read'); "
              "DELETE FROM audit WHERE kind='read' AND grant_id='" + kHeavy + "' AND id<=(SELECT id FROM audit WHERE "
              "kind='read' AND grant_id='" + kHeavy + "' ORDER BY id DESC LIMIT 1 OFFSET 1000); COMMIT;");
    ASSERT_TRUE(pruned) << store::to_string(pruned.error());
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='read'"), 1000);
    EXPECT_EQ(count("SELECT min(id) FROM audit WHERE kind='read'"), 4002);
    EXPECT_EQ(count("SELECT rows FROM audit_counts WHERE kind='read' AND grant_id='" + kHeavy + "'"), 1000);
}

// A journal of a million audit rows, written by another program or restored from a backup: half the owner's, half
// one agent's reads, over the storage limit. The first owner action and the agent's first call are recorded at once,
// listings walk their indexes, every turn of the upkeep is short, and once it is done the shares are back at their
// thousand and the journal admits calls again.
TEST_F(JournalTest, AMillionRowJournalAnswersAtOnceAndIsPrunedInShortTurns) {
    using Clock = std::chrono::steady_clock;
    without_flushes();
    constexpr int kRows = 1'000'000;
    ASSERT_EQ(testing::add_large_audit(db(), kRows / 2, kRows / 2, "reader"), std::nullopt);
    ASSERT_EQ(count("SELECT rows FROM audit_counts WHERE kind='owner' AND grant_id=''"), kRows / 2);
    EXPECT_EQ(begin_receipt(db(), "reader", "over-the-limit", "d").error(),
              contracts::protocol_core_error(texts::kStorageLimit));

    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772357405));
    const auto timed = [](auto&& work) {
        const auto start = Clock::now();
        work();
        return Clock::now() - start;
    };
    // Each well within a second, where a prune of either share sorted it whole for each batch of 32.
    EXPECT_LT(timed([&] {
                  ASSERT_TRUE(append_agent_audit(db(), grant_named("g-new"),
                                                 AuditEntry{"grant.create", "ok", std::nullopt, {}}, at));
              }),
              std::chrono::seconds(1));
    EXPECT_LT(timed([&] {
                  ASSERT_TRUE(append_agent_audit(db(), grant_named("reader"),
                                                 AuditEntry{"mail_read", "ok", std::nullopt, {}, AuditKind::Read}, at));
              }),
              std::chrono::seconds(1));
    for (const AuditQuery& query : {AuditQuery{}, AuditQuery{std::nullopt, AuditKind::Owner, std::nullopt},
                                    AuditQuery{std::nullopt, std::nullopt, std::string("g3")},
                                    AuditQuery{std::int64_t{500}, AuditKind::Read, std::string("reader")}}) {
        std::size_t listed = 0;
        EXPECT_LT(timed([&] {
                      auto entries = list_agent_audit(db(), query);
                      ASSERT_TRUE(entries);
                      listed = entries->size();
                  }),
                  std::chrono::seconds(1));
        EXPECT_GT(listed, 0U);
    }

    Clock::duration longest{};
    int turns = 0;
    for (bool more = true; more; ++turns) {
        ASSERT_LT(turns, kRows);
        const auto took = timed([&] {
            auto pruned = prune_agent_audit(db());
            ASSERT_TRUE(pruned);
            more = *pruned;
        });
        longest = std::max(longest, took);
    }
    EXPECT_LT(longest, std::chrono::seconds(1)) << turns << " turns";
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='owner'"), kAuditRowsKept);
    EXPECT_EQ(count("SELECT count(*) FROM audit WHERE kind='read' AND grant_id='reader'"), kAuditRowsKept);
    EXPECT_EQ(count("SELECT max(id) FROM audit WHERE kind='owner'"), kRows + 1);
    EXPECT_EQ(count("SELECT rows FROM audit_counts WHERE kind='owner' AND grant_id=''"), kAuditRowsKept);
    // The pages the pruning freed take new rows: calls are admitted again.
    EXPECT_TRUE(begin_receipt(db(), "reader", "after-the-upkeep", "d"));
}

TEST(AgentTime, FractionDigits) {
    using std::chrono::system_clock;
    const auto second = system_clock::time_point(std::chrono::seconds(1772357405));
    EXPECT_EQ(format_agent_time(second), "2026-03-01T09:30:05+00:00");
    EXPECT_EQ(format_agent_time(second + std::chrono::milliseconds(250)), "2026-03-01T09:30:05.250+00:00");
    EXPECT_EQ(format_agent_time(second + std::chrono::microseconds(250001)), "2026-03-01T09:30:05.250001+00:00");
    EXPECT_EQ(format_agent_time(second + std::chrono::nanoseconds(100)), "2026-03-01T09:30:05.000000100+00:00");
}

}  // namespace journal_test
}  // namespace quillpost::agents
