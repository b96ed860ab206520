#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "google_task_lists.hpp"
#include "provider_state.hpp"
#include "readers.hpp"
#include "task_writes.hpp"
#include "writes_fixture.hpp"

namespace quillpost::gmail::writes_test {
namespace {

using contracts::ProviderError;

std::string task_vtodo(std::string_view uid, std::string_view summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//CalDAV Client//EN\r\nBEGIN:VTODO\r\n"
           "UID:" +
           std::string(uid) + "\r\nDTSTAMP:20261218T120000Z\r\nSUMMARY:" + std::string(summary) +
           "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

JsonValue task_body(std::string_view title) {
    return JsonValue(JsonValue::Object{{"title", std::string(title)}});
}

class GoogleTaskWritesTest : public GmailWritesTest {
  protected:
    void SetUp() override {
        GmailWritesTest::SetUp();
        list_id_ = fake_.add_task_list("Errands");
    }

    std::size_t task_posts() const { return fake_.count_requests("POST", "/tasks/v1/lists/" + list_id_ + "/tasks"); }

    std::string requests_method() const { return fake_.requests().back().method; }

    std::string list_id_;
};

TEST_F(GoogleTaskWritesTest, CreatesOnceAndAnswersTheSameTaskToARepeat) {
    const auto vtodo = task_vtodo("ink-1@example.org", "Buy ink");
    auto first = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_EQ(first->outcome, GoogleTaskOutcome::Written);
    ASSERT_EQ(fake_.task_ids(list_id_).size(), 1U);
    EXPECT_EQ(first->task.remote_id, json_string_pair(list_id_, fake_.task_ids(list_id_).front()));
    EXPECT_FALSE(first->task.remote_rev.value_or("").empty());
    EXPECT_EQ(*state_->value("task-canonical:" + first->task.remote_id),
              JsonValue(JsonValue::Object{{"uid", "ink-1@example.org"}}));

    auto again = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->outcome, GoogleTaskOutcome::AlreadyPresent);
    EXPECT_EQ(again->task, first->task);
    EXPECT_EQ(task_posts(), 1U);

    // The same UID in another list is another task.
    const auto other_list = fake_.add_task_list("Work");
    auto elsewhere = google_upsert_task(provider(), ref(other_list), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->outcome, GoogleTaskOutcome::Written);
}

TEST_F(GoogleTaskWritesTest, UpdatesInItsOwnListUnderItsEntityTag) {
    const auto vtodo = task_vtodo("ink-2@example.org", "Buy ink");
    auto created = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(created);
    auto updated = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy black ink"), created->task, {});
    ASSERT_TRUE(updated) << contracts::provider_error_message(updated.error());
    EXPECT_EQ(updated->outcome, GoogleTaskOutcome::Written);
    const auto task = fake_.task(list_id_, fake_.task_ids(list_id_).front());
    EXPECT_EQ(*task->find("title"), JsonValue("Buy black ink"));
    // The change is guarded by the tag the caller holds, and only then.
    const auto if_match = [&] {
        const auto requests = fake_.requests();
        for (const auto& [name, value] : requests.back().headers) {
            if (name == "if-match") return std::optional<std::string>(value);
        }
        return std::optional<std::string>();
    };
    EXPECT_EQ(requests_method(), "PATCH");
    EXPECT_EQ(if_match(), created->task.remote_rev);
    auto untagged = updated->task;
    untagged.remote_rev.reset();
    ASSERT_TRUE(google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy red ink"), untagged, {}));
    EXPECT_EQ(if_match(), std::nullopt);

    auto moved = created->task;
    moved.remote_id = json_string_pair("another-list", fake_.task_ids(list_id_).front());
    fake_.clear_requests();
    EXPECT_EQ(google_upsert_task(provider(), ref(list_id_), vtodo, task_body("x"), moved, {}).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake_.requests().size(), 0U);
}

// The task was created but the answer was lost: the retry adopts it (and links it to its UID) instead of creating a
// second one; a claim whose attempt created nothing is taken over.
TEST_F(GoogleTaskWritesTest, ARetryAfterTheServerWroteAdoptsTheTaskItCreated) {
    const auto vtodo = task_vtodo("ink-3@example.org", "Buy ink");
    fake_.fail_after_write("POST", "/tasks", fakes::FakeGoogleAfterWrite::Unavailable);
    ASSERT_FALSE(google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {}));
    ASSERT_EQ(fake_.task_ids(list_id_).size(), 1U);

    auto retried = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(retried) << contracts::provider_error_message(retried.error());
    EXPECT_EQ(retried->outcome, GoogleTaskOutcome::AlreadyPresent);
    EXPECT_EQ(fake_.task_ids(list_id_).size(), 1U);
    EXPECT_EQ(task_posts(), 1U);
    auto again = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->task.remote_id, retried->task.remote_id);

