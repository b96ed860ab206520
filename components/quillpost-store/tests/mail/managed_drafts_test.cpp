#include "quillpost/store/mail/managed_drafts.hpp"

#include "connections.hpp"
#include "message_builders.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace managed_drafts_test {

using contracts::LocalId;

class ManagedDraftsTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        folder_ = add_folder(account_, "drafts");
        auto id = insert_test_message(db(), account_, folder_, TestMessage{.subject = "Re: Plan", .received = 1000});
        ASSERT_TRUE(id);
        message_ = *id;
    }
    LocalId message_;
    std::int64_t account_ = 0;
    std::int64_t folder_ = 0;
};

TEST_F(ManagedDraftsTest, OnlyEditableManagedDraftsAreRead) {
    struct Case {
        const char* name;
        const char* draft_json;  // the sidecar's `draft` member, or null for none
        int draft_flag;
        int deleted;
        std::optional<std::string_view> conflict;
        bool storage_error;
    };
    const Case cases[] = {
        {"editable", R"({"version":1,"revision":4})", 1, 0, std::nullopt, false},
        {"no draft member", nullptr, 1, 0, texts::kNotManagedDraft, false},
        {"version 2", R"({"version":2,"revision":4})", 1, 0, texts::kDraftNotEditable, false},
        {"revision 0", R"({"version":1,"revision":0})", 1, 0, texts::kDraftNotEditable, false},
        {"deleted", R"({"version":1,"revision":4})", 1, 1, texts::kDraftNotEditable, false},
        {"flag cleared", R"({"version":1,"revision":4})", 0, 0, texts::kDraftNotEditable, false},
        {"version 300", R"({"version":300,"revision":4})", 1, 0, std::nullopt, true},
        {"text revision", R"({"version":1,"revision":"4"})", 1, 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("UPDATE messages SET draft=?2,deleted=?3,sidecar_json=CASE WHEN ?4 IS NULL THEN "
            "json_remove(sidecar_json,'$.draft') ELSE json_set(sidecar_json,'$.draft',json(?4)) END WHERE id=?1",
            {message_, c.draft_flag, c.deleted, c.draft_json ? SqlParam(c.draft_json) : SqlParam(std::nullopt)});
        auto connection = open_read_connection(store());
        ASSERT_TRUE(connection);
        auto draft = read_managed_draft(**connection, message_);
        if (c.storage_error) {
            ASSERT_FALSE(draft);
            EXPECT_EQ(draft.error().kind(), StoreErrorKind::Sql);
        } else if (c.conflict) {
            ASSERT_FALSE(draft);
            EXPECT_EQ(draft.error().text(), *c.conflict);
        } else {
            ASSERT_TRUE(draft) << to_string(draft.error());
            EXPECT_EQ(draft->revision, 4u);
            EXPECT_EQ(draft->record.folder_id, LocalId(folder_));
        }
    }
    auto connection = open_read_connection(store());
    auto missing = read_managed_draft(**connection, LocalId(999));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(ManagedDraftsTest, ContentUpdateKeepsTheThreadsNewestTime) {
    const auto thread = value("SELECT thread_id FROM messages WHERE id=" + std::to_string(message_.value()));
    run("UPDATE threads SET newest_at=5000 WHERE id=?1", {thread});
    MessageEnvelope parsed;
    parsed.subject = "RE: ÉTÉ Plans";
    parsed.snippet = "new";
    const auto fingerprint = contracts::Fingerprint::of(std::string_view("new content"));
    ASSERT_TRUE(add_blob_reference(db(), fingerprint, 11));
    const auto update = [&](std::int64_t received) {
        auto done = update_message_content(db(), message_, fingerprint,
                                           StoredContent{11, contracts::DateTime::from_unix(received)}, parsed);
        ASSERT_TRUE(done) << to_string(done.error());
    };
    update(2000);
    EXPECT_EQ(value("SELECT newest_at FROM threads WHERE id=" + std::to_string(thread)), 5000);
    EXPECT_EQ(text(db(), "SELECT subject_norm FROM threads WHERE id=" + std::to_string(thread)), "re: été plans");
    update(6000);
    EXPECT_EQ(value("SELECT newest_at FROM threads WHERE id=" + std::to_string(thread)), 6000);
    EXPECT_EQ(value("SELECT blob_hash=fingerprint AND body_cached=1 AND sent_at IS NULL AND size=11 FROM messages"),
              1);
    EXPECT_TRUE(update_message_content(db(), LocalId(999), fingerprint, StoredContent{1, {}}, parsed));
}

}  // namespace managed_drafts_test
}  // namespace quillpost::store::testing
