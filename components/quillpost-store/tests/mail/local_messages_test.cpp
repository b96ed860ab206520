#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/contracts/texts.hpp"

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "message_builders.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/texts.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store::testing {
namespace local_messages_test {

using contracts::LocalId;

class LocalMessagesTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        auto local = ensure_local_account(store(), {});
        ASSERT_TRUE(local);
        account_ = *local;
        inbox_ = value("SELECT id FROM folders WHERE role='inbox'");
        archive_ = value("SELECT id FROM folders WHERE role='archive'");
    }
    static MessageProjection projection(std::string_view raw) {
        MessageProjection p;
        p.raw.assign(raw.begin(), raw.end());
        p.fingerprint = contracts::Fingerprint::of(raw);
        p.received_at = contracts::DateTime::from_unix(1'700'000'000, 0);
        return p;
    }
    std::expected<FolderImport, StoreError> import(std::int64_t folder, std::string_view raw) {
        MessageEnvelope envelope;
        envelope.subject = "Imported";
        return import_message_into_folder(store(), LocalId(folder), projection(raw), envelope,
                                          records::SearchDocument{"Imported", "", "", "", ""});
    }

    LocalId account_;
    std::int64_t inbox_ = 0;
    std::int64_t archive_ = 0;
};

TEST_F(LocalMessagesTest, ImportingTheSameBytesTwiceKeepsOneMessageAndOneReference) {
    auto first = import(inbox_, "From: a\r\n\r\nbody");
    ASSERT_TRUE(first) << to_string(first.error());
    auto second = import(inbox_, "From: a\r\n\r\nbody");
    ASSERT_TRUE(second);
    EXPECT_EQ(first->remote_id, second->remote_id);
    EXPECT_FALSE(first->already_present);
    EXPECT_TRUE(second->already_present);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(value("SELECT refcount FROM blobs"), 1);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 1);
    expect_blob_refs_match_holders(db());

    ASSERT_TRUE(import(archive_, "From: a\r\n\r\nbody"));  // another folder holds its own copy
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 2);
    expect_blob_refs_match_holders(db());

    MessageEnvelope envelope;
    auto mismatch = import_message_into_folder(store(), LocalId(inbox_), [] {
        auto p = projection("bytes");
        p.fingerprint = contracts::Fingerprint::of(std::string_view("other"));
        return p;
    }(), envelope, {});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(), contracts::kMimeFingerprintMismatch);
    const auto outbox = value("SELECT id FROM folders WHERE role='outbox'");
    run("UPDATE folders SET is_virtual=1 WHERE id=?1", {outbox});
    auto into_virtual = import(outbox, "x");
    ASSERT_FALSE(into_virtual);
    EXPECT_EQ(into_virtual.error().text(), texts::kImportIntoVirtualFolder);
    expect_blob_refs_match_holders(db());
}

TEST_F(LocalMessagesTest, KeywordsAreASortedSet) {
    auto remote = import(inbox_, "k");
    ASSERT_TRUE(remote);
    const LocalId id(std::stoll(remote->remote_id));
    const std::vector<std::string> add{"$b", "$a", "$b", "$c"};
    const std::vector<std::string> remove{"$c"};
    ASSERT_TRUE(set_message_keywords(store(), id, add, remove));
    EXPECT_EQ(text(db(), "SELECT keywords_json FROM messages"), "[\"$a\",\"$b\"]");
    EXPECT_EQ(set_message_keywords(store(), LocalId(999999), add, remove).error().kind(), StoreErrorKind::NotFound);
}