    const auto lost = task_vtodo("ink-4@example.org", "Buy paper");
    ASSERT_TRUE(
        provider().state().save_state(google_task_import_key(list_id_, "ink-4@example.org"), google_pending_marker()));
    auto created = google_upsert_task(provider(), ref(list_id_), lost, task_body("Buy paper"), std::nullopt, {});
    ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
    EXPECT_EQ(created->outcome, GoogleTaskOutcome::Written);
    EXPECT_EQ(fake_.task_ids(list_id_).size(), 2U);
}

TEST_F(GoogleTaskWritesTest, AnUpdateUnderATagTheTaskNoLongerHasIsAConflict) {
    const auto vtodo = task_vtodo("ink-5@example.org", "Buy ink");
    auto created = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy ink"), std::nullopt, {});
    ASSERT_TRUE(created);
    auto updated = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy red ink"), created->task, {});
    ASSERT_TRUE(updated) << contracts::provider_error_message(updated.error());
    // The first reference's tag is stale now: Google refuses, and the task stays as the second write left it.
    auto stale = google_upsert_task(provider(), ref(list_id_), vtodo, task_body("Buy blue ink"), created->task, {});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(*fake_.task(list_id_, fake_.task_ids(list_id_).front())->find("title"), JsonValue("Buy red ink"));
}

// Saves of keys with the given prefix fail (loads and claims still work): a store that breaks after the claim.
class TaskSaveFailingStore final : public GoogleProviderStateStore {
  public:
    explicit TaskSaveFailingStore(std::shared_ptr<GoogleProviderStateStore> inner) : inner_(std::move(inner)) {}
    contracts::ProviderResult<std::optional<JsonValue>> load_state(std::string_view key) override {
        return inner_->load_state(key);
    }
    contracts::ProviderResult<void> save_state(std::string_view key, const JsonValue& value) override {
        {
            std::lock_guard lock(mutex_);
            if (failing_ && key.starts_with(*failing_)) return std::unexpected(ProviderError::Network{"store down"});
        }
        return inner_->save_state(key, value);
    }
    contracts::ProviderResult<bool> claim_state(std::string_view key, const JsonValue& value) override {
        return inner_->claim_state(key, value);
    }
    void fail_saves(std::optional<std::string> prefix) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(prefix);
    }

  private:
    std::shared_ptr<GoogleProviderStateStore> inner_;
    std::mutex mutex_;
    std::optional<std::string> failing_;
};

// Writes through a provider whose state is `store` and whose wall clock is the one the fake stamps tasks with.
class GoogleTaskClaimsTest : public GoogleTaskWritesTest {
  protected:
    void SetUp() override {
        GoogleTaskWritesTest::SetUp();
        fake_.set_clock(wall_);
        claims_provider_ = make_provider(store_);
    }

    std::shared_ptr<GmailProvider> make_provider(std::shared_ptr<GoogleProviderStateStore> state) {
        GoogleTransportOptions options;
        options.endpoints = {fake_.origin(), fake_.origin(), fake_.origin(), fake_.origin()};
        options.extra_ca_pem = fake_.ca_pem();
        options.clock = &clock_;
        options.wall_clock = &wall_;
        auto transport = GoogleTransport::create(tokens_, options);
        EXPECT_TRUE(transport);
        return std::make_shared<GmailProvider>(kWritesAccount, std::move(*transport), std::move(state), true);
    }

    contracts::ProviderResult<GoogleTaskWrite> create(GmailProvider& on, std::string_view uid, std::string_view title) {
        return google_upsert_task(on, ref(list_id_), task_vtodo(uid, title), task_body(title), std::nullopt, {});
    }

