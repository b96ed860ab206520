#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillpost::gmail::writes_test
