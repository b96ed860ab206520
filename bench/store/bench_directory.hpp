#pragma once
// A freshly opened store in a temporary folder of its own, removed afterwards unless QUILLPOST_BENCH_KEEP is set.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::bench {

struct BenchDirectory {
    std::filesystem::path dir;
    std::shared_ptr<store::Store> store;
    bool kept = false;

    explicit BenchDirectory(std::string_view name)
        : BenchDirectory(std::filesystem::temp_directory_path() /
                             ("quillpost-bench-" + std::string(name) + "-" + std::to_string(std::random_device{}())),
                         false) {}
    // `folder` is opened (and brought up to date) if it holds a store, else made; `keep` leaves it after the run.
    BenchDirectory(std::filesystem::path folder, bool keep) : dir(std::move(folder)), kept(keep) {
        std::filesystem::create_directories(dir);
        auto opened = store::open_store(std::filesystem::canonical(dir));
        if (!opened) std::abort();
        store = *opened;
    }
    ~BenchDirectory() {
        store.reset();
        if (kept || std::getenv("QUILLPOST_BENCH_KEEP")) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
};

// The rows a bench's mailbox starts from, written on the writer's connection inside the caller's transaction: an
// account of `kind`, and a folder of it (with its role, if any, and its name as its path and server id unless given).
inline std::int64_t add_bench_account(sqlite3& db, std::string_view kind) {
    (void)store::run_statement(db,
                               "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                               "VALUES(?1,'A','a@example.org','#123456','{}',0)",
                               {std::string(kind)});
    return *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
}
inline std::int64_t add_bench_folder(sqlite3& db, std::int64_t account, std::string_view name,
                                     std::string_view role = {}, std::string_view remote_id = {}) {
    (void)store::run_statement(
        db, "INSERT INTO folders(account_id,name,full_path,role,remote_id) VALUES(?1,?2,?2,nullif(?3,''),?4)",
        {account, std::string(name), std::string(role), std::string(remote_id.empty() ? name : remote_id)});
    return *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
}

}  // namespace quillpost::bench
