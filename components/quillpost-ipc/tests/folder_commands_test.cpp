/*
 * Drives the folder commands as a page would, with a command name and JSON text, and compares the
 * whole answer, error text included. Each test builds its own MailFixture, so what one test
 * creates is not there for the next. Where an answer says little, such as a bare null, the test
 * looks for the effect in the folder tree or in the database. The steps of the first test build on
 * one another: later counts and names depend on what earlier calls left behind.
 */
#include <gtest/gtest.h>

#include "mail_fixture.hpp"

namespace quillpost::ipc {
namespace folder_commands_test {

using contracts::FolderRole;
using contracts::JsonValue;
using testing::bad_argument;
using testing::core_error;
using testing::quoted;

// An absent key and a value that is not a string both give an empty string, so a comparison with
// real text fails cleanly instead of dereferencing null.
std::string text_of(const JsonValue& value, std::string_view key) {
    const auto* found = value.find(key);
    return found && found->if_string() ? *found->if_string() : std::string();
}

// The subject also forms the Message-ID, so messages that must count as different need different
// subjects, and a subject should hold no blanks.
std::string message(std::string_view subject, int day) {
    return "From: Dan <dan@example.org>\r\nTo: bob@example.net\r\nSubject: " + std::string(subject) +
           "\r\nDate: " + std::to_string(day) + " Feb 2026 10:00:00 +0000\r\nMessage-ID: <" + std::string(subject) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n";
}

// The names of the nodes, depth first, children indented by two blanks.
void outline(const JsonValue& nodes, std::string indent, std::string& out) {
    // Appends to `out` and recurses with two more blanks, so a grandchild is indented by four.
    // Each node must have both `folder` and `children`, since neither is checked; an empty
    // `children` array ends the recursion.
    for (const auto& node : *nodes.if_array()) {
        out += indent + text_of(*node.find("folder"), "name") + "\n";
        outline(*node.find("children"), indent + "  ", out);
    }
}

// Creating nests folders in the tree; marking read and emptying answer how many messages they touched; deleting
// takes the folder out of the tree. All on Local Folders, which needs no server.
TEST(FolderCommands, CreateMarkReadEmptyAndDeleteLocalFolders) {
    testing::MailFixture f;
    const std::string local = quoted(f.core->local_account_id());

    const auto projects = f.value("folders.create", R"({"accountId":)" + local + R"(,"name":"Projects"})");
    EXPECT_EQ(text_of(projects, "name"), "Projects");
    EXPECT_EQ(projects.find("parent_id")->is_null(), true);
    // The id comes back as plain text, so the quotes are put round it here to make a JSON string
    // for the requests below.
    const std::string projects_id = "\"" + text_of(projects, "id") + "\"";
    const auto year =
        f.value("folders.create", R"({"accountId":)" + local + R"(,"parentId":)" + projects_id + R"(,"name":"2026"})");
    EXPECT_EQ(text_of(year, "parent_id"), text_of(projects, "id"));
    // The explicit null parent is accepted like an omitted one, so the refusal is about the slash
    // in the name.
    EXPECT_EQ(f.call("folders.create", R"({"accountId":)" + local + R"(,"parentId":null,"name":"a/b"})"),
              core_error("Protocol", "Enter a folder name of 1 to 255 bytes without slashes or control characters"));

    const auto tree = f.value("folders.tree", "{}");
    std::string names;
    outline(tree, "", names);
    // One search checks both name and nesting: the two blanks before 2026 appear only if it is a
    // direct child of a top-level Projects. The other folders in the tree do not matter.
    EXPECT_NE(names.find("Projects\n  2026\n"), std::string::npos) << names;
    // A null account means the same as none. Filtering by the local account also gives the full
    // tree, because no other account has folders here, and an unknown account gives an empty list
    // rather than an error.
    EXPECT_EQ(f.call("folders.tree", R"({"accountId":null})").json, f.call("folders.tree", "{}").json);
    EXPECT_EQ(f.call("folders.tree", R"({"accountId":)" + local + "}").json, f.call("folders.tree", "{}").json);
    EXPECT_EQ(f.call("folders.tree", R"({"accountId":"999"})"), (Answer{true, "[]"}));

    auto folder = store::get_folder_record(f.store(), *contracts::parse_local_id(text_of(projects, "id")));
    ASSERT_TRUE(folder);
    f.import_local(*folder, message("one", 1));
    f.import_local(*folder, message("two", 2));
    // This one is already read, so of the three messages only two are left for marking.
    f.import_local(*folder, message("three", 3), contracts::Flags{.seen = true});
    EXPECT_EQ(f.call("folders.mark_all_read", R"({"id":)" + projects_id + "}"),
              (Answer{true, R"({"count":2,"pending":null})"}));
    // The second call finds nothing unread: the count is of messages changed, not of messages in
    // the folder.
    EXPECT_EQ(f.call("folders.mark_all_read", R"({"id":)" + projects_id + "}"),
              (Answer{true, R"({"count":0,"pending":null})"}));

    // The refusal must leave the three messages in place, because the next call counts them.
    EXPECT_EQ(f.call("folders.empty", R"({"id":)" + projects_id + R"(,"permanent":true})"),
              core_error("Protocol", "Permanent folder emptying is only available in Deleted Items"));
    // Emptying without `permanent` moves the messages, read ones included, to the Trash folder,
    // where the query below finds all three.
    EXPECT_EQ(f.call("folders.empty", R"({"id":)" + projects_id + R"(,"permanent":false})"),
              (Answer{true, R"({"count":3,"pending":null})"}));
    const auto trash = f.local_folder(FolderRole::Trash);
    EXPECT_EQ(f.query<std::int64_t>("SELECT count(*) FROM messages WHERE folder_id=?1", {trash.id}), 3);

    // Renaming: Local Folders in the store only; built-in folders and bad names are refused.
    EXPECT_EQ(f.call("folders.rename", R"({"id":)" + projects_id + R"(,"name":"Ventures"})"), (Answer{true, "null"}));
    // outline only appends, so the old text has to go first; otherwise a name from the earlier
    // tree could still be found.
    names.clear();
    outline(f.value("folders.tree", "{}"), "", names);
    EXPECT_NE(names.find("Ventures\n  2026\n"), std::string::npos) << names;
    EXPECT_EQ(
        f.call("folders.rename", R"({"id":)" + quoted(f.local_folder(FolderRole::Inbox).id) + R"(,"name":"Post"})"),
        core_error("Protocol", "Built-in folders cannot be renamed"));
    // The blank before the name is enough for a refusal, with the same text as for a slash.
    EXPECT_EQ(f.call("folders.rename", R"({"id":)" + projects_id + R"(,"name":" Ventures"})"),
              core_error("Protocol", "Enter a folder name of 1 to 255 bytes without slashes or control characters"));

    // A null `permanent` is accepted, and the last call below leaves the key out altogether.
    EXPECT_EQ(f.call("folders.delete", R"({"id":")" + text_of(year, "id") + R"(","permanent":null})"),
              (Answer{true, "null"}));
    names.clear();
    outline(f.value("folders.tree", "{}"), "", names);
    EXPECT_EQ(names.find("2026"), std::string::npos) << names;
    EXPECT_EQ(f.call("folders.delete", R"({"id":"999"})"), core_error("NotFound", "Item not found"));
}

// Following a shared mailbox switches every folder of that mailbox; an own folder is refused.
TEST(FolderCommands, SwitchTheSyncOfASharedMailbox) {
    testing::MailFixture f;
    const auto account = f.add_account(contracts::AccountKind::ExchangeEws, "bob@example.net");
    const auto folders = f.add_folders(account, {{"inbox", FolderRole::Inbox}, {"team", std::nullopt}});
    ASSERT_EQ(folders.size(), 2u);
    // Only the second folder becomes shared. The inbox stays the account's own and serves as the
    // refused case at the end.
    f.execute("UPDATE folders SET is_shared=1, owner='team@example.net' WHERE id=?1", {folders[1].id});

    // Switching off and then on again shows that both values are written, whatever the column held
    // at first.
    EXPECT_EQ(f.call("folders.set_shared_sync", R"({"id":)" + quoted(folders[1].id) + R"(,"enabled":false})"),
              (Answer{true, "null"}));
    EXPECT_EQ(f.query<std::int64_t>("SELECT is_subscribed FROM folders WHERE id=?1", {folders[1].id}), 0);
    EXPECT_EQ(f.call("folders.set_shared_sync", R"({"id":)" + quoted(folders[1].id) + R"(,"enabled":true})"),
              (Answer{true, "null"}));
    EXPECT_EQ(f.query<std::int64_t>("SELECT is_subscribed FROM folders WHERE id=?1", {folders[1].id}), 1);
    EXPECT_EQ(f.call("folders.set_shared_sync", R"({"id":)" + quoted(folders[0].id) + R"(,"enabled":false})"),
              core_error("Auth", "Permission denied"));
}

// Arguments are read in order and refused before any Core work; nothing changes.
TEST(FolderCommands, RefuseUnreadableArguments) {
    testing::MailFixture f;
    const auto inbox = f.local_folder(FolderRole::Inbox);
    const std::string id = quoted(inbox.id);
    // `detail` is compared inside JSON text, so a quote in it is written as a backslash and a
    // quote, which takes `\\\"` in C++ source.
    struct Case {
        std::string name;
        std::string args;
        std::string key;
        std::string detail;
    };
    // Most cases have one bad or absent argument. The rename with id "x" and name 7 has two, and
    // the answer names `id`, which pins the reading order.
    const Case cases[] = {
        {"folders.tree", R"({"accountId":7})", "accountId",
         "invalid type: integer `7`, expected a string of decimal digits"},
        {"folders.set_shared_sync", R"({"id":)" + id + R"(,"enabled":"true"})", "enabled",
         "invalid type: string \\\"true\\\", expected a boolean"},
        {"folders.set_shared_sync", R"({"enabled":true})", "id",
         "command \\\"folders.set_shared_sync\\\" missing required key id"},
        {"folders.create", R"({"accountId":"1","parentId":"x","name":"A"})", "parentId",
         "ID must contain decimal digits"},
        {"folders.create", R"({"accountId":"1"})", "name", "command \\\"folders.create\\\" missing required key name"},
        {"folders.mark_all_read", R"({"id":null})", "id", "invalid type: null, expected a string of decimal digits"},
        {"folders.empty", R"({"id":)" + id + "}", "permanent",
         "command \\\"folders.empty\\\" missing required key permanent"},
        {"folders.rename", R"({"id":)" + id + "}", "name", "command \\\"folders.rename\\\" missing required key name"},
        {"folders.rename", R"({"id":"x","name":7})", "id", "ID must contain decimal digits"},
        {"folders.delete", R"({"id":)" + id + R"(,"permanent":"true"})", "permanent",
         "invalid type: string \\\"true\\\", expected a boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call(c.name, c.args), bad_argument(c.name, c.key, c.detail)) << c.name << " " << c.args;
    // 'A' is the name from the create case with the bad parentId, so a row here would mean that
    // the folder was made before all arguments were read.
    EXPECT_EQ(f.query<std::int64_t>("SELECT count(*) FROM folders WHERE name='A'", {}), 0);
}

}  // namespace folder_commands_test
}  // namespace quillpost::ipc
