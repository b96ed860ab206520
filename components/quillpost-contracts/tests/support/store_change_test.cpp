#include "quillpost/contracts/support/store_change.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts {
namespace store_change_test {

TEST(StoreChangedFrom, MapsEveryKindToItsScopeAndAccount) {
    struct Case {
        std::uint8_t kind;
        const char* scope;
        bool keeps_account;
    };
    for (const auto& [kind, scope, keeps_account] : {
             Case{0, "folders", true},
             Case{1, "messages", true},
             Case{2, "events", true},
             Case{3, "contacts", true},
             Case{4, "tasks", true},
             Case{5, "notes", true},
             Case{6, "folders", true},
             Case{7, "accounts", true},
             Case{8, "folders", true},
             Case{9, "settings", false},
             Case{10, "profiles", false},
             Case{11, "folders", false},
             Case{255, "folders", false},
         }) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto payload = store_changed_from(StoreChange{.folder_id = LocalId(7),
                                                            .ids = {LocalId(1), LocalId(2)},
                                                            .account_id = LocalId(42),
                                                            .kind = static_cast<ChangeKind>(kind)});
        EXPECT_EQ(payload.scope, scope);
        EXPECT_EQ(payload.account_id, keeps_account ? std::optional(LocalId(42)) : std::nullopt);
        EXPECT_EQ(payload.folder_id, std::optional(LocalId(7)));
        EXPECT_EQ(payload.ids, (std::optional<std::vector<LocalId>>{{LocalId(1), LocalId(2)}}));
    }
}

TEST(StoreChangedFrom, GivesAnEmptyListNotNullWhenNoRecordsAreNamed) {
    const auto settings = store_changed_from(StoreChange{.account_id = LocalId(1), .kind = ChangeKind::Settings});
    ASSERT_TRUE(settings.ids.has_value());
    EXPECT_TRUE(settings.ids->empty());
    EXPECT_FALSE(settings.folder_id.has_value());
    EXPECT_FALSE(settings.account_id.has_value());
}

TEST(StoreChangedFrom, WritesThePayloadKeysInOrder) {
    EXPECT_EQ(json::write_json(store_changed_from(StoreChange{.account_id = LocalId(1), .kind = ChangeKind::Profiles})),
              R"({"scope":"profiles","account_id":null,"folder_id":null,"ids":[]})");
    EXPECT_EQ(
        json::write_json(store_changed_from(StoreChange{
            .folder_id = LocalId(4), .ids = {LocalId(5)}, .account_id = LocalId(3), .kind = ChangeKind::Messages})),
        R"({"scope":"messages","account_id":"3","folder_id":"4","ids":["5"]})");
    EXPECT_EQ(json::write_json(StoreChanged{"accounts", std::nullopt, std::nullopt, std::nullopt}),
              R"({"scope":"accounts","account_id":null,"folder_id":null,"ids":null})");
}

}  // namespace store_change_test
}  // namespace quillpost::contracts
