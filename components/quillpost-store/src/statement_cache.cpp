#include "statement_cache.hpp"

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::store::detail {

namespace {

// Enough for every fixed statement of a busy step; statements built from varying text (lists of ids) push the
// least recently used out.
constexpr std::size_t kKeptPerConnection = 128;

// A kept statement stays in its connection's cache while a caller has it (`out`), so that taking and returning it
// moves no memory: on a batch of messages each of its statements is taken and returned once per message.
struct Kept {
    std::string sql;
    sqlite3_stmt* statement;
    bool out = false;
};

struct ConnectionCache {
    std::list<Kept> order;  // most recently taken or kept first
    std::unordered_map<std::string_view, std::list<Kept>::iterator> by_sql;
};

// Keyed by connection. A connection is used by one thread at a time, but several connections share this table.
struct Caches {
    contracts::Mutex lock;
    std::unordered_map<sqlite3*, ConnectionCache> connections QUILLPOST_GUARDED_BY(lock);
};

Caches& caches() {
    static auto* table = new Caches();  // outlives every connection, closed ones at exit included
    return *table;
}

}  // namespace

StatementHandle take_cached_statement(sqlite3& db, std::string_view sql) noexcept {
    auto& table = caches();
    contracts::MutexLock guard(table.lock);
    auto connection = table.connections.find(&db);
    if (connection == table.connections.end()) return {};
    auto& cache = connection->second;
    auto found = cache.by_sql.find(sql);
    // One out already (a statement run while another of the same text steps): the caller prepares its own.
    if (found == cache.by_sql.end() || found->second->out) return {};
    found->second->out = true;
    cache.order.splice(cache.order.begin(), cache.order, found->second);
    return StatementHandle(found->second->statement, StatementFinalizer{.recycle = true});
}

StatementHandle keep_when_done(StatementHandle statement, std::string_view sql) noexcept {
    // Only a statement whose text is exactly what callers pass can be found again by it.
    const char* text = sqlite3_sql(statement.get());
    if (text == nullptr || std::string_view(text) != sql) return statement;
    return StatementHandle(statement.release(), StatementFinalizer{.recycle = true});
}

bool return_cached_statement(sqlite3_stmt* statement) noexcept {
    sqlite3_clear_bindings(statement);  // bound text and blobs point into the caller's memory
    sqlite3* db = sqlite3_db_handle(statement);
    const char* text = sqlite3_sql(statement);
    if (db == nullptr || text == nullptr) return false;
    try {
        auto& table = caches();
        contracts::MutexLock guard(table.lock);
        auto connection = table.connections.find(db);
        if (connection == table.connections.end()) return false;  // closing, or never tracked
        auto& cache = connection->second;
        const std::string_view sql(text);
        if (auto found = cache.by_sql.find(sql); found != cache.by_sql.end()) {
            if (found->second->statement != statement) return false;  // a copy prepared while the kept one was out
            found->second->out = false;
            return true;
        }
        cache.order.push_front(Kept{std::string(sql), statement});
        cache.by_sql.emplace(cache.order.front().sql, cache.order.begin());
        // The least recently used that no caller has goes; one that is out is finalized by its handle instead.
        for (auto oldest = cache.order.end(); cache.order.size() > kKeptPerConnection && oldest != cache.order.begin();) {
            --oldest;
            if (oldest->out) continue;
            cache.by_sql.erase(oldest->sql);
            sqlite3_finalize(oldest->statement);
            oldest = cache.order.erase(oldest);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void track_connection(sqlite3* db) noexcept {
    if (db == nullptr) return;
    try {
        auto& table = caches();
        contracts::MutexLock guard(table.lock);
        table.connections.try_emplace(db);
    } catch (...) {
        // Without an entry the connection simply prepares every statement anew.
    }
}

void forget_cached_statements(sqlite3* db) noexcept {
    if (db == nullptr) return;
    ConnectionCache dropped;
    {
        auto& table = caches();
        contracts::MutexLock guard(table.lock);
        auto connection = table.connections.find(db);
        if (connection == table.connections.end()) return;
        dropped = std::move(connection->second);
        table.connections.erase(connection);
    }
    // A statement still out is finalized by its handle: its return finds no cache for the connection.
    for (auto& kept : dropped.order) {
        if (!kept.out) sqlite3_finalize(kept.statement);
    }
}

}  // namespace quillpost::store::detail
