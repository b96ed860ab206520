/*
 * Checks what reaches a page when the Core's store changes, jobs, finished sends and sync statuses
 * are forwarded as events. The fixture adds a recording window to an EventHub; a test starts the
 * forwarders on that hub, publishes changes or statuses, turns the loop and compares the recorded
 * lines in order. Both forwarders read from channels of limited room, so the tests also publish
 * more than fits and check how the page is brought up to date. The last test reads the Core's own
 * status feed directly, without forwarders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "core_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ipc/forwarders.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/records/send_payload.hpp"

namespace quillpost::ipc {
namespace forwarders_test {

namespace rt = contracts::runtime;
using contracts::LocalId;

// A window that listens to every event and keeps "name json" lines.
class PageWindow final : public EventWindow {
  public:
    // Accepting every name means that an unexpected event shows up as an extra line instead of
    // being filtered out.
    bool listens(std::string_view) const override { return true; }
    std::expected<void, EmitError> deliver(std::string_view name, std::string_view json) override {
        // The lock guards `lines_` in deliver, take and size alike, so delivery and the test may
        // run on different threads.
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(name) + " " + std::string(json));
        return {};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Leaves an empty list behind, so each batch a test takes holds only the lines since the
        // last take.
        return std::exchange(lines_, {});
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ForwarderFixture : testing::CoreFixture {
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<PageWindow> page = std::make_shared<PageWindow>();

    ForwarderFixture() { hub->add_window(page); }

    // A finished Send operation with the given id.
    void add_send(std::int64_t id, LocalId draft, bool confirmed) {
        // The caller chooses the id, so a test can place the row exactly at or after the first
        // pending send. A confirmed send gets a receipt and the state "done"; any other gets
        // "failed" with a last error.
        store::records::SendPayload payload;
        payload.draft_id = draft;
        payload.revision = 1;
        payload.envelope.from = "me@example.org";
        payload.envelope.to = {"you@example.org"};
        if (confirmed) {
            payload.progress.state = store::records::SendProgressState::Confirmed;
            payload.progress.receipt = store::records::SendReceipt{"<a@example.org>", std::nullopt};
        }
        // The kind is stored as JSON text, which is why Send stands in double quotes within the
        // SQL quotes.
        execute(
            "INSERT INTO local_ops(id,account_id,kind,payload_json,state,last_error,created_at) "
            "VALUES(?1,?2,'\"Send\"',?3,?4,?5,0)",
            {id, core->local_account_id(), contracts::json::write_json(payload),
             std::string(confirmed ? "done" : "failed"),
             confirmed ? store::SqlParam(std::nullopt) : store::SqlParam("gave up")});
    }
    // Makes a job of 3 items and then writes the state and 2 finished items straight into its row.
    // That gives the "total":3,"done":2 expected in the job's progress line.
    LocalId add_job(contracts::JobState state) {
        contracts::Scope scope{core->local_account_id(), {}, {}, {}, false};
        auto job =
            store::insert_job(store(), contracts::JobKind::CopyMessages, scope, scope, contracts::JsonValue(), 3);
        EXPECT_TRUE(job);
        execute("UPDATE jobs SET state=?1,done=2 WHERE id=?2",
                {std::string(contracts::json::enum_store_name(state)), job->id});
        return job->id;
    }
    // Turns the loop until the page has `count` lines, then a little longer to see that nothing more comes.
    std::vector<std::string> lines(std::size_t count) {
        // If too few lines arrive, the failure prints how many there were. Lines that come while
        // the loop settles are returned too, so a surplus makes the caller's comparison fail.
        EXPECT_TRUE(runtime.run_until([&] { return page->size() >= count; })) << page->size() << " of " << count;
        runtime.settle();
        return page->take();
    }
};

// The stored error "gave up" does not appear here: the page gets a general sentence and a text key
// instead.
std::string failed_send_line(std::int64_t draft) {
    return R"(send:result {"draft_id":")" + std::to_string(draft) +
           R"(","ok":false,"error":"The send did not complete. Review the item in Outbox.",)"
           R"("error_text":"store.SendIncomplete"})";
}
std::string sent_line(std::int64_t draft) {
    return R"(send:result {"draft_id":")" + std::to_string(draft) + R"(","ok":true,"error":null})";
}

TEST(ChangeForwarder, ForwardsChangesJobsAndSendsInOrderAndResynchronisesEveryScopeAfterALag) {
    ForwarderFixture f;
    // Read before the rows are added, so that the two sends lie at this id and the next one, where
    // the forwarder begins to look.
    const std::int64_t cursor = f.core->first_pending_send();
    f.add_send(cursor, LocalId(71), true);
    f.add_send(cursor + 1, LocalId(72), false);
    const LocalId job = f.add_job(contracts::JobState::Paused);

    // The default SyncStatusFeed has no functions set, so this test sees no status lines.
    auto forwarders = start_event_forwarders(f.hub, *f.core, SyncStatusFeed{});
    // Both sends were finished before the forwarders started and are still reported, in the order
    // of their ids.
    EXPECT_EQ(f.lines(2), (std::vector<std::string>{sent_line(71), failed_send_line(72)}));

    const std::string job_line = R"(job:progress {"job_id":")" + job.to_string() +
                                 R"(","state":"paused","progress":{"total":3,"done":2,"failed":0,"skipped":0}})";
    using contracts::ChangeKind;
    // The account is set on every change, even for kinds whose event leaves it out; the folder is
    // set only if given.
    auto publish = [&](ChangeKind kind, std::int64_t account, std::optional<std::int64_t> folder,
                       std::vector<LocalId> ids) {
        contracts::StoreChange change;
        change.kind = kind;
        change.account_id = LocalId(account);
        if (folder) change.folder_id = LocalId(*folder);
        change.ids = std::move(ids);
        store::publish_store_change(f.store(), std::move(change));
    };
    publish(ChangeKind::Messages, 3, 4, {LocalId(5), LocalId(6)});
    publish(ChangeKind::Settings, 1, std::nullopt, {});
    publish(ChangeKind::Profiles, 1, std::nullopt, {LocalId(2)});
    publish(ChangeKind::Jobs, 1, std::nullopt, {});                      // nothing
    publish(ChangeKind::Jobs, 1, std::nullopt, {LocalId(999999), job});  // the unknown job is skipped
    publish(ChangeKind::Submissions, 1, std::nullopt,
            {LocalId(cursor + 50), LocalId(cursor + 1)});  // only the finished send
    // A value outside the named kinds is reported as a change of folders without an account,
    // although account 3 was published.
    publish(static_cast<ChangeKind>(42), 3, std::nullopt, {});
    // Seven changes give six lines, since the Jobs change without ids yields none. Settings and
    // profiles lose their account 1, while messages keep account and folder. The send that is not
    // in the store, cursor + 50, is passed over.
    EXPECT_EQ(f.lines(6), (std::vector<std::string>{
                              R"(store:changed {"scope":"messages","account_id":"3","folder_id":"4","ids":["5","6"]})",
                              R"(store:changed {"scope":"settings","account_id":null,"folder_id":null,"ids":[]})",
                              R"(store:changed {"scope":"profiles","account_id":null,"folder_id":null,"ids":["2"]})",
                              job_line,
                              failed_send_line(72),
                              R"(store:changed {"scope":"folders","account_id":null,"folder_id":null,"ids":[]})",
                          }));

    // The forwarder's loop does not turn while these are published, so it falls behind the channel's room.
    for (int i = 0; i < 300; ++i) publish(ChangeKind::Messages, 3, 4, {LocalId(i + 1)});
    // First what may have been missed, then the records the channel still keeps (its room of 256).
    auto after_lag = f.lines(2 + 9 + 1 + 256);
    ASSERT_EQ(after_lag.size(), 12u + 256u);
    // Of the ids 1 to 300 the channel keeps the last 256, so 1 to 44 are lost and 45 is the first
    // to follow the 12 catch-up lines.
    EXPECT_EQ(after_lag[12], R"(store:changed {"scope":"messages","account_id":"3","folder_id":"4","ids":["45"]})");
    // The sends are reported again although the page has had them, so a page must cope with the
    // same result more than once.
    EXPECT_EQ(after_lag[0], sent_line(71));
    EXPECT_EQ(after_lag[1], failed_send_line(72));
    // The order matters, because the loop compares position by position. Here `ids` is null,
    // unlike the empty array of an ordinary change that names no ids.
    const char* scopes[] = {"folders", "messages", "events",   "contacts", "settings",
                            "tasks",   "notes",    "accounts", "profiles"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(after_lag[2 + i], std::string(R"(store:changed {"scope":")") + scopes[i] +
                                        R"(","account_id":null,"folder_id":null,"ids":null})");
    }
    EXPECT_EQ(after_lag[11], job_line);

    // And it goes on with the records that follow.
    publish(ChangeKind::Contacts, 5, std::nullopt, {LocalId(8)});
    // Contacts keep their account in the event, unlike settings and profiles above.
    EXPECT_EQ(f.lines(1), (std::vector<std::string>{
                              R"(store:changed {"scope":"contacts","account_id":"5","folder_id":null,"ids":["8"]})"}));
}

// `detail` stays unset, which is the null in the expected lines.
sync::SyncStatus status(std::int64_t account, std::string state, std::optional<double> progress = std::nullopt) {
    sync::SyncStatus s;
    s.account_id = LocalId(account);
    s.state = std::move(state);
    s.progress = progress;
    return s;
}

TEST(SyncStatusForwarder, SendsTheSnapshotThenEachStatusAndTheSnapshotAgainAfterALag) {
    ForwarderFixture f;
    // Room for four statuses: the first batch below just fits, the second overruns it.
    auto sender = std::make_shared<rt::BroadcastSender<sync::SyncStatus>>(4);
    int snapshots = 0;
    SyncStatusFeed feed;
    // Counts its calls, so the test can tell that the snapshot is taken once at the start and once
    // after the lag.
    feed.snapshot = [&]() -> rt::Awaitable<std::expected<std::vector<sync::SyncStatus>, contracts::CoreError>> {
        ++snapshots;
        co_return std::vector<sync::SyncStatus>{status(1, "idle")};
    };
    // Captures a bare pointer, so the feed does not keep the sender alive and resetting it at the
    // end really closes the channel. After that reset, subscribe must not be called.
    feed.subscribe = [channel = sender.get()] { return channel->subscribe(); };
    auto forwarders = start_event_forwarders(f.hub, *f.core, feed);

    const std::string idle = R"(sync:status {"account_id":"1","state":"idle","detail":null,"progress":null})";
    EXPECT_EQ(f.lines(1), std::vector<std::string>{idle});

    sender->send(status(2, "auth_required"));
    sender->send(status(3, "Auth_Required"));
    sender->send(status(4, "syncing", std::nan("")));
    sender->send(status(4, "syncing", 0.25));
    // Four statuses give five lines: "auth_required" brings a second event, but "Auth_Required"
    // does not, as the match is by case. JSON has no NaN, so that progress becomes null.
    EXPECT_EQ(f.lines(5), (std::vector<std::string>{
                              R"(sync:status {"account_id":"2","state":"auth_required","detail":null,"progress":null})",
                              R"(account:auth_required {"account_id":"2"})",
                              R"(sync:status {"account_id":"3","state":"Auth_Required","detail":null,"progress":null})",
                              R"(sync:status {"account_id":"4","state":"syncing","detail":null,"progress":null})",
                              R"(sync:status {"account_id":"4","state":"syncing","detail":null,"progress":0.25})",
                          }));

    // Ten statuses against a room of four: six are lost, and the snapshot's one line plus the four
    // kept make five.
    for (int i = 0; i < 10; ++i) sender->send(status(9, "syncing"));
    auto after_lag = f.lines(5);
    EXPECT_EQ(after_lag.front(), idle) << "the lag brings the snapshot first";
    EXPECT_EQ(snapshots, 2);

    sender.reset();  // the channel closes: the forwarder ends
    EXPECT_TRUE(f.runtime.run_until([&] { return forwarders.statuses.finished(); }));
}

}  // namespace forwarders_test
}  // namespace quillpost::ipc

namespace quillpost::ipc {
namespace forwarders_test {

// With this build's stand-in registry there are no scheduled statuses; an account removed on another device is
// still reported, as an error status that says so.
TEST(CoreSyncStatusFeed, ReportsAccountsRemovedOnAnotherDevice) {
    ForwarderFixture f;
    auto feed = core_sync_status_feed(*f.core);
    // An unset function converts to false, and this is how a feed says that it has only a
    // snapshot.
    EXPECT_FALSE(feed.subscribe) << "the stand-in registry publishes no statuses";
    // Copies kind, colour and settings from the local account, so the new row holds valid values;
    // the fixed id 40 is what the snapshot must name.
    f.execute(
        "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at) "
        "SELECT 40,kind,'Gone','gone@example.org',colour,settings_json,created_at FROM accounts WHERE id=?1",
        {f.core->local_account_id()});
    f.execute("INSERT INTO configuration_accounts(uuid,account_id) VALUES('u-40',40)");
    // The key carries the uuid from the row above, which in turn leads to account 40. The two must
    // agree for the account to count as removed.
    f.execute("INSERT INTO configuration_records(key,counter,device,value_json) VALUES('deleted/u-40',1,'d','{}')");
    // The outer optional tells whether the coroutine has finished, the inner expected whether it
    // succeeded.
    std::optional<std::expected<std::vector<sync::SyncStatus>, contracts::CoreError>> taken;
    // The coroutine uses `feed` and `taken` by reference, so the test has to turn the loop until
    // the result is there before it leaves this scope.
    f.runtime.spawn([&]() -> rt::Awaitable<void> {
        auto snapshot = feed.snapshot();
        taken.emplace(co_await std::move(snapshot));
    });
    ASSERT_TRUE(f.runtime.run_until([&] { return taken.has_value(); }));
    ASSERT_TRUE(*taken) << (*taken).error().message;
    // Only account 40 is reported; the local account, which has no deletion record, gives no
    // status.
    ASSERT_EQ((*taken)->size(), 1u);
    EXPECT_EQ((*taken)->front().account_id, LocalId(40));
    for (const auto& status : **taken) {
        EXPECT_EQ(status.state, "error");
        EXPECT_EQ(status.detail, std::string(core::texts::kRemovedOnAnotherDevice));
    }
}

}  // namespace forwarders_test
}  // namespace quillpost::ipc
