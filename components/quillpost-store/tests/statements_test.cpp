// Every SQL statement written in the store's sources, prepared against a freshly created schema, and each one that
// only reads run once on a small fixture. A statement that names a column or table the schema lacks fails here even when no
// other test reaches the function that holds it.
//
// The statements are found as the compiler sees them: string literals of src/ (adjacent literals joined) that
// begin with SELECT, INSERT, UPDATE, DELETE, WITH or REPLACE. A literal ending in a space, "(", "," or "=" is the
// head of a statement completed at run time; it may fail only for being incomplete. The migrations under
// src/schema/ run against the schema of their own version and are tested step by step elsewhere.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "schema_support.hpp"

namespace quillpost::store {
namespace statements_test {

namespace fs = std::filesystem;

struct Literal {
    std::string file;
    std::string text;
};

bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Decodes the escapes that occur in SQL text; any other escape keeps its character.
std::string unescape(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char next = body[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// The string literals of one C++ source, adjacent literals joined as the compiler joins them.
std::vector<std::string> string_literals(std::string_view src) {
    std::vector<std::string> found;
    std::optional<std::string> current;
    const auto close_current = [&] {
        if (current) found.push_back(std::move(*current));
        current.reset();
    };
    for (std::size_t i = 0; i < src.size();) {
        const char c = src[i];
        if (src.substr(i, 2) == "//") {
            i = std::min(src.find('\n', i), src.size());
        } else if (src.substr(i, 2) == "/*") {
            i = std::min(src.find("*/", i + 2), src.size()) + 2;
        } else if (c == '\'') {
            // A digit separator (600'000) is no character literal.
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1])) != 0 && i + 1 < src.size() &&
                std::isxdigit(static_cast<unsigned char>(src[i + 1])) != 0 && src.substr(i + 2, 1) != "'") {
                ++i;
                continue;
            }
            close_current();
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            i = j + 1;
        } else if (c == 'R' && src.substr(i + 1, 1) == "\"" && (i == 0 || !is_identifier_char(src[i - 1]))) {
            const std::size_t open = src.find('(', i);
            const std::string end = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t close = src.find(end, open);
            std::string body(src.substr(open + 1, close - open - 1));
            current = current ? *current + body : body;
            i = close + end.size();
        } else if (c == '"') {
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
            std::string body = unescape(src.substr(i + 1, j - i - 1));
            current = current ? *current + body : body;
            i = j + 1;
        } else {
            if (std::isspace(static_cast<unsigned char>(c)) == 0) close_current();
            ++i;
        }
    }
    close_current();
    return found;
}

bool starts_a_statement(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    for (std::string_view keyword : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "REPLACE"}) {
        if (text.starts_with(keyword) && text.size() > keyword.size() &&
            (text[keyword.size()] == ' ' || text[keyword.size()] == '(' || text[keyword.size()] == '\n'))
            return true;
    }
    return false;
}

bool is_statement_head(std::string_view text) {
    const char last = text.back();
    return last == ' ' || last == '\n' || last == '(' || last == ',' || last == '=';
}

std::vector<Literal> store_statements() {
    const fs::path sources = QUILLPOST_STORE_SOURCES;
    std::vector<Literal> statements;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
        const auto relative = fs::relative(entry.path(), sources).generic_string();
        if (relative.starts_with("schema/")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (auto& literal : string_literals(text.str()))
            if (starts_a_statement(literal)) statements.push_back({relative, std::move(literal)});
    }
    return statements;
}

