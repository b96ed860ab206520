#pragma once
// A store at the current schema in a temporary folder, with a few builders of accounts, folders and messages.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connections.hpp"
#include "../schema_support.hpp"
#include "quillpost/store/store.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store::testing {

class StoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(template_database(), dir_.path() / kDatabaseFileName);
        open_connections();
    }

    // Closes the store's connections and the side connection, as a program that stops does: once no connection is
    // left, the next opening recovers whatever a process killed meanwhile left in the write-ahead log.
    void close_connections() {
        store_.reset();
        db_.reset();
    }
    void open_connections() {
        auto opened = Store::open_pools(dir_.path(), std::make_shared<WriterQueue>());
        ASSERT_TRUE(opened) << to_string(opened.error());
        store_ = std::move(*opened);
        auto db = open_connection(dir_.path() / kDatabaseFileName);
        ASSERT_TRUE(db);
        db_ = std::move(*db);
        ASSERT_TRUE(store_connection_init(*db_));
    }

    // A side connection for arranging rows and checking them, outside the store's pools.
    sqlite3& db() { return *db_; }
    Store& store() { return *store_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // Closes the store's pools and opens the same file again, as a restart of the program does.
    void reopen_store() {
        store_.reset();
        auto opened = Store::open_pools(dir_.path(), std::make_shared<WriterQueue>());
        ASSERT_TRUE(opened) << to_string(opened.error());
        store_ = std::move(*opened);
    }

    std::int64_t add_account(std::string_view kind = "imap") {
        run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
            "VALUES(?1,'A','a@example.org','#123456','{}',0)",
            {kind});
        return last_id();
    }
    std::int64_t add_folder(std::int64_t account, std::optional<std::string_view> role = std::nullopt,
                            bool is_virtual = false, std::optional<std::string> remote_id = std::nullopt) {
        const std::string name = "f" + std::to_string(++folders_);
        run("INSERT INTO folders(account_id,name,full_path,role,is_virtual,remote_id) VALUES(?1,?2,?2,?3,?4,?5)",
            {account, name, role.has_value() ? SqlParam(*role) : SqlParam(std::nullopt), is_virtual ? 1 : 0,
             remote_id ? SqlParam(*remote_id) : SqlParam(std::nullopt)});
        return last_id();
    }

    void run(std::string_view sql, std::initializer_list<SqlParam> params = {}) {
        auto done = run_statement(*db_, sql, params);
        ASSERT_TRUE(done) << sql << ": " << to_string(done.error());
    }
    std::int64_t last_id() { return count(*db_, "SELECT last_insert_rowid()"); }
    std::int64_t value(std::string_view sql) { return count(*db_, sql); }

  private:
    // Migrating a database takes a few hundred milliseconds of flushes; every test copies one made once.
    static const std::filesystem::path& template_database() {
        static TempDir folder;
        static const std::filesystem::path file = [] {
            auto path = folder.path() / kDatabaseFileName;
            {
                auto db = database_at(path, kCurrentSchemaVersion);
                exec(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
                exec(*db, "PRAGMA journal_mode=DELETE");
            }
            return path;
        }();
        return file;
    }

    TempDir dir_;
    std::shared_ptr<Store> store_;
    ConnectionHandle db_;
    int folders_ = 0;
};

}  // namespace quillpost::store::testing