    // The UID the task has as a sync reads it.
    std::string synced_uid(GmailProvider& on, const std::string& remote_id) {
        auto synced = google_sync_tasks(on, ref(list_id_), std::nullopt, {});
        EXPECT_TRUE(synced) << contracts::provider_error_message(synced.error());
        for (const auto& change : synced.value_or(contracts::TaskDelta{}).created) {
            if (change.remote.remote_id != remote_id) continue;
            const auto at = change.body.find("UID:");
            return change.body.substr(at + 4, change.body.find("\r\n", at) - at - 4);
        }
        return "<not synced>";
    }

    contracts::ManualClock wall_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    std::shared_ptr<TaskSaveFailingStore> store_ = std::make_shared<TaskSaveFailingStore>(state_);
    std::shared_ptr<GmailProvider> claims_provider_;
};

// Google created the task but its UID record could not be saved: the write counts, the task keeps its UID when read,
// and the record is made as soon as the store takes it.
TEST_F(GoogleTaskClaimsTest, AStoreFailureAfterGoogleCreatedTheTaskIsNoFailureAndTheUidHolds) {
    store_->fail_saves("task-");
    auto created = create(*claims_provider_, "ink-6@example.org", "Buy ink");
    ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
    EXPECT_EQ(created->outcome, GoogleTaskOutcome::Written);
    EXPECT_FALSE(state_->value("task-canonical:" + created->task.remote_id));
    EXPECT_EQ(synced_uid(*claims_provider_, created->task.remote_id), "ink-6@example.org");
    auto again = create(*claims_provider_, "ink-6@example.org", "Buy ink");
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    EXPECT_EQ(again->outcome, GoogleTaskOutcome::AlreadyPresent);
    EXPECT_EQ(again->task.remote_id, created->task.remote_id);

    store_->fail_saves(std::nullopt);
    EXPECT_EQ(synced_uid(*claims_provider_, created->task.remote_id), "ink-6@example.org");
    EXPECT_EQ(*state_->value("task-canonical:" + created->task.remote_id),
              JsonValue(JsonValue::Object{{"uid", "ink-6@example.org"}}));
    // A provider started afresh reads it under the same UID.
    EXPECT_EQ(synced_uid(*make_provider(state_), created->task.remote_id), "ink-6@example.org");
    EXPECT_EQ(fake_.task_ids(list_id_).size(), 1U);
    EXPECT_EQ(task_posts(), 1U);
}

// The receipt was saved although the record was not, and the provider then restarted: a repeated creation finds the
// task by its receipt and makes its record again.
TEST_F(GoogleTaskClaimsTest, AReceiptWhoseRecordWasLostLinksItsTaskAgain) {
    store_->fail_saves("task-canonical:");
    auto created = create(*claims_provider_, "ink-7@example.org", "Buy ink");
    ASSERT_TRUE(created);
    store_->fail_saves(std::nullopt);
    ASSERT_FALSE(state_->value("task-canonical:" + created->task.remote_id));
    auto restarted = make_provider(state_);
    auto again = create(*restarted, "ink-7@example.org", "Buy ink");
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    EXPECT_EQ(again->outcome, GoogleTaskOutcome::AlreadyPresent);
    EXPECT_EQ(synced_uid(*restarted, created->task.remote_id), "ink-7@example.org");
    EXPECT_EQ(task_posts(), 1U);
}

