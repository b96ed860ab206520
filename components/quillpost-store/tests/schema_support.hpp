#pragma once
// Databases at a chosen schema version, made the way store opening makes them.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "connections.hpp"
#include "quillpost/store/migrations.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "support.hpp"

namespace quillpost::store::testing {

// A migration connection on a new file, created at version 1 and migrated up to `version`.
inline ConnectionHandle database_at(const std::filesystem::path& file, std::int64_t version,
                                    const MigrationHooks& hooks = default_migration_hooks()) {
    auto db = open_test_db(file);
    EXPECT_TRUE(store_connection_init(*db));
    auto created = create_schema(*db);
    EXPECT_TRUE(created) << to_string(created.error());
    for (std::int64_t step = 2; step <= version; ++step) {
        auto done = run_migration_step(*db, static_cast<int>(step), hooks);
        EXPECT_TRUE(done) << "step " << step << ": " << to_string(done.error());
    }
    return db;
}

inline std::int64_t count(sqlite3& db, std::string_view sql) {
    auto value = query_value<std::int64_t>(db, sql, {});
    EXPECT_TRUE(value) << sql << ": " << to_string(value.error());
    return value.value_or(-1);
}

inline std::string text(sqlite3& db, std::string_view sql) {
    auto value = query_value<std::string>(db, sql, {});
    EXPECT_TRUE(value) << sql << ": " << to_string(value.error());
    return value.value_or("");
}

// Every schema object, one per line, in name order.
inline std::string schema_dump(sqlite3& db) {
    auto rows = query_rows(db,
                           "SELECT type||' '||name||' '||tbl_name||': '||coalesce(sql,'') FROM sqlite_master "
                           "ORDER BY name",
                           {}, [](const Row& row) { return row.get<std::string>(0); });
    EXPECT_TRUE(rows);
    std::string dump;
    for (const auto& line : rows.value_or(std::vector<std::string>{})) dump += line + "\n";
    return dump;
}

}  // namespace quillpost::store::testing
