#include <gtest/gtest.h>

#include "quillpost/agents/status_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {
namespace status_records_test {

using contracts::LocalId;

TEST(AgentStatusRecords, FolderEntriesInKeyOrderWithNulls) {
    EXPECT_EQ(contracts::json::write_json(agent_status_folders({})), "[]");
    contracts::Folder folder;
    folder.id = LocalId(7);
    folder.account_id = LocalId(2);
    folder.name = "Inbox";
    folder.full_path = "INBOX";
    folder.remote.account_id = LocalId(2);
    folder.remote.remote_id = "r";
    folder.counts = {4294967295U, 3};
    const std::string text = contracts::json::write_json(agent_status_folders({folder}));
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
    state.profiles.push_back(contracts::AccountProfile{LocalId(1), "Work", "briefcase", "blue", {LocalId(3), LocalId(4)}});
    state.active_profile_id = LocalId(1);
    EXPECT_EQ(contracts::json::write_json(agent_status_profiles(state)),
              R"({"active_profile_id":"1","colours":[],"icons":[],"profiles":[{"account_ids":["3","4"],)"
              R"("colour":"blue","icon":"briefcase","id":"1","name":"Work"}]})");
}

}  // namespace status_records_test
}  // namespace quillpost::agents
