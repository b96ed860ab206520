// The Core's refusals of automatic replies, before any server is asked.

#include <gtest/gtest.h>

#include "quillpost/core/automatic_replies.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace automatic_replies_test {

using contracts::AccountKind;

TEST(AutomaticReplies, AccountsWithoutThemAreRefusedByKindAndConnection) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId imap = add_account(f.store(), AccountKind::Imap, "bob@example.net");
    struct Case {
        const char* name;
        LocalId account;
        CoreError expected;
    };
    const Case cases[] = {
        // Local Folders has no server at all: connecting it first would never help.
        {"local folders", core.local_account_id(), CoreError{"Unsupported", "Not supported: Automatic replies", false}},
        // A server account that is not connected yet may have them once it is.
        {"unconnected", imap,
         CoreError{"Network", "Connect this account before using this server feature.", true}},
        {"absent", LocalId(9999), CoreError{"NotFound", "Item not found", false}},
    };
    for (const auto& c : cases) {
        auto read = f.await(read_automatic_replies(core, c.account));
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.expected) << c.name << ": " << read.error().message;
        auto written = f.await(write_automatic_replies(core, c.account, contracts::OofSettings{}));
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), c.expected) << c.name << ": " << written.error().message;
    }
    auto refused = f.await(read_automatic_replies(core, core.local_account_id()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "contracts.NotSupported");
}

}  // namespace automatic_replies_test
}  // namespace quillpost::core::testing