TEST_F(LocalMessagesTest, SourceDeletionNeedsAVerifiedItemOfAnActiveMove) {
    auto remote = import(inbox_, "moving");
    ASSERT_TRUE(remote);
    const LocalId id(std::stoll(remote->remote_id));
    contracts::TransferSource source;
    source.id = id;
    source.remote = contracts::RemoteRef{account_, remote->remote_id, std::nullopt};
    source.folder_id = LocalId(inbox_);
    records::TransferPlan plan{1, contracts::RemoteRef{account_, "archive", std::nullopt}, {source}};
    run("INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES("
        "'\"MoveMessages\"','{}','{}',?1,'running',0,0)",
        {records::serialize_transfer_plan(plan)});
    const LocalId job(last_id());
    run("INSERT INTO job_items(job_id,seq,kind,local_id,state,fingerprint) SELECT ?1,0,'message',id,'imported',blob_hash "
        "FROM messages",
        {job});
    run("UPDATE messages SET in_flight_job_id=?1", {job});

    auto early = delete_transfer_source(store(), job, 0);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), texts::kSourceDeletionNeedsVerifiedMove);
    auto held = delete_moved_source_message(store(), id, std::nullopt);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().text(), texts::kMessageInTransfer);
    EXPECT_EQ(delete_transfer_source(store(), job, 1).error().kind(), StoreErrorKind::NotFound);

    run("UPDATE job_items SET state='verified'");
    announced();
    ASSERT_TRUE(delete_transfer_source(store(), job, 0));
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 0);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].action, ChangeAction::Removed);
    // The message gave its reference back; the journal row still holds the staged copy.
    EXPECT_EQ(value("SELECT refcount FROM blobs"), 0);
    run("UPDATE blobs SET refcount=1");
    expect_blob_refs_match_holders(db());
}

TEST_F(LocalMessagesTest, ADeletionOfManyIsDoneWholeOrNotAtAll) {
    // 1,202 messages across two folders; the last one (the highest identifier) is held by a transfer.
    const std::size_t count = 1'202;
    std::vector<MessageImport> batch;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string raw = "Subject: " + std::to_string(i) + "\r\n\r\nbody";
        batch.push_back(MessageImport{projection(raw), {}, records::SearchDocument{"m", "", "", "", ""}});
    }
    const auto half = std::span<const MessageImport>(batch).subspan(0, count / 2);
    const auto rest = std::span<const MessageImport>(batch).subspan(count / 2);
    auto first = import_messages_into_folder(store(), LocalId(inbox_), half);
    auto second = import_messages_into_folder(store(), LocalId(archive_), rest);
    ASSERT_TRUE(first && second);
    std::vector<LocalId> ids;
    for (const auto* remotes : {&*first, &*second})
        for (const auto& remote : *remotes) ids.push_back(LocalId(std::stoll(remote)));
    run("INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES("
        "'\"MoveMessages\"','{}','{}','{}','running',0,0)");
    run("UPDATE messages SET in_flight_job_id=?1 WHERE id=?2", {last_id(), ids.back()});
    announced();

    // The one refused message keeps them all: nothing of the deletion is done, nothing announced.
    auto refused = delete_local_messages(store(), ids);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kMessageInTransfer);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), static_cast<std::int64_t>(count));
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), static_cast<std::int64_t>(count));
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount>0"), static_cast<std::int64_t>(count));
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)),
              static_cast<std::int64_t>(count / 2));
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(archive_)),
              static_cast<std::int64_t>(count - count / 2));
    expect_blob_refs_match_holders(db());
    EXPECT_TRUE(announced().empty());

    // Once free, the whole deletion (identifiers repeated, in any order) goes in one, announced by folder.
    run("UPDATE messages SET in_flight_job_id=NULL");
    std::vector<LocalId> again(ids.rbegin(), ids.rend());
    again.push_back(ids.front());
    ASSERT_TRUE(delete_local_messages(store(), again));
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount>0"), 0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(archive_)), 0);
    expect_blob_refs_match_holders(db());
    std::size_t announced_ids = 0;
    const auto changes = announced();
    EXPECT_EQ(changes.size(), 2u) << "one change a folder";
    for (const auto& change : changes) {
        EXPECT_EQ(change.action, ChangeAction::Removed);
        announced_ids += change.ids.size();
    }
    EXPECT_EQ(announced_ids, count);
    EXPECT_EQ(delete_local_messages(store(), std::vector<LocalId>{ids.front()}).error().kind(),
              StoreErrorKind::NotFound);
}

}  // namespace local_messages_test
}  // namespace quillpost::store::testing
