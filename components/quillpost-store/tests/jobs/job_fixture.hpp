#pragma once
// Two mail accounts with folders and messages, for the job and transfer tests.

#include <string>
#include <vector>

#include "../accounts/account_fixture.hpp"
#include "../mail/blob_ledger.hpp"
#include "../mail/message_builders.hpp"

namespace quillpost::store::testing {

class JobFixture : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        source_account_ = add_account("imap");
        target_account_ = add_account("imap");
        inbox_ = add_folder(source_account_, "inbox", false, "INBOX");
        archive_ = add_folder(target_account_, std::nullopt, false, "Archive");
    }

    // A message of the source inbox whose raw MIME is `raw`, known to the server as `remote_id`.
    contracts::LocalId add_message(std::string raw, std::string remote_id, std::int64_t account = 0,
                                   std::int64_t folder = 0) {
        TestMessage m;
        m.raw = std::move(raw);
        m.remote_id = std::move(remote_id);
        auto id = insert_test_message(db(), account ? account : source_account_, folder ? folder : inbox_, m);
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(contracts::LocalId(0));
    }

    // The English of a text column, which keeps a catalogued text's id beside it as JSON (contracts::text_column).
    static std::string words(std::string_view column) {
        const std::string c(column);
        return "(CASE WHEN json_valid(" + c + ") THEN json_extract(" + c + ",'$.words') ELSE " + c + " END)";
    }
    std::string job_text(contracts::LocalId job, std::string_view expression) {
        return text(db(), "SELECT " + std::string(expression) + " FROM jobs WHERE id=" + std::to_string(job.value()));
    }
    // "state/total/done/failed/skipped" of the job.
    std::string counts(contracts::LocalId job) {
        return job_text(job, "state||'/'||total||'/'||done||'/'||failed||'/'||skipped");
    }
    // "state|reason|last_error|attempts|target_remote_id" of one item, NULLs shown as "-".
    std::string item(contracts::LocalId job, int seq) {
        return text(db(), "SELECT state||'|'||coalesce(reason,'-')||'|'||coalesce(" + words("last_error") + ",'-')||'|'||attempts||'|'||"
                          "coalesce(target_remote_id,'-') FROM job_items WHERE job_id=" +
                              std::to_string(job.value()) + " AND seq=" + std::to_string(seq));
    }

    std::int64_t source_account_ = 0;
    std::int64_t target_account_ = 0;
    std::int64_t inbox_ = 0;
    std::int64_t archive_ = 0;
};

// The error's kind and text, or "ok".
template <class T>
std::string outcome(const std::expected<T, StoreError>& result) {
    if (result) return "ok";
    return std::string(to_string(result.error().kind())) + ": " + std::string(result.error().text());
}

}  // namespace quillpost::store::testing
