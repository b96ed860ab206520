#include <gtest/gtest.h>

#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace {

using namespace testing;
using contracts::AccountKind;
using contracts::LocalId;

class OutboundStepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        account_ = LocalId(insert("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                  "VALUES('imap','A','me@example.org','#123456',"
                                  "'{\"kind\":\"Imap\",\"email\":\"me@example.org\",\"display_name\":\"A\","
                                  "\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    }

    std::int64_t insert(const std::string& sql) { return write_row(*store_.handle, sql); }
    void queue_flag_change() {
        insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(" + account_.to_string() +
               ",'\"SetFlags\"','{\"version\":1,\"messages\":[{\"account_id\":\"" + account_.to_string() +
               "\",\"remote_id\":\"m1\",\"remote_rev\":null}],\"patch\":{\"seen\":true}}',0)");
    }
    bool lock_is_free() { return store::lock_account_outbound(store_.handle, account_).has_value(); }

    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    LocalId account_;
};

TEST_F(OutboundStepsTest, TheGateOpensASessionOnlyForDueWorkOfTheProvidersKind) {
    auto idle = await(open_outbound_session(worker_, account_, AccountKind::Imap));
    ASSERT_TRUE(idle) << sync_store_error_text(idle.error());
    EXPECT_FALSE(*idle);
    EXPECT_FALSE(std::filesystem::exists(store::outbound_lock_path(store_.dir.path(), account_)));
    queue_flag_change();
    auto other = await(open_outbound_session(worker_, account_, AccountKind::ExchangeEws));
    ASSERT_FALSE(other);
    ASSERT_TRUE(other.error().provider());
    EXPECT_EQ(other.error().provider()->kind(), contracts::ProviderErrorKind::Unsupported);

    auto gate = await(open_outbound_session(worker_, account_, AccountKind::Imap));
    ASSERT_TRUE(gate && *gate);
    EXPECT_FALSE(lock_is_free());
    auto claimed = await(claim_outbound_step(worker_, std::move(**gate)));
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(claimed->second);
    EXPECT_TRUE(std::holds_alternative<store::claimed::FlagChange>(*claimed->second));
    auto completed = await(complete_flag_step(worker_, std::move(claimed->first), std::nullopt));
    ASSERT_TRUE(completed);
    auto nothing = await(claim_outbound_step(worker_, std::move(*completed)));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->second);
}

TEST_F(OutboundStepsTest, AFailedStepReleasesTheLock) {
    auto bad = store::store_blob(*store_.handle, std::string_view("caf\xC3"));
    ASSERT_TRUE(bad);
    auto session = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(session);
    auto read = await(read_change_text_step(worker_, std::move(*session), *bad));
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().store());
    EXPECT_EQ(read.error().store()->text(), texts::kInvalidCollaborationEncoding);
    EXPECT_TRUE(lock_is_free());
    // A completion without a held operation is the store's refusal, and also releases the lock.
    auto again = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(again);
    EXPECT_FALSE(await(complete_flag_step(worker_, std::move(*again), std::nullopt)));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(OutboundStepsTest, APreparedMessageNamingBccIsRefusedBeforeAnythingIsWritten) {
    contracts::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    auto plain = store::store_blob(*store_.handle, std::string_view("From: me@example.org\r\nTo: you@example.org\r\n"
                                                                    "Subject: Plan\r\n\r\nHello\r\n"));
    auto with_bcc = store::store_blob(*store_.handle, std::string_view("From: me@example.org\r\nBcc: hidden@example.org"
                                                                       "\r\nSubject: Plan\r\n\r\nHello\r\n"));
    ASSERT_TRUE(plain && with_bcc);
    auto session = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(session);
    auto prepared = await(prepare_sent_projection_step(worker_, std::move(*session), *plain, clock));
    ASSERT_TRUE(prepared) << sync_store_error_text(prepared.error());
    EXPECT_EQ(prepared->second.envelope.subject, "Plan");
    EXPECT_EQ(prepared->second.projection.fingerprint, *plain);
    EXPECT_EQ(prepared->second.projection.received_at.unix_seconds(), 1'800'000'000);
    auto refused = await(prepare_sent_projection_step(worker_, std::move(prepared->first), *with_bcc, clock));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().provider());
    EXPECT_EQ(refused.error().provider()->kind(), contracts::ProviderErrorKind::Protocol);
    EXPECT_TRUE(lock_is_free());
    auto next = await(next_scheduled_send_step(worker_, account_));
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
}

}  // namespace
}  // namespace quillpost::sync
