/*
 * Tests Google tasks at two levels: first through the free functions that list, sync, fetch and
 * delete, then through the provider's tasks facet, which also writes and imports. A task is
 * addressed by a JSON pair of list id and task id, and its content travels as an iCalendar VTODO.
 * Sync results are matched by remote id, so the tests do not depend on the order in which tasks
 * arrive. The last test covers an account without task access, where no facet is offered.
 */
#include <gtest/gtest.h>

#include "google_task_lists.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// Text that does not parse silently becomes a default JsonValue, so a mistyped literal shows up
// only later, as a task without its fields.
JsonValue facet_json(std::string_view text) {
    return contracts::json::parse_json_value(text).value_or(JsonValue());
}

// Starts from tasks that exist only on the server, one open and one completed, so their UIDs
// cannot come from a card written by this program.
TEST(GoogleTasksFacet, ListsSyncsFetchesAndDeletes) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    const auto list_id = f.google.add_task_list("Errands");
    const auto milk = f.google.add_task(list_id, facet_json(R"({"title": "Milk", "due": "2024-05-01T00:00:00.000Z"})"));
    const auto done = f.google.add_task(
        list_id, facet_json(R"({"title": "Post", "status": "completed", "completed": "2024-05-02T08:00:00.000Z"})"));

    auto lists = google_list_task_lists(*f.provider, f.cancel);
    ASSERT_TRUE(lists.has_value()) << contracts::provider_error_message(lists.error());
    const auto errands = std::find_if(lists->begin(), lists->end(), [&](const auto& l) { return l.name == "Errands"; });
    // Ends the test if the list is missing, since the iterator is dereferenced on the next line.
    ASSERT_NE(errands, lists->end());
    EXPECT_EQ(errands->remote.remote_id, list_id);
    EXPECT_TRUE(errands->can_write);

    auto first = google_sync_tasks(*f.provider, errands->remote, std::nullopt, f.cancel);
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->created.size(), 2U);
    EXPECT_TRUE(first->removed.empty());
    EXPECT_TRUE(first->checkpoint.starts_with("g1:"));
    // With exactly two entries, ensured above, the completed task is the second one if its id
    // matches there and the first one otherwise. The id is compared in its combined form, the JSON
    // pair of list and task.
    const auto& completed =
        first->created[1].remote.remote_id == json_string_pair(list_id, done) ? first->created[1] : first->created[0];
    EXPECT_NE(completed.body.find("STATUS:COMPLETED\r\n"), std::string::npos);
    // Google's "2024-05-02T08:00:00.000Z" becomes the compact UTC form: separators and fractional
    // seconds go, the Z stays.
    EXPECT_NE(completed.body.find("COMPLETED:20240502T080000Z\r\n"), std::string::npos);
    EXPECT_FALSE(completed.remote.remote_rev.value_or("").empty());

    // The UID stays the same from one read to the next.
    const auto milk_ref = f.ref(json_string_pair(list_id, milk));
    auto fetched = google_fetch_task(*f.provider, milk_ref, f.cancel);
    ASSERT_TRUE(fetched.has_value());
    const auto& synced_milk =
        first->created[0].remote.remote_id == milk_ref.remote_id ? first->created[0] : first->created[1];
    // Compares the whole body, so the fetch and the sync must produce the same text for an
    // unchanged task, down to the UID.
    EXPECT_EQ(*fetched, synced_milk.body);

    ASSERT_TRUE(google_delete_task(*f.provider, milk_ref, f.cancel).has_value());
    // The second deletion finds nothing and still succeeds, so a caller can repeat it without
    // treating the missing task as an error.
    EXPECT_TRUE(google_delete_task(*f.provider, milk_ref, f.cancel).has_value()) << "already gone counts as done";
    // Passing the checkpoint of the first sync lets this one notice that the milk task is gone.
    auto second = google_sync_tasks(*f.provider, errands->remote, first->checkpoint, f.cancel);
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    EXPECT_EQ(second->removed, std::vector<std::string>{milk_ref.remote_id});
    // The remaining task is listed under created again although it did not change. A caller must
    // therefore expect entries it already knows there and match them by remote id.
    EXPECT_EQ(second->created.size(), 1U);
}

// The first reference is a well-formed pair but belongs to account 8. The others belong to the
// right account and have the wrong shape: no JSON, a single element, and an empty task id. All
// four give the same message, and the empty log shows that none reached the server.
TEST(GoogleTasksFacet, ReferencesOfAnotherAccountOrShapeAreRefusedBeforeAnyRequest) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    f.google.clear_requests();
    for (const auto& ref : {contracts::RemoteRef{contracts::LocalId(8), R"(["l","t"])", {}}, f.ref("not json"),
                            f.ref(R"(["only one"])"), f.ref(R"(["l",""])")}) {
        auto fetched = google_fetch_task(*f.provider, ref, f.cancel);
        ASSERT_FALSE(fetched.has_value()) << ref.remote_id;
        EXPECT_EQ(contracts::provider_error_message(fetched.error()).find("Invalid Google resource reference") !=
                      std::string::npos,
                  true)
            << contracts::provider_error_message(fetched.error());
    }
    EXPECT_EQ(f.google.requests().size(), 0U);
}