// A claim whose creation's answer was lost adopts only the task that creation made: never one the user made in
// Google's own app before the claim, nor one a sync has handed the engine already, nor one of two alike.
TEST_F(GoogleTaskClaimsTest, AnInterruptedCreationAdoptsOnlyTheTaskItMade) {
    const auto own_uid = [&](const std::string& task_id) {
        auto uid = google_task_uid(*claims_provider_, json_string_pair(list_id_, task_id));
        return uid.value_or("<error>");
    };
    // Made in Google's app an hour before, with the very content that is being written.
    const auto earlier = fake_.add_task(list_id_, JsonValue(JsonValue::Object{{"title", "Buy ink"}}));
    const auto earlier_uid = own_uid(earlier);
    wall_.advance(std::chrono::hours(1));
    // Made in Google's app at the time of the claim, and already synchronised: known to the store.
    const auto synced = fake_.add_task(list_id_, JsonValue(JsonValue::Object{{"title", "Buy ink"}}));
    ASSERT_TRUE(google_sync_tasks(*claims_provider_, ref(list_id_), std::nullopt, {}));
    const auto synced_before = own_uid(synced);

    fake_.fail_after_write("POST", "/tasks", fakes::FakeGoogleAfterWrite::DroppedConnection);
    ASSERT_FALSE(create(*claims_provider_, "ink-8@example.org", "Buy ink"));
    ASSERT_EQ(fake_.task_ids(list_id_).size(), 3U);

    auto retried = create(*claims_provider_, "ink-8@example.org", "Buy ink");
    ASSERT_TRUE(retried) << contracts::provider_error_message(retried.error());
    EXPECT_EQ(retried->outcome, GoogleTaskOutcome::AlreadyPresent);
    EXPECT_NE(retried->task.remote_id, json_string_pair(list_id_, earlier));
    EXPECT_NE(retried->task.remote_id, json_string_pair(list_id_, synced));
    EXPECT_EQ(own_uid(earlier), earlier_uid);
    EXPECT_EQ(own_uid(synced), synced_before);
    EXPECT_EQ(fake_.task_ids(list_id_).size(), 3U);
    EXPECT_EQ(task_posts(), 1U);
    EXPECT_EQ(synced_uid(*claims_provider_, retried->task.remote_id), "ink-8@example.org");

    // The same content made twice since the claim: neither is taken for the other.
    fake_.fail_after_write("POST", "/tasks", fakes::FakeGoogleAfterWrite::DroppedConnection);
    ASSERT_FALSE(create(*claims_provider_, "ink-9@example.org", "Buy paper"));
    fake_.add_task(list_id_, JsonValue(JsonValue::Object{{"title", "Buy paper"}}));
    auto ambiguous = create(*claims_provider_, "ink-9@example.org", "Buy paper");
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error(), ProviderError(ProviderError::Conflict{}));

    // A sync that ran between the lost answer and the retry handed the task to the engine under a UID of its own:
    // it is no longer taken over (the store would refuse the changed UID), and the UID is created once more.
    fake_.fail_after_write("POST", "/tasks", fakes::FakeGoogleAfterWrite::DroppedConnection);
    ASSERT_FALSE(create(*claims_provider_, "ink-11@example.org", "Buy stamps"));
    auto listed = google_sync_tasks(*claims_provider_, ref(list_id_), std::nullopt, {});
    ASSERT_TRUE(listed);
    const auto posts = task_posts();
    auto after_sync = create(*claims_provider_, "ink-11@example.org", "Buy stamps");
    ASSERT_TRUE(after_sync) << contracts::provider_error_message(after_sync.error());
    EXPECT_EQ(after_sync->outcome, GoogleTaskOutcome::Written);
    EXPECT_EQ(task_posts(), posts + 1);
}

// The task a receipt names was deleted on Google: the UID is created there again, once, however many writes race.
TEST_F(GoogleTaskClaimsTest, AReceiptWhoseTaskIsGoneIsReleasedOnceUnderTheLock) {
    auto created = create(*claims_provider_, "ink-10@example.org", "Buy ink");
    ASSERT_TRUE(created);
    ASSERT_TRUE(google_delete_task(*claims_provider_, created->task, {}));

    std::vector<std::thread> writers;
    std::vector<contracts::ProviderResult<GoogleTaskWrite>> answers(4, std::unexpected(ProviderError::Conflict{}));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        writers.emplace_back([&, i] { answers[i] = create(*claims_provider_, "ink-10@example.org", "Buy ink"); });
    }
    for (auto& writer : writers) writer.join();
    std::size_t written = 0;
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer) << contracts::provider_error_message(answer.error());
        EXPECT_NE(answer->task.remote_id, created->task.remote_id);
        EXPECT_EQ(answer->task.remote_id, answers.front()->task.remote_id);
        if (answer->outcome == GoogleTaskOutcome::Written) ++written;
    }
    EXPECT_EQ(written, 1U);
    EXPECT_EQ(task_posts(), 2U);
    EXPECT_EQ(remote_ref_from_json(*state_->value(google_task_import_key(list_id_, "ink-10@example.org"))),
              std::optional<RemoteRef>(answers.front()->task));
}

}  // namespace
}  // namespace quillpost::gmail::writes_test
