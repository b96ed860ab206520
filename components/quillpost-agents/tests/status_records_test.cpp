/*
 * Builds contract records in memory, passes them through the agent_status functions and checks the
 * JSON that comes out. Folders and profiles are compared as whole strings, so a renamed, added or
 * reordered member fails even when its value is right. Approvals go in as stored JSON rows and are
 * checked piece by piece, because the tests fix what the sanitiser keeps and drops, not the exact
 * markup it writes. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "access/status_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {
namespace status_records_test {

using contracts::LocalId;

TEST(AgentStatusRecords, FolderEntriesInKeyOrderWithNulls) {
    // No folders must give an empty array, not null, so a reader can loop over it without a check.
    EXPECT_EQ(contracts::json::write_json(agent_status_folders({})), "[]");
    contracts::Folder folder;
    folder.id = LocalId(7);
    folder.account_id = LocalId(2);
    folder.name = "Inbox";
    folder.full_path = "INBOX";
    folder.remote.account_id = LocalId(2);
    folder.remote.remote_id = "r";
    // 4294967295 is the largest 32-bit unsigned value. It has to arrive as a plain number, not as
    // -1 or a rounded figure.
    folder.counts = {4294967295U, 3};
    const std::string text = contracts::json::write_json(agent_status_folders({folder}));
    // IDs are written as strings and counts as numbers, and an unset optional member appears as
    // null instead of being left out. The can_ flags are not set above, so this text also pins the
    // values a folder gets without them.
    EXPECT_EQ(text,
              R"([{"account_id":"2","can_add_items":true,"can_create_child":true,"can_delete":true,"can_mark_keywords":true,)"
              R"("can_mark_seen":true,"can_remove_items":true,"can_rename":true,"can_submit":false,"can_write":true,)"
              R"("counts":{"total":4294967295,"unread":3},"full_path":"INBOX","id":"7","is_shared":false,)"
              R"("is_subscribed":true,"is_virtual":false,"name":"Inbox","owner":null,"parent_id":null,)"
              R"("remote":{"account_id":"2","remote_id":"r","remote_rev":null},"role":null,"shared_role":null,)"
              R"("sync_token":null}])");
    folder.role = contracts::FolderRole::Drafts;
    EXPECT_NE(contracts::json::write_json(agent_status_folders({folder})).find(R"("role":"drafts")"), std::string::npos);
}

TEST(AgentStatusRecords, ProfileState) {
    contracts::AccountProfileState state;
    EXPECT_EQ(contracts::json::write_json(agent_status_profiles(state)),
              R"({"active_profile_id":null,"colours":[],"icons":[],"profiles":[]})");
    // The members are filled by position, and icon and colour are both text, so swapping them
    // would still compile. The expected string catches it: "briefcase" must land under icon and
    // "blue" under colour.
    state.profiles.push_back(contracts::AccountProfile{LocalId(1), "Work", "briefcase", "blue", {LocalId(3), LocalId(4)}});
    state.active_profile_id = LocalId(1);
    EXPECT_EQ(contracts::json::write_json(agent_status_profiles(state)),
              R"({"active_profile_id":"1","colours":[],"icons":[],"profiles":[{"account_ids":["3","4"],)"
              R"("colour":"blue","icon":"briefcase","id":"1","name":"Work"}]})");
}

// The owner reviews what an agent wrote in the window that holds every agent's key: nothing of it may run or load
// there, while the approval keeps everything else as stored.
TEST(AgentStatusRecords, ApprovalsShowTheAgentsHtmlMadeSafe) {
    using contracts::JsonValue;
    const std::string written =
        R"html(<p onclick="steal()">The <b>figures</b> <a href="https://example.org/r">report</a></p>)html"
        R"html(<script>fetch('https://example.org/x')</script><img src="https://example.org/track.png">)html"
        R"html(<iframe src="https://example.org/f"></iframe>)html";
    // One row for each path: markup to be filtered, no HTML at all, and three million characters,
    // which is too much to parse.
    JsonValue::Array stored{
        JsonValue(JsonValue::Object{{"id", JsonValue("a1")}, {"html", JsonValue(written)}, {"text", JsonValue("t")}}),
        JsonValue(JsonValue::Object{{"id", JsonValue("a2")}, {"html", JsonValue(nullptr)}}),
        JsonValue(JsonValue::Object{{"id", JsonValue("a3")}, {"html", JsonValue(std::string(3'000'000, '<'))}}),
    };
    const JsonValue shown = agent_status_approvals(stored);
    const auto& rows = *shown.if_array();
    ASSERT_EQ(rows.size(), 3U);
    const std::string html = *rows[0].find("html")->if_string();
    EXPECT_NE(html.find("<b>figures</b>"), std::string::npos) << html;
    EXPECT_NE(html.find("report"), std::string::npos) << html;
    // "example.org/x" occurs only inside the script, so its body has to go along with its tags.
    // The link target ends in "/r" and is not tested either way.
    for (const auto* active : {"<script", "onclick", "steal", "track.png", "<iframe", "example.org/x"}) {
        EXPECT_EQ(html.find(active), std::string::npos) << active << " in " << html;
    }
    EXPECT_EQ(*rows[0].find("text")->if_string(), "t");
    EXPECT_EQ(*rows[0].find("id")->if_string(), "a1");
    EXPECT_TRUE(rows[1].find("html")->is_null());
    // Past the sanitiser's bounds nothing is parsed: the owner reviews the plain text.
    EXPECT_TRUE(rows[2].find("html")->is_null());
}

}  // namespace status_records_test
}  // namespace quillpost::agents
