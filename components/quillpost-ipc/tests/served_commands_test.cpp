#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "bridge_support.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/command_table.hpp"

namespace quillpost::ipc {
namespace served_commands_test {

// Names the dispatcher takes that the page's catalogue does not describe: the list of what is served, the Outbox's,
// the deletion of an agent grant and the pages of the agent audit and grants.
const std::set<std::string_view> kOutsideTheCatalogue{
    "commands.served", "outbox.discard",      "outbox.get",   "outbox.reopen",
    "outbox.retry",    "agents_delete_grant", "agents_audit", "agents_grants",
};

// The catalogue's commands this component does not serve: the shell serves the agent connections and the opening of
// links outside.
const std::set<std::string_view> kServedElsewhere{
    "agents_connection",   "agents_create_grant", "agents_review_approval", "agents_revoke_grant",
    "agents_rotate_token", "agents_status",       "agents_update_grant",    "app.open_external",
};

std::set<std::string_view> catalogue_names() {
    return {CommandSignatures::names.begin(), CommandSignatures::names.end()};
}

TEST(ServedCommands, TheCommandTableIsTheCatalogueAndTheNamesOutsideIt) {
    std::set<std::string_view> table;
    for (const auto& entry : command_table()) table.insert(entry.name);
    std::set<std::string_view> expected = catalogue_names();
    expected.insert(kOutsideTheCatalogue.begin(), kOutsideTheCatalogue.end());
    EXPECT_EQ(table, expected);
    // The table's mode is the catalogue's: a synchronous command is answered inline.
    for (const auto& entry : command_table()) {
        if (kOutsideTheCatalogue.contains(entry.name)) continue;
        const bool synchronous =
            entry.name == "accounts.cancel_setup" || entry.name == "events.recurrence_from_options";
        EXPECT_EQ(entry.mode == CommandMode::Inline, synchronous) << entry.name;
    }
}

TEST(ServedCommands, EveryServedCommandIsInTheCatalogueAndTheRestAreNotServed) {
    CommandRegistry registry;
    ASSERT_TRUE(register_all_commands(registry));
    const auto catalogue = catalogue_names();
    std::set<std::string_view> served_in_catalogue;
    for (const auto& entry : command_table()) {
        if (!registry.serves(entry.name)) continue;
        EXPECT_TRUE(catalogue.contains(entry.name) || kOutsideTheCatalogue.contains(entry.name))
            << entry.name << " is served but has no signature";
        if (catalogue.contains(entry.name)) served_in_catalogue.insert(entry.name);
    }
    std::set<std::string_view> not_served;
    for (auto name : catalogue)
        if (!served_in_catalogue.contains(name)) not_served.insert(name);
    EXPECT_EQ(not_served, kServedElsewhere);

    // What is not served is answered so, before anything reads its arguments.
    testing::Bridge bridge(std::move(registry));
    for (auto name : not_served) {
        EXPECT_EQ(bridge.call(std::string(name), "{}"), testing::rejected_text(command_not_found_text(name))) << name;
    }
}

}  // namespace served_commands_test
}  // namespace quillpost::ipc
