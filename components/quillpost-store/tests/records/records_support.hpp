/*
 * Supplies the record tests with a database at the current schema version in its own temporary
 * directory, plus short builders for hashes and remote references. The database starts without
 * accounts or blobs from this class, so a test adds an account before the rows that refer to it.
 * Values built from the same fill or id compare equal, which lets tests state expected results
 * directly.
 */
#pragma once
// A version-27 database with the few rows the stored-record tests hang their rows on, and small builders.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../schema_support.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/migrations.hpp"

namespace quillpost::store::records::testing {

using store::testing::TempDir;

inline contracts::Fingerprint digest(std::uint8_t fill) {
    contracts::Fingerprint f;
    f.bytes.fill(fill);
    return f;
}

inline contracts::RemoteRef remote(std::int64_t account, std::string id,
                                   std::optional<std::string> rev = std::nullopt) {
    return contracts::RemoteRef{contracts::LocalId(account), std::move(id), std::move(rev)};
}

// The JSON text of `digest(fill)`.
inline std::string digest_json(std::uint8_t fill) {
    // Gives 32 numbers separated by commas, so a fill of 1 starts `[1,1,`; the first gets no
    // comma.
    std::string text = "[";
    for (int i = 0; i < 32; ++i) text += (i ? "," : "") + std::to_string(fill);
    return text + "]";
}

class StoredDatabase {
  public:
    StoredDatabase() : db_(store::testing::database_at(dir_.path() / "quillpost.db", kCurrentSchemaVersion)) {}

    sqlite3& db() { return *db_; }

    void exec(std::string_view sql) { store::testing::exec(*db_, sql); }

    void add_account(std::int64_t id, std::string_view kind = "imap") {
        auto done = run_statement(*db_,
                                  "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at) "
                                  "VALUES(?1,?2,'A','a@example.com','#E1190E','{}',0)",
                                  {id, kind});
        // A failed assertion leaves this helper only; the calling test continues.
        ASSERT_TRUE(done) << to_string(done.error());
    }

    void add_blob(std::uint8_t fill) {
        auto done = run_statement(
            *db_, "INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES(?1,1,1,0,0)", {digest(fill)});
        ASSERT_TRUE(done) << to_string(done.error());
    }

  private:
    // Must stay before the connection: members are built in this order and destroyed in reverse,
    // so the database closes first.
    TempDir dir_;
    ConnectionHandle db_;
};

inline std::string error_text(const StoreError& error) {
    return to_string(error);
}

}  // namespace quillpost::store::records::testing
