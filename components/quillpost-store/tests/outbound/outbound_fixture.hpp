#pragma once
// An IMAP account with its Drafts, Sent and Trash folders on a real store, and builders of queued operations and
// managed drafts for the offline-queue tests.

#include <memory>
#include <string>

#include "../accounts/account_fixture.hpp"
#include "../mail/message_builders.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "records/enum_columns.hpp"

namespace quillpost::store::testing {

class OutboundFixture : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        account_ = add_account("imap");
        run("INSERT INTO identities(account_id,email,is_default) VALUES(?1,'me@example.org',1)", {account_});
        drafts_ = add_folder(account_, "drafts", false, "Drafts");
        sent_ = add_folder(account_, "sent", false, "Sent");
        trash_ = add_folder(account_, "trash", false, "Trash");
        inbox_ = add_folder(account_, "inbox", false, "INBOX");
    }

    contracts::LocalId account() const { return contracts::LocalId(account_); }
    std::shared_ptr<Store> handle() { return std::shared_ptr<Store>(&store(), [](Store*) {}); }
    OutboundGuard guard() {
        auto locked = lock_account_outbound(handle(), account());
        EXPECT_TRUE(locked) << to_string(locked.error());
        return std::move(*locked);
    }

    // A queued row written as a queueing path would, with its payload text as given.
    std::int64_t queue(contracts::LocalOpKind kind, std::string_view payload, std::string_view state = "pending",
                       std::int64_t attempts = 0) {
        run("INSERT INTO local_ops(account_id,kind,payload_json,state,attempts,created_at) "
            "VALUES(?1,?2,?3,?4,?5,1700000000)",
            {account_, records::serialize_local_op_kind(kind), payload, state, attempts});
        return last_id();
    }

    // A managed draft of revision `revision` in the Drafts folder; `remote_id` is its server copy, if uploaded.
    contracts::LocalId managed_draft(std::optional<std::string> remote_id, std::uint32_t revision = 1,
                                     std::string raw = "draft bytes") {
        auto id = insert_test_message(db(), account_, drafts_,
                                      TestMessage{.subject = "Plan", .from_name = "Me",
                                                  .from_email = "me@example.org", .raw = std::move(raw)});
        EXPECT_TRUE(id);
        run("UPDATE messages SET draft=1,seen=1,remote_id=?2,sidecar_json=json_set(sidecar_json,'$.draft',"
            "json_object('version',1,'revision',?3)) WHERE id=?1",
            {*id, remote_id ? SqlParam(*remote_id) : SqlParam(std::nullopt), static_cast<std::int64_t>(revision)});
        return *id;
    }

    // One more reference on stored bytes, as a queued operation holds it.
    contracts::Fingerprint retained(std::string_view bytes) {
        const auto address = contracts::Fingerprint::of(bytes);
        EXPECT_TRUE(add_blob_reference(db(), address, bytes.size()));
        return address;
    }
    std::int64_t refcount(const contracts::Fingerprint& address) {
        auto count = query_value<std::int64_t>(db(), "SELECT coalesce((SELECT refcount FROM blobs WHERE hash=?1),0)",
                                               {address});
        EXPECT_TRUE(count);
        return count.value_or(-1);
    }
    std::string op_state(std::int64_t id) { return text_of("SELECT state FROM local_ops WHERE id=?1", id); }
    // The English of the stored reason, and the id of its text (empty for a server's words).
    std::string op_error(std::int64_t id) {
        return contracts::text_from_column(text_of("SELECT coalesce(last_error,'') FROM local_ops WHERE id=?1", id))
            .english();
    }
    std::string op_error_id(std::int64_t id) {
        return std::string(
            contracts::text_from_column(text_of("SELECT coalesce(last_error,'') FROM local_ops WHERE id=?1", id)).id());
    }
    std::int64_t op_attempts(std::int64_t id) {
        auto n = query_value<std::int64_t>(db(), "SELECT attempts FROM local_ops WHERE id=?1", {id});
        return n.value_or(-1);
    }
    std::string text_of(std::string_view sql, std::int64_t id) {
        auto text = query_value<std::string>(db(), sql, {id});
        EXPECT_TRUE(text) << sql;
        return text.value_or("");
    }

    std::int64_t account_ = 0;
    std::int64_t drafts_ = 0;
    std::int64_t sent_ = 0;
    std::int64_t trash_ = 0;
    std::int64_t inbox_ = 0;
};

}  // namespace quillpost::store::testing
