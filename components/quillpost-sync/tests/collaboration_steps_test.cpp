/*
 * Checks the two halves of a contacts or tasks sync. A listing step takes the account's outbound
 * lock and returns it in a pair with the stored collections; the caller then moves that lock into
 * the matching apply step, which gives it up whether the store accepts the delta or refuses it.
 * The fixture's lock_is_free probes the lock between the steps, and counts in the database show
 * what was written.
 */
#include <gtest/gtest.h>

#include "quillpost/store/accounts/outbound_lock.hpp"
#include "collaboration_steps.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace collaboration_steps_test {

using namespace testing;
using contracts::LocalId;
using contracts::RemoteRef;
using store::collaboration::CollaborationCollection;
using store::collaboration::CollaborationResource;

std::string vcard(const std::string& uid, const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEND:VCARD\r\n";
}

// DTSTAMP is there because iCalendar requires it of a VTODO, as it does the UID.
std::string vtodo(const std::string& uid, const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost tests//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

class CollaborationStepsTest : public ::testing::Test {
  protected:
    // The second account exists to show which listings reach beyond the account being synced.
    void SetUp() override {
        account_ = LocalId(run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                               "VALUES('caldav','A','me@example.org','#123456','{}',0)"));
        other_ = LocalId(run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                             "VALUES('caldav','B','you@example.org','#123456','{}',0)"));
    }

    std::int64_t run(const std::string& sql) { return write_row(*store_.handle, sql); }
    std::int64_t count(const std::string& sql) { return read_number(*store_.handle, sql); }
    // previous is the checkpoint the delta starts from, empty for a first sync, and token the one
    // it leads to. Item names are appended to the collection's id: "/ab/1/" and "ann.vcf" give
    // "/ab/1/ann.vcf".
    CollaborationCollection collection(store::CollaborationKind kind, const std::string& remote_id,
                                       std::vector<std::pair<std::string, std::string>> items,
                                       std::optional<std::string> previous, const std::string& token) {
        CollaborationCollection out{.remote = RemoteRef{account_, remote_id, std::nullopt},
                                    .kind = kind,
                                    .name = "Shared",
                                    .can_write = true,
                                    .sync_token = token,
                                    .previous_sync_token = std::move(previous)};
        for (auto& [id, body] : items) {
            out.resources.push_back(CollaborationResource{RemoteRef{account_, remote_id + id, "e1"}, std::move(body)});
        }
        return out;
    }
    // Finds out by trying to take the lock. The result is a temporary, so a lock it gets is given
    // back before the function returns.
    bool lock_is_free() { return store::lock_account_outbound(store_.handle, account_).has_value(); }

    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    TestStore store_;
    Runtime runtime_;
    // Must stay below store_ and runtime_, which it is built from.
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    LocalId account_;
    LocalId other_;
};

TEST_F(CollaborationStepsTest, ContactsAreListedUnderTheLockAndAppliedWithItsRelease) {
    auto empty = await(list_contact_collections(worker_, account_));
    ASSERT_TRUE(empty) << sync_store_error_text(empty.error());
    EXPECT_TRUE(empty->second.empty());
    // The listing step has finished, yet the lock is still taken: it lives in empty->first until
    // that is moved into the apply step.
    EXPECT_FALSE(lock_is_free());
    auto applied = await(apply_contacts_delta(
        worker_, std::move(empty->first),
        {collection(store::CollaborationKind::Contacts, "/ab/1/", {{"ann.vcf", vcard("u-ann", "Ann")}}, std::nullopt,
                    "t1")}));
    ASSERT_TRUE(applied) << sync_store_error_text(applied.error());
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE uid='u-ann'"), 1);

    // Listing again works only because the apply step has let go of the lock.
    auto listed = await(list_contact_collections(worker_, account_));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->second.size(), 1u);
    EXPECT_EQ(listed->second.front().sync_token, "t1");
    // A change of the account's contacts still on its way to the server refuses the delta; the lock goes with it.
    run("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(" + account_.to_string() +
        ",'\"UpsertContact\"','{}',0)");
    // The delta starts from t1, the checkpoint just listed, so the Conflict comes from the queued
    // local_ops row and not from an outdated token.
    auto refused = await(apply_contacts_delta(
        worker_, std::move(listed->first),
        {collection(store::CollaborationKind::Contacts, "/ab/1/", {{"bob.vcf", vcard("u-bob", "Bob")}}, "t1", "t2")}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_store(store::StoreErrorKind::Conflict));
    EXPECT_TRUE(lock_is_free());
    // Nothing of a refused delta may remain in the store.
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE uid='u-bob'"), 0);
}

TEST_F(CollaborationStepsTest, TaskListsOfEveryAccountAreListedAndTasksApplied) {
    run("INSERT INTO task_lists(account_id,name,remote_id,can_write) VALUES(" + other_.to_string() +
        ",'Theirs','/tl/other/',1)");
    // The call names account_, but the only list stored so far belongs to other_. It is returned
    // all the same, so a caller has to look at account_id before treating a list as its own.
    auto listed = await(list_task_collections(worker_, account_));
    ASSERT_TRUE(listed) << sync_store_error_text(listed.error());
    ASSERT_EQ(listed->second.size(), 1u);
    EXPECT_EQ(listed->second.front().account_id, other_);
    auto applied = await(apply_tasks_delta(
        worker_, std::move(listed->first),
        {collection(store::CollaborationKind::Tasks, "/tl/1/", {{"a.ics", vtodo("t-a", "Pay rent")}}, std::nullopt,
                    "t1")}));
    ASSERT_TRUE(applied) << sync_store_error_text(applied.error());
    EXPECT_TRUE(lock_is_free());
    // The join goes through the list's account: the task must sit in a list of account_, which the
    // delta itself brought in, and not in the one of other_.
    EXPECT_EQ(count("SELECT count(*) FROM tasks t JOIN task_lists l ON l.id=t.list_id WHERE l.account_id=" +
                    account_.to_string()),
              1);
    // A delta of the other kind is refused by the store, and the lock is still released.
    auto again = await(list_task_collections(worker_, account_));
    ASSERT_TRUE(again);
    // The collection has no resources, so no body can be the reason for the refusal.
    auto wrong_kind = await(apply_tasks_delta(
        worker_, std::move(again->first),
        {collection(store::CollaborationKind::Contacts, "/ab/1/", {}, std::nullopt, "t1")}));
    EXPECT_FALSE(wrong_kind);
    EXPECT_TRUE(lock_is_free());
}

// Contacts and tasks depend on the same account lock. held lives to the end of the test, so both
// listings meet it and must report Busy.
TEST_F(CollaborationStepsTest, AHeldLockRefusesTheListingWithBusy) {
    auto held = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(held);
    auto contacts = await(list_contact_collections(worker_, account_));
    ASSERT_FALSE(contacts);
    EXPECT_TRUE(contacts.error().is_store(store::StoreErrorKind::Busy));
    auto tasks = await(list_task_collections(worker_, account_));
    ASSERT_FALSE(tasks);
    EXPECT_TRUE(tasks.error().is_store(store::StoreErrorKind::Busy));
}

}  // namespace collaboration_steps_test
}  // namespace quillpost::sync
