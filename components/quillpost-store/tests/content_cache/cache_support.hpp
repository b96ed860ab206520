#pragma once
// A store with one IMAP account and its inbox, and builders of cached and uncached messages for the content
// cache's tests. Failures of single statements are injected with triggers that abort them.

#include <string>

#include "../mail/message_builders.hpp"
#include "file_lock.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store::testing {

class ContentCacheFixture : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox");
    }

    // A message whose body is cached: `raw` is its blob (counted against the budget when one is in force) and
    // `used_at` its last use.
    std::int64_t add_cached(const std::string& raw, std::int64_t used_at, std::int64_t account = 0,
                            std::int64_t folder = 0) {
        TestMessage message{.raw = raw, .remote_id = "r" + std::to_string(++serial_)};
        auto id = insert_test_message(db(), account ? account : account_, folder ? folder : inbox_, message);
        EXPECT_TRUE(id) << to_string(id.error());
        run("INSERT OR IGNORE INTO mobile_cache_blobs(hash) SELECT blob_hash FROM messages WHERE id=?1", {*id});
        run("INSERT INTO content_access(message_id,used_at) VALUES(?1,?2)", {*id, used_at});
        return id->value();
    }
    // A header row waiting for its body of `size` bytes, under the server id "u" + serial.
    std::int64_t add_uncached(std::int64_t size, std::int64_t account = 0) {
        TestMessage message{.raw = "placeholder-" + std::to_string(++serial_),
                            .remote_id = "u" + std::to_string(serial_)};
        auto id = insert_test_message(db(), account ? account : account_, inbox_, message);
        EXPECT_TRUE(id) << to_string(id.error());
        run("UPDATE blobs SET refcount=0 WHERE hash=(SELECT blob_hash FROM messages WHERE id=?1)", {*id});
        run("UPDATE messages SET body_cached=0,blob_hash=NULL,fingerprint=NULL,size=?2 WHERE id=?1", {*id, size});
        run("DELETE FROM blobs WHERE refcount=0");
        return id->value();
    }
    void set_desktop_budget(std::int64_t bytes) {
        run("INSERT INTO desktop_content_policy(id,mail_cache_bytes) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET "
            "mail_cache_bytes=excluded.mail_cache_bytes",
            {bytes});
    }
    // Makes every statement of that kind on that table fail until the returned name is dropped.
    void fail_on(std::string_view event, std::string_view table) {
        run("CREATE TRIGGER injected_failure BEFORE " + std::string(event) + " ON " + std::string(table) +
            " BEGIN SELECT RAISE(ABORT,'injected failure'); END");
    }
    void stop_failing() { run("DROP TRIGGER IF EXISTS injected_failure"); }

    bool staging_lock_free() {
        auto lock = detail::FileLock::acquire(dir() / kContentStagingLockName, detail::FileLock::Wait::Try);
        return lock.has_value();
    }
    std::int64_t staged_rows() { return value("SELECT count(*) FROM cache_staging"); }
    std::int64_t references() { return value("SELECT coalesce(sum(refcount),0) FROM blobs"); }
    std::int64_t usage() { return value("SELECT bytes FROM content_usage WHERE id=1"); }

    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
    int serial_ = 0;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quillpost::store::testing
