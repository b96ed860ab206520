/*
 * Calls the two commands that transfer a folder to another account, through a bridge without
 * managed state, and compares each answer. Good arguments lead to the fixed refusal and bad ones
 * to a message naming the argument, so the two outcomes show that reading comes first.
 */
#include <gtest/gtest.h>

#include "bridge_support.hpp"

namespace quillpost::ipc {
namespace folder_transfer_commands_test {

using testing::rejected_text;

// The two folder transfers read their three arguments in order, then refuse as not available yet; they need no Core.
TEST(FolderTransferCommands, ReadTheirArgumentsThenRefuse) {
    CommandRegistry registry;
    ASSERT_TRUE(register_all_commands(registry));
    testing::Bridge bridge(std::move(registry));  // no managed state at all

    for (std::string name : {"folders.move_to_account", "folders.copy_to_account"}) {
        const Answer refusal{
            false,
            R"({"code":"Unsupported","message":"Not supported: This feature is not available yet.","retryable":false})"};
        // The command name appears within a JSON string, hence the escaped quotes inside the
        // backticks.
        const std::string label = "`\\\"" + name + "\\\"`";
        struct Case {
            std::string args;
            Answer expected;
        };
        // A parent that is given, null or absent leads to the same refusal, so targetParentId is
        // optional. If given, it must still be decimal digits; "-2" fails for the account because
        // of its sign.
        const Case cases[] = {
            {R"({"folderId":"1","targetAccountId":"2","targetParentId":"3"})", refusal},
            {R"({"folderId":"1","targetAccountId":"2","targetParentId":null})", refusal},
            {R"({"folderId":"1","targetAccountId":"2"})", refusal},
            {R"({"targetAccountId":"2"})",
             rejected_text("invalid args `folderId` for command " + label + ": command \\\"" + name +
                           "\\\" missing required key folderId")},
            {R"({"folderId":"1","targetAccountId":"-2"})",
             rejected_text("invalid args `targetAccountId` for command " + label + ": ID must contain decimal digits")},
            {R"({"folderId":"1","targetAccountId":"2","targetParentId":"x"})",
             rejected_text("invalid args `targetParentId` for command " + label + ": ID must contain decimal digits")},
        };
        for (const auto& c : cases) EXPECT_EQ(bridge.call(name, c.args), c.expected) << name << " " << c.args;
    }
}

}  // namespace folder_transfer_commands_test
}  // namespace quillpost::ipc
