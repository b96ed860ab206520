#include <gtest/gtest.h>

#include "google_task_lists.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

JsonValue facet_json(std::string_view text) { return contracts::json::parse_json_value(text).value_or(JsonValue()); }

TEST(GoogleTasksFacet, ListsSyncsFetchesAndDeletes) {
    testing::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    const auto list_id = f.google.add_task_list("Errands");
    const auto milk = f.google.add_task(list_id, facet_json(R"({"title": "Milk", "due": "2024-05-01T00:00:00.000Z"})"));
    const auto done = f.google.add_task(
        list_id, facet_json(R"({"title": "Post", "status": "completed", "completed": "2024-05-02T08:00:00.000Z"})"));

    auto lists = google_list_task_lists(*f.provider, f.cancel);
    ASSERT_TRUE(lists.has_value()) << contracts::provider_error_message(lists.error());
    const auto errands = std::find_if(lists->begin(), lists->end(), [&](const auto& l) { return l.name == "Errands"; });
    ASSERT_NE(errands, lists->end());
    EXPECT_EQ(errands->remote.remote_id, list_id);
    EXPECT_TRUE(errands->can_write);

    auto first = google_sync_tasks(*f.provider, errands->remote, std::nullopt, f.cancel);
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->created.size(), 2U);
    EXPECT_TRUE(first->removed.empty());
    EXPECT_TRUE(first->checkpoint.starts_with("g1:"));
    const auto& completed = first->created[1].remote.remote_id == json_string_pair(list_id, done) ? first->created[1]
                                                                                                  : first->created[0];
    EXPECT_NE(completed.body.find("STATUS:COMPLETED\r\n"), std::string::npos);
    EXPECT_NE(completed.body.find("COMPLETED:20240502T080000Z\r\n"), std::string::npos);
    EXPECT_FALSE(completed.remote.remote_rev.value_or("").empty());

    // The UID stays the same from one read to the next.
    const auto milk_ref = f.ref(json_string_pair(list_id, milk));
    auto fetched = google_fetch_task(*f.provider, milk_ref, f.cancel);
    ASSERT_TRUE(fetched.has_value());
    const auto& synced_milk = first->created[0].remote.remote_id == milk_ref.remote_id ? first->created[0]
                                                                                       : first->created[1];
    EXPECT_EQ(*fetched, synced_milk.body);

    ASSERT_TRUE(google_delete_task(*f.provider, milk_ref, f.cancel).has_value());
    EXPECT_TRUE(google_delete_task(*f.provider, milk_ref, f.cancel).has_value()) << "already gone counts as done";
    auto second = google_sync_tasks(*f.provider, errands->remote, first->checkpoint, f.cancel);
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    EXPECT_EQ(second->removed, std::vector<std::string>{milk_ref.remote_id});
    EXPECT_EQ(second->created.size(), 1U);
}

TEST(GoogleTasksFacet, ReferencesOfAnotherAccountOrShapeAreRefusedBeforeAnyRequest) {
    testing::GoogleFixture f;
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

}  // namespace
}  // namespace quillpost::gmail