// Wraps property lines in a complete calendar with one VTODO. Each line passed in must end with
// its own line break, because END:VTODO is appended directly after the last one.
std::string facet_vtodo(std::string_view uid, std::string_view lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VTODO\r\nUID:" + std::string(uid) + "\r\n" +
           std::string(lines) + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

TEST(GoogleTasksFacet, TasksWithDueDatesAndCompletionRoundTripThroughTheFacet) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    auto* facet = f.provider->tasks();
    ASSERT_NE(facet, nullptr);
    const auto list = f.ref(f.google.add_task_list("Errands"));
    const auto open_task = facet_vtodo("milk@example.com", "SUMMARY:Milk\r\nDUE;VALUE=DATE:20240501\r\n");
    const auto done_task = facet_vtodo("post@example.com",
                                       "SUMMARY:Post\r\nDESCRIPTION:the parcel\r\nSTATUS:COMPLETED\r\n"
                                       "COMPLETED:20240502T080000Z\r\nDUE;VALUE=DATE:20240502\r\n");
    // Creates the first task with write_task and no reference, the second with import_task, so
    // both ways of creating are covered by the sync below.
    auto milk = facet->write_task(list, open_task, std::nullopt, f.cancel);
    ASSERT_TRUE(milk.has_value()) << contracts::provider_error_message(milk.error());
    auto post = facet->import_task(list, done_task, f.cancel);
    ASSERT_TRUE(post.has_value()) << contracts::provider_error_message(post.error());
    EXPECT_TRUE(post->stored());
    // Importing the same UID into the same list again stores nothing and returns the reference of
    // the first import, so a repeated import makes no duplicate.
    auto again = facet->import_task(list, done_task, f.cancel);
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), post->remote());

    auto synced = facet->sync_tasks(list, std::nullopt, f.cancel);
    ASSERT_TRUE(synced.has_value()) << contracts::provider_error_message(synced.error());
    ASSERT_EQ(synced->created.size(), 2U);
    for (const auto& change : synced->created) {
        // Only the id is compared, and an entry that is not the imported task must be the written
        // one. Together with the count of two this accounts for both tasks in either order.
        const bool is_post = change.remote.remote_id == post->remote().remote_id;
        const auto& body = change.body;
        if (is_post) {
            for (const auto* line :
                 {"UID:post@example.com\r\n", "SUMMARY:Post\r\n", "DESCRIPTION:the parcel\r\n", "STATUS:COMPLETED\r\n",
                  "COMPLETED:20240502T080000Z\r\n", "DUE;VALUE=DATE:20240502\r\n"}) {
                EXPECT_NE(body.find(line), std::string::npos) << line << body;
            }
        } else {
            EXPECT_EQ(change.remote.remote_id, milk->remote_id);
            for (const auto* line : {"UID:milk@example.com\r\n", "SUMMARY:Milk\r\n", "DUE;VALUE=DATE:20240501\r\n"}) {
                EXPECT_NE(body.find(line), std::string::npos) << line << body;
            }
            // The open task was written without a status, so it must not come back as completed.
            EXPECT_EQ(body.find("STATUS:COMPLETED"), std::string::npos);
        }
    }

    // Completed locally, written back under the tag it was read with.
    const auto milk_change =
        synced->created[0].remote.remote_id == milk->remote_id ? synced->created[0] : synced->created[1];
    // The reference from the sync turns this into an update, and it carries the tag the task was
    // read with. The summary and the due date are sent again along with the completion.
    auto completed = facet->write_task(list,
                                       facet_vtodo("milk@example.com",
                                                   "SUMMARY:Milk\r\nSTATUS:COMPLETED\r\nCOMPLETED:20240503T070000Z\r\n"
                                                   "DUE;VALUE=DATE:20240501\r\n"),
                                       milk_change.remote, f.cancel);
    ASSERT_TRUE(completed.has_value()) << contracts::provider_error_message(completed.error());
    auto fetched = facet->fetch_tasks(*completed, f.cancel);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_NE(fetched->find("COMPLETED:20240503T070000Z\r\n"), std::string::npos) << *fetched;
    // The UID must survive the update, since it ties the task on Google to the local one.
    EXPECT_NE(fetched->find("UID:milk@example.com\r\n"), std::string::npos);

    // Deleted on Google since its creation: the same UID can be created in that list again.
    ASSERT_TRUE(facet->delete_task(*completed, f.cancel).has_value());
    // Reuses the original text with the same UID and no reference. The record of the first
    // creation must not block this one or lead back to the deleted task, hence the check below
    // that the id is a new one.
    auto recreated = facet->write_task(list, open_task, std::nullopt, f.cancel);
    ASSERT_TRUE(recreated.has_value()) << contracts::provider_error_message(recreated.error());
    EXPECT_NE(recreated->remote_id, milk->remote_id);
}

// Task access is switched off in the first fixture and left at its default in the second, so the
// same questions can be compared side by side.
TEST(GoogleTasksFacet, WithoutTaskAccessTheFacetIsNotServed) {
    test_support::GoogleFixture without(false);
    ASSERT_NE(without.provider, nullptr);
    EXPECT_EQ(without.provider->tasks(), nullptr);
    EXPECT_FALSE(without.provider->capabilities(without.cancel)->tasks);
    without.google.clear_requests();
    // Calls the provider directly instead of going through the facet, which is null here. The call
    // has to answer Unsupported by itself, without asking Google.
    auto refused = without.provider->list_task_lists(without.cancel);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Unsupported);
    EXPECT_TRUE(without.google.requests().empty());

    test_support::GoogleFixture with;
    ASSERT_NE(with.provider, nullptr);
    const auto capabilities = with.provider->capabilities(with.cancel);
    ASSERT_TRUE(capabilities.has_value());
    EXPECT_TRUE(capabilities->tasks && capabilities->calendar && capabilities->contacts && capabilities->scheduling);
    // Free/busy is reported as not supported even with task access, while tasks, calendar,
    // contacts and scheduling all are.
    EXPECT_FALSE(capabilities->freebusy);
    EXPECT_NE(with.provider->calendar(), nullptr);
    EXPECT_NE(with.provider->contacts(), nullptr);
}

}  // namespace
}  // namespace quillpost::gmail
