#pragma once
// Small fixtures shared by the store's tests: a temporary folder and a database in it.

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store::testing {

class TempDir {
  public:
    TempDir() {
        auto& random = contracts::system_random();
        path_ = std::filesystem::temp_directory_path() / ("quillpost-store-test-" + std::to_string(random.next_u64()) +
                                                          "-" + std::to_string(random.next_u64()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline ConnectionHandle open_test_db(const std::filesystem::path& file) {
    auto db = open_connection(file);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

inline void exec(sqlite3& db, std::string_view sql) {
    auto done = execute_batch(db, sql);
    ASSERT_TRUE(done.has_value()) << to_string(done.error());
}

}  // namespace quillpost::store::testing