// A few rows in the tables most look-ups read, each with id 1 so that a look-up given 1 for every parameter
// meets a row; JSON columns hold JSON of the shape the store writes.
constexpr std::string_view kFixture =
    "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at,capabilities_json) VALUES"
    " (1,'imap','A','a@example.org','#000000','{}',0,'{\"scheduling\":true}'),"
    " (2,'local','L','','#000000','{}',0,NULL);"
    "INSERT INTO account_profiles(id,name,icon,colour) VALUES(1,'P','i','#000000');"
    "INSERT INTO account_profile_members(profile_id,account_id) VALUES(1,1);"
    "INSERT INTO identities(id,account_id,email) VALUES(1,1,'a@example.org');"
    "INSERT INTO folders(id,account_id,parent_id,name,full_path,role,remote_id,is_virtual) VALUES"
    " (1,1,NULL,'Inbox','Inbox','inbox','i',0),(2,1,NULL,'Trash','Trash','trash','t',0),"
    " (3,1,1,'Work','Inbox/Work',NULL,'w',0);"
    "INSERT INTO blobs VALUES(x'aa',1,1,0,1,0);"
    "INSERT INTO threads(id,account_id) VALUES(1,1);"
    "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,thread_id,blob_hash,sidecar_json)"
    " VALUES(1,1,1,'m1',1,'[{\"name\":\"A\",\"email\":\"a@example.org\"}]',1,x'aa','{}'),"
    " (2,1,3,'m2',2,'[]',1,NULL,NULL);"
    "INSERT INTO message_folders(message_id,folder_id) VALUES(1,3);"
    "INSERT INTO calendars(id,account_id,name,colour,remote_id) VALUES(1,1,'C','#000000','c');"
    "INSERT INTO events(id,calendar_id,uid,start_utc,end_utc,remote_id,ical_blob_hash)"
    " VALUES(1,1,'u1',0,3600,'e1',x'aa');"
    "INSERT INTO task_lists(id,account_id,remote_id,name,sync_token) VALUES(1,1,'l','L','tok');"
    "INSERT INTO tasks(id,list_id,uid,remote_id,vtodo_blob_hash,title,status,data_json)"
    " VALUES(1,1,'t1','r1',x'aa','T','needs-action','{}');"
    "INSERT INTO addressbooks(id,account_id,name,remote_id) VALUES(1,1,'B','b');"
    "INSERT INTO contacts(id,addressbook_id,uid,remote_id,vcard_blob_hash) VALUES(1,1,'c1','r1',x'aa');"
    "INSERT INTO jobs(id,kind,state,source_json,target_json,created_at,updated_at)"
    " VALUES(1,'\"MoveMessages\"','queued','{\"account_id\":1}','{\"account_id\":1,\"folder_id\":3}',0,0);"
    "INSERT INTO local_ops(id,account_id,kind,payload_json,created_at,state)"
    " VALUES(1,1,'\"SetFlags\"','{\"message_id\":1,\"root\":\"1\"}',0,'pending');"
    "INSERT INTO notes(id,account_id,title,body,revision,created_at,updated_at) VALUES(1,1,'N','b',1,0,0);"
    "INSERT INTO settings(key,value_json) VALUES('mail.sort','\"date\"');";

// Tables a caller creates on its own connection before it runs the store's statements that read them.
constexpr std::string_view kCallerTables = "CREATE TEMP TABLE purge_tree(id INTEGER PRIMARY KEY);";

class StoreStatementsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::database_at(dir_.path() / "statements.db", kCurrentSchemaVersion);
        testing::exec(*db_, kCallerTables);
    }

    testing::TempDir dir_;
    ConnectionHandle db_;
};

struct Prepared {
    sqlite3_stmt* statement = nullptr;
    ~Prepared() { sqlite3_finalize(statement); }
};

// Prepares each statement of the literal and runs each that only reads once, every parameter bound to 1. Writes
// are prepared only: run with made-up values they would fail for the values (constraints, full-text index
// commands that need the indexed row's text), not for the statement.
std::string run_once(sqlite3& db, std::string_view sql) {
    std::string failure;
    const char* rest = sql.data();
    const char* const end = sql.data() + sql.size();
    while (failure.empty() && rest < end) {
        Prepared prepared;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(&db, rest, static_cast<int>(end - rest), &prepared.statement, &tail) != SQLITE_OK) {
            failure = sqlite3_errmsg(&db);
            break;
        }
        rest = tail;
        if (prepared.statement == nullptr || sqlite3_stmt_readonly(prepared.statement) == 0) continue;
        for (int i = 1; i <= sqlite3_bind_parameter_count(prepared.statement); ++i)
            sqlite3_bind_int64(prepared.statement, i, 1);
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = sqlite3_step(prepared.statement);
        if (rc != SQLITE_DONE) failure = sqlite3_errmsg(&db);
    }
    return failure;
}

TEST(StoreStatementSources, LiteralsAreReadAsTheCompilerJoinsThem) {
    const auto literals = string_literals(
        "auto a = \"SELECT a \" // \"not this\"\n  \"FROM t\"; /* \"nor this\" */ int n = 600'000; char q = '\"';\n"
        "auto b = R\"sql(SELECT \"x\" FROM t)sql\"; auto c = \"a\\\"b\";");
    EXPECT_EQ(literals, (std::vector<std::string>{"SELECT a FROM t", "SELECT \"x\" FROM t", "a\"b"}));
}

TEST_F(StoreStatementsTest, EveryStatementPreparesAndRunsOnTheCurrentSchema) {
    const auto statements = store_statements();
    // Far fewer would mean the sources were not found or not read.
    ASSERT_GT(statements.size(), 100u);
    testing::exec(*db_, kFixture);
    for (const auto& [file, sql] : statements) {
        const std::string failure = run_once(*db_, sql);
        if (failure.empty()) continue;
        if (is_statement_head(sql) && failure == "incomplete input") continue;
        ADD_FAILURE() << file << ": " << failure << "\n  " << sql;
    }
}

}  // namespace statements_test
}  // namespace quillpost::store
